/*
 * Turns edits of a query field into background searches, and their results into a foldable list of
 * file and hit rows. An edit, a flipped option or a changed project goes through schedule_search,
 * which raises m_generation and waits out a pause. run_search then calls the searcher on copies of
 * the state, and apply takes the results only while their generation is still the newest. Rows
 * refer to hits by index, so whatever replaces m_results or changes m_collapsed must call
 * rebuild_rows before the next frame is drawn.
 */
#include "workspace/project_search/project_search.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "editor/view.h"
#include "framework/list.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"
#include "workspace/normalize.h"
#include "workspace/project_views.h"

namespace orv::workspace::project_search {

namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

// Element sizes are written for the default rem of 16 pixels where the framework takes pixels.
constexpr float rem_px = 16;
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float chip_text = 12;
constexpr float status_min_width = 160;
constexpr float query_box_height = 28;
constexpr float match_indent = 38;
constexpr float line_number_width = 40;

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Whether a cut at this byte offset splits no UTF-8 character. Continuation bytes have the form
// 10xxxxxx, so in "é", bytes C3 A9, offsets 0 and 2 pass and offset 1 fails. An offset past the
// end fails without a byte being read.
bool on_char_boundary(std::string_view text, std::size_t at)
{
    return at == 0 || at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// The label is also the chip's element id in render_header, so no two options may share one.
const char* option_label(Option option)
{
    switch (option) {
    case Option::CaseSensitive:
        return "Aa";
    case Option::WholeWord:
        return "ab";
    case Option::Regex:
        return ".*";
    }
    return "";
}

bool& flag_of(QueryOptions& options, Option option)
{
    switch (option) {
    case Option::CaseSensitive:
        return options.case_sensitive;
    case Option::WholeWord:
        return options.whole_word;
    case Option::Regex:
        break;
    }
    return options.regex;
}

// The file name and the folder above it; a path without a name is shown whole.
std::pair<std::string, std::string> name_and_folder(const std::string& relative)
{
    // "src/a/b.cpp" gives "b.cpp" and "src/a"; "b.cpp" alone gives an empty folder.
    const std::filesystem::path path(relative);
    auto name = path.filename().string();
    if (name.empty())
        return {relative, {}};
    return {std::move(name), path.parent_path().string()};
}

// A file left out may hold the text: "No matches" alone would claim it does not.
std::string oversized_note(std::size_t count)
{
    if (count == 0)
        return {};
    constexpr auto mib = max_file_bytes / (1024 * 1024);
    return count == 1 ? fmt::format("; 1 file over {} MiB was not searched", mib)
                      : fmt::format("; {} files over {} MiB were not searched", count, mib);
}

}  // namespace

// A file's hits are recognised as neighbours, so the matches must be sorted by path, else a file
// gets several headers. For hits in a, a, b with a folded, the rows are File{a, 2}, File{b, 1},
// Match{2}: the count still covers folded hits, and the index points into the results, not into
// the rows.
std::vector<Row> rows_of(const Results& results, const std::set<std::string>& collapsed)
{
    std::vector<Row> rows;
    const auto& matches = results.matches;
    for (std::size_t run = 0; run < matches.size();) {
        const auto& path = matches[run].relative_path;
        auto end = run;
        while (end < matches.size() && matches[end].relative_path == path)
            ++end;
        rows.emplace_back(row::File{path, end - run});
        if (!collapsed.contains(path)) {
            for (auto i = run; i < end; ++i)
                rows.emplace_back(row::Match{i});
        }
        run = end;
    }
    return rows;
}

ProjectSearch ProjectSearch::create(std::filesystem::path root, Files files, fw::Window& window, Cx& cx,
                                    Searcher searcher)
{
    ProjectSearch view;
    view.m_query_editor = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText,
                                                 editor::EditorMode::single_line(), window, field_cx);
        field.set_placeholder("Search in project");
        return field;
    });
    // The handler is handed the view when an event comes. It must not capture `view`, a local that
    // is yet to be returned by value.
    view.m_subscriptions.push_back(
        cx.subscribe(view.m_query_editor, [](ProjectSearch& self, const editor::EditorEvent& event, Cx& inner) {
            self.on_query_event(event, inner);
        }));
    view.m_focus_handle = window.focus_handle();
    view.m_root = std::move(root);
    // A null list leaves the empty one m_files starts with; run_search dereferences the pointer
    // unchecked.
    if (files)
        view.m_files = std::move(files);
    view.m_searcher = searcher ? std::move(searcher) : Searcher(&search);
    return view;
}

