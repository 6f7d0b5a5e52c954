/*
 * Runs the life of one diff tab: it loads a diff on a background thread, turns it into rows, keeps
 * the reader's place and review marks across reloads, and reports to the window through events.
 * Control goes from refresh through start_load to reload on the worker and back to apply_reload,
 * which installs the result, builds rows and starts the highlighting passes. Each load has a
 * generation number, and a late result is dropped when its generation is no longer current. The
 * loaded diff is shared as a pointer to const, so a change means installing a new copy. Members
 * that feed the rows must be settled before a rebuild reads them.
 */
#include "diff_view/diff_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "actions.h"
#include "base/json_name.h"
#include "base/utf8_text.h"
#include "framework/key_text.h"
#include "git/command.h"
#include "review/provider.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"
#include "workspace/git_views.h"

namespace orv::diff_view {

namespace fw = orv::framework;

namespace {

// Hunks highlighted in the first pass: those a first frame can show.
constexpr std::size_t first_highlights = 64;
// More rows than the tallest window shows with the list's overdraw below it.
constexpr std::size_t rows_in_first_frame = 400;

bool is_staging(const DiffSource& source) { return std::holds_alternative<source::Staging>(source); }

std::string progress_notice(std::string_view problem)
{
    return fmt::format("Could not restore review progress: {}", problem);
}

// Purely lexical: the disk is not asked, so two links to one folder count as different paths.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.native() == b.native())
        return true;
    // Component by component, so that a trailing separator names the same folder.
    auto left = a.lexically_normal();
    auto right = b.lexically_normal();
    // A normalised "/a/b/" ends in an empty file name, and its parent path is "/a/b", which then
    // equals the form without the slash. The root "/" is its own parent and stays as it is.
    if (!left.has_filename() && left.has_parent_path())
        left = left.parent_path();
    if (!right.has_filename() && right.has_parent_path())
        right = right.parent_path();
    // The form with both ends given is needed: "/a" and "/a/b" differ in length and compare
    // unequal instead of reading past the shorter one.
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

// Accepts a full git object id only, 40 hex digits for SHA-1 or 64 for SHA-256. The value may come
// from the saved progress record and becomes an argument of git diff, so a short id, a ref name or
// an option is turned away here.
bool is_hex_tree(std::string_view id)
{
    return (id.size() == 40 || id.size() == 64) &&
           std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Reads the settings on the calling thread, so that the background work gets a copy and never
// touches the app context. Without a settings global the default command set is used.
forge::Clis clis_of(fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return forge::clis_from(settings->config());
    return {};
}

// Moved hunk keys of the "Unstaged" tab, through the diff between the previous and current index trees.
std::optional<std::unordered_map<std::string, std::string>>
moves_of(const std::filesystem::path& root, const Loaded& now, const std::shared_ptr<const Loaded>& before)
{
    if (!now.store || !now.snapshot)
        return std::nullopt;
    // The tree of the load on screen is preferred, as long as it belongs to the same store. After
    // a restart, a change of source or a change of repository there is no such load, and the tree
    // saved with the progress stands in for it.
    std::optional<std::string> previous;
    if (before && before->store && same_path(before->store->path, now.store->path) && before->snapshot)
        previous = std::string(trim_white_space(before->snapshot->identity.tree));
    else
        previous = now.store->progress.index_tree;
    if (!previous || !is_hex_tree(*previous))
        return std::nullopt;
    const auto current = std::string(trim_white_space(now.snapshot->identity.tree));
    // An unchanged index tree means no hunk can have moved through it, so the diff is not run at
    // all.
    if (current == *previous)
        return std::nullopt;
    // A plain read between two trees: the read runner's deadline bounds it, and a failure only
    // loses the map.
    const auto diff = git::run_read(root, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--no-renames",
                                           "--src-prefix=a/", "--dst-prefix=b/", "-U0", current, *previous, "--"});
    if (!diff)
        return std::nullopt;
    // The diff runs from the current tree to the previous one, so its old side counts lines as the
    // index has them now and its new side as it had them before. Swapping the two arguments would
    // reverse the map.
    return review::progress::index_key_moves(now.files, git::diff::parse_unified(*diff));
}

// The body of a background load. It works on its arguments alone and reads nothing of the view,
// which may change while it runs. Without an earlier load in `before`, no colours are kept and the
// moved keys rest on the saved tree.
Reloaded reload(const std::filesystem::path& root, const DiffSource& source, const forge::Clis& clis,
                const LoadHooks& hooks, const std::shared_ptr<const Loaded>& before, KeptColours kept)
{
    auto loaded = load_plain(root, source, clis, hooks);
    // A failed load still reports the checkout, because apply_reload passes it to the undo records
    // before it looks at the error.
    if (!loaded)
        return Reloaded{tl::unexpected(loaded.error()), git::undo::Checkout::current(root), std::nullopt};
    std::optional<std::unordered_map<std::string, std::string>> moves;
    // Key moves are looked for with next_commit false alone; any other source leaves `moves`
    // empty.
    if (const auto* staging = std::get_if<source::Staging>(&source); staging && !staging->next_commit)
        moves = moves_of(root, *loaded, before);
    if (before && kept == KeptColours::Unchanged)
        keep_highlights(*loaded, *before);
    // Copied out first, since the next statement moves the whole load into its shared pointer.
    auto checkout = loaded->checkout;
    return Reloaded{std::make_shared<const Loaded>(std::move(*loaded)), std::move(checkout), std::move(moves)};
}

// What a highlighting pass hands back: the coloured copy together with the load it was made from,
// so that the callback can tell whether that load is still installed.
struct Highlighted {
    std::shared_ptr<const Loaded> base;
    std::shared_ptr<const Loaded> highlighted;
};

// The tab of a diff view in a pane, with the subscription that carries its events to the window.
DiffSource local_source(workspace::LocalDiffSource source)
{
    // Any value other than SinceBaseline opens the staging source with next_commit false.
    if (source == workspace::LocalDiffSource::SinceBaseline)
        return source::SinceBaseline{};
    return source::Staging{false};
}

// Adapts the view to the two interfaces the workspace knows. The methods are const because the tab
// holds just a handle: reads go through the app, and changes go through an update of the entity,
// which leaves the tab object itself untouched.
class DiffViewTab final : public workspace::DiffTab, public workspace::RepositoryDiffView {
public:
    DiffViewTab(fw::Entity<DiffView> view, fw::Subscription events)
        : m_view(std::move(view)), m_events(std::move(events))
    {
    }

