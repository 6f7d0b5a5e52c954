/*
 * Marks the lines of open editors that differ from the file's version in HEAD. A file first has to
 * qualify through `gutter_relative_path`; a `GutterJob` then carries a copy of what the diff needs
 * to a background thread, where `compute_gutter` builds a zero-context diff and turns it into
 * hunks, and the result returns to the editor through a weak handle. `refresh_diff_gutters` starts
 * jobs for all qualifying editors at once, while `schedule_gutter_refresh` waits and lets a newer
 * request for the same editor replace an older one.
 */
#include "workspace/diff_gutters.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "diagnostics/trace.h"
#include "git/diff.h"
#include "text/merge.h"
#include "workspace/normalize.h"
#include "workspace/repository_state.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;

namespace {

// A further request for the same editor within this time makes the earlier timer do nothing, so a
// burst of requests ends in one diff.
constexpr auto gutter_delay = std::chrono::milliseconds(250);

// A range of `count` lines from 0-based `start`, as a hunk header writes it.
std::string header_range(std::size_t start, std::size_t count)
{
    if (count == 0)
        return fmt::format("{},0", start);
    if (count == 1)
        return fmt::format("{}", start + 1);
    return fmt::format("{},{}", start + 1, count);
}

void append_lines(std::string& out, char marker, const std::vector<std::string_view>& lines, std::size_t start,
                  std::size_t count)
{
    for (std::size_t i = start; i < start + count; ++i) {
        out += marker;
        out += lines[i];
        // Lines carry their own newline. A last line without one needs a newline added, and the
        // marker line tells the diff's reader that it was not in the text.
        if (!lines[i].ends_with('\n'))
            out += "\n\\ No newline at end of file\n";
    }
}

// Compacts the text in place; `kept` never passes `i`, so no unread character is overwritten. Only
// a \r directly before \n is dropped: "a\r\nb\r" becomes "a\nb\r".
std::string crlf_to_lf(std::string text)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return text;
}

}  // namespace

std::optional<std::string> gutter_relative_path(const fs::path& file, const git::RepoInfo& repo)
{
    const auto path = normalize(file);
    const auto root = normalize(repo.root);
    // The comparison goes by whole path components, so /a/bc does not count as lying inside /a/b.
    // The root itself has no relative path to look up.
    if (!starts_with_components(path, root) || same_components(path, root))
        return std::nullopt;
    const auto relative = path.lexically_relative(root).generic_string();
    if (relative.empty() || relative == ".")
        return std::nullopt;
    // Untracked files have no version in HEAD to compare with. While the status is not known this
    // cannot be told, and the file is let through.
    if (repo.status_known) {
        const bool untracked = std::any_of(repo.changes.begin(), repo.changes.end(), [&](const git::StatusEntry& e) {
            return e.status == '?' && e.path == relative;
        });
        if (untracked)
            return std::nullopt;
    }
    return relative;
}

std::string zero_context_diff(std::string_view old_text, std::string_view new_text)
{
    const auto diff = text::merge::diff_lines(old_text, new_text);
    std::string out = "--- a\n+++ b\n";
    const auto& ops = diff.ops;
    for (std::size_t i = 0; i < ops.size();) {
        if (ops[i].kind == text::merge::OpKind::Equal) {
            ++i;
            continue;
        }
        // Changed runs that touch form one hunk; an equal line between two runs separates them.
        const auto old_start = ops[i].old_start;
        const auto new_start = ops[i].new_start;
        std::size_t old_end = old_start;
        std::size_t new_end = new_start;
        std::size_t j = i;
        // A deletion followed directly by an insertion arrives as two ops; the end of the last op
        // in the run closes both ranges, so they share one hunk header.
        for (; j < ops.size() && ops[j].kind != text::merge::OpKind::Equal; ++j) {
            old_end = ops[j].old_start + ops[j].old_length;
            new_end = ops[j].new_start + ops[j].new_length;
        }
        out += fmt::format("@@ -{} +{} @@\n", header_range(old_start, old_end - old_start),
                           header_range(new_start, new_end - new_start));
        append_lines(out, '-', diff.old_lines, old_start, old_end - old_start);
        append_lines(out, '+', diff.new_lines, new_start, new_end - new_start);
        // The op at `i` was not an equal one, so `j` lies beyond it and the loop always advances.
        i = j;
    }
    return out;
}

