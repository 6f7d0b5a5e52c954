/*
 * Turns pasted text into a list of file locations that can be walked and opened, and draws it. An
 * edit of the input is parsed at once; after a short pause the references are resolved on a
 * background task, and the result replaces the locations, from which the rows are rebuilt. A
 * generation counter ties each request to its result, so that an outdated one is dropped. Rows
 * name locations by index, so the two must be replaced together. Each frame draws from shared
 * snapshots of both, and opening a hit is sent out as an event.
 */
#include "workspace/trace_view/trace_view.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "actions.h"
#include "editor/element/element.h"
#include "editor/view.h"
#include "framework/key_text.h"
#include "framework/list.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/language.h"
#include "text/buffer.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"
#include "workspace/project_views.h"

namespace orv::workspace::trace_view {

namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

// Element sizes are written for the default rem of 16 pixels where the framework takes pixels.
constexpr float rem_px = 16;
// 0.75 of 16 gives 12 pixels.
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float gutter_width = 44;
constexpr float preview_line_height = 1.45f;
// Upper limit on highlighter updates per preview, so that the loop in highlight_preview ends even
// if no update reports true.
constexpr int highlight_rounds = 10;
// Blanks put in for a tab, whatever column it stands in: there are no tab stops.
constexpr std::size_t tab_width = 4;

// The cast turns the signed count of count_if into the unsigned type that status_text compares and
// subtracts.
std::size_t found_count(const std::vector<Location>& locations)
{
    return static_cast<std::size_t>(
        std::count_if(locations.begin(), locations.end(), [](const Location& l) { return l.resolved.has_value(); }));
}

}  // namespace

// Compares neighbours only and keeps the order of the references. Displays a, a, b, a give File a,
// Hit 0, Hit 1, File b, Hit 2, File a, Hit 3, so a file can have more than one header.
std::vector<Row> rows_of(const std::vector<Location>& locations)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < locations.size(); ++i) {
        // The test for i == 0 must come first, as it keeps i - 1 from wrapping below zero. The
        // header takes its resolved flag from the first location of its run.
        if (i == 0 || locations[i].display != locations[i - 1].display)
            rows.emplace_back(row::File{locations[i].display, locations[i].resolved.has_value()});
        rows.emplace_back(row::Hit{i});
    }
    return rows;
}

std::string status_text(const std::vector<Location>& locations, bool resolving)
{
    // Checked first because the locations of the previous request are still held while a new one
    // runs, and their counts would be out of date.
    if (resolving)
        return "Resolving…";
    if (locations.empty())
        return {};
    const auto found = found_count(locations);
    if (found == locations.size())
        return fmt::format("{} locations", locations.size());
    // The first number counts the resolved locations only: five locations of which three resolved
    // give "3 locations · 2 not found".
    return fmt::format("{} locations · {} not found", found, locations.size() - found);
}

std::string hint_text(const config::Config& config, fw::KeyPlatform platform)
{
    // The context matters: the first two keys are pressed while the input has the focus and are
    // looked up for "Editor", the others while the list has it and are looked up for "TraceView",
    // the name render gives the tab's root.
    const auto keys = [&](std::string_view action, std::string_view context) {
        return keymap::hint_keys(config, action, context, platform);
    };
    // The walking keys are the list's: the input keeps its own, so the hint names the way down too.
    return fmt::format(
        "{} jump to the first hit · {} to the list · {} {} {} walk it · {} back to the editor",
        keys(act::editor::NewlineBelow::action_name, "Editor"), keys(act::editor::MoveDown::action_name, "Editor"),
        keys(act::picker::SelectPrevious::action_name, "TraceView"),
        keys(act::picker::SelectNext::action_name, "TraceView"), keys(act::picker::Confirm::action_name, "TraceView"),
        keys(act::workspace::FocusEditor::action_name, "TraceView"));
}

