// The diagram reader's speed goal: the cache reads a block on the main thread, so the largest
// block it accepts, and the refusal of one past the flowchart limits, should each take at most
// 5 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <variant>

#include "assets.h"
#include "framework/test_app.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"

namespace parse = orv::markdown::mermaid::parse;

namespace {

constexpr std::size_t max_source = 262144;

std::string base36(int value, int digits)
{
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value /= 36)
        text[static_cast<std::size_t>(i)] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    return text;
}

// A chain of states, one transition a line, as close to the size limit as whole lines allow.
std::string state_diagram()
{
    std::string text = "stateDiagram-v2\n";
    for (int i = 0;; ++i) {
        std::string line = "s";
        line.append(base36(i, 3)).append("-->s").append(base36(i + 1, 3)).append("\n");
        if (text.size() + line.size() > max_source)
            return text;
        text += line;
    }
}

// Every node and edge the layout accepts, with labels and shapes to read.
std::string full_flowchart()
{
    std::string text = "flowchart LR\n";
    for (int i = 0; i < 256; ++i)
        text += "  n" + std::to_string(i) + "[Step " + std::to_string(i) + "]\n";
    for (int i = 0; i < 1024; ++i)
        text += "  n" + std::to_string(i % 256) + " -->|e" + std::to_string(i) + "| n" +
                std::to_string((i * 7 + 1) % 256) + "\n";
    return text;
}

std::string sequence_diagram()
{
    std::string text = "sequenceDiagram\n  participant A as Alice\n  actor B as Bob\n";
    const std::string lines[] = {"  A->>+B: a request with some text\n", "  loop every minute\n",
                                 "  B-->>-A: an answer<br>on two lines\n", "  Note over A,B: a note\n", "  end\n"};
    for (int i = 0;; ++i) {
        const auto& line = lines[i % std::size(lines)];
        if (text.size() + line.size() > max_source)
            return text;
        text += line;
    }
}

std::string oversized_flowchart()
{
    std::string text = "graph TD\n";
    for (int i = 0; i < 300; ++i)
        text += "  n" + std::to_string(i) + " --> n" + std::to_string(i + 1) + "\n";
    return text;
}

void run(benchmark::State& state, const std::string& source, bool should_parse)
{
    const auto first = parse::parse(source);
    if (first.has_value() != should_parse) {
        state.SkipWithError(first ? "parsed a source it should refuse" : first.error().message.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(parse::parse(source));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_StateDiagram256KiB(benchmark::State& state) { run(state, state_diagram(), true); }
void BM_Flowchart256Nodes1024Edges(benchmark::State& state) { run(state, full_flowchart(), true); }
void BM_SequenceDiagram256KiB(benchmark::State& state) { run(state, sequence_diagram(), true); }
void BM_Flowchart300NodesRefused(benchmark::State& state) { run(state, oversized_flowchart(), false); }

}  // namespace

// Sizing measures every label on the main thread before a flowchart's layout starts, with a
// memo that starts empty for every layout: 16 ms for the largest chart, 250 ms for one label of
// the largest word a block can hold.
namespace sizing {

namespace fw = orv::framework;
namespace mermaid = orv::markdown::mermaid;

void add_diagram_fonts(fw::TestApp& app)
{
    for (const auto* name : {"fonts/Figtree-Medium.ttf", "fonts/Figtree-SemiBold.ttf"}) {
        if (const auto font = orv::assets::Assets::get(name))
            (void)app.platform()->text_system().add_font(std::as_bytes(font->data));
    }
}

parse::FlowGraph chart()
{
    static constexpr const char* words[] = {"check",    "the",   "order",   "status", "and",       "notify",
                                            "customer", "retry", "payment", "update", "inventory", "ship"};
    parse::FlowGraph graph;
    for (int i = 0; i < 256; ++i) {
        std::string label;
        for (int w = 0; w < 2 + i % 5; ++w)
            label.append(w == 0 ? "" : " ").append(words[(i * 7 + w * 3) % std::size(words)]);
        graph.nodes.push_back({"n" + std::to_string(i), label + " " + std::to_string(i), parse::NodeShape::Rect});
    }
    for (int e = 0; e < 600; ++e) {
        parse::FlowEdge edge{"n" + std::to_string(e % 256), "n" + std::to_string((e * 13 + 1) % 256)};
        if (e % 3 == 0)
            edge.label = std::string(words[e % std::size(words)]) + " " + std::to_string(e);
        graph.edges.push_back(std::move(edge));
    }
    return graph;
}

void BM_PrepareFlow256Nodes600Edges(benchmark::State& state)
{
    fw::TestApp app;
    add_diagram_fonts(app);
    const auto graph = chart();
    for (auto _ : state) {
        mermaid::AppMeasure measure(app.platform()->text_system());
        benchmark::DoNotOptimize(mermaid::layout::prepare_flow(graph, measure));
    }
}

void BM_PrepareFlowOneWordOf256KiB(benchmark::State& state)
{
    fw::TestApp app;
    add_diagram_fonts(app);
    parse::FlowGraph graph;
    // Letters in no repeating order, so that no cut line is measured twice.
    std::string word(max_source, 'a');
    std::uint32_t seed = 1;
    for (auto& letter : word) {
        seed = seed * 1664525 + 1013904223;
        letter = static_cast<char>('a' + (seed >> 24) % 26);
    }
    graph.nodes.push_back({"n", word, parse::NodeShape::Rect});
    for (auto _ : state) {
        mermaid::AppMeasure measure(app.platform()->text_system());
        benchmark::DoNotOptimize(mermaid::layout::prepare_flow(graph, measure));
    }
}

}  // namespace sizing

BENCHMARK(BM_StateDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart256Nodes1024Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart300NodesRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlow256Nodes600Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlowOneWordOf256KiB)->Unit(benchmark::kMillisecond);
