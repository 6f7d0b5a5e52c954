// The diagram reader's speed goal: the cache reads a block on the main thread, so the largest
// block it accepts, and the refusal of one past the flowchart limits, should each take at most
// 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assets.h"
#include "framework/test_app.h"
#include "markdown/mermaid/cache.h"
#include "markdown/mermaid/diagram.h"
#include "markdown/mermaid/golden_scenes.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/mesh.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/quenz.h"
#include "peer.h"

#if defined(ORV_BENCH_GVC)
#include <sys/wait.h>
#include <unistd.h>

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#endif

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

// A literal followed by a number, appended rather than prefixed: GCC 12 takes `literal + string`
// for an overlapping copy in a Release build.
std::string numbered(std::string_view head, std::size_t number)
{
    std::string text(head);
    return text.append(std::to_string(number));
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
        text.append(numbered("  n", i)).append(numbered("[Step ", i)).append("]\n");
    for (int i = 0; i < 1024; ++i) {
        text.append(numbered("  n", i % 256)).append(numbered(" -->|e", i));
        text.append(numbered("| n", (i * 7 + 1) % 256)).append("\n");
    }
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
        text.append(numbered("  n", i)).append(numbered(" --> n", i + 1)).append("\n");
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
        graph.nodes.push_back({numbered("n", i), label.append(numbered(" ", i)), parse::NodeShape::Rect});
    }
    for (int e = 0; e < 600; ++e) {
        parse::FlowEdge edge{numbered("n", e % 256), numbered("n", (e * 13 + 1) % 256)};
        if (e % 3 == 0)
            edge.label = std::string(words[e % std::size(words)]).append(numbered(" ", e));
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

std::string id(int node) { return numbered("n", node); }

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
            {parent, numbered("g", k), "", {id(k * 4), id(k * 4 + 1), id(k * 4 + 2), id(k * 4 + 3)}});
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