// Builds the widened text and a table of old to new offsets in one pass, then moves the spans
// through the table. For a tab followed by "ab" the table is 0, 4, 5, 6, so a span 1 to 3 becomes
// 4 to 6.
ShownLine shown_line(const PreviewLine& line)
{
    ShownLine shown;
    // Where each byte of the line lands once the tabs before it are widened.
    std::vector<std::size_t> moved(line.text.size() + 1);
    for (std::size_t i = 0; i < line.text.size(); ++i) {
        moved[i] = shown.text.size();
        if (line.text[i] == '\t')
            shown.text.append(tab_width, ' ');
        else
            shown.text.push_back(line.text[i]);
    }
    // The extra last entry serves exclusive ends: a span may end at the length of the text, one
    // past its last byte.
    moved[line.text.size()] = shown.text.size();
    for (const auto& span : line.spans) {
        // Both ends are cut to the text so that the table is never read out of range. Start is
        // limited first because std::clamp needs its lower bound to be no greater than its upper
        // one; a span whose end lies before its start becomes empty.
        const auto start = std::min(span.start, line.text.size());
        const auto end = std::clamp(span.end, start, line.text.size());
        shown.spans.push_back({span.key, moved[start], moved[end]});
    }
    // Comes after the spans are moved, so those of an empty line stay 0 to 0 and the blank is
    // drawn as plain text.
    if (shown.text.empty())
        shown.text = " ";
    return shown;
}

std::vector<PreviewSpan> highlight_preview(const std::filesystem::path& file, std::string_view text)
{
    const auto language = syntax::language_for_path(file);
    // Plain text has nothing to highlight, so it leaves before a buffer and a highlighter are
    // built.
    if (language == syntax::LanguageId::PlainText)
        return {};
    text::Buffer buffer{std::string(text)};
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    // Stops at the first update that returns true. After the last round the spans are taken from
    // whatever state the highlighter has reached.
    for (int round = 0; round < highlight_rounds; ++round) {
        if (highlighter.update(buffer))
            break;
    }
    std::vector<PreviewSpan> spans;
    // The buffer holds nothing but the preview, so these offsets already count from the start of
    // the text, as PreviewHighlighter requires.
    for (const auto& span : highlighter.highlights(0, static_cast<ByteOffset>(text.size()), buffer))
        spans.push_back(
            {std::string(span.key), static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end)});
    return spans;
}

// The input is made before the subscription that listens to it. The resolver parameter replaces
// the whole lookup, both the project's files and the disk.
TraceView TraceView::create(std::filesystem::path root, Files files, fw::Window& window, Cx& cx, Resolver resolver)
{
    TraceView view;
    view.m_input = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText,
                                                 editor::EditorMode::auto_height(input_max_lines), window, field_cx);
        field.set_placeholder("Paste a stack trace, compiler output, or path:line references");
        return field;
    });
    view.m_subscriptions.push_back(cx.subscribe(view.m_input, [](TraceView& self, const editor::EditorEvent& event,
                                                                 Cx& inner) { self.on_input_event(event, inner); }));
    view.m_focus_handle = window.focus_handle();
    view.m_root = std::move(root);
    // A null list leaves the member's empty one in place: m_files must never be null, since
    // schedule_parse hands it to work that dereferences it.
    if (files)
        view.m_files = std::move(files);
    if (resolver) {
        view.m_resolver = std::move(resolver);
    } else {
        // Captures nothing and works from its arguments alone, because it runs on a background
        // task. The home folder is looked up anew for each request.
        view.m_resolver = [](const std::filesystem::path& at, std::span<const std::string> listed,
                             std::vector<RawRef> refs) {
            return resolve_all(at, listed, std::move(refs), ResolveEnvironment{home_folder(), &highlight_preview});
        };
    }
    return view;
}

std::string TraceView::text(const fw::AppContext& cx) const { return m_input.read(cx).buffer().text().to_string(); }

fw::FocusHandle TraceView::input_focus_handle(const fw::App& app) const { return m_input.read(app).focus_handle(); }

void TraceView::on_input_event(const editor::EditorEvent& event, Cx& cx)
{
    if (std::holds_alternative<editor::event::Changed>(event)) {
        schedule_parse(cx);
    } else if (std::holds_alternative<editor::event::Enter>(event)) {
        // Opening a hit also moves the focus, which needs a window, and none is at hand here. The
        // flag leaves the jump to the next render, which notify asks for.
        m_jump_pending = true;
        cx.notify();
    } else if (std::holds_alternative<editor::event::Cancel>(event)) {
        cx.emit(trace_event::Dismissed{});
    }
}

