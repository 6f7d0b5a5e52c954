/*
 * Carries out the save commands of a window, from choosing the editor to the work that follows a
 * write. Files are written in the background: a started write may give its outcome at once as a
 * value, and otherwise gives it to a callback later. The callbacks hold the workspace weakly and
 * spawn a task before they touch it, because they run inside an editor's update and the follow-up
 * reads that editor. Successful saves meet in after_save, which refreshes the git state and asks
 * for a configuration reload when it is due. Save As also moves the editor's recovery identity,
 * and only once the write to the new path has landed.
 */
#include "workspace/saving.h"

#include <cstdlib>

#include <fmt/format.h>

#include "config.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// Puts the separator before each text but the first: "a" and "b" with "; " give "a; b". An empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? std::string(separator) : std::string()) + texts[i];
    return out;
}

}  // namespace

std::filesystem::path save_panel_folder(const std::optional<std::filesystem::path>& file,
                                        const std::optional<std::filesystem::path>& root)
{
    // A bare name such as "notes.txt" has no parent path, so it falls through to the project root.
    if (file && file->has_parent_path())
        return file->parent_path();
    if (root)
        return *root;
    // A HOME that is set but empty counts as missing.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return ".";
}

// Purely textual, without looking at the disk. "a//b" equals "a/b" by components, but "a/./b" does
// not, and links are not resolved; callers that need that normalise both sides first.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.native() == b.native())
        return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool is_config_file(const std::filesystem::path& path)
{
    return same_file_path(normalize(path), normalize(config::Config::dir() / "config.toml"));
}

// ---- which editor a command saves ----

namespace {

// Save's target: the active editor, or the one behind an active reading view.
std::optional<fw::Entity<editor::Editor>> save_target(const Pane& pane, const fw::App& app)
{
    const auto* active = pane.active_item();
    if (!active)
        return std::nullopt;
    if (const auto& editor = active->item.as_editor())
        return editor;
    if (active->item.is_reading_view(app))
        return active->item.file_editor(app);
    return std::nullopt;
}

}  // namespace

void Workspace::save(fw::Window& window, Cx& cx)
{
    const auto editor = save_target(m_active_pane.read(cx), cx.app());
    if (!editor)
        return;
    // Without a path there is nowhere to write, so Save As takes over, including the report of the
    // outcome.
    if (!editor->read(cx).buffer().path()) {
        save_as(window, cx);
        return;
    }
    // Written in the background; the toast or the follow-up comes when the write has landed.
    const auto path = *editor->read(cx).buffer().path();
    // The path is captured as a copy, so the outcome is reported for the file this save was
    // started for. A returned value means the outcome is known already and is handled below; an
    // empty one leaves it to the callback.
    auto settled = editor->update(cx, [self = cx.weak_entity(), path](editor::Editor& state, editor::Editor::Cx& ecx) {
        return state.save_in_background(
            [self, path](editor::Editor&, Result<void> saved, editor::Editor::Cx& done_cx) {
                // After the editor's update: the follow-up reads the editor.
                done_cx
                    .spawn([self, path, saved = std::move(saved)](fw::App& app) {
                        self.update(app, [&](Workspace& workspace, Cx& inner) { workspace.saved(path, saved, inner); });
                    })
                    .detach();
            },
            ecx);
    });
    if (settled)
        saved(path, *settled, cx);
}

// Both ways out of a save end here, the immediate and the delayed. A failure only shows the toast:
// nothing is marked as our own write and after_save does not run.
void Workspace::saved(const std::filesystem::path& path, const Result<void>& result, Cx& cx)
{
    if (!result) {
        toast(fmt::format("Save failed: {}", result.error().message), true, cx);
        return;
    }
    // Our own write, whether or not the tab became clean: not news when the watcher reports it.
    m_marks.recent_saves[path] = cx.app().dispatcher().now();
    after_save(cx);
}

void Workspace::save_as(fw::Window&, Cx& cx)
{
    auto editor = active_editor(cx.app());
    auto* platform = cx.app().platform();
    if (!editor || !platform)
        return;
    const auto folder = save_panel_folder(editor->read(cx).buffer().path(), m_root);
    // The prompt answers later, so the editor is captured now: the chosen path applies to it even
    // if another tab has become active meanwhile.
    platform->prompt_for_new_path(folder, [self = cx.weak_entity(), &app = cx.app(),
                                           target = std::move(*editor)](std::optional<std::filesystem::path> chosen) {
        if (!chosen)
            return;
        self.update(app, [&](Workspace& state, Cx& inner) {
            // The outcome is recorded under the normalised path, the same form save_editor_as
            // gives its destination.
            state.save_editor_as(
                target, *chosen,
                [path = normalize(*chosen)](Workspace& workspace, const Result<void>& saved, Cx& done_cx) {
                    workspace.saved(path, saved, done_cx);
                    done_cx.notify();
                },
                inner);
        });
    });
}

