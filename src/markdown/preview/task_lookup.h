#pragma once
// Keeping the statuses of a preview's requests and commits: which references a lookup needs, and
// the lookup itself, whose git, gh and glab processes run one after another in the background,
// commits first. Its results are merged only while the preview's roots and repository generation
// are the ones it started under.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "forge/forge.h"
#include "framework/executor.h"
#include "markdown/document.h"
#include "markdown/preview/scroll.h"
#include "markdown/tasks/tasks.h"
#include "sequence_diff/sequence_diff.h"

namespace orv::markdown {

// A request sent longer ago than this is sent again on a refresh.
constexpr auto request_refresh_age = std::chrono::seconds(60);

// Appends the references of the blocks and of the blocks inside them, in document order. A
// reference may come more than once: a task item's references also stand in its paragraph.
void collect_task_refs(std::span<const Block> blocks, std::vector<TaskRef>& refs);

struct TaskBatch {
    std::vector<TaskRef> commits;
    std::vector<TaskRef> requests;
};

// The distinct references of a document, in reference order. Scans every text, so it runs with
// the parse, off the main thread.
[[nodiscard]] std::vector<TaskRef> document_task_refs(const Doc& doc);

// Those of `refs` (distinct, in reference order) that need a lookup now: those never sent, and on
// a refresh every commit and every request sent more than a minute ago. One that `running` names
// is still being looked up and waits for that lookup to end.
[[nodiscard]] TaskBatch due_task_refs(std::span<const TaskRef> refs,
                                      const std::unordered_map<TaskRef, framework::Clock::time_point>& requested,
                                      const std::function<bool(const TaskRef&)>& running, bool refresh,
                                      framework::Clock::time_point now);

// What a call of `resolve_tasks` that had nothing to send saw. Entries of `requested` are only
// added by a call that sends, which forgets this; so the same references under the same
// repository, trust and count of sendings have nothing to send either.
struct QuietTasks {
    std::shared_ptr<const std::vector<TaskRef>> refs;
    std::size_t requested = 0;
    std::uint64_t repo_generation = 0;
    std::vector<std::filesystem::path> roots;
    bool has_root = false;
    bool trusted = false;
};

// One lookup under way: copies of what it was started with.
struct TaskLookup {
    std::filesystem::path root;
    std::vector<std::filesystem::path> roots;
    forge::Clis clis;
    std::uint64_t repo_generation = 0;
    framework::Clock::time_point sent;
    TaskBatch batch;
};

// Statuses changed while a scroll restoration waits for its layout: its text place follows the
// status words into its block's new text, and the kept offset, measured on the old text, goes when
// that text changed. A restoration past the document's blocks is dropped.
void rebase_pending_restoration(std::optional<PendingScrollRestoration>& pending, const Doc& doc,
                                const std::optional<std::filesystem::path>& base_dir, const StatusMap& statuses);

// The three byte offsets of a selection in the selectable text.
struct SelectionEnds {
    std::size_t anchor = 0;
    std::size_t head = 0;
    std::size_t origin = 0;
    friend bool operator==(const SelectionEnds&, const SelectionEnds&) = default;
};

// Carries a selection from the old selectable text into the new one, through their byte diff. Text
// inserted at an end, or replacing around it, stays outside the selection: its right end keeps
// before the new text, every other end goes after it. The head is the right end when the anchor
// lies before it, the anchor when the head does; the origin goes as the head when it is the head.
[[nodiscard]] SelectionEnds carry_selection(std::string_view old_text, std::string_view new_text, SelectionEnds ends);

}  // namespace orv::markdown