// Does not parse by itself: that follows from the editor's Changed event, which reaches
// on_input_event.
void TraceView::set_text(std::string_view text, Cx& cx)
{
    m_input.update(cx, [&](editor::Editor& field, editor::Editor::Cx& field_cx) {
        // The selections have to be read before the text is replaced, as the buffer is given them
        // along with the new text.
        std::vector<ByteRange> before;
        for (const auto& s : field.selections().selections())
            before.push_back({s.anchor, s.head});
        field.buffer_mut().set_text(text, before);
        // The caret goes to 0 before after_edit runs, because the old offsets may lie past the end
        // of a shorter new text.
        field.set_selections({text::Selection{std::nullopt, 0, 0}}, 0);
        field.after_edit(field_cx);
        field.select({text::Selection{std::nullopt, 0, 0}}, 0, field_cx);
    });
}

void TraceView::schedule_parse(Cx& cx)
{
    // Raised before anything else, even when no reference is found, so that the result of an
    // earlier request no longer matches and apply ignores it.
    const auto generation = ++m_generation;
    auto refs = parse_references(text(cx));
    // Both tasks are dropped before the check for an empty result, so clearing the input also ends
    // the work for the old text.
    m_pause = {};
    m_resolve = {};
    // With nothing to resolve the list empties at once, without the pause. No selection survives,
    // since rebuild_rows drops one that lies past the last row.
    if (refs.empty()) {
        m_locations = std::make_shared<const std::vector<Location>>();
        m_resolving = false;
        rebuild_rows();
        cx.notify();
        return;
    }
    // The old locations and rows stay on show until apply replaces them; only the status text
    // changes now.
    m_resolving = true;
    cx.notify();
    // Each edit replaces the pause, so a burst is resolved once: edits at 0, 30 and 60
    // milliseconds lead to a single resolution at about 110. The lambda is mutable so that it can
    // move the references on.
    m_pause = cx.after(resolve_pause, [generation, refs = std::move(refs)](TraceView& self, Cx& inner) mutable {
        if (self.m_generation != generation)
            return;
        // The work gets its own copies of the resolver and the root and a share of the file list,
        // so it touches no member of the view from the background, and the list lives until the
        // work is done even if set_project replaces it.
        auto work = [resolver = self.m_resolver, root = self.m_root, files = self.m_files,
                     refs = std::move(refs)]() mutable { return resolver(root, *files, std::move(refs)); };
        self.m_resolve = inner.spawn_background(
            std::move(work), [generation](TraceView& view, std::vector<Location> locations, Cx& apply_cx) {
                view.apply(generation, std::move(locations), apply_cx);
            });
    });
}

void TraceView::apply(std::uint64_t generation, std::vector<Location> locations, Cx& cx)
{
    // A newer edit or project has started its own request, which now owns the resolving flag and
    // the list, so nothing may be changed here.
    if (generation != m_generation)
        return;
    m_resolving = false;
    // Must come before rebuild_rows, which reads the new locations.
    m_locations = std::make_shared<const std::vector<Location>>(std::move(locations));
    rebuild_rows();
    // Overrides whatever was selected before, since row indexes of the old list mean nothing in
    // the new one. With any location at all this is row 1, as row 0 is a file header.
    m_selected = first_hit();
    cx.notify();
}

// Call it after every change of m_locations: it brings the rows, the snapshot for drawing and the
// list's item count back in step.
void TraceView::rebuild_rows()
{
    m_rows = rows_of(*m_locations);
    // A new vector is made instead of changing the old one, because row builders of an earlier
    // frame may still hold that.
    m_shown_rows = std::make_shared<const std::vector<Row>>(m_rows);
    m_list->reset(m_rows.size());
    // Checks the bound only, not what kind of row the index now names. Callers that bring in new
    // locations set or clear the selection themselves.
    if (m_selected && *m_selected >= m_rows.size())
        m_selected.reset();
}

