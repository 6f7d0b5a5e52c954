/*
 * Drives staging, unstaging and undo through the diff view on a real git repository and compares
 * the outcome byte for byte. For each case in a table the test builds a fresh repository, records
 * what git reports, stages through the view, and asks git again what the index and work tree hold.
 * Undo, and later unstaging from the "Next commit" source, must both bring back the recorded
 * state. The fixture's helpers act on rows of an already loaded view and let the app settle before
 * the test looks at the result.
 */
#include "review/diff_view/operations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/utf8_text.h"
#include "git/repository.h"
#include "review/diff_view/diff_view.h"
#include "review/diff_view/view_fixture.h"
#include "support/git_fixture.h"

namespace orv::review::diff_view {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using Json = nlohmann::ordered_json;

// The text of each hunk of a diff after its "@@" line, byte for byte.
std::vector<std::string> hunk_bodies(std::string_view diff)
{
    // Header lines are dropped because their line numbers may shift once another hunk is staged.
    // Within a hunk git puts a space, plus, minus or backslash before the text, so file content
    // starting with "@@" is not mistaken for a header.
    std::vector<std::string> bodies;
    std::size_t at = 0;
    bool in_hunk = false;
    while (at < diff.size()) {
        auto end = diff.find('\n', at);
        // The line feed stays part of the line, so a carriage return or a missing final newline
        // shows up in the comparison.
        end = end == std::string_view::npos ? diff.size() : end + 1;
        const auto line = diff.substr(at, end - at);
        if (line.starts_with("@@")) {
            bodies.emplace_back();
            in_hunk = true;
        } else if (line.starts_with("diff --git")) {
            // Without this the next file's header lines would be added to the last hunk of the
            // file before it.
            in_hunk = false;
        } else if (in_hunk) {
            bodies.back() += line;
        }
        at = end;
    }
    return bodies;
}

class Operations : public DiffViewTest {
protected:
    // What git says of the work tree and index, byte for byte.
    std::string state() const
    {
        // A plain diff says nothing of untracked files, so the status part is what notices a new
        // file. With -z its paths come unquoted, whatever bytes they hold.
        return m_repo.git({"status", "--porcelain=v1", "-z", "--untracked-files=all"}) + "\n--\n" +
               m_repo.git({"diff"}) + "\n--\n" + m_repo.git({"diff", "--cached"});
    }
    std::optional<std::size_t> file_index(const fw::Entity<DiffView>& view, std::string_view path) const
    {
        const auto& files = read(view).loaded()->files;
        for (std::size_t i = 0; i < files.size(); ++i)
            // The view names files in UTF-8; the patches keep the bytes.
            if (files[i].new_path.value_or(files[i].old_path.value_or("")) == to_utf8_lossy(path))
                return i;
        return std::nullopt;
    }
    template <class F>
    void act(const fw::Entity<DiffView>& view, F f)
    {
        // The view's work may go on after the call returns; running until parked lets it finish
        // before git is asked.
        update(view, f);
        m_app.run_until_parked();
    }
    // Stages (or, on "Next commit", unstages) the file's hunk from its header row, or the whole
    // file from its file header.
    void move(const fw::Entity<DiffView>& view, std::string_view path, std::optional<std::size_t> hunk)
    {
        const auto file = file_index(view, path);
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(file) << path;
        const auto row = hunk ? row_of<row::HunkHeader>(view, *file, *hunk) : row_of<row::FileHeader>(view, *file);
        ASSERT_TRUE(row);
        set_active(view, *row);
        // The direction follows the source on show, so the caller must switch to "Next commit"
        // first to unstage. Any source other than Staging makes std::get throw.
        const bool next = std::get<source::Staging>(read(view).source()).next_commit;
        act(view, [&](DiffView& v, DiffView::Cx& cx) {
            if (hunk)
                next ? v.unstage_hunk(cx) : v.stage_hunk(cx);
            else
                next ? v.unstage_file(cx) : v.stage_file(cx);
        });
    }
    void show(const fw::Entity<DiffView>& view, DiffSource source)
    {
        act(view, [&](DiffView& v, DiffView::Cx& cx) { v.set_source(std::move(source), cx); });
    }
};

TEST_F(Operations, HunkStagingIsExactToTheByte)
{
    const auto lines = [](std::string_view eol, std::string_view two, std::string_view nineteen) {
        std::string text;
        for (int i = 1; i <= 20; ++i) {
            text += i == 2 ? std::string(two) : i == 19 ? std::string(nineteen) : "line " + std::to_string(i);
            text += eol;
        }
        return text;
    };
    const std::string no_eol_base = lines("\n", "line 2", "line 19") + "last";
    const std::string no_eol_work = lines("\n", "line two", "line 19") + "LAST";
    // The explicit lengths keep the NUL bytes, which would otherwise end the string and which make
    // git treat the file as binary.
    const std::string binary_before("\x89PNG\0\0\x01\x02", 8);
    const std::string binary_after("\x89PNG\0\0\x03\x04\x05", 9);
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> base;  // committed first; none: a new file
        std::string work;
        std::optional<std::size_t> hunk;
        std::string index;  // the file in the index once staged
        bool executable = false;
        bool whole_only = false;  // a hunk of it is refused
    };
    const Case cases[] = {
        {"crlf", "crlf.txt", lines("\r\n", "line 2", "line 19"), lines("\r\n", "line two", "line nineteen"), 0,
         lines("\r\n", "line two", "line 19")},
        {"no final newline", "tail.txt", no_eol_base, no_eol_work, 1, lines("\n", "line 2", "line 19") + "LAST"},
        {"not UTF-8", "caf\xe9.txt", lines("\n", "line 2", "line 19"), lines("\n", "line two", "line nineteen"), 1,
         lines("\n", "line 2", "line nineteen")},
        {"tab and quote", "a\tb\"c.txt", lines("\n", "line 2", "line 19"), lines("\n", "line two", "line nineteen"), 0,
         lines("\n", "line two", "line 19")},
        {"executable new file", "run.sh", std::nullopt, "#!/bin/sh\necho hi\n", std::nullopt, "#!/bin/sh\necho hi\n",
         true},
        {"binary", "image.png", binary_before, binary_after, std::nullopt, binary_after, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = test::Repo::init();
        m_repo = repo;
        m_repo.commit_file("keep.txt", "keep\n");
        if (c.base)
            m_repo.commit_file(c.path, *c.base);
        m_repo.write(c.path, c.work);
        if (c.executable)
            m_repo.make_executable(c.path);
        const auto before = state();
        // Taken before staging, as these are the bodies that must later be found divided between
        // index and work tree.
        const auto bodies = hunk_bodies(m_repo.git({"diff"}));
        m_notices.clear();

        const auto view = open(m_repo.root(), source::Staging{false});
        m_app.run_until_parked();
        ASSERT_FALSE(read(view).error()) << *read(view).error();
        if (c.whole_only) {
            const auto file = file_index(view, c.path);
            ASSERT_TRUE(file);
            // Asking for hunk 0 of such a file must give a notice and leave git's state untouched.
            act(view, [&](DiffView& v, DiffView::Cx& cx) { v.apply_index(*file, 0, cx); });
            ASSERT_EQ(m_notices, std::vector<std::string>{"Stage this file as a whole"});
            EXPECT_EQ(state(), before);
            m_notices.clear();
        }
        move(view, c.path, c.hunk);
        ASSERT_EQ(m_notices.size(), 1u);
        EXPECT_EQ(m_notices[0],
                  fmt::format("Staged {} {}. Undo is available.", c.hunk ? "hunk in" : "file", to_utf8_lossy(c.path)));
        EXPECT_EQ(m_repo.git({"show", ":" + c.path}), c.index);
        if (c.executable) {
            EXPECT_TRUE(m_repo.git({"ls-files", "-s", "--", c.path}).starts_with("100755 "));
        }
        if (c.hunk) {
            // Staging hunk 0 of two must leave exactly hunk 0 in the cached diff and exactly hunk
            // 1 in the work tree diff.
            auto rest = bodies;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*c.hunk));
            EXPECT_EQ(hunk_bodies(m_repo.git({"diff", "--cached", "--", c.path})),
                      std::vector<std::string>{bodies[*c.hunk]});
            EXPECT_EQ(hunk_bodies(m_repo.git({"diff", "--", c.path})), rest);
        } else {
            EXPECT_EQ(m_repo.git({"diff", "--", c.path}), "");
        }

        // Undo takes the step back exactly.
        act(view, [](DiffView& v, DiffView::Cx& cx) { v.undo_change(cx); });
        EXPECT_EQ(m_notices.back(), "Change undone");
        EXPECT_EQ(state(), before);
        EXPECT_TRUE(read(view).undo_records().empty());

        // So does unstaging it from "Next commit".
        move(view, c.path, c.hunk);
        show(view, source::Staging{true});
        // In "Next commit" the staged hunk is the only one, so its index is 0 even when it was
        // hunk 1 among the unstaged changes.
        move(view, c.path, c.hunk ? std::optional<std::size_t>(0) : std::nullopt);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(m_notices.back(), fmt::format("Unstaged {} {}. Undo is available.", c.hunk ? "hunk in" : "file",
                                                to_utf8_lossy(c.path)));
    }
}

}  // namespace
}  // namespace orv::review::diff_view
