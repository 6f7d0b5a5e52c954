/*
 * Turns one parsed Markdown block into a tree of interface elements, or into plain text.
 * render_block_at visits the block's variant and builds small kinds in place, while code, linked
 * code, lists, tables and diagrams go to functions of their own. Containers come back to
 * render_block_at for their children, with a longer path and a greater depth. Element ids are made
 * of that path, a name and the source line, and texts are also keyed by the address of the
 * document data they show. Bounds reach the layout record in the style later, when the elements
 * are prepainted, not while the tree is built.
 */
#include "markdown/render/render.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8_text.h"
#include "framework/frame_context.h"
#include "framework/image.h"
#include "markdown/diagrams.h"
#include "ui/icons.h"

namespace orv::markdown {

namespace {

using namespace framework;

// Reports its child's bounds once layout has placed it, every frame.
class LayoutProbe : public Element {
public:
    LayoutProbe(AnyElement child, std::function<void(Bounds)> placed)
        : m_child(std::move(child)), m_placed(std::move(placed))
    {
    }
    // Hands back the child's own layout id, so the probe adds no box of its own and the bounds
    // that prepaint receives are those of the child.
    LayoutId request_layout(FrameContext& cx) override
    {
        m_layout_id = m_child->request_layout(cx);
        return m_layout_id;
    }
    void prepaint(Bounds bounds, FrameContext& cx) override
    {
        // Called before the child's prepaint, so the child already finds its own bounds reported.
        // There is no test for an empty function, so the constructor must be given a callable one.
        m_placed(bounds);
        m_child->prepaint(bounds, cx);
    }
    void paint(Bounds bounds, FrameContext& cx) override { m_child->paint(bounds, cx); }

private:
    AnyElement m_child;
    std::function<void(Bounds)> m_placed;
};

// Appends one index to a path: "3" and 1 give "3.1". Element ids are built on these paths, so
// siblings need different indices.
std::string child_path(std::string_view path, std::size_t index)
{
    std::string out(path);
    out += '.';
    out += std::to_string(index);
    return out;
}

// Renders the children of a container. Each takes its index as the next path level and is one
// deeper, and none counts as first, so a heading that opens a quote still keeps its top margin.
std::vector<AnyElement> nested(const std::vector<Block>& blocks, const Style& style, std::string_view path,
                               std::size_t depth, Window& window)
{
    std::vector<AnyElement> children;
    children.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        children.push_back(render_block_at(blocks[i], style, child_path(path, i), depth + 1, false, window));
    return children;
}

// The colour is a pointer to a member, not a colour, so one static table serves whatever theme is
// in use; the caller resolves it with `theme.*look.colour`. The icon is a view and needs a name
// that outlives it, as the literals below do.
struct CalloutLook {
    std::string_view icon;
    theme::Hsla theme::Theme::*colour;
};

// Finds a look by exact, case-sensitive match. A kind that no row lists, such as "note", gets the
// "info" icon in the accent colour.
CalloutLook callout_look(std::string_view kind)
{
    struct Row {
        std::initializer_list<std::string_view> kinds;
        CalloutLook look;
    };
    // The rows are initialised in place by braces, which ties the arrays behind the kind lists to
    // the life of this static table. A Row built elsewhere and copied in would be left with a list
    // whose array is gone.
    static const std::array<Row, 8> rows{{
        {{"tip", "hint", "important"}, {"info", &theme::Theme::success}},
        {{"bug", "fail", "error", "danger", "failure", "missing"}, {"circle-x", &theme::Theme::error}},
        {{"faq", "help", "question"}, {"circle-alert", &theme::Theme::accent}},
        {{"done", "check", "success"}, {"circle-check", &theme::Theme::success}},
        {{"cite", "tldr", "quote", "abstract", "summary"}, {"book-open", &theme::Theme::text_muted}},
        {{"attention", "warning", "caution"}, {"triangle-alert", &theme::Theme::warning}},
        {{"todo"}, {"list-checks", &theme::Theme::accent}},
        {{"example"}, {"list-tree", &theme::Theme::accent}},
    }};
    for (const auto& row : rows) {
        for (const auto name : row.kinds)
            if (name == kind)
                return row.look;
    }
    return {"info", &theme::Theme::accent};
}

// A factor on the style's font size: with a size of 20, level 1 gives 40 and level 3 gives 26.
// Levels from 5 on, and 0, keep the body size.
float heading_factor(std::uint8_t level)
{
    switch (level) {
    case 1:
        return 2.0f;
    case 2:
        return 1.55f;
    case 3:
        return 1.3f;
    case 4:
        return 1.12f;
    default:
        return 1.0f;
    }
}

// Writes a list back in a Markdown-like form, through block_plain_text for the content of each
// item. Blocks within an item are split by a newline and not indented, so a nested list starts at
// the left edge like its parent.
std::string list_text(const List& list)
{
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const auto& item = list.items[i];
        if (i > 0)
            out += '\n';
        // Numbers count up from the list's start, whatever the source had: with a start of 3 the
        // second item reads "4. ".
        out += list.ordered ? std::to_string(list.start + i) + ". " : "- ";
        if (item.checked == TaskState::Checked)
            out += "[x] ";
        else if (item.checked == TaskState::Unchecked)
            out += "[ ] ";
        for (std::size_t b = 0; b < item.blocks.size(); ++b) {
            if (b > 0)
                out += '\n';
            out += block_plain_text(item.blocks[b]);
        }
    }
    return out;
}

// One line per row, header first, with cells joined by " | ". A row with fewer cells than the
// header gives a shorter line, as nothing is padded here.
std::string table_text(const Table& table)
{
    const auto row_text = [](const std::vector<Cell>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += " | ";
            out += inline_display_text(cells[i], false, nullptr);
        }
        return out;
    };
    std::string out = row_text(table.header);
    for (const auto& row : table.rows)
        out.append("\n").append(row_text(row));
    return out;
}

