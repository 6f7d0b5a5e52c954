/*
 * Brings a window up to date after paths changed on disk, in two steps. apply_disk_changes
 * refreshes the tree, index, git state, loading tabs and diff views, then hands the batch to a
 * background task that picks out the files someone else changed. take_external_changes receives
 * that list, syncs the open editors and passes the list to note_external_changes, which records
 * files and their folders in m_marks.changed_unseen. mark_active_looked_at takes marks out of the
 * same set, and reload_open_files syncs the editors directly, without a batch.
 */
#include "workspace/disk_changes.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "git/filter_attributes.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/git_views.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace fs = std::filesystem;

namespace {

// Symbolic links resolved, or the path as given when that fails.
fs::path canonical_or_same(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Follows links, so a link to a regular file counts. A deleted path, or one whose status cannot be
// read, gives false instead of an exception.
bool is_file_now(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder_now(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The editors of the window's tabs in pane and tab order; a reading view gives its source.
std::vector<fw::Entity<editor::Editor>> open_editors(const split::Member& center, const fw::App& app)
{
    std::vector<fw::Entity<editor::Editor>> out;
    for (const auto& pane : center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            if (auto editor = tab.item.file_editor(app))
                out.push_back(std::move(*editor));
        }
    }
    return out;
}

// Asks about the whole application, so the answer is also true when the active window is not the
// one being updated.
bool any_window_active(const fw::App& app)
{
    const auto windows = app.windows();
    return std::any_of(windows.begin(), windows.end(), [](const fw::Window* window) { return window->is_active(); });
}

// The changed paths that are files someone else changed, symbolic links resolved: not the one
// the user looks at, nor one the window just saved. Runs on any thread.
std::vector<fs::path> external_files(const std::vector<fs::path>& batch, const std::optional<fs::path>& active,
                                     const std::vector<fs::path>& recent_saves)
{
    if (batch.empty())
        return {};
    // Both sides of the comparisons below are resolved: with /a/link pointing to /b/f, an active
    // /a/link matches a change reported for /b/f.
    const auto active_file = active ? std::optional(canonical_or_same(*active)) : std::nullopt;
    std::vector<fs::path> saved;
    for (const auto& path : recent_saves) {
        // A saved path that no longer resolves is dropped, whereas the active file falls back to
        // its path as given.
        std::error_code error;
        if (auto canonical = fs::canonical(path, error); !error)
            saved.push_back(std::move(canonical));
    }
    std::vector<fs::path> files;
    for (const auto& changed : batch) {
        // Folders and paths already gone drop out here, so a deletion is not marked as unseen. It
        // still reaches the editors, because take_external_changes syncs them whatever the list
        // holds.
        if (!is_file_now(changed))
            continue;
        auto file = canonical_or_same(changed);
        if (active_file && file == *active_file)
            continue;
        if (std::find(saved.begin(), saved.end(), file) != saved.end())
            continue;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

void Workspace::apply_disk_changes(std::vector<fs::path> batch, std::vector<fs::path> loading_tail, Cx& cx)
{
    const bool app_active = any_window_active(cx.app());
    m_file_tree->rebuild(cx);
    m_integrations->rebuild_index(*this, cx);
    // Attributes can change what git reports as modified, so the cached status goes before
    // refresh_git asks again.
    if (m_root && std::any_of(batch.begin(), batch.end(),
                              [](const fs::path& path) { return path.filename() == ".gitattributes"; }))
        git::invalidate_status_cache(*m_root);
    m_integrations->refresh_git(*this, cx);
    note_loading_changes(loading_tail, cx);
    for (const auto* review : local_reviews(m_center, cx.app()))
        review->refresh(cx);
    // Stays empty while no window is active: the user is then not looking at the file, and a
    // change to it is marked like any other.
    std::optional<fs::path> active_file;
    if (app_active) {
        if (const auto editor = active_editor(cx.app()))
            active_file = editor->read(cx).buffer().path();
    }
    const auto now = cx.app().dispatcher().now();
    // Expired entries go before the rest are copied. A save 2 seconds old still counts as the
    // window's own write, one exactly 3 seconds old no longer does.
    std::erase_if(m_marks.recent_saves, [&](const auto& entry) { return now - entry.second >= own_save_window; });
    std::vector<fs::path> saved;
    for (const auto& [path, when] : m_marks.recent_saves)
        saved.push_back(path);
    // Telling which paths are files someone else changed looks at each one on disk, and a build
    // or a checkout names thousands.
    cx.spawn_background([batch = std::move(batch), active_file = std::move(active_file),
                         saved = std::move(saved)] { return external_files(batch, active_file, saved); },
                        [](Workspace& state, std::vector<fs::path> external, Cx& after) {
                            // The marks and editors are touched here, with the Workspace at hand
                            // again; the background function works on its captured copies alone.
                            state.take_external_changes(std::move(external), after);
                        })
        .detach();
}

// The list decides only whether an editor marks what it takes in as unseen. The sync itself runs
// for each open editor, so the active file, own saves and deleted files are compared with the disk
// too.
void Workspace::take_external_changes(std::vector<fs::path> external, Cx& cx)
{
    for (const auto& editor : open_editors(m_center, cx.app())) {
        const auto& path = editor.read(cx).buffer().path();
        // The list holds resolved paths, so the editor's path is resolved as well. That touches
        // the disk, which the test for an empty list avoids when nothing could match.
        const bool unseen = path && !external.empty() &&
                            std::find(external.begin(), external.end(), canonical_or_same(*path)) != external.end();
        editor.update(cx, [unseen](editor::Editor& state, editor::Editor::Cx& editor_cx) {
            state.sync_with_disk_in_background(unseen, editor_cx);
        });
    }
    note_external_changes(external, cx);
    // Not tied to the list, which leaves out the active file and the window's own saves although a
    // preview may show either.
    for (const auto* preview : previews(m_center, cx.app()))
        preview->schedule_parse(cx);
}

void Workspace::note_external_changes(const std::vector<fs::path>& external, Cx& cx)
{
    const auto root = m_root;
    const auto normalized_root = root ? std::optional(normalize(*root)) : std::nullopt;
    // The editors of these files mark the lines they take in when their reads land.
    bool noted = false;
    for (const auto& file : external) {
        if (!normalized_root || file == *normalized_root || !file_operations::lies_under(file, *normalized_root))
            continue;
        // Files arrive resolved, but marks are kept under the root as stored. With the root stored
        // as /home/link, normalised to /data/proj, the file /data/proj/src/a.cpp is marked as
        // /home/link/src/a.cpp, and the loop below adds /home/link/src.
        auto entry = *root / file.lexically_relative(*normalized_root);
        m_marks.changed_unseen.insert(entry);
        for (auto parent = entry.parent_path(); file_operations::lies_under(parent, *root) && parent != *root;
             parent = parent.parent_path()) {
            m_marks.changed_unseen.insert(parent);
            // The top of a filesystem is its own parent, so the walk upwards could not end there
            // without this test.
            if (parent == parent.parent_path())
                break;
        }
        noted = true;
    }
    if (!noted)
        return;
    m_file_tree->set_changed_unseen(m_marks.changed_unseen, cx);
    cx.notify();
}

void Workspace::mark_active_looked_at(Cx& cx)
{
    const auto* active = m_active_pane.read(cx).active_item();
    if (!active)
        return;
    const auto editor = active->item.file_editor(cx.app());
    if (!editor)
        return;
    const auto& path = editor->read(cx).buffer().path();
    if (!path)
        return;
    const auto file = canonical_or_same(*path);
    const auto before = m_marks.changed_unseen.size();
    // Entries are written under the stored root, so each is resolved before the comparison. One
    // that no longer resolves, such as a file deleted since, keeps its mark.
    std::erase_if(m_marks.changed_unseen, [&](const fs::path& entry) {
        std::error_code error;
        const auto canonical = fs::canonical(entry, error);
        return !error && canonical == file;
    });
    editor->update(cx, [](editor::Editor& state, editor::Editor::Cx& editor_cx) {
        if (!state.unseen_disk_change())
            return;
        state.set_unseen_disk_change(false);
        editor_cx.notify();
    });
    std::vector<fs::path> files;
    std::copy_if(m_marks.changed_unseen.begin(), m_marks.changed_unseen.end(), std::back_inserter(files), is_file_now);
    std::erase_if(m_marks.changed_unseen, [&](const fs::path& entry) {
        if (!is_folder_now(entry))
            return false;
        return std::none_of(files.begin(), files.end(),
                            [&](const fs::path& changed) { return file_operations::lies_under(changed, entry); });
    });
    // Entries are only erased above, so an equal size means an unchanged set.
    if (m_marks.changed_unseen.size() != before)
        m_file_tree->set_changed_unseen(m_marks.changed_unseen, cx);
}

void Workspace::reload_open_files(Cx& cx)
{
    for (const auto& editor : open_editors(m_center, cx.app())) {
        const auto synced = editor.update(
            cx, [](editor::Editor& state, editor::Editor::Cx& editor_cx) { return state.sync_with_disk(editor_cx); });
        const auto& path = editor.read(cx).buffer().path();
        if (synced.kind != editor::DiskSync::Kind::Missing || !path)
            continue;
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone, or a folder in the
        // file's place, gets the first message. A path with nothing at it gets the second.
        if (fs::exists(fs::symlink_status(*path, error)))
            toast(fmt::format("{} is no longer a file. Unsaved contents retained; use Save As to keep them elsewhere",
                              path->string()),
                  true, cx);
        else
            toast(fmt::format("{} was deleted on disk. Unsaved contents retained; saving will recreate it",
                              path->string()),
                  true, cx);
    }
    m_file_tree->rebuild(cx);
    m_integrations->rebuild_index(*this, cx);
}

void Integrations::reload_open_files(Workspace& workspace, WorkspaceCx& cx) { workspace.reload_open_files(cx); }

void Integrations::mark_active_looked_at(Workspace& workspace, WorkspaceCx& cx) { workspace.mark_active_looked_at(cx); }

}  // namespace orv::workspace
