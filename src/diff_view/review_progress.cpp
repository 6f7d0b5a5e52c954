/*
 * Keeps the marks for reviewed hunks and files, and the set of folded files, in step with the diff
 * on show. A load first settles which progress applies, then remaps it if there are moves, and
 * last reconciles it with the loaded hunks and files; the toggles change it between loads. The
 * reviewed paths copy the keys of the progress's file marks, so whatever changes those marks must
 * update the copy too.
 */
#include "diff_view/review_progress.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <variant>

#include "base/utf8_text.h"

namespace orv::diff_view {

namespace progress = review::progress;

void ReviewProgress::forget()
{
    m_progress = {};
    m_reviewed_files.clear();
    m_collapsed_files.clear();
}

void ReviewProgress::take_load(const Loaded& loaded, const Loaded* previous, bool same_record,
                               const std::optional<Moves>& moves, const DiffSource& source)
{
    // A different record brings its own stored progress. Without a store, the marks are dropped
    // only if the previous load had one, so marks held just in memory carry over.
    if (!same_record) {
        if (loaded.store)
            m_progress = loaded.store->progress;
        else if (previous && previous->store)
            m_progress = {};
    }
    if (moves)
        m_progress.remap(*moves);
    const auto* staging = std::get_if<source::Staging>(&source);
    if (staging && !staging->next_commit && loaded.snapshot)
        m_progress.index_tree = std::string(trim_white_space(loaded.snapshot->identity.tree));
    else
        m_progress.index_tree.reset();
    // The ready keys serve only when their count matches the hunks: with 5 hunks and 4 keys, the
    // files are used instead.
    if (!m_progress.hunks.empty() && loaded.hunk_keys.size() == hunk_count(loaded)) {
        // The load keyed every hunk already.
        std::unordered_set<std::string> shown;
        for (const auto& [id, key] : loaded.hunk_keys)
            shown.insert(key);
        m_progress.reconcile_keys(shown, loaded.file_fingerprints);
    } else {
        m_progress.reconcile(loaded.files, loaded.file_fingerprints);
    }
    list_reviewed_files();
}

void ReviewProgress::toggle_hunk(const Loaded& loaded, HunkId id)
{
    const auto& file = loaded.files[id.first];
    const auto path = progress::display_path(file);
    const auto recorded = loaded.hunk_keys.find(id);
    const auto& hunk = file.hunks[id.second];
    auto key =
        recorded != loaded.hunk_keys.end() ? recorded->second : progress::hunk_key_at(path, hunk.lines, hunk.old_start);
    // An erase count of 0 means the hunk was unmarked, so it gets marked.
    if (!m_progress.hunks.erase(key))
        m_progress.hunks.insert(std::move(key));
    // Either way the file's own mark goes, from both sets.
    m_progress.files.erase(path);
    m_reviewed_files.erase(path);
}

bool ReviewProgress::toggle_file(const Loaded& loaded, const std::string& path)
{
    const auto file = std::find_if(loaded.files.begin(), loaded.files.end(),
                                   [&](const auto& shown) { return progress::display_path(shown) == path; });
    if (file == loaded.files.end())
        return false;
    const auto fingerprint = loaded.file_fingerprints.find(path);
    m_progress.toggle_file(*file, fingerprint == loaded.file_fingerprints.end()
                                      ? std::nullopt
                                      : std::optional<std::string>(fingerprint->second));
    list_reviewed_files();
    return true;
}

void ReviewProgress::toggle_collapsed(const std::string& path)
{
    if (!m_collapsed_files.erase(path))
        m_collapsed_files.insert(path);
}

void ReviewProgress::collapse_all(const Loaded& loaded)
{
    // Drops folded paths that this load no longer has.
    m_collapsed_files.clear();
    for (const auto& file : loaded.files)
        m_collapsed_files.insert(progress::display_path(file));
}

void ReviewProgress::list_reviewed_files()
{
    m_reviewed_files.clear();
    for (const auto& [path, fingerprint] : m_progress.files)
        m_reviewed_files.insert(path);
}

}  // namespace orv::diff_view