    fw::EntityId entity_id() const override { return m_view.id(); }
    workspace::pane::ItemFacts facts(const fw::App& app) const override { return m_view.read(app).item_facts(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }
    std::optional<nlohmann::ordered_json> debug_state(const fw::App& app) const override
    {
        return m_view.read(app).debug_state();
    }
    bool shows_file_list(const fw::App& app) const override { return m_view.read(app).layout().side_pane(); }
    void hide_file_list(fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [](DiffView& view, DiffView::Cx& inner) { view.hide_file_list(inner); });
    }
    std::optional<forge::Request> request(const fw::App& app) const override { return m_view.read(app).request(); }

    std::optional<std::filesystem::path> repository_root(const fw::App& app) const override
    {
        return m_view.read(app).root();
    }
    bool trusted(const fw::App& app) const override { return m_view.read(app).trusted(); }
    // True for the three sources that come from the working copy. A request, or a source that
    // brings its own title, is not a local review.
    bool local_review(const fw::App& app) const override
    {
        const auto& source = m_view.read(app).source();
        return std::holds_alternative<source::Uncommitted>(source) || std::holds_alternative<source::Staging>(source) ||
               std::holds_alternative<source::SinceBaseline>(source);
    }
    // Sets the flag without going through DiffView::set_trusted, which would also start or drop a
    // load. Here those are separate calls, refresh and drop_load.
    void set_trusted(bool trusted, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [&](DiffView& view, DiffView::Cx&) { view.set_trust_flag(trusted); });
    }
    void refresh(fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [](DiffView& view, DiffView::Cx& inner) { view.refresh(inner); });
    }
    void drop_load(fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [](DiffView& view, DiffView::Cx& inner) { view.drop_load(inner); });
    }
    void set_repository(std::optional<std::filesystem::path> root, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(),
                      [&](DiffView& view, DiffView::Cx& inner) { view.set_repository(std::move(root), inner); });
    }
    bool shows(workspace::LocalDiffSource shown, const fw::App& app) const override
    {
        return m_view.read(app).source() == local_source(shown);
    }
    void set_local_source(workspace::LocalDiffSource shown, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(),
                      [&](DiffView& view, DiffView::Cx& inner) { view.set_source(local_source(shown), inner); });
    }

private:
    fw::Entity<DiffView> m_view;
    // Keeps the events flowing to the window. Declared after m_view, so it is destroyed first and
    // forwarding ends before the tab lets go of the view.
    fw::Subscription m_events;
};

}  // namespace

fw::Entity<DiffView> DiffView::with_trust(std::optional<std::filesystem::path> root, DiffSource source, bool trusted,
                                          fw::Window& window, fw::AppContext& cx, LoadHooks hooks)
{
    auto entity = cx.new_entity<DiffView>([&](Cx&) {
        DiffView view;
        view.m_root = std::move(root);
        view.m_trusted = trusted;
        // The layout reads the source before the next line moves it away; the other order would
        // hand it an emptied value.
        view.m_layout.follow_source(source);
        view.m_source = std::move(source);
        view.m_hooks = std::move(hooks);
        if (const auto* settings = cx.try_global<settings::Settings>())
            view.m_layout.set_unified(settings->config().diff_layout == config::DiffLayout::Unified);
        view.m_focus = window.focus_handle();
        view.m_menu_focus = window.focus_handle();
        return view;
    });
    // The first load starts in an update of its own, once the entity exists, because the
    // background callback has to find its way back to it. Without a root or without trust this
    // sets a waiting message and starts nothing.
    entity.update(cx.app(), [](DiffView& view, Cx& inner) { view.refresh(inner); });
    return entity;
}

