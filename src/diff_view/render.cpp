/*
 * Turns a loaded diff and the view's state into the elements of the diff list, the file list and
 * the comment cards. row_style and row_state gather what the rows need, row_item captures both,
 * and render_row picks the drawing function by the row's type. Code passes through draw_line,
 * which changes byte positions, so highlight and change ranges are mapped to the drawn text before
 * it is cut into runs. Listeners hold a weak handle to the view and hand a press back to DiffView,
 * whose methods at the end change the state that the next snapshot reads.
 */
#include "diff_view/render.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diff_view/comments.h"
#include "diff_view/controls.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "editor/display/measurer.h"
#include "editor/view.h"
#include "editor/wrap.h"
#include "framework/key_text.h"
#include "framework/window.h"
#include "review/dates.h"
#include "review/progress.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/tooltip.h"

namespace orv::diff_view {

namespace fw = framework;
using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::LineKind;

namespace {

constexpr float extra_small = 0.75f;  // rem
constexpr float small = 0.875f;       // rem

// The alpha scales the colour's own alpha and does not replace it: a theme colour at 0.5 asked for
// with 0.6 comes out at 0.3.
fw::Color color(const theme::Hsla& hsla, float alpha = 1)
{
    auto scaled = hsla;
    scaled.a *= alpha;
    return ui::to_color(scaled);
}

// Where each byte offset of a line lands in the line as drawn, and the drawn text.
struct DrawnLine {
    std::string text;
    std::vector<std::size_t> offsets;  // one per byte offset 0..size
};

// Builds the drawn text and, beside it, the place of each source byte. A tab becomes four spaces
// wherever it stands, without regard to tab stops. For a tab followed by "a" the text is four
// spaces and "a", and the offsets are 0, 4 and 5.
DrawnLine draw_line(std::string_view bytes)
{
    DrawnLine drawn;
    drawn.offsets.reserve(bytes.size() + 1);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] == '\t') {
            drawn.offsets.push_back(drawn.text.size());
            drawn.text += "    ";
            ++at;
            continue;
        }
        const auto decoded = decode_utf8(bytes, at);
        const auto start = drawn.text.size();
        if (decoded.valid)
            drawn.text.append(bytes.substr(at, decoded.length));
        else
            drawn.text += "\uFFFD";
        // A bound inside a character (or a broken sequence) falls back to its start.
        for (std::size_t i = 0; i < decoded.length; ++i)
            drawn.offsets.push_back(start);
        // The loop moves on by this length alone, so decode_utf8 has to report at least 1 for a
        // broken sequence too.
        at += decoded.length;
    }
    // One entry more than there are bytes: ranges have exclusive ends, and a range up to the end
    // of the line looks up the offset equal to its size.
    drawn.offsets.push_back(drawn.text.size());
    return drawn;
}

std::size_t drawn_offset(const DrawnLine& drawn, std::size_t offset)
{
    // An offset past the line is held to the last entry, the end of the drawn text. The list is
    // not empty even for an empty line, since draw_line adds that end entry, so the subtraction
    // cannot wrap.
    return drawn.offsets[std::min(offset, drawn.offsets.size() - 1)];
}

// What one kind of line contributes to its cell. Without a row or area colour no background is
// painted, and without a changed colour the changed ranges stay unmarked, as for context lines.
struct Kind {
    std::optional<theme::Hsla> row;
    std::optional<std::pair<theme::Hsla, float>> area;
    std::string_view marker;
    theme::Hsla marker_color;
    theme::Hsla number;
    std::optional<theme::Hsla> changed;
};

Kind kind_colours(LineKind kind, const theme::Theme& theme)
{
    switch (kind) {
    case LineKind::Added:
        return {theme.diff_added,       std::pair{theme.diff_added, 0.6f}, "+", theme.created, theme.text_muted,
                theme.diff_added_strong};
    case LineKind::Deleted:
        return {theme.diff_removed, std::pair{theme.diff_removed, 0.6f},
                "\u2212",           theme.deleted,
                theme.text_muted,   theme.diff_removed_strong};
    case LineKind::Context:
        break;
    }
    // Context lines leave the switch and end here. They paint nothing of their own and take the
    // editor's line number colour, while added and deleted lines use muted numbers.
    return {std::nullopt, std::nullopt, " ", theme.text_muted, theme.editor_line_number, std::nullopt};
}

fw::Div xs_text(std::string content, fw::Color colour)
{
    return fw::div()
        .flex_none()
        .text_size(fw::rems(extra_small))
        .text_color(colour)
        .child(fw::text(std::move(content)));
}

// The key the key map binds best to the action where the diff view has the focus; empty without one.
std::string key_of(fw::App& app, std::string_view action)
{
    // A name from which no action can be built gives the same empty text as an action without a
    // binding, so a caller needs to check for one case alone.
    auto built = app.actions().build(action);
    if (!built)
        return {};
    fw::KeyContext context;
    // The lookup goes by key context and not by the real focus, so the answer is the same while
    // another element has the focus.
    context.add("DiffView");
    const std::vector<fw::KeyContext> path{context};
    const auto bindings = app.keymap().bindings_for_action(**built, path);
    if (bindings.empty())
        return {};
    // The strokes of one binding are joined by spaces before they are made pretty: a binding of
    // "g" and then "r" is passed on as "g r".
    std::string strokes;
    for (const auto& stroke : bindings.front()->keystrokes)
        strokes += (strokes.empty() ? "" : " ") + stroke.to_string();
    return fw::pretty_keys(strokes, app.key_platform());
}

// The review buttons of the controls, over the view the rows belong to.
fw::Div action_button(std::string id, std::string label, std::string action, bool enabled, const theme::Theme& theme,
                      const fw::WeakEntity<DiffView>& view)
{
    if (auto shown = view.upgrade())
        return controls::action_button(std::move(id), std::move(label), std::move(action), enabled, theme, *shown);
    // Rows drawn for a view that is gone: nothing left to act on.
    return fw::div().id(std::move(id)).child(fw::text(std::move(label)));
}

}  // namespace

// ---- cells ----

std::vector<ByteRange> shift_ranges(std::string_view text, std::span<const ByteRange> ranges)
{
    // Uses the same draw_line as cell_text, so the ranges fit the text as it is drawn. In "a", a
    // tab and "b", the range 2 to 3 of the "b" becomes 5 to 6, because the tab takes four places.
    const auto drawn = draw_line(text);
    std::vector<ByteRange> shifted;
    shifted.reserve(ranges.size());
    for (const auto& range : ranges)
        shifted.push_back({drawn_offset(drawn, range.start), drawn_offset(drawn, range.end)});
    return shifted;
}