// The scroll area of program text: padded, in the code font, lines never wrapped, as wide as its
// longest line; its offset outlives the frame, as the block is built again each one.
Div code_scroll(std::string id, const Style& style, Window& window, AnyElement text)
{
    // Fetched before the id is moved into the div below; after that move the string could no
    // longer be relied on to name the scroll state.
    auto scroll = window.kept_scroll(id);
    // The inner div does not shrink, so a long line overflows and can be scrolled, while its
    // minimum width of the whole area keeps short text from leaving the box partly unfilled.
    return div()
        .id(std::move(id))
        .w_full()
        .flex_row()
        .overflow_x_scroll()
        .track_scroll(std::move(scroll))
        .child(div().flex_none().min_w(fraction(1)).child(std::move(text)))
        .padding(px(12))
        .font_family(style.code_font.families())
        .text_size(px(style.code_size))
        .line_height(1.5f)
        .whitespace_nowrap();
}

// `code` has to be the string inside the document and not a copy, because its address becomes the
// key of the text. `spans` may be null, which draws the code plain.
AnyElement code_block(const std::string& code, const SpanList* spans, const std::optional<std::string>& lang,
                      std::uint64_t line, const Style& style, std::string_view path, float radius, Window& window)
{
    const auto& theme = *style.theme;
    auto scroll = code_scroll(element_id(style, path, "code", line), style, window,
                              render_styled_text(code, code_runs(code, spans, style), {1, &code},
                                                 element_id(style, path, "code-text", line), {}, {}, style));
    auto box = div()
                   .id(element_id(style, path, "block", line))
                   .w_full()
                   .margin_edges({{}, {}, px(14), {}})
                   .rounded(radius)
                   .bg(color_of(theme.surface))
                   .border(1, color_of(theme.border_variant))
                   .child(std::move(scroll));
    // The language label is a child of the outer box and not of the scroll area, so it stays in
    // the top right corner while the code moves beneath it. The builder chain consumes the box,
    // hence the assignment back to the same variable.
    if (lang)
        box = Div(std::move(box).child(div()
                                           .absolute()
                                           .top(px(6))
                                           .right(px(10))
                                           .text_size(rems(0.75f))
                                           .text_color(color_of(theme.text_muted))
                                           .child(text(*lang))));
    return into_any(std::move(box));
}

// Gives "a.cpp" without a range, "a.cpp:10" when the range is a single line and "a.cpp:10-20"
// otherwise.
std::string linked_label(const LinkedCode& block)
{
    if (!block.range)
        return block.file;
    const auto [first, last] = *block.range;
    if (first == last)
        return block.file + ":" + std::to_string(first);
    return block.file + ":" + std::to_string(first) + "-" + std::to_string(last);
}

