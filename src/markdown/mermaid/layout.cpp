/*
 * Turns parsed flowcharts, pies and sequence diagrams into lists of primitives in diagram pixels,
 * with a total size and the anchors or row heights used for scrolling. A flowchart takes two
 * steps: `prepare_flow` wraps and measures its text, then `paint_flow` places it with `quenz` and
 * `draw_flow` emits the primitives from those measurements without needing a `Measure`. Pies and
 * sequence diagrams are measured and drawn in one call. The order in which primitives are pushed
 * matters, as later shapes cover earlier ones. `AppMeasure`, at the end, answers the width
 * questions from a cache bound to one thread.
 */
#include "markdown/mermaid/layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <span>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/result.h"
#include "base/utf8_text.h"
#include "markdown/mermaid/quenz.h"
#include "markdown/mermaid/style.h"
#include "ui/truncated_text.h"

namespace orv::markdown::mermaid {
namespace layout {
namespace {

using parse::NodeShape;

constexpr float node_text_size = 14.f;
constexpr float edge_text_size = 12.f;
constexpr float title_text_size = 11.f;
// Equals 0.08 * 11, the gap the drawing code adds after each cluster of a title; change one and
// the measured chip no longer fits its text.
constexpr float title_tracking = 0.88f;

float line_height(float size) { return size * 19.f / 14.f; }

// The runs of characters that are not white space.
std::vector<std::string_view> words_of(std::string_view paragraph)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < paragraph.size();) {
        const auto character = decode_utf8(paragraph, at);
        // Bytes that do not decode count as part of a word, so they are kept instead of vanishing
        // as space.
        const bool white = character.valid && is_white_space(character.code_point);
        if (white && start != std::string_view::npos) {
            words.push_back(paragraph.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = at;
        }
        at += character.length;
    }
    if (start != std::string_view::npos)
        words.push_back(paragraph.substr(start));
    return words;
}

// Breaks text into lines greedily. `m_line` is the line being filled and `m_line_width` its
// measured width; `emit` moves it to `m_lines` and keeps the widest width seen. Words that do not
// fit a line of their own are cut between clusters.
class Wrapper {
public:
    Wrapper(Measure& measure, float size, float limit) : m_measure(measure), m_size(size), m_limit(limit) {}

    void paragraph(std::string_view text)
    {
        // A paragraph without words still ends in `emit`, so it becomes one empty line of width 0.
        // An empty label therefore has the height of one line but no width.
        for (const auto word : words_of(text))
            add_word(word);
        emit();
    }

    // Callable only on an expiring wrapper, as it moves the lines out; the height is computed from
    // their count before that.
    WrappedText finish(float size) &&
    {
        WrappedText wrapped;
        wrapped.width = m_width;
        wrapped.height = static_cast<float>(m_lines.size()) * line_height(size);
        wrapped.lines = std::move(m_lines);
        return wrapped;
    }

private:
    float width(std::string_view text) { return m_measure.shaped_width(text, m_size, false); }

    void add_word(std::string_view word)
    {
        // The candidate line is the current one, a single space and the new part, so a run of
        // white space in the source shrinks to one space.
        const auto joined = [&](std::string_view part) {
            return m_line.empty() ? std::string(part) : m_line + ' ' + std::string(part);
        };
        // A huge word is not shaped whole when its start already passes the limit, since a line
        // never narrows as it grows.
        constexpr std::size_t probe_clusters = 256;
        // A word has no more clusters than bytes, so one of 256 bytes or fewer needs no split for
        // the probe.
        const auto parts = word.size() > probe_clusters ? clusters(word) : std::vector<std::string_view>();
        const bool start_too_wide =
            parts.size() > probe_clusters &&
            width(joined(word.substr(0, static_cast<std::size_t>(parts[probe_clusters].data() - word.data())))) >
                m_limit;
        if (!start_too_wide) {
            auto candidate = joined(word);
            if (const auto candidate_width = width(candidate); candidate_width <= m_limit) {
                m_line = std::move(candidate);
                m_line_width = candidate_width;
                return;
            }
        }
        // The cut starts on a fresh line, so a long word does not share its first line with the
        // words before it.
        if (!m_line.empty())
            emit();
        cut(word, parts.empty() ? clusters(word) : parts);
    }

    // Emits each full piece but leaves the last in `m_line`, so the next word may follow it. With
    // 10 clusters and 4 to a line, two lines of 4 are emitted and the remaining 2 stay open.
    void cut(std::string_view word, const std::vector<std::string_view>& parts)
    {
        for (std::size_t start = 0; start < parts.size();) {
            const auto count = clusters_that_fit(word, parts, start);
            const auto from = static_cast<std::size_t>(parts[start].data() - word.data());
            // The clusters are views into `word`, so subtracting pointers gives byte offsets;
            // `parts` must come from this very word.
            const auto to = start + count < parts.size()
                                ? static_cast<std::size_t>(parts[start + count].data() - word.data())
                                : word.size();
            m_line = std::string(word.substr(from, to - from));
            m_line_width = width(m_line);
            start += count;
            if (start < parts.size())
                emit();
        }
    }

    // How many clusters from `start` the line takes when a long word is cut: adding them one at a
    // time, the line ends before the first cluster that makes it too wide, and it takes at least
    // one. Measuring every cluster's candidate costs a shaping per cluster, which a word of a few
    // hundred kilobytes cannot afford; since a line never gets narrower as clusters are added,
    // the same count is found by searching outward from a guess.
    std::size_t clusters_that_fit(std::string_view word, const std::vector<std::string_view>& parts, std::size_t start)
    {
        // Turns a cluster index into a byte offset; the index one past the last maps to the end of
        // the word.
        const auto offset = [&](std::size_t index) {
            return index < parts.size() ? static_cast<std::size_t>(parts[index].data() - word.data()) : word.size();
        };
        // One cluster is accepted whatever its width. Without this, a cluster wider than the limit
        // would give a count of 0 and `cut` would never advance.
        const auto fits = [&](std::size_t count) {
            if (count == 1)
                return true;
            const auto from = offset(start);
            return width(word.substr(from, offset(start + count) - from)) <= m_limit;
        };
        // Clusters measured alone add up to nearly the width of the line they make, once scaled
        // by how far apart the two were on the line before; a word repeats few distinct clusters,
        // so the guess costs little and is seldom off by more than one.
        const std::size_t most = parts.size() - start;
        const auto alone = [&](std::size_t count) {
            float sum = 0;
            for (std::size_t index = start; index < start + count; ++index)
                sum += width(parts[index]);
            return sum;
        };
        std::size_t guess = 1;
        // `sum` runs one cluster ahead of `guess`, so the loop leaves the largest count whose
        // scaled estimate keeps within the limit. With 8 px clusters, a limit of 190 and scale 1,
        // it stops at 23 (184 px), as 24 would make 192.
        for (float sum = width(parts[start]); guess < most; ++guess) {
            sum += width(parts[start + guess]);
            if (sum * m_alone_scale > m_limit)
                break;
        }
        std::size_t fit = 0;   // a count that fits
        std::size_t miss = 0;  // a larger count that does not, or one past the most
        if (fits(guess)) {
            fit = guess;
            // Step by one while the guess is near, then by doubling steps.
            for (std::size_t probe = 0, step = 1; fit < most; ++probe) {
                // From a guess g that fits, the counts tried are g + 1, g + 2 and g + 3, then g +
                // 5, g + 9 and so on, none beyond `most`.
                if (!fits(std::min(fit + step, most))) {
                    miss = std::min(fit + step, most);
                    break;
                }
                fit = std::min(fit + step, most);
                if (probe >= 2)
                    step *= 2;
            }
            // Everything left fits. Setting `miss` right after `fit` ends the bisection below;
            // left at 0 it would make the unsigned difference wrap round.
            if (fit == most)
                miss = most + 1;
        } else {
            miss = guess;
            // Looks below the guess in doubling steps: from 23 it tries 22, 21, 19, 15, 7 and then
            // 1. It ends at 1 at the latest, because one cluster is taken to fit.
            for (std::size_t step = 1;; step *= 2) {
                const auto lower = guess > step ? guess - step : 1;
                if (fits(lower)) {
                    fit = lower;
                    break;
                }
                miss = lower;
            }
        }
        // Holds that `fit` fits and `miss` does not, and halves the distance until they are
        // neighbours; `fit` is then the answer.
        while (miss - fit > 1) {
            const auto middle = fit + (miss - fit) / 2;
            (fits(middle) ? fit : miss) = middle;
        }
        const auto from = offset(start);
        // Remembers how the whole line compares with its clusters measured alone, for the next
        // guess: 180 px together against 200 px apart gives 0.9. Zero widths leave the old ratio
        // in place.
        const float apart = alone(fit);
        if (const float together = width(word.substr(from, offset(start + fit) - from)); apart > 0 && together > 0)
            m_alone_scale = together / apart;
        return fit;
    }