// Cuts the drawn text at the bounds of the highlight spans and changes, then gives each piece
// between two cuts one run. For "int x" with a highlight over 0 to 3 and a change over 4 to 5 the
// cuts are 0, 3, 4 and 5, which makes runs of 3, 1 and 1 bytes.
CellText cell_text(const DiffLine& line, std::span<const syntax::HighlightSpan> spans, const theme::Theme& theme)
{
    auto drawn = draw_line(line.text);
    CellText cell;
    // An empty line would leave a single cut at 0 and so no run. It is drawn as one space instead,
    // with one run whose length of 1 matches that text.
    if (drawn.text.empty()) {
        cell.text = " ";
        cell.runs.push_back({1, color(theme.text), fw::FontWeight::Normal, std::nullopt});
        return cell;
    }
    struct Range {
        std::size_t start, end;
    };
    std::vector<std::pair<Range, const syntax::HighlightSpan*>> styled;
    std::vector<Range> changed;
    // The two ends of the text are cuts as well, so that stretches outside the ranges get runs too
    // and the run lengths add up to the length of the text.
    std::vector<std::size_t> cuts{0, drawn.text.size()};
    for (const auto& span : spans) {
        const Range range{drawn_offset(drawn, span.start), drawn_offset(drawn, span.end)};
        styled.emplace_back(range, &span);
        cuts.insert(cuts.end(), {range.start, range.end});
    }
    for (const auto& change : line.changes) {
        const Range range{drawn_offset(drawn, change.start), drawn_offset(drawn, change.end)};
        changed.push_back(range);
        cuts.insert(cuts.end(), {range.start, range.end});
    }
    std::sort(cuts.begin(), cuts.end());
    // Two ranges that meet at a bound give the same cut twice; kept, it would produce a run of
    // length 0. The sort above is needed because unique removes neighbours only.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const auto changed_colour = kind_colours(line.kind, theme).changed;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const auto from = cuts[i], to = cuts[i + 1];
        // Both intervals are half open, so a range that ends where the piece begins does not
        // count, and neither does an empty range. As the range bounds are cuts themselves, a piece
        // that overlaps a range lies wholly inside it.
        const auto overlaps = [&](const Range& range) { return range.start < to && from < range.end; };
        fw::StyledRun run{to - from, color(theme.text), fw::FontWeight::Normal, std::nullopt};
        // The first overlapping span in the given order decides. It ends the search even when the
        // theme has no style for its key, and the piece then keeps the plain text colour and
        // normal weight.
        for (const auto& [range, span] : styled) {
            if (!overlaps(range))
                continue;
            if (const auto style = theme.syntax_style(span->key)) {
                run.color = color(style->color);
                run.weight = static_cast<fw::FontWeight>(static_cast<int>(style->weight));
            }
            break;
        }
        // The background is set apart from the syntax colour, so a changed piece keeps its
        // highlighting. For context lines there is no changed colour and the search is skipped.
        if (changed_colour && std::any_of(changed.begin(), changed.end(), overlaps))
            run.background = color(*changed_colour);
        cell.runs.push_back(run);
    }
    cell.text = std::move(drawn.text);
    return cell;
}

// A missing number still draws an empty cell of the given width, which keeps the markers and the
// code of neighbouring rows in line. Numbers are set against the right edge, so their digits line
// up as well.
fw::Div number_cell(std::optional<std::uint32_t> number, fw::Color colour, float width)
{
    return fw::div()
        .flex_none()
        .flex_row()
        .justify(fw::Justify::End)
        .w(fw::px(width))
        .padding_edges({fw::px(0), fw::rems(0.5), fw::px(0), fw::px(0)})
        .text_color(colour)
        .child(fw::text(number ? std::to_string(*number) : std::string()));
}

// Handed to the styled text in line_cell as its wrap function. An empty answer means the line
// stays whole: 80 bytes at size 14 need at most 1120, so at a width of 1200 nothing is measured.
// Counting bytes can overstate the characters of UTF-8 text but not understate them, so the
// shortcut errs towards measuring.
std::vector<std::size_t> code_breaks(std::string_view text, float width, fw::TextSystem& text_system,
                                     const fw::Font& font, float size)
{
    // No character of a code font is wider than its size per byte: a line that short fits unmeasured.
    if (static_cast<float>(text.size()) * size <= width)
        return {};
    // A half of the split layout is narrow: a long line wraps as the editor's soft wrap breaks it.
    const auto widths = editor::display::CharWidths::measured(text_system, font, size, size * 0.6f);
    return editor::wrap_breaks(text, widths, width);
}

// Draws one side of a row: the number columns, the marker and the code. The gutter does not
// shrink, and the code area takes the width that is left and wraps inside it.
fw::Div line_cell(const DiffLine* line, std::span<const syntax::HighlightSpan> spans, const RowStyle& style,
                  CellNumbers numbers)
{
    const auto& theme = *style.theme;
    // No line means that this side has no counterpart to the other. It becomes a pale filler that
    // still takes its share of the row, so the other side does not spread over it.
    if (!line)
        return fw::div().flex_1().min_w(fw::px(0)).bg(color(theme.surface, 0.3f));
    const auto kind = kind_colours(line->kind, theme);
    auto cell = fw::div().flex_1().min_w(fw::px(0)).flex_row().overflow_hidden();
    if (kind.row)
        std::move(cell).bg(color(*kind.row));
    auto gutter = fw::div()
                      .flex_none()
                      .flex_row()
                      .font_family(style.editor_font)
                      .text_size(fw::px(style.base_size))
                      .whitespace_nowrap();
    if (numbers.first || numbers.two)
        std::move(gutter).child(number_cell(numbers.first, color(kind.number), number_width));
    if (numbers.second || numbers.two)
        std::move(gutter).child(number_cell(numbers.second, color(kind.number), number_width));
    std::move(gutter).child(fw::div()
                                .flex_none()
                                .w(fw::px(14))
                                .text_color(color(kind.marker_color))
                                .child(fw::text(std::string(kind.marker))));
    auto body = cell_text(*line, spans, theme);
    auto area = fw::div()
                    .flex_1()
                    .min_w(fw::px(0))
                    .overflow_hidden()
                    .padding_edges({fw::px(0), fw::rems(0.5), fw::px(0), fw::rems(0.25)})
                    .font_family(style.editor_font)
                    .text_size(fw::px(style.base_size))
                    .text_color(color(theme.text))
                    .child(fw::styled_text(std::move(body.text), std::move(body.runs)).w_full().wrap(code_breaks));
    // The area's colour lies on top of the one the whole cell already has. With a translucent
    // theme colour the two layers add up, so the code stands out more strongly than the gutter.
    if (kind.area)
        std::move(area).bg(color(kind.area->first, kind.area->second));
    return std::move(cell).child(std::move(gutter)).child(std::move(area));
}

// ---- counts and texts ----

std::pair<std::size_t, std::size_t> line_counts(const FileDiff& file)
{
    std::size_t added = 0, deleted = 0;
    for (const auto& hunk : file.hunks) {
        for (const auto& line : hunk.lines) {
            // The comparisons add 0 or 1, so a context line raises neither count.
            added += line.kind == LineKind::Added;
            deleted += line.kind == LineKind::Deleted;
        }
    }
    return {added, deleted};
}