// Draws a header naming the file and, unless the file is missing, the code below it. The code text
// is keyed by the address of `block.text`, so the block must be the document's own.
AnyElement linked_code(const LinkedCode& block, const Style& style, std::string_view path, float radius, Window& window)
{
    const auto& theme = *style.theme;
    // Missing is tested before stale, so a block with both flags shows as missing. The note below
    // follows the same order, which keeps the colour of the borders and the words in step.
    const auto& state = block.missing ? theme.error : block.stale ? theme.warning : theme.border_variant;
    const std::optional<std::string> note = block.missing ? std::optional<std::string>("file not found")
                                            : block.stale ? std::optional<std::string>("changed since this was written")
                                                          : std::nullopt;
    // Copied into the hover callback by value, since the callback outlives this function and its
    // locals.
    const auto hovered = color_of(theme.element_hover);
    auto header = div()
                      .id(element_id(style, path, "linked", block.line))
                      .flex_row()
                      .items(Align::Center)
                      .gap(rems(0.5f))
                      .padding_edges({px(6), px(12), px(6), px(12)})
                      .border_edges({0, 0, 1, 0}, color_of(state, 0.6f))
                      .text_size(rems(0.75f))
                      .cursor(CursorStyle::PointingHand)
                      .hover([hovered](framework::Style& s) { s.background = hovered; })
                      .child(ui::icon_sized("code", 12, theme.text_accent))
                      .child(div().text_color(color_of(theme.text_accent)).child(text(linked_label(block))));
    if (note)
        header = Div(std::move(header).child(div().text_color(color_of(state)).child(text(*note))));
    // An empty stretching div takes up the free space, which pushes the language to the right
    // edge.
    header = Div(std::move(header).child(div().flex_1()));
    if (block.lang)
        header = Div(std::move(header).child(div().text_color(color_of(theme.text_muted)).child(text(*block.lang))));
    if (!style.preview.expired() && block.path)
        header = Div(std::move(header).on_mouse_down(
            MouseButton::Left, [weak = style.preview, file = *block.path,
                                line = block.range ? block.range->first : 1](const MouseDownEvent&, Window&, App& app) {
                if (const auto preview = weak.lock())
                    preview->open_file_at(file, line, app);
            }));
    auto box = div()
                   .id(element_id(style, path, "block", block.line))
                   .w_full()
                   .margin_edges({{}, {}, px(14), {}})
                   .rounded(radius)
                   .bg(color_of(theme.surface))
                   .border(1, color_of(state))
                   .child(std::move(header));
    // A missing file has no body at all, only the header with its note.
    if (!block.missing)
        box = Div(std::move(box).child(code_scroll(
            element_id(style, path, "linked-body", block.line), style, window,
            render_styled_text(block.text, code_runs(block.text, block.highlights.get(), style), {1, &block.text},
                               element_id(style, path, "linked-text", block.line), {}, {}, style))));
    return into_any(std::move(box));
}

// Picks one of three markers: a task box for an item with a task state, even in an ordered list,
// else a number or a bullet.
AnyElement list_marker(const List& list, const ListItem& item, std::size_t index, const Style& style,
                       std::string_view item_path, float rem)
{
    const auto& theme = *style.theme;
    if (item.checked == TaskState::None) {
        if (list.ordered) {
            // The start is widened to 64 bits before the index is added, so a start near the top
            // of a narrower type does not wrap round.
            auto number = std::to_string(std::uint64_t{list.start} + index) + ".";
            // The run length is in bytes and has to cover the whole string: "12." needs 3. It is
            // taken here because the next statement moves the string away.
            std::vector<RichRun> runs{{number.size(), font_of(style.text_font), color_of(theme.text_muted)}};
            // Short numbers are aligned to the end of a 20 pixel column, so that their dots line
            // up; a longer number widens its own marker instead of being cut.
            return into_any(div().min_w(px(20)).flex_none().child(
                rich_text(std::move(number), std::move(runs)).align(TextAlign::End)));
        }
        return into_any(
            div().w(px(20)).flex_none().text_center().text_color(color_of(theme.text_muted)).child(text("\u2022")));
    }
    const bool checked = item.checked == TaskState::Checked;
    // The row aligns its children at the top, so the top margin lowers the box towards the middle
    // of the first text line.
    auto box = div()
                   .id(element_id(style, item_path, "task", item.line))
                   .w(px(14))
                   .h(px(14))
                   .flex_none()
                   .margin_edges({px(5), {}, {}, {}})
                   .rounded(0.25f * rem)
                   .border(1, color_of(checked ? theme.accent : theme.border))
                   .flex_row()
                   .items(Align::Center)
                   .justify(Justify::Center);
    // The fill and the tick are added only here, so an open task stays an empty outlined box of
    // the same size.
    if (checked)
        box =
            Div(std::move(box).bg(color_of(theme.accent)).child(ui::icon_sized("check", 11, theme.editor_background)));
    return into_any(task_checkbox(std::move(box), item, style, theme.accent));
}

