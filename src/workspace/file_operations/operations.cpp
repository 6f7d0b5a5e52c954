/*
 * Carries out a create, rename or move to Trash and lets the open tabs and recovery snapshots of
 * the listed windows follow. show_file_operation asks for the name or confirmation, has files that
 * are still loading read in the background before a move to Trash, and then calls perform. perform
 * gathers the affected editors, loading tabs and pending snapshots through one Relocator, moves
 * the entry together with its snapshots, and changes the tabs only once that has succeeded.
 * apply_file_operation then shows the result, or opens the modal again with the error.
 */
#include "workspace/file_operations/operations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "editor/motion.h"
#include "framework/platform/platform.h"
#include "syntax/language.h"
#include "workspace/hot_exit.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace orv::workspace::file_operations {

namespace fs = std::filesystem;
namespace fw = framework;

namespace {

constexpr std::string_view trash_detail = "Open files will remain as unsaved drafts.";
constexpr std::string_view name_hint = "Enter a name, then press Enter";

// A workspace with its root normalised before the move; the later steps still need the root as it
// was then.
struct Listed {
    fw::Entity<Workspace> workspace;
    std::optional<fs::path> root;
};

// Gives each snapshot its place after the move, one new key per owner.
class Relocator {
public:
    Relocator(fs::path source, std::optional<fs::path> target)
        : m_source(std::move(source)), m_target(std::move(target))
    {
    }

    // The first call for an owner makes the new key and records the move. Later calls for that
    // owner reuse the key and record nothing, so the first snapshot and its `rewrite` are the ones
    // that count.
    recovery::Snapshot relocate(recovery::Snapshot snapshot, bool rewrite)
    {
        // An owner made from the key keeps two ownerless snapshots with different keys apart in
        // m_keys.
        if (!snapshot.owner)
            snapshot.owner = "legacy-" + snapshot.key;
        // Copied once the owner is filled in but before path and key change, so that the old state
        // can be written and removed under the same owner as the new one.
        const auto old = snapshot;
        if (snapshot.path)
            snapshot.path = moved_path(*snapshot.path, m_source, m_target);
        const auto& owner = *snapshot.owner;
        auto [key, first] = m_keys.try_emplace(owner, std::string());
        // The key comes from the path after the move, which is already empty here when the entry
        // goes to the Trash.
        if (first)
            key->second = recovery::key_for(snapshot.path);
        snapshot.key = key->second;
        if (snapshot.project_root) {
            auto known = m_roots.find(*snapshot.project_root);
            if (known == m_roots.end())
                known = m_roots.emplace(*snapshot.project_root, normalize(*snapshot.project_root)).first;
            const auto& root = known->second;
            // A project root outside the moved entry is only normalised. One inside moves along:
            // with /w/old renamed to /w/new, /w/old/sub becomes /w/new/sub. After a move to Trash
            // the entry's parent folder takes its place, and without such a parent the snapshot
            // has no root.
            if (!lies_under(root, m_source))
                snapshot.project_root = root;
            else if (m_target)
                snapshot.project_root = moved_path(root, m_source, m_target);
            else if (m_source.has_parent_path() && m_source.parent_path() != m_source)
                snapshot.project_root = m_source.parent_path();
            else
                snapshot.project_root.reset();
        }
        if (first)
            m_moves.push_back({old, snapshot, rewrite});
        return snapshot;
    }