    void emit()
    {
        m_width = std::max(m_width, m_line.empty() ? 0.f : m_line_width);
        m_lines.push_back(std::move(m_line));
        // A moved-from string has unspecified content, so it is cleared before the next line
        // starts.
        m_line.clear();
        m_line_width = 0;
    }

    Measure& m_measure;
    float m_size;
    float m_limit;
    std::string m_line;
    float m_line_width = 0;
    float m_width = 0;
    float m_alone_scale = 1;
    std::vector<std::string> m_lines;
};

// A missing direction compares unequal to both values, so it gives the flat bar, as vertical flows
// do.
bool upright_fork(std::optional<parse::Direction> direction)
{
    return direction == parse::Direction::LeftRight || direction == parse::Direction::RightLeft;
}

}  // namespace

// Adds the semibold width of each cluster and one gap between neighbours, three clusters having
// two gaps. It mirrors how titles are drawn, cluster by cluster, so kerning between letters plays
// no part.
float Measure::title_width(std::string_view text)
{
    const auto parts = clusters(text);
    if (parts.empty())
        return 0;
    float width = static_cast<float>(parts.size() - 1) * title_tracking;
    for (const auto cluster : parts)
        width += shaped_width(cluster, title_text_size, true);
    return width;
}

// The returned views point into `text`, which must outlive them. The wrapper relies on this when
// it turns them back into offsets.
std::vector<std::string_view> clusters(std::string_view text)
{
    std::vector<std::string_view> parts;
    if (const auto starts = ui::grapheme_starts(text)) {
        for (std::size_t i = 0; i < starts->size(); ++i) {
            const auto end = i + 1 < starts->size() ? (*starts)[i + 1] : text.size();
            parts.push_back(text.substr((*starts)[i], end - (*starts)[i]));
        }
        return parts;
    }
    // Without a break iterator every character is its own cluster, which still wraps.
    for (std::size_t at = 0; at < text.size();) {
        const auto length = decode_utf8(text, at).length;
        parts.push_back(text.substr(at, length));
        at += length;
    }
    return parts;
}

// The root locale keeps the result independent of the user's language. The mapping may lengthen
// the text, as when ß becomes SS, so a title is measured after this step.
std::string upper_case(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string upper;
    unicode.toUTF8String(upper);
    return upper;
}

// Each line feed starts a new paragraph, and a feed at the end adds an empty last line: "a\n"
// gives "a" and "".
WrappedText wrapped_text(Measure& measure, std::string_view text, float size, float limit)
{
    Wrapper wrapper(measure, size, limit);
    for (;;) {
        const auto feed = text.find('\n');
        wrapper.paragraph(text.substr(0, feed));
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    return std::move(wrapper).finish(size);
}

// Adds to the label the room its shape needs. A rectangle with a 100 × 19 label becomes 136 × 43,
// and a short label still gives 88 px of width. The margins belong with the insets in `text_box`
// and the lines in `draw_decorations`: changing a shape here usually means changing it there.
Size node_size(NodeShape shape, const WrappedText& label, std::optional<parse::Direction> direction)
{
    const float w = label.width;
    const float h = label.height;
    const auto at_least_88 = [](float width) { return std::max(width, 88.f); };
    switch (shape) {
    case NodeShape::Rect:
    case NodeShape::Round:
    case NodeShape::Text:
        return {at_least_88(w + 36), h + 24};
    case NodeShape::Stadium:
        return {at_least_88(w + 50), h + 24};
    case NodeShape::Subroutine:
        return {at_least_88(w + 52), h + 24};
    case NodeShape::Cylinder:
    case NodeShape::DividedRect:
        return {w + 36, h + 38};
    // Sized by the longer side to stay round: a 60 × 19 label gives 94 × 94.
    case NodeShape::Circle: {
        const float side = std::max(w, h) + 34;
        return {side, side};
    }
    case NodeShape::DoubleCircle: {
        const float side = std::max(w, h) + 46;
        return {side, side};
    }
    case NodeShape::Diamond:
        // Both label sides add to the width, since a diamond narrows away from its middle: 60 × 19
        // gives 123 × 68.
        return {w + h + 44, 2 * h + 30};
    case NodeShape::Hexagon:
        // The term 0.6 * (h + 26) is a share of the node's own height that leaves room for the
        // slanted ends: 60 × 19 gives 119 × 45.
        return {w + 32 + 0.6f * (h + 26), h + 26};
    case NodeShape::Asymmetric:
    case NodeShape::Delay:
        return {w + 50, h + 24};
    case NodeShape::Parallelogram:
    case NodeShape::ParallelogramAlt:
    case NodeShape::Trapezoid:
    case NodeShape::TrapezoidAlt:
        // The slant takes 0.8 of the height in width, so a 60 × 19 label gives 130.4 × 43.
        return {w + 36 + 0.8f * (h + 24), h + 24};
    case NodeShape::StateDot:
        // The size is fixed and the label plays no part in it, as with the end circle, junction,
        // fork, bolt and hourglass.
        return {16, 16};
    case NodeShape::EndCircle:
        return {20.6f, 20.6f};
    case NodeShape::Junction:
        return {14, 14};
    case NodeShape::Fork:
        return upright_fork(direction) ? Size{10, 90} : Size{90, 10};
    case NodeShape::Document:
    case NodeShape::TaggedDocument:
    case NodeShape::Flag:
        return {w + 36, h + 34};
    case NodeShape::Documents:
        return {w + 48, h + 46};
    case NodeShape::LinedDocument:
        return {w + 46, h + 34};
    case NodeShape::Cloud:
        return {w + 64, h + 48.6f};
    case NodeShape::HorizontalCylinder:
        return {w + 56, h + 26};
    case NodeShape::LinedCylinder:
        return {w + 36, h + 46};
    case NodeShape::Card:
        return {w + 40, h + 24};
    case NodeShape::Bolt:
        return {21.8f, 44};
    case NodeShape::ManualInput:
        return {w + 36, h + 36};
    case NodeShape::Triangle:
    case NodeShape::FlippedTriangle:
        // `text_box` later takes a sixth off each side and a third off the height. A 60 × 19 label
        // gives 154 × 84, which leaves about 102.7 × 56 for the text.
        return {2 * w + 34, 2 * h + 46};
    case NodeShape::Loop:
        return {w + 47, h + 28};
    case NodeShape::LinedRect:
        return {w + 48, h + 24};
    case NodeShape::TaggedRect:
        return {w + 44, h + 24};
    case NodeShape::Hourglass:
        return {40, 46};
    case NodeShape::Processes:
        return {w + 48, h + 36};
    case NodeShape::InternalStorage:
        return {w + 48, h + 38};
    case NodeShape::StoredData:
        return {w + 53, h + 24};
    case NodeShape::CrossCircle: {
        // An empty label still has a line's height, so without this case a bare cross would be 19
        // + 34 = 53 px wide instead of 30.
        const float side = w == 0 ? 30.f : std::max(w, h) + 34;
        return {side, side};
    }
    case NodeShape::Display:
        return {w + 60, h + 26};
    case NodeShape::Brace:
    case NodeShape::BraceRight:
        return {w + 36, h + 20};
    case NodeShape::Braces:
        return {w + 50, h + 20};
    }
    return {w, h};
}

// Measures all the text of a flowchart. The result's lists run parallel to the graph's nodes,
// edges and groups, one entry each in the same order, and `draw_flow` indexes them with the
// graph's own indexes.
FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure)
{
    FlowText text;
    text.node_labels.reserve(graph.nodes.size());
    text.node_sizes.reserve(graph.nodes.size());
    for (const auto& node : graph.nodes) {
        // Diamonds wrap earlier because their width grows with the label's width and height
        // together.
        const float limit = node.shape == NodeShape::Diamond ? 140.f : 190.f;
        auto label = wrapped_text(measure, node.label, node_text_size, limit);
        text.node_sizes.push_back(node_size(node.shape, label, graph.direction));
        text.node_labels.push_back(std::move(label));
    }
    text.edge_labels.reserve(graph.edges.size());
    text.label_sizes.reserve(graph.edges.size());
    for (const auto& edge : graph.edges) {
        auto label = wrapped_text(measure, edge.label.value_or(std::string()), edge_text_size, 140.f);
        // Width 0 means no label, and an empty size is reserved. Otherwise 18 px of width are
        // added, 9 for each side as drawn later. One 12 px line is about 16.3 px high, so with 8
        // px added it is raised to the 25 px minimum.
        text.label_sizes.push_back(label.width == 0 ? Size{}
                                                    : Size{label.width + 18, std::max(label.height + 8, 25.f)});
        text.edge_labels.push_back(std::move(label));
    }
    text.group_titles.reserve(graph.groups.size());
    text.title_widths.reserve(graph.groups.size());
    for (const auto& group : graph.groups) {
        // Upper-cased before measuring and kept in that form, so the measured text is the drawn
        // one.
        auto title = upper_case(group.label);
        text.title_widths.push_back(measure.title_width(title));
        text.group_titles.push_back(std::move(title));
    }
    return text;
}

namespace {

using style::Role;
using Kind = style::Role::Kind;
using shapes::Point;

constexpr float pi = std::numbers::pi_v<float>;

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point scaled(Point a, float s) { return {a.x * s, a.y * s}; }

// The swept-back head in its 12 × 12 design box; a starred record bends the outline towards it.
struct GlyphRecord {
    float x;
    float y;
    bool control;
};
// A control record stands between two plain ones, so `glyph_outline` can read the point before it
// and the record after it without checks. The first and the last record must stay plain.
constexpr std::array<GlyphRecord, 12> glyph{{{2.5f, 2.2f, false},
                                             {2.0f, 1.6f, true},
                                             {2.8f, 1.9f, false},
                                             {10.0f, 5.4f, false},
                                             {10.8f, 6.0f, true},
                                             {10.0f, 6.6f, false},
                                             {2.8f, 10.1f, false},
                                             {2.0f, 10.4f, true},
                                             {2.5f, 9.8f, false},
                                             {4.4f, 6.6f, false},
                                             {4.8f, 6.0f, true},
                                             {4.4f, 5.4f, false}}};

// Flattens the outline to a polygon of 36 points: the 8 plain records, and 7 points on each of the
// 4 curves.
std::vector<Point> glyph_outline()
{
    std::vector<Point> points;
    for (std::size_t r = 0; r < glyph.size(); ++r) {
        if (!glyph[r].control) {
            points.push_back({glyph[r].x, glyph[r].y});
            continue;
        }
        const Point from = points.back();
        const Point control{glyph[r].x, glyph[r].y};
        const Point to{glyph[r + 1].x, glyph[r + 1].y};
        // Steps a quadratic curve through t = 1/8 to 7/8. Both ends are left out: `from` is
        // already in the list and the next record adds `to`.
        for (int k = 1; k <= 7; ++k) {
            const float t = static_cast<float>(k) / 8;
            const float u = 1 - t;
            points.push_back({u * u * from.x + 2 * t * u * control.x + t * t * to.x,
                              u * u * from.y + 2 * t * u * control.y + t * t * to.y});
        }
    }
    return points;
}

}  // namespace

// Splits a head into polygons to fill and lines to stroke. `d` points along the edge and `n`
// across it; the head is built in that frame round the arrow's position, and both are taken to
// have length 1.
std::vector<ArrowPart> arrow_parts(const Arrow& arrow)
{
    const Point base{arrow.x, arrow.y};
    const Point d{arrow.dx, arrow.dy};
    const Point n{-arrow.dy, arrow.dx};
    std::vector<ArrowPart> parts;
    switch (arrow.kind) {
    case parse::ArrowKind::None:
        break;
    case parse::ArrowKind::Arrow: {
        // Scales the 12 px design box to the head's size: size 10 gives 0.83 and size 13 gives
        // 1.08.
        const float s = arrow.size / 12;
        auto points = glyph_outline();
        // Point (6, 6) of the design box lands on the arrow's position, so the tip lies ahead of
        // it and the barbs behind. `pull_back` allows for the part ahead.
        for (auto& point : points)
            point = add(base, add(scaled(d, (point.x - 6) * s), scaled(n, (point.y - 6) * s)));
        parts.push_back(ArrowFill{points, arrow.color});
        // The smaller factor for large heads keeps the outline about equally thick: 0.75 px at
        // size 10, 0.76 px at size 13.
        parts.push_back(ArrowStroke{std::move(points), arrow.color, s * (arrow.size <= 10 ? 0.9f : 0.7f), true});
        break;
    }
    case parse::ArrowKind::Circle: {
        std::vector<Point> points;
        points.reserve(32);
        // The 32 corners go once round without repeating the first; the stroke is marked as
        // closed. The radius is fixed, so `arrow.size` has no effect on it.
        for (int k = 0; k < 32; ++k) {
            const float theta = static_cast<float>(k) * 2 * pi / 32;
            points.push_back({base.x + 2.97f * std::cos(theta), base.y + 2.97f * std::sin(theta)});
        }
        // Filled with the bottom layer's colour and not left open, so what lies beneath does not
        // show through the ring.
        parts.push_back(ArrowFill{points, Role::Layer(0)});
        parts.push_back(ArrowStroke{std::move(points), arrow.color, 1.26f, true});
        break;
    }
    case parse::ArrowKind::Cross: {
        // The two diagonals reach 2.8 px along and 2.8 px across the edge, each way from the
        // position, and do not depend on `arrow.size`.
        const Point a = scaled(add(d, n), 2.8f);
        const Point b = scaled(add(n, scaled(d, -1)), 2.8f);
        parts.push_back(ArrowStroke{{add(base, scaled(a, -1)), add(base, a)}, arrow.color, 1.3f, false});
        parts.push_back(ArrowStroke{{add(base, b), add(base, scaled(b, -1))}, arrow.color, 1.3f, false});
        break;
    }
    }
    return parts;
}

namespace {

using parse::NodeShape;

Rect filled_rect(float x, float y, float w, float h, float radius, float stroke_width, Role fill, Role stroke)
{
    return {false, x, y, w, h, radius, stroke_width, fill, stroke};
}

Polyline line(std::vector<Point> points, Role color) { return {false, 1.25f, color, std::move(points)}; }

float pull_back(parse::ArrowKind kind, float size)
{
    switch (kind) {
    case parse::ArrowKind::Arrow:
        // The tip of the design reaches 4.8 of 12 units past its centre, and half a pixel is
        // added: a head of size 10 is drawn back by 4.5 px.
        return size * 4.8f / 12 + 0.5f;
    case parse::ArrowKind::Circle:
        // The circle's radius 2.97 and half its 1.26 px stroke make 3.6 px, and half a pixel more
        // gives 4.1.
        return 4.1f;
    case parse::ArrowKind::Cross:
        return 4.0f;
    case parse::ArrowKind::None:
        break;
    }
    return 0;
}

// Moves `end` back towards `before` and gives the head that sits there.
Arrow head_at(Point& end, Point before, parse::ArrowKind kind, float size)
{
    // The lower bound avoids a division by zero when both points coincide; the direction is then
    // (0, 0) and `end` stays where it is.
    const float length = std::max(std::hypot(end.x - before.x, end.y - before.y), 0.0001f);
    const Point d{(end.x - before.x) / length, (end.y - before.y) / length};
    const float back = pull_back(kind, size);
    // `end` is the caller's route point, so the line drawn afterwards stops where the head is
    // centred. With size 10, an end at (100, 50) reached from (100, 0) moves to (100, 45.5).
    end = {end.x - d.x * back, end.y - d.y * back};
    return {kind, size, end.x, end.y, d.x, d.y, Role::of(Kind::Edge)};
}

void draw_edge(std::vector<Prim>& prims, const parse::FlowEdge& edge, const quenz::Route& route)
{
    // A route without a segment has no direction for a head and no line to draw.
    if (route.points.size() < 2)
        return;
    const float size = edge.style == parse::EdgeStyle::Thick ? 13.f : 10.f;
    // A copy, as the heads shift its ends while the scene's route stays as placed.
    auto points = route.points;
    std::optional<Arrow> start;
    std::optional<Arrow> end;
    // Both ends are moved before the line is rounded and pushed. On a two-point route the second
    // call already sees the moved start; the direction stays the same as long as the segment is
    // longer than the pull-back.
    if (edge.start != parse::ArrowKind::None)
        start = head_at(points.front(), points[1], edge.start, size);
    if (edge.end != parse::ArrowKind::None)
        end = head_at(points.back(), points[points.size() - 2], edge.end, size);
    const float no_limit = std::numeric_limits<float>::infinity();
    prims.push_back(Polyline{edge.style == parse::EdgeStyle::Dotted,
                             edge.style == parse::EdgeStyle::Thick ? 2.375f : 1.25f, Role::of(Kind::Edge),
                             shapes::rounded_route(points, route.sharp_corners, no_limit)});
    // Pushed after the line so that the heads cover its ends.
    if (start)
        prims.push_back(*start);
    if (end)
        prims.push_back(*end);
}

// The front half of an ellipse 14 px high, as 25 points from left to right. It starts and ends at
// `y0` and sags to `y0` + 7 in the middle, y growing downwards.
std::vector<Point> rim(float x, float w, float y0)
{
    std::vector<Point> points;
    const float cx = x + w / 2;
    for (int k = 0; k <= 24; ++k) {
        const float theta = pi - static_cast<float>(k) * pi / 24;
        points.push_back({cx + w / 2 * std::cos(theta), y0 + 7 * std::sin(theta)});
    }
    return points;
}

// Sheet 0 is the rear one, at the top right, and sheet 2 the front one, at the bottom left. In a
// 100 × 60 box with `o` = 6, each is 88 × 48, at (12, 0), (6, 6) and (0, 12).
shapes::Box sheet(const shapes::Box& box, float o, int k)
{
    return {box.x + static_cast<float>(2 - k) * o, box.y + static_cast<float>(k) * o, box.w - 2 * o, box.h - 2 * o};
}

// Draws the shape itself. Plain rectangles become `Rect` primitives, and shapes without a case of
// their own become the polygon that `shapes::outline` returns.
void draw_body(std::vector<Prim>& prims, NodeShape shape, const shapes::Box& box)
{
    const auto [x, y, w, h] = box;
    const Role fill = Role::of(Kind::Fill);
    const Role outline = Role::Shape(shape);
    const Role text = Role::of(Kind::Text);
    const Role none = Role::of(Kind::Transparent);
    switch (shape) {
    case NodeShape::Rect:
    case NodeShape::Subroutine:
    case NodeShape::LinedRect:
    case NodeShape::DividedRect:
    case NodeShape::InternalStorage:
        // Half of each side bounds the radius, so corners cannot overlap on a small box.
        prims.push_back(filled_rect(x, y, w, h, std::min({w / 2, 10.f, h / 2}), 1.25f, fill, outline));
        return;
    case NodeShape::Round:
        prims.push_back(filled_rect(x, y, w, h, std::min({w / 2, 16.5f, h / 2}), 1.25f, fill, outline));
        return;
    case NodeShape::Stadium:
        prims.push_back(filled_rect(x, y, w, h, std::min(w, h) / 2, 1.25f, fill, outline));
        return;
    case NodeShape::Fork:
        prims.push_back(filled_rect(x, y, w, h, std::min(w, h) / 2, 0, text, none));
        // The bar is filled with the text colour and has no stroke.
        return;
    case NodeShape::StateDot:
    case NodeShape::Junction:
        prims.push_back(Polygon{text, none, shapes::outline(shape, box)});
        return;
    case NodeShape::EndCircle: {
        prims.push_back(Polygon{fill, text, shapes::outline(NodeShape::Circle, box)});
        // Leaves a dot 12 px wide whatever the ring's size: for 20.6 px the inset is 4.3 on each
        // side.
        const float inset = w / 2 - 6;
        const shapes::Box dot{x + inset, y + inset, w - 2 * inset, h - 2 * inset};
        prims.push_back(Polygon{text, none, shapes::outline(NodeShape::Circle, dot)});
        return;
    }
    case NodeShape::Processes: {
        // The offset is 6 px once both sides are at least 36 px, and less for smaller boxes, so
        // the sheets keep a positive size. `text_box` repeats this formula and must agree with it.
        const float o = std::min({w / 6, 6.f, h / 6});
        // Rear sheet first, so that each later one covers part of it.
        for (int k = 0; k < 3; ++k) {
            const auto s = sheet(box, o, k);
            prims.push_back(filled_rect(s.x, s.y, s.w, s.h, std::min({s.w / 2, 10.f, s.h / 2}), 1.25f, fill, outline));
        }
        return;
    }
    case NodeShape::Documents: {
        const float o = std::min({w / 6, 6.f, h / 6});
        for (int k = 0; k < 3; ++k)
            prims.push_back(Polygon{fill, outline, shapes::outline(NodeShape::Document, sheet(box, o, k))});
        return;
    }
    case NodeShape::Brace:
        prims.push_back(line(shapes::brace(box, shapes::Side::Left), Role::of(Kind::Label)));
        return;
    case NodeShape::BraceRight:
        prims.push_back(line(shapes::brace(box, shapes::Side::Right), Role::of(Kind::Label)));
        return;
    case NodeShape::Braces:
        prims.push_back(line(shapes::brace(box, shapes::Side::Left), Role::of(Kind::Label)));
        prims.push_back(line(shapes::brace(box, shapes::Side::Right), Role::of(Kind::Label)));
        return;
    case NodeShape::Text:
        // Only the label is shown, though the node still takes up its box in the placement.
        return;
    default:
        prims.push_back(Polygon{fill, outline, shapes::outline(shape, box)});
        return;
    }
}

// Adds the inner lines of shapes that have them, after the body, whose fill would hide them
// otherwise. They use the colour of the shape's outline.
void draw_decorations(std::vector<Prim>& prims, NodeShape shape, const shapes::Box& box)
{
    const auto [x, y, w, h] = box;
    const Role color = Role::Shape(shape);
    const auto segment = [&](Point a, Point b) { prims.push_back(line({a, b}, color)); };
    switch (shape) {
    case NodeShape::Subroutine:
        segment({x + 10, y + 5}, {x + 10, y + h - 5});
        segment({x + w - 10, y + 5}, {x + w - 10, y + h - 5});
        return;
    case NodeShape::Cylinder:
        prims.push_back(line(rim(x, w, y + 7), color));
        return;
    case NodeShape::LinedCylinder:
        prims.push_back(line(rim(x, w, y + 7), color));
        // The second rim lies 7 px lower and reaches down to y + 21, just above the 22 px that
        // `text_box` keeps free.
        prims.push_back(line(rim(x, w, y + 14), color));
        return;
    case NodeShape::DoubleCircle:
        prims.push_back(Ellipse{x + w / 2, y + h / 2, w / 2 - 5, h / 2 - 5, Role::of(Kind::Transparent), color});
        return;
    case NodeShape::LinedDocument:
        segment({x + 10, y}, {x + 10, y + h - 9});
        return;
    case NodeShape::TaggedDocument:
        prims.push_back(line({{x + w - 14, y}, {x + w - 14, y + 12}, {x + w, y + 12}}, color));
        return;
    case NodeShape::HorizontalCylinder: {
        std::vector<Point> points;
        const float cy = y + h / 2;
        for (int k = 0; k <= 24; ++k) {
            const float phi = static_cast<float>(k) * pi / 24;
            // A half ellipse that starts at the top, 9 px from the right side, bulges left to 18
            // px from it and returns at the bottom. The label's right inset of 19 px clears it.
            points.push_back({x + w - 9 - 9 * std::sin(phi), cy - h / 2 * std::cos(phi)});
        }
        prims.push_back(line(std::move(points), color));
        return;
    }
    case NodeShape::LinedRect:
        segment({x + 10, y}, {x + 10, y + h});
        return;
    case NodeShape::DividedRect:
        segment({x, y + 14}, {x + w, y + 14});
        return;
    case NodeShape::TaggedRect:
        prims.push_back(line({{x + w, y + h - 14}, {x + w - 14, y + h - 14}, {x + w - 14, y + h}}, color));
        return;
    case NodeShape::InternalStorage:
        segment({x, y + 13}, {x + w, y + 13});
        segment({x + 13, y}, {x + 13, y + h});
        return;
    case NodeShape::CrossCircle: {
        // These are (1 - cos 45°) / 2 and (1 + cos 45°) / 2, so the strokes end on the circle that
        // fits the box.
        constexpr float a = 0.14645f;
        constexpr float b = 0.85355f;
        segment({x + a * w, y + a * h}, {x + b * w, y + b * h});
        segment({x + a * w, y + b * h}, {x + b * w, y + a * h});
        return;
    }
    default:
        return;
    }
}

// The part of the node box that holds its label.
shapes::Box text_box(NodeShape shape, const shapes::Box& box)
{
    // Insets are collected per side and taken off at the end. A shape not listed keeps its whole
    // box, and `draw_flow` centres the label in what is returned.
    const auto [x, y, w, h] = box;
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    switch (shape) {
    case NodeShape::Cylinder:
    case NodeShape::DividedRect:
        top = 14;
        break;
    case NodeShape::LinedCylinder:
        top = 22;
        break;
    case NodeShape::ManualInput:
        top = 12;
        break;
    case NodeShape::InternalStorage:
        left = top = 13;
        break;
    case NodeShape::Document:
    case NodeShape::TaggedDocument:
        bottom = 7;
        break;
    case NodeShape::LinedDocument:
        left = 10;
        bottom = 7;
        break;
    case NodeShape::LinedRect:
        left = 10;
        break;
    case NodeShape::Asymmetric:
        left = 16;
        break;
    case NodeShape::Delay:
    case NodeShape::Display:
        right = 12;
        break;
    case NodeShape::HorizontalCylinder:
        left = 9;
        right = 19;
        break;
    case NodeShape::TaggedRect:
        right = 6;
        break;
    case NodeShape::StoredData:
        left = 5.5f;
        right = 11.5f;
        break;
    case NodeShape::Brace:
        left = 8;
        break;
    case NodeShape::BraceRight:
        right = 8;
        break;
    case NodeShape::Braces:
        left = right = 13;
        break;
    case NodeShape::Triangle:
        // A box of 154 × 84 leaves about 102.7 × 56, set in the wide part: the lower two thirds
        // here, the upper two for the flipped triangle.
        left = right = w / 6;
        top = h / 3;
        break;
    case NodeShape::FlippedTriangle:
        left = right = w / 6;
        bottom = h / 3;
        break;
    case NodeShape::Documents:
    case NodeShape::Processes: {
        // The label belongs on the front sheet, the last one `draw_body` pushes: full offset down,
        // none to the right. Documents lose 7 px more at the bottom, as a single document does.
        const float o = std::min({w / 6, 6.f, h / 6});
        const shapes::Box front{x, y + 2 * o, w - 2 * o, h - 2 * o};
        return {front.x, front.y, front.w, front.h - (shape == NodeShape::Documents ? 7.f : 0.f)};
    }
    default:
        break;
    }
    return {x + left, y + top, w - left - right, h - top - bottom};
}

// How many group boxes hold the point, borders included.
unsigned depth_at(std::span<const quenz::Rect> groups, Point point)
{
    unsigned depth = 0;
    for (const auto& group : groups)
        if (point.x >= group.x && point.x <= group.x + group.w && point.y >= group.y && point.y <= group.y + group.h)
            ++depth;
    return depth;
}

Point centre(const quenz::Rect& rect) { return {rect.x + rect.w / 2, rect.y + rect.h / 2}; }

}  // namespace

Result<DiagramLayout> paint_flow(const parse::FlowGraph& graph, const FlowText& text)
{
    // The first placement reserves nothing inside the groups; the scene it returns says how much
    // room is wanted.
    std::vector<quenz::Insets> insets(graph.groups.size());
    auto scene = quenz::place(graph, text.node_sizes, text.label_sizes, text.title_widths, insets);
    if (!scene)
        return tl::unexpected(scene.error());
    const auto positive = [](const quenz::Insets& inset) {
        return inset.left > 0 || inset.top > 0 || inset.right > 0 || inset.bottom > 0;
    };
    // Runs `place` again only if some side of some group wants room. What the second scene asks
    // for is not looked at, so there are two placements at most.
    if (std::ranges::any_of(scene->insets, positive)) {
        // The router asked for room inside the groups; the second placement gives it, once.
        scene = quenz::place(graph, text.node_sizes, text.label_sizes, text.title_widths, scene->insets);
        if (!scene)
            return tl::unexpected(scene.error());
    }
    return draw_flow(graph, text, *scene);
}

// Emits groups, edges, nodes, edge labels and title chips in that order: nodes cover edge ends,
// and labels cover the edges they sit on. The scene must hold a rectangle for each node of the
// graph, as `scene.nodes` is indexed without a check.
DiagramLayout draw_flow(const parse::FlowGraph& graph, const FlowText& text, const quenz::Scene& scene)
{
    DiagramLayout result;
    auto& prims = result.prims;
    for (const auto& group : scene.groups)
        prims.push_back(filled_rect(group.x, group.y, group.w, group.h, 18, 1.25f, Role::of(Kind::GroupFill),
                                    Role::of(Kind::GroupBorder)));
    for (std::size_t i = 0; i < graph.edges.size() && i < scene.routes.size(); ++i)
        draw_edge(prims, graph.edges[i], scene.routes[i]);
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const auto& rect = scene.nodes[i];
        const shapes::Box box{rect.x, rect.y, rect.w, rect.h};
        const auto shape = graph.nodes[i].shape;
        draw_body(prims, shape, box);
        draw_decorations(prims, shape, box);
        const auto inner = text_box(shape, box);
        const auto& label = text.node_labels[i];
        // The text is centred: vertically by hand here, horizontally through the primitive's width
        // when it is placed. A 19 px label in a 43 px box starts 12 px down.
        prims.push_back(Text{false, false, inner.x, inner.y + (inner.h - label.height) / 2, inner.w, 14,
                             Role::of(Kind::Text), label.lines});
    }
    for (std::size_t i = 0; i < scene.routes.size(); ++i) {
        const auto& box = scene.routes[i].label;
        if (!box)
            continue;
        // The label's background takes the layer colour of the groups it lies in, 0 outside them,
        // so it hides the edge but blends with its surroundings.
        const unsigned depth = depth_at(scene.groups, centre(*box));
        prims.push_back(filled_rect(box->x, box->y, box->w, box->h, box->h / 2, 0, Role::Layer(depth),
                                    Role::of(Kind::Transparent)));
        const auto& label = text.edge_labels[i];
        // The 9 px on each side are the 18 px `prepare_flow` added to the label's width.
        prims.push_back(Text{false, false, box->x + 9, box->y + (box->h - label.height) / 2, box->w - 18, 12,
                             Role::of(Kind::Label), label.lines});
    }
    for (std::size_t i = 0; i < scene.titles.size(); ++i) {
        const auto& chip = scene.titles[i];
        const unsigned depth = depth_at(scene.groups, centre(chip));
        prims.push_back(
            filled_rect(chip.x, chip.y, chip.w, chip.h, 4, 0, Role::Layer(depth), Role::of(Kind::Transparent)));
        // 14.928572 is the height of one 11 px line, used to centre it in the chip. The text is
        // start-aligned, which spaced titles need because their clusters are placed one after
        // another.
        prims.push_back(Text{true,
                             true,
                             chip.x + 6,
                             chip.y + (chip.h - 14.928572f) / 2,
                             chip.w - 12,
                             11,
                             Role::of(Kind::GroupTitle),
                             {text.group_titles[i]}});
    }