// Lays out each item as a row of marker and content. A top-level list leaves 12 pixels below it, a
// nested one 2, so that sublists sit close to the items around them.
AnyElement list_block(const List& list, const Style& style, std::string_view path, std::size_t depth, Window& window)
{
    const auto& theme = *style.theme;
    const float rem = window.rem_size();
    auto box = div()
                   .id(element_id(style, path, "block", list.line))
                   .w_full()
                   .flex_col()
                   .gap(px(3))
                   .margin_edges({{}, {}, px(depth == 0 ? 12.f : 2.f), {}});
    std::vector<AnyElement> rows;
    rows.reserve(list.items.size());
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const auto& item = list.items[i];
        // Each item is a level of its own in the path, so that its blocks and chips keep apart
        // from those of its neighbours, whatever lines they come from.
        const auto item_path = child_path(path, i);
        // A finished task has its own paragraphs muted. Other blocks in the item go through
        // render_block_at and choose their own colours.
        const auto& colour = item.checked == TaskState::Checked ? theme.text_muted : theme.text;
        // With a minimum width of 0 the content may become narrower than its text wants, so long
        // text wraps beside the marker instead of pushing the row wider.
        auto content = div().flex_1().min_w(px(0)).flex_col();
        // Cleared by the first paragraph that takes the chips, so they appear once even when the
        // item has several paragraphs.
        bool chips_left = !item.task_refs.empty();
        for (std::size_t b = 0; b < item.blocks.size(); ++b) {
            const auto& child = item.blocks[b];
            const auto child_at = child_path(item_path, b);
            // Paragraphs are drawn here rather than by render_block_at, which would put 12 pixels
            // under each one and ignore the muted colour of a finished task.
            if (const auto* paragraph = std::get_if<Paragraph>(&child.value)) {
                if (chips_left) {
                    chips_left = false;
                    auto row = div()
                                   .w_full()
                                   .flex_row()
                                   .flex_wrap()
                                   .items(Align::Center)
                                   .gap(px(6))
                                   .child(render_inlines(paragraph->runs, style, child_at, paragraph->line, depth + 1,
                                                         colour, false, false))
                                   .children(task_chips(item, style, item_path, rem));
                    // Text and chips are recorded as one row under the address of the item, so the
                    // stored bounds cover both.
                    content = Div(std::move(content).child(
                        record_layout(into_any(std::move(row)), {2, &item}, std::nullopt, style)));
                } else {
                    content = Div(std::move(content).child(div().w_full().child(render_inlines(
                        paragraph->runs, style, child_at, paragraph->line, depth + 1, colour, false, true))));
                }
            } else {
                content =
                    Div(std::move(content).child(render_block_at(child, style, child_at, depth + 1, false, window)));
            }
        }
        rows.push_back(into_any(div()
                                    .w_full()
                                    .flex_row()
                                    .items(Align::Start)
                                    .gap(px(6))
                                    .child(list_marker(list, item, i, style, item_path, rem))
                                    .child(std::move(content))));
    }
    return into_any(std::move(box).children(std::move(rows)));
}