    // Refers to the member itself, so the Relocator must outlive its use; perform keeps it until
    // the windows have been relocated.
    const std::vector<SnapshotMove>& moves() const { return m_moves; }

private:
    fs::path m_source;
    std::optional<fs::path> m_target;
    std::map<std::string, std::string> m_keys;
    // Snapshots share a few roots; each is normalised (a walk of the disk) once.
    std::map<fs::path, fs::path> m_roots;
    std::vector<SnapshotMove> m_moves;
};

// The scan after the lookup accepts whatever same_path accepts, such as a path with one trailing
// separator more. The pointer leads into `prepared` and lives no longer than that map.
const text::Buffer* prepared_for(const PreparedBuffers& prepared, const fs::path& path)
{
    if (const auto found = prepared.find(path); found != prepared.end())
        return &found->second;
    for (const auto& [key, buffer] : prepared) {
        if (same_path(key, path))
            return &buffer;
    }
    return nullptr;
}

// Tells for which moves a file is written under the new key: unsaved text, or a snapshot left
// without a path. A failed operation uses it to find what has to be taken back.
bool writes_new(const SnapshotMove& move) { return move.rewrite || !move.new_snapshot.path; }

// Writes the snapshots, moves the entry and commits the new keys, all under the write lock; on a
// failure the new snapshot files are taken back and the old ones stay as written.
Result<void> move_with_snapshots(const FileOperation& operation, const fs::path& source,
                                 const std::optional<fs::path>& target, const std::vector<SnapshotMove>& moves,
                                 fw::App& app)
{
    recovery::WriteLock lock;
    // Starts out as success, so an operation without snapshots goes straight on to the move.
    Result<void> done;
    for (const auto& move : moves) {
        if (move.rewrite) {
            // Unsaved text is written under both keys before the move, so that a snapshot exists
            // under the valid key whether the move succeeds or fails.
            done = recovery::write_snapshot(lock, move.old_snapshot);
            if (done)
                done = recovery::write_snapshot(lock, move.new_snapshot);
        } else if (!move.new_snapshot.path) {
            // Nothing is unsaved here, but the snapshot has lost its path. The new one alone is
            // enough: if the move fails, the file is still in its place.
            done = recovery::write_snapshot(lock, move.new_snapshot);
        }
        // One failed write ends the loop, and the entry is then not moved at all.
        if (!done)
            break;
    }
    if (done) {
        if (operation.kind == FileOperationKind::Trash)
            done = app.platform()->move_to_trash(source);
        else
            done = rename_exclusive(source, *target);
    }
    for (const auto& move : moves) {
        const auto& owner = *move.new_snapshot.owner;
        const bool key_changed = move.old_snapshot.key != move.new_snapshot.key;
        if (!done) {
            // With an unchanged key the new file is also the old one, so removing it would take
            // away the snapshot that has to stay.
            if (writes_new(move) && key_changed)
                if (const auto file = recovery::file_for(move.new_snapshot.key, owner))
                    recovery::remove_matching(lock, *file, owner);
            continue;
        }
        // The entry has moved by now. The owner gets its new key and the new file is claimed
        // before anything under the old key is removed.
        lock.state().set_owner_key(owner, move.new_snapshot.key);
        if (const auto file = recovery::file_for(move.new_snapshot.key, owner))
            recovery::claim(*file);
        if (key_changed) {
            if (const auto file = recovery::file_for(move.old_snapshot.key, owner))
                recovery::remove_matching(lock, *file, owner);
            // An ownerless snapshot has its file under the key alone, so that name is tried as
            // well.
            if (const auto file = recovery::file_for(move.old_snapshot.key, std::nullopt))
                recovery::remove_matching(lock, *file, owner);
        }
    }
    return done;
}

void refresh_all(const std::vector<Listed>& listed, fw::App& app)
{
    for (const auto& window : listed) {
        window.workspace.update(app, [](Workspace& state, WorkspaceCx& cx) {
            state.file_tree()->rebuild(cx);
            state.integrations().rebuild_index(state, cx);
            state.integrations().refresh_git(state, cx);
            cx.notify();
        });
    }
}

// An editor and the state it takes on after the move. Holding both here lets a failure leave the
// tab untouched.
struct KeptEditor {
    fw::Entity<editor::Editor> editor;
    recovery::Snapshot moved;
};

// A tab still loading a file that goes to the Trash; `moved` becomes the draft with which it
// completes.
struct KeptLoading {
    fw::Entity<LoadingFile> loading;
    recovery::Snapshot moved;
};

}  // namespace

// Resolves the folder but not the last component, so that an operation on a symbolic link concerns
// the link and not its target. A path that cannot be split into folder and name is given back as
// it is.
fs::path source_path(const fs::path& path)
{
    if (!path.has_parent_path() || path.parent_path() == path || !path.has_filename())
        return path;
    return normalize(path.parent_path()) / path.filename();
}

// Empty when the service is not installed; perform then still changes the disk but has no windows
// to update.
std::vector<fw::Entity<Workspace>> listed_workspaces(const fw::App& app)
{
    const auto* services = app.try_global<WorkspaceServices>();
    if (!services || !services->workspaces)
        return {};
    return services->workspaces(app);
}