// Works in three steps: wait for a write in flight, decide whether the old recovery record must
// outlive the move, then write and move the identity. `done` gets the outcome, failures included.
// It is called directly when the siblings' record cannot be written, and otherwise from a spawned
// task after the editor's update.
void Workspace::save_editor_as(const fw::Entity<editor::Editor>& editor, const std::filesystem::path& chosen,
                               SavedAs done, Cx& cx)
{
    if (editor.read(cx).save_in_flight()) {
        // Its path and owner may still move: decided once the write lands.
        editor.update(cx, [&, self = cx.weak_entity()](editor::Editor& state, editor::Editor::Cx& ecx) {
            state.after_writes(
                [self, editor, chosen, done](editor::Editor&, editor::Editor::Cx& later) {
                    later
                        .spawn([self, editor, chosen, done](fw::App& app) {
                            self.update(app, [&](Workspace& workspace, Cx& inner) {
                                // Starts again from the top, so the owner and the path are read
                                // afresh, and yet another write in flight is waited for in turn.
                                workspace.save_editor_as(editor, chosen, done, inner);
                            });
                        })
                        .detach();
                },
                ecx);
        });
        return;
    }
    const auto owner = editor.read(cx).recovery_owner();
    const auto old_path = editor.read(cx).buffer().path();
    // A file not there yet still gets the form a later open gives it, so that the keys agree.
    const auto destination = normalize(chosen);
    // Three comparisons, because either side may be in a form that is not normalised. If the
    // buffer holds "/link/a.txt", where "/link" leads to "/real", and the user picks
    // "/real/a.txt", only the last one matches.
    const bool same = old_path && (same_file_path(*old_path, destination) || same_file_path(*old_path, chosen) ||
                                   same_file_path(normalize(*old_path), destination));

    // Whether somebody still needs the recovery record of the old path once this editor has left
    // it. It stays false when the path does not change and for an editor that had none.
    bool keep_old = false;
    if (old_path && !same) {
        std::vector<fw::Entity<editor::Editor>> sharing;
        for (const auto& sibling : siblings_of(editor, cx.app())) {
            // Only siblings under the same owner depend on the record this editor has been
            // writing.
            if (sibling.read(cx).recovery_owner() == owner)
                sharing.push_back(sibling);
        }
        if (!sharing.empty()) {
            keep_old = true;
            // The old record must hold the siblings' text before this editor stops writing it.
            for (const auto& sibling : sharing) {
                // A clean sibling has no unsaved text to keep. The first modified one writes the
                // record and ends the loop, since all in the list share one owner.
                if (!sibling.read(cx).buffer().modified())
                    continue;
                const auto snapshot = m_integrations->snapshot_of(sibling.read(cx), owner, m_root);
                if (auto written = recovery::write_with_trace(snapshot, writer_of(sibling), recovery::take_ticket(),
                                                              sibling.read(cx).trace_stream(), std::nullopt);
                    !written) {
                    // Gives up before the destination is touched: the editor keeps its path and
                    // identity, and the siblings' text is not left without a record.
                    done(*this, tl::unexpected(written.error()), cx);
                    return;
                }
                break;
            }
        } else {
            const auto pending = pending_recovery_owners(*old_path, cx.app());
            keep_old = std::find(pending.begin(), pending.end(), owner) != pending.end();
        }
    }

    const auto language = syntax::language_for_path(destination);
    // Only a write that landed moves the identity; the follow-up reads the editor, so it runs after
    // the editor's update.
    auto landed = [self = cx.weak_entity(), editor, owner, keep_old, destination, language,
                   done](editor::Editor& state, Result<void> written, editor::Editor::Cx& ecx) {
        if (written) {
            const auto old_key = state.recovery_key();
            auto key = recovery::key_for(destination);
            // When the old record must stay, this editor goes on under the new key with a detached
            // writer and leaves the old owner in place. Otherwise the owner moves along from the
            // old key to the new one. A failed write skips all of this, and only the error is
            // passed on.
            if (keep_old && key != old_key) {
                state.set_recovery_identity({key, recovery::detach_writer(owner, writer_of(editor))});
            } else {
                recovery::saved_as(old_key, key, owner);
                state.set_recovery_identity({key, owner});
            }
            state.set_title_override(std::nullopt);
            state.change_language(language, ecx);
        }
        ecx.spawn([self, done, written = std::move(written)](fw::App& app) {
               self.update(app, [&](Workspace& workspace, Cx& inner) { done(workspace, written, inner); });
           })
            .detach();
    };
    editor.update(cx, [&](editor::Editor& state, editor::Editor::Cx& ecx) {
        // The same file takes the ordinary save; only a real change of path needs the destination
        // and its language.
        auto at_once = same ? state.save_in_background(landed, ecx)
                            : state.write_to_path_in_background(destination, language, landed, ecx);
        // Written here after all (a rare case) or refused: the same steps, at once.
        if (at_once)
            landed(state, std::move(*at_once), ecx);
    });
}

