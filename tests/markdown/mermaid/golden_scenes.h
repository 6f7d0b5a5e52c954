/*
 * Turns chart sources into exact text and a digest of it, for comparison with stored results.
 * lay_out_golden parses a source and lays it out, dump_scene writes the layout through the put
 * overloads in scene_dump, and scene_digest hashes that text. The keys, names, separators and
 * field order written here are therefore part of the stored data: changing one alters dumps and
 * digests even if the layout is the same. Nothing keeps state between calls.
 */
#pragma once
// Reviewed charts whose primitives are kept as text under tests/markdown/mermaid/scenes. The
// digests below are of those texts: the tests compare the text in the Debug build, and the
// diagram benchmark compares the digests in its Release build, so that both builds lay a chart
// out bit for bit alike.

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "markdown/mermaid/fake_measure.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"

namespace orv::markdown::mermaid::test {

// The views point at string literals, which live as long as the program, so a scene can be copied
// freely.
struct GoldenScene {
    std::string_view name;  // of its dump, `<name>.txt`
    std::string_view source;
    std::uint64_t digest;  // of its dump
};

// The gallery runs through node shapes, link styles and link ends; the others cover nested and
// untitled groups, a composite state, and the blocks, notes and self-messages of a sequence. A
// digest belongs to the dump, not to the source: editing a source, or changing the layout on
// purpose, means renewing both the text file and the digest.
inline constexpr std::array golden_scenes = {
    GoldenScene{"gallery", R"(flowchart TD
  n1[Rect] --> n2(Round) --> n3([Stadium]) --> n4[[Subroutine]] --> n5[(Cylinder)] --> n6((Circle))
  n7(((Double))) ==> n8{Diamond} ==> n9{{Hexagon}} ==> n10>Asymmetric] ==> n11[/Lean right/] ==> n12[\Lean left\]
  n13[/Trapezoid\] -.-> n14[\Trapezoid alt/] -.-> n15@{ shape: sm-circ } -.-> n16@{ shape: fr-circ } -.-> n17@{ shape: f-circ } -.-> n18@{ shape: fork }
  n19@{ shape: doc, label: Document } <--> n20@{ shape: docs, label: Documents } <--> n21@{ shape: lin-doc, label: Lined } <--> n22@{ shape: tag-doc, label: Tagged } <--> n23@{ shape: cloud, label: Cloud } <--> n24@{ shape: delay, label: Delay }
  n25@{ shape: h-cyl, label: Drum } --o n26@{ shape: lin-cyl, label: Disk } --o n27@{ shape: card, label: Card } --o n28@{ shape: bolt } --o n29@{ shape: flag, label: Flag } --o n30@{ shape: sl-rect, label: Manual input }
  n31@{ shape: tri, label: Extract } x--x n32@{ shape: flip-tri, label: File } x--x n33@{ shape: notch-pent, label: Loop } x--x n34@{ shape: lin-rect, label: Shaded } x--x n35@{ shape: div-rect, label: Divided } x--x n36@{ shape: tag-rect, label: Tagged }
  n37@{ shape: hourglass } --- n38@{ shape: procs, label: Processes } --- n39@{ shape: win-pane, label: Storage } --- n40@{ shape: bow-rect, label: Stored } --- n41@{ shape: cross-circ } --- n42@{ shape: display, label: Display }
  n43@{ shape: brace-l, label: Left } ~~~ n44@{ shape: brace-r, label: Right } ~~~ n45@{ shape: braces, label: Both } ~~~ n46@{ shape: text, label: Only text } --> n47[Two<br>lines] --> n48[A label long enough to wrap over several lines]
)",
                0x1f01a9b9984aab20},
    GoldenScene{"groups", R"(flowchart LR
  subgraph outer [Outer group]
    subgraph inner [Inner group]
      a[Fan] -- nested label --> b1[One]
      a --> b2[Two]
      a --> b3[Three]
      a -.-> b1
    end
    b1 --> c[Gather]
    b2 --> c
    b3 -- in outer --> c
  end
  c -- outside --> d[Done]
  d ==> e{Again?}
  e -- yes --> a
  subgraph empty [ ]
    f[Alone]
  end
)",
                0xbc4b9ef3cb4337ee},
    GoldenScene{"state", R"(stateDiagram-v2
  state "Waiting for work" as Idle
  [*] --> Idle
  Idle --> Lint : start
  state Checks {
    Lint --> Test : clean
    Test --> Lint : retry
  }
  Test --> Idle : green
  Test --> Failed : red
  Failed --> [*]
)",
                0x394c63de6ad246e7},
    GoldenScene{"sequence", R"(sequenceDiagram
  title Checkout
  autonumber
  actor U as Customer
  participant S as Shop
  participant P as Payments
  U->>+S: place order
  loop until paid
    S->>P: charge card with a longer message text
    alt accepted
      P-->>S: ok
    else
      P--xS: declined
    end
  end
  S->>S: pack
  Note over S,P: settled
  Note right of P: audit
  S--)-U: shipped<br>today
  opt
    U->>S:
)",
                0xd03d1eb80544e6f8},
};