// A binary file gets a text in any case, with the mode note appended when there is one. For other
// files the note stands alone with its first letter raised, if that is an ASCII small letter;
// without a note the text is empty.
std::string note_text(const FileDiff& file)
{
    const auto note = file.mode_note();
    if (file.binary)
        return note ? fmt::format("Binary file, {}", *note) : std::string("Binary file");
    if (!note || note->empty())
        return {};
    auto text = *note;
    if (text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// With 1 block and the key "r" the text reads "Rendered · 1 changed block · r for source". With 0
// or 2 blocks it says "blocks", and an empty key drops the last part.
std::string rendered_header(std::size_t changed_blocks, std::string_view source_key)
{
    auto header = fmt::format("Rendered · {} changed block{}", changed_blocks, changed_blocks == 1 ? "" : "s");
    if (!source_key.empty())
        header += fmt::format(" · {} for source", source_key);
    return header;
}

// Tells whether the cached diffs belong to this load. The null check matters: once the remembered
// load is gone, lock returns null, which would equal a null argument and pass for a match.
bool RenderedDiffs::serve(const std::shared_ptr<const Loaded>& loaded) const
{
    return loaded && m_loaded.lock() == loaded;
}

std::shared_ptr<const MarkdownBlockDiff> RenderedDiffs::get(std::size_t file, const Loaded& loaded,
                                                            const MarkdownBodies& bodies)
{
    // Held while the diff is computed as well, so two callers that ask for the same file do the
    // work once and the second finds the stored result. The price is that a request for another
    // file waits too.
    const std::scoped_lock lock(m_mutex);
    auto& diff = m_diffs[file];
    // The cache is keyed by the file's index alone, so the load passed in has to be the one this
    // object was made for. row_style sees to that by asking serve first.
    if (!diff) {
        const auto texts = loaded.texts.find(file);
        // A side without text is compared as empty text, so a file with just a new text is
        // compared against nothing.
        const auto* old_text =
            texts != loaded.texts.end() && texts->second.old_text ? &*texts->second.old_text : nullptr;
        const auto* new_text =
            texts != loaded.texts.end() && texts->second.new_text ? &*texts->second.new_text : nullptr;
        diff = bodies.block_diff(old_text ? std::string_view(*old_text) : std::string_view(),
                                 new_text ? std::string_view(*new_text) : std::string_view());
    }
    return diff;
}

// Counts blocks and not operations. Ranges end exclusively, so their difference is their length,
// and a replacement counts its longer side: 2 old blocks replaced by 3 new ones add 3, not 5.
std::size_t changed_block_count(const std::vector<MarkdownBlockOp>& ops)
{
    std::size_t changed = 0;
    for (const auto& op : ops) {
        const auto old_count = op.old_range.second - op.old_range.first;
        const auto new_count = op.new_range.second - op.new_range.first;
        switch (op.kind) {
        case MarkdownBlockOp::Kind::Equal:
            break;
        case MarkdownBlockOp::Kind::Delete:
            changed += old_count;
            break;
        case MarkdownBlockOp::Kind::Insert:
            changed += new_count;
            break;
        case MarkdownBlockOp::Kind::Replace:
            changed += std::max(old_count, new_count);
            break;
        }
    }
    return changed;
}

// ---- rows ----

namespace {

// Finds the file's entry in the list that the tab shows, by display path. It is null without a
// snapshot, without a tab or when that list lacks the path. The pointer leads into the snapshot,
// so it is valid as long as the load is.
const git::staging::File* snapshot_file(const Loaded& loaded, StagingTab tab, const std::string& path)
{
    if (!loaded.snapshot || tab == StagingTab::None)
        return nullptr;
    // Tabs other than Unstaged read the staged list.
    const auto& list = tab == StagingTab::Unstaged ? loaded.snapshot->unstaged : loaded.snapshot->staged;
    for (const auto& file : list)
        if (review::progress::display_path(file.diff) == path)
            return &file;
    return nullptr;
}

fw::AnyElement file_header(const row::FileHeader& header, std::size_t index, const RowStyle& style,
                           const RowState& state)
{
    const auto& theme = *style.theme;
    const auto& file = style.loaded->files[header.file];
    const auto path = review::progress::display_path(file);
    // The lossy form is for drawing. The sets of reviewed, collapsed and partially staged files
    // and the press listener use the path as it is, because a name that is not valid UTF-8 would
    // no longer match after the conversion.
    const auto shown = to_utf8_lossy(path);
    const bool collapsed = state.collapsed_files && state.collapsed_files->contains(path);
    const bool reviewed = state.reviewed_files && state.reviewed_files->contains(path);
    const auto muted = color(theme.text_muted);
    auto row = fw::div()
                   .id(fmt::format("fh-{}", index))
                   .flex_row()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.5))
                   .padding_x(fw::rems(0.75))
                   .h(fw::px(36))
                   .bg(color(theme.surface))
                   .border_edges({index == 0 ? 0.f : 1.f, 0, 1, 0}, color(theme.border))
                   .font_family(style.ui_font)
                   .text_size(fw::px(style.ui_size))
                   .child(ui::icon_sized(collapsed ? "chevron-right" : "chevron-down", 12, theme.text_muted))
                   .child(ui::icon_sized(ui::icon_for_path(std::filesystem::path(shown)), 14, theme.text_muted))
                   .child(fw::div()
                              .id(fmt::format("fh-path-{}", index))
                              .min_w(fw::px(0))
                              .truncate()
                              .font_weight(fw::FontWeight::Semibold)
                              .child(fw::text(shown)));
    // Asks for the file's index and not the row's, so the first file gets no gap above it even
    // when other rows come before it.
    if (header.file > 0)
        std::move(row).margin_edges({fw::px(10), fw::px(0), fw::px(0), fw::px(0)});
    if (style.loaded->partially_staged.contains(path))
        std::move(row).child(xs_text("Partially staged", color(theme.warning)));
    const auto pill = [&](std::string_view label, const theme::Hsla& hue) {
        return fw::div()
            .flex_none()
            .padding_x(fw::rems(0.375))
            .rounded(9999)
            .border(1, color(hue, 0.5f))
            .text_size(fw::rems(extra_small))
            .text_color(color(hue))
            .child(fw::text(std::string(label)));
    };
    // One label at the most: a file flagged as both added and renamed would show "added".
    if (file.added)
        std::move(row).child(pill("added", theme.created));
    else if (file.deleted)
        std::move(row).child(pill("deleted", theme.deleted));
    else if (file.renamed)
        std::move(row).child(pill("renamed", theme.modified));
    // The button appears in the header of the file that holds the active row, so there is one
    // target for the action. On a tab other than Unstaged it offers the way back, unstaging.
    if (state.staging != StagingTab::None && state.active_file == header.file) {
        const bool unstaged = state.staging == StagingTab::Unstaged;
        std::move(row).child(action_button("stage-file", unstaged ? "Stage file" : "Unstage file",
                                           unstaged ? "review::StageFile" : "review::UnstageFile",
                                           state.actions_enabled, theme, style.view));
    }
    const auto [added, deleted] = line_counts(file);
    std::move(row)
        .child(fw::div().flex_1())
        .child(fw::div().flex_none().text_color(color(theme.created)).child(fw::text(fmt::format("+{}", added))))
        .child(
            fw::div().flex_none().text_color(color(theme.deleted)).child(fw::text(fmt::format("\u2212{}", deleted))));
    // The id carries the row's index, which keeps the toggles of different files apart.
    auto toggle = fw::div()
                      .id(fmt::format("viewed-{}", index))
                      .flex_none()
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.25))
                      .padding_x(fw::rems(0.5))
                      .padding_y(fw::rems(0.125))
                      .rounded(6)
                      .border(1, color(theme.border))
                      .text_size(fw::rems(extra_small))
                      .hover([hover = color(theme.ghost_element_hover)](fw::Style& s) { s.background = hover; });
    if (reviewed)
        std::move(toggle)
            .child(ui::icon_sized("circle-check", 12, theme.success))
            .child(fw::div().text_color(color(theme.success)).child(fw::text("Reviewed")));
    else
        std::move(toggle).child(fw::div().text_color(muted).child(fw::text("Mark reviewed")));
    std::move(toggle).on_mouse_down(
        fw::MouseButton::Left, [view = style.view, path](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
            // The toggle lies inside the header, which folds the file when pressed. Without this
            // stop, marking a file as reviewed would fold or unfold it as well.
            window.stop_propagation();
            view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_file_reviewed(path, cx); });
        });
    std::move(row).child(std::move(toggle));
    std::move(row).on_mouse_down(
        fw::MouseButton::Left, [view = style.view, index](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
            view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_collapsed(index, cx); });
        });
    return fw::into_any(std::move(row));
}

// Decides by the file's entry in the snapshot and not by the diff on screen. Submodules, binary
// files and files without hunks, such as a pure mode change, have no single hunk to stage. A path
// that the tab's list lacks gives false, as does having no tab.
bool hunk_stages_alone(const Loaded& loaded, StagingTab tab, const std::string& path)
{
    const auto* file = snapshot_file(loaded, tab, path);
    return file && !file->submodule && !file->dirty_submodule && !file->diff.binary && !file->diff.hunks.empty();
}