// Changes what the tab compares. Ignored while an index operation is running. The old load, editor
// and active row are cleared before the new load starts, so rows of the old source are not shown
// under the new one.
void DiffView::set_source(DiffSource source, Cx& cx)
{
    if (m_index.busy())
        return;
    // Both pointers look into the variants and must be used before m_source is overwritten below.
    const auto* shown = std::get_if<source::Staging>(&m_source);
    const auto* next = std::get_if<source::Staging>(&source);
    // A staging tab's next_commit is passed on only when its load has finished. Going from a
    // finished Staging{false} to Staging{true} passes false and true; with the load still running
    // it passes nothing and true. Sources that are not staging pass nothing on their side.
    m_shown.switch_source(shown && m_load.loaded() && !m_load.loading() ? std::optional(shown->next_commit)
                                                                        : std::nullopt,
                          next ? std::optional(next->next_commit) : std::nullopt);
    if (!is_staging(source))
        m_index.leave_staging();
    m_source = std::move(source);
    // A comment half written on the old source has no line to go on in the new one.
    m_comments.close_editor();
    m_review.forget();
    m_load.forget_loaded();
    m_shown.set_active(0);
    // Comes after the load is forgotten, so the rows are built from no load.
    rebuild_rows();
    m_layout.follow_source(m_source);
    refresh(cx);
}

// Points the tab at another folder, or at none when the folder is gone. In the latter case the
// refresh at the end shows the waiting message in place of a diff.
void DiffView::set_repository(std::optional<std::filesystem::path> root, Cx& cx)
{
    if (!root && !m_root)
        return;
    // The same folder spelled differently, for example with a trailing slash, must not cost the
    // reader their place, the undo records and a reload.
    if (root && m_root && same_path(*root, *m_root))
        return;
    m_root = std::move(root);
    m_shown.forget_places();
    m_index.forget_repository();
    // A load of the old folder may still be running; it is dropped before the refresh, which could
    // otherwise return early and leave it the current one.
    m_load.drop();
    m_load.forget_loaded();
    rebuild_rows();
    refresh(cx);
    cx.notify();
}

// Only the step from untrusted to trusted starts a load; setting true twice does nothing more.
// Setting false drops a running load each time, but does not forget the diff already loaded.
void DiffView::set_trusted(bool trusted, Cx& cx)
{
    const bool became = trusted && !m_trusted;
    m_trusted = trusted;
    if (became)
        refresh(cx);
    else if (!trusted)
        drop_load(cx);
}

void DiffView::drop_load(Cx& cx)
{
    m_load.drop();
    cx.notify();
}

// Asks for no kept colours, so the highlighting starts over on the new load.
void DiffView::refresh(Cx& cx) { start_load(KeptColours::None, cx); }

// The one place a load is started. The checks run in order: no root, then no trust, each leaving
// its own waiting message, then a running index operation, which ends the call without one.
void DiffView::start_load(KeptColours kept, Cx& cx)
{
    if (!m_root) {
        m_load.wait_for(std::string(moved_to_trash));
        cx.notify();
        return;
    }
    if (!m_trusted) {
        m_load.wait_for(std::string(untrusted_wait));
        cx.notify();
        return;
    }
    if (m_index.busy())
        return;
    const auto generation = m_load.start();
    // The work owns copies of what it needs, since the view may get another root or source before
    // it finishes. `before` is the load shown now, shared and not modified.
    auto work = [root = *m_root, source = m_source, clis = clis_of(cx), hooks = m_hooks, before = m_load.loaded(),
                 kept] { return reload(root, source, clis, hooks, before, kept); };
    // The task is detached, so nothing here waits for it or stops it. The generation it carries is
    // what lets apply_reload recognise a result that came too late.
    cx.spawn_background(std::move(work), [generation](DiffView& view, Reloaded result, Cx& inner) {
          view.apply_reload(generation, std::move(result), inner);
      }).detach();
    cx.notify();
}

