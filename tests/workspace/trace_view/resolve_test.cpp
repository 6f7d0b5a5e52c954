/*
 * Runs resolve_all on real files in temporary folders and checks which file a reference lands on,
 * the name displayed for it and the preview lines around it. The fixture supplies a project root,
 * a home folder and an environment whose home and highlighter a test may change. Files and
 * environment have to be ready before resolve is called, since the answer depends on what is on
 * disk at that moment. Results are matched to references by index, so the tests also rely on the
 * output keeping the input's order.
 */
#include "workspace/trace_view/resolve.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::workspace::trace_view {
namespace {

namespace fs = std::filesystem;

// The last line ends in a newline too. The preview tests expect numbered_lines(12) to have 12
// lines, so that newline must not count as the start of a thirteenth.
std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// Reduces a preview to its line numbers, so that a whole window can be compared at once. No
// preview gives an empty list.
std::vector<std::uint64_t> numbers(const Location& location)
{
    std::vector<std::uint64_t> list;
    for (const auto& line : location.preview)
        list.push_back(line.number);
    return list;
}

class ResolveAll : public ::testing::Test {
protected:
    // With the default empty file list there is nothing to match the end of a path against, so a
    // reference must be found directly under the root or the home folder.
    std::vector<Location> resolve(std::vector<RawRef> refs, std::vector<std::string> files = {})
    {
        return resolve_all(m_root.path(), files, std::move(refs), m_environment);
    }
    test::TempDir m_root;
    test::TempDir m_home;
    // Must stay declared after m_home: members are built in declaration order and this initialiser
    // reads that folder's path. The highlighter is empty until a test assigns one.
    ResolveEnvironment m_environment{m_home.path(), {}};
};

TEST_F(ResolveAll, ResolutionOrder)
{
    m_root.write("src/a.rs", "a\n");
    m_root.write("lib/a/b.rs", "b\n");
    m_root.write("lib/xa/b.rs", "xb\n");
    m_root.write("pkg/mod.rs", "m\n");
    // A folder literally named ~ inside the root gives ~/x.txt two candidates, so the table can
    // show which one is preferred.
    m_root.write("~/x.txt", "root copy\n");
    m_home.write("x.txt", "home copy\n");
    const auto absolute = (m_root.path() / "src/a.rs").string();
    // The order matters. As plain text lib/xa/b.rs also ends in a/b.rs and comes first, so a match
    // that ignored the path separator would pick it. The entry other/a/b.rs fits properly but
    // comes after lib/a/b.rs, and the first fit wins.
    const std::vector<std::string> files{"lib/xa/b.rs", "lib/a/b.rs", "other/a/b.rs", "pkg/mod.rs", "src/a.rs"};
    // The display name is relative to the root for files below it and the full path for the file
    // in the home folder. An unresolved reference keeps its path as written.
    const struct {
        std::string path;
        std::optional<fs::path> resolved;
        std::string display;
    } cases[] = {
        {"src/a.rs", m_root.path() / "src/a.rs", "src/a.rs"},
        {"./src/a.rs", m_root.path() / "src/a.rs", "src/a.rs"},
        {"././src/a.rs", m_root.path() / "src/a.rs", "src/a.rs"},
        {absolute, fs::path(absolute), "src/a.rs"},
        {"~/x.txt", m_home.path() / "x.txt", (m_home.path() / "x.txt").string()},  // home wins over root/~
        {"a/b.rs", m_root.path() / "lib/a/b.rs", "lib/a/b.rs"},                    // first file ending in /a/b.rs
        {"xa/b.rs", m_root.path() / "lib/xa/b.rs", "lib/xa/b.rs"},
        {"../../pkg/mod.rs", m_root.path() / "pkg/mod.rs", "pkg/mod.rs"},
        {"/home/ci/proj/src/a.rs", std::nullopt, "/home/ci/proj/src/a.rs"},  // whole path compared
        {"b.rs:nothing", std::nullopt, "b.rs:nothing"},
        {"src", std::nullopt, "src"},  // a folder is not a file
    };
    std::vector<RawRef> refs;
    for (const auto& c : cases)
        refs.push_back(RawRef{c.path, 1, std::nullopt});
    const auto locations = resolve(refs, files);
    // The loop below uses one index for both arrays, so a differing count must end the test here.
    ASSERT_EQ(locations.size(), std::size(cases));
    for (std::size_t i = 0; i < locations.size(); ++i) {
        EXPECT_EQ(locations[i].path, cases[i].path);
        EXPECT_EQ(locations[i].resolved, cases[i].resolved) << cases[i].path;
        EXPECT_EQ(locations[i].display, cases[i].display) << cases[i].path;
        EXPECT_EQ(locations[i].preview.empty(), !cases[i].resolved) << cases[i].path;
    }
}

TEST_F(ResolveAll, HomeFolderUnknownOrFileListEmpty)
{
    m_root.write("~/x.txt", "root copy\n");
    // Without a home folder ~/x.txt falls through to the folder named ~ under the root, the
    // candidate that loses in ResolutionOrder.
    m_environment.home.reset();
    const auto locations = resolve({{"~/x.txt", 1, std::nullopt}, {"a/b.rs", 1, 3}});
    EXPECT_EQ(locations[0].resolved, m_root.path() / "~/x.txt");
    EXPECT_EQ(locations[0].display, "~/x.txt");
    EXPECT_FALSE(locations[1].resolved);
    // The column is carried over even though the file was not found.
    EXPECT_EQ(locations[1].col, 3u);
}

TEST_F(ResolveAll, PreviewWindows)
{
    m_root.write("long.txt", numbered_lines(40));
    m_root.write("twelve.txt", numbered_lines(12));
    m_root.write("crlf.txt", "one\r\ntwo\r\nthree");
    m_root.write("empty.txt", "");
    const struct {
        std::string path;
        std::uint64_t line;
        std::vector<std::uint64_t> numbers;
    } cases[] = {
        {"long.txt", 1, {1, 2, 3, 4}},
        {"long.txt", 20, {17, 18, 19, 20, 21, 22, 23}},
        {"twelve.txt", 10, {7, 8, 9, 10, 11, 12}},
        {"twelve.txt", 12, {9, 10, 11, 12}},
        {"twelve.txt", 13, {}},  // past the end: resolved, no preview
        {"empty.txt", 1, {}},
        {"crlf.txt", 3, {1, 2, 3}},
    };
    std::vector<RawRef> refs;
    for (const auto& c : cases)
        refs.push_back(RawRef{c.path, c.line, std::nullopt});
    const auto locations = resolve(refs);
    for (std::size_t i = 0; i < locations.size(); ++i) {
        EXPECT_TRUE(locations[i].resolved) << cases[i].path;
        EXPECT_EQ(numbers(locations[i]), cases[i].numbers) << cases[i].path << ":" << cases[i].line;
    }
    EXPECT_EQ(locations[0].preview[0].text, "line 1");
    // Takes the last result, so the crlf.txt row must stay last in the table. Its texts come
    // without the carriage return, and the last line counts although no newline ends it.
    const auto& crlf = locations.back().preview;
    EXPECT_EQ(crlf[0].text, "one");
    EXPECT_EQ(crlf[2].text, "three");
}

TEST_F(ResolveAll, NulAndSizeLimitsLeaveNoPreview)
{
    auto with_nul = [](std::size_t offset) {
        std::string text = "first\n" + std::string(6000, 'x') + "\n";
        text[offset] = '\0';
        return text;
    };
    m_root.write("nul-4095.txt", with_nul(4095));
    m_root.write("nul-5000.txt", with_nul(5000));
    std::string huge = "first\n";
    // One byte over the limit gives no preview. Taking that byte off again leaves exactly
    // max_preview_file_bytes, which is still previewed, so the limit itself is allowed.
    huge.resize(max_preview_file_bytes + 1, 'x');
    m_root.write("at-8mib.txt", huge);
    huge.pop_back();
    m_root.write("below-8mib.txt", huge);
    const auto locations = resolve({{"nul-4095.txt", 1, std::nullopt},
                                    {"nul-5000.txt", 1, std::nullopt},
                                    {"at-8mib.txt", 1, std::nullopt},
                                    {"below-8mib.txt", 1, std::nullopt}});
    const bool previews[] = {false, true, false, true};
    for (std::size_t i = 0; i < locations.size(); ++i) {
        EXPECT_TRUE(locations[i].resolved) << locations[i].path;
        EXPECT_EQ(!locations[i].preview.empty(), previews[i]) << locations[i].path;
    }
}

TEST_F(ResolveAll, SpecialFilesAreNotResolvedAndNeverBlock)
{
    const auto fifo = m_root.path() / "pipe.rs";
    // Asserted because a pipe that was not created would also come back unresolved, and the test
    // would pass for the wrong reason. An ordinary open for reading on a pipe without a writer
    // waits, so opening it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a device that yields zero bytes without end, so reading it to the end
    // would not finish.
    fs::create_symlink("/dev/zero", m_root.path() / "zero.rs");
    const auto locations = resolve({{"pipe.rs", 1, std::nullopt}, {"zero.rs", 1, std::nullopt}});
    EXPECT_FALSE(locations[0].resolved);
    EXPECT_FALSE(locations[1].resolved);
}

TEST_F(ResolveAll, SpansAreCutToTheirLinesAndFilesAreReadOnce)
{
    m_root.write("a.rs", "fn main() {\n    let x = 1;\n}\n");
    m_root.write("notes.txt", "plain\n");
    std::vector<std::string> highlighted;
    // Notes the file name and the exact text handed over, which shows how often the highlighter
    // runs and what its offsets refer to.
    m_environment.highlight = [&](const fs::path& file, std::string_view text) {
        highlighted.push_back(file.filename().string() + "|" + std::string(text));
        if (file.extension() == ".txt")
            return std::vector<PreviewSpan>{};
        // "main" on line 1, a span across the line break, "1" on line 2.
        return std::vector<PreviewSpan>{{"function", 3, 7}, {"punctuation", 10, 16}, {"number", 24, 25}};
    };
    const auto locations = resolve({{"a.rs", 1, std::nullopt}, {"a.rs", 2, 5}, {"notes.txt", 1, std::nullopt}});
    ASSERT_EQ(locations[0].preview.size(), 3u);
    EXPECT_EQ(locations[0].preview[0].spans, (std::vector<PreviewSpan>{{"function", 3, 7}, {"punctuation", 10, 11}}));
    EXPECT_EQ(locations[0].preview[1].spans, (std::vector<PreviewSpan>{{"punctuation", 0, 4}, {"number", 12, 13}}));
    EXPECT_TRUE(locations[0].preview[2].spans.empty());
    EXPECT_EQ(locations[1].preview, locations[0].preview);  // same window, from the one reading
    EXPECT_TRUE(locations[2].preview[0].spans.empty());
    // Three references to two files give three calls: highlighting is done per reference, even
    // where the file's text is shared.
    EXPECT_EQ(highlighted.size(), 3u);
    // The highlighter receives the lines of the window joined by newlines, without the file's
    // final one.
    EXPECT_EQ(highlighted[0], "a.rs|fn main() {\n    let x = 1;\n}");
}

TEST_F(ResolveAll, EachFileIsReadOncePerCall)
{
    const auto path = m_root.write("a.rs", "one\ntwo\n");
    // The highlighter runs in the middle of resolve, after the first preview's text was taken and
    // before the second preview is complete, which makes it the place to change the file between
    // the two.
    m_environment.highlight = [&](const fs::path&, std::string_view) {
        // Changing the file between the two references must not change the second preview.
        m_root.write("a.rs", "changed\nchanged\n");
        return std::vector<PreviewSpan>{};
    };
    const auto locations = resolve({{"a.rs", 1, std::nullopt}, {"a.rs", 2, std::nullopt}});
    EXPECT_EQ(locations[1].preview[1].text, "two");
}

}  // namespace
}  // namespace orv::workspace::trace_view