// Builds a table from rows of flexible boxes, with no grid to hold the columns together. They line
// up because each row uses the same weights and gets one cell for each weight.
AnyElement table_block(const Table& table, const Style& style, std::string_view path, std::size_t depth, float radius)
{
    const auto& theme = *style.theme;
    const auto weights = column_weights(table);
    float total = 0;
    for (const auto weight : weights)
        total += static_cast<float>(weight);
    // column_weights returns at least one column of at least 3, so the floor of 1 does not change
    // the total; it just rules out a division by zero below.
    total = std::max(total, 1.f);
    // Widths are shares of the total: weights 3 and 9 give a quarter and three quarters. The
    // lambda captures by reference, so it must not be kept beyond this function.
    const auto cell = [&](const std::vector<Cell>& cells, std::size_t row, std::size_t column, bool header) {
        auto box = div()
                       .w(fraction(static_cast<float>(weights[column]) / total))
                       .min_w(px(0))
                       .padding_edges({px(6), px(10), px(6), px(10)})
                       .border_edges({0, 1, 0, 0}, color_of(theme.border_variant))
                       .overflow_hidden();
        // The alignment list may be shorter than the widest row; columns past its end are treated
        // as having none and start at the left.
        const auto align = column < table.align.size() ? table.align[column] : ColumnAlign::None;
        const auto rows_at = align == ColumnAlign::Right    ? TextAlign::End
                             : align == ColumnAlign::Center ? TextAlign::Center
                                                            : TextAlign::Start;
        // A row with too few cells still gets an empty box of the right width here, so its borders
        // stay in line with the rows above.
        if (column < cells.size()) {
            // The row and the column name the cell; a number made of the line would meet its
            // neighbours' past a few columns.
            const auto at = child_path(child_path(path, row), column);
            box = Div(std::move(box).child(
                render_inlines(cells[column], style, at, table.line, depth, theme.text, header, true, rows_at)));
        }
        return into_any(std::move(box));
    };
    // Runs over the weights and not over the cells, which fills up short rows. No cell is dropped
    // either, as column_weights counts the longest row.
    const auto row_cells = [&](const std::vector<Cell>& cells, std::size_t row, bool header) {
        std::vector<AnyElement> out;
        out.reserve(weights.size());
        for (std::size_t column = 0; column < weights.size(); ++column)
            out.push_back(cell(cells, row, column, header));
        return out;
    };
    auto box = div()
                   .id(element_id(style, path, "block", table.line))
                   .w_full()
                   .flex_col()
                   .margin_edges({{}, {}, px(14), {}})
                   .rounded(radius)
                   .border(1, color_of(theme.border))
                   .overflow_hidden()
                   .text_size(rems(0.875f))
                   .child(div()
                              .w_full()
                              .flex_row()
                              .bg(color_of(theme.surface))
                              .border_edges({0, 0, 1, 0}, color_of(theme.border))
                              .font_weight(FontWeight::Semibold)
                              .children(row_cells(table.header, 0, true)));
    std::vector<AnyElement> rows;
    rows.reserve(table.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        auto row = div().w_full().flex_row().border_edges({0, 0, 1, 0}, color_of(theme.border_variant));
        // Shades the second, fourth and so on of the body rows. The header is row 0 in the cell
        // paths, so body rows are passed as i + 1 to keep their ids apart from it.
        if (i % 2 == 1)
            row = Div(std::move(row).bg(color_of(theme.surface, 0.4f)));
        rows.push_back(into_any(std::move(row).children(row_cells(table.rows[i], i + 1, false))));
    }
    return into_any(std::move(box).children(std::move(rows)));
}

}  // namespace

std::string callout_title(const Callout& callout)
{
    if (!callout.title.empty())
        return callout.title;
    auto title = callout.kind;
    // Changes only the letters a to z: "warning" becomes "Warning". A digit or the first byte of a
    // multi-byte character is left alone, and an empty kind gives an empty title.
    if (!title.empty() && title.front() >= 'a' && title.front() <= 'z')
        title.front() = static_cast<char>(title.front() - 'a' + 'A');
    return title;
}