// Empty only when there are no rows, since rows_of follows each file header with a hit.
std::optional<std::size_t> TraceView::first_hit() const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (std::holds_alternative<row::Hit>(m_rows[i]))
            return i;
    }
    return std::nullopt;
}

// Does nothing without a valid selection, on a file header or for a location that was not found,
// so callers need no checks of their own.
void TraceView::open_selected(Cx& cx)
{
    if (!m_selected || *m_selected >= m_rows.size())
        return;
    const auto* hit = std::get_if<row::Hit>(&m_rows[*m_selected]);
    if (!hit)
        return;
    const auto& location = (*m_locations)[hit->index];
    // Unresolved locations can be selected and walked over, but have no path to open.
    if (!location.resolved)
        return;
    cx.emit(trace_event::OpenLocation{*location.resolved, location.line, location.col});
}

// Expects the index of a hit row; the walking methods get theirs from a search for row::Hit.
// Selecting does not open anything.
void TraceView::select(std::size_t index, Cx& cx)
{
    m_selected = index;
    m_list->reveal_item(index);
    cx.notify();
}

void TraceView::select_next(Cx& cx)
{
    // File headers are skipped because only row::Hit is searched for. When the search finds
    // nothing, the selection stays as it is.
    if (const auto at = fw::next_holding<row::Hit>(m_rows, m_selected, true))
        select(*at, cx);
}

void TraceView::select_previous(Cx& cx)
{
    if (const auto at = fw::next_holding<row::Hit>(m_rows, m_selected, false))
        select(*at, cx);
}

void TraceView::confirm(Cx& cx) { open_selected(cx); }

bool TraceView::enter_list_from_input(fw::Window& window, Cx& cx)
{
    const auto& input = m_input.read(cx);
    const auto first = first_hit();
    // Comes before the caret checks, as without the input's focus or a hit there is nowhere to go
    // from or to.
    if (!window.is_focused(input.focus_handle()) || !first)
        return false;
    const auto last_line = static_cast<std::uint64_t>(input.buffer().line_count() - 1);
    // Every caret must be on the last drawn row, because a wrapped line spans several. If the last
    // line takes three rows, row 2 passes, as 2 + 1 is not less than 3, while row 1 returns false
    // and the caret can still move down.
    for (const auto& s : input.selections().selections()) {
        const auto at = input.display_position(s.head);
        if (at.line != last_line || at.row + 1 < input.row_count(at.line))
            return false;
    }
    // An earlier selection is kept, so going back to the input and down again returns to the same
    // hit.
    if (!m_selected)
        m_selected = first;
    m_list->reveal_item(*m_selected);
    window.focus(m_focus_handle);
    cx.notify();
    return true;
}

void TraceView::press_row(std::size_t index, fw::Window& window, Cx& cx)
{
    // The index was stored when the row was drawn and the rows may have been replaced since, so
    // both its range and its kind are checked.
    if (index >= m_rows.size() || !std::holds_alternative<row::Hit>(m_rows[index]))
        return;
    // Set before open_selected, which reads the selection to know what to open.
    m_selected = index;
    window.focus(m_focus_handle);
    open_selected(cx);
    cx.notify();
}

void TraceView::set_project(std::filesystem::path root, Files files, Cx& cx)
{
    // Keeps m_files non-null, and makes a missing list count as an empty one in the comparison
    // below.
    if (!files)
        files = std::make_shared<const std::vector<std::string>>();
    // Has to be worked out before the moves below overwrite the old root and list and empty the
    // new ones.
    const bool changed = !same_project(root, files, m_root, m_files);
    m_root = std::move(root);
    m_files = std::move(files);
    if (!changed)
        return;
    // Unlike after an edit, the old locations go at once: they were resolved against another
    // project. The pending jump is cleared too, so that it cannot act on them.
    m_locations = std::make_shared<const std::vector<Location>>();
    m_selected.reset();
    m_jump_pending = false;
    rebuild_rows();
    // The input's text is unchanged, but its references may now lead to other files.
    schedule_parse(cx);
}

// ---- drawing ----

