/*
 * Shows an editor's Markdown buffer as a scrolling list of rendered blocks and keeps the two in
 * step. A change of text travels through schedule_parse, parse_settled, parse_arrived and
 * apply_parse, and each step after the first gives up when m_generation has moved on, so an older
 * parse cannot replace a newer one. Repository lookups are guarded the same way by
 * m_repo_generation, and gaining or losing trust in the repository found leads to resolve_tasks.
 * Rendered blocks call back through PreviewHandle, which holds the view weakly, while the window
 * reaches it through PreviewTab.
 */
#include "markdown/preview/preview.h"

#include <algorithm>
#include <utility>

#include "actions.h"
#include "files/paths.h"
#include "git/repository.h"
#include "markdown/diagrams.h"
#include "markdown/parse.h"
#include "markdown/preview/task_lookup.h"
#include "markdown/render/render.h"
#include "settings.h"
#include "ui/icons.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/git_views.h"

namespace orv::markdown {

namespace fw = orv::framework;
namespace fs = std::filesystem;
namespace act = orv::actions;

namespace {

bool same_folder(const fs::path& a, const fs::path& b) { return workspace::file_operations::same_path(a, b); }

// Two absent paths count as the same; an absent one never equals a present one.
bool same_optional(const std::optional<fs::path>& a, const std::optional<fs::path>& b)
{
    return a ? b && same_folder(*a, *b) : !b;
}

// Order counts: the same folders in another order are a different list, as lookups try the roots
// in turn.
bool same_roots(const std::vector<fs::path>& a, const std::vector<fs::path>& b)
{
    // The sizes are compared first because this form of std::equal reads as many elements of `b`
    // as `a` has and would run past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_folder);
}

// Tells whether a new scope would change anything; the root is compared as a path on disk through
// same_path, the other fields by value.
bool same_scope(const workspace::GitTrustScope& a, const workspace::GitTrustScope& b)
{
    return a.withdrawn == b.withdrawn && a.exact == b.exact && same_optional(a.root, b.root);
}

// "/a/b.md" gives "/a", while a bare "b.md" has no parent and gives none.
std::optional<fs::path> parent_folder(const std::optional<fs::path>& path)
{
    // A file system root is its own parent_path, so the last test keeps "/" from being returned as
    // the folder of "/".
    if (!path || !path->has_parent_path() || path->parent_path() == *path)
        return std::nullopt;
    return path->parent_path();
}

// Without a settings global (a bare test window) the documented defaults hold.
const settings::Settings& settings_of(const fw::App& app)
{
    if (const auto* found = app.try_global<settings::Settings>())
        return *found;
    // Built on the first call and kept for the life of the program, which is what lets the
    // function return a reference.
    static const settings::Settings defaults(config::Config{}, std::nullopt, theme::Appearance::Dark);
    return defaults;
}

// What the rendered blocks ask of the preview, each inside an update of it.
class PreviewHandle final : public PreviewActions {
public:
    // The view owns this handle through m_actions, so a strong reference back to the view would
    // form a cycle and neither would be freed.
    explicit PreviewHandle(fw::WeakEntity<MarkdownPreview> view) : m_view(std::move(view)) {}