    result.width = scene.size.width;
    result.height = scene.size.height;
    // The list's order is fixed: the top of the diagram, then nodes, edges and groups. A route
    // without points adds an empty entry rather than none, so later indexes do not shift.
    std::vector<std::optional<float>> anchors{0.f};
    for (const auto& node : scene.nodes)
        anchors.emplace_back(node.y);
    for (const auto& route : scene.routes)
        anchors.push_back(route.points.empty() ? std::nullopt : std::optional<float>(route.points.front().y));
    for (const auto& group : scene.groups)
        anchors.emplace_back(group.y);
    result.anchors = std::move(anchors);
    return result;
}

namespace {

// What a slice adds to the pie: not-a-number, negative and infinite values add nothing, so the
// total stays finite and so does every angle.
double counted(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

std::string shortest(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Room for any finite double in fixed notation: the largest has 309 digits, and the smallest
    // need fewer than 340 characters.
    std::array<char, 400> buffer{};
    // Without a precision, `to_chars` writes the fewest digits that read back as the same value: 3
    // stays "3" and 2.5 stays "2.5".
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

// Rounds to a whole number. Each label is rounded on its own, so three equal slices read 33% each
// and add up to 99.
std::string percent(float value)
{
    std::array<char, 64> buffer{};
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 0).ptr;
    return std::string(buffer.data(), end) + "%";
}

}  // namespace

// Draws one wedge and one legend row per slice, in the given order, the palette index being the
// slice's position. The pie's left edge is 28 px in, like the other margins.
DiagramLayout layout_pie(const parse::PieChart& chart, Measure& measure)
{
    constexpr float radius = 110;
    constexpr float centre_x = 138;
    constexpr float full_turn = 6.2831855f;
    DiagramLayout result;
    auto& prims = result.prims;

    double total = 0;
    double largest = 0;
    for (const auto& slice : chart.slices) {
        total += counted(slice.value);
        largest = std::max(largest, counted(slice.value));
    }
    // Past the largest double the sum overflows; the shares of the values are the same when each
    // is taken relative to the largest one.
    const bool relative = std::isinf(total);
    if (relative) {
        total = 0;
        // Each share is now at most 1. Two slices of 1.5e308 add up to 2 here, and each gets half
        // the pie.
        for (const auto& slice : chart.slices)
            total += counted(slice.value) / largest;
    }

    const float top = chart.title ? 57.f : 28.f;
    const float centre_y = top + radius;
    if (chart.title)
        prims.push_back(Text{true, false, 28, 28, 2 * radius, 15, Role::of(Kind::Text), {*chart.title}});

    // Minus a quarter turn is twelve o'clock; with y growing downwards, rising angles run
    // clockwise.
    float angle = -1.5707964f;
    float widest = 0;
    for (std::size_t i = 0; i < chart.slices.size(); ++i) {
        const auto& slice = chart.slices[i];
        const auto index = static_cast<unsigned>(i);
        const double share = relative ? counted(slice.value) / largest : counted(slice.value);
        // With nothing to share out, each wedge has no angle, but the legend still lists the
        // slices.
        const float fraction = total > 0 ? static_cast<float>(share / total) : 0.f;
        const float end = angle + fraction * full_turn;
        prims.push_back(Wedge{centre_x, centre_y, radius, angle, end, Role::Palette(index)});
        // Slices of 4% or less go without a label, which would hardly fit, unless the data was
        // asked for.
        if (fraction > 0.04f || chart.show_data) {
            auto label = percent(fraction * 100);
            const float width = measure.shaped_width(label, 13, false);
            // The label is centred on the wedge's middle angle, at 0.62 of the radius, or 68.2 px
            // from the centre.
            const float middle = (angle + end) / 2;
            prims.push_back(Text{true,
                                 false,
                                 centre_x + std::cos(middle) * radius * 0.62f - width / 2,
                                 centre_y + std::sin(middle) * radius * 0.62f - 9.5f,
                                 width,
                                 13,
                                 Role::of(Kind::Text),
                                 {std::move(label)}});
        }
        const float row = top + 25 * static_cast<float>(i);
        prims.push_back(Rect{false, 278, row + 2, 12, 12, 2, 0, Role::Palette(index), Role::of(Kind::Transparent)});
        auto legend = chart.show_data ? slice.label + " (" + shortest(slice.value) + ")" : slice.label;
        // Measured before the text is moved away below. The 300 px given to the primitive do not
        // limit it, since start-aligned text ignores its width when placed; `widest` decides how
        // wide the diagram is.
        widest = std::max(widest, measure.shaped_width(legend, 14, false));
        prims.push_back(Text{false, true, 296, row, 300, 14, Role::of(Kind::Text), {std::move(legend)}});
        angle = end;
    }
    result.width = widest + 296 + 28;
    // The pie or the legend decides, whichever ends lower. Without a title, 3 slices give 248 + 28
    // = 276; 10 slices reach 278 and give 306.
    result.height = std::max(centre_y + radius, top + 25 * static_cast<float>(chart.slices.size())) + 28;
    return result;
}

// Splits at line feeds and nowhere else: unlike `wrapped_text`, it neither wraps nor collapses
// spaces. Empty text gives one empty line, so a block is at least 17.64 px high.
TextBlock text_block(Measure& measure, std::string_view text)
{
    TextBlock block;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A carriage return is dropped only as part of a line break; one at the very end of the
        // text stays.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        block.width = std::max(block.width, measure.shaped_width(line, 13, false));
        block.lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    block.height = static_cast<float>(block.lines.size()) * 19 * 13 / 14;
    return block;
}

namespace {

// A framed block of the sequence, such as a loop, while it is collected. It starts with one
// section, gains one per branch, and covers the participants that its messages and notes touch.
struct Frame {
    std::string kind;
    std::vector<std::pair<std::string, float>> sections;  // label and top y
    // Empty until something inside names a participant; a frame still empty when drawn spans all
    // columns.
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    float top = 0;
    float bottom = 0;

