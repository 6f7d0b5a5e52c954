/*
 * Checks a parser that turns Mermaid text into a flowchart graph, a sequence diagram or a pie
 * chart, or else into an error message. A typical test passes a source string to parse through one
 * of the helpers below, which unwraps the expected kind; graphs are then flattened into short
 * strings, so a table row can hold the source beside the nodes and edges it must give. State
 * diagrams come back as flowchart graphs and go through the same helpers. A few tests call the
 * lower-level functions for comments, statements, shapes and labels directly. The tests share no
 * state, so their order does not matter.
 */
#include "markdown/mermaid/parse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orv::markdown::mermaid::parse;

// Folds both outcomes into one string, so a table can expect success and failure in the same
// column. The kind of diagram is not looked at: whatever parses gives "(parsed)".
std::string error_of(std::string_view source)
{
    const auto diagram = parse(source);
    return diagram ? std::string("(parsed)") : diagram.error().message;
}

// Reports a parse error and a diagram of another kind as separate failures, the first with the
// parser's message. Both are non-fatal and hand back an empty graph, so the calling test carries
// on with its remaining cases.
FlowGraph flow_of(std::string_view source)
{
    auto diagram = parse(source);
    if (!diagram) {
        ADD_FAILURE() << source << ": " << diagram.error().message;
        return {};
    }
    if (auto* graph = std::get_if<Diagram::Flow>(&diagram->value))
        return std::move(*graph);
    ADD_FAILURE() << source << ": not a flowchart";
    return {};
}

// A parse error and a diagram of another kind share one failure text here, so the parser's message
// is not shown. The value is read only after the success check, because a failed result holds no
// diagram.
SeqDiagram sequence_of(std::string_view source)
{
    auto diagram = parse(source);
    if (diagram && std::holds_alternative<Diagram::Sequence>(diagram->value))
        return std::get<Diagram::Sequence>(std::move(diagram->value));
    ADD_FAILURE() << source << ": not a sequence diagram";
    return {};
}

// Follows sequence_of: one failure text covers both a parse error and another kind of diagram, and
// the test goes on with a default chart.
PieChart pie_of(std::string_view source)
{
    auto diagram = parse(source);
    if (diagram && std::holds_alternative<Diagram::Pie>(diagram->value))
        return std::get<Diagram::Pie>(std::move(diagram->value));
    ADD_FAILURE() << source << ": not a pie chart";
    return {};
}

// An edge as a line: the heads and the style drawn between the ends, then the label in pipes.
std::string edge_text(const FlowEdge& edge)
{
    // The caller passes the character for a plain arrow because it differs by side, '<' at the
    // start and '>' at the end, while circles and crosses look the same at both. The '?' is
    // reached only by a kind outside the four cases, and then spoils the comparison visibly.
    const auto head = [](ArrowKind kind, char arrow) {
        switch (kind) {
        case ArrowKind::None:
            return '-';
        case ArrowKind::Arrow:
            return arrow;
        case ArrowKind::Circle:
            return 'o';
        case ArrowKind::Cross:
            return 'x';
        }
        return '?';
    };
    // Indexed by the numeric value of the edge style, so the entries must follow the order of its
    // enumerators, and a new style needs an entry here. One head character is added on each side:
    // a thick edge with an arrow at its end gives "A -==> B", and a solid edge with no heads gives
    // "A ---- B".
    const std::string_view styles[] = {"--", "..", "==", "~~"};
    auto text = edge.from + " " + head(edge.start, '<') + std::string(styles[static_cast<int>(edge.style)]) +
                head(edge.end, '>') + " " + edge.to;
    if (edge.label)
        text += " |" + *edge.label + "|";
    return text;
}

// Keeps the graph's own order, so comparing the result also pins the order in which the parser
// creates edges.
std::vector<std::string> edges_of(const FlowGraph& graph)
{
    std::vector<std::string> edges;
    for (const auto& edge : graph.edges)
        edges.push_back(edge_text(edge));
    return edges;
}

// The nodes as "id:label" in order, separated by spaces.
std::string nodes_of(const FlowGraph& graph)
{
    std::string text;
    // The separator depends on the text so far, which leaves no leading space. Labels are not
    // quoted: a node with an empty label shows as "id:" and one with spaces runs on, as in "L:Long
    // name Inner:the inside".
    for (const auto& node : graph.nodes)
        text += (text.empty() ? "" : " ") + node.id + ":" + node.label;
    return text;
}

// The running number makes each line different: lines_of("n", 3) gives "n0", "n1" and "n2", each
// ended by a newline, which a flowchart reads as three separate nodes.
std::string lines_of(std::string_view prefix, int count, std::string_view suffix = "")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(prefix) + std::to_string(i) + std::string(suffix) + "\n";
    return text;
}