namespace {

// What a row needs from the settings, made anew for each row. The theme is only referenced, so a
// Look must not be kept beyond the building of its row.
struct Look {
    const theme::Theme& theme;
    std::vector<std::string> code_families;
    float code_size = 0;
};

fw::AnyElement file_row(const row::File& file, std::size_t index, const Look& look)
{
    const auto& theme = look.theme;
    // The name may shrink to nothing and is truncated, so that a long path does not push out the
    // "not found" label, which keeps its width.
    auto row = fw::div()
                   .flex_row()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.375f))
                   .h(fw::px(file_row_height))
                   .padding_x(fw::rems(0.75f))
                   .child(ui::icon_sized(ui::icon_for_path(file.display), 14, theme.text_muted))
                   .child(fw::div()
                              .flex_shrink(1)
                              .min_w(fw::px(0))
                              .overflow_hidden()
                              .font_weight(fw::FontWeight::Semibold)
                              .text_color(ui::to_color(file.resolved ? theme.text : theme.text_muted))
                              .child(ui::truncated_text(file.display)));
    // The call changes row in place and its result is not used, so row can still be handed on
    // below.
    if (!file.resolved)
        std::move(row).child(fw::div()
                                 .flex_none()
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.warning))
                                 .child(fw::text("not found")));
    // The id uses the row index because the same display text can head several rows. The first
    // header has 4 pixels above it, later ones 8, which sets the groups apart.
    return fw::into_any(fw::div()
                            .id("file-" + std::to_string(index))
                            .flex_col()
                            .w_full()
                            .padding_edges({fw::px(index == 0 ? 4.f : 8.f), fw::px(0), fw::px(0), fw::px(0)})
                            .child(std::move(row)));
}

// Cuts the line into runs laid side by side: plain text for the gaps and styled text for the
// spans. With ten bytes and spans 2 to 5 and 4 to 7, the runs are 0 to 2 plain, 2 to 5 and 5 to 7
// styled, and 7 to 10 plain.
fw::AnyElement preview_row(const PreviewLine& line, bool referenced, const Look& look)
{
    const auto& theme = look.theme;
    const auto shown = shown_line(line);
    const auto plain = ui::to_color(theme.text);
    auto runs = fw::div().flex_row().flex_1().min_w(fw::px(0)).overflow_hidden().whitespace_nowrap();
    // End of what has been drawn so far. It only grows, so no byte is drawn twice.
    std::size_t at = 0;
    const auto add_run = [&](std::size_t start, std::size_t end, const std::string* key) {
        // Lets callers pass empty ranges, such as the gap between two spans that touch.
        if (end <= start)
            return;
        auto run = fw::div().flex_none().text_color(plain).font_weight(fw::FontWeight::Normal);
        if (key) {
            // A key for which the theme has no style keeps the plain colour and weight set above.
            if (const auto style = theme.syntax_style(*key)) {
                run = std::move(run)
                          .text_color(ui::to_color(style->color))
                          .font_weight(static_cast<fw::FontWeight>(static_cast<int>(style->weight)));
                if (style->italic)
                    run = std::move(run).italic();
            }
        }
        std::move(runs).child(std::move(run).child(fw::text(shown.text.substr(start, end - start))));
    };
    for (const auto& span : shown.spans) {
        // Where spans overlap the earlier one wins: the later is cut to its undrawn part, or
        // skipped if none is left. This relies on the spans being in text order.
        const auto start = std::max(span.start, at);
        if (start >= span.end)
            continue;
        add_run(at, start, nullptr);
        add_run(start, span.end, &span.key);
        at = span.end;
    }
    add_run(at, shown.text.size(), nullptr);
    auto row = fw::div()
                   .flex_row()
                   .w_full()
                   .child(fw::div()
                              .w(fw::px(gutter_width))
                              .flex_none()
                              .flex_row()
                              .justify(fw::Justify::End)
                              .padding_edges({fw::px(0), fw::rems(0.75f), fw::px(0), fw::px(0)})
                              .text_color(ui::to_color(referenced ? theme.text : theme.editor_line_number))
                              .child(fw::text(std::to_string(line.number))))
                   .child(std::move(runs));
    if (referenced) {
        const auto match = ui::to_color(theme.editor_active_match);
        // Half of the theme's opacity.
        std::move(row).bg(match.with_alpha(match.a * 0.5f));
    }
    return fw::into_any(std::move(row));
}