// Sweeps the spans once, with `p` marking how many bytes already have a run. For 10 bytes and
// spans 2-5 and 4-8 the runs are 2 plain, 3 styled, 3 styled and 2 plain. Spans are expected in
// order of their start and with no end before its start; one that lies wholly before `p` adds
// nothing.
std::vector<RichRun> code_runs(std::string_view text, const SpanList* spans, const Style& style)
{
    auto plain_font = font_of(style.code_font);
    // Weight and slant are reset so that in code they come from the theme's syntax style alone,
    // whatever the configured font carries.
    plain_font.weight = FontWeight::Normal;
    plain_font.style = FontStyle::Normal;
    const auto plain = color_of(style.theme->text);
    std::vector<RichRun> runs;
    std::size_t p = 0;
    const auto push_plain = [&](std::size_t length) { runs.push_back({length, plain_font, plain}); };
    if (spans) {
        for (const auto& span : *spans) {
            // Both ends are cut to the size of the text, so a span reaching past the end cannot
            // produce a run longer than the bytes there are.
            const auto start = std::min<std::size_t>(span.start, text.size());
            const auto end = std::min<std::size_t>(span.end, text.size());
            if (start > p)
                push_plain(start - p);
            // The part before `p` belongs to an earlier span. If nothing is left after it, no run
            // is pushed, which also covers empty spans.
            const auto s = std::max(p, start);
            if (end > s) {
                if (const auto look = style.theme->syntax_style(span.key)) {
                    auto font = plain_font;
                    font.weight = static_cast<FontWeight>(static_cast<int>(look->weight));
                    font.style = look->italic ? FontStyle::Italic : FontStyle::Normal;
                    runs.push_back({end - s, font, color_of(look->color)});
                } else {
                    // A key without a style still needs its run, or the lengths would no longer
                    // add up to the text and later colours would slide to the left.
                    push_plain(end - s);
                }
            }
            // Takes the larger value, because a span nested in an earlier one ends before `p` and
            // must not move it back.
            p = std::max(p, end);
        }
    }
    // Plain tail after the last span. With null or no spans it is the whole text in one run; empty
    // text yields no runs at all.
    if (text.size() > p)
        push_plain(text.size() - p);
    return runs;
}

std::vector<std::size_t> column_weights(const Table& table)
{
    // The widest row decides the number of columns, even if it is longer than the header, which
    // keeps `weights[c]` below in range. An empty table still has one column.
    std::size_t columns = std::max<std::size_t>(1, table.header.size());
    for (const auto& row : table.rows)
        columns = std::max(columns, row.size());
    std::vector<std::size_t> weights(columns, 3);
    const auto take = [&](const std::vector<Cell>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            std::size_t count = 0;
            for (const auto& run : cells[c]) {
                // The count carries on across the runs of a cell and goes up once per decoded
                // character, so a two-byte letter counts as 1. It stops at 40, which spares
                // decoding the rest of a long cell whose weight could not grow further.
                for (std::size_t at = 0; at < run.text.size() && count < 40; ++count)
                    at += decode_utf8(run.text, at).length;
            }
            // The limits keep one long cell from starving the others: at one character against
            // 200, the weights are 3 and 40.
            weights[c] = std::max(weights[c], std::clamp<std::size_t>(count, 3, 40));
        }
    };
    take(table.header);
    for (const auto& row : table.rows)
        take(row);
    return weights;
}

// Recurses through containers, with list_text and table_text for the two kinds that have a
// structure to spell out. Callouts and footnotes give only the text of their blocks, without title
// or label.
std::string block_plain_text(const Block& block)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using B = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<B, Heading> || std::is_same_v<B, Paragraph>) {
                return inline_display_text(value.runs, false, nullptr);
            } else if constexpr (std::is_same_v<B, Code>) {
                return value.code;
            } else if constexpr (std::is_same_v<B, LinkedCode>) {
                return value.text;
            } else if constexpr (std::is_same_v<B, Mermaid>) {
                return value.source;
            } else if constexpr (std::is_same_v<B, Quote> || std::is_same_v<B, Callout> ||
                                 std::is_same_v<B, Footnote>) {
                std::string out;
                for (const auto& child : value.blocks) {
                    // The newline depends on the text so far and not on the index, so a rule or
                    // another empty block at the start leaves no blank line.
                    if (!out.empty())
                        out += '\n';
                    out += block_plain_text(child);
                }
                return out;
            } else if constexpr (std::is_same_v<B, List>) {
                return list_text(value);
            } else if constexpr (std::is_same_v<B, Table>) {
                return table_text(value);
            } else if constexpr (std::is_same_v<B, Html>) {
                return value.html;
            } else if constexpr (std::is_same_v<B, Image>) {
                return value.alt;
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                return value.text;
            } else {
                // Keeps the chain complete: a kind added to the block variant without a branch
                // above stops the build here instead of silently giving an empty string.
                static_assert(std::is_same_v<B, Rule>);
                return {};
            }
        },
        block.value);
}