// Installs a finished load. The order matters: the review state and the request check compare with
// the old load, then the new one replaces it, then drafts and progress are settled, and the rows
// are built from the outcome.
void DiffView::apply_reload(std::uint64_t generation, Reloaded result, Cx& cx)
{
    if (!m_load.finish(generation)) {
        // The record a superseded load moved aside stays moved, and the newer load finds none.
        if (result.loaded && (*result.loaded)->store && (*result.loaded)->store->set_aside)
            notice(progress_notice(*(*result.loaded)->store->set_aside), true, cx);
        return;
    }
    // Done before the error check, so that the undo records are matched to the checkout even when
    // the diff itself could not be read.
    m_index.keep_undo_of(result.checkout);
    // A failure stops here: the message is set, while the review marks and rows are not touched.
    if (!result.loaded) {
        m_load.set_error(result.loaded.error().message);
        cx.notify();
        return;
    }
    const auto& loaded = *result.loaded;
    // A request opened without host or project takes them from its first successful load. Values
    // already present are kept, so later loads, request() and checkout() name the same place.
    if (auto* request = std::get_if<source::Request>(&m_source)) {
        if (!request->host)
            request->host = loaded->host;
        if (!request->project)
            request->project = loaded->project;
    }
    if (loaded->snapshot)
        m_index.set_staging_counts(loaded->snapshot->unstaged.size(), loaded->snapshot->staged.size());
    // Must be worked out while m_load still holds the previous load; after set_loaded it would
    // compare the new store with itself.
    const bool same_store = m_load.loaded() && m_load.loaded()->store && loaded->store &&
                            same_path(m_load.loaded()->store->path, loaded->store->path);
    // Receives the raw pointer of the previous load, which is null on a first load, and so has to
    // run before that load is replaced.
    m_review.take_load(*loaded, m_load.loaded().get(), same_store, result.moves, m_source);
    if (loaded->progress_error)
        notice(progress_notice(*loaded->progress_error), true, cx);
    if (m_submit.request_moved(loaded->detail ? std::optional(request_refs(*loaded->detail)) : std::nullopt))
        notice("The request changed since your review went up. Review the new changes before approving or "
               "requesting changes",
               true, cx);
    auto restored = m_shown.take_pending();
    // Holds on to the previous load past set_loaded, because enrich_symbols below is given both.
    const auto before = m_load.loaded();
    // True when no rows are shown yet and no earlier place is waiting. Only then may the rows come
    // in two parts: a place to restore can lie beyond the first part, so it needs the full list.
    const bool afresh = !m_shown.loaded() && !restored.active && !restored.top;
    m_load.set_loaded(loaded);
    // Runs ahead of the row building, which takes the drafts from m_comments through row_inputs.
    settle_drafts(cx);
    save_progress(cx);
    if (afresh) {
        rebuild_rows_in_view_first(generation, cx);
    } else {
        rebuild_rows();
        restore_position(restored);
    }
    highlight_in_background(generation, 0, cx);
    // Trust is asked again, because the tab's flag can be withdrawn while the load is on its way.
    if (m_trusted)
        enrich_symbols(m_load.loaded(), generation, cx, before);
    cx.notify();
}

// Colours the load in passes, each starting the next from its callback. The recursion ends when
// the start reaches the number of hunks, or when the load it worked on is no longer the installed
// one.
void DiffView::highlight_in_background(std::uint64_t generation, std::size_t first, Cx& cx)
{
    if (!m_load.loaded())
        return;
    // With 200 hunks and none coloured, the passes cover 0 to 64, then 64 to 200, and the third
    // call returns. If a reload kept the colours of the first 30, the start is 30, not 0, and one
    // pass does 30 to 200.
    const auto total = hunk_count(*m_load.loaded());
    // Hunks a reload kept colours for are passed over.
    first = std::max(first, first_unhighlighted(*m_load.loaded()));
    if (first >= total)
        return;
    // The first pass covers what a first frame shows; the second the rest. Each is a copy of the
    // load installed only while the load it was made from is still the view's.
    const auto last = first == 0 ? std::min(total, first_highlights) : total;
    // Works on a copy, since the installed load is const and is being read for drawing meanwhile.
    auto work = [base = m_load.loaded(), first, last] {
        auto copy = std::make_shared<Loaded>(*base);
        highlight(*copy, first, last);
        return Highlighted{base, std::move(copy)};
    };
    cx.spawn_background(std::move(work), [generation, last](DiffView& view, Highlighted done, Cx& inner) {
          // The generation alone does not settle it: set_loaded below replaces the load within one
          // generation. Without the pointer check, a pass made from an older copy could overwrite
          // changes installed since.
          if (!view.m_load.current(generation) || view.m_load.loaded() != done.base)
              return;
          // The copy has the same files, so the rows stay valid for it.
          view.m_shown.follow(done.base, done.highlighted);
          // The rows were moved over to the copy just above; only now may the pointer be given
          // away.
          view.m_load.set_loaded(std::move(done.highlighted));
          inner.notify();
          view.highlight_in_background(generation, last, inner);
      }).detach();
}

// A load without a store has nowhere to save and is passed over quietly. A failed write is
// reported, and the marks in memory stay as they are.
void DiffView::save_progress(Cx& cx)
{
    if (!m_load.loaded() || !m_load.loaded()->store)
        return;
    if (auto saved = m_review.save(*m_load.loaded()->store); !saved)
        notice(fmt::format("Could not save review progress: {}", saved.error().message), true, cx);
}