fw::AnyElement hunk_header(std::size_t file_index, std::size_t hunk_index, std::size_t index, bool reviewed,
                           const RowStyle& style, const RowState& state)
{
    const auto& theme = *style.theme;
    const auto& file = style.loaded->files[file_index];
    const auto& hunk = file.hunks[hunk_index];
    // A symbol label, where the load has one for this hunk, takes the place of the range line.
    // Otherwise the header is written as in a unified diff, for instance "@@ -10,3 +10,5 @@ main"
    // for 3 old lines that became 5.
    const auto label = style.loaded->symbol_labels.find({file_index, hunk_index});
    auto header_text = label != style.loaded->symbol_labels.end()
                           ? label->second
                           : fmt::format("@@ -{},{} +{},{} @@ {}", hunk.old_start, hunk.old_len, hunk.new_start,
                                         hunk.new_len, hunk.header);
    // Converted after the choice, so that the label and the hunk's own header both pass through it
    // before they are drawn.
    header_text = to_utf8_lossy(header_text);
    auto row = fw::div()
                   .id(fmt::format("hh-{}", index))
                   .flex_row()
                   .items(fw::Align::Center)
                   .h(fw::px(32))
                   .padding_x(fw::rems(0.75))
                   .gap(fw::rems(0.5))
                   .bg(color(reviewed ? theme.success : theme.accent, 0.08f))
                   .font_family(style.ui_font)
                   .text_size(fw::px(style.ui_size));
    if (reviewed)
        std::move(row).child(ui::icon_sized("circle-check", 13, theme.success));
    std::move(row).child(fw::div()
                             .flex_1()
                             .min_w(fw::px(0))
                             .truncate()
                             .text_color(color(theme.text_muted))
                             .child(fw::text(reviewed ? fmt::format("Reviewed · {}", header_text) : header_text)));
    // The buttons belong to the active hunk, as the actions are named without saying which hunk
    // they mean. The other headers are finished here.
    if (state.active_hunk != HunkId{file_index, hunk_index})
        return fw::into_any(std::move(row));
    const bool enabled = state.actions_enabled;
    // Both labels send the same action; the reviewed state changes the words and not what is sent.
    std::move(row).child(action_button("accept", reviewed ? "Reopen" : "Mark reviewed", "review::AcceptHunk", enabled,
                                       theme, style.view));
    if (!reviewed)
        std::move(row).child(action_button("hunk-note", "Note", "review::AddComment", enabled, theme, style.view));
    if (state.revert_offered)
        std::move(row).child(action_button("revert", "Revert", "review::RevertHunk", enabled, theme, style.view));
    if (state.staging != StagingTab::None) {
        const bool unstaged = state.staging == StagingTab::Unstaged;
        // When the hunk cannot be staged alone, the button is still drawn but disabled, so the row
        // keeps its shape. The accept, note and revert buttons do not depend on this.
        const bool stages =
            enabled && hunk_stages_alone(*style.loaded, state.staging, review::progress::display_path(file));
        std::move(row).child(action_button("stage-hunk", unstaged ? "Stage hunk" : "Unstage hunk",
                                           unstaged ? "review::StageHunk" : "review::UnstageHunk", stages, theme,
                                           style.view));
    }
    return fw::into_any(std::move(row));
}

// A hunk without highlights, or a line past the highlighted ones, gives an empty span, and
// cell_text then draws plain text. The spans point into the load, which the row's style keeps
// alive while the row is drawn.
std::span<const syntax::HighlightSpan> spans_of(const Loaded& loaded, std::size_t file, std::size_t hunk,
                                                std::size_t line, bool old_side)
{
    const auto found = loaded.highlights.find({file, hunk});
    if (found == loaded.highlights.end())
        return {};
    const auto& side = old_side ? found->second.old_side : found->second.new_side;
    return line < side.size() ? std::span<const syntax::HighlightSpan>(side[line])
                              : std::span<const syntax::HighlightSpan>();
}

// The line a double press opens the file at.
std::uint64_t open_line(const row::Line& row, const git::diff::Hunk& hunk)
{
    if (row.right && hunk.lines[*row.right].new_line)
        return *hunk.lines[*row.right].new_line;
    if (row.left && hunk.lines[*row.left].new_line)
        return *hunk.lines[*row.left].new_line;
    if (row.left && hunk.lines[*row.left].old_line)
        return *hunk.lines[*row.left].old_line;
    return 1;
}

// The button of a line row that opens the comment editor on it, shown while the pointer is over
// the row.
fw::Div add_note_button(std::size_t index, const RowStyle& style)
{
    const auto& theme = *style.theme;
    return fw::div()
        .id(fmt::format("addc-{}", index))
        .absolute()
        .left(fw::px(2))
        .top(fw::px(1))
        .w(fw::px(16))
        .h(fw::px(16))
        .rounded(4)
        .bg(color(theme.accent))
        .flex_row()
        .items(fw::Align::Center)
        .justify(fw::Justify::Center)
        .cursor(fw::CursorStyle::PointingHand)
        .tooltip_with("addc\nAdd a note", ui::tooltip("Add a note", "review::AddComment"))
        .child(ui::icon_sized("message-square-plus", 12, theme.editor_background))
        .on_mouse_down(fw::MouseButton::Left, [view = style.view, index](const fw::MouseDownEvent&, fw::Window& window,
                                                                         fw::App& app) {
            // Without this the press would go on to the line row under the button and run
            // press_line as well, and a quick second press would open the file.
            window.stop_propagation();
            view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.press_add_note(index, window, cx); });
        });
}

// Draws a diff line in one of two shapes: a single cell across the whole width, or two halves with
// a rule between them. The row holds indices into the hunk's lines, and a missing index becomes a
// null line that line_cell draws as filler.
fw::AnyElement line_row(const row::Line& row, std::size_t index, const RowStyle& style, fw::Window& window)
{
    const auto& loaded = *style.loaded;
    const auto& file = loaded.files[row.file];
    const auto& hunk = file.hunks[row.hunk];
    const auto line_at = [&](std::optional<std::uint32_t> at) { return at ? &hunk.lines[*at] : nullptr; };
    const auto id = fmt::format("ln-{}", index);
    const bool hovered = window.was_hovered(id);
    // The hover style asks for a frame when the pointer comes and goes, which shows the button.
    auto element = fw::div().id(id).flex_row().w_full().hover([](fw::Style&) {});
    // An added or deleted file has content on one side alone, so the split layout would leave half
    // the width empty. Its lines take the single cell whatever the layout.
    if (style.unified || file.added || file.deleted) {
        // Unified rows carry their line on the left, whatever its kind. In the split layout the
        // line may stand on either side, and the right one is tried first.
        const auto at = style.unified ? row.left : (row.right ? row.right : row.left);
        const auto* line = line_at(at);
        // Highlights are kept per side, since the old and the new text are highlighted separately.
        // In the unified layout the line's kind picks the side, so deleted lines read the old one;
        // in a file shown whole, the file's state decides.
        const bool old_side = style.unified ? (line && line->kind == LineKind::Deleted) : file.deleted;
        const auto spans =
            at ? spans_of(loaded, row.file, row.hunk, *at, old_side) : std::span<const syntax::HighlightSpan>();
        // The unified layout asks for both columns, even when one number is missing. A file that
        // was added or deleted has one meaningful number per line, so it gets a single column: old
        // numbers for a deleted file and new ones for an added file.
        CellNumbers numbers;
        if (style.unified)
            numbers = {line ? line->old_line : std::nullopt, line ? line->new_line : std::nullopt, true};
        else if (line)
            numbers.first = file.deleted ? line->old_line : line->new_line;
        std::move(element).child(line_cell(line, spans, style, numbers));
    } else {
        const auto* left = line_at(row.left);
        const auto* right = line_at(row.right);
        const auto left_spans =
            row.left ? spans_of(loaded, row.file, row.hunk, *row.left, true) : std::span<const syntax::HighlightSpan>();
        const auto right_spans = row.right ? spans_of(loaded, row.file, row.hunk, *row.right, false)
                                           : std::span<const syntax::HighlightSpan>();
        CellNumbers left_numbers{left ? left->old_line : std::nullopt, std::nullopt, false};
        // A deleted line has no number in the new file, so if one stands on the right its old
        // number is shown.
        CellNumbers right_numbers{right ? (right->kind == LineKind::Deleted ? right->old_line : right->new_line)
                                        : std::nullopt,
                                  std::nullopt, false};
        // A basis of zero for both cells makes them share the width equally. If they started from
        // the width of their text, a long line on one side would push the rule off the middle.
        std::move(element)
            .child(line_cell(left, left_spans, style, left_numbers).flex_basis(fw::px(0)))
            .child(fw::div().flex_none().w(fw::px(1)).bg(color(style.theme->border_variant)))
            .child(line_cell(right, right_spans, style, right_numbers).flex_basis(fw::px(0)));
    }
    if (hovered)
        std::move(element).child(add_note_button(index, style));
    const auto path = review::progress::display_path(file);
    const auto line_number = open_line(row, hunk);
    // The path and the line number travel with the listener by value, so a double press opens the
    // place that was drawn, without looking the row up again.
    std::move(element).on_mouse_down(fw::MouseButton::Left,
                                     [view = style.view, index, path, line_number](const fw::MouseDownEvent& event,
                                                                                   fw::Window& window, fw::App& app) {
                                         view.update(app, [&](DiffView& state, DiffView::Cx& cx) {
                                             state.press_line(index, event.click_count, path, line_number, window, cx);
                                         });
                                     });
    return fw::into_any(std::move(element));
}

