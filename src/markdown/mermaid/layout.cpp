#include "markdown/mermaid/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/result.h"
#include "base/utf8_text.h"
#include "markdown/mermaid/style.h"
#include "ui/truncated_text.h"

namespace orv::markdown::mermaid {
namespace layout {
namespace {

using parse::NodeShape;

constexpr float node_text_size = 14.f;
constexpr float edge_text_size = 12.f;
constexpr float title_text_size = 11.f;
constexpr float title_tracking = 0.88f;

float line_height(float size) { return size * 19.f / 14.f; }

// The runs of characters that are not white space.
std::vector<std::string_view> words_of(std::string_view paragraph)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < paragraph.size();) {
        const auto character = decode_utf8(paragraph, at);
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

class Wrapper {
public:
    Wrapper(Measure& measure, float size, float limit) : m_measure(measure), m_size(size), m_limit(limit) {}

    void paragraph(std::string_view text)
    {
        for (const auto word : words_of(text))
            add_word(word);
        emit();
    }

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
        const auto joined = [&](std::string_view part) {
            return m_line.empty() ? std::string(part) : m_line + ' ' + std::string(part);
        };
        // A huge word is not shaped whole when its start already passes the limit, since a line
        // never narrows as it grows.
        constexpr std::size_t probe_clusters = 256;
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
        if (!m_line.empty())
            emit();
        cut(word, parts.empty() ? clusters(word) : parts);
    }

    void cut(std::string_view word, const std::vector<std::string_view>& parts)
    {
        for (std::size_t start = 0; start < parts.size();) {
            const auto count = clusters_that_fit(word, parts, start);
            const auto from = static_cast<std::size_t>(parts[start].data() - word.data());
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
        const auto offset = [&](std::size_t index) {
            return index < parts.size() ? static_cast<std::size_t>(parts[index].data() - word.data()) : word.size();
        };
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
                if (!fits(std::min(fit + step, most))) {
                    miss = std::min(fit + step, most);
                    break;
                }
                fit = std::min(fit + step, most);
                if (probe >= 2)
                    step *= 2;
            }
            if (fit == most)
                miss = most + 1;
        } else {
            miss = guess;
            for (std::size_t step = 1;; step *= 2) {
                const auto lower = guess > step ? guess - step : 1;
                if (fits(lower)) {
                    fit = lower;
                    break;
                }
                miss = lower;
            }
        }
        while (miss - fit > 1) {
            const auto middle = fit + (miss - fit) / 2;
            (fits(middle) ? fit : miss) = middle;
        }
        const auto from = offset(start);
        const float apart = alone(fit);
        if (const float together = width(word.substr(from, offset(start + fit) - from)); apart > 0 && together > 0)
            m_alone_scale = together / apart;
        return fit;
    }

    void emit()
    {
        m_width = std::max(m_width, m_line.empty() ? 0.f : m_line_width);
        m_lines.push_back(std::move(m_line));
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

bool upright_fork(std::optional<parse::Direction> direction)
{
    return direction == parse::Direction::LeftRight || direction == parse::Direction::RightLeft;
}

}  // namespace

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

std::string upper_case(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string upper;
    unicode.toUTF8String(upper);
    return upper;
}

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
    case NodeShape::Circle: {
        const float side = std::max(w, h) + 34;
        return {side, side};
    }
    case NodeShape::DoubleCircle: {
        const float side = std::max(w, h) + 46;
        return {side, side};
    }
    case NodeShape::Diamond:
        return {w + h + 44, 2 * h + 30};
    case NodeShape::Hexagon:
        return {w + 32 + 0.6f * (h + 26), h + 26};
    case NodeShape::Asymmetric:
    case NodeShape::Delay:
        return {w + 50, h + 24};
    case NodeShape::Parallelogram:
    case NodeShape::ParallelogramAlt:
    case NodeShape::Trapezoid:
    case NodeShape::TrapezoidAlt:
        return {w + 36 + 0.8f * (h + 24), h + 24};
    case NodeShape::StateDot:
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

FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure)
{
    FlowText text;
    text.node_labels.reserve(graph.nodes.size());
    text.node_sizes.reserve(graph.nodes.size());
    for (const auto& node : graph.nodes) {
        const float limit = node.shape == NodeShape::Diamond ? 140.f : 190.f;
        auto label = wrapped_text(measure, node.label, node_text_size, limit);
        text.node_sizes.push_back(node_size(node.shape, label, graph.direction));
        text.node_labels.push_back(std::move(label));
    }
    text.edge_labels.reserve(graph.edges.size());
    text.label_sizes.reserve(graph.edges.size());
    for (const auto& edge : graph.edges) {
        auto label = wrapped_text(measure, edge.label.value_or(std::string()), edge_text_size, 140.f);
        text.label_sizes.push_back(label.width == 0 ? Size{}
                                                    : Size{label.width + 18, std::max(label.height + 8, 25.f)});
        text.edge_labels.push_back(std::move(label));
    }
    text.group_titles.reserve(graph.groups.size());
    text.title_widths.reserve(graph.groups.size());
    for (const auto& group : graph.groups) {
        auto title = upper_case(group.label);
        text.title_widths.push_back(measure.title_width(title));
        text.group_titles.push_back(std::move(title));
    }
    return text;
}

}  // namespace layout

std::size_t AppMeasure::KeyHash::operator()(const Key& key) const
{
    const auto text = std::hash<std::string>{}(key.text);
    return text ^ (std::hash<std::uint32_t>{}(key.size_bits) * 31 + (key.bold ? 1 : 0) + 0x9e3779b97f4a7c15ull +
                   (text << 6) + (text >> 2));
}

float AppMeasure::shaped_width(std::string_view text, float size, bool bold)
{
    verify(std::this_thread::get_id() == m_thread, "diagram text measured off the thread that owns its measurer");
    Key key{std::string(text), std::bit_cast<std::uint32_t>(size), bold};
    if (const auto found = m_widths.find(key); found != m_widths.end())
        return found->second;
    const auto font = style::font(bold);
    float widest = 0;
    for (;;) {
        const auto feed = text.find('\n');
        const auto line = text.substr(0, feed);
        if (!line.empty()) {
            if (const auto width = m_text_system.line_width(line, font, size); std::isfinite(width))
                widest = std::max(widest, width);
        }
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    m_widths.emplace(std::move(key), widest);
    return widest;
}

}  // namespace orv::markdown::mermaid