    void open_link(const std::string& link, fw::App& app) override
    {
        m_view.update(app, [&](MarkdownPreview& view, MarkdownPreview::Cx& cx) { view.open_link(link, cx); });
    }
    void open_request(const TaskRef& reference, const std::optional<std::string>& link, fw::App& app) override
    {
        m_view.update(app,
                      [&](MarkdownPreview& view, MarkdownPreview::Cx& cx) { view.open_request(reference, link, cx); });
    }
    void toggle_task(std::uint64_t line, fw::App& app) override
    {
        m_view.update(app, [&](MarkdownPreview& view, MarkdownPreview::Cx& cx) { view.toggle_task(line, cx); });
    }
    void open_file_at(const fs::path& path, std::uint64_t line, fw::App& app) override
    {
        // The view opens nothing itself: the event goes to whoever subscribed, which for a tab is
        // the handler given to preview_factory.
        m_view.update(app, [&](MarkdownPreview&, MarkdownPreview::Cx& cx) {
            cx.emit(workspace::PreviewEvent{workspace::preview_event::OpenFileAtLine{path, line}});
        });
    }
    void begin_selection(std::shared_ptr<const std::string> content, std::size_t start, std::size_t end,
                         std::size_t index, int clicks, bool extend, fw::App& app) override
    {
        m_view.update(app, [&](MarkdownPreview& view, MarkdownPreview::Cx& cx) {
            view.begin_selection(content, start, end, index, clicks, extend, cx);
        });
    }
    void drag_selection(std::size_t start, std::size_t end, std::size_t index, fw::App& app) override
    {
        m_view.update(
            app, [&](MarkdownPreview& view, MarkdownPreview::Cx& cx) { view.drag_selection(start, end, index, cx); });
    }
    bool release_is_click(std::size_t offset, const fw::App& app) const override
    {
        // This is a const query, so it reads the view instead of updating it; once the view is
        // gone a release is no click.
        const auto view = m_view.upgrade();
        return view && view->read(app).release_is_click(offset);
    }

private:
    fw::WeakEntity<MarkdownPreview> m_view;
};

}  // namespace

// Works on its arguments alone and touches no view state, which is what allows it to run in the
// background while the view keeps showing the old document.
ParseOutcome parse_job(std::shared_ptr<const std::string> old_text, std::shared_ptr<const std::string> new_text,
                       const std::shared_ptr<HighlightCache>& cache, const std::vector<fs::path>& roots)
{
    // The edit script from the shown text to the new one travels with the outcome;
    // rebase_scroll_top later uses it to carry the reader's place across the change.
    auto ops = sequence_diff::diff_bytes(*old_text, *new_text);
    auto doc = std::make_shared<const Doc>(parse_with_roots(*new_text, cache, roots));
    auto task_refs = std::make_shared<const std::vector<TaskRef>>(document_task_refs(*doc));
    // The text is moved only here, after the diff and the parse have both read it.
    return {std::move(new_text), std::move(doc), std::move(ops), std::move(task_refs)};
}

// Body text follows the interface font size and code follows the editor font size. The 2 added and
// the 1 taken away come after the zoom, so they stay the same at every zoom level.
PreviewSizes preview_sizes(float ui_font_size, float font_size, int zoom)
{
    return {settings::zoomed_text_size(ui_font_size, 1.04f, zoom) + 2,
            settings::zoomed_text_size(font_size, 1.1f, zoom) - 1};
}

// Keeps the order of the arguments, skips absent folders and lists a repeated one at its first
// place: {/p/docs, /p, /p} becomes {/p/docs, /p}. The order matters, since find_repo takes the
// first root that yields a repository.
std::vector<fs::path> preview_roots(std::initializer_list<std::optional<fs::path>> folders)
{
    std::vector<fs::path> roots;
    for (const auto& folder : folders) {
        if (!folder)
            continue;
        // Comparing by components rather than by raw string ignores mere differences in how the
        // separators are written.
        const auto components = files::components_of(*folder);
        const bool listed = std::any_of(roots.begin(), roots.end(),
                                        [&](const fs::path& root) { return files::components_of(root) == components; });
        if (!listed)
            roots.push_back(*folder);
    }
    return roots;
}

std::size_t block_for_line(const Doc& doc, std::uint64_t line)
{
    std::size_t target = 0;
    for (std::size_t i = 0; i < doc.lines.size() && i < doc.blocks.size(); ++i) {
        // Stopping here relies on the block starts being in ascending order.
        if (doc.lines[i].first > line)
            break;
        target = i;
    }
    return target;
}

// ---- creation ----

MarkdownPreview::MarkdownPreview(fw::Entity<editor::Editor> editor, fw::Window& window, std::string scope)
    : m_text_system(&window.text_system()), m_editor(std::move(editor)), m_focus_handle(window.focus_handle()),
      m_scope(std::move(scope))
{
}

// Builds the view in an order that matters: the folders and roots must be set before
// schedule_parse, because the parse job takes its own copy of m_roots.
MarkdownPreview MarkdownPreview::create(fw::Entity<editor::Editor> editor, std::optional<fs::path> project_root,
                                        workspace::GitTrustScope trust, fw::Window& window, Cx& cx)
{
    // The entity's id makes the scope differ between previews, so block element ids such as
    // "<scope>-block-0" do not clash when two are open.
    MarkdownPreview preview(editor, window, "preview-" + std::to_string(static_cast<std::uint64_t>(cx.entity_id())));
    preview.m_actions = std::make_shared<PreviewHandle>(cx.weak_entity());
    preview.m_base_dir = parent_folder(editor.read(cx).buffer().path());
    // This lookup runs at once on the calling thread, unlike the later ones in find_repo, so the
    // view starts with its repository already known.
    const auto file_repo = preview.m_base_dir ? git::toplevel(*preview.m_base_dir) : std::nullopt;
    preview.m_roots = preview_roots({preview.m_base_dir, project_root, file_repo});
    preview.m_editor_events = cx.subscribe(editor, [](MarkdownPreview& self, const editor::EditorEvent& event,
                                                      Cx& inner) { self.on_editor_event(event, inner); });
    // The repository around the file wins over the project's; the project root is asked only when
    // the file has no folder or lies in no repository.
    preview.m_repo_root = file_repo;
    if (!preview.m_repo_root && project_root)
        preview.m_repo_root = git::toplevel(*project_root);
    preview.m_trust = std::move(trust);
    preview.schedule_parse(cx);
    return preview;
}

// New text needs a parse, a moved caret or scroll needs at most a scroll of the list, and a change
// of disk state or a save only needs a redraw.
void MarkdownPreview::on_editor_event(const editor::EditorEvent& event, Cx& cx)
{
    if (std::holds_alternative<editor::event::Changed>(event))
        schedule_parse(cx);
    else if (std::holds_alternative<editor::event::SelectionsMoved>(event) ||
             std::holds_alternative<editor::event::Scrolled>(event))
        sync_to_editor(cx);
    else if (std::holds_alternative<editor::event::DiskState>(event) ||
             std::holds_alternative<editor::event::Saved>(event))
        cx.notify();
}

// ---- the parse pipeline ----

void MarkdownPreview::schedule_parse(Cx& cx)
{
    // Raising the number is what makes every earlier job stale, at whichever step of the pipeline
    // it is. The job starts right away; the wait below only delays the use of its result.
    const auto generation = ++m_generation;
    // A fork shares the rope's nodes: the keystroke copies nothing of a large document, the job does.
    auto job = std::make_shared<fw::Task<ParseOutcome>>(
        cx.background_spawn([old_text = m_source, rope = m_editor.read(cx).buffer().text().fork(),
                             cache = m_highlight_cache, roots = m_roots] {
            return parse_job(old_text, std::make_shared<const std::string>(rope.to_string()), cache, roots);
        }));
    // Each wait runs on its own: a newer change does not cut an older one short, it only makes
    // the older one find its generation gone.
    cx.after(parse_settle, [generation, job](MarkdownPreview& self, Cx& inner) {
          self.parse_settled(generation, job, inner);
      }).detach();
}

// The first check after the settle time. In a burst of three quick changes the jobs of the first
// two find a higher generation here and are dropped, and only the third goes on.
void MarkdownPreview::parse_settled(std::uint64_t generation, std::shared_ptr<fw::Task<ParseOutcome>> job, Cx& cx)
{
    // Dropping the job cancels it when it has not started; a running one finishes unheard.
    if (m_generation != generation)
        return;
    cx.when_done(std::move(*job), [generation](MarkdownPreview& self, ParseOutcome outcome, Cx& inner) {
          self.parse_arrived(generation, std::move(outcome), inner);
      }).detach();
}

void MarkdownPreview::parse_arrived(std::uint64_t generation, ParseOutcome outcome, Cx& cx)
{
    // Checked again because the text may have changed while the job was still running.
    if (m_generation != generation)
        return;
    const auto style = this->style(cx.app());
    // A DiagramPreparation global with a `prepare` function takes the place of the built-in
    // prepare_diagrams.
    const auto* seam = cx.try_global<DiagramPreparation>();
    auto prepared = seam && seam->prepare ? seam->prepare(*outcome.doc, style, cx.app())
                                          : prepare_diagrams(*outcome.doc, style, cx.app());
    // No task means there is nothing to wait for, so the new document is shown in this same turn.
    if (!prepared) {
        apply_parse(generation, std::move(outcome), cx);
        return;
    }
    // The shared holder keeps the parsed document alive while its diagrams are prepared. It also
    // lets the callback move the outcome out: a value captured in a non-mutable lambda is const
    // and would be copied instead.
    auto held = std::make_shared<ParseOutcome>(std::move(outcome));
    cx.when_done(std::move(*prepared), [generation, held](MarkdownPreview& self, Cx& inner) {
          self.apply_parse(generation, std::move(*held), inner);
      }).detach();
}

// Swaps in the new document together with everything derived from it. The steps depend on one
// another, so keep their order when adding one.
void MarkdownPreview::apply_parse(std::uint64_t generation, ParseOutcome outcome, Cx& cx)
{
    // The last check, needed because preparing diagrams may have taken several turns.
    if (m_generation != generation)
        return;
    // Must come before anything below: it measures the reader's place in the old text, document,
    // list and layouts, all of which are about to be cleared or replaced.
    const auto rebased = rebase_scroll_top(outcome);
    m_visual_layouts->clear();
    m_text_layouts->clear();
    m_source = std::move(outcome.text);
    m_doc = std::move(outcome.doc);
    m_task_refs = std::move(outcome.task_refs);
    const auto count = m_doc->blocks.size();
    m_list->reset(count);
    // A top item that no longer exists, such as item 8 in a document now of 5 blocks, becomes the
    // end of the list.
    m_list->scroll_to(rebased.top.item < count ? rebased.top : fw::ListOffset{count, 0});
    rebuild_selection_content();
    // The selection's offsets belong to the old document's text and would mark the wrong words in
    // the new one.
    m_selection.reset();
    // Forgetting the line makes sync_to_editor reveal the caret's block again even though the
    // caret is on the same line, since the list has just been reset.
    m_last_synced_line.reset();
    sync_to_editor(cx);
    // A restoration left from an earlier parse is dropped. A new one is kept only while the view
    // does not follow the editor, as following sets the scroll position itself. It records the
    // scroll top as set here, after the reset.
    m_pending_restoration.reset();
    if (!m_follow && rebased.anchor)
        m_pending_restoration = PendingScrollRestoration{*rebased.anchor, generation, m_list->logical_scroll_top()};
    resolve_tasks(false, cx);
    cx.notify();
}

// Gathers what is on screen now and hands it to the free function of the same name. The references
// and raw pointers in `shown` are valid only while the members stay as they are, hence the call
// before apply_parse changes them.
RebasedScrollTop MarkdownPreview::rebase_scroll_top(const ParseOutcome& outcome) const
{
    const ShownDocument shown{*m_source,
                              *m_doc,
                              m_list->logical_scroll_top(),
                              [list = m_list](std::size_t item) { return list->item_bounds(item); },
                              m_text_layouts.get(),
                              m_visual_layouts.get(),
                              [this](const Block& block, bool first, bool last) {
                                  return block_anchor_text(block, m_base_dir, first, last, m_statuses.get());
                              }};
    return markdown::rebase_scroll_top(shown, *outcome.text, *outcome.doc, outcome.ops);
}

// Runs after a frame that was rendered with a restoration pending, because item heights are known
// only once laid out. It asks for another frame only if it scrolled, so it does not keep the view
// redrawing.
void MarkdownPreview::finish_scroll_restoration(Cx& cx)
{
    const LaidOutDocument shown{m_generation, m_follow, *m_list, m_text_layouts.get(), m_visual_layouts.get()};
    if (markdown::finish_scroll_restoration(m_pending_restoration, shown) == Restored::Scrolled)
        cx.notify();
}

// ---- title, trust and the repository ----

std::string MarkdownPreview::title(const fw::App& app) const
{
    // The prefix sets a preview apart from the editor it mirrors; a reading view or a read-only
    // source goes by the plain title.
    const auto& editor = m_editor.read(app);
    if (m_reading_view || editor.read_only())
        return editor.title();
    return "Preview: " + editor.title();
}

// Without a known repository there is no trust, whatever the scope says.
bool MarkdownPreview::trusted_now() const { return m_repo_root && m_trust.covers(*m_repo_root); }

void MarkdownPreview::set_trust(workspace::GitTrustScope scope, Cx& cx)
{
    if (same_scope(scope, m_trust))
        return;
    // Taken before the scope is replaced, since trust_changed needs the old answer to tell a gain
    // or loss from no change.
    const bool was_trusted = trusted_now();
    m_trust = std::move(scope);
    trust_changed(was_trusted, cx);
}

// Call it after m_trust or m_repo_root has been changed, with the answer trusted_now gave before.
// It acts on the difference: a loss forgets what was learnt of requests, and either a gain or a
// loss resolves the tasks again.
void MarkdownPreview::trust_changed(bool was_trusted, Cx& cx)
{
    if (!m_repo_root) {
        // A trusted repository that is now absent counts as a loss of trust. If there was no trust
        // before, a search is started instead, as the new scope may cover a repository not yet
        // looked for.
        if (was_trusted) {
            ++m_repo_generation;
            forget_request_data();
            resolve_tasks(false, cx);
        } else if (!m_repo_lookup_started) {
            // Set before the search because a search that finds nothing comes back here through
            // repo_found; without the flag it would start the next one, without end.
            m_repo_lookup_started = true;
            find_repo(cx);
        }
        return;
    }
    const bool now_trusted = trusted_now();
    if (now_trusted == was_trusted)
        return;
    // Results of lookups begun under the former trust are now refused by repo_found.
    ++m_repo_generation;
    if (!now_trusted)
        forget_request_data();
    resolve_tasks(false, cx);
}

// Drops what came from requests and keeps the statuses of other references.
void MarkdownPreview::forget_request_data()
{
    // A new map is built instead of erasing from the old one, because styles already handed to
    // rendered blocks share that map.
    auto kept = std::make_shared<StatusMap>();
    for (const auto& [reference, status] : *m_statuses)
        if (!reference.is_request())
            kept->insert_or_assign(reference, status);
    m_statuses = std::move(kept);
    std::erase_if(m_requested, [](const auto& entry) { return entry.first.is_request(); });
    // With the root gone and the flag cleared, the next change of trust searches for the
    // repository afresh.
    m_repo_root.reset();
    m_repo_lookup_started = false;
}

// Searches even if an earlier search has been made. The present root stays in use until the answer
// arrives.
void MarkdownPreview::repository_changed(Cx& cx)
{
    m_repo_lookup_started = true;
    find_repo(cx);
}

void MarkdownPreview::find_repo(Cx& cx)
{
    // The generation and a copy of the roots go along with the search, so that repo_found can tell
    // whether the question still stands.
    const auto generation = m_repo_generation;
    auto compared = std::make_shared<const std::vector<fs::path>>(m_roots);
    cx.spawn_background(
          [searched = m_roots]() -> std::optional<fs::path> {
              // The roots are tried in order and the first one inside a repository decides.
              for (const auto& root : searched)
                  if (auto found = git::toplevel(root))
                      return found;
              return std::nullopt;
          },
          [generation, compared](MarkdownPreview& self, std::optional<fs::path> found, Cx& inner) {
              self.repo_found(generation, *compared, std::move(found), inner);
          })
        .detach();
}

void MarkdownPreview::repo_found(std::uint64_t repo_generation, const std::vector<fs::path>& compared,
                                 std::optional<fs::path> found, Cx& cx)
{
    // The answer is stale if the source was moved to other roots, or if trust was gained or lost,
    // while the search ran.
    if (!same_roots(m_roots, compared) || m_repo_generation != repo_generation)
        return;
    // Read before the root is replaced, so that a newly found repository under a covering scope
    // shows up as a gain of trust.
    const bool was_trusted = trusted_now();
    m_repo_root = std::move(found);
    trust_changed(was_trusted, cx);
    // A lookup that left the trust as it was still asks for what it can now answer.
    if (trusted_now() == was_trusted && (m_repo_root || !was_trusted))
        resolve_tasks(false, cx);
}

// The selectable text is built from the statuses too, so it must be rebuilt with them or a copy
// would differ from what is shown.
void MarkdownPreview::set_statuses(std::shared_ptr<const StatusMap> statuses, Cx& cx)
{
    m_statuses = std::move(statuses);
    rebuild_selection_content();
    cx.notify();
}

void MarkdownPreview::rebuild_selection_content()
{
    m_selection_content = build_selection_content(*m_doc, m_statuses.get(), m_base_dir);
}

// ---- selection ----

void MarkdownPreview::begin_selection(std::shared_ptr<const std::string> content, std::size_t start, std::size_t end,
                                      std::size_t index, int clicks, bool extend, Cx& cx)
{
    // The former selection is passed in because a press that extends starts from it.
    m_selection = selection_after_press(m_selection, std::move(content), start, end, index, clicks, extend);
    cx.notify();
}

// `start` and `end` bound the pressed run within the whole content and `index` counts from the
// run's start. For a run from 10 to 25, index 4 puts the head at 14 and index 40 stops at 25.
void MarkdownPreview::drag_selection(std::size_t start, std::size_t end, std::size_t index, Cx& cx)
{
    if (!m_selection || !m_selection->dragging)
        return;
    // The sizes are unsigned, so an inverted range would wrap round to a huge length; it is taken
    // as empty.
    const auto length = end < start ? 0 : end - start;
    m_selection->head = std::min(start + std::min(index, length), m_selection->content->size());
    cx.notify();
}

// Ends the drag but keeps the selection, so it can still be copied. The view calls it for a
// release outside its bounds as well, or the drag would go on after the button is up.
void MarkdownPreview::end_selection_drag(Cx& cx)
{
    if (m_selection && m_selection->dragging) {
        m_selection->dragging = false;
        cx.notify();
    }
}

// A press and release at one offset with nothing selected is a click; a drag that selected text is
// not, even if it ends where it began to be handled.
bool MarkdownPreview::release_is_click(std::size_t offset) const
{
    return m_selection && m_selection->origin == offset && m_selection->empty();
}

void MarkdownPreview::clear_selection(Cx& cx)
{
    if (m_selection) {
        m_selection.reset();
        cx.notify();
    }
}

void MarkdownPreview::copy(Cx& cx)
{
    if (!m_selection)
        return;
    // When the selection yields no text the clipboard keeps what it had.
    if (auto text = selected_text(*m_selection))
        cx.app().platform()->write_to_clipboard({std::move(*text), std::nullopt});
}

void MarkdownPreview::select_all(Cx& cx)
{
    const auto& text = m_selection_content->text;
    if (text->empty())
        return;
    // Shares the content string instead of copying it, so the selection keeps its own text alive
    // if m_selection_content is rebuilt later.
    m_selection = TextSelection{text, 0, text->size(), 0, false};
    cx.notify();
}

// ---- following the editor ----

void MarkdownPreview::sync_to_editor(Cx& cx)
{
    if (!m_follow || m_doc->blocks.empty())
        return;
    const auto& editor = m_editor.read(cx);
    const auto& buffer = editor.buffer();
    // The caret is limited to the buffer's size, so the conversion to a row never sees an offset
    // past the end.
    const auto head = std::min(editor.selections().primary().head, buffer.text().size());
    const auto line = static_cast<std::uint64_t>(buffer.offset_to_point(head).row);
    // Moving within a line leaves the list alone. As the line comes from the caret, scrolling the
    // editor without moving the caret does not scroll the preview either.
    if (m_last_synced_line == line)
        return;
    m_last_synced_line = line;
    m_list->reveal_item(block_for_line(*m_doc, line));
    cx.notify();
}

// Switching it on does not scroll by itself: the next caret or scroll event does, and only if the
// caret's line differs from the last one synced, or a new parse.
void MarkdownPreview::toggle_sync(Cx& cx)
{
    m_follow = !m_follow;
    cx.notify();
}

void MarkdownPreview::scroll_by(float pixels, Cx& cx)
{
    m_list->scroll_by(pixels);
    cx.notify();
}

// Follows a move of the source or of a folder above it. The base folder, the repository and each
// root are mapped through moved_path, and a root that maps to nothing is dropped.
void MarkdownPreview::relocate_source(const fs::path& moved, const std::optional<fs::path>& target, Cx& cx)
{
    const auto carry = [&](const std::optional<fs::path>& path) -> std::optional<fs::path> {
        if (!path)
            return std::nullopt;
        return workspace::file_operations::moved_path(*path, moved, target);
    };
    const auto base_dir = carry(m_base_dir);
    const auto repo_root = carry(m_repo_root);
    std::vector<fs::path> roots;
    for (const auto& root : m_roots)
        if (auto carried = carry(root))
            roots.push_back(std::move(*carried));
    // A move that touches none of these paths ends here and costs no parse.
    if (same_optional(base_dir, m_base_dir) && same_optional(repo_root, m_repo_root) && same_roots(roots, m_roots))
        return;
    m_base_dir = base_dir;
    m_roots = std::move(roots);
    m_repo_root = repo_root;
    // With no repository left, the flag is cleared so that a later change of trust may search
    // again.
    m_repo_lookup_started = m_repo_root.has_value();
    // Statuses and the record of what was requested were gathered under the old folders, so both
    // start empty. The selectable text is rebuilt after this because it reads the statuses and the
    // base folder.
    m_statuses = std::make_shared<const StatusMap>();
    m_requested.clear();
    rebuild_selection_content();
    // Parses again though the text is the same, since the parse depends on the roots; it also
    // makes a job still running with the old roots stale.
    schedule_parse(cx);
}

// ---- rendering ----

Style MarkdownPreview::style(const fw::App& app) const
{
    // Collects a snapshot for one render. The statuses, layouts and selection content are shared
    // by pointer, while the width is copied as last measured.
    const auto& settings = settings_of(app);
    const auto sizes = preview_sizes(settings.config().ui_font_size, settings.config().font_size, settings.zoom());
    Style style;
    style.text_font = settings.ui_font();
    style.code_font = settings.editor_font();
    style.font_size = sizes.body;
    style.code_size = sizes.code;
    style.theme = settings.theme();
    style.statuses = m_statuses;
    style.visual_layouts = m_visual_layouts;
    style.preview = m_actions;
    style.focus = m_focus_handle;
    // An empty selection, such as a plain click leaves, is not passed on, so nothing is
    // highlighted.
    if (m_selection && !m_selection->empty())
        style.selection = m_selection->range();
    style.selection_content = m_selection_content;
    style.text_layouts = m_text_layouts;
    style.base_dir = m_base_dir;
    style.content_width = *m_content_width;
    style.text_system = m_text_system;
    style.scope = m_scope;
    return style;
}

namespace {

// A change of a pixel or less is rounding, not a resize worth laying the blocks out again for.
void content_laid_out(std::span<const fw::Bounds> children, float& content_width, const std::function<void()>& redraw)
{
    if (children.empty())
        return;
    // The list is the view's one child, so the first bounds are its own.
    const auto width = children.front().size.width;
    if (std::abs(width - content_width) > 1) {
        // Stored before the redraw is asked for, so the next frame finds no difference and the
        // redraws stop. From 800, a width of 800.6 changes nothing, while 805 is stored and drawn.
        content_width = width;
        redraw();
    }
}

}  // namespace

fw::Div MarkdownPreview::render(fw::Window&, Cx& cx)
{
    const auto& settings = settings_of(cx.app());
    const auto& theme = *settings.theme();
    const auto style = this->style(cx.app());
    const auto self = cx.weak_entity();
    // The item callback holds this document and style by value, so a frame in progress keeps a
    // matching pair even if a new parse is applied to the view.
    const auto doc = m_doc;
    auto item = [doc, style](std::size_t i, fw::Window& shown, fw::App&) -> fw::AnyElement {
        // The list may ask for an index the captured document does not have; it gets an empty
        // element.
        if (i >= doc->blocks.size())
            return fw::into_any(fw::div());
        // The first block carries the top padding and the last one the bottom padding; a lone
        // block has both.
        const bool last = i + 1 == doc->blocks.size();
        auto column = fw::div()
                          .id(style.scope + "-block-" + std::to_string(i))
                          .flex_col()
                          .w_full()
                          .max_w(fw::px(preview_column_width))
                          .padding_edges({fw::px(i == 0 ? preview_top_padding : 0), fw::px(preview_side_padding),
                                          fw::px(last ? preview_bottom_padding : 0), fw::px(preview_side_padding)})
                          .child(render_block_at(doc->blocks[i], style, std::to_string(i), 0, i == 0, shown));
        return fw::into_any(fw::div().flex_row().w_full().justify(fw::Justify::Center).child(std::move(column)));
    };
    // Wraps a member call as a handler for the event type A and ignores the event itself. A
    // appears in no argument, so it cannot be deduced, which is why the calls below spell out
    // operator() with the type.
    const auto on = [&]<class A>(auto run) {
        return [self, run](const A&, fw::Window&, fw::App& app) {
            self.update(app, [&](MarkdownPreview& state, Cx& inner) { run(state, inner); });
        };
    };
    return fw::div()
        .id("markdown-preview")
        .key_context("Preview")
        .track_focus(m_focus_handle)
        .size_full()
        .flex_col()
        .bg(ui::to_color(theme.editor_background))
        .text_color(ui::to_color(theme.text))
        .font_family(settings.ui_font().families())
        .text_size(fw::px(style.font_size))
        .line_height(1.6f)
        .on_action<act::preview::ScrollUp>(on.template operator()<act::preview::ScrollUp>(
            [](MarkdownPreview& state, Cx& inner) { state.scroll_by(-preview_scroll_step, inner); }))
        .on_action<act::preview::ScrollDown>(on.template operator()<act::preview::ScrollDown>(
            [](MarkdownPreview& state, Cx& inner) { state.scroll_by(preview_scroll_step, inner); }))
        .on_action<act::preview::ToggleSync>(on.template operator()<act::preview::ToggleSync>(
            [](MarkdownPreview& state, Cx& inner) { state.toggle_sync(inner); }))
        .on_action<act::editor::Copy>(
            on.template operator()<act::editor::Copy>([](MarkdownPreview& state, Cx& inner) { state.copy(inner); }))
        .on_action<act::editor::SelectAll>(on.template operator()<act::editor::SelectAll>(
            [](MarkdownPreview& state, Cx& inner) { state.select_all(inner); }))
        .on_mouse_down(fw::MouseButton::Left,
                       [self, focus = m_focus_handle](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                           window.focus(focus);
                           // A left press handled here drops the present selection after taking
                           // the focus, so that key actions such as copy reach this view.
                           self.update(app, [](MarkdownPreview& state, Cx& inner) { state.clear_selection(inner); });
                       })
        .on_mouse_up(fw::MouseButton::Left,
                     on.template operator()<fw::MouseUpEvent>(
                         [](MarkdownPreview& state, Cx& inner) { state.end_selection_drag(inner); }))
        .on_mouse_up_out(fw::MouseButton::Left,
                         on.template operator()<fw::MouseUpEvent>(
                             [](MarkdownPreview& state, Cx& inner) { state.end_selection_drag(inner); }))
        .on_children_prepainted([self, width = m_content_width, pending = m_pending_restoration.has_value(),
                                 &app = cx.app()](std::span<const fw::Bounds> children) {
            // The frame is being drawn: the view redraws on the next turn, with the new width.
            content_laid_out(children, *width, [&] {
                app.dispatcher().dispatch_main(
                    [self, &app] { self.update(app, [](MarkdownPreview&, Cx& inner) { inner.notify(); }); });
            });
            // The place is measured once the frame has laid out and painted the new items.
            if (pending && !children.empty())
                app.dispatcher().dispatch_main([self, &app] {
                    // `pending` was read when the frame was rendered, so this follows only a frame
                    // that had a place to restore. It waits for the next turn because the view
                    // must not be changed while it is being painted.
                    self.update(app, [](MarkdownPreview& state, Cx& inner) { state.finish_scroll_restoration(inner); });
                });
        })
        .child(fw::list("markdown-preview-list", m_list, std::move(item)).flex_1());
}

// ---- the view's tab facts ----

workspace::pane::ItemFacts MarkdownPreview::item_facts(const fw::App& app) const
{
    workspace::pane::ItemFacts facts;
    facts.reading = m_reading_view;
    facts.source = m_editor;
    facts.preview_title = title(app);
    return facts;
}

nlohmann::ordered_json MarkdownPreview::debug_state(const fw::App& app) const
{
    const auto& theme = *settings_of(app).theme();
    auto tasks = nlohmann::ordered_json::object();
    // Entries are keyed by label, so of two references with the same label the later one stays. A
    // reference without a status word is listed with an empty string.
    for (const auto& [reference, status] : *m_statuses) {
        const auto look = ref_look(reference, status, theme);
        tasks[look.label] = look.word.value_or("");
    }
    return {{"title", title(app)}, {"blocks", m_doc->blocks.size()}, {"tasks", std::move(tasks)}};
}

// ---- the tab ----

namespace {

// The preview as the window sees its tab: its facts, its repository and what its links ask.
class PreviewTab final : public workspace::pane::ItemContent, public workspace::RepositoryPreview {
public:
    PreviewTab(fw::Entity<MarkdownPreview> view, fw::Subscription events)
        : m_view(std::move(view)), m_events(std::move(events))
    {
    }

