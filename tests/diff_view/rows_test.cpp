/*
 * Checks how build_rows turns a parsed diff, its comments, drafts and view options into one flat
 * list of rows. The tests before the last one make a Loaded from literal diff text, add what the
 * case needs, and flatten the rows with words(), so a failed comparison prints the whole order.
 * Numbers in those strings are indices into the files, hunks, hunk lines, comments or drafts; only
 * an anchor holds a path, a key and a real line number. The last test writes its rows by hand,
 * since hunk_at needs nothing but the list.
 */
#include "diff_view/rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "review/progress.h"

namespace orv::diff_view {
namespace {

// A load of a unified diff text, with the hunk keys the loader records.
Loaded loaded_of(std::string_view diff)
{
    Loaded loaded;
    loaded.files = git::diff::parse_unified(diff);
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const auto& file = loaded.files[f];
        // Keys go in under {file index, hunk index}. The thread test fetches the key of hunk 0.0
        // with at(), which throws if the pair is absent, so the keys must be filled here and not
        // left to the tests.
        for (std::size_t h = 0; h < file.hunks.size(); ++h)
            loaded.hunk_keys[{f, h}] = review::progress::hunk_key_at(review::progress::display_path(file),
                                                                     file.hunks[h].lines, file.hunks[h].old_start);
    }
    return loaded;
}

// The dash keeps an empty side apart from index 0, which is a real line. The optional itself is
// tested, so an index of 0 prints as "0".
std::string side(const std::optional<std::size_t>& index) { return index ? std::to_string(*index) : "-"; }

std::string list(const std::vector<std::size_t>& indices) { return fmt::format("{}", fmt::join(indices, ",")); }

// One short word per row, so that a table of rows reads at a glance.
std::vector<std::string> words(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(std::visit(
            [](const auto& shown) -> std::string {
                using R = std::decay_t<decltype(shown)>;
                // Shared rows are reached through -> and plain ones through a dot, so they need
                // separate branches. The last else takes whatever kind is left: a new row kind
                // with a file member would print as "rendered" until it gets a branch of its own.
                if constexpr (std::is_same_v<R, row::FileHeader>)
                    return fmt::format("file {}", shown.file);
                else if constexpr (std::is_same_v<R, row::HunkHeader>)
                    return fmt::format("hunk {}.{}", shown.file, shown.hunk);
                else if constexpr (std::is_same_v<R, row::ReviewedHunk>)
                    return fmt::format("reviewed {}.{}", shown.file, shown.hunk);
                else if constexpr (std::is_same_v<R, row::Line>)
                    return fmt::format("line {}/{}", side(shown.left), side(shown.right));
                else if constexpr (std::is_same_v<R, row::Shared<row::Thread>>)
                    return fmt::format("thread {} {} {} [{}] [{}]", shown->anchor.path, shown->anchor.key,
                                       shown->anchor.line, list(shown->comments), list(shown->drafts));
                else if constexpr (std::is_same_v<R, row::Shared<row::CommentEditor>>)
                    return fmt::format("editor {} {} {}", shown->anchor.path, shown->anchor.key, shown->anchor.line);
                else if constexpr (std::is_same_v<R, row::Description>)
                    return "description";
                else if constexpr (std::is_same_v<R, row::Note>)
                    return fmt::format("note {}", shown.file);
                else
                    return fmt::format("rendered {}", shown.file);
            },
            row));
    }
    return out;
}

using Words = std::vector<std::string>;

// The header's counts must fit the body. The default stands for three old lines and one new line,
// so a body with other numbers brings its own header, as one deletion with three additions does
// with "-1,1 +1,3".
std::string one_hunk(std::string_view body, std::string_view header = "@@ -1,3 +1,1 @@")
{
    return fmt::format("diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n{}\n{}", header, body);
}