// Builds enough rows for a first frame at once and leaves the full list to a background task, so
// that a large diff appears without waiting for its last row.
void DiffView::rebuild_rows_in_view_first(std::uint64_t generation, Cx& cx)
{
    m_shared_rows.reset();
    const auto inputs = row_inputs();
    const auto build = m_shown.rebuild_first(m_load.loaded(), inputs, rows_in_first_frame);
    // The whole diff fitted into the first part, so there is no rest to build.
    if (!m_shown.partial())
        return;
    // The inputs point into members of the view, which can change while the worker runs;
    // OwnedRowInputs gives it values of its own.
    auto work = [loaded = m_load.loaded(), owned = OwnedRowInputs(inputs)] {
        std::vector<Row> rows;
        build_rows_into(rows, loaded.get(), owned.inputs());
        return rows;
    };
    cx.spawn_background(std::move(work), [generation, build](DiffView& view, std::vector<Row> rows, Cx& inner) {
          // A newer load or rebuild has rows of its own; ShownRows drops the rest of an older build.
          if (!view.m_load.current(generation) || !view.m_shown.take_rest(build, std::move(rows)))
              return;
          // The shared rows were made from the partial list and have to be made again from the
          // full one.
          view.m_shared_rows.reset();
          inner.notify();
      }).detach();
}

// Gathers what decides the shape of the rows. It holds pointers to m_review's hunks and collapsed
// files, so it is meant for use at once; work that outlives the call needs OwnedRowInputs.
RowInputs DiffView::row_inputs() const
{
    RowInputs inputs;
    inputs.reviewed_hunks = &m_review.progress().hunks;
    inputs.collapsed_files = &m_review.collapsed_files();
    inputs.unified = m_layout.unified();
    inputs.rendered_markdown = m_layout.rendered_markdown();
    inputs.result_open = m_result_view.on();
    inputs.markdown_renders = m_hooks.markdown != nullptr;
    inputs.drafts = m_comments.drafts();
    inputs.editor = m_comments.editor_at();
    return inputs;
}

// Builds the full list on the spot. Anything that changes a value gathered by row_inputs has to
// call this before the next draw, or the rows show the old state.
void DiffView::rebuild_rows()
{
    m_shared_rows.reset();
    m_shown.rebuild(m_load.loaded(), row_inputs());
}

void DiffView::collapse_all(Cx& cx)
{
    if (m_load.loaded())
        m_review.collapse_all(*m_load.loaded());
    rebuild_rows();
    cx.notify();
}

void DiffView::toggle_collapsed(std::size_t row, Cx& cx)
{
    if (row >= m_shown.rows().size() || !m_shown.loaded())
        return;
    const auto* header = std::get_if<row::FileHeader>(&m_shown.rows()[row]);
    if (!header)
        return;
    // `header` points into the rows, which rebuild_rows replaces, so the path is taken out first.
    // The file index belongs to the load the rows were built from, hence m_shown's load and not
    // m_load's.
    const auto path = review::progress::display_path(m_shown.loaded()->files[header->file]);
    m_review.toggle_collapsed(path);
    m_shown.set_active(row);
    rebuild_rows();
    cx.notify();
}

std::optional<position::Location> DiffView::location(std::size_t row) const { return m_shown.location(row); }

position::Position DiffView::position() const { return m_shown.position(); }

void DiffView::restore_position(const position::Position& position) { m_shown.restore(position); }

void DiffView::select(std::size_t row, Cx& cx)
{
    m_shown.select(row);
    // Follows the selection and therefore comes after it.
    m_result_view.follow_active();
    cx.notify();
}

void DiffView::set_active(std::size_t row, Cx& cx)
{
    if (m_shown.rows().empty())
        return;
    // Clamps to the last row: with 10 rows, 25 becomes 9. The empty list has returned already,
    // since its size minus one would wrap to a huge number.
    select(std::min(row, m_shown.rows().size() - 1), cx);
}

void DiffView::previous_file(Cx& cx)
{
    // The test comes before the decrement, so with row 7 active it tries 6 down to 0, and with row
    // 0 active it tries none. The minimum guards against an active row beyond a list that has
    // shrunk. Nothing wraps round to the end.
    for (auto i = std::min(m_shown.active(), m_shown.rows().size()); i-- > 0;) {
        if (std::holds_alternative<row::FileHeader>(m_shown.rows()[i]))
            return select(i, cx);
    }
}

void DiffView::previous_hunk(Cx& cx)
{
    // The same walk as in previous_file, and it goes on into earlier files when the current one
    // has no hunk above.
    for (auto i = std::min(m_shown.active(), m_shown.rows().size()); i-- > 0;) {
        if (std::holds_alternative<row::HunkHeader>(m_shown.rows()[i]))
            return select(i, cx);
    }
}

