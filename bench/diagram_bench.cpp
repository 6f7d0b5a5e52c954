// The diagram reader's speed goal: the cache reads a block on the main thread, so the largest
// block it accepts, and the refusal of one past the flowchart limits, should each take at most
// 5 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assets.h"
#include "framework/test_app.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/quenz.h"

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

// Placement runs on the background executor before the routing: 20 ms for the largest chart,
// 250 ms when most edges point backwards, the worst case of cycle breaking, which starts over
// after every reversal.
namespace placement {

namespace mermaid = orv::markdown::mermaid;

struct Chart {
    parse::FlowGraph graph;
    std::vector<mermaid::layout::Size> node_sizes;
    std::vector<mermaid::layout::Size> label_sizes;
    std::vector<float> title_widths;
    std::vector<mermaid::quenz::Insets> insets;
};

std::string id(int node) { return "n" + std::to_string(node); }

Chart nodes_only()
{
    Chart chart;
    for (int i = 0; i < 256; ++i) {
        chart.graph.nodes.push_back({id(i), "", parse::NodeShape::Rect});
        chart.node_sizes.push_back({60 + static_cast<float>(i * 37 % 120), 35 + static_cast<float>(i * 11 % 3) * 19});
    }
    return chart;
}

void add_edge(Chart& chart, int from, int to, bool labelled)
{
    chart.graph.edges.push_back({id(from), id(to)});
    chart.label_sizes.push_back(labelled ? mermaid::layout::Size{70, 25} : mermaid::layout::Size{});
}

// Every node, edge and group the placement accepts: groups of four nodes, every fourth group
// inside the one before it, edges mostly forward with some cycles.
Chart full_chart()
{
    auto chart = nodes_only();
    for (int e = 0; e < 1024; ++e) {
        const int from = e % 256;
        const int to = e % 5 == 4 ? (from * 3) % (from + 1) : (from + 1 + e % 7) % 256;
        add_edge(chart, from, to, e % 3 == 0);
    }
    for (int k = 0; k < 64; ++k) {
        std::optional<std::size_t> parent;
        if (k % 4 != 0)
            parent = static_cast<std::size_t>(k - 1);
        chart.graph.groups.push_back(
            {parent, "g" + std::to_string(k), "", {id(k * 4), id(k * 4 + 1), id(k * 4 + 2), id(k * 4 + 3)}});
        chart.title_widths.push_back(40 + static_cast<float>(k % 9) * 7);
        chart.insets.push_back({});
    }
    return chart;
}

// Nearly every edge points backwards. The long jumps come first in the cycle search and close
// no cycle, since nothing leads up from the lower half; the short ones in the upper half close a
// cycle each with its forward chain and come last, so every reversal searches from all the long
// jumps again.
Chart backward_chart()
{
    auto chart = nodes_only();
    for (int i = 128; i + 1 < 256; ++i)
        add_edge(chart, i, i + 1, false);
    std::uint32_t seed = 7;
    const auto next = [&](int below) {
        seed = seed * 1664525 + 1013904223;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    for (int i = 0; i < 200; ++i) {
        const int from = 131 + next(125);
        add_edge(chart, from, from - 1 - next(3), false);
    }
    for (int i = 0; i < 400; ++i) {
        const int from = 8 + next(120);
        add_edge(chart, from, next(from - 7), false);
    }
    while (chart.graph.edges.size() < 1024) {
        const int from = 128 + next(128);
        add_edge(chart, from, next(from - 127), false);
    }
    return chart;
}

void run(benchmark::State& state, const Chart& chart)
{
    const auto place = [&] {
        return mermaid::quenz::place_unrouted(chart.graph, chart.node_sizes, chart.label_sizes, chart.title_widths,
                                              chart.insets);
    };
    if (const auto first = place(); !first) {
        state.SkipWithError(first.error().message.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(place());
}

void BM_Place256Nodes1024Edges64Groups(benchmark::State& state) { run(state, full_chart()); }
void BM_Place256NodesWithBackwardEdges(benchmark::State& state) { run(state, backward_chart()); }

}  // namespace placement

BENCHMARK(BM_StateDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart256Nodes1024Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart300NodesRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlow256Nodes600Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlowOneWordOf256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(placement::BM_Place256Nodes1024Edges64Groups)->Unit(benchmark::kMillisecond);
BENCHMARK(placement::BM_Place256NodesWithBackwardEdges)->Unit(benchmark::kMillisecond);