fw::FocusHandle ProjectSearch::query_focus_handle(const fw::App& app) const
{
    return m_query_editor.read(app).focus_handle();
}

void ProjectSearch::on_query_event(const editor::EditorEvent& event, Cx& cx)
{
    if (std::holds_alternative<editor::event::Changed>(event))
        schedule_search(cx);
    else if (std::holds_alternative<editor::event::Enter>(event))
        open_selected(cx);
    else if (std::holds_alternative<editor::event::Cancel>(event))
        cx.emit(search_event::Dismissed{});
}

// Each new search starts here. The older rows stay on screen until apply replaces them, except for
// a blank query, which clears them at once.
void ProjectSearch::schedule_search(Cx& cx)
{
    m_opened_match.reset();
    // Raised before the early return below: a blank query, too, must make a search under way count
    // as outdated.
    const auto generation = ++m_generation;
    m_query = m_query_editor.read(cx).buffer().text().to_string();
    // Whatever the older search found is dropped on arrival; it may as well stop now.
    m_pause = {};
    m_search = {};
    if (is_blank(m_query)) {
        m_results = std::make_shared<const Results>();
        m_searching = false;
        rebuild_rows();
        cx.notify();
        return;
    }
    m_searching = true;
    cx.notify();
    // Each further edit replaces m_pause, so keys less than 60 ms apart lead to a single search
    // after the last one. The generation is compared again in case an outdated callback still
    // arrives.
    m_pause = cx.after(search_pause, [generation](ProjectSearch& self, Cx& inner) {
        if (self.m_generation == generation)
            self.run_search(generation, inner);
    });
}

void ProjectSearch::run_search(std::uint64_t generation, Cx& cx)
{
    // Everything is captured by value, since the work runs in the background while the view may
    // change or go away. The shared pointer keeps the file list alive for the span that the
    // searcher gets.
    auto work = [searcher = m_searcher, root = m_root, files = m_files, query = m_query,
                 options = m_options](std::stop_token stop) { return searcher(root, *files, query, options, stop); };
    m_search = cx.spawn_background(std::move(work), [generation](ProjectSearch& self, Results results, Cx& inner) {
        self.apply(generation, std::move(results), inner);
    });
}

void ProjectSearch::apply(std::uint64_t generation, Results results, Cx& cx)
{
    // An older search may still deliver, complete or cut short by its stop token; its hits must
    // not replace newer ones.
    if (generation != m_generation)
        return;
    m_searching = false;
    m_results = std::make_shared<const Results>(std::move(results));
    // Row 0 is a header, so row 1 is the first hit when its file is not folded. If the only file
    // is folded there is just one row, and rebuild_rows, which therefore runs after this, clears
    // the selection.
    m_selected = m_results->matches.empty() ? std::nullopt : std::optional<std::size_t>(1);
    rebuild_rows();
    cx.notify();
}

