/*
 * Checks how review marks are set, carried from one load to the next, saved and forgotten, without
 * a window or a repository. Tests build a Loaded from one fixed patch, toggle marks against it and
 * mostly hand a second Loaded to take_load(), which decides what survives. The outcome is compared
 * with hunk keys computed apart from ReviewProgress. Marks must be toggled before the load that is
 * to carry them, since take_load() works on the state already held.
 */
#include "diff_view/review_progress.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace orv::diff_view {
namespace {

namespace progress = review::progress;

// Two files; "a.txt" has two hunks.
constexpr std::string_view patch = "diff --git a/a.txt b/a.txt\n"
                                   "--- a/a.txt\n"
                                   "+++ b/a.txt\n"
                                   "@@ -1,1 +1,1 @@\n"
                                   "-one\n"
                                   "+ONE\n"
                                   "@@ -9,1 +9,1 @@\n"
                                   "-nine\n"
                                   "+NINE\n"
                                   "diff --git a/b.txt b/b.txt\n"
                                   "--- a/b.txt\n"
                                   "+++ b/b.txt\n"
                                   "@@ -1,1 +1,1 @@\n"
                                   "-bee\n"
                                   "+BEE\n";

// The fingerprints are set by hand, so a test can make a file count as changed by editing one
// string and leaving the patch alone. No hunk keys are filled in, and without a store the load has
// no record file.
Loaded loaded_of(std::optional<progress::Store> store = std::nullopt)
{
    Loaded loaded;
    loaded.files = git::diff::parse_unified(patch);
    loaded.file_fingerprints = {{"a.txt", "fa"}, {"b.txt", "fb"}};
    loaded.store = std::move(store);
    return loaded;
}

std::string key_of(const Loaded& loaded, HunkId id)
{
    const auto& file = loaded.files[id.first];
    const auto& hunk = file.hunks[id.second];
    return progress::hunk_key_at(progress::display_path(file), hunk.lines, hunk.old_start);
}

// Marking a file stores its fingerprint and a mark for each of its hunks. Taking back one hunk's
// mark must drop the file's entry, or the file would still count as reviewed, while the other hunk
// keeps its mark.
TEST(ReviewProgress, AHunksMarkClearsTheMarkOfItsFile)
{
    const auto loaded = loaded_of();
    ASSERT_EQ(loaded.files.size(), 2u);
    ReviewProgress review;
    // A path outside the diff is refused, and no mark is made.
    EXPECT_FALSE(review.toggle_file(loaded, "c.txt"));
    EXPECT_TRUE(review.progress().hunks.empty());

    ASSERT_TRUE(review.toggle_file(loaded, "a.txt"));
    EXPECT_EQ(review.reviewed_files(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(review.progress().files.at("a.txt"), "fa");
    EXPECT_EQ(review.progress().hunks.size(), 2u);

    review.toggle_hunk(loaded, {0, 0});
    EXPECT_TRUE(review.reviewed_files().empty());
    EXPECT_TRUE(review.progress().files.empty());
    EXPECT_EQ(review.progress().hunks, std::unordered_set<std::string>{key_of(loaded, {0, 1})});
    // Marking it again leaves the file unmarked: each hunk is marked, the file is not.
    review.toggle_hunk(loaded, {0, 0});
    EXPECT_EQ(review.progress().hunks.size(), 2u);
    EXPECT_TRUE(review.reviewed_files().empty());
}

TEST(ReviewProgress, ALoadTakesTheMarksOfItsRecordFile)
{
    // In memory the first hunk is marked, in the record file the second.
    const struct {
        // With the same record the marks in memory win. With another record its marks replace
        // them, and moving from a record to none clears them. With no record on either side there
        // is nothing to read from, so memory is kept.
        bool same_record, new_record, old_record;
        int kept;  // the hunk whose mark is kept, -1: none
    } cases[] = {
        {true, true, true, 0},    {false, true, true, 1},   {false, true, false, 1},
        {false, false, true, -1}, {false, false, false, 0},
    };
    for (const auto& c : cases) {
        auto record = loaded_of();
        progress::Store store{"record.json", {}, {}};
        store.progress.hunks.insert(key_of(record, {0, 1}));
        const auto previous = loaded_of(c.old_record ? std::optional(store) : std::nullopt);
        const auto next = loaded_of(c.new_record ? std::optional(store) : std::nullopt);
        ReviewProgress review;
        review.toggle_hunk(previous, {0, 0});
        review.take_load(next, &previous, c.same_record, std::nullopt, source::Uncommitted{});
        const auto expected = c.kept < 0 ? std::unordered_set<std::string>{}
                                         : std::unordered_set{key_of(next, {0, static_cast<std::size_t>(c.kept)})};
        EXPECT_EQ(review.progress().hunks, expected) << c.same_record << c.new_record << c.old_record;
    }
}

// The moves map an old hunk key to its new one, so the mark on {0, 1} is expected under the key of
// {0, 0}. The hunk of b.txt was marked along with its file, but it has no move and its file's
// fingerprint is no longer "fb", so that mark goes too.
TEST(ReviewProgress, ALoadKeepsOnlyTheMarksOfWhatItShows)
{
    const auto before = loaded_of();
    ReviewProgress review;
    ASSERT_TRUE(review.toggle_file(before, "b.txt"));
    review.toggle_hunk(before, {0, 1});
    // The second hunk of a.txt moved and b.txt changed under its mark.
    auto after = loaded_of();
    after.file_fingerprints["b.txt"] = "fb2";
    const auto moved = key_of(before, {0, 0});
    review.take_load(after, &before, true, ReviewProgress::Moves{{key_of(before, {0, 1}), moved}},
                     source::Uncommitted{});
    EXPECT_EQ(review.progress().hunks, std::unordered_set<std::string>{moved});
    EXPECT_TRUE(review.reviewed_files().empty());
}

// The keys a load brings along only spare computing them again; filled in or not, the same marks
// must survive. The mark of {1, 0} goes because its file has left the diff.
TEST(ReviewProgress, ALoadKeepsTheMarksOfTheHunksItShowsWhetherOrNotItKeyedThem)
{
    for (const bool keyed : {false, true}) {
        const auto before = loaded_of();
        ReviewProgress review;
        review.toggle_hunk(before, {0, 1});
        review.toggle_hunk(before, {1, 0});
        // b.txt is no longer changed.
        auto after = loaded_of();
        // b.txt is the last file, so removing it leaves the indices of a.txt as they were.
        after.files.pop_back();
        after.file_fingerprints.erase("b.txt");
        if (keyed) {
            after.hunk_keys[{0, 0}] = key_of(after, {0, 0});
            after.hunk_keys[{0, 1}] = key_of(after, {0, 1});
        }
        review.take_load(after, &before, true, std::nullopt, source::Uncommitted{});
        EXPECT_EQ(review.progress().hunks, std::unordered_set<std::string>{key_of(before, {0, 1})}) << keyed;
    }
}

TEST(ReviewProgress, OnlyTheUnstagedTabNotesTheIndexTree)
{
    const struct {
        DiffSource source;
        std::optional<std::string> tree;
    } cases[] = {
        {source::Staging{false}, "4b825dc"},
        {source::Staging{true}, std::nullopt},
        {source::Uncommitted{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto loaded = loaded_of();
        loaded.snapshot.emplace();
        // The line end is not part of the expected tree, so it must be trimmed.
        loaded.snapshot->identity.tree = "4b825dc\n";
        ReviewProgress review;
        // This first load notes the tree under the unstaged source. The second must then clear it
        // for the other two sources, not merely leave it unset.
        review.take_load(loaded, nullptr, false, std::nullopt, source::Staging{false});
        review.take_load(loaded, &loaded, true, std::nullopt, c.source);
        EXPECT_EQ(review.progress().index_tree, c.tree) << c.source.index();
    }
}

TEST(ReviewProgress, FoldsAreNotSavedAndGoWithTheSource)
{
    const auto loaded = loaded_of();
    ReviewProgress review;
    review.collapse_all(loaded);
    EXPECT_EQ(review.collapsed_files(), (std::set<std::string>{"a.txt", "b.txt"}));
    review.toggle_collapsed("a.txt");
    review.expand("b.txt");
    EXPECT_TRUE(review.collapsed_files().empty());
    review.toggle_collapsed("a.txt");
    // Only b.txt gets a mark while a.txt is folded, so the name "a.txt" in the saved text could
    // come only from the fold.
    review.toggle_hunk(loaded, {1, 0});

    const test::TempDir dir;
    const progress::Store store{dir.path() / "record.json", {}, {}};
    ASSERT_TRUE(review.save(store));
    std::ifstream in(store.path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(progress::parse(text.str()), review.progress());
    EXPECT_EQ(text.str().find("a.txt"), std::string::npos);

    // Forgetting clears both kinds of state, the folds and the marks.
    review.forget();
    EXPECT_TRUE(review.collapsed_files().empty());
    EXPECT_EQ(review.progress(), progress::Progress{});
}

}  // namespace
}  // namespace orv::diff_view
