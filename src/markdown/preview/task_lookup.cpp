/*
 * Collects the task references of a parsed document, picks those due for a lookup, runs them in
 * the background and folds the statuses into the preview. In the preview, control goes from
 * `resolve_tasks` through `run_task_lookup` and `task_lookup_landed` to `merge_tasks`, with the
 * middle two run again for the requests once the commits have landed. `m_requested` keeps when
 * each reference was last sent and `m_in_flight` which lookup holds it; both are filled before a
 * lookup starts and settled when it lands. New statuses change the block text, so a waiting scroll
 * place and the selection are carried across in the same step that swaps the map.
 */
#include "markdown/preview/task_lookup.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "config.h"
#include "markdown/preview/anchor.h"
#include "markdown/preview/preview.h"
#include "settings.h"
#include "workspace/file_operations/file_operations.h"

namespace orv::markdown {

namespace fw = orv::framework;
namespace fs = std::filesystem;

namespace {

void append_refs(std::span<const InlineRun> runs, std::vector<TaskRef>& refs)
{
    auto found = task_refs_in(runs);
    refs.insert(refs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// Order counts: the same roots listed differently are unequal. The sizes are compared first
// because this form of `std::equal` takes the second range to be as long as the first.
bool same_roots(const std::vector<fs::path>& a, const std::vector<fs::path>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), workspace::file_operations::same_path);
}

}  // namespace

void collect_task_refs(std::span<const Block> blocks, std::vector<TaskRef>& refs)
{
    for (const auto& block : blocks) {
        if (const auto* heading = std::get_if<Heading>(&block.value)) {
            append_refs(heading->runs, refs);
        } else if (const auto* paragraph = std::get_if<Paragraph>(&block.value)) {
            append_refs(paragraph->runs, refs);
        } else if (const auto* quote = std::get_if<Quote>(&block.value)) {
            collect_task_refs(quote->blocks, refs);
        } else if (const auto* callout = std::get_if<Callout>(&block.value)) {
            collect_task_refs(callout->blocks, refs);
        } else if (const auto* footnote = std::get_if<Footnote>(&block.value)) {
            collect_task_refs(footnote->blocks, refs);
        } else if (const auto* list = std::get_if<List>(&block.value)) {
            for (const auto& item : list->items) {
                // These references may come again from the item's own blocks; `document_task_refs`
                // removes the repeats.
                refs.insert(refs.end(), item.task_refs.begin(), item.task_refs.end());
                collect_task_refs(item.blocks, refs);
            }
        } else if (const auto* table = std::get_if<Table>(&block.value)) {
            for (const auto& cell : table->header)
                append_refs(cell, refs);
            for (const auto& row : table->rows)
                for (const auto& cell : row)
                    append_refs(cell, refs);
        }
    }
}

std::vector<TaskRef> document_task_refs(const Doc& doc)
{
    std::vector<TaskRef> refs;
    collect_task_refs(doc.blocks, refs);
    // `std::unique` drops only neighbouring equals, so the sort has to come first.
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    return refs;
}

TaskBatch due_task_refs(std::span<const TaskRef> refs,
                        const std::unordered_map<TaskRef, fw::Clock::time_point>& requested,
                        const std::function<bool(const TaskRef&)>& running, bool refresh, fw::Clock::time_point now)
{
    TaskBatch batch;
    for (const auto& reference : refs) {
        const auto found = requested.find(reference);
        // A reference never sent is due with or without a refresh; one already sent needs the
        // refresh.
        bool due = found == requested.end();
        if (!due && refresh) {
            // A time ahead of now (a clock set back) is no age at all.
            const auto age = std::max(now - found->second, fw::Clock::duration::zero());
            // The limit itself is not yet due: on a refresh, a request sent 60 seconds ago waits
            // and one sent 61 seconds ago goes out, while a commit goes out at any age.
            due = !reference.is_request() || age > request_refresh_age;
        }
        if (!due || running(reference))
            continue;
        (reference.is_request() ? batch.requests : batch.commits).push_back(reference);
    }
    return batch;
}

void rebase_pending_restoration(std::optional<PendingScrollRestoration>& pending, const Doc& doc,
                                const std::optional<fs::path>& base_dir, const StatusMap& statuses)
{
    if (!pending)
        return;
    const auto item = pending->scroll_top.item;
    // The index was taken when the list was left, so it is checked before it is used to reach into
    // the blocks.
    if (item >= doc.blocks.size()) {
        pending.reset();
        return;
    }
    auto& anchor = pending->anchor;
    // A place without a text part holds no words to follow, so it stays as it is.
    if (!anchor.text)
        return;
    const auto block =
        block_anchor_text(doc.blocks[item], base_dir, item == 0, item + 1 == doc.blocks.size(), &statuses);
    const auto piece = std::find_if(block.pieces.begin(), block.pieces.end(),
                                    [&](const TextPiece& candidate) { return candidate.key == anchor.text->key; });
    // When the piece is gone, the text place goes with it, but the rest of the anchor, its unit
    // and fraction included, still stands for the place.
    if (piece == block.pieces.end()) {
        anchor.text.reset();
        anchor.kept_offset.reset();
        return;
    }
    // The index counts from the start of the piece and not of the block, so the piece's text is
    // cut out to match what the anchor holds.
    auto text = block.text.substr(piece->start, piece->end - piece->start);
    const auto rebased = rebase_text_offset(anchor.text->text, text, anchor.text->index);
    if (!rebased) {
        anchor.text.reset();
        anchor.kept_offset.reset();
        return;
    }
    // This comparison has to come before the anchor's text is overwritten below, or a change would
    // never be seen.
    if (text != anchor.text->text)
        anchor.kept_offset.reset();
    anchor.text->text = std::move(text);
    anchor.text->index = rebased->byte;
}

SelectionEnds carry_selection(std::string_view old_text, std::string_view new_text, SelectionEnds ends)
{
    const auto ops = sequence_diff::diff_bytes(old_text, new_text);
    // Keeps an offset inside the old text: 12 in a text of 10 bytes becomes 10.
    const auto capped = [&](std::size_t position) { return std::min(position, old_text.size()); };
    const auto anchor = capped(ends.anchor);
    const auto head = capped(ends.head);
    const auto origin = capped(ends.origin);
    // With the anchor at 3 and the head at 8, the head is the right end: text inserted at 8 stays
    // outside, and text inserted at 3 pushes the anchor past it. When both are equal, neither is a
    // right end, so an empty selection moves behind the insertion and stays empty.
    const bool anchor_right = head < anchor;
    const bool head_right = anchor < head;
    const auto carry = [&](std::size_t position, bool right_end) {
        return map_position(ops, position, new_text.size(), right_end);
    };
    return {carry(anchor, anchor_right), carry(head, head_right),
            carry(origin, origin == head ? head_right : anchor_right)};
}

void MarkdownPreview::resolve_tasks(bool refresh, Cx& cx)
{
    if (!m_repo_root && !m_repo_lookup_started) {
        // The lookup's end asks again.
        m_repo_lookup_started = true;
        find_repo(cx);
        return;
    }
    // A refresh skips this shortcut, since sent references can be due again. The references are
    // compared by value and last, so a new parse that found the same ones still counts as quiet.
    if (!refresh && m_quiet_tasks) {
        const auto& quiet = *m_quiet_tasks;
        if (quiet.requested == m_requested.size() && quiet.repo_generation == m_repo_generation &&
            quiet.has_root == m_repo_root.has_value() && quiet.trusted == trusted_now() &&
            same_roots(quiet.roots, m_roots) && *quiet.refs == *m_task_refs)
            return;
    }
    m_quiet_tasks.reset();
    // One reading of the clock serves the ages, the entries in `m_requested` and the lookup's
    // `sent`; `task_lookup_landed` relies on the last two being equal.
    const auto now = cx.app().dispatcher().now();
    // A lookup whose results will be dropped holds nothing back.
    std::unordered_map<const TaskLookup*, bool> current;
    const auto running = [&](const TaskRef& reference) {
        const auto found = m_in_flight.find(reference);
        if (found == m_in_flight.end())
            return false;
        const auto& lookup = *found->second;
        // Many references share one lookup, so its roots are compared once per call and the answer
        // is kept under its address.
        const auto [slot, added] = current.try_emplace(&lookup, false);
        if (added)
            slot->second = lookup.repo_generation == m_repo_generation && same_roots(lookup.roots, m_roots);
        return slot->second;
    };
    // Requests taken out below for want of trust are never entered in `m_requested`, so they
    // remain due. The quiet record holds the trust it saw, which lets a later call notice the
    // change.
    auto batch = due_task_refs(*m_task_refs, m_requested, running, refresh, now);
    // What a request looks up may run what the repository's configuration names.
    if (!trusted_now())
        batch.requests.clear();
    if (batch.commits.empty() && batch.requests.empty()) {
        m_quiet_tasks = std::make_shared<const QuietTasks>(QuietTasks{
            .refs = m_task_refs,
            .requested = m_requested.size(),
            .repo_generation = m_repo_generation,
            .roots = m_roots,
            .has_root = m_repo_root.has_value(),
            .trusted = trusted_now(),
        });
        return;
    }
    // Marked as sent before any result is in, so that a call made meanwhile does not send them a
    // second time.
    for (const auto* list : {&batch.commits, &batch.requests})
        for (const auto& reference : *list)
            m_requested.insert_or_assign(reference, now);
    if (!m_repo_root) {
        // No repository knows these commits, and no process need say so.
        StatusMap missing;
        for (const auto& reference : batch.commits)
            missing.emplace(reference, TaskStatus{TaskStatus::Missing{}});
        merge_tasks(missing, cx);
        return;
    }
    const auto* settings = cx.try_global<settings::Settings>();
    auto lookup = std::make_shared<TaskLookup>(TaskLookup{
        .root = *m_repo_root,
        .roots = m_roots,
        .clis = forge::clis_from(settings ? settings->config() : config::Config{}),
        .repo_generation = m_repo_generation,
        .sent = now,
        .batch = std::move(batch),
    });
    // `batch` was moved into the lookup, so the lists are read from there. A newer lookup replaces
    // the entry of an outdated one, which is how the older one later learns that a reference is no
    // longer its own.
    for (const auto* list : {&lookup->batch.commits, &lookup->batch.requests})
        for (const auto& reference : *list)
            m_in_flight.insert_or_assign(reference, lookup);
    run_task_lookup(std::move(lookup), true, cx);
}

void MarkdownPreview::run_task_lookup(std::shared_ptr<const TaskLookup> lookup, bool commits, Cx& cx)
{
    const auto& list = commits ? lookup->batch.commits : lookup->batch.requests;
    // An empty commit list passes straight on to the requests, and an empty request list ends the
    // lookup.
    if (list.empty()) {
        if (commits)
            run_task_lookup(std::move(lookup), false, cx);
        return;
    }
    // The work reads only its own copies; a closed preview skips the landing.
    cx.spawn_background(
          [lookup, commits] {
              const auto& refs = commits ? lookup->batch.commits : lookup->batch.requests;
              return resolve_all(lookup->root, refs, lookup->clis);
          },
          [lookup, commits](MarkdownPreview& self, StatusMap results, Cx& inner) {
              self.task_lookup_landed(lookup, commits, results, inner);
          })
        .detach();
}

void MarkdownPreview::task_lookup_landed(const std::shared_ptr<const TaskLookup>& lookup, bool commits,
                                         const StatusMap& results, Cx& cx)
{
    // Worked out once, before anything is released, and used both for taking back sendings and for
    // deciding whether the results count.
    const bool current = lookup->repo_generation == m_repo_generation && same_roots(lookup->roots, m_roots);
    // A list that ends lets its references be sent again; a dropped one also takes back their
    // sending, so the next call does not skip them as known.
    const auto release = [&](const std::vector<TaskRef>& list) {
        for (const auto& reference : list) {
            const auto running = m_in_flight.find(reference);
            // A reference with no entry also counts as ours, because its sending may still have to
            // be taken back; the time check below decides that.
            const bool ours = running == m_in_flight.end() || running->second == lookup;
            if (running != m_in_flight.end() && ours)
                m_in_flight.erase(running);
            if (current || !ours)
                continue;
            const auto sent = m_requested.find(reference);
            // Takes back this lookup's own sending and no later one: if it sent at 100 and another
            // lookup sent the same reference at 130, the entry holds 130 and stays.
            if (sent != m_requested.end() && sent->second == lookup->sent)
                m_requested.erase(sent);
        }
    };
    release(commits ? lookup->batch.commits : lookup->batch.requests);
    // An outdated lookup stops here, so its requests will never run and have to be released along
    // with its commits. In a current one they stay in flight until their own landing.
    if (!current) {
        if (commits)
            release(lookup->batch.requests);
        return;
    }
    merge_tasks(results, cx);
    if (commits)
        run_task_lookup(lookup, false, cx);
}

void MarkdownPreview::merge_tasks(const StatusMap& results, Cx& cx)
{
    // A frame that took the old map keeps reading it whole.
    auto merged = std::make_shared<StatusMap>(*m_statuses);
    for (const auto& [reference, status] : results)
        merged->insert_or_assign(reference, status);
    m_statuses = std::move(merged);
    // The place waiting for its layout follows the words into its block's new text.
    rebase_pending_restoration(m_pending_restoration, *m_doc, m_base_dir, *m_statuses);
    // Both hold measurements made with the old status words, so they are emptied for the next
    // layout to fill.
    m_text_layouts->clear();
    m_visual_layouts->clear();
    // The status words are part of the selectable text, and a selection keeps the text it held.
    const auto before = m_selection_content->text;
    rebuild_selection_content();
    // The offsets mean something only in the text they were taken from. A selection that holds any
    // other text cannot go through this diff and is dropped.
    if (m_selection && m_selection->content == before) {
        const auto& now = m_selection_content->text;
        const auto ends = carry_selection(*before, *now, {m_selection->anchor, m_selection->head, m_selection->origin});
        m_selection->content = now;
        m_selection->anchor = ends.anchor;
        m_selection->head = ends.head;
        m_selection->origin = ends.origin;
    } else {
        m_selection.reset();
    }
    cx.notify();
}

}  // namespace orv::markdown