// Rows that belong to a file give its path through the load; comment threads and the open editor
// carry the path in their anchor instead. A row with neither yields nothing.
std::optional<std::string> DiffView::active_file_path() const
{
    if (!m_shown.loaded() || m_shown.active() >= m_shown.rows().size())
        return std::nullopt;
    const auto& row = m_shown.rows()[m_shown.active()];
    if (const auto file = file_of(row))
        return review::progress::display_path(m_shown.loaded()->files[*file]);
    if (const auto* thread = std::get_if<row::Shared<row::Thread>>(&row))
        return (*thread)->anchor.path;
    if (const auto* editor = std::get_if<row::Shared<row::CommentEditor>>(&row))
        return (*editor)->anchor.path;
    return std::nullopt;
}

void DiffView::open_file_at(const std::string& path, std::uint64_t line, Cx& cx)
{
    if (!m_root)
        return;
    auto joined = *m_root / path;
    std::error_code error;
    // A file the diff deletes is no longer on disk, and the call then does nothing. The overload
    // with an error code reports an unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(joined, error))
        return;
    cx.emit(event::OpenFile{std::move(joined), line});
}

// Refused during a load or an index operation, when the hunks on screen may be about to be
// replaced.
void DiffView::accept_hunk(Cx& cx)
{
    if (m_load.loading() || m_index.busy() || !m_root || !m_shown.loaded())
        return;
    const auto id = hunk_at(m_shown.rows(), m_shown.active());
    if (!id) {
        notice(move_onto_hunk_first(cx.app()), true, cx);
        return;
    }
    // The id holds indices into the load the rows were built from, so it must be resolved against
    // that same load.
    m_review.toggle_hunk(*m_shown.loaded(), *id);
    save_progress(cx);
    rebuild_rows();
    cx.notify();
}

void DiffView::toggle_file_reviewed(const std::string& path, Cx& cx)
{
    if (m_load.loading() || m_index.busy() || !m_load.loaded())
        return;
    // False means nothing was changed for this path, so there is nothing to save or redraw.
    if (!m_review.toggle_file(*m_load.loaded(), path))
        return;
    save_progress(cx);
    rebuild_rows();
    cx.notify();
}

void DiffView::notice(std::string text, bool error, Cx& cx) { cx.emit(event::Notice{std::move(text), error}); }

// Checks out the request's branch in the background. Missing trust is reported to the user; a
// source that is not a request, or a missing root, ends the call without a message.
void DiffView::checkout(Cx& cx)
{
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    const auto* request = std::get_if<source::Request>(&m_source);
    if (!request || !m_root)
        return;
    auto work = [root = *m_root, request = *request, clis = clis_of(cx), hosts = m_hooks.hosts]() -> Result<void> {
        // Asked in the worker, right before the checkout, because origin may have been pointed
        // elsewhere since the tab was opened, and the number would then name another project's
        // request.
        if (!origin_still(root, request.remote))
            return fail(std::string(origin_moved));
        const forge::Request link{request.remote, request.host, request.project, request.number, request.kind};
        const auto code_host = hosts ? hosts(review::provider::pinned(clis, link, root)) : nullptr;
        if (!code_host)
            return fail(std::string(no_request_host));
        return code_host->checkout_pr(root, request.number);
    };
    cx.spawn_background(std::move(work), [kind = request->kind,
                                          number = request->number](DiffView& view, Result<void> done, Cx& inner) {
          if (!done) {
              view.notice(done.error().message, true, inner);
              return;
          }
          view.notice(
              fmt::format("Checked out {} {}", kind == forge::Kind::GitHub ? "PR" : "MR", host_number(kind, number)),
              false, inner);
          // Tells the window that files on disk have changed; forward_events turns it into
          // refresh(true).
          inner.emit(event::FilesChanged{});
      }).detach();
}

void DiffView::hide_file_list(Cx& cx)
{
    m_layout.hide_side_pane();
    cx.emit(event::LayoutChanged{});
    cx.notify();
}

std::string DiffView::title() const
{
    return std::visit(
        [&](const auto& shown) -> std::string {
            using S = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<S, source::Request>) {
                const auto number = host_number(shown.kind, shown.number);
                // The title arrives with the load. Until then, or when it is empty, the number
                // stands behind "PR" or "MR".
                if (m_load.loaded() && m_load.loaded()->detail && !m_load.loaded()->detail->title.empty())
                    return fmt::format("{} {}", number, m_load.loaded()->detail->title);
                return fmt::format("{} {}", shown.kind == forge::Kind::GitHub ? "PR" : "MR", number);
            } else if constexpr (std::is_same_v<S, source::Uncommitted>) {
                return "Uncommitted changes";
            } else if constexpr (std::is_same_v<S, source::Staging>) {
                return "Changes";
            } else if constexpr (std::is_same_v<S, source::SinceBaseline>) {
                return "Changes since baseline";
            } else {
                // The remaining alternative brings its own title. A new source type without a
                // `title` member fails to compile here.
                return shown.title;
            }
        },
        m_source);
}