AnyElement record_layout(AnyElement element, AnchorKey key, std::optional<AnchorGeometry> geometry, const Style& style)
{
    // Without a record the element goes back unwrapped, so nothing is paid for a probe that would
    // have nowhere to write.
    if (!style.visual_layouts)
        return element;
    // The callback runs at prepaint, when `style` may be gone, so it holds its own copy of what it
    // needs. It may run on many frames, which is why the geometry is copied into the entry and not
    // moved; each run replaces the entry for the key.
    return std::make_unique<LayoutProbe>(
        std::move(element), [layouts = style.visual_layouts, key, geometry = std::move(geometry)](Bounds bounds) {
            (*layouts)[key] = {bounds, geometry};
        });
}

// `first` matters to headings alone, and nested blocks are passed false. `path` must be unique
// among the blocks shown together, as the ids of the box and its texts are built on it.
AnyElement render_block_at(const Block& block, const Style& style, std::string_view path, std::size_t depth, bool first,
                           Window& window)
{
    const auto& theme = *style.theme;
    // Scales with the root font size: a rem of 16 gives corners of 6 pixels.
    const float radius = 0.375f * window.rem_size();
    const auto box = [&](std::uint64_t line) { return div().id(element_id(style, path, "block", line)).w_full(); };
    // The visitor takes the value by reference, so addresses such as `&value.html` point into the
    // document. Taking it by copy would key the texts by a local that is gone on return.
    return std::visit(
        [&](const auto& value) -> AnyElement {
            using B = std::decay_t<decltype(value)>;
            // Read ahead of the branches, so each block kind needs a `line` member, even one that
            // shows no text.
            const auto line = value.line;
            if constexpr (std::is_same_v<B, Heading>) {
                const float size = style.font_size * heading_factor(value.level);
                // The first block shown starts flush with the top; after that levels 1 and 2 get
                // 22 pixels above and the rest 16. Levels 1 and 2 also get the line drawn below.
                const float top = first ? 0.f : value.level <= 2 ? 22.f : 16.f;
                auto heading = box(line)
                                   .margin_edges({px(top), {}, px(10), {}})
                                   .text_size(px(size))
                                   .line_height(1.3f)
                                   .font_weight(FontWeight::Bold);
                if (value.level <= 2)
                    heading = Div(std::move(heading)
                                      .padding_edges({{}, {}, px(6), {}})
                                      .border_edges({0, 0, 1, 0}, color_of(theme.border_variant)));
                return into_any(std::move(heading).child(
                    render_inlines(value.runs, style, path, line, depth, theme.text, true, true)));
            } else if constexpr (std::is_same_v<B, Paragraph>) {
                return into_any(
                    box(line)
                        .margin_edges({{}, {}, px(12), {}})
                        .child(render_inlines(value.runs, style, path, line, depth, theme.text, false, true)));
            } else if constexpr (std::is_same_v<B, Quote>) {
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .padding_edges({{}, {}, {}, px(14)})
                                    .border_edges({0, 0, 0, 3}, color_of(theme.accent, 0.6f))
                                    .text_color(color_of(theme.text_muted))
                                    .children(nested(value.blocks, style, path, depth, window)));
            } else if constexpr (std::is_same_v<B, Callout>) {
                const auto look = callout_look(value.kind);
                const auto& colour = theme.*look.colour;
                // A callout with no blocks drops the gap under its title, so the padding above and
                // below the title stays equal.
                auto title = div()
                                 .flex_row()
                                 .items(Align::Center)
                                 .gap(px(6))
                                 .margin_edges({{}, {}, px(value.blocks.empty() ? 0.f : 6.f), {}})
                                 .text_color(color_of(colour))
                                 .font_weight(FontWeight::Semibold)
                                 .child(ui::icon_sized(look.icon, 15, colour));
                // A copy, so that the heavier weight does not reach the style's own font.
                // render_plain_text is handed its font directly, so the weight is set there as
                // well as on the div.
                auto title_font = style.text_font;
                title_font.weight = 600;
                // The title is a string built for this call, so its address would mean nothing
                // afterwards; the block's address is the key instead. Footnote labels and image
                // captions do the same.
                title = Div(std::move(title).child(render_plain_text(callout_title(value), {2, &block},
                                                                     element_id(style, path, "callout-title", line),
                                                                     title_font, colour, style)));
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .rounded(radius)
                                    .bg(color_of(colour, 0.08f))
                                    .border_edges({0, 0, 0, 3}, color_of(colour))
                                    .padding_edges({px(8), px(14), px(8), px(14)})
                                    .child(std::move(title))
                                    .children(nested(value.blocks, style, path, depth, window)));
            } else if constexpr (std::is_same_v<B, Rule>) {
                // The line is simply a box one pixel high, filled with the border colour.
                return into_any(box(line).h(px(1)).bg(color_of(theme.border)).margin_edges({px(20), {}, px(20), {}}));
            } else if constexpr (std::is_same_v<B, Html>) {
                // The markup is shown as source text in the code font and is not interpreted.
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .font_family(style.code_font.families())
                                    .text_size(px(style.code_size))
                                    .text_color(color_of(theme.text_muted))
                                    .child(render_plain_text(value.html, {1, &value.html},
                                                             element_id(style, path, "html-text", line),
                                                             style.code_font, theme.text_muted, style)));
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(16), {}})
                                    .padding(px(10))
                                    .rounded(radius)
                                    .bg(color_of(theme.surface))
                                    .font_family(style.code_font.families())
                                    .text_size(px(style.code_size))
                                    .text_color(color_of(theme.text_muted))
                                    .whitespace_nowrap()
                                    .child(render_plain_text(value.text, {1, &value.text},
                                                             element_id(style, path, "frontmatter-text", line),
                                                             style.code_font, theme.text_muted, style)));
            } else if constexpr (std::is_same_v<B, Footnote>) {
                // The label keeps its own width and the column beside it takes the rest, so all
                // the note's blocks line up to the right of the label.
                return into_any(
                    box(line)
                        .flex_row()
                        .margin_edges({{}, {}, px(8), {}})
                        .gap(rems(0.5f))
                        .text_size(rems(0.875f))
                        .text_color(color_of(theme.text_muted))
                        .child(render_plain_text("[" + value.label + "]", {2, &block},
                                                 element_id(style, path, "footnote-label", line), style.text_font,
                                                 theme.text_muted, style))
                        .child(div().flex_col().flex_1().children(nested(value.blocks, style, path, depth, window))));
            } else if constexpr (std::is_same_v<B, Image>) {
                // Only a URL that resolves to a local path, given the base directory, is drawn as
                // a picture; any other falls through to a line of text below. Both ways use the
                // block's address as key.
                if (const auto local = local_image_path(value.url, style.base_dir)) {
                    // The maximum width of the whole box holds a large image to the width of the
                    // page; a smaller one is not stretched by it.
                    auto image = file_image(*local)
                                     .id(element_id(style, path, "image", line))
                                     .max_w(fraction(1))
                                     .rounded(radius);
                    return into_any(
                        box(line)
                            .margin_edges({{}, {}, px(12), {}})
                            .child(record_layout(into_any(std::move(image)), {2, &block}, std::nullopt, style)));
                }
                // With the alt text "Plan" and the URL "a.png" this reads "Plan", a dash and
                // "a.png"; without alt text the URL stands alone, so the line is empty only if
                // both are.
                auto text = value.alt.empty() ? value.url : value.alt + " \u2014 " + value.url;
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .padding(px(10))
                                    .rounded(radius)
                                    .border(1, color_of(theme.border_variant))
                                    .text_color(color_of(theme.text_muted))
                                    .flex_row()
                                    .gap(rems(0.5f))
                                    .child(ui::icon_sized("image", 14, theme.text_muted))
                                    .child(render_plain_text(std::move(text), {2, &block},
                                                             element_id(style, path, "image-text", line),
                                                             style.text_font, theme.text_muted, style)));
            } else if constexpr (std::is_same_v<B, Code>) {
                return code_block(value.code, value.highlights.get(), value.lang, line, style, path, radius, window);
            } else if constexpr (std::is_same_v<B, Mermaid>) {
                return diagram_element(value, style, path, window);
            } else if constexpr (std::is_same_v<B, LinkedCode>) {
                return linked_code(value, style, path, radius, window);
            } else if constexpr (std::is_same_v<B, List>) {
                // The depth goes on unchanged, because list_block uses it to tell a top-level list
                // and adds one itself for the blocks in its items.
                return list_block(value, style, path, depth, window);
            } else {
                // As in block_plain_text, a new block kind has to be given a branch before this
                // compiles.
                static_assert(std::is_same_v<B, Table>);
                return table_block(value, style, path, depth, radius);
            }
        },
        block.value);
}

}  // namespace orv::markdown