// Collects the editors of all panes in tab order, writes each one, and reports once through
// all_saved when the last outcome is in.
void Workspace::save_all(fw::Window&, Cx& cx)
{
    std::vector<fw::Entity<editor::Editor>> editors;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (const auto& editor = tab.item.as_editor())
                editors.push_back(*editor);
            else if (tab.item.is_reading_view(cx.app()))
                if (auto behind = tab.item.file_editor(cx.app()))
                    editors.push_back(std::move(*behind));
        }
    }
    // Clean editors have nothing to write, and those without a path are left out, so this command
    // never opens a prompt.
    std::erase_if(editors, [&](const auto& editor) {
        const auto& buffer = editor.read(cx).buffer();
        return !buffer.modified() || !buffer.path();
    });

    // Every file is written in the background; the one toast waits for the last and keeps the
    // order of the tabs, whichever write lands first.
    struct Run {
        // One slot for each editor, by its place in the tab order; an empty slot means no error.
        std::vector<std::optional<std::string>> errors;
        std::size_t waiting = 0;
    };
    auto run = std::make_shared<Run>();
    run->errors.resize(editors.size());
    // The full count is set before the first write starts. With three files, a first one that
    // settles at once only takes it from 3 to 2, so the report cannot come before the others have
    // been started.
    run->waiting = editors.size();
    const auto settle = [run](std::size_t index, const Result<void>& saved, Workspace& workspace, Cx& inner) {
        if (!saved)
            run->errors[index] = saved.error().message;
        if (--run->waiting == 0)
            workspace.all_saved(run->errors, inner);
    };
    // With no editors no outcome would ever arrive to trigger the report, so the follow-up runs
    // directly.
    if (editors.empty()) {
        after_save(cx);
        return;
    }
    for (std::size_t index = 0; index < editors.size(); ++index) {
        auto settled =
            editors[index].update(cx, [&, self = cx.weak_entity()](editor::Editor& state, editor::Editor::Cx& ecx) {
                return state.save_in_background(
                    [self, index, settle](editor::Editor&, Result<void> saved, editor::Editor::Cx& done_cx) {
                        done_cx
                            .spawn([self, index, settle, saved = std::move(saved)](fw::App& app) {
                                self.update(app, [&](Workspace& workspace, Cx& inner) {
                                    settle(index, saved, workspace, inner);
                                });
                            })
                            .detach();
                    },
                    ecx);
            });
        if (settled)
            settle(index, *settled, *this, cx);
    }
}

// Joins the errors in tab order into one toast. The follow-up runs only when every slot is empty.
void Workspace::all_saved(const std::vector<std::optional<std::string>>& outcomes, Cx& cx)
{
    std::vector<std::string> errors;
    for (const auto& error : outcomes)
        if (error)
            errors.push_back(*error);
    if (!errors.empty()) {
        toast(joined(errors, "; "), true, cx);
        return;
    }
    after_save(cx);
}

// The git refresh comes first and does not depend on an active editor; the configuration check
// does, and looks at that editor's path.
void Workspace::after_save(Cx& cx)
{
    m_integrations->refresh_git(*this, cx);
    const auto editor = active_editor(cx.app());
    if (!editor)
        return;
    const auto& path = editor->read(cx).buffer().path();
    if (path && is_config_file(*path)) {
        // Only sets a flag and notifies; the reload itself is not done inside the save.
        m_deferred.reload_config = true;
        cx.notify();
    }
}

// ---- the configuration file ----

void Workspace::open_config(fw::Window& window, Cx& cx)
{
    // The file is created first if needed, then opened like any other, so saving it passes through
    // after_save and leads to the reload.
    auto path = config::Config::ensure_exists();
    if (!path) {
        toast(fmt::format("Could not create config: {}", path.error().message), true, cx);
        return;
    }
    open_file_with(*path, std::nullopt, std::nullopt, window, cx);
}

}  // namespace orv::workspace