// In the split layout the n-th deletion of a run shares a row with the n-th addition after it, and
// what is left over has an empty other side. For -a -b -c +d the indices are 0 to 3, so a meets d
// as 0/3 while b and c stand alone. A context line has its one index on both sides. The unified
// layout keeps the index in the left field even for an addition, as in 3/-.
TEST(Rows, SplitPairsDeletionsWithTheAdditionsAfterThem)
{
    struct Case {
        const char* what;
        std::string diff;
        bool unified;
        Words lines;
    };
    const Case cases[] = {
        {"three deletions, one addition", one_hunk("-a\n-b\n-c\n+d\n"), false, {"line 0/3", "line 1/-", "line 2/-"}},
        {"one deletion, three additions",
         one_hunk("-a\n+b\n+c\n+d\n", "@@ -1,1 +1,3 @@"),
         false,
         {"line 0/1", "line -/2", "line -/3"}},
        {"additions alone, between context",
         one_hunk(" a\n+b\n+c\n d\n", "@@ -1,2 +1,4 @@"),
         false,
         {"line 0/0", "line -/1", "line -/2", "line 3/3"}},
        {"the same hunk unified", one_hunk("-a\n-b\n-c\n+d\n"), true, {"line 0/-", "line 1/-", "line 2/-", "line 3/-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto loaded = loaded_of(c.diff);
        RowInputs inputs;
        inputs.unified = c.unified;
        Words expected{"file 0", "hunk 0.0"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(words(build_rows(&loaded, inputs)), expected);
    }
    EXPECT_TRUE(build_rows(nullptr, {}).empty());
}

// Without a line the comment is on the file as a whole. The side is left at its default, and the
// expected rows below show that such a comment with a line lands on RIGHT.
review::gh::ReviewComment comment(std::uint64_t id, std::string path, std::optional<std::uint64_t> line = std::nullopt)
{
    review::gh::ReviewComment made;
    made.id = id;
    made.path = std::move(path);
    made.line = line;
    return made;
}

// a.txt changes lines 2 and 3 of ten; b.bin is binary; c.txt is not in the diff.
constexpr std::string_view two_files = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                                       "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"
                                       "diff --git a/b.bin b/b.bin\nBinary files a/b.bin and b/b.bin differ\n";

// The bracketed numbers in the expected rows are positions in the comments vector, not ids. A
// comment inserted in the middle therefore shifts every later number, and the numbers in the
// trailing notes with them.
TEST(Rows, ThreadsHangWhereTheirCommentsSay)
{
    auto loaded = loaded_of(two_files);
    ASSERT_EQ(loaded.files.size(), 2u);
    ASSERT_TRUE(loaded.files[1].binary);
    auto& comments = loaded.comments;
    comments.push_back(comment(10, "a.txt", 2));  // 0: on the new line 2
    auto early_reply = comment(11, "a.txt");      // 1: answers 12, listed before it
    early_reply.in_reply_to_id = 12;
    comments.push_back(early_reply);
    comments.push_back(comment(12, "a.txt"));  // 2: a file comment
    auto outdated = comment(13, "a.txt", 3);   // 3: outdated although it has a line
    outdated.outdated = true;
    comments.push_back(outdated);
    comments.push_back(comment(14, "a.txt", 50));  // 4: beyond every hunk
    comments.push_back(comment(15, "a.txt", 40));  // 5: beyond too, on an earlier line
    comments.push_back(comment(16, "c.txt"));      // 6: a file comment on a file not in the diff
    comments.push_back(comment(17, "c.txt", 4));   // 7: a line comment there: not shown
    auto reply = comment(18, "a.txt");             // 8: answers 10, after it: joins its thread
    reply.in_reply_to_id = 10;
    comments.push_back(reply);
    auto left = comment(19, "a.txt", 2);  // 9: on the deleted line 2
    left.side = "LEFT";
    comments.push_back(left);
    comments.push_back(comment(20, "b.bin"));  // 10: a binary file keeps its file thread

    RowInputs inputs;
    EXPECT_EQ(words(build_rows(&loaded, inputs)), (Words{
                                                      "thread c.txt FILE:16 0 [6] []",
                                                      "file 0",
                                                      "thread a.txt FILE:11 0 [1] []",
                                                      "thread a.txt FILE:12 0 [2] []",
                                                      "thread a.txt OUTDATED:13 0 [3] []",
                                                      "thread a.txt BEYOND:RIGHT 40 [5] []",
                                                      "thread a.txt BEYOND:RIGHT 50 [4] []",
                                                      "hunk 0.0",
                                                      "line 0/0",
                                                      "line 1/2",
                                                      "thread a.txt LEFT 2 [9] []",
                                                      "thread a.txt RIGHT 2 [0,8] []",
                                                      "line 3/3",
                                                      "file 1",
                                                      "thread b.bin FILE:20 0 [10] []",
                                                      "note 1",
                                                  }));

    // Under a reviewed hunk and in a collapsed file the line threads are neither at their line nor beyond.
    const std::unordered_set<std::string> reviewed{loaded.hunk_keys.at({0, 0})};
    inputs.reviewed_hunks = &reviewed;
    EXPECT_EQ(words(build_rows(&loaded, inputs)), (Words{
                                                      "thread c.txt FILE:16 0 [6] []",
                                                      "file 0",
                                                      "thread a.txt FILE:11 0 [1] []",
                                                      "thread a.txt FILE:12 0 [2] []",
                                                      "thread a.txt OUTDATED:13 0 [3] []",
                                                      "thread a.txt BEYOND:RIGHT 40 [5] []",
                                                      "thread a.txt BEYOND:RIGHT 50 [4] []",
                                                      "reviewed 0.0",
                                                      "file 1",
                                                      "thread b.bin FILE:20 0 [10] []",
                                                      "note 1",
                                                  }));
    const std::set<std::string> collapsed{"a.txt", "b.bin"};
    inputs.collapsed_files = &collapsed;
    // A collapsed file keeps its header alone: its file, outdated and beyond threads go, and so
    // does the note of the binary file. The thread on c.txt stays because it hangs under no file
    // header.
    EXPECT_EQ(words(build_rows(&loaded, inputs)), (Words{"thread c.txt FILE:16 0 [6] []", "file 0", "file 1"}));
}

// The key is the kind, a colon and the thread id, or the comment's own id when it has no thread
// id. Comments 1 and 2 thus stay apart on the same file, while 3 and 4 both get FILE:T and merge.
TEST(Rows, FileCommentsShareAThreadOnlyByThreadId)
{
    auto loaded = loaded_of(two_files);
    loaded.comments = {comment(1, "a.txt"), comment(2, "a.txt"), comment(3, "a.txt"), comment(4, "a.txt")};
    loaded.comments[2].thread_id = "T";
    loaded.comments[3].thread_id = "T";
    EXPECT_EQ(file_level("FILE", loaded.comments[0]), "FILE:1");
    EXPECT_EQ(file_level("OUTDATED", loaded.comments[2]), "OUTDATED:T");
    const auto rows = words(build_rows(&loaded, {}));
    EXPECT_EQ(
        Words(rows.begin() + 1, rows.begin() + 4),
        (Words{"thread a.txt FILE:1 0 [0] []", "thread a.txt FILE:2 0 [1] []", "thread a.txt FILE:T 0 [2,3] []"}));

    struct Kind {
        std::string_view key;
        std::optional<std::string_view> kind;
    };
    // The whole word before the colon has to match, so "FILES:1" has no kind although it starts
    // like FILE. Plain sides have none either, as they name a line in a hunk.
    for (const auto& [key, kind] :
         {Kind{"FILE:7", "FILE"}, Kind{"BEYOND:LEFT", "BEYOND"}, Kind{"OUTDATED", "OUTDATED"},
          Kind{"RIGHT", std::nullopt}, Kind{"LEFT", std::nullopt}, Kind{"FILES:1", std::nullopt}})
        EXPECT_EQ(anchor_kind(key), kind) << key;
}

TEST(Rows, TheCommentEditorAndDraftsHangAtTheirAnchor)
{
    const auto loaded = loaded_of(two_files);
    const std::vector<review::gh::DraftComment> drafts{{.path = "a.txt", .side = "RIGHT", .body = "draft", .line = 3}};
    RowInputs inputs;
    const EditorAt lone{{"a.txt", "RIGHT", 1}, std::nullopt};
    inputs.editor = &lone;
    const auto alone = words(build_rows(&loaded, inputs));
    EXPECT_EQ(Words(alone.begin() + 1, alone.begin() + 5),
              (Words{"hunk 0.0", "line 0/0", "editor a.txt RIGHT 1", "line 1/2"}));

    // Under a draft the editor follows the thread.
    const EditorAt after{{"a.txt", "RIGHT", 3}, std::nullopt};
    inputs.editor = &after;
    inputs.drafts = drafts;
    const auto both = words(build_rows(&loaded, inputs));
    EXPECT_EQ(Words(both.begin() + 4, both.begin() + 7),
              (Words{"line 3/3", "thread a.txt RIGHT 3 [] [0]", "editor a.txt RIGHT 3"}));
}

// A binary file has a note in place of hunks, while a changed mode puts its note above hunks that
// are still shown.
TEST(Rows, DescriptionNotesAndRenderedBodies)
{
    auto loaded = loaded_of(std::string(two_files) +
                            "diff --git a/m.sh b/m.sh\nold mode 100644\nnew mode 100755\n"
                            "--- a/m.sh\n+++ b/m.sh\n@@ -1 +1 @@\n-a\n+b\n"
                            "diff --git a/r.md b/r.md\n--- a/r.md\n+++ b/r.md\n@@ -1 +1 @@\n-# a\n+# b\n");
    ASSERT_EQ(loaded.files.size(), 4u);
    loaded.detail = review::gh::PrDetail{};
    loaded.detail->body = " \n\t";
    loaded.texts[3] = FileTexts{"# a\n", "# b\n"};
    RowInputs inputs;
    inputs.unified = true;
    inputs.rendered_markdown = true;
    const Words hunks{"file 0", "hunk 0.0", "line 0/-", "line 1/-", "line 2/-", "line 3/-", "file 1",
                      "note 1", "file 2",   "note 2",   "hunk 2.0", "line 0/-", "line 1/-", "file 3"};
    // A blank description has no row; Markdown shows its hunks until bodies can be drawn.
    auto expected = hunks;
    expected.insert(expected.end(), {"hunk 3.0", "line 0/-", "line 1/-"});
    EXPECT_EQ(words(build_rows(&loaded, inputs)), expected);

    loaded.detail->body = "Fixes the login.";
    // Asking for rendered Markdown changed nothing until this flag was set too. Now one row
    // replaces the hunk header and both lines of file 3.
    inputs.markdown_renders = true;
    expected = hunks;
    expected.insert(expected.begin(), "description");
    expected.push_back("rendered 3");
    EXPECT_EQ(words(build_rows(&loaded, inputs)), expected);
    // With the result view open the hunks are back.
    inputs.result_open = true;
    EXPECT_EQ(words(build_rows(&loaded, inputs)).back(), "line 1/-");
}

// The search goes up from the given row to the nearest hunk or reviewed hunk and gives up at a
// file header. The note at row 5 thus has no hunk, although one of file 0 lies further up. A row
// past the end counts as the last one, so 99 gives {1, 0}.
TEST(Rows, TheHunkOfARowIsFoundUpwards)
{
    const std::vector<Row> rows{
        row::FileHeader{0}, row::HunkHeader{0, 0}, row::Line{0, 0, 0, 0},  row::Thread{{"a", "RIGHT", 1}, {0}, {}},
        row::FileHeader{1}, row::Note{1},          row::ReviewedHunk{1, 0}};
    EXPECT_EQ(hunk_at(rows, 0), std::nullopt);
    EXPECT_EQ(hunk_at(rows, 3), (HunkId{0, 0}));
    EXPECT_EQ(hunk_at(rows, 5), std::nullopt);
    EXPECT_EQ(hunk_at(rows, 99), (HunkId{1, 0}));
    EXPECT_EQ(hunk_at({}, 0), std::nullopt);
}

}  // namespace
}  // namespace orv::diff_view