// A location without a preview gets just its label; the box can still be pressed.
fw::AnyElement hit_row(const Location& location, std::size_t index, bool selected, bool list_focused, const Look& look,
                       fw::WeakEntity<TraceView> self)
{
    const auto& theme = look.theme;
    const auto label = location.col ? fmt::format("line {}, col {}", location.line, *location.col)
                                    : fmt::format("line {}", location.line);
    auto box = fw::div()
                   .id("loc" + std::to_string(index))
                   .flex_col()
                   .w_full()
                   .gap(fw::rems(0.25f))
                   .padding(fw::rems(0.5f))
                   .rounded(0.375f * rem_px)
                   .border(1, ui::to_color(selected ? theme.border_focused : theme.border_variant))
                   .cursor(fw::CursorStyle::PointingHand)
                   .on_mouse_down(fw::MouseButton::Left,
                                  [self, index](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                                      // The row refers to the view through a weak handle, so drawn
                                      // rows do not keep a closed view alive.
                                      self.update(app, [&](TraceView& view, TraceView::Cx& cx) {
                                          view.press_row(index, window, cx);
                                      });
                                  })
                   .hover([hover = ui::to_color(theme.ghost_element_hover)](fw::Style& s) { s.background = hover; })
                   .child(fw::div()
                              .text_size(fw::px(extra_small_text))
                              .text_color(ui::to_color(theme.text_muted))
                              .child(fw::text(label)));
    // The border marks the selection at all times, the fill only while the list has the focus,
    // which shows whether the keys act on the list or the input.
    if (selected && list_focused) {
        const auto chosen = ui::to_color(theme.element_selected);
        std::move(box).bg(chosen.with_alpha(chosen.a * 0.4f));
    }
    if (!location.preview.empty()) {
        auto block = fw::div()
                         .flex_col()
                         .w_full()
                         .font_family(look.code_families)
                         .text_size(fw::px(look.code_size))
                         .line_height(preview_line_height);
        for (const auto& line : location.preview)
            std::move(block).child(preview_row(line, line.number == location.line, look));
        std::move(box).child(std::move(block));
    }
    return fw::into_any(fw::div()
                            .w_full()
                            .padding_edges({fw::px(4), fw::rems(0.75f), fw::px(0), fw::rems(0.75f)})
                            .child(std::move(box)));
}

// The editor fills the height it is given: the box gives it the height of its lines, up to the limit.
float input_height(const settings::Settings& settings, const editor::Editor& input)
{
    const auto& config = settings.config();
    const auto typography = editor::view_typography(config.font_size, settings.zoom(), config.line_height);
    // A mode for which the editor gives no height falls back to a single line.
    return editor::element_height(input.mode(), typography.line_height, input.buffer().line_count())
        .value_or(typography.line_height);
}

}  // namespace

fw::AnyElement TraceView::render_list(fw::Window& window, Cx& cx) const
{
    // Each row is built from a snapshot taken now: the list builds its rows after this render.
    auto produce = [self = cx.weak_entity(), rows = m_shown_rows, locations = m_locations, selected = m_selected,
                    focused = window.is_focused(m_focus_handle)](std::size_t index, fw::Window&,
                                                                 fw::App& app) -> fw::AnyElement {
        // The list may ask for an index that this snapshot does not have; it gets an empty
        // element.
        if (index >= rows->size())
            return fw::into_any(fw::div());
        const auto& settings = app.global<settings::Settings>();
        const Look look{*settings.theme(), settings.editor_font().families(), settings.editor_text_size() - 1};
        const auto& shown = (*rows)[index];
        if (const auto* file = std::get_if<row::File>(&shown))
            return file_row(*file, index, look);
        // The hit's index fits these locations because both snapshots were taken in the same
        // frame. With no selection the optional equals no index, so no row is marked.
        return hit_row((*locations)[std::get<row::Hit>(shown).index], index, selected == index, focused, look, self);
    };
    return fw::into_any(fw::div()
                            .id("trace-rows")
                            .flex_1()
                            .min_h(fw::px(0))
                            .flex_col()
                            .child(fw::list("trace-view-list", m_list, std::move(produce)).flex_1()));
}