TEST(MermaidFrontEnd, SizeLinesCommentsAndHeaders)
{
    const auto padded = [](std::size_t size) {
        // The filler extends a comment on the second line, so the diagram stays valid at whatever
        // length is asked for and size alone decides the outcome. The limit is inclusive: 262144
        // bytes, which is 256 * 1024, parse and one more is refused.
        std::string text = "graph TD\n%%";
        text.resize(size, 'x');
        return text;
    };
    EXPECT_EQ(padded(262144).size(), 262144u);
    EXPECT_EQ(error_of(padded(262144)), "(parsed)");
    EXPECT_EQ(error_of(padded(262145)), "diagram source exceeds 256 KiB");

    // Blank lines, comments, directives and front matter are skipped before the header, so a
    // source with nothing else is empty, even when "graph" stands inside the front matter. An
    // unknown header is reported by its first word alone. Once the header has been read, a
    // directive line is no longer skipped and fails as a flowchart statement. Header words match
    // in either case.
    const struct {
        std::string_view source;
        std::string_view error;
    } cases[] = {
        {"", "empty diagram"},
        {"  \n%% only a comment\n\t\n", "empty diagram"},
        {"%%{init: {}}%%\n", "empty diagram"},
        {"---\ntitle: x\n", "empty diagram"},  // front matter without its end runs to the end
        {"---\ngraph\n---\n", "empty diagram"},
        {"Gantt chart\n  title x", "unsupported diagram type: Gantt"},
        {"  classDiagram", "unsupported diagram type: classDiagram"},
        {"graph\n%%{init: {}}%%", "unsupported or incomplete flowchart syntax: %%{init: {}}%%"},
        {"%%{init: {}}%%\ngraph\nA --> B %% the % sign", "(parsed)"},
        {"---\ntitle: x\n---\n%%{init: {}}%%\nGRAPH td", "(parsed)"},
        {"sequenceDiagram", "(parsed)"},
        {"PIE", "(parsed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.source), c.error) << c.source;

    // Carriage returns must not end up in the direction or in a node id, and the blank line
    // between the statements is passed over.
    const auto crlf = flow_of("flowchart LR\r\nA-->B\r\n\r\nB --> C %% cut\r\n");
    EXPECT_EQ(crlf.direction, Direction::LeftRight);
    EXPECT_EQ(edges_of(crlf), (std::vector<std::string>{"A ---> B", "B ---> C"}));

    // The start marker becomes a node with the id "__start__" and an empty label, hence the colon
    // followed directly by a space.
    const auto state = flow_of("stateDiagram-v2\n[*] --> A");
    EXPECT_EQ(nodes_of(state), "__start__: A:A");
}

// Cutting leaves the space before the marker in place, so trimming is left to the caller. Two
// percent signs followed by a brace open a directive and stay, and a single percent sign is
// ordinary text.
TEST(MermaidFrontEnd, CommentsAreCutButDirectivesKept)
{
    EXPECT_EQ(strip_comment("A --> B %% note"), "A --> B ");
    EXPECT_EQ(strip_comment("%% whole line"), "");
    EXPECT_EQ(strip_comment("%%{init: {}}%%"), "%%{init: {}}%%");
    EXPECT_EQ(strip_comment("A[50%] --> B"), "A[50%] --> B");
}

TEST(MermaidFlowchart, Directions)
{
    // A missing or unknown direction is not an error but leaves the field unset. The whole word
    // must match, so "TDX" is not taken as "TD" with something after it. TB and TD mean the same,
    // and a closing semicolon is not part of the word.
    const struct {
        std::string_view header;
        std::optional<Direction> direction;
    } cases[] = {
        {"graph", std::nullopt},
        {"flowchart lr", Direction::LeftRight},
        {"graph XY", std::nullopt},
        {"graph TB", Direction::TopDown},
        {"graph td;", Direction::TopDown},
        {"graph BT", Direction::BottomUp},
        {"graph RL", Direction::RightLeft},
        {"graph TDX", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto graph = flow_of(c.header);
        EXPECT_EQ(graph.direction, c.direction) << c.header;
        // Words after the header, known or not, must not turn into nodes.
        EXPECT_TRUE(graph.nodes.empty()) << c.header;
    }
}

TEST(MermaidFlowchart, NodesOperatorsAndLabels)
{
    // Nodes are listed by first mention. Groups joined by "&", or just by spaces, link every left
    // node to every right node, taking the left ones in turn. A link with no target adds no edge.
    // In "A -- x B" no second link closes the inline label, so "--" is itself the link and x and B
    // are its targets. A pipe label wins over an inline one. In "A-->xray" the x is taken as a
    // cross head, which leaves the node "ray". Class suffixes and styling or click lines add
    // nothing.
    const struct {
        std::string_view source;
        std::string_view nodes;
        std::vector<std::string> edges;
    } cases[] = {
        {"graph TD; A-->B; B-->C", "A:A B:B C:C", {"A ---> B", "B ---> C"}},
        {"graph\nA & B --> C & D", "A:A B:B C:C D:D", {"A ---> C", "A ---> D", "B ---> C", "B ---> D"}},
        {"graph\nA B --> C", "A:A B:B C:C", {"A ---> C", "B ---> C"}},
        {"graph\nA --> B --> C", "A:A B:B C:C", {"A ---> B", "B ---> C"}},
        {"graph\nA -->", "A:A", {}},
        {"graph\nA -->;;", "A:A", {}},
        {"graph\nA -- text --> B", "A:A B:B", {"A ---> B |text|"}},
        {"graph\nA == x ==> B", "A:A B:B", {"A -==> B |x|"}},
        {"graph\nA -. x .-> B", "A:A B:B", {"A -..> B |x|"}},
        {"graph\nA -- \"a -- b\" --> B", "A:A B:B", {"A ---> B |a -- b|"}},
        {"graph\nA -- x B", "A:A x:x B:B", {"A ---- x", "A ---- B"}},
        {"graph\nA -- --> B", "A:A B:B", {"A ---> B"}},
        {"graph\nA -->|yes| B", "A:A B:B", {"A ---> B |yes|"}},
        {"graph\nA -- no -->|yes| B", "A:A B:B", {"A ---> B |yes|"}},
        {"graph\nA<-->B", "A:A B:B", {"A <--> B"}},
        {"graph\nA o--o B", "A:A B:B", {"A o--o B"}},
        {"graph\nA x--x B", "A:A B:B", {"A x--x B"}},
        {"graph\nA --x B", "A:A B:B", {"A ---x B"}},
        {"graph\nA --o B", "A:A B:B", {"A ---o B"}},
        {"graph\nA ~~~ B", "A:A B:B", {"A -~~- B"}},
        {"graph\nA --- B", "A:A B:B", {"A ---- B"}},
        {"graph\nA ==> B", "A:A B:B", {"A -==> B"}},
        {"graph\nA-.->B", "A:A B:B", {"A -..> B"}},
        {"graph\nA-->xray", "A:A ray:ray", {"A ---x ray"}},
        {"graph\nfoo-bar --> node.1", "foo-bar:foo-bar node.1:node.1", {"foo-bar ---> node.1"}},
        {"graph\nÄpfel --> 名前 --> x²", "Äpfel:Äpfel 名前:名前 x²:x²", {"Äpfel ---> 名前", "名前 ---> x²"}},
        {"graph\nA[t]:::warm --> B:::cold", "A:t B:B", {"A ---> B"}},
        {"graph\nA --> B\nclassDef warm fill:#f00\nclass A warm\nstyle B fill:#0f0\nlinkStyle 0 stroke:red\n"
         "click A call cb()\nA --> C",
         "A:A B:B C:C",
         {"A ---> B", "A ---> C"}},
        // Semicolons end statements only outside quotes, pipe labels, inline labels and brackets.
        {"graph\nA[\"x;y\"] --> B; C", "A:x;y B:B C:C", {"A ---> B"}},
        {"graph\nA -->|a;b| B", "A:A B:B", {"A ---> B |a;b|"}},
        {"graph\nA[a;b] --> B{c;d}; E", "A:a;b B:c;d E:E", {"A ---> B"}},
        {"graph\nA -- a;b --> B; C", "A:A B:B C:C", {"A ---> B |a;b|"}},
        {"graph\nA@{ label: \"p;q\" } --> B", "A:p;q B:B", {"A ---> B"}},
    };
    for (const auto& c : cases) {
        const auto graph = flow_of(c.source);
        EXPECT_EQ(nodes_of(graph), c.nodes) << c.source;
        EXPECT_EQ(edges_of(graph), c.edges) << c.source;
    }
}

TEST(MermaidFlowchart, StatementsOfOneLine)
{
    // Statements come back trimmed, and the empty ones between or after semicolons are dropped.
    // The header counts as a statement like the rest.
    EXPECT_EQ(flow_statements(" graph TD; A-->B;;B-->C ; "),
              (std::vector<std::string_view>{"graph TD", "A-->B", "B-->C"}));
    // The semicolon sits in quotes within brackets and so does not split; the one after the
    // closing bracket does.
    EXPECT_EQ(flow_statements("A([\"x;\"]);B"), (std::vector<std::string_view>{"A([\"x;\"])", "B"}));
    // The second "--" closes the inline label, so the semicolon that follows is outside it and
    // ends the statement.
    EXPECT_EQ(flow_statements("A -- x -- B; C"), (std::vector<std::string_view>{"A -- x -- B", "C"}));
}

TEST(MermaidFlowchart, LinesThatCannotBeRead)
{
    // The message quotes the text from the point where reading stopped, so these rows pin how much
    // was consumed. With a bracket left open the id is already taken and the rest starts at the
    // bracket; with a bad "@{" block the rest starts at the node's id, after whatever came before
    // it on the line. Shape names are case-sensitive, as "Rect" fails where "rect" is accepted,
    // and an empty block or one with only an unknown key is refused.
    const struct {
        std::string_view body;
        std::string_view rest;
    } cases[] = {
        {"A -->|yes B", "|yes B"},
        {"A --> (x)", "(x)"},
        {"A --> B & ]", "]"},
        {"A@{ shape: Rect }", "A@{ shape: Rect }"},
        {"A@{ color: red }", "A@{ color: red }"},
        {"A@{ shape cyl }", "A@{ shape cyl }"},
        {"A@{}", "A@{}"},
        {"X --> A@{ shape: cyl", "A@{ shape: cyl"},
        {"A[\"open --> B", "[\"open --> B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("graph\n" + std::string(c.body)),
                  "unsupported or incomplete flowchart syntax: " + std::string(c.rest))
            << c.body;
}

TEST(MermaidFlowchart, BracketShapes)
{
    // Longer openers have to be tried before shorter ones, or "(((t)))" would read as a round box
    // holding brackets. A closing bracket within quotes does not count. When the special closer is
    // missing, the match falls back to the plain box and the extra opener becomes part of the
    // label. In "[/]" the single slash cannot serve as both opener and closer, so it is the label
    // of a plain box.
    const struct {
        std::string_view node;
        NodeShape shape;
        std::string_view label;
    } cases[] = {
        {"A([t])", NodeShape::Stadium, "t"},
        {"A[[t]]", NodeShape::Subroutine, "t"},
        {"A[(t)]", NodeShape::Cylinder, "t"},
        {"A(((t)))", NodeShape::DoubleCircle, "t"},
        {"A((t))", NodeShape::Circle, "t"},
        {"A{{t}}", NodeShape::Hexagon, "t"},
        {"A[/t/]", NodeShape::Parallelogram, "t"},
        {"A[\\t\\]", NodeShape::ParallelogramAlt, "t"},
        {"A[/t\\]", NodeShape::Trapezoid, "t"},
        {"A[\\t/]", NodeShape::TrapezoidAlt, "t"},
        {"A[t]", NodeShape::Rect, "t"},
        {"A(t)", NodeShape::Round, "t"},
        {"A{t}", NodeShape::Diamond, "t"},
        {"A>t]", NodeShape::Asymmetric, "t"},
        {"A[\"a]b\"]", NodeShape::Rect, "a]b"},
        {"A(\"x)\")", NodeShape::Round, "x)"},
        {"A[(t]", NodeShape::Rect, "(t"},  // a cylinder never closed is a box holding "(t"
        {"A[/]", NodeShape::Rect, "/"},
        {"A", NodeShape::Rect, "A"},
    };
    for (const auto& c : cases) {
        const auto graph = flow_of("graph\n" + std::string(c.node));
        // Stops the test here when the count is off, since the next lines index the first node.
        ASSERT_EQ(graph.nodes.size(), 1u) << c.node;
        EXPECT_EQ(graph.nodes[0].shape, c.shape) << c.node;
        EXPECT_EQ(graph.nodes[0].label, c.label) << c.node;
    }

    // Text after the shape is left alone. The end is the offset just past the closer: "((round))"
    // has nine characters, so it is 9.
    const auto match = match_shape("((round)) --> B");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->shape, NodeShape::Circle);
    EXPECT_EQ(match->label, "round");
    EXPECT_EQ(match->end, 9u);
    // Whichever slash closes first decides between the slanted box and the trapezoid.
    const auto slanted = match_shape("[/a/]b\\]");
    ASSERT_TRUE(slanted);
    EXPECT_EQ(slanted->shape, NodeShape::Parallelogram);
    // The closer "/]" ends at offset 5; the later "\]" would have made a trapezoid but is never
    // reached.
    EXPECT_EQ(slanted->end, 5u);
    const auto trapezoid = match_shape("[/a\\]b/]");
    ASSERT_TRUE(trapezoid);
    EXPECT_EQ(trapezoid->shape, NodeShape::Trapezoid);
    EXPECT_EQ(trapezoid->label, "a");
    // A shape that does not close gives no match, and neither does text that fails to start with
    // an opener, so the caller has to read the id first.
    EXPECT_FALSE(match_shape("[["));
    EXPECT_FALSE(match_shape("x[a]"));
}

TEST(MermaidFlowchart, ShapeNames)
{
    const struct {
        std::vector<std::string_view> names;
        NodeShape shape;
    } cases[] = {
        {{"rect", "proc", "process", "rectangle"}, NodeShape::Rect},
        {{"round", "event", "rounded"}, NodeShape::Round},
        {{"pill", "stadium", "terminal"}, NodeShape::Stadium},
        {{"subproc", "fr-rect", "subprocess"}, NodeShape::Subroutine},
        {{"db", "cyl", "cylinder", "database"}, NodeShape::Cylinder},
        {{"circ", "circle"}, NodeShape::Circle},
        {{"dbl-circ", "double-circle"}, NodeShape::DoubleCircle},
        {{"diam", "diamond", "decision", "question"}, NodeShape::Diamond},
        {{"hex", "hexagon", "prepare"}, NodeShape::Hexagon},
        {{"lean-r", "in-out", "lean-right"}, NodeShape::Parallelogram},
        {{"lean-l", "out-in", "lean-left"}, NodeShape::ParallelogramAlt},
        {{"trap-b", "priority"}, NodeShape::Trapezoid},
        {{"trap-t", "manual"}, NodeShape::TrapezoidAlt},
        {{"start", "sm-circ", "small-circle"}, NodeShape::StateDot},
        {{"stop", "fr-circ", "framed-circle"}, NodeShape::EndCircle},
        {{"f-circ", "junction", "filled-circle"}, NodeShape::Junction},
        {{"fork", "join"}, NodeShape::Fork},
        {{"doc", "document"}, NodeShape::Document},
        {{"docs", "documents"}, NodeShape::Documents},
        {{"lin-doc", "lined-document"}, NodeShape::LinedDocument},
        {{"tag-doc", "tagged-document"}, NodeShape::TaggedDocument},
        {{"cloud"}, NodeShape::Cloud},
        {{"delay", "half-rounded-rectangle"}, NodeShape::Delay},
        {{"das", "h-cyl", "horizontal-cylinder"}, NodeShape::HorizontalCylinder},
        {{"disk", "lin-cyl", "lined-cylinder"}, NodeShape::LinedCylinder},
        {{"card", "notch-rect", "notched-rectangle"}, NodeShape::Card},
        {{"bolt", "com-link", "lightning-bolt"}, NodeShape::Bolt},
        {{"flag", "paper-tape"}, NodeShape::Flag},
        {{"sl-rect", "manual-input"}, NodeShape::ManualInput},
        {{"tri", "extract", "triangle"}, NodeShape::Triangle},
        {{"flip-tri", "manual-file", "flipped-triangle"}, NodeShape::FlippedTriangle},
        {{"notch-pent", "loop-limit"}, NodeShape::Loop},
        {{"lin-rect", "shaded-process", "lined-rectangle"}, NodeShape::LinedRect},
        {{"div-rect", "div-proc", "divided-rectangle"}, NodeShape::DividedRect},
        {{"tag-rect", "tag-proc", "tagged-rectangle"}, NodeShape::TaggedRect},
        {{"collate", "hourglass"}, NodeShape::Hourglass},
        {{"procs", "st-rect", "processes"}, NodeShape::Processes},
        {{"win-pane", "internal-storage"}, NodeShape::InternalStorage},
        {{"bow-rect", "stored-data"}, NodeShape::StoredData},
        {{"summary", "cross-circ"}, NodeShape::CrossCircle},
        {{"display", "curv-trap"}, NodeShape::Display},
        {{"brace", "brace-l", "comment"}, NodeShape::Brace},
        {{"brace-r"}, NodeShape::BraceRight},
        {{"braces"}, NodeShape::Braces},
        {{"text"}, NodeShape::Text},
    };
    // Shapes that do not fall back to the node's id for a label. With no label in the block theirs
    // stays empty, where the other shapes show "A".
    const NodeShape marks[] = {NodeShape::StateDot, NodeShape::EndCircle, NodeShape::Junction,   NodeShape::Fork,
                               NodeShape::Bolt,     NodeShape::Hourglass, NodeShape::CrossCircle};
    for (const auto& c : cases) {
        const bool mark = std::find(std::begin(marks), std::end(marks), c.shape) != std::end(marks);
        for (const auto name : c.names) {
            // Each alias is parsed in a graph of its own, so an earlier name cannot leave a shape
            // or label on the node.
            const auto graph = flow_of("graph\nA@{ shape: " + std::string(name) + " }");
            ASSERT_EQ(graph.nodes.size(), 1u) << name;
            EXPECT_EQ(graph.nodes[0].shape, c.shape) << name;
            EXPECT_EQ(graph.nodes[0].label, mark ? "" : "A") << name;
        }
    }

    // Values may be quoted or bare, and the comma inside the quotes does not end the label. A
    // block without a shape gives a plain box.
    const auto labelled = flow_of("graph\nA@{ shape: \"cyl\", label: \"Hi, you\" } --> B@{ label: b }");
    EXPECT_EQ(nodes_of(labelled), "A:Hi, you B:b");
    EXPECT_EQ(labelled.nodes[0].shape, NodeShape::Cylinder);
    EXPECT_EQ(labelled.nodes[1].shape, NodeShape::Rect);
}

TEST(MermaidFlowchart, LaterMentionsRelabelAndReshape)
{
    // A bare mention or a class suffix leaves the node as it was, while a bracketed mention
    // replaces both label and shape. A block that sets only the label still resets the shape: the
    // round node from "A(x)" becomes a plain box.
    const struct {
        std::string_view body;
        std::string_view label;
        NodeShape shape;
    } cases[] = {
        {"A[One]\nA", "One", NodeShape::Rect},          {"A[One]\nA[Two]", "Two", NodeShape::Rect},
        {"A[y]\nA(x)", "x", NodeShape::Round},          {"A(x)\nA:::c", "x", NodeShape::Round},
        {"A(x)\nA@{ label: z }", "z", NodeShape::Rect},
    };
    for (const auto& c : cases) {
        const auto graph = flow_of("graph\n" + std::string(c.body));
        ASSERT_EQ(graph.nodes.size(), 1u) << c.body;
        EXPECT_EQ(graph.nodes[0].label, c.label) << c.body;
        EXPECT_EQ(graph.nodes[0].shape, c.shape) << c.body;
    }
}

TEST(MermaidFlowchart, Groups)
{
    // The title is cleaned of tags, and the surplus closing bracket does not reach it.
    const auto graph = flow_of("graph\nsubgraph one [The <b>first</b>]]\nA --> B\nsubgraph inner\nC\nend\nend\n"
                               "subgraph two\nA\nD\nend\nE");
    ASSERT_EQ(graph.groups.size(), 3u);
    EXPECT_EQ(graph.groups[0], (Subgraph{std::nullopt, "one", "The first", {"A", "B"}}));
    // The first field is the index of the enclosing group, here 0 for "one". C is listed only in
    // the innermost group, not in the outer one as well.
    EXPECT_EQ(graph.groups[1], (Subgraph{0, "inner", "inner", {"C"}}));
    // A node stays in the first group that names it.
    EXPECT_EQ(graph.groups[2], (Subgraph{std::nullopt, "two", "two", {"D"}}));
    EXPECT_EQ(nodes_of(graph), "A:A B:B C:C D:D E:E");

    // Ends and openings must balance: an end with nothing open fails, and so does a group still
    // open when the source runs out.
    EXPECT_EQ(error_of("graph\nA\nend"), "unexpected subgraph end");
    EXPECT_EQ(error_of("graph\nsubgraph a\nsubgraph b\nend"), "unclosed subgraph");
}

TEST(MermaidFlowchart, Limits)
{
    const std::string limit = "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)";
    // The 64 openings follow one another with no end between them, so they nest 64 deep and need
    // as many "end" lines. Otherwise the count would pass but the source would fail as unclosed.
    const auto groups = lines_of("subgraph g", 64);
    std::string closes;
    for (int i = 0; i < 64; ++i)
        closes += "end\n";
    EXPECT_EQ(flow_of("graph\n" + groups + closes).groups.size(), 64u);
    // The 65th is refused before it exists, so the unclosed groups are never reported.
    EXPECT_EQ(error_of("graph\n" + groups + "subgraph more\n"), "diagram exceeds Quenz's limit of 64 groups");

    // The limit is inclusive: 256 nodes parse and the 257th is refused.
    EXPECT_EQ(flow_of("graph\n" + lines_of("n", 256)).nodes.size(), 256u);
    EXPECT_EQ(error_of("graph\n" + lines_of("n", 257)), limit);
    // The node past the limit is refused at once, before a later fault on its line is seen.
    EXPECT_EQ(error_of("graph\n" + lines_of("n", 256) + "extra --> (x)"), limit);

    // Joins 32 nodes to 32 others, which gives exactly 32 * 32 = 1024 edges from only 64 nodes, so
    // the edge limit is met while the node limit stays far off.
    std::string many_to_many = "a0";
    for (int i = 1; i < 32; ++i)
        many_to_many += " & a" + std::to_string(i);
    many_to_many += " --> b0";
    for (int i = 1; i < 32; ++i)
        many_to_many += " & b" + std::to_string(i);
    EXPECT_EQ(flow_of("graph\n" + many_to_many).edges.size(), 1024u);
    // The extra line repeats an edge that is already there and adds no node. It is refused all the
    // same, so repeated edges are counted and not merged.
    EXPECT_EQ(error_of("graph\n" + many_to_many + "\na0 --> b0"), limit);
}

TEST(MermaidFlowchart, OneLineJoiningManyToManyStopsAtTheLimit)
{
    // Fills the left side up to about half the size limit and the right side with the rest, more
    // than 15,000 names each. Joined in full they would make over 200 million edges, so the parser
    // has to stop at the limit and not check after building. Each loop can overshoot its bound by
    // one short name, which the gap between 262000 and 262144 absorbs.
    std::string line = "graph\na0";
    for (int i = 1; line.size() < 131000; ++i)
        line += " & a" + std::to_string(i);
    line += " --> b0";
    for (int i = 1; line.size() < 262000; ++i)
        line += " & b" + std::to_string(i);
    ASSERT_LE(line.size(), 262144u);
    EXPECT_EQ(error_of(line), "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");

    // Few nodes, but their cross product is far past the edge limit.
    std::string edges = "graph\n";
    for (int side = 0; side < 2; ++side) {
        // Gives 100 names on each side: 200 nodes stay under the limit of 256, but 100 * 100 =
        // 10,000 edges do not, so only the edge count can cause the refusal.
        for (int i = 0; i < 100; ++i)
            edges += (i ? " & " : "") + std::string(side ? "b" : "a") + std::to_string(i);
        edges += side ? "" : " --> ";
    }
    EXPECT_EQ(error_of(edges), "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");
}

TEST(MermaidFlowchart, CleanLabel)
{
    // Entities are decoded before tags are removed: "a &lt; b" becomes "a < b", and the "<" that
    // never closes then takes the rest with it, leaving "a". Decoding runs once, so "&amp;lt;"
    // stops at "&lt;". Quotes come off only as a pair, with trimming both outside and inside them,
    // and a lone quote or ">" stays. Line break tags become newlines where other tags vanish.
    const struct {
        std::string_view text;
        std::string_view label;
    } cases[] = {
        {"a<br>b", "a\nb"},
        {"a<br/>b<br />c", "a\nb\nc"},
        {"x &amp; y", "x & y"},
        {"<b>bold</b>", "bold"},
        {"a &lt; b", "a"},
        {"a > b", "a > b"},
        {"  \" quoted \"  ", "quoted"},
        {"\"", "\""},
        {"say #quot;hi&quot;", "say \"hi\""},
        {"a&nbsp;b &gt; c", "a b > c"},
        {"&amp;lt;", "&lt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_label(c.text), c.label) << c.text;
}

TEST(MermaidStateDiagram, StatesTransitionsAndComposites)
{
    // Mixes statements that build the graph with ones that must leave no trace, such as the class
    // and hide lines, and includes a composite state and a note.
    const auto graph = flow_of("stateDiagram-v2\n"
                               "direction LR\n"
                               "[*] --> A\n"
                               "A --> B : go <b>now</b>\n"
                               "state \"Long name\" as L\n"
                               "state C {\n"
                               "  [*] --> Inner\n"
                               "  Inner: the inside\n"
                               "}\n"
                               "note right of A\n"
                               "  Body\n"
                               "end note\n"
                               "classDef x fill:red\n"
                               "hide empty description\n"
                               "A --> [*]\n"
                               "Plain\n");
    // The "direction LR" statement leaves the graph's direction at top-down.
    EXPECT_EQ(graph.direction, Direction::TopDown);
    // Both "[*]" sources share the one "__start__" node, although the second stands inside C,
    // while "[*]" as a target gives "__end__". C itself becomes a group and not a node. A note's
    // first and last lines are dropped, but its body line is read as a plain state.
    EXPECT_EQ(nodes_of(graph), "__start__: A:A B:B L:Long name Inner:the inside Body:Body __end__: Plain:Plain");
    EXPECT_EQ(edges_of(graph), (std::vector<std::string>{"__start__ ---> A", "A ---> B |go now|",
                                                         "__start__ ---> Inner", "A ---> __end__"}));
    // Ids with two leading underscores come from "[*]" here and are drawn as dots, at the start
    // and the end alike. The named states are rounded by default.
    for (const auto& node : graph.nodes)
        EXPECT_EQ(node.shape, node.id.starts_with("__") ? NodeShape::StateDot : NodeShape::Round) << node.id;
    ASSERT_EQ(graph.groups.size(), 1u);
    // The start joins the first group that names it, as any state does.
    EXPECT_EQ(graph.groups[0], (Subgraph{std::nullopt, "C", "C", {"__start__", "Inner"}}));
}

TEST(MermaidStateDiagram, ManyTransitionsHaveNoLimit)
{
    // 20,000 transitions between 20,001 states, close to the size limit.
    const auto name = [](int i) {
        std::string id(3, '0');
        // Writes the number in base 36 from the last digit back, padded to three places. 20000 is
        // 15 * 1296 + 15 * 36 + 20, which gives "sffk". Three places hold 46,656 values, so the
        // 20,001 ids stay distinct and equally long.
        for (int digit = 2; digit >= 0; --digit, i /= 36)
            id[static_cast<std::size_t>(digit)] = "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
        return "s" + id;
    };
    std::string source = "stateDiagram\n";
    for (int i = 0; i < 20000; ++i)
        source += name(i) + "-->" + name(i + 1) + "\n";
    // Each line takes 12 bytes, so the source comes to 13 + 20000 * 12 = 240013 bytes. Were it
    // over the size limit, the parse would fail for a reason this test is not about.
    ASSERT_LE(source.size(), 262144u);
    const auto graph = flow_of(source);
    EXPECT_EQ(graph.nodes.size(), 20001u);
    ASSERT_EQ(graph.edges.size(), 20000u);
    // The last edge shows that the chain was read through to its end and in order.
    EXPECT_EQ(edge_text(graph.edges.back()), name(19999) + " ---> " + name(20000));
}

TEST(MermaidSequence, ArrowsAndActivations)
{
    // Of the arrows that start at the same place the longest must win: reading "A-->>B" as "-->"
    // would name the target ">B". A hyphen inside a name, as in "my-service", is not an arrow. A
    // plus or minus right after the arrow sets activate or deactivate and is not part of the name.
    // The text starts after the first colon, so "y: z" stays whole, and without a colon it is
    // empty.
    const struct {
        std::string_view line;
        std::string_view from, to, text;
        MessageStyle style;
        ArrowKind head;
        bool activate, deactivate;
    } cases[] = {
        {"Alice->>Bob: Hi", "Alice", "Bob", "Hi", MessageStyle::Solid, ArrowKind::Arrow, false, false},
        {"A-->>B", "A", "B", "", MessageStyle::Dotted, ArrowKind::Arrow, false, false},
        {"A->B: x", "A", "B", "x", MessageStyle::Solid, ArrowKind::Arrow, false, false},
        {"A-->B: x", "A", "B", "x", MessageStyle::Dotted, ArrowKind::Arrow, false, false},
        {"A-xB", "A", "B", "", MessageStyle::Solid, ArrowKind::Cross, false, false},
        // The arrow that starts first wins, wherever a longer one starts later.
        {"A->B-->>C: x", "A", "B-->>C", "x", MessageStyle::Solid, ArrowKind::Arrow, false, false},
        {"A--xB", "A", "B", "", MessageStyle::Dotted, ArrowKind::Cross, false, false},
        {"A-)B", "A", "B", "", MessageStyle::Solid, ArrowKind::Circle, false, false},
        {"A--)B: late", "A", "B", "late", MessageStyle::Dotted, ArrowKind::Circle, false, false},
        {"A->>+B: x", "A", "B", "x", MessageStyle::Solid, ArrowKind::Arrow, true, false},
        {"B-->>-A: y: z", "B", "A", "y: z", MessageStyle::Dotted, ArrowKind::Arrow, false, true},
        {"my-service->>B: a<br>b", "my-service", "B", "a\nb", MessageStyle::Solid, ArrowKind::Arrow, false, false},
    };
    for (const auto& c : cases) {
        const auto diagram = sequence_of("sequenceDiagram\n" + std::string(c.line));
        ASSERT_EQ(diagram.items.size(), 1u) << c.line;
        // Gives null for another kind of item, which the next line turns into a failure before the
        // pointer is used.
        const auto* message = std::get_if<SeqItem::Message>(&diagram.items[0].value);
        ASSERT_TRUE(message) << c.line;
        EXPECT_EQ(message->from, c.from) << c.line;
        EXPECT_EQ(message->to, c.to) << c.line;
        EXPECT_EQ(message->text, c.text) << c.line;
        EXPECT_EQ(message->style, c.style) << c.line;
        EXPECT_EQ(message->head, c.head) << c.line;
        EXPECT_EQ(message->activate, c.activate) << c.line;
        EXPECT_EQ(message->deactivate, c.deactivate) << c.line;
    }
}

TEST(MermaidSequence, ParticipantsNotesAndFrames)
{
    // Keywords count only as whole words, so "parser->>A" is a message and not a "par" frame.
    // Lines that fit no statement, such as the link and the last one, are skipped without an
    // error, and the "alt" frame may stay open at the end.
    const auto diagram = sequence_of("sequenceDiagram\n"
                                     "autonumber 10 5\n"
                                     "title: Greeting <b>x</b>\n"
                                     "A->>B: x\n"
                                     "participant A as Alice\n"
                                     "actor C\n"
                                     "Note over A,B: both\n"
                                     "note left of D: new\n"
                                     "Note right of A\n"
                                     "loop Every minute\n"
                                     "parser->>A: ping\n"
                                     "else\n"
                                     "and more\n"
                                     "option maybe\n"
                                     "end\n"
                                     "rect rgb(0, 0, 255)\n"
                                     "box Aqua Group\n"
                                     "end\n"
                                     "alt\n"
                                     "activate A\n"
                                     "deactivate A\n"
                                     "link A: Dashboard @ https://example.invalid\n"
                                     "nothing to see\n");
    // Participants keep the order of first mention, whether in a message, a declaration or a note.
    // The later "participant A as Alice" changes the label of A but not its place. The last field
    // is true for an actor.
    std::vector<Participant> participants = {
        {"A", "Alice", false}, {"B", "B", false}, {"C", "C", true}, {"D", "D", false}, {"parser", "parser", false}};
    EXPECT_EQ(diagram.participants, participants);
    EXPECT_TRUE(diagram.autonumber);
    // The title keeps its tags, unlike message text, where they are cleaned.
    EXPECT_EQ(diagram.title, "Greeting <b>x</b>");
    // "else", "and" and "option" give the same kind of item whatever frame they are in, with the
    // words after them as the label. The colour after "rect" is dropped.
    const std::vector<SeqItem> items = {
        {SeqItem::Message{"A", "B", "x"}},
        {SeqItem::Note{{"A", "B"}, "both", NotePosition::Over}},
        {SeqItem::Note{{"D"}, "new", NotePosition::Left}},
        {SeqItem::Note{{"A"}, "", NotePosition::Right}},
        {SeqItem::FrameStart{"loop", "Every minute"}},
        {SeqItem::Message{"parser", "A", "ping"}},
        {SeqItem::FrameElse{""}},
        {SeqItem::FrameElse{"more"}},
        {SeqItem::FrameElse{"maybe"}},
        {SeqItem::FrameEnd{}},
        {SeqItem::FrameStart{"rect", ""}},
        {SeqItem::FrameEnd{}},  // the box is ignored but its end still closes a frame
        {SeqItem::FrameStart{"alt", ""}},
        {SeqItem::Activate{"A"}},
        {SeqItem::Deactivate{"A"}},
    };
    // Must stop the test when the sizes differ, because the loop below indexes both lists
    // together.
    ASSERT_EQ(diagram.items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(diagram.items[i] == items[i]) << "item " << i;
}

TEST(MermaidPie, HeaderAndSlices)
{
    // The flag is recognised only before the title; after "title" the same word is part of the
    // title's text.
    const auto both = pie_of("pie showData title Pets");
    EXPECT_TRUE(both.show_data);
    EXPECT_EQ(both.title, "Pets");
    const auto title_only = pie_of("pie title Pets showData");
    EXPECT_FALSE(title_only.show_data);
    EXPECT_EQ(title_only.title, "Pets showData");
    EXPECT_EQ(pie_of("pie").title, std::nullopt);

    // A slice splits at its last colon, so "a:b:3" has the label "a:b", and quotes keep the spaces
    // inside them. One sign is accepted, as are an exponent, "inf" and "NaN", but hex digits, a
    // doubled sign and "nan(1)" are not numbers here. Lines without a readable value are skipped,
    // "titleX" included.
    const auto chart = pie_of("pie title Header\n"
                              "title  Body title \n"
                              "\"Dogs\" : 386\n"
                              "a:b:3\n"
                              "\" spaced \" : +3\n"
                              "Dogs : many\n"
                              "titleX\n"
                              "Big: inf\n"
                              "Odd: NaN\n"
                              "Neg: -2.5\n"
                              "Exp: 1e3\n"
                              "Hex: 0x10\n"
                              "Twice: ++1\n"
                              "Word: nan(1)\n"
                              "showData\n");
    // A title line in the body replaces the one from the header.
    EXPECT_EQ(chart.title, "Body title");
    // The flag also works on a line of its own, even after the slices.
    EXPECT_TRUE(chart.show_data);
    const std::vector<std::pair<std::string, double>> expected = {{"Dogs", 386},
                                                                  {"a:b", 3},
                                                                  {" spaced ", 3},
                                                                  {"Big", std::numeric_limits<double>::infinity()},
                                                                  {"Odd", std::numeric_limits<double>::quiet_NaN()},
                                                                  {"Neg", -2.5},
                                                                  {"Exp", 1000}};
    ASSERT_EQ(chart.slices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(chart.slices[i].label, expected[i].first);
        // NaN never compares equal, not even to itself, so that slice needs a test of its own.
        if (std::isnan(expected[i].second))
            EXPECT_TRUE(std::isnan(chart.slices[i].value)) << expected[i].first;
        else
            EXPECT_EQ(chart.slices[i].value, expected[i].second) << expected[i].first;
    }
}

TEST(MermaidBadInput, AlwaysAMessageOrADiagram)
{
    using namespace std::literals;
    // Sources with a zero byte use the s and sv literals, which keep the full length; built from a
    // plain literal, the string would end at the first zero. Flowcharts refuse such bytes and
    // quote them from where reading stopped, also for a UTF-8 sequence cut short. The state,
    // sequence and pie rows still parse, as lines they cannot read are passed over, including ends
    // and braces that close nothing.
    const struct {
        std::string source;
        std::string_view outcome;  // a message's start, or "(parsed)"
    } cases[] = {
        {"graph\nA\0B --> C"s, "unsupported or incomplete flowchart syntax: \0B"sv},
        {"\0graph"s, "unsupported diagram type: \0graph"sv},
        {"graph\nA\xff --> B", "unsupported or incomplete flowchart syntax: \xff"},
        {"graph\nA --> B\xe2\x82", "unsupported or incomplete flowchart syntax: \xe2"},
        {"graph\nA[\"x] --> B", "unsupported or incomplete flowchart syntax: [\"x]"},
        {"graph\nA[[[[[[((((({{{{ --> B", "unsupported or incomplete flowchart syntax: [[[[[["},
        {"graph\nA -- \"open quote --> B", "unsupported or incomplete flowchart syntax: \"open quote --> B"},
        {"graph\nA@{ shape: cyl --> B", "unsupported or incomplete flowchart syntax: A@{"},
        {"graph\nA@{ label: \"}\" }", "(parsed)"},
        {"stateDiagram\n\xff --> A\0\n}\n}\nstate {"s, "(parsed)"},
        {"sequenceDiagram\n\xff->>\0: \"\nNote over : x\nend\nelse"s, "(parsed)"},
        {"pie\n\xff: 1\n\0: 2\n: \n"s, "(parsed)"},
    };
    for (const auto& c : cases) {
        const auto outcome = error_of(c.source);
        // Compares only the start, since a flowchart message goes on with the rest of the unread
        // text.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.source << " gave " << outcome;
    }
}

}  // namespace
