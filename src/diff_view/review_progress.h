#pragma once
// The review progress of the diff view's scope: the hunks and files marked reviewed, which the
// record file under the git directory keeps, and the files folded away, which live only as long
// as the view shows the same source. Changing one hunk's mark always clears its file's own mark,
// and a load keeps only the marks of what it still shows.

#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "diff_view/load.h"
#include "review/progress.h"

namespace orv::diff_view {

class ReviewProgress {
public:
    using Moves = std::unordered_map<std::string, std::string>;  // old hunk key -> new

    const review::progress::Progress& progress() const { return m_progress; }
    // The paths of the files marked reviewed as a whole.
    const std::set<std::string>& reviewed_files() const { return m_reviewed_files; }
    const std::set<std::string>& collapsed_files() const { return m_collapsed_files; }

    // Another source: no marks and no folds until its load brings its record.
    void forget();
    // The marks for `loaded`, which replaces `previous`. The marks in memory stay in force while
    // the same record file is in use (`same_record`); else they are the new record's, or none
    // when the new load has no record but the previous one had. Marks then follow moved hunks,
    // the "Unstaged" tab notes the index tree they were made on, and marks of what is no longer
    // shown go.
    void take_load(const Loaded& loaded, const Loaded* previous, bool same_record, const std::optional<Moves>& moves,
                   const DiffSource& source);
    // Marks or unmarks the hunk `id` of `loaded`.
    void toggle_hunk(const Loaded& loaded, HunkId id);
    // A reverted hunk is gone from the changes.
    void forget_hunk(const std::string& key) { m_progress.hunks.erase(key); }
    // Marks or unmarks the file shown at `path` with all its hunks; false when `loaded` has none.
    [[nodiscard]] bool toggle_file(const Loaded& loaded, const std::string& path);
    // Writes the marks, not the folds, to the record.
    [[nodiscard]] Result<void> save(const review::progress::Store& store) const { return store.save(m_progress); }

    void toggle_collapsed(const std::string& path);
    void expand(const std::string& path) { m_collapsed_files.erase(path); }
    void expand_all() { m_collapsed_files.clear(); }
    void collapse_all(const Loaded& loaded);

private:
    void list_reviewed_files();

    review::progress::Progress m_progress;
    std::set<std::string> m_reviewed_files;
    std::set<std::string> m_collapsed_files;
};

}  // namespace orv::diff_view