// Parses the chart and lays it out with the fixed-width measurer; the placement's message, or
// the parser's, when that fails.
inline Result<layout::DiagramLayout> lay_out_golden(std::string_view source)
{
    auto diagram = parse::parse(source);
    if (!diagram)
        return tl::unexpected(diagram.error());
    // Fixed character widths keep installed fonts out of the result, without which a stored dump
    // could not hold on another machine.
    FakeMeasure measure;
    // The graph is measured and placed first, then painted from that placement; painting takes no
    // measurer.
    if (const auto* flow = std::get_if<parse::FlowGraph>(&diagram->value))
        return layout::paint_flow(*flow, layout::prepare_flow(*flow, measure));
    if (const auto* sequence = std::get_if<parse::SeqDiagram>(&diagram->value))
        return layout::layout_sequence(*sequence, measure);
    // Reached when the chart is neither a flow nor a sequence. std::get throws if it is not a pie
    // either, so a new kind of chart needs a branch above.
    return layout::layout_pie(std::get<parse::PieChart>(diagram->value), measure);
}

namespace scene_dump {

// The shortest text that reads back to the same float, so that the dump is exact.
inline void put(std::string& out, float value)
{
    // Ample for the shortest form of a float. to_chars ignores the locale, so the decimal
    // separator is the same everywhere: 7.5 gives "7.5" and 60 gives "60".
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // On an error the range is empty and nothing is appended.
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

inline void put(std::string& out, std::string_view key, float value)
{
    out.append(" ").append(key).append("=");
    put(out, value);
}

struct Field {
    std::string_view key;
    float value;
};

// Writes the fields in the order they are listed at the call, which fixes their order in the dump.
inline void put(std::string& out, std::initializer_list<Field> fields)
{
    for (const auto& [key, value] : fields)
        put(out, key, value);
}

// Two points come out as " points 90,7.5 120,22.5".
inline void put(std::string& out, const std::vector<shapes::Point>& points)
{
    out.append(" points");
    for (const auto& p : points) {
        out.append(" ");
        put(out, p.x);
        out.append(",");
        put(out, p.y);
    }
}

// The table is indexed by the enumerator's numeric value, so its order has to follow
// parse::NodeShape. A shape inserted in the middle there but not here would shift the names after
// it; a value past the end gives "?".
inline std::string_view shape_name(parse::NodeShape shape)
{
    static constexpr std::string_view names[] = {
        "rect",          "round",          "stadium",     "subroutine",  "cylinder",      "circle",
        "double-circle", "diamond",        "hexagon",     "asymmetric",  "parallelogram", "parallelogram-alt",
        "trapezoid",     "trapezoid-alt",  "state-dot",   "end-circle",  "junction",      "fork",
        "document",      "documents",      "lined-doc",   "tagged-doc",  "cloud",         "delay",
        "h-cylinder",    "lined-cylinder", "card",        "bolt",        "flag",          "manual-input",
        "triangle",      "flipped-tri",    "loop",        "lined-rect",  "divided-rect",  "tagged-rect",
        "hourglass",     "processes",      "int-storage", "stored-data", "cross-circle",  "display",
        "brace",         "brace-right",    "braces",      "text",
    };
    const auto at = static_cast<std::size_t>(shape);
    return at < std::size(names) ? names[at] : "?";
}

// Writes the role and not a colour, so a dump does not depend on the theme. The table follows the
// order of style::Role::Kind as the shape names follow theirs.
inline void put(std::string& out, std::string_view key, const style::Role& role)
{
    using Kind = style::Role::Kind;
    static constexpr std::string_view kinds[] = {
        "fill",  "outline",    "shape", "edge",       "layer",   "group-border", "group-title",      "text",
        "label", "activation", "note",  "group-fill", "palette", "transparent",  "theme-background",
    };
    const auto at = static_cast<std::size_t>(role.kind);
    out.append(" ").append(key).append("=").append(at < std::size(kinds) ? kinds[at] : "?");
    // A shape, or an index for layers and the palette, is part of what the role says and goes in
    // brackets: Palette(0) as a fill gives " fill=palette(0)".
    if (role.kind == Kind::Shape)
        out.append("(").append(shape_name(role.shape)).append(")");
    if (role.kind == Kind::Layer || role.kind == Kind::Palette)
        out.append("(").append(std::to_string(role.index)).append(")");
}

inline std::string_view head_name(parse::ArrowKind kind)
{
    // Without a default case a compiler can warn when an enumerator is added; the "?" below serves
    // values outside the enumeration.
    switch (kind) {
    case parse::ArrowKind::None:
        return "none";
    case parse::ArrowKind::Arrow:
        return "arrow";
    case parse::ArrowKind::Circle:
        return "circle";
    case parse::ArrowKind::Cross:
        return "cross";
    }
    return "?";
}

// Writes one line: the kind, its fields, a line feed. A primitive type without a branch here would
// leave just an empty line, so a new one has to be added to the chain.
inline void put(std::string& out, const layout::Prim& prim)
{
    if (const auto* r = std::get_if<layout::Rect>(&prim)) {
        out.append(r->dashed ? "rect dashed" : "rect");
        put(out, {{"x", r->x},
                  {"y", r->y},
                  {"w", r->w},
                  {"h", r->h},
                  {"radius", r->radius},
                  {"stroke-width", r->stroke_width}});
        put(out, "fill", r->fill);
        put(out, "stroke", r->stroke);
    } else if (const auto* p = std::get_if<layout::Polygon>(&prim)) {
        out.append("polygon");
        put(out, "fill", p->fill);
        put(out, "stroke", p->stroke);
        put(out, p->points);
    } else if (const auto* e = std::get_if<layout::Ellipse>(&prim)) {
        out.append("ellipse");
        put(out, {{"cx", e->cx}, {"cy", e->cy}, {"rx", e->rx}, {"ry", e->ry}});
        put(out, "fill", e->fill);
        put(out, "stroke", e->stroke);
    } else if (const auto* l = std::get_if<layout::Polyline>(&prim)) {
        out.append(l->dashed ? "polyline dashed" : "polyline");
        put(out, "width", l->width);
        put(out, "color", l->color);
        put(out, l->points);
    } else if (const auto* a = std::get_if<layout::Arrow>(&prim)) {
        out.append("arrow ").append(head_name(a->kind));
        put(out, {{"size", a->size}, {"x", a->x}, {"y", a->y}, {"dx", a->dx}, {"dy", a->dy}});
        put(out, "color", a->color);
    } else if (const auto* t = std::get_if<layout::Text>(&prim)) {
        out.append("text");
        // Flags appear only when set, so plain text begins with "text x=".
        out.append(t->bold ? " bold" : "").append(t->start ? " start" : "");
        put(out, {{"x", t->x}, {"y", t->y}, {"width", t->width}, {"size", t->size}});
        put(out, "color", t->color);
        // Text lines go in as they are, after the fields, since they may contain spaces and would
        // otherwise be hard to tell from them.
        for (const auto& line : t->lines)
            out.append(" |").append(line);
    } else if (const auto* w = std::get_if<layout::Wedge>(&prim)) {
        out.append("wedge");
        put(out, {{"cx", w->cx}, {"cy", w->cy}, {"radius", w->radius}, {"start", w->start}, {"end", w->end}});
        put(out, "fill", w->fill);
    }
    out.append("\n");
}

}  // namespace scene_dump

// One line for the size, the row heights and the anchors, then one line per primitive in
// painting order; text lines follow a "|" each.
inline std::string dump_scene(const layout::DiagramLayout& layout)
{
    using scene_dump::put;
    // The fields bring their own leading space, giving for instance "size width=180 height=60".
    std::string out = "size";
    put(out, {{"width", layout.width}, {"height", layout.height}});
    out.append("\n");
    // The line is left out when the layout has no row heights, while an empty list still writes
    // "rows"; the two cases stay distinct in the dump. The anchors below work the same way.
    if (layout.row_heights) {
        out.append("rows");
        for (const float row : *layout.row_heights) {
            out.append(" ");
            put(out, row);
        }
        out.append("\n");
    }
    if (layout.anchors) {
        out.append("anchors");
        for (const auto& anchor : *layout.anchors) {
            out.append(" ");
            // A missing anchor becomes "-", which keeps the later ones in their places: 0, none
            // and 80 give "anchors 0 - 80".
            if (anchor)
                put(out, *anchor);
            else
                out.append("-");
        }
        out.append("\n");
    }
    for (const auto& prim : layout.prims)
        put(out, prim);
    return out;
}

// 64-bit FNV-1a.
inline std::uint64_t scene_digest(std::string_view text)
{
    // Unsigned arithmetic wraps modulo 2^64, as the hash requires.
    std::uint64_t hash = 0xcbf29ce484222325;
    // The cast keeps bytes above 127 from being sign-extended, which would change the upper bits
    // and make the digest depend on whether char is signed.
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return hash;
}

}  // namespace orv::markdown::mermaid::test