// Finds the files under the source that tabs are still loading, whose text has to be read before
// the Trash takes them. The other kinds give an empty set, which leaves read_prepared nothing to
// do.
std::set<fs::path> pending_trash_files(const FileOperation& operation, const fw::App& app)
{
    std::set<fs::path> out;
    if (operation.kind != FileOperationKind::Trash)
        return out;
    const auto source = source_path(operation.path);
    for (const auto& workspace : listed_workspaces(app)) {
        for (const auto& pane : workspace.read(app).center().panes()) {
            for (const auto& tab : pane.read(app).items()) {
                const auto loading = loading_of(tab.item);
                if (!loading)
                    continue;
                const auto& state = loading->read(app);
                // A tab with a snapshot already has its text and needs no read.
                if (!state.snapshot() && lies_under(state.path(), source))
                    out.insert(state.path());
            }
        }
    }
    return out;
}

// Meant for a background thread. The first file that cannot be read ends it with an error, and the
// whole operation is given up before anything moves.
Result<PreparedBuffers> read_prepared(const std::set<fs::path>& paths)
{
    PreparedBuffers out;
    for (const auto& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            return fail(fmt::format("reading {}: {}", path.string(), std::strerror(errno)));
        // Tested before from_file opens the path, because opening a pipe could block without end.
        // stat follows links, so a link to a regular file passes.
        if (!S_ISREG(status.st_mode))
            return fail(fmt::format("{} is not a regular file", path.string()));
        auto buffer = text::Buffer::from_file(path);
        if (!buffer)
            return tl::unexpected(buffer.error());
        out.emplace(path, std::move(*buffer));
    }
    return out;
}

