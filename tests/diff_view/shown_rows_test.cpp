/*
 * Checks what ShownRows keeps while its list is replaced: the active row, the place in each
 * staging tab and the measured row heights. A load goes in through rebuild, which makes the whole
 * list, or through rebuild_first, which makes the start of it and returns a token. The remaining
 * rows then arrive through take_rest with that token, or are made on the spot when rows() or
 * list() is called. built_rows() looks at a partial list without completing it, so the tests use
 * it wherever the partial state matters.
 */
#include "diff_view/shown_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>

namespace orv::diff_view {
namespace {

std::string file_diff(const std::string& path, const std::string& added = "new")
{
    return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path +
           "\n@@ -1,2 +1,2 @@\n keep\n-old\n+" + added + "\n";
}

std::shared_ptr<const Loaded> loaded_of(const std::string& diff)
{
    auto loaded = std::make_shared<Loaded>();
    loaded->files = git::diff::parse_unified(diff);
    return loaded;
}

// Going through rows() completes a partial list, so a header beyond the first rows is found too.
// If there is none, the test is marked failed but goes on with row 0.
std::size_t header_of(const ShownRows& shown, std::size_t file)
{
    for (std::size_t i = 0; i < shown.rows().size(); ++i)
        if (const auto* header = std::get_if<row::FileHeader>(&shown.rows()[i]); header && header->file == file)
            return i;
    ADD_FAILURE() << "no header of file " << file;
    return 0;
}

std::string active_path(const ShownRows& shown)
{
    const auto active = shown.position().active;
    return active ? active->path : "";
}

TEST(ShownRows, ARebuildKeepsTheActiveRowOnItsFile)
{
    ShownRows shown;
    shown.rebuild(loaded_of(file_diff("a.txt") + file_diff("b.txt")), {});
    // Each file here takes four rows: file header, hunk header, the context line and the changed
    // pair. The header of b.txt is thus row 4, and it becomes row 0 once a.txt is gone.
    shown.select(header_of(shown, 1));
    ASSERT_EQ(active_path(shown), "b.txt");
    // The file above goes: the active row moves up with its file.
    shown.rebuild(loaded_of(file_diff("b.txt")), {});
    EXPECT_EQ(shown.active(), header_of(shown, 0));
    EXPECT_EQ(active_path(shown), "b.txt");
    shown.rebuild(nullptr, {});
    EXPECT_TRUE(shown.rows().empty());
    EXPECT_EQ(shown.active(), 0u);
}

// The 40 files make 160 rows, so a build given 10 stays partial. Whichever way the rest arrives,
// the outcome must equal the list build_rows makes in one go.
TEST(ShownRows, AListBuiltFromItsFirstRowsEndsAsTheWholeList)
{
    std::string diff;
    for (int i = 0; i < 40; ++i)
        diff += file_diff("f" + std::to_string(i) + ".txt");
    const auto loaded = loaded_of(diff);
    const auto whole = build_rows(loaded.get(), {});
    const auto first_of = [&](ShownRows& shown) {
        const auto build = shown.rebuild_first(loaded, {}, 10);
        EXPECT_TRUE(shown.partial());
        EXPECT_LT(shown.built_rows().size(), whole.size());
        EXPECT_TRUE(std::equal(shown.built_rows().begin(), shown.built_rows().end(), whole.begin()));
        EXPECT_EQ(shown.list_handle()->item_count(), shown.built_rows().size());
        return build;
    };
    // The rest comes from elsewhere, or is built at once when every row is asked for.
    {
        ShownRows shown;
        const auto build = first_of(shown);
        EXPECT_TRUE(shown.take_rest(build, whole));
        // Once the rest is in, the same token is refused, and the empty list passed here must not
        // replace the rows.
        EXPECT_FALSE(shown.take_rest(build, {}));
        EXPECT_EQ(shown.built_rows(), whole);
    }
    {
        ShownRows shown;
        first_of(shown);
        EXPECT_EQ(shown.rows(), whole);
        EXPECT_FALSE(shown.partial());
        EXPECT_EQ(shown.list().item_count(), whole.size());
    }
    {
        // A row past the first ones can be made active and scrolled to.
        ShownRows shown;
        first_of(shown);
        shown.select(header_of(shown, 30));
        EXPECT_EQ(active_path(shown), "f30.txt");
        EXPECT_EQ(shown.list().logical_scroll_top().item, shown.active());
    }
}

TEST(ShownRows, TheRestOfAnOlderBuildIsDropped)
{
    std::string diff;
    for (int i = 0; i < 40; ++i)
        diff += file_diff("f" + std::to_string(i) + ".txt");
    const auto loaded = loaded_of(diff);
    const auto whole = build_rows(loaded.get(), {});
    const struct {
        const char* what;
        std::function<void(ShownRows&)> change;
    } cases[] = {
        {"a rebuild", [&](ShownRows& shown) { shown.rebuild(loaded_of(file_diff("other.txt")), {}); }},
        {"a newer first build", [&](ShownRows& shown) { shown.rebuild_first(loaded_of(diff), {}, 10); }},
    };
    for (const auto& c : cases) {
        ShownRows shown;
        const auto build = shown.rebuild_first(loaded, {}, 10);
        c.change(shown);
        // This is a copy, so the comparison below would notice a refused take_rest that still
        // altered the list.
        const auto now = shown.built_rows();
        EXPECT_FALSE(shown.take_rest(build, whole)) << c.what;
        EXPECT_EQ(shown.built_rows(), now) << c.what;
    }
}

// switch_source takes the tab being left and the tab being entered, with nothing for a source that
// is no tab. It stores the active place under the first and makes the place of the second pending,
// or carries the active file over if that tab has none. take_pending hands the place out once,
// after which nothing is pending.
TEST(ShownRows, EachStagingTabComesBackToItsOwnPlace)
{
    const auto both = loaded_of(file_diff("a.txt") + file_diff("b.txt"));
    ShownRows shown;
    shown.rebuild(both, {});
    shown.select(header_of(shown, 1));
    // From "Unstaged" (b.txt active) to "Next commit", which has no place yet: the same file.
    shown.switch_source(false, true);
    ASSERT_TRUE(shown.pending());
    EXPECT_EQ(shown.take_pending().active->path, "b.txt");
    EXPECT_FALSE(shown.pending());
    shown.select(header_of(shown, 0));
    // Back to "Unstaged": its own place, not the one just left.
    shown.switch_source(true, false);
    EXPECT_EQ(shown.take_pending().active->path, "b.txt");
    // Another repository: no tab remembers anything.
    shown.select(header_of(shown, 0));
    shown.switch_source(false, std::nullopt);
    shown.forget_places();
    EXPECT_FALSE(shown.pending());
    shown.switch_source(std::nullopt, false);
    EXPECT_EQ(shown.take_pending().active->path, "a.txt");
}

TEST(ShownRows, RowsThatShowWhatTheyShowedKeepTheirMeasuredHeights)
{
    const auto three = file_diff("a.txt") + file_diff("b.txt") + file_diff("c.txt");
    const std::unordered_set<std::string> b_reviewed{
        review::progress::hunk_key_at("b.txt", loaded_of(file_diff("b.txt"))->files[0].hunks[0].lines, 1)};
    struct Case {
        const char* name;
        std::string diff;  // empty: the same load again
        RowInputs inputs;
        // Rows of this file other than its header are new; every row is new when all_new.
        std::string changed;
        bool all_new = false;
    };
    const Case cases[] = {
        {"a file in the middle goes", file_diff("a.txt") + file_diff("c.txt"), {}, "", false},
        {"a line of the middle file changes",
         file_diff("a.txt") + file_diff("b.txt", "newer") + file_diff("c.txt"),
         {},
         "b.txt",
         false},
        {"a hunk is marked reviewed", "", {.reviewed_hunks = &b_reviewed}, "b.txt", false},
        {"the layout changes", "", {.unified = true}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownRows shown;
        const auto first = loaded_of(three);
        shown.rebuild(first, {});
        // The reference is held across the second rebuild, so the list has to update its heights
        // in place and not swap in another object.
        auto& heights = shown.list_handle()->heights();
        ASSERT_EQ(heights.size(), shown.rows().size());
        for (std::size_t i = 0; i < heights.size(); ++i)
            heights.set(i, 30);
        shown.rebuild(c.diff.empty() ? first : loaded_of(c.diff), c.inputs);
        ASSERT_EQ(heights.size(), shown.rows().size());
        for (std::size_t i = 0; i < shown.rows().size(); ++i) {
            const auto& row = shown.rows()[i];
            // These loads have no description and no comments, so each row belongs to a file and
            // file_of can be dereferenced.
            const auto& file = shown.loaded()->files[*file_of(row)];
            // A file header shows the same whatever happens to its hunks, so it keeps its height.
            // With b.txt reviewed, its hunk header and two lines give way to one new row, and only
            // that row is unmeasured. An empty name matches no file.
            const bool changed =
                review::progress::display_path(file) == c.changed && !std::holds_alternative<row::FileHeader>(row);
            EXPECT_EQ(heights.measured(i), !c.all_new && !changed) << "row " << i;
            if (heights.measured(i)) {
                EXPECT_EQ(heights.height(i), 30) << "row " << i;
            }
        }
    }
}

}  // namespace
}  // namespace orv::diff_view