std::optional<forge::Request> DiffView::request() const
{
    const auto* request = std::get_if<source::Request>(&m_source);
    if (!request)
        return std::nullopt;
    return forge::Request{request->remote, request->host, request->project, request->number, request->kind};
}

// A snapshot of the view as JSON. Keys are present whatever the state, with null for what is not
// there, so a reader can tell "not loaded" from "empty".
nlohmann::ordered_json DiffView::debug_state() const
{
    using Json = nlohmann::ordered_json;
    Json state = Json::object();
    state["title"] = title();
    state["loading"] = m_load.loading();
    state["error"] = m_load.error() ? Json(*m_load.error()) : Json(nullptr);
    if (m_load.loaded() && m_load.loaded()->detail) {
        const auto& detail = *m_load.loaded()->detail;
        state["detail"] = Json{{"url", detail.url},
                               {"head", detail.head_ref_oid},
                               {"decision", detail.review_decision},
                               {"files", detail.files.size()}};
    } else {
        state["detail"] = nullptr;
    }
    state["comments"] = m_load.loaded() ? m_load.loaded()->comments.size() : 0;
    state["repo"] = m_load.loaded() && m_load.loaded()->repo ? Json(*m_load.loaded()->repo) : Json(nullptr);
    state["options_open"] = m_options.open();
    state["read_result"] = m_result_view.on();
    state["preview"] = nullptr;
    if (m_result_view.on() && m_result_view.preview()) {
        const bool before = m_result_view.preview()->mode == result::ResultPreview::Mode::Before;
        std::string shown;
        // A file without texts, or without the side shown, counts as an empty string.
        if (const auto texts = m_result_view.preview()->loaded->texts.find(m_result_view.preview()->file);
            texts != m_result_view.preview()->loaded->texts.end())
            shown = (before ? texts->second.old_text : texts->second.new_text).value_or(std::string());
        // Lines are newlines plus one: "a\nb" gives 2, "a\nb\n" gives 3 and an empty text gives 1.
        state["preview"] = Json{{"before", before},
                                {"path", json_name(m_result_view.preview()->path)},
                                {"lines", std::count(shown.begin(), shown.end(), '\n') + 1},
                                {"scroll_line", m_result_view.preview()->scroll_line},
                                {"text_hash", review::progress::digest(shown)}};
    }
    Json files = Json::array();
    if (m_load.loaded()) {
        for (const auto& file : m_load.loaded()->files)
            files.push_back(json_name(review::progress::display_path(file)));
    }
    state["files"] = std::move(files);
    state["reviewed_hunks"] = m_review.progress().hunks.size();
    Json reviewed = Json::array();
    for (const auto& path : m_review.reviewed_files())
        reviewed.push_back(json_name(path));
    state["reviewed_files"] = std::move(reviewed);
    const auto active_file = active_file_path();
    state["active_file"] = active_file ? Json(json_name(*active_file)) : Json(nullptr);
    // The active hunk is named by the line its old side starts at, not by its index.
    const auto active_hunk = hunk_at(m_shown.rows(), m_shown.active());
    state["active_hunk"] = active_hunk && m_shown.loaded()
                               ? Json(m_shown.loaded()->files[active_hunk->first].hunks[active_hunk->second].old_start)
                               : Json(nullptr);
    state["undo"] = m_index.undo_records().empty() ? Json(nullptr) : Json(m_index.undo_records().back().label);
    state["index_busy"] = m_index.busy();
    const auto& counts = m_index.staging_counts();
    state["staging_counts"] = counts ? Json::array({counts->first, counts->second}) : Json(nullptr);
    if (m_load.loaded()) {
        Json partial = Json::array();
        for (const auto& path : m_load.loaded()->partially_staged)
            partial.push_back(json_name(path));
        state["partially_staged"] = std::move(partial);
    } else {
        state["partially_staged"] = nullptr;
    }
    return state;
}

workspace::pane::ItemFacts DiffView::item_facts() const
{
    workspace::pane::ItemFacts facts;
    facts.diff_title = title();
    return facts;
}