    fw::EntityId entity_id() const override { return m_view.id(); }
    workspace::pane::ItemFacts facts(const fw::App& app) const override { return m_view.read(app).item_facts(app); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }
    std::optional<nlohmann::ordered_json> debug_state(const fw::App& app) const override
    {
        return m_view.read(app).debug_state(app);
    }

    void set_trust(workspace::GitTrustScope scope, fw::AppContext& cx) const override
    {
        // Like the other calls of RepositoryPreview below, this is const because the tab itself
        // does not change; the view behind its handle does.
        update(cx, [&](MarkdownPreview& view, MarkdownPreview::Cx& inner) { view.set_trust(scope, inner); });
    }
    void repository_changed(fw::AppContext& cx) const override
    {
        update(cx, [](MarkdownPreview& view, MarkdownPreview::Cx& inner) { view.repository_changed(inner); });
    }
    void resolve_tasks(bool refresh, fw::AppContext& cx) const override
    {
        update(cx, [&](MarkdownPreview& view, MarkdownPreview::Cx& inner) { view.resolve_tasks(refresh, inner); });
    }
    void schedule_parse(fw::AppContext& cx) const override
    {
        update(cx, [](MarkdownPreview& view, MarkdownPreview::Cx& inner) { view.schedule_parse(inner); });
    }
    void relocate_source(const fs::path& moved, const std::optional<fs::path>& target,
                         fw::AppContext& cx) const override
    {
        update(cx,
               [&](MarkdownPreview& view, MarkdownPreview::Cx& inner) { view.relocate_source(moved, target, inner); });
    }