// Draws a discussion as one column: a header where the place needs explaining, then the posted
// comments, then the user's drafts. A thread holds indices into the load's comments and the draft
// list, not the comments themselves.
fw::AnyElement thread_row(const row::Thread& thread, std::size_t index, const RowStyle& style, const RowState& state,
                          fw::Window& window)
{
    const auto& theme = *style.theme;
    const auto kind = anchor_kind(thread.anchor.key);
    const auto path = to_utf8_lossy(thread.anchor.path);
    auto column = fw::div().flex_col().gap(fw::rems(0.5)).max_w(fw::px(820));
    // Filled for the three kinds of anchor that have no line in the diff above them to explain the
    // thread. Threads of other kinds stay without a header.
    std::optional<std::string> header;
    if (kind == "BEYOND")
        header = fmt::format("Discussion on {} at line {}, beyond the changes shown", path, thread.anchor.line);
    else if (kind == "OUTDATED")
        header = fmt::format("Outdated discussion on {}", path);
    else if (kind == "FILE")
        header = path.empty() ? std::string("Discussion on the request") : fmt::format("Discussion on {}", path);
    if (header)
        std::move(column).child(xs_text(*header, color(theme.text_muted)));
    const auto& comments = style.loaded->comments;
    for (const auto at : thread.comments) {
        // An index past the loaded comments is passed over, and the rest of the thread is still
        // drawn. The drafts below get the same check.
        if (at >= comments.size())
            continue;
        const auto& comment = comments[at];
        const auto login = to_utf8_lossy(comment.author.login);
        // The scope names the row and the comment, with "c" for posted comments and "d" for
        // drafts. In row 5, comment 0 and draft 0 thus become "card-5-c0" and "card-5-d0" and do
        // not share an id.
        std::move(column).child(render_comment_card(comment.outdated ? fmt::format("{} · outdated", login) : login,
                                                    review::panel::relative_time(comment.created_at), false,
                                                    comment.body, std::nullopt, fmt::format("card-{}-c{}", index, at),
                                                    style, window));
    }
    if (state.drafts) {
        for (const auto at : thread.drafts)
            if (at < state.drafts->size())
                std::move(column).child(render_comment_card("you", "pending", true, (*state.drafts)[at].body, at,
                                                            fmt::format("card-{}-d{}", index, at), style, window));
    }
    auto row = fw::div()
                   .id(fmt::format("thread-{}", index))
                   .padding_x(fw::rems(1))
                   .padding_y(fw::rems(0.5))
                   .bg(color(theme.surface, 0.5f))
                   .font_family(style.ui_font)
                   .text_size(fw::px(style.base_size + 1))
                   .child(std::move(column));
    std::move(row).on_mouse_down(
        fw::MouseButton::Left, [view = style.view, index](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
            view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.press_thread(index, cx); });
        });
    return fw::into_any(std::move(row));
}

// The row itself carries nothing to draw: the field and the hint come from the state, which took
// them from the open editor. Without a field the buttons are still drawn.
fw::AnyElement comment_editor_row(std::size_t index, const RowStyle& style, const RowState& state, fw::Window& window)
{
    const auto& theme = *style.theme;
    auto column = fw::div().flex_col().gap(fw::rems(0.5)).w_full().max_w(fw::px(820));
    if (state.comment_editor)
        std::move(column).child(fw::div()
                                    .id("comment-editor")
                                    .flex_none()
                                    .flex_col()
                                    .padding(fw::rems(0.25))
                                    .rounded(6)
                                    .border(1, color(theme.border_focused))
                                    .bg(color(theme.editor_background))
                                    .font_family(style.ui_font)
                                    .text_size(fw::px(style.base_size + 1))
                                    .child(editors::bounded_field(*state.comment_editor, window)));
    // Wraps a call on the view into a mouse listener. It copies the weak handle, so a button does
    // not keep the view alive, and it passes on the window, which both calls below need.
    const auto press = [view = style.view](auto run) {
        return [view, run](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
            view.update(app, [&](DiffView& shown, DiffView::Cx& cx) { run(shown, window, cx); });
        };
    };
    auto add = fw::div()
                   .id("add-comment")
                   .flex_none()
                   .padding_x(fw::rems(0.75))
                   .padding_y(fw::rems(0.25))
                   .rounded(6)
                   .bg(color(theme.accent))
                   .text_color(color(theme.editor_background))
                   .cursor(fw::CursorStyle::PointingHand)
                   .child(fw::text("Add review comment"))
                   .on_mouse_down(fw::MouseButton::Left, press([](DiffView& shown, fw::Window& window, auto& cx) {
                                      shown.submit_comment(window, cx);
                                  }));
    auto cancel = fw::div()
                      .id("cancel-comment")
                      .flex_none()
                      .padding_x(fw::rems(0.75))
                      .padding_y(fw::rems(0.25))
                      .rounded(6)
                      .cursor(fw::CursorStyle::PointingHand)
                      .hover([hover = color(theme.ghost_element_hover)](fw::Style& s) { s.background = hover; })
                      .child(fw::text("Cancel"))
                      .on_mouse_down(fw::MouseButton::Left, press([](DiffView& shown, fw::Window& window, auto& cx) {
                                         shown.cancel_comment(window, cx);
                                     }));
    std::move(column).child(fw::div()
                                .flex_row()
                                .items(fw::Align::Center)
                                .gap(fw::rems(0.5))
                                .font_family(style.ui_font)
                                .text_size(fw::px(style.ui_size))
                                .child(std::move(add))
                                .child(std::move(cancel))
                                .child(xs_text(state.comment_hint, color(theme.text_muted))));
    // The key context sits on the outermost element, so that key bindings for the comment editor
    // can apply while the focus is inside this row.
    return fw::into_any(fw::div()
                            .id(fmt::format("comment-editor-row-{}", index))
                            .key_context("CommentEditor")
                            .padding_x(fw::rems(1))
                            .padding_y(fw::rems(0.5))
                            .bg(color(theme.surface, 0.5f))
                            .child(std::move(column)));
}

fw::AnyElement note_row(const row::Note& note, const RowStyle& style)
{
    return fw::into_any(fw::div()
                            .padding_x(fw::rems(1))
                            .padding_y(fw::rems(0.5))
                            .font_family(style.ui_font)
                            .text_size(fw::px(style.ui_size))
                            .text_color(color(style.theme->text_muted))
                            .child(fw::text(note_text(style.loaded->files[note.file]))));
}

