#include "markdown/selectable/selectable.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "markdown/diagrams.h"
#include "markdown/render/render.h"

namespace orv::markdown {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t runs_kind = 0;
constexpr std::uint8_t text_kind = 1;
constexpr std::uint8_t derived_kind = 2;

std::string reference_anchor_text(const TaskRef& reference)
{
    const auto number = std::to_string(reference.number);
    switch (reference.kind) {
    case TaskRef::Kind::Pr:
        return "task-pr:" + number;
    case TaskRef::Kind::Mr:
        return "task-mr:" + number;
    case TaskRef::Kind::PrAt:
        return "task-pr:" + number + "@" + reference.text;
    case TaskRef::Kind::MrAt:
        return "task-mr:" + number + "@" + reference.text;
    case TaskRef::Kind::Commit:
        break;
    }
    return "task-commit:" + reference.text;
}

// Lines split at "\n" without an empty one after a final "\n"; at least one.
std::size_t source_lines(std::string_view source)
{
    auto lines = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
    if (!source.empty() && source.back() != '\n')
        ++lines;
    return std::max<std::size_t>(lines, 1);
}

// What stands for a diagram whose rows cannot be told: its source, a line each.
constexpr float unread_top_padding = 35;
constexpr float unread_bottom_padding = 13;
// Below a diagram's last row its frame pads it.
constexpr float diagram_frame_padding = 14;

}  // namespace

ByteRange SelectionContentBuilder::push_text(std::string_view text)
{
    if (!m_text.empty())
        m_text += "\n\n";
    const auto start = m_text.size();
    m_text += text;
    return {start, m_text.size()};
}

std::optional<ByteRange> SelectionContentBuilder::push_range(std::uint8_t kind, const void* identity,
                                                             std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto range = push_text(text);
    m_ranges.insert_or_assign(AnchorKey{kind, identity}, range);
    return range;
}

void SelectionContentBuilder::blocks(std::span<const Block> blocks, const StatusMap* statuses,
                                     const std::optional<fs::path>& base, bool anchor_mode)
{
    for (const auto& each : blocks)
        block(each, statuses, base, anchor_mode);
}

void SelectionContentBuilder::block(const Block& block, const StatusMap* statuses, const std::optional<fs::path>& base,
                                    bool anchor_mode)
{
    std::visit(
        [&](const auto& value) {
            using B = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<B, Heading> || std::is_same_v<B, Paragraph>) {
                push_range(runs_kind, &value.runs, inline_display_text(value.runs, true, statuses));
            } else if constexpr (std::is_same_v<B, Code>) {
                push_range(text_kind, &value.code, value.code);
            } else if constexpr (std::is_same_v<B, LinkedCode>) {
                if (!value.missing)
                    push_range(text_kind, &value.text, value.text);
            } else if constexpr (std::is_same_v<B, Html>) {
                push_range(text_kind, &value.html, value.html);
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                push_range(text_kind, &value.text, value.text);
            } else if constexpr (std::is_same_v<B, Mermaid>) {
                if (!anchor_mode)
                    return;
                // An unreadable diagram weighs a line per source line.
                if (const auto diagram = diagram_anchor_text(value, false, false)) {
                    const auto [start, end] = push_text(diagram->text);
                    if (!diagram->weights.empty())
                        m_segments.push_back(
                            {{derived_kind, &block},
                             LineWeights{diagram->weights, diagram->top_padding,
                                         std::max(diagram->bottom_padding - diagram_frame_padding, 0.f)},
                             start,
                             end});
                    return;
                }
                const auto [start, end] = push_text(value.source);
                LineWeights weights{std::vector<float>(source_lines(value.source), 1.f), unread_top_padding,
                                    unread_bottom_padding};
                m_segments.push_back({{derived_kind, &block}, std::move(weights), start, end});
            } else if constexpr (std::is_same_v<B, Quote>) {
                blocks(value.blocks, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, Callout>) {
                push_range(derived_kind, &block, callout_title(value));
                blocks(value.blocks, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, List>) {
                for (const auto& item : value.items)
                    list_item(item, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, Table>) {
                for (const auto& cell : value.header)
                    push_range(runs_kind, &cell, inline_display_text(cell, true, statuses));
                for (const auto& row : value.rows)
                    for (const auto& cell : row)
                        push_range(runs_kind, &cell, inline_display_text(cell, true, statuses));
            } else if constexpr (std::is_same_v<B, Image>) {
                if (const auto local = local_image_path(value.url, base)) {
                    if (!anchor_mode)
                        return;
                    const auto [start, end] = push_text("image:" + local->string());
                    m_segments.push_back({{derived_kind, &block}, std::nullopt, start, end});
                    return;
                }
                push_range(derived_kind, &block, value.alt.empty() ? value.url : value.alt + " \u2014 " + value.url);
            } else if constexpr (std::is_same_v<B, Footnote>) {
                push_range(derived_kind, &block, "[" + value.label + "]");
                blocks(value.blocks, statuses, base, anchor_mode);
            } else {
                static_assert(std::is_same_v<B, Rule>);
            }
        },
        block.value);
}

void SelectionContentBuilder::list_item(const ListItem& item, const StatusMap* statuses,
                                        const std::optional<fs::path>& base, bool anchor_mode)
{
    // The first paragraph of an item with references draws its chips beside it, not its words.
    bool chips_left = !item.task_refs.empty();
    for (const auto& child : item.blocks) {
        const auto* paragraph = std::get_if<Paragraph>(&child.value);
        if (!paragraph) {
            block(child, statuses, base, anchor_mode);
            continue;
        }
        const bool first_with_chips = chips_left;
        chips_left = false;
        const auto range =
            push_range(runs_kind, &paragraph->runs, inline_display_text(paragraph->runs, !first_with_chips, statuses));
        if (!first_with_chips || !anchor_mode)
            continue;
        for (const auto& reference : item.task_refs) {
            const auto [start, end] = push_text(reference_anchor_text(reference));
            m_segments.push_back({{derived_kind, &reference}, std::nullopt, start, end});
        }
        if (range)
            m_segments.push_back({{derived_kind, &item}, std::nullopt, range->first, range->second});
    }
}

SelectionContent SelectionContentBuilder::finish() &&
{
    return {std::make_shared<const std::string>(std::move(m_text)), std::move(m_ranges)};
}

std::shared_ptr<const SelectionContent> build_selection_content(const Doc& doc, const StatusMap* statuses,
                                                                const std::optional<fs::path>& base)
{
    SelectionContentBuilder builder;
    builder.blocks(doc.blocks, statuses, base, false);
    return std::make_shared<const SelectionContent>(std::move(builder).finish());
}

}  // namespace orv::markdown