    const fw::Entity<MarkdownPreview>& view() const { return m_view; }

private:
    template <class F>
    void update(fw::AppContext& cx, F&& f) const
    {
        m_view.update(cx, std::forward<F>(f));
    }

    // Members are destroyed in reverse order, so the subscription ends before the tab lets go of
    // the view.
    fw::Entity<MarkdownPreview> m_view;
    fw::Subscription m_events;  // last: its handler may reach the window
};

}  // namespace

// The returned function makes the view, connects its events and wraps both in a tab item. The tab
// owns the view's handle and the subscription, so the events are delivered no longer than the tab
// lives.
workspace::PreviewFactory preview_factory()
{
    return [](const fw::Entity<editor::Editor>& source, const std::optional<fs::path>& project_root,
              const workspace::GitTrustScope& trust, bool reading, workspace::PreviewEvents events, fw::Window& window,
              fw::AppContext& cx) -> Result<workspace::pane::ItemView> {
        auto view = cx.new_entity<MarkdownPreview>([&](MarkdownPreview::Cx& inner) {
            auto preview = MarkdownPreview::create(source, project_root, trust, window, inner);
            // Set before the entity is handed out, so the first title asked for is already the
            // right one.
            preview.set_reading_view(reading);
            return preview;
        });
        fw::Subscription subscription;
        // Without a handler the subscription stays empty and the preview's events reach no one
        // from here.
        if (events)
            subscription = cx.subscribe(view, [events = std::move(events)](const workspace::PreviewEvent& event,
                                                                           fw::App& app) { events(event, app); });
        auto tab = std::make_shared<const PreviewTab>(std::move(view), std::move(subscription));
        return workspace::pane::ItemView::create(
            workspace::pane::Item::content(workspace::pane::ItemKind::MarkdownPreview, std::move(tab)));
    };
}

}  // namespace orv::markdown