// Runs off the main thread and uses nothing but the job. A missing result means the HEAD version
// could not be read, and the caller then leaves the editor's hunks alone; an empty list means no
// differences and replaces the old hunks.
std::optional<std::vector<DiffHunk>> compute_gutter(const GutterJob& job)
{
    const trace::Span span("gutter.diff", job.trace_stream, job.revision);
    const auto current = job.text.to_string();
    auto head = git::show_head(job.root, job.relative);
    if (!head)
        return std::nullopt;
    // Only the committed side is converted. Without this, a file committed with CRLF would differ
    // on every line from buffer text that uses LF.
    const auto base = crlf_to_lf(std::move(*head));
    return git::diff::gutter_hunks(zero_context_diff(base, current));
}

// ---- the Workspace operations ----

void Workspace::start_gutter_job(const fw::Entity<editor::Editor>& editor, GutterJob job, Cx& cx)
{
    // Both values are copied out before the job is moved into the background step, because the
    // completion below still needs them for its trace record.
    const auto stream = job.trace_stream;
    const auto revision = job.revision;
    cx.background_spawn([job = std::move(job)] { return compute_gutter(job); })
        .then(
            cx.app(),
            [target = editor.downgrade(), stream, revision](std::optional<std::vector<DiffHunk>> hunks, fw::App& app) {
                if (!hunks)
                    return;
                // The editor may have been closed while the diff ran; the weak handle then skips
                // the update and no completion is traced. An unchanged list still counts as
                // completed.
                const bool live = target.update(app, [&](editor::Editor& state, editor::Editor::Cx& ecx) {
                    // An equal list is kept as it is and not redrawn.
                    if (state.diff_hunks() == *hunks)
                        return;
                    state.set_diff_hunks(std::move(*hunks));
                    ecx.notify();
                });
                if (live && trace::active())
                    trace::record("gutter.diff.completed", stream, revision, trace::Clock::now(),
                                  trace::Clock::duration::zero());
            })
        .detach();
}

// Works per tab and without delay, so a file open in two tabs is diffed for each. Tabs without an
// editor and buffers without a path are passed over.
void Workspace::refresh_diff_gutters(Cx& cx)
{
    if (!repo())
        return;
    const auto repo = this->repo()->clone();
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            const auto& editor = tab.item.as_editor();
            if (!editor)
                continue;
            const auto& state = editor->read(cx);
            const auto& path = state.buffer().path();
            if (!path)
                continue;
            auto relative = gutter_relative_path(*path, repo);
            if (!relative)
                continue;
            start_gutter_job(*editor,
                             {state.buffer().text(), repo.root, std::move(*relative), state.trace_stream(),
                              state.buffer().version()},
                             cx);
        }
    }
}

void Workspace::schedule_gutter_refresh(const fw::Entity<editor::Editor>& editor, Cx& cx)
{
    if (!repo())
        return;
    const auto& path = editor.read(cx).buffer().path();
    if (!path)
        return;
    auto relative = gutter_relative_path(*path, *repo());
    if (!relative)
        return;
    const auto id = editor.id();
    // Each request gets a number for its editor, taken only after the file has qualified, and the
    // timer compares it on firing.
    const auto generation = m_git_side.schedule_gutter(id);
    cx.after(gutter_delay, [target = editor.downgrade(), id, generation, root = repo()->root,
                            relative = std::move(*relative)](Workspace& state, Cx& inner) {
          // With requests at 0 and 100 ms, the first timer fires at 250 ms, finds a newer number
          // and stops; the second fires at 350 ms and starts the diff.
          if (!state.m_git_side.is_newest_gutter(id, generation))
              return;
          const auto live = target.upgrade();
          if (!live) {
              // The editor is gone, so its entry is dropped here; otherwise it would outlive the
              // editor it belongs to.
              state.m_git_side.forget_gutter(id);
              return;
          }
          // Text and version are read when the timer fires, not when it was set, so the diff
          // includes what was typed during the wait. The root and relative path are those from the
          // time of the request.
          const auto& editor_state = live->read(inner);
          state.start_gutter_job(*live,
                                 {editor_state.buffer().text(), root, relative, editor_state.trace_stream(),
                                  editor_state.buffer().version()},
                                 inner);
      }).detach();
}

}  // namespace orv::workspace

namespace orv::workspace {

// Both methods only forward to the workspace, which owns the panes and the state they need.
void Integrations::refresh_diff_gutters(Workspace& workspace, WorkspaceCx& cx) { workspace.refresh_diff_gutters(cx); }

void Integrations::schedule_gutter_refresh(Workspace& workspace, const fw::Entity<editor::Editor>& editor,
                                           WorkspaceCx& cx)
{
    workspace.schedule_gutter_refresh(editor, cx);
}

}  // namespace orv::workspace