fw::AnyElement description_row(const RowStyle& style, fw::Window& window)
{
    const auto& theme = *style.theme;
    // A load without request details gives an empty body, so the frame is drawn with nothing in
    // it.
    const auto body = style.loaded->detail ? style.loaded->detail->body : std::string();
    // Without a Markdown renderer the source is shown as plain text. It is made valid UTF-8 in
    // that branch, while the renderer receives the body as it is.
    auto shown = style.markdown ? style.markdown->render_text(body, "description", window)
                                : fw::into_any(fw::text(to_utf8_lossy(body)));
    return fw::into_any(fw::div()
                            .padding_x(fw::rems(1))
                            .padding_y(fw::rems(0.75))
                            .child(fw::div()
                                       .padding(fw::rems(0.75))
                                       .rounded(6)
                                       .bg(color(theme.surface))
                                       .border(1, color(theme.border_variant))
                                       .font_family(style.ui_font)
                                       .text_size(fw::px(style.base_size + 1))
                                       .child(std::move(shown))));
}

// Shows a Markdown file as blocks and not as lines. The block diff comes from the shared cache, so
// drawing the row again does not compare the texts again, and its operations are then drawn from
// top to bottom.
fw::AnyElement rendered_row(const row::Rendered& rendered, std::size_t index, const RowStyle& style, fw::Window& window)
{
    const auto& theme = *style.theme;
    std::shared_ptr<const MarkdownBlockDiff> diff;
    if (style.markdown && style.rendered_diffs)
        diff = style.rendered_diffs->get(rendered.file, *style.loaded, *style.markdown);
    // Without a diff the header reports 0 changed blocks, and the row ends after it.
    const auto changed = diff ? changed_block_count(diff->ops()) : 0;
    auto row = fw::div()
                   .id(fmt::format("rendered-{}", index))
                   .flex_col()
                   .padding_x(fw::rems(0.75))
                   .padding_y(fw::rems(0.5))
                   .gap(fw::rems(0.25))
                   .font_family(style.ui_font)
                   .text_size(fw::px(style.ui_size))
                   .child(fw::div()
                              .text_color(color(theme.text_muted))
                              .child(fw::text(rendered_header(changed, style.rendered_key))));
    if (!diff)
        return fw::into_any(std::move(row));
    // Each side's blocks keep their own indices, so one scope per side keeps every id apart.
    const auto blocks = [&](MarkdownSide side, std::pair<std::size_t, std::size_t> range) {
        // Built from the file's index and the side, not from the row's index, so the scope stays
        // the same when rows above are folded or added.
        const auto scope = fmt::format("rendered-{}-{}", rendered.file, side == MarkdownSide::Old ? "old" : "new");
        return style.markdown->render_range(diff, side, range.first, range.second, scope, window);
    };
    // Frames the blocks of one side with a coloured left edge and background. The position of the
    // operation is part of the id, so that several deletions in one file stay apart.
    const auto marked = [&](MarkdownSide side, std::pair<std::size_t, std::size_t> range, std::size_t at) {
        const bool old = side == MarkdownSide::Old;
        return fw::div()
            .id(fmt::format("rendered-{}-{}-{}", index, old ? "deleted" : "inserted", at))
            .flex_col()
            .min_w(fw::px(0))
            .border_edges({0, 0, 0, 2}, color(old ? theme.deleted : theme.created))
            .bg(color(old ? theme.diff_removed : theme.diff_added))
            .children(blocks(side, range));
    };
    const auto& ops = diff->ops();
    for (std::size_t at = 0; at < ops.size(); ++at) {
        const auto& op = ops[at];
        switch (op.kind) {
        case MarkdownBlockOp::Kind::Equal:
            // Equal blocks are drawn once, from the new side. The other cases take the side that
            // has the blocks: old for a deletion, new for an insertion.
            std::move(row).children(blocks(MarkdownSide::New, op.new_range));
            break;
        case MarkdownBlockOp::Kind::Delete:
            std::move(row).child(marked(MarkdownSide::Old, op.old_range, at));
            break;
        case MarkdownBlockOp::Kind::Insert:
            std::move(row).child(marked(MarkdownSide::New, op.new_range, at));
            break;
        case MarkdownBlockOp::Kind::Replace:
            // Old and new stand next to each other, and the zero basis gives both the same width
            // however long their blocks are.
            std::move(row).child(
                fw::div()
                    .id(fmt::format("rendered-{}-replaced-{}", index, at))
                    .flex_row()
                    .w_full()
                    .child(marked(MarkdownSide::Old, op.old_range, at).flex_1().flex_basis(fw::px(0)))
                    .child(marked(MarkdownSide::New, op.new_range, at).flex_1().flex_basis(fw::px(0))));
            break;
        }
    }
    return fw::into_any(std::move(row));
}

}  // namespace

fw::AnyElement render_row(const Row& row, std::size_t index, const RowStyle& style, const RowState& state,
                          fw::Window& window)
{
    // The drawing functions below use the load and the theme without asking again, so a style that
    // lacks either stops here with an empty element.
    if (!style.loaded || !style.theme)
        return fw::into_any(fw::div());
    // The row's type picks the function at compile time. Open and reviewed hunks share one, told
    // apart by the flag. The last branch takes Rendered without naming it, so a new row type needs
    // its own branch above it.
    return std::visit(
        [&](const auto& value) -> fw::AnyElement {
            using R = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<R, row::FileHeader>)
                return file_header(value, index, style, state);
            else if constexpr (std::is_same_v<R, row::HunkHeader>)
                return hunk_header(value.file, value.hunk, index, false, style, state);
            else if constexpr (std::is_same_v<R, row::ReviewedHunk>)
                return hunk_header(value.file, value.hunk, index, true, style, state);
            else if constexpr (std::is_same_v<R, row::Line>)
                return line_row(value, index, style, window);
            else if constexpr (std::is_same_v<R, row::Shared<row::Thread>>)
                return thread_row(*value, index, style, state, window);
            else if constexpr (std::is_same_v<R, row::Shared<row::CommentEditor>>)
                return comment_editor_row(index, style, state, window);
            else if constexpr (std::is_same_v<R, row::Description>)
                return description_row(style, window);
            else if constexpr (std::is_same_v<R, row::Note>)
                return note_row(value, style);
            else
                return rendered_row(value, index, style, window);
        },
        row);
}

// The returned function owns the style and the state, so the list can call it for a row long after
// both arguments are gone. They hold shared pointers, so the captured rows and sets are not copied
// again.
std::function<fw::AnyElement(std::size_t, fw::Window&, fw::App&)> row_item(RowStyle style, RowState state)
{
    return [style = std::move(style), state = std::move(state)](std::size_t index, fw::Window& window,
                                                                fw::App&) -> fw::AnyElement {
        // The list may ask for an index that this snapshot of the rows does not have. It then gets
        // an empty element, as it does when there are no rows.
        if (!state.rows || index >= state.rows->size())
            return fw::into_any(fw::div());
        return render_row((*state.rows)[index], index, style, state, window);
    };
}

// ---- the file list ----

FileEntry file_entry_facts(const FileDiff& file, const std::set<std::string>& reviewed,
                           const std::set<std::string>& partially_staged, bool current)
{
    // The path as it is serves the two set lookups, and the lossy one is what the entry shows.
    const auto path = review::progress::display_path(file);
    FileEntry entry;
    entry.path = to_utf8_lossy(path);
    const std::filesystem::path parsed(path);
    const auto name = parsed.filename();
    // A path that ends in a slash has an empty file name, and "." and ".." say nothing on their
    // own. Such a path is shown whole as the name, without a folder. For "src/ui/a.cpp" the name
    // is "a.cpp" and the folder "src/ui", while "docs/" stays "docs/".
    const bool plain = !name.empty() && name != "." && name != "..";
    entry.name = plain ? to_utf8_lossy(name.string()) : entry.path;
    entry.folder = plain && parsed.has_parent_path() ? to_utf8_lossy(parsed.parent_path().string()) : std::string();
    entry.reviewed = reviewed.contains(path);
    entry.current = current;
    entry.partially_staged = partially_staged.contains(path);
    std::tie(entry.added, entry.deleted) = line_counts(file);
    return entry;
}