// Must run outside an update of any workspace, since it updates the listed ones itself. Success
// gives the normalised target, or an empty optional after a move to Trash. The errors are returned
// before any tab is changed.
FileOperationOutcome perform(const FileOperation& operation, std::string_view name, const PreparedBuffers& prepared,
                             fw::App& app)
{
    const auto source = source_path(operation.path);
    std::optional<fs::path> target;
    if (operation.kind != FileOperationKind::Trash) {
        auto named = target_for(operation.kind, source, name);
        if (!named)
            return tl::unexpected(named.error());
        target = std::move(*named);
    }

    // Roots are normalised now because a root inside the moved entry could no longer be resolved
    // on disk afterwards.
    std::vector<Listed> listed;
    for (auto& workspace : listed_workspaces(app)) {
        const auto& root = workspace.read(app).root();
        listed.push_back({workspace, root ? std::optional(normalize(*root)) : std::nullopt});
    }

    // Creating moves no open file, so these kinds end here without touching snapshots.
    if (operation.kind == FileOperationKind::NewFile || operation.kind == FileOperationKind::NewFolder) {
        auto made = operation.kind == FileOperationKind::NewFile ? create_file(*target) : create_folder(*target);
        if (!made)
            return tl::unexpected(made.error());
        refresh_all(listed, app);
        return normalize(*target);
    }
    // An unchanged name is a success without a disk call; rename_exclusive would find the entry
    // itself at the target and refuse.
    if (operation.kind == FileOperationKind::Rename && same_path(*target, source))
        return normalize(*target);

    struct stat status {};
    // lstat looks at the entry itself, so a dangling link can be renamed or trashed too. A missing
    // entry ends the operation before a snapshot is written.
    if (::lstat(source.c_str(), &status) != 0)
        return fail(std::strerror(errno));

    // Collecting: every editor and loading tab of every window under the source, and the
    // pending snapshots, each relocated once per owner.
    Relocator relocator(source, target);
    std::vector<KeptEditor> editors;
    std::vector<KeptLoading> loadings;
    // One editor can be reached from several tabs, for instance its own and a preview's; its id
    // makes sure it is collected once.
    std::set<fw::EntityId> seen;
    const bool trash = operation.kind == FileOperationKind::Trash;
    for (const auto& window : listed) {
        const auto& state = window.workspace.read(app);
        for (const auto& pane : state.center().panes()) {
            for (const auto& tab : pane.read(app).items()) {
                // A preview tab gives its source editor, so that an editor reachable only through
                // its preview follows the move as well.
                std::optional<fw::Entity<editor::Editor>> editor = tab.item.as_editor();
                if (!editor && tab.item.kind() == pane::ItemKind::MarkdownPreview && tab.item.view_content())
                    editor = tab.item.view_content()->facts(app).source;
                if (editor) {
                    const auto& current = editor->read(app);
                    const auto& path = current.buffer().path();
                    if (path && lies_under(*path, source) && seen.insert(editor->id()).second) {
                        auto snapshot =
                            state.integrations().snapshot_of(current, current.recovery_owner(), window.root);
                        // The key in use now becomes the old key of the move, the one whose files
                        // are removed after success.
                        snapshot.key = current.recovery_key();
                        // Only a modified buffer is written out again. An unmodified one just
                        // takes its new path and key, unless the Trash leaves it without a path,
                        // which makes move_with_snapshots write it as well.
                        editors.push_back(
                            {*editor, relocator.relocate(std::move(snapshot), current.buffer().modified())});
                    }
                    continue;
                }
                const auto loading = loading_of(tab.item);
                if (!loading)
                    continue;
                const auto& file = loading->read(app);
                if (!lies_under(file.path(), source))
                    continue;
                // The returned snapshot is not needed here: the recorded move is handed to the
                // windows by relocate_after_move.
                if (file.snapshot()) {
                    (void)relocator.relocate(*file.snapshot(), true);
                    continue;
                }
                // After a rename the contents still exist at the new place; only the Trash takes
                // them away, so only then is a draft made.
                if (!trash)
                    continue;
                // A tab opened while the background read was running has no buffer here. Refusing
                // now costs nothing, as no snapshot has been written and the entry has not moved.
                const auto* buffer = prepared_for(prepared, file.path());
                if (!buffer)
                    return fail(std::string(trash_race_text));
                // A draft with a new owner and the text read beforehand. `rewrite` is false
                // because the file still holds that text if the move fails; the path lost to the
                // Trash is enough to have the new snapshot written.
                recovery::Snapshot made;
                made.key = recovery::key_for(file.path());
                made.owner = recovery::new_owner();
                made.path = file.path();
                made.project_root = window.root;
                made.text = buffer->text().to_string();
                made.crlf = buffer->crlf();
                made.base = buffer->saved_text().to_string();
                loadings.push_back({*loading, relocator.relocate(std::move(made), false)});
            }
        }
        // The window's tabs come first, so for an owner met in both places the editor's current
        // text is recorded and not the older pending one.
        for (const auto& pending : state.pending_snapshots()) {
            if (pending.path && lies_under(*pending.path, source))
                (void)relocator.relocate(pending, true);
        }
    }

    const auto& moves = relocator.moves();
    if (auto moved = move_with_snapshots(operation, source, target, moves, app); !moved)
        return tl::unexpected(moved.error());

    // The tabs follow: loading tabs complete as drafts, editors take their new path and key.
    for (const auto& kept : loadings) {
        kept.loading.update(app, [&](LoadingFile& state, fw::Context<LoadingFile>&) { state.snapshot() = kept.moved; });
    }
    for (const auto& kept : editors) {
        kept.editor.update(app, [&](editor::Editor& state, editor::Editor::Cx& cx) {
            // No path means the entry went to the Trash. The title is read before set_path takes
            // the path away, and the buffer counts as modified because no file at its path holds
            // the text any more.
            if (!kept.moved.path) {
                state.set_title_override(state.title() + " (trashed)");
                state.buffer_mut().set_force_modified(true);
            }
            state.buffer_mut().set_path(kept.moved.path);
            // Later snapshots have to use the key that move_with_snapshots has just set for this
            // owner.
            state.set_recovery_identity({kept.moved.key, *kept.moved.owner});
            // A new extension can mean another language, as when notes.txt becomes notes.md. A
            // trashed draft keeps the language it has.
            if (kept.moved.path)
                state.change_language(syntax::language_for_path(*kept.moved.path), cx);
            diagnostics::trace::bind_path(state.trace_stream(), kept.moved.path);
            cx.emit(editor::event::DiskState{});
            cx.notify();
        });
    }

    for (const auto& window : listed) {
        window.workspace.update(app, [&](Workspace& state, WorkspaceCx& cx) {
            state.relocate_after_move(source, target, moves, window.root, cx);
        });
    }
    refresh_all(listed, app);
    if (target)
        return normalize(*target);
    // A success without a path, to be told apart from an error: apply_file_operation then has
    // nothing to reveal.
    return std::optional<fs::path>();
}

}  // namespace orv::workspace::file_operations

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = framework;
using file_operations::FileOperation;
using file_operations::FileOperationKind;