fw::Div TraceView::render(fw::Window& window, Cx& cx)
{
    // Reads and clears the flag in one step, so one Enter leads to one jump and not to one per
    // frame.
    if (std::exchange(m_jump_pending, false)) {
        // A selection already made is what opens; the first hit is only the fallback.
        if (!m_selected)
            m_selected = first_hit();
        open_selected(cx);
        window.focus(m_focus_handle);
    }
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto self = cx.weak_entity();
    auto root = project_tab_root("trace-view", "TraceView", m_focus_handle, settings);
    fw::handle_action<act::picker::SelectNext>(root, self, &TraceView::select_next);
    fw::handle_action<act::picker::SelectPrevious>(root, self, &TraceView::select_previous);
    fw::handle_action<act::picker::Confirm>(root, self, &TraceView::confirm);
    // Captured so that the view sees the key before the input's editor does. Unless the list takes
    // the focus the action is passed on, and the caret moves down as usual.
    std::move(root).capture_action<act::editor::MoveDown>(
        [self](const act::editor::MoveDown&, fw::Window& win, fw::App& app) {
            // Starts as false, so the action is also passed on if the view is gone and the update
            // does not run.
            bool entered = false;
            self.update(app, [&](TraceView& view, Cx& view_cx) { entered = view.enter_list_from_input(win, view_cx); });
            if (!entered)
                win.propagate_action();
        });
    // Within the tab, the action that toggles the view puts the focus back into the input.
    std::move(root).on_action<act::workspace::ToggleTraceView>(
        [self](const act::workspace::ToggleTraceView&, fw::Window& win, fw::App& app) {
            if (const auto view = self.upgrade())
                win.focus(view->read(app).input_focus_handle(app));
        });
    const auto muted = ui::to_color(theme.text_muted);
    // Header, input and hint keep their own height, and the list takes what is left.
    return std::move(root)
        .child(fw::div()
                   .id("trace-header")
                   .flex_row()
                   .flex_none()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.5f))
                   .padding_y(fw::rems(0.5f))
                   .padding_x(fw::rems(0.75f))
                   .bg(ui::to_color(theme.surface))
                   .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                   .child(ui::icon_sized("tree", 16, theme.text_muted))
                   .child(fw::div().flex_none().font_weight(fw::FontWeight::Semibold).child(fw::text("Locations")))
                   .child(fw::div().flex_1())
                   .child(fw::div()
                              .id("trace-status")
                              .flex_none()
                              .text_size(fw::px(extra_small_text))
                              .text_color(muted)
                              .child(fw::text(status_text(*m_locations, m_resolving)))))
        .child(fw::div()
                   .id("trace-input")
                   .flex_none()
                   .margin_edges({fw::rems(0.5f), fw::rems(0.75f), fw::px(0), fw::rems(0.75f)})
                   .padding(fw::rems(0.25f))
                   .rounded(0.375f * rem_px)
                   .border(1, ui::to_color(theme.border))
                   .bg(ui::to_color(theme.editor_background))
                   .font_family(settings.editor_font().families())
                   .text_size(fw::px(settings.editor_text_size() - 1))
                   .child(fw::div()
                              .w_full()
                              .h(fw::px(input_height(settings, m_input.read(cx))))
                              .child(editor::EditorView{m_input}.render(window, cx.app()))))
        .child(fw::div()
                   .id("trace-hint")
                   .flex_none()
                   .padding_y(fw::rems(0.25f))
                   .padding_x(fw::rems(0.75f))
                   .text_size(fw::px(extra_small_text))
                   .text_color(muted)
                   .child(fw::text(hint_text(settings.config(), cx.app().key_platform()))))
        .child(render_list(window, cx));
}

}  // namespace orv::workspace::trace_view