// Draws what file_entry_facts worked out: an icon, the name with its folder, and the counts. The
// index serves the ids and the press, where it has to be the file's index in the load, because
// press_file_entry compares it with the file of a header row.
fw::Div file_entry(const FileDiff& file, std::size_t index, const std::set<std::string>& reviewed,
                   const std::set<std::string>& partially_staged, bool current, const theme::Theme& theme,
                   fw::WeakEntity<DiffView> view)
{
    const auto entry = file_entry_facts(file, reviewed, partially_staged, current);
    const auto tip = entry.partially_staged
                         ? fmt::format("{} · Partially staged: more changes remain unstaged", entry.path)
                         : entry.path;
    auto row = fw::div()
                   .id(fmt::format("df-{}", index))
                   .flex_row()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.375))
                   .padding_edges({fw::px(0), fw::rems(0.5), fw::px(0), fw::px(10)})
                   .h(fw::px(26))
                   .cursor(fw::CursorStyle::PointingHand)
                   .tooltip_with(tip, ui::tooltip(tip))
                   .hover([hover = color(theme.ghost_element_hover)](fw::Style& s) { s.background = hover; });
    if (current)
        std::move(row).bg(color(theme.element_selected));
    // The check mark replaces the file's icon, so a reviewed entry keeps its width; its name is
    // muted further down.
    if (entry.reviewed)
        std::move(row).child(ui::icon_sized("check", 12, theme.success));
    else
        std::move(row).child(
            ui::icon_sized(ui::icon_for_path(std::filesystem::path(entry.path)), 12, theme.text_muted));
    // The name keeps its full width and the folder may shrink and be cut short, so in a narrow
    // list the folder gives way first.
    auto names = fw::div()
                     .flex_1()
                     .min_w(fw::px(0))
                     .overflow_hidden()
                     .flex_row()
                     .items(fw::Align::End)
                     .gap(fw::rems(0.25))
                     .child(fw::div()
                                .id(fmt::format("df-name-{}", index))
                                .flex_none()
                                .whitespace_nowrap()
                                .text_color(color(entry.reviewed ? theme.text_muted : theme.text))
                                .child(fw::text(entry.name)));
    if (!entry.folder.empty())
        std::move(names).child(fw::div()
                                   .id(fmt::format("df-folder-{}", index))
                                   .min_w(fw::px(0))
                                   .truncate()
                                   .text_size(fw::rems(extra_small))
                                   .text_color(color(theme.text_muted))
                                   .child(fw::text(entry.folder)));
    // The least width of the counts holds their column steady between entries with short and long
    // numbers, up to the point where the numbers need more room.
    std::move(row)
        .child(std::move(names))
        .child(fw::div()
                   .flex_none()
                   .flex_row()
                   .justify(fw::Justify::End)
                   .min_w(fw::px(58))
                   .gap(fw::rems(0.25))
                   .text_size(fw::rems(extra_small))
                   .child(fw::div().text_color(color(theme.created)).child(fw::text(fmt::format("+{}", entry.added))))
                   .child(fw::div()
                              .text_color(color(theme.deleted))
                              .child(fw::text(fmt::format("\u2212{}", entry.deleted)))));
    // Placed absolutely, so the bar that marks the current file does not push the icon and the
    // name aside.
    if (current)
        std::move(row).child(
            fw::div().absolute().left(fw::px(0)).top(fw::px(0)).bottom(fw::px(0)).w(fw::px(2)).bg(color(theme.accent)));
    // Taken from the file again because the entry holds the lossy form, which might not name the
    // file that press_file_entry has to unfold.
    const auto path = review::progress::display_path(file);
    return std::move(row).on_mouse_down(
        fw::MouseButton::Left, [view, index, path](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
            view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.press_file_entry(index, path, cx); });
        });
}

fw::Listener<fw::MouseDownEvent> symbol_press(fw::WeakEntity<DiffView> view, std::size_t file, std::size_t hunk)
{
    return [view = std::move(view), file, hunk](const fw::MouseDownEvent& event, fw::Window&, fw::App& app) {
        // The listener tests the button itself, as it does not know for which buttons the caller
        // registers it. Other presses do nothing.
        if (event.button != fw::MouseButton::Left)
            return;
        view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.press_symbol(file, hunk, cx); });
    };
}

// ---- comments ----

namespace {

// A card draws the head of a long body: the rest would cost every frame and show nothing more.
constexpr std::size_t card_body_bytes = 16 * 1024;
// Whichever limit is met first ends the head, so both many short lines and one huge line are cut.
constexpr std::size_t card_body_lines = 120;

// Walks the body byte by byte up to the first limit. A body of 200 short lines stops after its
// 120th line break, and an ellipsis stands for the rest.
std::string card_text(const std::string& body)
{
    std::size_t end = 0;
    std::size_t lines = 0;
    while (end < body.size() && end < card_body_bytes && lines < card_body_lines) {
        if (body[end] == '\n')
            ++lines;
        ++end;
    }
    // The walk reached the end, so the text is complete. A body that ends exactly on a limit comes
    // out here as well and gets no ellipsis.
    if (end >= body.size())
        return to_utf8_lossy(body);
    // Back to the start of a character, so that the cut leaves no broken sequence of its own.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    // The byte at the cut is the first one left out. If it was the second byte of a two-byte
    // character, the loop above stepped back to the first, so that character is dropped whole.
    return to_utf8_lossy(std::string_view(body).substr(0, end)) + "\u2026";
}

}  // namespace

// The text is shortened the same way with and without a renderer. The scope is what the renderer
// gets to tell this body from the others on screen.
fw::AnyElement comment_card_body(const std::string& text, std::string scope, const RowStyle& style, fw::Window& window)
{
    auto body = fw::div().text_size(fw::rems(small));
    if (style.markdown)
        return fw::into_any(
            std::move(body).child(style.markdown->render_text(card_text(text), std::move(scope), window)));
    return fw::into_any(std::move(body).child(fw::text(card_text(text))));
}

// Draws posted comments and drafts alike. Pending changes the look, with a tag and an accent
// border, while the draft index decides whether there is a Delete button, so the two can be set
// independently.
fw::Div render_comment_card(std::string author, std::string time, bool pending, const std::string& body,
                            std::optional<std::size_t> draft, std::string scope, const RowStyle& style,
                            fw::Window& window)
{
    const auto& theme = *style.theme;
    auto header =
        fw::div()
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.375))
            .text_size(fw::rems(extra_small))
            .child(ui::icon_sized("user", 12, theme.text_muted))
            .child(fw::div().flex_none().font_weight(fw::FontWeight::Semibold).child(fw::text(std::move(author))))
            .child(fw::div().flex_none().text_color(color(theme.text_muted)).child(fw::text(std::move(time))));
    if (pending)
        std::move(header).child(fw::div()
                                    .flex_none()
                                    .padding_x(fw::rems(0.375))
                                    .rounded(9999)
                                    .bg(color(theme.accent, 0.2f))
                                    .text_color(color(theme.accent))
                                    .child(fw::text("Pending")));
    // The empty element that grows pushes the button to the right edge of the header.
    if (draft) {
        std::move(header)
            .child(fw::div().flex_1())
            .child(fw::div()
                       .id(fmt::format("del-{}", *draft))
                       .flex_none()
                       .cursor(fw::CursorStyle::PointingHand)
                       .text_color(color(theme.text_muted))
                       .hover([hover = color(theme.error)](fw::Style& s) { s.text.color = hover; })
                       .child(fw::text("Delete"))
                       .on_mouse_down(fw::MouseButton::Left, [view = style.view, index = *draft](
                                                                 const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                           // The index is the draft's place in the list when the card was drawn,
                           // and remove_draft is given nothing else to find it by.
                           view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.remove_draft(index, cx); });
                       }));
    }
    return fw::div()
        .flex_col()
        .gap(fw::rems(0.25))
        .padding(fw::rems(0.5))
        .rounded(6)
        .border(1, pending ? color(theme.accent, 0.6f) : color(theme.border))
        .child(std::move(header))
        .child(fw::div().overflow_hidden().child(comment_card_body(body, std::move(scope), style, window)));
}