// Serves the first attempt and the one after a failure: `retry` brings back the typed name and,
// for the kinds that take a name, shows the error in place of the hint.
void Workspace::show_file_operation(FileOperation operation, std::optional<FileOperationRetry> retry,
                                    fw::Window& window, Cx& cx)
{
    const auto label = std::string(file_operations::label(operation.kind));
    std::string initial;
    if (retry)
        initial = retry->name;
    else if (operation.kind == FileOperationKind::Rename)
        initial = to_utf8_lossy(operation.path.filename().native());
    std::vector<picker::PickerItem> rows;
    if (operation.kind == FileOperationKind::Trash) {
        // The callback takes index 0 of a Trash modal for a cancellation, so this row has to stay
        // first.
        rows.push_back({.label = "Cancel", .always_listed = true});
        rows.push_back({.label = label, .detail = std::string(file_operations::trash_detail), .always_listed = true});
    } else {
        rows.push_back({.label = label,
                        .detail = retry ? retry->error : std::string(file_operations::name_hint),
                        .always_listed = true});
    }
    auto picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        auto made = picker::Picker::create(
            "Name", std::move(rows),
            [self = cx.weak_entity(), operation](std::size_t index, picker::Split, const std::string& typed,
                                                 fw::Window& shown, fw::App& app) {
                if (operation.kind == FileOperationKind::Trash && index == 0)
                    return;
                // Holds the window by id and the workspace weakly, since either can close before
                // the task runs.
                app.spawn([self, operation, typed, id = shown.id()](fw::App& later) {
                       if (!later.window(id) || !self.upgrade())
                           return;
                       // Gathered outside self.update, because it reads each listed workspace,
                       // this one included.
                       auto paths = file_operations::pending_trash_files(operation, later);
                       self.update(later, [&](Workspace&, Cx& inner) {
                           inner
                               .spawn_background(
                                   [paths = std::move(paths)] { return file_operations::read_prepared(paths); },
                                   [operation, typed, id](Workspace&, Result<file_operations::PreparedBuffers> read,
                                                          Cx& after) {
                                       // Out of this update first: the operation changes every window.
                                       after
                                           .spawn([self = after.weak_entity(), operation, typed, id,
                                                   read = std::make_shared<decltype(read)>(std::move(read))](
                                                      fw::App& app2) {
                                               // Checked again after the read: if the window or
                                               // workspace has closed meanwhile, nothing is moved.
                                               if (!app2.window(id) || !self.upgrade())
                                                   return;
                                               // A failed read becomes the outcome itself, so
                                               // perform is not called and the user sees the error
                                               // in the same way as that of a failed move.
                                               auto outcome =
                                                   *read ? file_operations::perform(operation, typed, **read, app2)
                                                         : file_operations::FileOperationOutcome(
                                                               tl::unexpected((*read).error()));
                                               auto* target = app2.window(id);
                                               if (!target)
                                                   return;
                                               self.update(app2, [&](Workspace& state, Cx& apply_cx) {
                                                   state.apply_file_operation(operation, typed, outcome, *target,
                                                                              apply_cx);
                                               });
                                           })
                                           .detach();
                                   })
                               .detach();
                       });
                   })
                    .detach();
            },
            window, pcx);
        made.set_notice(fmt::format("{}: {}", label, to_utf8_lossy(operation.path.native())));
        // Selecting after the insertion covers the whole initial name, so that typing replaces it.
        made.query_editor().update(pcx, [&](editor::Editor& field, editor::Editor::Cx& field_cx) {
            if (!initial.empty())
                field.insert(initial, field_cx);
            editor::select_all(field, field_cx);
        });
        return made;
    });
    show_modal(modal_of(std::move(picker)), window, cx);
}

void Workspace::apply_file_operation(const FileOperation& operation, const std::string& typed,
                                     const file_operations::FileOperationOutcome& outcome, fw::Window& window, Cx& cx)
{
    // A failure leaves the tree alone and opens the modal again with the typed name, ready to be
    // corrected.
    if (!outcome) {
        toast(fmt::format("{} failed: {}", file_operations::label(operation.kind), outcome.error().message), true, cx);
        show_file_operation(operation, FileOperationRetry{typed, outcome.error().message}, window, cx);
        return;
    }
    m_deferred.focus = false;
    // Reveal follows the rebuild, so that the tree it works on already holds the new entry.
    m_file_tree->rebuild(cx);
    if (*outcome)
        m_file_tree->reveal(**outcome, cx);
    // Only a new file opens in an editor; after the other kinds the focus goes back to the tree.
    if (operation.kind == FileOperationKind::NewFile && *outcome)
        open_file_with(**outcome, std::nullopt, std::nullopt, window, cx);
    else
        window.focus(m_file_tree->focus_handle(cx.app()));
    cx.notify();
}

}  // namespace orv::workspace