// The whole layout of a flowchart on the background executor, both placements and their
// routing: 150 ms for a chart of the node limit with 600 edges in 16 groups, 2 ms for a chart of
// 20 nodes. Beside it the same nodes, sizes, edges, labels and clusters laid out through the
// peer's library by its layered layout with orthogonal edges.
namespace routing {

namespace mermaid = orv::markdown::mermaid;
using placement::add_edge;
using placement::Chart;
using placement::id;

// Groups of `layers` × `columns` nodes side by side. Every node feeds the three nearest nodes
// of the layer below, so the middle ones fan out as bundles, with a dotted twin beside some of
// the straight edges; the first column loops back up, the last node of a group's third layer
// feeds the next group, and every other straight edge carries a label.
Chart local_chart(int groups, int layers, int columns, int twins)
{
    Chart chart;
    const auto at = [&](int group, int layer, int column) { return (group * layers + layer) * columns + column; };
    for (int i = 0; i < groups * layers * columns; ++i) {
        chart.graph.nodes.push_back({id(i), "", parse::NodeShape::Rect});
        chart.node_sizes.push_back({60 + static_cast<float>(i * 37 % 40), 35 + static_cast<float>(i * 11 % 3) * 5});
    }
    int straight = 0;
    const auto edge = [&](int from, int to, bool labelled, parse::EdgeStyle style) {
        add_edge(chart, from, to, false);
        auto& made = chart.graph.edges.back();
        made.style = style;
        if (labelled) {
            made.label = numbered("step ", chart.graph.edges.size());
            chart.label_sizes.back() = {40, 25};
        }
    };
    for (int g = 0; g < groups; ++g) {
        for (int layer = 0; layer + 1 < layers; ++layer)
            for (int column = 0; column < columns; ++column) {
                const auto from = at(g, layer, column);
                for (const int to_column : {column - 1, column, column + 1}) {
                    if (to_column < 0 || to_column >= columns)
                        continue;
                    const bool below = to_column == column;
                    edge(from, at(g, layer + 1, to_column), below && straight++ % 2 == 0, parse::EdgeStyle::Solid);
                    if (below && twins > 0) {
                        --twins;
                        edge(from, at(g, layer + 1, to_column), twins % 15 == 0, parse::EdgeStyle::Dotted);
                    }
                }
            }
        for (int layer = 1; layer < layers; ++layer)
            edge(at(g, layer, 0), at(g, layer - 1, 0), false, parse::EdgeStyle::Solid);
        if (g + 1 < groups)
            edge(at(g, layers - 2, columns - 1), at(g + 1, layers - 1, 0), false, parse::EdgeStyle::Solid);
        std::vector<std::string> members;
        for (int i = at(g, 0, 0); i < at(g + 1, 0, 0); ++i)
            members.push_back(id(i));
        chart.graph.groups.push_back({std::nullopt, numbered("g", g), "", std::move(members)});
        chart.title_widths.push_back(50 + static_cast<float>(g % 5) * 9);
        chart.insets.push_back({});
    }
    return chart;
}

// 256 nodes, 600 edges (100 labelled) in 16 groups.
Chart large_chart() { return local_chart(16, 4, 4, 57); }
// 20 nodes, 44 edges in one group.
Chart small_chart() { return local_chart(1, 5, 4, 0); }

// The first placement and, when it asks for room inside a group, the second.
orv::Result<mermaid::quenz::Scene> both_placements(const Chart& chart)
{
    auto first =
        mermaid::quenz::place(chart.graph, chart.node_sizes, chart.label_sizes, chart.title_widths, chart.insets);
    if (!first)
        return first;
    const bool asks = std::any_of(first->insets.begin(), first->insets.end(), [](const mermaid::quenz::Insets& i) {
        return i.left > 0 || i.top > 0 || i.right > 0 || i.bottom > 0;
    });
    if (!asks)
        return first;
    const auto insets = first->insets;
    return mermaid::quenz::place(chart.graph, chart.node_sizes, chart.label_sizes, chart.title_widths, insets);
}

void ours(benchmark::State& state, Chart (*make)())
{
    const auto chart = make();
    if (const auto first = both_placements(chart); !first) {
        state.SkipWithError(first.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(both_placements(chart));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

#if defined(ORV_BENCH_GVC)
std::string inches(float pixels) { return std::to_string(pixels / 72); }

// The chart as the peer's graph: fixed-size boxes of the same sizes, one cluster per group, the
// same edges with their label texts, orthogonal edges.
Agraph_t* peer_graph(const Chart& chart)
{
    Agraph_t* graph = agopen(const_cast<char*>("g"), Agdirected, nullptr);
    agattr(graph, AGRAPH, const_cast<char*>("splines"), const_cast<char*>("ortho"));
    agattr(graph, AGNODE, const_cast<char*>("shape"), const_cast<char*>("box"));
    agattr(graph, AGNODE, const_cast<char*>("fixedsize"), const_cast<char*>("true"));
    agattr(graph, AGNODE, const_cast<char*>("label"), const_cast<char*>(""));
    agattr(graph, AGEDGE, const_cast<char*>("label"), const_cast<char*>(""));
    for (std::size_t i = 0; i < chart.graph.nodes.size(); ++i) {
        auto* node = agnode(graph, const_cast<char*>(chart.graph.nodes[i].id.c_str()), 1);
        agsafeset(node, const_cast<char*>("width"), inches(chart.node_sizes[i].width).data(), const_cast<char*>(""));
        agsafeset(node, const_cast<char*>("height"), inches(chart.node_sizes[i].height).data(), const_cast<char*>(""));
    }
    for (std::size_t k = 0; k < chart.graph.groups.size(); ++k) {
        const auto name = numbered("cluster_", k);
        auto* cluster = agsubg(graph, const_cast<char*>(name.c_str()), 1);
        agsafeset(cluster, const_cast<char*>("label"), const_cast<char*>(chart.graph.groups[k].id.c_str()),
                  const_cast<char*>(""));
        for (const auto& member : chart.graph.groups[k].nodes)
            agsubnode(cluster, agnode(graph, const_cast<char*>(member.c_str()), 0), 1);
    }
    for (const auto& edge : chart.graph.edges) {
        auto* from = agnode(graph, const_cast<char*>(edge.from.c_str()), 0);
        auto* to = agnode(graph, const_cast<char*>(edge.to.c_str()), 0);
        auto* made = agedge(graph, from, to, nullptr, 1);
        if (edge.label)
            agsafeset(made, const_cast<char*>("label"), const_cast<char*>(edge.label->c_str()), const_cast<char*>(""));
    }
    return graph;
}

// Seconds the peer takes to lay the chart out, measured in a child process with a fresh graph:
// the peer's orthogonal router now and then stops the process on an assertion, which must not
// end the benchmark. None when the child did not finish.
std::optional<double> peer_seconds(const Chart& chart)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            ::_exit(2);
        agseterr(AGERR);
        GVC_t* context = gvContext();
        // The first layout loads the peer's plugins and warms its caches; the second is timed.
        Agraph_t* warm_up = peer_graph(chart);
        if (gvLayout(context, warm_up, "dot") == 0)
            gvFreeLayout(context, warm_up);
        agclose(warm_up);
        Agraph_t* graph = peer_graph(chart);
        const auto start = std::chrono::steady_clock::now();
        const bool laid_out = gvLayout(context, graph, "dot") == 0;
        if (laid_out)
            gvFreeLayout(context, graph);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool written = laid_out && ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    double seconds = 0;
    const bool read = child > 0 && ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return seconds;
}

void peer(benchmark::State& state, Chart (*make)())
{
    const auto chart = make();
    for (auto _ : state) {
        std::optional<double> seconds;
        for (int attempt = 0; attempt < 5 && !seconds; ++attempt)
            seconds = peer_seconds(chart);
        if (!seconds) {
            state.SkipWithError("the peer could not lay the chart out");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}
#endif

// Both sides are timed by hand, as the peer runs in a child process.
void register_all()
{
    for (const auto& [name, make] : {std::pair("flowchart256", &large_chart), std::pair("flowchart20", &small_chart)}) {
        benchmark::RegisterBenchmark((std::string(name) + "/orv/layout").c_str(), ours, make)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#if defined(ORV_BENCH_GVC)
        benchmark::RegisterBenchmark((std::string(name) + "/dot/layout").c_str(), peer, make)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#endif
    }
}

}  // namespace routing

// Drawing: tessellating every primitive of the largest chart once, 40 ms (off the main thread for
// flowcharts); one frame of it in a 1600 x 1000 window, 2 ms to build the scene and 16 ms with the
// QPainter raster; and a sequence diagram of 15,000 messages scrolled a page a frame, 8 ms a frame,
// meshes built as they come into sight.
namespace drawing {

namespace fw = orv::framework;
namespace mermaid = orv::markdown::mermaid;

constexpr fw::Size window_size{1600, 1000};

mermaid::layout::DiagramLayout chart_layout(fw::TestApp& app)
{
    sizing::add_diagram_fonts(app);
    const auto graph = sizing::chart();
    mermaid::AppMeasure measure(app.platform()->text_system());
    auto drawn = mermaid::layout::paint_flow(graph, mermaid::layout::prepare_flow(graph, measure));
    return drawn ? std::move(*drawn) : mermaid::layout::DiagramLayout{};
}

// Short lines, so that 15,000 messages fit in the largest block the reader takes.
mermaid::layout::DiagramLayout sequence_layout(fw::TestApp& app, int messages)
{
    sizing::add_diagram_fonts(app);
    std::string source = "sequenceDiagram\nparticipant A as Alice\nparticipant B as Bob\nparticipant C as Carol\n";
    for (int i = 0; i < messages; ++i) {
        if (i % 100 == 0)
            source.append("Note over A,B: part ").append(std::to_string(i / 100)).append("\n");
        source.append(i % 3 == 0   ? "A->>B:m"
                      : i % 3 == 1 ? "B-->>C:r"
                                   : "C-)A:n")
            .append(std::to_string(i))
            .append("\n");
    }
    const auto parsed = parse::parse(source);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
        return {};
    }
    mermaid::AppMeasure measure(app.platform()->text_system());
    return mermaid::layout::layout_sequence(std::get<parse::Diagram::Sequence>(parsed->value), measure);
}

// The diagram's canvas in a scrolling column, as the preview shows it.
struct Shown {
    std::shared_ptr<const mermaid::Diagram> diagram;
    fw::ScrollHandle scroll = fw::make_scroll_handle();
    fw::Div render(fw::Window&, fw::Context<Shown>&)
    {
        const auto& drawn = diagram->layout();
        return fw::div().size_full().flex_col().overflow_y_scroll().track_scroll(scroll).child(
            mermaid::diagram_canvas(diagram, {drawn.width, drawn.height + 8}));
    }
};

void BM_TessellateChart256Nodes(benchmark::State& state)
{
    fw::TestApp app;
    const auto drawn = chart_layout(app);
    if (drawn.prims.empty()) {
        state.SkipWithError("the chart did not lay out");
        return;
    }
    std::size_t meshes = 0;
    for (auto _ : state) {
        meshes = 0;
        for (const auto& prim : drawn.prims)
            meshes += mermaid::mesh::tessellate(prim).size();
    }
    state.counters["primitives"] = static_cast<double>(drawn.prims.size());
    state.counters["meshes"] = static_cast<double>(meshes);
}

// Argument 1 adds a full QPainter raster of the frame.
void BM_FrameOfChart256Nodes(benchmark::State& state)
{
    fw::TestApp app;
    auto diagram = std::make_shared<const mermaid::Diagram>(chart_layout(app));
    if (diagram->layout().prims.empty()) {
        state.SkipWithError("the chart did not lay out");
        return;
    }
    // Flowcharts are tessellated in the background before they are shown.
    for (std::size_t i = 0; i < diagram->layout().prims.size(); ++i)
        (void)diagram->meshes(i);
    auto view = app.new_entity<Shown>([&](auto&) { return Shown{diagram}; });
    auto& window = app.open_test_window(window_size, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    const bool rasterise = state.range(0) != 0;
    const fw::Scene blank;
    for (auto _ : state) {
        if (rasterise) {
            // Another size first, so that the frame is rasterised whole onto a new image.
            state.PauseTiming();
            app.test_platform().rasterize(blank, {1, 1}, 1);
            state.ResumeTiming();
        }
        window.refresh();
        window.draw();
        if (rasterise)
            app.test_platform().rasterize(window.scene(), window_size, 1);
    }
    state.counters["items"] = static_cast<double>(window.scene().size());
}

// Argument 1 adds the retained raster, which a page's scroll repaints whole.
void BM_ScrollSequence15000Messages(benchmark::State& state)
{
    fw::TestApp app;
    auto diagram = std::make_shared<const mermaid::Diagram>(sequence_layout(app, 15'000));
    const float height = diagram->layout().height;
    if (height <= window_size.height) {
        state.SkipWithError("the sequence diagram did not lay out");
        return;
    }
    auto view = app.new_entity<Shown>([&](auto&) { return Shown{diagram}; });
    auto& window = app.open_test_window(window_size, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    const auto scroll = view.read(app).scroll;
    const bool rasterise = state.range(0) != 0;
    float top = 0;
    for (auto _ : state) {
        top += window_size.height;
        if (top + window_size.height > height)
            top = 0;
        scroll->offset.y = top;
        window.refresh();
        window.draw();
        if (rasterise)
            app.test_platform().rasterize(window.scene(), window_size, 1);
    }
    state.counters["pages"] = std::floor(height / window_size.height);
    state.counters["items"] = static_cast<double>(window.scene().size());
}

BENCHMARK(BM_TessellateChart256Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOfChart256Nodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollSequence15000Messages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace drawing
// The scene of a flowchart is drawn on the background executor after both placements: the
// whole of `paint_flow` for the routing's largest chart should take at most 160 ms, of which the
// drawing at most 10 ms. A sequence diagram is laid out on the main thread on a cache miss, with
// the window's text system and a memo that starts empty: 100 ms for a block of the size limit
// whose messages all differ.
namespace scene {

namespace fw = orv::framework;
namespace mermaid = orv::markdown::mermaid;
namespace layout = mermaid::layout;

// The measured text the scene draws: the chart's labels as one line each.
layout::FlowText text_of(const routing::Chart& chart)
{
    layout::FlowText text;
    text.node_sizes = chart.node_sizes;
    text.label_sizes = chart.label_sizes;
    text.title_widths = chart.title_widths;
    for (const auto& node : chart.graph.nodes)
        text.node_labels.push_back({{node.id}, 20, 19});
    for (std::size_t i = 0; i < chart.graph.edges.size(); ++i) {
        const auto& label = chart.graph.edges[i].label;
        text.edge_labels.push_back(label ? layout::WrappedText{{*label}, 30, 17.43f} : layout::WrappedText{});
    }
    for (const auto& group : chart.graph.groups)
        text.group_titles.push_back(mermaid::layout::upper_case(group.id));
    return text;
}

void BM_PaintFlow256Nodes600Edges(benchmark::State& state)
{
    const auto chart = routing::large_chart();
    const auto text = text_of(chart);
    if (const auto first = layout::paint_flow(chart.graph, text); !first) {
        state.SkipWithError(first.error().message.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::paint_flow(chart.graph, text));
}

void BM_DrawFlow256Nodes600Edges(benchmark::State& state)
{
    const auto chart = routing::large_chart();
    const auto text = text_of(chart);
    const auto placed = routing::both_placements(chart);
    if (!placed) {
        state.SkipWithError(placed.error().message.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::draw_flow(chart.graph, text, *placed));
}

// Messages of about 15,000 distinct texts between four participants, up to the size limit.
std::string distinct_messages()
{
    std::string text = "sequenceDiagram\n";
    static constexpr const char* pairs[] = {"A->>B", "B-->>C", "C->>D", "D-->>A", "A->>C", "B->>B"};
    for (int i = 0;; ++i) {
        std::string line = "  ";
        line.append(pairs[i % std::size(pairs)]).append(": go ").append(base36(i, 4)).append("\n");
        if (text.size() + line.size() > max_source)
            return text;
        text += line;
    }
}

void BM_LayoutSequence256KiBDistinctMessages(benchmark::State& state)
{
    fw::TestApp app;
    sizing::add_diagram_fonts(app);
    const auto diagram = parse::parse(distinct_messages());
    if (!diagram) {
        state.SkipWithError(diagram.error().message.c_str());
        return;
    }
    const auto& sequence = std::get<parse::SeqDiagram>(diagram->value);
    for (auto _ : state) {
        mermaid::AppMeasure measure(app.platform()->text_system());
        benchmark::DoNotOptimize(layout::layout_sequence(sequence, measure));
    }
    state.counters["messages"] = static_cast<double>(sequence.items.size());
}

// The reviewed charts must come out of this build as they come out of the tests' build; a
// figure of another layout would measure something else.
bool scenes_match_the_tests()
{
    bool match = true;
    for (const auto& golden : mermaid::test::golden_scenes) {
        const auto layout = mermaid::test::lay_out_golden(golden.source);
        const auto digest = layout ? mermaid::test::scene_digest(mermaid::test::dump_scene(*layout)) : 0;
        if (digest != golden.digest) {
            std::fprintf(stderr,
                         "the scene %.*s lays out differently in this build (digest %016llx, the tests' %016llx)\n",
                         static_cast<int>(golden.name.size()), golden.name.data(),
                         static_cast<unsigned long long>(digest), static_cast<unsigned long long>(golden.digest));
            match = false;
        }
    }
    return match;
}

}  // namespace scene

// The cache on the main thread: the largest ordinary chart from its lookup to its first painted
// frame, 16 ms of main-thread work before the background job starts and 250 ms in all (the test
// app runs the background job on the same thread, so the figure is an upper bound); the warm-up
// of a document of 20 ordinary diagrams, 60 ms until its task completes; and a hit on a 4 KiB
// block, 10 µs.
namespace caching {

namespace fw = orv::framework;
namespace mermaid = orv::markdown::mermaid;

// The sizing chart's nodes, labels and edges written as a block.
std::string chart_source()
{
    const auto graph = sizing::chart();
    std::string text = "flowchart TD\n";
    for (const auto& node : graph.nodes)
        text.append("  ").append(node.id).append("[\"").append(node.label).append("\"]\n");
    for (const auto& edge : graph.edges) {
        text.append("  ").append(edge.from).append(" -->");
        if (edge.label)
            text.append("|").append(*edge.label).append("|");
        text.append(" ").append(edge.to).append("\n");
    }
    return text;
}

struct Shown {
    std::shared_ptr<const mermaid::Diagram> diagram;
    fw::Div render(fw::Window&, fw::Context<Shown>&)
    {
        if (!diagram)
            return fw::div();
        const auto& drawn = diagram->layout();
        return fw::div().size_full().flex_col().overflow_y_scroll().child(
            mermaid::diagram_canvas(diagram, {drawn.width, drawn.height + 8}));
    }
};

std::shared_ptr<const mermaid::Diagram> ready(const mermaid::Cached& entry)
{
    const auto* value = std::get_if<mermaid::Cached::Ready>(&entry.value);
    return value ? value->diagram : nullptr;
}

void BM_CachedChart256Nodes600EdgesToFirstFrame(benchmark::State& state)
{
    fw::TestApp app;
    sizing::add_diagram_fonts(app);
    auto& text_system = app.platform()->text_system();
    const auto source = chart_source();
    auto view = app.new_entity<Shown>([](auto&) { return Shown{}; });
    auto& window = app.open_test_window({1600, 1000}, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    double main_thread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mermaid::clear_cache();
        view.update(app, [](Shown& shown, auto&) { shown.diagram = nullptr; });
        app.run_until_parked();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto entry = mermaid::cached_layout(source, text_system, app);
        main_thread += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        app.run_until_parked();
        auto diagram = ready(*mermaid::cached_layout(source, text_system, app));
        if (!diagram) {
            state.SkipWithError("the chart did not lay out");
            return;
        }
        view.update(app, [&](Shown& shown, auto& cx) {
            shown.diagram = std::move(diagram);
            cx.notify();
        });
        window.refresh();
        window.draw();
    }
    state.counters["main_thread_ms"] = benchmark::Counter(main_thread, benchmark::Counter::kAvgIterations);
    mermaid::clear_cache();
}

// Ten small flowcharts, five sequence diagrams and five pies, each different.
std::vector<std::string> ordinary_document()
{
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) {
        std::string text = "flowchart LR\n";
        text.append(numbered("  subgraph g", i)).append(" [Stage]\n");
        for (int n = 0; n < 8; ++n)
            text.append(numbered("    a", n))
                .append(numbered("[Step ", n * 10 + i))
                .append(numbered("] --> a", n + 1))
                .append("\n");
        text.append("  end\n");
        sources.push_back(std::move(text));
    }
    for (int i = 0; i < 5; ++i)
        sources.push_back(numbered("sequenceDiagram\n  Alice->>Bob: hello ", i) +
                          "\n  Bob-->>Alice: fine\n  loop daily\n    Alice->>Alice: think\n  end\n");
    for (int i = 0; i < 5; ++i)
        sources.push_back(numbered("pie title Share ", i) + "\n  \"one\" : 3\n  \"two\" : 2\n  \"three\" : 1\n");
    return sources;
}

void BM_PrepareDocumentOf20Diagrams(benchmark::State& state)
{
    fw::TestApp app;
    sizing::add_diagram_fonts(app);
    auto& text_system = app.platform()->text_system();
    const auto sources = ordinary_document();
    for (auto _ : state) {
        state.PauseTiming();
        mermaid::clear_cache();
        state.ResumeTiming();
        bool done = false;
        mermaid::prepare(sources, text_system, app).then(app, [&](fw::App&) { done = true; }).detach();
        app.run_until_parked();
        if (!done) {
            state.SkipWithError("the warm-up did not complete");
            return;
        }
    }
    mermaid::clear_cache();
}

void BM_CacheHitOn4KiBBlock(benchmark::State& state)
{
    fw::TestApp app;
    sizing::add_diagram_fonts(app);
    auto& text_system = app.platform()->text_system();
    std::string source = "pie title Hit\n";
    for (int i = 0; source.size() < 4096; ++i)
        source.append(numbered("  \"slice ", i)).append("\" : 1\n");
    source.resize(4096);
    mermaid::clear_cache();
    (void)mermaid::cached_layout(source, text_system, app);
    for (auto _ : state)
        benchmark::DoNotOptimize(mermaid::cached_layout(source, text_system, app));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
    mermaid::clear_cache();
}

}  // namespace caching

BENCHMARK(BM_StateDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart256Nodes1024Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceDiagram256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flowchart300NodesRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlow256Nodes600Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(sizing::BM_PrepareFlowOneWordOf256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(placement::BM_Place256Nodes1024Edges64Groups)->Unit(benchmark::kMillisecond);
BENCHMARK(placement::BM_Place256NodesWithBackwardEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(scene::BM_PaintFlow256Nodes600Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(scene::BM_DrawFlow256Nodes600Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(scene::BM_LayoutSequence256KiBDistinctMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(caching::BM_CachedChart256Nodes600EdgesToFirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(caching::BM_PrepareDocumentOf20Diagrams)->Unit(benchmark::kMillisecond);
BENCHMARK(caching::BM_CacheHitOn4KiBBlock)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!scene::scenes_match_the_tests())
        return 1;
    routing::register_all();
#if defined(ORV_BENCH_GVC)
    constexpr bool peer_ran = true;
#else
    constexpr bool peer_ran = false;
#endif
    orv::bench::run_with_ratios(argc, argv, "dot", peer_ran);
    return 0;
}