    void widen(std::size_t participant)
    {
        // On the first call the fallback is the participant itself, so both ends start there.
        first = std::min(first.value_or(participant), participant);
        last = std::max(last.value_or(participant), participant);
    }
};

// One closed activation: the participant's index and the y range its bar covers.
struct Bar {
    std::size_t participant = 0;
    float start = 0;
    float end = 0;
};

// Draws the header centred on `x`: a box 36 px high, or for an actor a stick figure of the same
// height with the label below it. It is called for the top and the bottom row alike.
void draw_participant(std::vector<Prim>& prims, const parse::Participant& participant, float x, float w, float y0)
{
    const Role text = Role::of(Kind::Text);
    if (!participant.actor) {
        prims.push_back(Rect{false, x - w / 2, y0, w, 36, 4, 1, Role::of(Kind::Fill), Role::of(Kind::Outline)});
        prims.push_back(Text{false, false, x - w / 2, y0 + 8.5f, w, 14, text, {participant.label}});
        return;
    }
    prims.push_back(Ellipse{x, y0 + 8, 6, 6, Role::of(Kind::Transparent), text});
    prims.push_back(Polyline{false, 1.2f, text, {{x, y0 + 14}, {x, y0 + 26}}});
    prims.push_back(Polyline{false, 1.2f, text, {{x - 9, y0 + 18}, {x + 9, y0 + 18}}});
    prims.push_back(Polyline{false, 1.2f, text, {{x - 7, y0 + 36}, {x, y0 + 26}, {x + 7, y0 + 36}}});
    prims.push_back(Text{false, false, x - w / 2, y0 + 36, w, 14, text, {participant.label}});
}

}  // namespace

// Sets the columns first, from labels and message widths, then walks the items downwards with `y`
// as the running position, and last assembles the layers. Messages and notes gather in `items`,
// and frames and bars in lists of their own, because their full extent is known only after the
// walk.
DiagramLayout layout_sequence(const parse::SeqDiagram& diagram, Measure& measure)
{
    DiagramLayout result;
    const auto& participants = diagram.participants;
    // Returns an empty layout; the code below counts on at least one participant, as in `count -
    // 1`.
    if (participants.empty())
        return result;
    const std::size_t count = participants.size();
    std::map<std::string, std::size_t, std::less<>> index_of;
    for (std::size_t i = 0; i < count; ++i)
        index_of.emplace(participants[i].id, i);
    const auto find = [&](std::string_view id) -> std::optional<std::size_t> {
        const auto found = index_of.find(id);
        return found == index_of.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };

    std::vector<float> widths(count);
    for (std::size_t i = 0; i < count; ++i)
        widths[i] = std::max(measure.shaped_width(participants[i].label, 14, false) + 28, 80.f);
    std::vector<float> gaps(count - 1, 50.f);
    for (const auto& item : diagram.items) {
        const auto* message = std::get_if<parse::SeqItem::Message>(&item.value);
        if (!message)
            continue;
        const auto from = find(message->from);
        const auto to = find(message->to);
        // Messages to oneself, and those naming an unknown participant, do not widen any gap.
        if (!from || !to || *from == *to)
            continue;
        const auto [a, b] = std::minmax(*from, *to);
        float span = 0;
        // Measures from centre to centre of the outer two columns, across all columns between
        // them.
        for (std::size_t i = a; i < b; ++i)
            span += widths[i] / 2 + gaps[i] + widths[i + 1] / 2;
        const float need = measure.shaped_width(message->text, 13, false) + 24;
        if (span < need)
            for (std::size_t i = a; i < b; ++i)
                gaps[i] += (need - span) / static_cast<float>(b - a);
    }
    for (auto& width : widths)
        width = std::min(width, 220.f);
    std::vector<float> centres(count);
    // The first box starts 28 px from the left. Two 80 px columns with a 50 px gap have centres 68
    // and 198, and the width comes to 266.
    centres[0] = widths[0] / 2 + 28;
    for (std::size_t i = 0; i + 1 < count; ++i)
        centres[i + 1] = centres[i] + widths[i] / 2 + gaps[i] + widths[i + 1] / 2;
    const float width = centres.back() + widths.back() / 2 + 28;

    const Role text = Role::of(Kind::Text);
    auto& prims = result.prims;
    if (diagram.title)
        prims.push_back(Text{true, false, 0, 28, width, 15, text, {*diagram.title}});
    const float top = diagram.title ? 55.f : 28.f;
    // Items start 16 px below the 36 px header boxes.
    float y = top + 52;
    // The first row is all that lies above the items; one more follows per item, so item i owns
    // row i + 1.
    std::vector<float> rows{y};

    std::vector<Prim> items;
    // A stack with the innermost frame last. Closing moves a frame to `finished`, so inner frames
    // come there before the ones around them.
    std::vector<Frame> open;
    std::vector<Frame> finished;
    // For each participant, a stack of the start positions of activations not yet ended.
    std::vector<std::vector<float>> activations(count);
    std::vector<Bar> bars;
    unsigned counter = 0;
    // Ends the activation begun last. A deactivation with nothing to end is ignored.
    const auto end_bar = [&](std::size_t participant, float end) {
        auto& stack = activations[participant];
        if (stack.empty())
            return;
        bars.push_back({participant, stack.back(), end});
        stack.pop_back();
    };
    for (const auto& item : diagram.items) {
        // How far this item moves `y` down. It stays 0 for items that draw nothing themselves, or
        // that refer to something unknown.
        float row = 0;
        if (const auto* message = std::get_if<parse::SeqItem::Message>(&item.value)) {
            const auto from = find(message->from);
            const auto to = find(message->to);
            if (from && to) {
                // Counts each message that is drawn, even one whose empty text shows no number, so
                // the numbers after it may skip.
                ++counter;
                const auto shown = diagram.autonumber && !message->text.empty()
                                       ? std::to_string(counter) + ". " + message->text
                                       : message->text;
                auto block = text_block(measure, shown);
                const bool dashed = message->style == parse::MessageStyle::Dotted;
                if (*from != *to) {
                    const float xa = centres[*from];
                    const float xb = centres[*to];
                    items.push_back(
                        Text{false, false, std::min(xa, xb), y, std::abs(xb - xa), 13, text, std::move(block.lines)});
                    const float d = xb > xa ? 1.f : -1.f;
                    const float line_y = y + block.height + 2;
                    items.push_back(Polyline{dashed, 1.2f, text, {{xa, line_y}, {xb - 2 * d, line_y}}});
                    items.push_back(Arrow{message->head, 9, xb - 2 * d, line_y, d, 0, text});
                    row = block.height + 24;
                } else {
                    // A message to oneself loops 24 px to the right and returns 18 px lower, its
                    // head pointing left at the lifeline; its text starts 30 px to the right.
                    const float x = centres[*from];
                    items.push_back(Text{false, true, x + 30, y, block.width, 13, text, std::move(block.lines)});
                    const float line_y = y + block.height;
                    items.push_back(
                        Polyline{dashed,
                                 1.2f,
                                 text,
                                 {{x, line_y + 2}, {x + 24, line_y + 2}, {x + 24, line_y + 20}, {x + 2, line_y + 20}}});
                    items.push_back(Arrow{message->head, 9, x + 2, line_y + 20, -1, 0, text});
                    row = block.height + 34;
                }
                // All open frames are widened, not just the innermost, so an outer frame encloses
                // what its inner ones hold.
                for (auto& frame : open) {
                    frame.widen(*from);
                    frame.widen(*to);
                }
                const float bottom = y + row;
                // For a message between two columns, `bottom` - 22 is exactly its line: one text
                // line at y = 80 puts the line at 99.64 and the bottom at 121.64. The receiver is
                // activated, whereas a deactivation ends the sender's bar 14 px below the line.
                if (message->activate)
                    activations[*to].push_back(bottom - 22);
                if (message->deactivate)
                    end_bar(*from, bottom - 8);
            }
        } else if (const auto* note = std::get_if<parse::SeqItem::Note>(&item.value)) {
            std::vector<std::size_t> listed;
            // Unknown participants are passed over; a note left with none is not drawn and takes
            // no room.
            for (const auto& id : note->participants)
                if (const auto index = find(id))
                    listed.push_back(*index);
            if (!listed.empty()) {
                auto block = text_block(measure, note->text);
                // Notes to the left or right use only the first participant listed, standing 14 px
                // off its lifeline.
                const float first = centres[listed.front()];
                float left = 0;
                float right = 0;
                switch (note->position) {
                case parse::NotePosition::Right:
                    left = first + 14;
                    right = left + block.width + 20;
                    break;
                case parse::NotePosition::Left:
                    right = first - 14;
                    left = right - block.width - 20;
                    break;
                case parse::NotePosition::Over: {
                    float smallest = first;
                    float largest = first;
                    for (const auto index : listed) {
                        smallest = std::min(smallest, centres[index]);
                        largest = std::max(largest, centres[index]);
                    }
                    // Reaches 30 px past the outermost lifelines, or further if the text needs it.
                    // Over centres 68 and 198 a short note runs from 38 to 228.
                    const float half = std::max(largest - smallest + 60, block.width + 20) / 2;
                    left = (smallest + largest) / 2 - half;
                    right = (smallest + largest) / 2 + half;
                    break;
                }
                }
                for (auto& frame : open)
                    for (const auto index : listed)
                        frame.widen(index);
                items.push_back(Rect{false, left, y, right - left, block.height + 12, 3, 1, Role::of(Kind::Note),
                                     Role::of(Kind::Outline)});
                items.push_back(Text{false, false, left, y + 6, right - left, 13, text, std::move(block.lines)});
                // The box takes 12 px more than its text, which leaves 16 px before the next item.
                row = block.height + 28;
            }
        } else if (const auto* start = std::get_if<parse::SeqItem::FrameStart>(&item.value)) {
            Frame frame;
            frame.kind = start->kind;
            // The opening label is section 0, at the frame's top; the drawing code sets it beside
            // the kind.
            frame.sections.emplace_back(start->label, y);
            frame.top = y;
            open.push_back(std::move(frame));
            row = 26;
        } else if (const auto* otherwise = std::get_if<parse::SeqItem::FrameElse>(&item.value)) {
            // A branch or an end outside any frame is ignored and takes no room.
            if (!open.empty()) {
                open.back().sections.emplace_back(otherwise->label, y);
                row = 22;
            }
        } else if (std::holds_alternative<parse::SeqItem::FrameEnd>(item.value)) {
            if (!open.empty()) {
                // The border is drawn 8 px below the last item, and 12 px stay free after it.
                open.back().bottom = y + 8;
                finished.push_back(std::move(open.back()));
                open.pop_back();
                row = 20;
            }
        } else if (const auto* activate = std::get_if<parse::SeqItem::Activate>(&item.value)) {
            if (const auto index = find(activate->participant))
                activations[*index].push_back(y - 12);
        } else if (const auto* deactivate = std::get_if<parse::SeqItem::Deactivate>(&item.value)) {
            if (const auto index = find(deactivate->participant))
                end_bar(*index, y - 8);
        }
        y += row;
        // Pushed for each item, even at height 0, so that rows and items keep matching.
        rows.push_back(row);
    }
    // Closes the frames left open, innermost first and each 8 px lower than the last, so that
    // their bottom borders nest.
    while (!open.empty()) {
        y += 8;
        open.back().bottom = y;
        finished.push_back(std::move(open.back()));
        open.pop_back();
    }
    for (std::size_t i = 0; i < count; ++i)
        while (!activations[i].empty())
            end_bar(i, y);
    const float lifeline_end = y + 8;

    for (std::size_t i = 0; i < count; ++i) {
        const float x = centres[i];
        // The lifeline runs from below the upper header to the top of the lower one.
        prims.push_back(Polyline{true, 1, Role::of(Kind::Outline), {{x, top + 36}, {x, lifeline_end}}});
        draw_participant(prims, participants[i], x, widths[i], top);
        draw_participant(prims, participants[i], x, widths[i], lifeline_end);
    }
    const Role label = Role::of(Kind::Label);
    // In reverse closing order an outer frame comes before those inside it, so the inner ones are
    // painted on top.
    for (auto frame = finished.rbegin(); frame != finished.rend(); ++frame) {
        const std::size_t first = frame->first.value_or(0);
        // A frame that touched no participant falls back to the first and last columns.
        const std::size_t last = frame->last.value_or(count - 1);
        const float left = centres[first] - widths[first] / 2 - 8;
        const float right = centres[last] + widths[last] / 2 + 8;
        // Only a frame of kind "rect" gets a dashed border.
        prims.push_back(Rect{frame->kind == "rect", left, frame->top, right - left, frame->bottom - frame->top, 3, 1,
                             Role::of(Kind::Transparent), Role::of(Kind::Outline)});
        for (std::size_t s = 0; s < frame->sections.size(); ++s) {
            const auto& [caption, section_y] = frame->sections[s];
            // Section 0 carries the tab with the kind and, unless it is empty, the caption beside
            // it. Each later section is a dashed divider with its caption just below.
            if (s == 0) {
                const auto kind = upper_case(frame->kind);
                const float tab = measure.shaped_width(kind, 12, false) + 12;
                prims.push_back(
                    Rect{false, left, section_y, tab, 18, 3, 1, Role::of(Kind::GroupFill), Role::of(Kind::Outline)});
                prims.push_back(Text{true, true, left + 6, section_y + 1, tab, 12, label, {kind}});
                if (!caption.empty())
                    prims.push_back(Text{false,
                                         true,
                                         left + tab + 8,
                                         section_y + 1,
                                         right - left - tab,
                                         12,
                                         label,
                                         {"[" + caption + "]"}});
            } else {
                prims.push_back(Polyline{true, 1, Role::of(Kind::Outline), {{left, section_y}, {right, section_y}}});
                prims.push_back(
                    Text{false, true, left + 8, section_y + 2, right - left, 12, label, {"[" + caption + "]"}});
            }
        }
    }
    for (const auto& bar : bars)
        prims.push_back(Rect{false, centres[bar.participant] - 5, bar.start, 10, std::max(bar.end - bar.start, 6.f), 1,
                             1, Role::of(Kind::Activation), Role::of(Kind::Outline)});
    // Messages and notes come last, above the lifelines, frames and bars.
    prims.insert(prims.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));