// Finds the same line's number in the other version of the file. With a context line that is 10 in
// the old file and 12 in the new one, RIGHT and 12 give 10, and LEFT and 10 give 12. Added and
// deleted lines have no counterpart and give none, as do lines outside the hunks and other side
// names.
std::optional<std::uint64_t> other_side_line(const FileDiff& file, std::string_view side, std::uint64_t line)
{
    const bool right = side == "RIGHT";
    if (!right && side != "LEFT")
        return std::nullopt;
    for (const auto& hunk : file.hunks) {
        for (const auto& shown : hunk.lines) {
            if (shown.kind != LineKind::Context)
                continue;
            const auto here = right ? shown.new_line : shown.old_line;
            if (here && *here == line) {
                const auto there = right ? shown.old_line : shown.new_line;
                return there ? std::optional<std::uint64_t>(*there) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::vector<review::gh::DraftComment> prune_drafts(std::vector<review::gh::DraftComment> drafts)
{
    std::erase_if(drafts, [](const review::gh::DraftComment& draft) { return !draft.in_reply_to && draft.line != 0; });
    return drafts;
}

// ---- the view's side ----

namespace {

std::vector<std::string> families(const settings::FontDescription& font)
{
    // The order matters: the chosen family comes first and the fallbacks follow in the order of
    // the settings.
    std::vector<std::string> names{font.family};
    names.insert(names.end(), font.fallbacks.begin(), font.fallbacks.end());
    return names;
}

// Replaces the shared copy only when the value has changed, so states made in between share one
// copy. The old copy is left untouched, and a row function that still holds it keeps a consistent
// picture.
template <class T>
void share(std::shared_ptr<const T>& shared, const T& value)
{
    if (!shared || *shared != value)
        shared = std::make_shared<const T>(value);
}

}  // namespace

// Gathers what stays the same for the rows of one list: the load, the layout, the fonts and the
// theme. It holds the load by shared pointer, so the rows can still be drawn if the view moves on
// to another load.
RowStyle DiffView::row_style(Cx& cx) const
{
    RowStyle style;
    style.view = cx.weak_entity();
    style.loaded = m_shown.loaded();
    style.unified = m_layout.unified();
    style.markdown = m_hooks.markdown;
    if (style.markdown) {
        // The rendered diffs are kept from one call to the next and replaced when they belong to
        // another load. Styles handed out earlier keep the old cache through their own pointer.
        if (!m_rendered_diffs || !m_rendered_diffs->serve(style.loaded))
            m_rendered_diffs = std::make_shared<RenderedDiffs>(style.loaded);
        style.rendered_diffs = m_rendered_diffs;
    }
    // Without settings a default theme is made, because render_row draws nothing without one. The
    // fonts and sizes then keep the defaults of RowStyle.
    if (const auto* settings = cx.try_global<settings::Settings>()) {
        style.theme = settings->theme();
        style.ui_font = families(settings->ui_font());
        style.editor_font = families(settings->editor_font());
        style.ui_size = settings->ui_text_size();
        style.base_size = settings->editor_text_size();
    } else {
        style.theme = std::make_shared<const theme::Theme>();
    }
    // Looked up again for each style, so the hint follows a change of the key map.
    style.rendered_key = key_of(cx.app(), "review::ToggleRendered");
    return style;
}

// Copies what the rows need from the view, so that drawing does not read the view itself. The copy
// of the rows is renewed when there is none or when the row count differs. The contents are not
// compared, so a rebuild that ends with the same count relies on m_shared_rows having been
// dropped.
RowState DiffView::row_state() const
{
    // A partial list may have been finished since the copy, when a key needed every row.
    if (!m_shared_rows || m_shared_rows->size() != m_shown.built_rows().size())
        m_shared_rows = std::make_shared<const std::vector<Row>>(m_shown.built_rows());
    share(m_shared_reviewed, m_review.reviewed_files());
    share(m_shared_collapsed, m_review.collapsed_files());
    RowState state;
    state.rows = m_shared_rows;
    state.reviewed_files = m_shared_reviewed;
    state.collapsed_files = m_shared_collapsed;
    const auto& rows = m_shown.built_rows();
    // The active row may lie past the end of the rows, as in an empty list. The active file then
    // stays unset, and no header shows a staging button.
    if (m_shown.active() < rows.size())
        state.active_file = file_of(rows[m_shown.active()]);
    state.active_hunk = hunk_at(rows, m_shown.active());
    // Reverting is offered for uncommitted changes and for changes since a baseline; with other
    // sources the button is left out and not just disabled.
    state.revert_offered = std::holds_alternative<source::Uncommitted>(m_source) ||
                           std::holds_alternative<source::SinceBaseline>(m_source);
    // Buttons are disabled while a load or an index operation runs, and after a failed load, so
    // that no action starts from rows that are about to be replaced or could not be read.
    state.actions_enabled = !m_load.loading() && !m_index.busy() && !m_load.error();
    // Sources other than staging leave the field at its default.
    if (const auto* staging = std::get_if<source::Staging>(&m_source))
        state.staging = staging->next_commit ? StagingTab::NextCommit : StagingTab::Unstaged;
    share(m_shared_drafts, m_comments.drafts());
    state.drafts = m_shared_drafts;
    if (const auto& open = m_comments.editor()) {
        state.comment_editor = open->field;
        state.comment_hint = open->hint;
    }
    return state;
}

// The style and the state are taken once here and shared by the rows, so rows drawn in one pass
// agree with each other. The list calls the row function by index, with the handle that also holds
// its scroll position.
fw::List DiffView::render_rows(fw::Window&, Cx& cx) const
{
    return fw::list("diff-rows", m_shown.list_handle(), row_item(row_style(cx), row_state())).flex_1();
}

// Makes the row active before anything else, then opens the file on a double press. The focus goes
// to the diff view, so that its keys work after a press even if a text field had the focus before.
void DiffView::press_line(std::size_t row, int clicks, const std::string& path, std::uint64_t line, fw::Window& window,
                          Cx& cx)
{
    m_shown.set_active(row);
    if (clicks >= 2)
        open_file_at(path, line, cx);
    window.focus(m_focus);
    cx.notify();
}

void DiffView::press_add_note(std::size_t row, fw::Window& window, Cx& cx)
{
    // Comes first because add_comment is given no row.
    m_shown.set_active(row);
    add_comment(window, cx);
}

void DiffView::press_thread(std::size_t row, Cx& cx)
{
    m_shown.set_active(row);
    cx.notify();
}

// The file has to be unfolded and the rows rebuilt before the search, since unfolding shifts the
// rows below it. The header is found by file index and selected; if there is none, the active row
// stays as it is.
void DiffView::press_file_entry(std::size_t file, const std::string& path, Cx& cx)
{
    m_review.expand(path);
    rebuild_rows();
    for (std::size_t i = 0; i < m_shown.rows().size(); ++i) {
        if (const auto* header = std::get_if<row::FileHeader>(&m_shown.rows()[i]); header && header->file == file) {
            select(i, cx);
            break;
        }
    }
    cx.notify();
}

// Goes to a hunk as press_file_entry goes to a file. It looks for open hunk headers, so a hunk
// shown as a reviewed row is not found and the active row does not move.
void DiffView::press_symbol(std::size_t file, std::size_t hunk, Cx& cx)
{
    // The file index was captured when the symbol was drawn, and the load may be gone or shorter
    // by now. In that case nothing is unfolded, and the search below decides by the rows alone.
    if (m_load.loaded() && file < m_load.loaded()->files.size())
        m_review.expand(review::progress::display_path(m_load.loaded()->files[file]));
    rebuild_rows();
    for (std::size_t i = 0; i < m_shown.rows().size(); ++i) {
        if (const auto* header = std::get_if<row::HunkHeader>(&m_shown.rows()[i]);
            header && header->file == file && header->hunk == hunk) {
            set_active(i, cx);
            break;
        }
    }
    cx.notify();
}

}  // namespace orv::diff_view