// Builds the hint from the live keymap, so that rebound keys are named correctly. It falls back to
// one key, or to none, when an action cannot be reached.
std::string move_onto_hunk_first(fw::App& app)
{
    // The first binding of each action that a key press in the view still reaches; the default
    // table lists "]" and "[" first.
    fw::KeyContext context;
    context.add("DiffView");
    const std::vector<fw::KeyContext> path{context};
    const auto keys_of = [&](std::string_view action) -> std::optional<std::string> {
        for (const auto& binding : app.keymap().bindings()) {
            if (!binding.action || binding.action->name() != action)
                continue;
            if (binding.context && !binding.context->eval(path))
                continue;
            // A binding can be listed and still lose its keys to another action. Asking the keymap
            // what the keys really trigger weeds out those.
            const auto match = app.keymap().match(binding.keystrokes, path);
            if (match.actions.empty() || match.actions.front()->name() != action)
                continue;
            // A sequence of strokes is joined with spaces before it is made readable, so two
            // strokes "g" and "n" become "g n".
            std::string strokes;
            for (const auto& stroke : binding.keystrokes) {
                if (!strokes.empty())
                    strokes += ' ';
                strokes += stroke.to_string();
            }
            return fw::pretty_keys(strokes, app.key_platform());
        }
        return std::nullopt;
    };
    const auto next = keys_of(actions::review::NextHunk::action_name);
    const auto previous = keys_of(actions::review::PreviousHunk::action_name);
    if (next && previous)
        return fmt::format("Move onto a hunk first ({} and {})", *next, *previous);
    if (next || previous)
        return fmt::format("Move onto a hunk first ({})", next ? *next : *previous);
    return "Move onto a hunk first";
}

// Compares the address as text after trimming, so another spelling of the same repository counts
// as moved. When git gives no address, the answer is true only if none was expected; an address
// where none was expected is false.
bool origin_still(const std::filesystem::path& root, const std::optional<std::string>& expected)
{
    const auto url = git::run_read(root, {"remote", "get-url", "origin"});
    if (!url)
        return !expected;
    return expected && std::string(trim_white_space(*url)) == *expected;
}

namespace {

// Hands the view's events to the window's callbacks for as long as the subscription is kept.
fw::Subscription forward_events(const fw::Entity<DiffView>& view, workspace::DiffViewEvents events, fw::AppContext& cx)
{
    // The callbacks move into the subscription's closure and live as long as it does. An unset
    // callback is skipped, and its event goes nowhere.
    return cx.subscribe(view, [events = std::move(events)](const DiffViewEvent& sent, fw::App&) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Notice>) {
                    if (events.notice)
                        events.notice(e.text, e.error);
                } else if constexpr (std::is_same_v<E, event::FilesChanged>) {
                    // The flag tells the window what changed: true after files on disk, false
                    // after the index alone.
                    if (events.refresh)
                        events.refresh(true);
                } else if constexpr (std::is_same_v<E, event::IndexChanged>) {
                    if (events.refresh)
                        events.refresh(false);
                } else if constexpr (std::is_same_v<E, event::LayoutChanged>) {
                    if (events.file_list_changed)
                        events.file_list_changed();
                } else {
                    // Takes whatever event is left, which must have a path and a line. A new event
                    // type without them stops the build here until it gets a branch.
                    if (events.open_at)
                        events.open_at(e.path, e.line);
                }
            },
            sent);
    });
}

}  // namespace

workspace::DiffViewFactory factory(RequestHosts hosts, std::shared_ptr<const MarkdownBodies> markdown)
{
    return [hosts = std::move(hosts),
            markdown = std::move(markdown)](const std::filesystem::path& root, const forge::Request& request,
                                            bool trusted, workspace::DiffViewEvents events, fw::Window& window,
                                            fw::AppContext& cx) -> Result<workspace::pane::ItemView> {
        source::Request shown{request.remote, request.host, request.repo, request.number, request.kind};
        // `hosts` and `markdown` are copied, not moved, because one factory opens many tabs.
        auto view = DiffView::with_trust(root, std::move(shown), trusted, window, cx, LoadHooks{hosts, {}, markdown});
        auto subscription = forward_events(view, std::move(events), cx);
        // The tab takes both the view and its subscription, so that closing it ends the forwarding
        // too.
        auto tab = std::make_shared<const DiffViewTab>(std::move(view), std::move(subscription));
        return workspace::pane::ItemView::create(
            workspace::pane::Item::content(workspace::pane::ItemKind::DiffView, std::move(tab)));
    };
}

workspace::LocalDiffViewFactory local_factory(std::shared_ptr<const MarkdownBodies> markdown)
{
    return [markdown = std::move(markdown)](const std::filesystem::path& root, workspace::LocalDiffSource shown,
                                            bool trusted, workspace::DiffViewEvents events, fw::Window& window,
                                            fw::AppContext& cx) -> Result<workspace::pane::ItemView> {
        // The first hook, through which checkout() finds a code host, stays empty, since a local
        // diff has no request.
        auto view = DiffView::with_trust(root, local_source(shown), trusted, window, cx, LoadHooks{{}, {}, markdown});
        auto subscription = forward_events(view, std::move(events), cx);
        auto tab = std::make_shared<const DiffViewTab>(std::move(view), std::move(subscription));
        return workspace::pane::ItemView::create(
            workspace::pane::Item::content(workspace::pane::ItemKind::DiffView, std::move(tab)));
    };
}

}  // namespace orv::diff_view