    result.width = width;
    // The lower header is 36 px high, followed by the 28 px margin.
    result.height = lifeline_end + 36 + 28;
    float sum = 0;
    for (const float row : rows)
        sum += row;
    // The last row takes up what the items did not count, so the rows add up to the height. With
    // no title and no items the only row grows from 80 to 152.
    rows.back() += result.height - sum;
    result.row_heights = std::move(rows);
    return result;
}

}  // namespace layout

// Mixes the size's bits and the weight into the text's hash, so the same text at another size
// usually lands elsewhere.
std::size_t AppMeasure::KeyHash::operator()(const Key& key) const
{
    const auto text = std::hash<std::string>{}(key.text);
    return text ^ (std::hash<std::uint32_t>{}(key.size_bits) * 31 + (key.bold ? 1 : 0) + 0x9e3779b97f4a7c15ull +
                   (text << 6) + (text >> 2));
}

float AppMeasure::shaped_width(std::string_view text, float size, bool bold)
{
    // The cache below is read and written without a lock, so all calls must come from the thread
    // that owns the measurer.
    verify(std::this_thread::get_id() == m_thread, "diagram text measured off the thread that owns its measurer");
    // The size is stored as its bits, so a cached width is found only for exactly the same size.
    Key key{std::string(text), std::bit_cast<std::uint32_t>(size), bold};
    if (const auto found = m_widths.find(key); found != m_widths.end())
        return found->second;
    const auto font = style::font(bold);
    // The widest line decides; text with no characters or nothing but line feeds gives 0.
    float widest = 0;
    for (;;) {
        const auto feed = text.find('\n');
        const auto line = text.substr(0, feed);
        if (!line.empty()) {
            // A width that is not finite is left out, so callers get a finite number that is never
            // negative.
            if (const auto width = m_text_system.line_width(line, font, size); std::isfinite(width))
                widest = std::max(widest, width);
        }
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    // The key still holds the whole text, whereas `text` itself has been cut down line by line
    // above.
    m_widths.emplace(std::move(key), widest);
    return widest;
}

}  // namespace orv::markdown::mermaid