void ProjectSearch::rebuild_rows()
{
    auto rows = rows_of(*m_results, m_collapsed);
    // Only the rows that changed are replaced in the list, so that folding a file keeps the place.
    std::size_t prefix = 0;
    while (prefix < rows.size() && prefix < m_rows.size() && rows[prefix] == m_rows[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only rows that the prefix left over, in both lists. Otherwise a row could
    // be counted twice, and the number of new items below would wrap around zero.
    while (suffix < rows.size() - prefix && suffix < m_rows.size() - prefix &&
           rows[rows.size() - 1 - suffix] == m_rows[m_rows.size() - 1 - suffix])
        ++suffix;
    // Folding A in the rows A, 0, 1, 2, B, 3, 4 leaves A, B, 3, 4: the prefix is 1 and the suffix
    // 3, so the items from 1 up to 4 give way to 0 new ones. The call needs the old row count and
    // must come before m_rows is replaced.
    m_list->splice(prefix, m_rows.size() - suffix, rows.size() - suffix - prefix);
    m_rows = std::move(rows);
    m_shown_rows = std::make_shared<const std::vector<Row>>(m_rows);
    // A selection past the end moves to the first visible hit, or is cleared when no hit is
    // visible.
    if (m_selected && *m_selected >= m_rows.size()) {
        const auto first = std::find_if(m_rows.begin(), m_rows.end(),
                                        [](const Row& row) { return std::holds_alternative<row::Match>(row); });
        m_selected = first == m_rows.end()
                         ? std::nullopt
                         : std::optional<std::size_t>(static_cast<std::size_t>(first - m_rows.begin()));
    }
}

void ProjectSearch::open_selected(Cx& cx)
{
    if (!m_selected || *m_selected >= m_rows.size())
        return;
    const auto& chosen = m_rows[*m_selected];
    if (const auto* hit = std::get_if<row::Match>(&chosen)) {
        const auto& match = m_results->matches[hit->index];
        // Noted before the event goes out, so that is_opened_match can already answer for the
        // range it carries.
        m_opened_match = hit->index;
        cx.emit(search_event::OpenMatch{match.path, match.start, match.end});
        return;
    }
    const auto path = std::get<row::File>(chosen).path;
    // erase returns how many entries it removed: 0 means the file was not folded, and it is folded
    // now. Paths stay in the set across searches, so a folded file that turns up again is still
    // folded.
    if (!m_collapsed.erase(path))
        m_collapsed.insert(path);
    // `chosen` refers into m_rows, which this call replaces, so it must not be used afterwards.
    rebuild_rows();
    cx.notify();
}

// Needs a valid row index. Unlike press_row it scrolls the list, as the row may be out of sight.
void ProjectSearch::select(std::size_t index, Cx& cx)
{
    m_selected = index;
    m_list->reveal_item(index);
    cx.notify();
}

void ProjectSearch::select_next(Cx& cx)
{
    if (const auto at = fw::next_holding<row::Match>(m_rows, m_selected, true))
        select(*at, cx);
}

void ProjectSearch::select_previous(Cx& cx)
{
    if (const auto at = fw::next_holding<row::Match>(m_rows, m_selected, false))
        select(*at, cx);
}

void ProjectSearch::press_row(std::size_t index, Cx& cx)
{
    if (index >= m_rows.size())
        return;
    // Set first, as open_selected works on the selection. A pressed header keeps its index while
    // its file folds, because only rows below it change.
    m_selected = index;
    cx.notify();
    open_selected(cx);
}

void ProjectSearch::toggle_option(Option option, Cx& cx)
{
    auto& flag = flag_of(m_options, option);
    flag = !flag;
    schedule_search(cx);
}

void ProjectSearch::set_project(std::filesystem::path root, Files files, Cx& cx)
{
    if (!files)
        files = std::make_shared<const std::vector<std::string>>();
    // Compared before the moves below empty both arguments. An equal project still hands over its
    // new root and list, while the results and any running search are left alone.
    const bool changed = !same_project(root, files, m_root, m_files);
    m_root = std::move(root);
    m_files = std::move(files);
    if (!changed)
        return;
    // Hits of the former project must not stay open to a press during the pause, so they go now
    // rather than in apply. schedule_search then runs the same query again and forgets the opened
    // hit.
    m_results = std::make_shared<const Results>();
    rebuild_rows();
    schedule_search(cx);
}

// Compares the offsets first, then the hit's text as kept in the excerpt, and the path last, so
// that normalize is called only when all else agrees and the paths differ as written.
bool ProjectSearch::is_opened_match(const std::filesystem::path& path, std::size_t start, std::size_t end,
                                    std::string_view text) const
{
    if (!m_opened_match || *m_opened_match >= m_results->matches.size())
        return false;
    const auto& match = m_results->matches[*m_opened_match];
    if (match.start != start || match.end != end)
        return false;
    const std::string_view excerpt = match.excerpt;
    // These checks must come before substr, which throws for a start past the end. An excerpt that
    // holds only part of the hit then compares unequal to the full text, and the answer is false.
    if (match.highlight_start > match.highlight_end || match.highlight_end > excerpt.size() ||
        !on_char_boundary(excerpt, match.highlight_start) || !on_char_boundary(excerpt, match.highlight_end))
        return false;
    if (excerpt.substr(match.highlight_start, match.highlight_end - match.highlight_start) != text)
        return false;
    return match.path == path || normalize(match.path) == normalize(path);
}

// The first case that holds wins. An error comes before the searching text, so a bad pattern stays
// reported until newer results replace it. Otherwise 12 hits in 3 files read "12 matches in 3
// files", or "12+ matches in 3 files" when the results are marked truncated.
Status ProjectSearch::status() const
{
    if (m_results->error_text)
        return {fmt::format("Invalid regex: {}", *m_results->error_text), true};
    if (m_searching)
        return {"Searching…", false};
    if (is_blank(m_query))
        return {};
    const auto found = m_results->matches.empty() ? std::string("No matches")
                                                  : fmt::format("{}{} matches in {} files", m_results->matches.size(),
                                                                m_results->truncated ? "+" : "", m_results->file_count);
    return {found + oversized_note(m_results->oversized_files), false};
}

// ---- drawing ----

fw::AnyElement ProjectSearch::render_header(fw::Window& window, Cx& cx) const
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    auto header = fw::div()
                      .id("project-search-header")
                      .flex_row()
                      .flex_none()
                      .items(fw::Align::Center)
                      .padding_y(fw::rems(0.5f))
                      .padding_x(fw::rems(0.75f))
                      .gap(fw::rems(0.5f))
                      .bg(ui::to_color(theme.surface))
                      .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                      .child(ui::icon_sized("search", 14, theme.text_muted))
                      .child(fw::div()
                                 .id("project-search-query")
                                 .h(fw::px(query_box_height))
                                 .flex_1()
                                 .min_w(fw::px(0))
                                 .padding_x(fw::rems(0.5f))
                                 .rounded(0.375f * rem_px)
                                 .border(1, ui::to_color(theme.border))
                                 .bg(ui::to_color(theme.editor_background))
                                 .child(editor::EditorView{m_query_editor}.render(window, cx.app())));
    const auto self = cx.weak_entity();
    const auto families = settings.editor_font().families();
    for (const auto option : {Option::CaseSensitive, Option::WholeWord, Option::Regex}) {
        // A copy, as flag_of returns a reference that can be written through and this method is
        // const.
        auto options = m_options;
        const bool active = flag_of(options, option);
        auto chip = fw::div()
                        .id(option_label(option))
                        .flex_none()
                        .padding_y(fw::rems(0.125f))
                        .padding_x(fw::rems(0.375f))
                        .rounded(0.25f * rem_px)
                        .cursor(fw::CursorStyle::PointingHand)
                        .font_family(families)
                        .text_size(fw::px(chip_text))
                        .text_color(ui::to_color(active ? theme.text_accent : theme.text_muted))
                        .hover([hover = ui::to_color(theme.element_hover)](fw::Style& s) { s.background = hover; })
                        .on_mouse_down(fw::MouseButton::Left,
                                       [self, option](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                                           self.update(app, [&](ProjectSearch& view, Cx& inner) {
                                               view.toggle_option(option, inner);
                                           });
                                       })
                        .child(fw::text(option_label(option)));
        // The result of the builder call is dropped: this counts on the call changing `chip`
        // itself, which is moved into the header next.
        if (active)
            std::move(chip).bg(ui::to_color(theme.element_selected));
        std::move(header).child(std::move(chip));
    }
    const auto shown = status();
    std::move(header).child(fw::div()
                                .id("project-search-status")
                                .flex_none()
                                .min_w(fw::px(status_min_width))
                                .flex_row()
                                .justify(fw::Justify::End)
                                .text_size(fw::px(extra_small_text))
                                .text_color(ui::to_color(shown.error ? theme.error : theme.text_muted))
                                .child(fw::text(shown.text)));
    return fw::into_any(std::move(header));
}

namespace {

// What the rows have in common, put together for each row as it is built. The theme is only
// borrowed, so a RowLook must not be stored in an element or a handler.
struct RowLook {
    const theme::Theme& theme;
    std::vector<std::string> code_families;
    float code_size = 0;
};

// The id, press and background shared by both kinds of row. The handlers copy the index and the
// colour instead of holding on to `look`, which is gone by the time they run.
fw::Div row_frame(std::size_t index, bool selected, const RowLook& look, fw::WeakEntity<ProjectSearch> self)
{
    auto frame =
        fw::div()
            .id(std::to_string(index))
            .flex_row()
            .items(fw::Align::Center)
            .cursor(fw::CursorStyle::PointingHand)
            .on_mouse_down(fw::MouseButton::Left, [self, index](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                self.update(app, [&](ProjectSearch& view, ProjectSearch::Cx& cx) { view.press_row(index, cx); });
            });
    // A selected row gets no hover colour, as that would replace the selection colour under the
    // pointer.
    if (selected)
        std::move(frame).bg(ui::to_color(look.theme.element_selected));
    else
        std::move(frame).hover(
            [hover = ui::to_color(look.theme.ghost_element_hover)](fw::Style& s) { s.background = hover; });
    return frame;
}

// The name keeps its width while the folder may shrink, so a long path loses folder text first.
// The empty flex_1 div pushes the count to the far edge.
fw::AnyElement file_row(const row::File& file, std::size_t index, bool selected, bool collapsed, const RowLook& look,
                        fw::WeakEntity<ProjectSearch> self)
{
    const auto& theme = look.theme;
    const auto [name, folder] = name_and_folder(file.path);
    auto row = row_frame(index, selected, look, std::move(self))
                   .gap(fw::rems(0.375f))
                   .h(fw::px(file_row_height))
                   .padding_x(fw::rems(0.75f))
                   .child(ui::icon_sized(collapsed ? "chevron-right" : "chevron-down", 12, theme.text_muted))
                   .child(ui::icon_sized(ui::icon_for_path(file.path), 14, theme.text_muted))
                   .child(fw::div().flex_none().font_weight(fw::FontWeight::Semibold).child(fw::text(name)))
                   .child(fw::div()
                              .flex_shrink(1)
                              .min_w(fw::px(0))
                              .overflow_hidden()
                              .text_size(fw::px(extra_small_text))
                              .text_color(ui::to_color(theme.text_muted))
                              .child(ui::truncated_text(folder)))
                   .child(fw::div().flex_1())
                   .child(fw::div()
                              .flex_none()
                              .padding(fw::rems(0.375f))
                              .rounded(9999)
                              .bg(ui::to_color(theme.element_hover))
                              .text_size(fw::px(extra_small_text))
                              .text_color(ui::to_color(theme.text_muted))
                              .child(fw::text(std::to_string(file.count))));
    // The gap belongs to an outer div, so it is neither coloured nor pressable. The first row is
    // 26 pixels high, later headers take 26 + 4 = 30.
    if (index == 0)
        return fw::into_any(std::move(row));
    return fw::into_any(fw::div()
                            .flex_col()
                            .w_full()
                            .padding_edges({fw::px(file_row_gap), fw::px(0), fw::px(0), fw::px(0)})
                            .child(std::move(row)));
}

// Draws the line in up to three pieces: "int foo = 1;" with a highlight from 4 to 7 becomes "int
// ", "foo" and " = 1;". Only the last piece may shrink, so a narrow view cuts the text after the
// hit first.
fw::AnyElement match_row(const Match& match, std::size_t index, bool selected, const RowLook& look,
                         fw::WeakEntity<ProjectSearch> self)
{
    const auto& theme = look.theme;
    const std::string_view excerpt = match.excerpt;
    // Limiting start to the size first keeps the bounds of std::clamp in order, which it requires,
    // and both substr calls within the excerpt.
    const auto start = std::min(match.highlight_start, excerpt.size());
    const auto end = std::clamp(match.highlight_end, start, excerpt.size());
    auto line = fw::div()
                    .flex_1()
                    .min_w(fw::px(0))
                    .flex_row()
                    .items(fw::Align::Center)
                    .overflow_hidden()
                    .whitespace_nowrap()
                    .font_family(look.code_families)
                    .text_size(fw::px(look.code_size));
    if (start > 0)
        std::move(line).child(fw::div().flex_none().child(fw::text(std::string(excerpt.substr(0, start)))));
    if (end > start)
        std::move(line).child(fw::div()
                                  .flex_none()
                                  .bg(ui::to_color(theme.editor_active_match))
                                  .text_color(ui::to_color(theme.text))
                                  .child(fw::text(std::string(excerpt.substr(start, end - start)))));
    if (end < excerpt.size())
        std::move(line).child(
            fw::div().flex_shrink(1).min_w(fw::px(0)).child(ui::truncated_text(std::string(excerpt.substr(end)))));
    return fw::into_any(row_frame(index, selected, look, std::move(self))
                            .gap(fw::rems(0.5f))
                            .h(fw::px(match_row_height))
                            .padding_edges({fw::px(0), fw::rems(0.75f), fw::px(0), fw::px(match_indent)})
                            .child(fw::div()
                                       .w(fw::px(line_number_width))
                                       .flex_none()
                                       .flex_row()
                                       .justify(fw::Justify::End)
                                       .text_size(fw::px(extra_small_text))
                                       .font_family(look.code_families)
                                       .text_color(ui::to_color(theme.editor_line_number))
                                       .child(fw::text(std::to_string(match.line + 1))))
                            .child(std::move(line)));
}

}  // namespace

// Rows and results are captured as a pair, since a row::Match index is valid only in the results
// its rows were built from. Both are shared pointers, so a frame copies no hits, just the set of
// folded paths.
fw::AnyElement ProjectSearch::render_list(Cx& cx) const
{
    // Each row is built from a snapshot of what it shows: the list builds rows after this render.
    auto produce = [self = cx.weak_entity(), rows = m_shown_rows, results = m_results, collapsed = m_collapsed,
                    selected = m_selected](std::size_t index, fw::Window&, fw::App& app) -> fw::AnyElement {
        // m_list is shared and gets spliced by rebuild_rows, while an older frame still holds its
        // own rows. The two can differ in length, so an index past the snapshot gives an empty
        // element.
        if (index >= rows->size())
            return fw::into_any(fw::div());
        const auto& settings = app.global<settings::Settings>();
        const RowLook look{*settings.theme(), settings.editor_font().families(), settings.editor_text_size() - 1};
        const bool is_selected = selected == index;
        const auto& shown = (*rows)[index];
        if (const auto* file = std::get_if<row::File>(&shown))
            return file_row(*file, index, is_selected, collapsed.contains(file->path), look, self);
        return match_row(results->matches[std::get<row::Match>(shown).index], index, is_selected, look, self);
    };
    return fw::into_any(fw::div()
                            .id("project-search-rows")
                            .flex_1()
                            .min_h(fw::px(0))
                            .flex_col()
                            .padding_y(fw::rems(0.25f))
                            .child(fw::list("project-search", m_list, std::move(produce)).flex_1()));
}

fw::Div ProjectSearch::render(fw::Window& window, Cx& cx)
{
    const auto self = cx.weak_entity();
    auto root =
        project_tab_root("project-search-view", "ProjectSearch", m_focus_handle, cx.global<settings::Settings>());
    fw::handle_action<act::picker::Confirm>(root, self, &ProjectSearch::open_selected);
    fw::handle_action<act::picker::SelectNext>(root, self, &ProjectSearch::select_next);
    fw::handle_action<act::picker::SelectPrevious>(root, self, &ProjectSearch::select_previous);
    std::move(root).on_action<act::workspace::ToggleProjectSearch>(
        [self](const act::workspace::ToggleProjectSearch&, fw::Window& win, fw::App& app) {
            // The handler holds the view weakly, so the view may be gone by now.
            if (const auto view = self.upgrade())
                win.focus(view->read(app).query_focus_handle(app));
        });
    return std::move(root).child(render_header(window, cx)).child(render_list(cx));
}

}  // namespace orv::workspace::project_search
