/*
 * Exercises the operations of a diff view against real git repositories and a stubbed pull request
 * host. A typical test builds a repository, opens a view on a source, lets queued work finish,
 * places the active row, starts an action, then compares git's own output, the notices and the
 * view's state with what is expected. Operations holds the shared helpers; Committing and
 * RequestTasks build on it with a commit area and a request host. Each step has to settle before
 * the next one reads the view, except where a test holds background jobs back to choose their
 * order.
 */
#include "diff_view/operations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "actions.h"
#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "git/repository.h"
#include "keymap.h"
#include "settings.h"
#include "support/git_fixture.h"

namespace orv::diff_view {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using Json = nlohmann::ordered_json;

// The text of each hunk of a diff after its "@@" line, byte for byte.
std::vector<std::string> hunk_bodies(std::string_view diff)
{
    // A body opens at "@@" and closes at the next "diff --git", so the index, --- and +++ lines
    // between files belong to no hunk. Content cannot be taken for either marker, because git
    // starts a content line with a space, plus, minus or backslash. The "@@" line is left out
    // since its line numbers shift once a neighbouring hunk is staged, while the body stays the
    // same.
    std::vector<std::string> bodies;
    std::size_t at = 0;
    bool in_hunk = false;
    while (at < diff.size()) {
        auto end = diff.find('\n', at);
        // Keeps the newline as part of the line, so a CR before it or a missing last newline shows
        // up in the comparison. At the end of the text `end` becomes diff.size(), which ends the
        // loop.
        end = end == std::string_view::npos ? diff.size() : end + 1;
        const auto line = diff.substr(at, end - at);
        if (line.starts_with("@@")) {
            bodies.emplace_back();
            in_hunk = true;
        } else if (line.starts_with("diff --git")) {
            in_hunk = false;
        } else if (in_hunk) {
            bodies.back() += line;
        }
        at = end;
    }
    return bodies;
}

// Twenty lines, the second and the nineteenth given, each ended with `eol`.
std::string twenty_lines(std::string_view eol, std::string_view two, std::string_view nineteen)
{
    std::string text;
    for (int i = 1; i <= 20; ++i) {
        text += i == 2 ? std::string(two) : i == 19 ? std::string(nineteen) : "line " + std::to_string(i);
        text += eol;
    }
    return text;
}

// Names git writes in its own ways: quoted with C escapes, bare with a TAB after a space, or both.
struct OddName {
    std::string label;
    std::string path;
    bool quote_path = true;  // core.quotePath
};

// These paths are all valid UTF-8, so the name the view shows equals the bytes on disk and a test
// may compare the two directly. The leading dash would read as an option in a git command that
// does not put "--" before its paths.
std::vector<OddName> odd_names()
{
    return {
        {"a space", "file with space.md"},
        {"a TAB", "tab\there.md"},
        {"a double quote", "say \"hi\".md"},
        {"a backslash", "back\\slash.md"},
        {"non-ASCII, quoted", "caf\xC3\xA9 notes.md"},
        {"non-ASCII, bare", "caf\xC3\xA9 notes.md", false},
        {"a leading dash", "-lead.md"},
        {"a trailing space", "ends in space "},
    };
}

// Tests that loop over cases overwrite m_repo with a new repository each time. A view opened
// earlier still points at the old root, so every such case opens its own view.
class Operations : public DiffViewTest {
protected:
    // What git says of the work tree and index, byte for byte.
    std::string state() const
    {
        // The status part gives names and flags, the plain diff compares work tree with index, and
        // the cached one compares index with HEAD. Two equal strings therefore mean that both
        // sides were restored. An untracked file adds just its name, not its content.
        return m_repo.git({"status", "--porcelain=v1", "-z", "--untracked-files=all"}) + "\n--\n" +
               m_repo.git({"diff"}) + "\n--\n" + m_repo.git({"diff", "--cached"});
    }
    std::optional<std::size_t> file_index(const fw::Entity<DiffView>& view, std::string_view path) const
    {
        // Needs a finished load, because loaded() is dereferenced unchecked. A file without a new
        // path is found by its old one. The result is a position in the current load and goes
        // stale as soon as a reload adds or drops a file.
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
        // Runs the callback, then drives the app until it has nothing left to do, so the git task
        // and the reload that follows it are over when the caller looks at the view. Jobs held
        // back in the dispatcher stay queued through this.
        update(view, f);
        m_app.run_until_parked();
    }
    // Stages (or, on "Next commit", unstages) the file's hunk from its header row, or the whole
    // file from its file header.
    void move(const fw::Entity<DiffView>& view, std::string_view path, std::optional<std::size_t> hunk)
    {
        // The position is looked up afresh on each call, since the previous move may have removed
        // a file from the list. A failed ASSERT in here leaves this helper but not the test that
        // called it.
        const auto file = file_index(view, path);
        ASSERT_TRUE(file) << path;
        const auto row = hunk ? row_of<row::HunkHeader>(view, *file, *hunk) : row_of<row::FileHeader>(view, *file);
        ASSERT_TRUE(row);
        // The stage and unstage calls below are given no file or hunk; they work on the active
        // row, so it has to be set first.
        set_active(view, *row);
        // std::get throws when the view shows something other than a Staging source, so this
        // helper fits the two staging sides and no other source.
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
    const auto lines = twenty_lines;
    const std::string no_eol_base = lines("\n", "line 2", "line 19") + "last";
    const std::string no_eol_work = lines("\n", "line two", "line 19") + "LAST";
    // The length is passed because a string built from the literal alone would stop at the first
    // NUL: 4 + 2 + 2 gives 8 bytes here, and one more byte gives 9 below. The NULs also make git
    // treat the file as binary, so it has no text hunks.
    const std::string binary_before("\x89PNG\0\0\x01\x02", 8);
    const std::string binary_after("\x89PNG\0\0\x03\x04\x05", 9);
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> base;  // committed first; none: a new file
        std::string work;
        // Position of the hunk in the unstaged diff; without a value the file is staged as a
        // whole.
        std::optional<std::size_t> hunk;
        std::string index;  // the file in the index once staged
        bool executable = false;
        bool whole_only = false;  // a hunk of it is refused
        bool quote_path = true;
    };
    std::vector<Case> cases = {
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
    // The fields are filled by position: the two `false` values before odd.quote_path are
    // `executable` and `whole_only`.
    for (const auto& odd : odd_names())
        cases.push_back({odd.label, odd.path, lines("\n", "line 2", "line 19"),
                         lines("\n", "line two", "line nineteen"), 1, lines("\n", "line 2", "line nineteen"), false,
                         false, odd.quote_path});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = test::Repo::init();
        m_repo = repo;
        if (!c.quote_path)
            m_repo.git({"config", "core.quotePath", "false"});
        // This commit gives the repository a HEAD even in the new-file case, which commits nothing
        // else.
        m_repo.commit_file("keep.txt", "keep\n");
        if (c.base)
            m_repo.commit_file(c.path, *c.base);
        m_repo.write(c.path, c.work);
        if (c.executable)
            m_repo.make_executable(c.path);
        // Both are read before anything is staged: `before` is what undo and unstaging have to
        // return to, and `bodies` is the set of hunks to be split. For the untracked new file git
        // diff prints nothing, so `bodies` is empty; that case names no hunk and does not index
        // into it.
        const auto before = state();
        const auto bodies = hunk_bodies(m_repo.git({"diff"}));
        m_notices.clear();

        const auto view = open(m_repo.root(), source::Staging{false});
        m_app.run_until_parked();
        ASSERT_FALSE(read(view).error()) << *read(view).error();
        if (c.whole_only) {
            const auto file = file_index(view, c.path);
            ASSERT_TRUE(file);
            // Names hunk 0 outright instead of going through a row. The refusal has to come as a
            // single notice and leave index and work tree as they were.
            act(view, [&](DiffView& v, DiffView::Cx& cx) { v.apply_index(*file, 0, cx); });
            ASSERT_EQ(m_notices, std::vector<std::string>{"Stage this file as a whole"});
            EXPECT_EQ(state(), before);
            m_notices.clear();
        }
        move(view, c.path, c.hunk);
        ASSERT_EQ(m_notices.size(), 1u);
        EXPECT_EQ(m_notices[0],
                  fmt::format("Staged {} {}. Undo is available.", c.hunk ? "hunk in" : "file", to_utf8_lossy(c.path)));
        // ":path" names the copy in the index, so this reads what was staged and not the file on
        // disk, which in the hunk cases still holds the other change too.
        EXPECT_EQ(m_repo.git({"show", ":" + c.path}), c.index);
        if (c.executable) {
            EXPECT_TRUE(m_repo.git({"ls-files", "-s", "--", c.path}).starts_with("100755 "));
        }
        if (c.hunk) {
            // Staging a hunk must split the diff without loss: the chosen body alone is in the
            // cached diff and the others stay in the unstaged one. With hunk 1 of two, the cached
            // diff holds bodies[1] and `rest` holds bodies[0].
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
        // Just one hunk is staged at this point, so on this side its number is 0 even when it was
        // hunk 1 of the unstaged diff.
        move(view, c.path, c.hunk ? std::optional<std::size_t>(0) : std::nullopt);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(m_notices.back(), fmt::format("Unstaged {} {}. Undo is available.", c.hunk ? "hunk in" : "file",
                                                to_utf8_lossy(c.path)));
    }
}

TEST_F(Operations, OddNamesRevertUndoAndShowTheirResult)
{
    // The editors of the result view read the settings.
    m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    const auto base = twenty_lines("\n", "line 2", "line 19");
    const auto work = twenty_lines("\n", "line two", "line nineteen");
    const auto reverted = twenty_lines("\n", "line 2", "line nineteen");
    const std::pair<std::string, DiffSource> sources[] = {{"all changes", source::Uncommitted{}},
                                                          {"since baseline", source::SinceBaseline{}}};
    for (const auto& odd : odd_names()) {
        for (const auto& [label, source] : sources) {
            SCOPED_TRACE(odd.label + ", " + label);
            auto repo = test::Repo::init();
            m_repo = repo;
            if (!odd.quote_path)
                m_repo.git({"config", "core.quotePath", "false"});
            m_repo.commit_file("keep.txt", "keep\n");
            m_repo.commit_file(odd.path, base);
            // The baseline is set to the commit HEAD is on, so both sources show the same change
            // and share one set of expectations. It has to follow the commit of the odd file, or
            // that file would be missing from the baseline.
            m_repo.git({"update-ref", "refs/orv/baseline", m_repo.head()});
            m_repo.write(odd.path, work);
            m_notices.clear();

            const auto view = open(m_repo.root(), source);
            m_app.run_until_parked();
            ASSERT_FALSE(read(view).error()) << *read(view).error();
            // keep.txt is unchanged and absent from the list, so the odd file sits at position 0,
            // which the lookups below depend on.
            ASSERT_EQ(files(view), Json::array({odd.path}));
            const auto& file = read(view).loaded()->files.at(0);
            EXPECT_EQ(file.old_path, odd.path);
            EXPECT_EQ(file.new_path, odd.path);

            act(view, [&](DiffView& v, DiffView::Cx& cx) { v.toggle_result(*m_window, cx); });
            const auto& shown = read(view).result_preview();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->path, odd.path);
            EXPECT_EQ(shown->before_editor.read(m_app).buffer().text().to_string(), base);
            EXPECT_EQ(shown->result_editor.read(m_app).buffer().text().to_string(), work);
            act(view, [&](DiffView& v, DiffView::Cx& cx) { v.toggle_result(*m_window, cx); });

            set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
            act(view, [](DiffView& v, DiffView::Cx& cx) { v.revert_hunk(cx); });
            EXPECT_EQ(m_notices,
                      std::vector<std::string>{fmt::format("Reverted a hunk in {}. Undo is available.", odd.path)});
            EXPECT_EQ(m_repo.read(odd.path), reverted);
            act(view, [](DiffView& v, DiffView::Cx& cx) { v.undo_change(cx); });
            EXPECT_EQ(m_notices.back(), "Change undone");
            EXPECT_EQ(m_repo.read(odd.path), work);
        }
    }
}

// Thirty lines with a change near the top (two added lines), one in the middle and one at the end.
std::string three_hunks(bool changed)
{
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        const auto line = "line " + std::to_string(i) + "\n";
        if (!changed)
            text += line;
        else if (i == 2)
            text += line + "added a\nadded b\n";
        else if (i == 15 || i == 28)
            text += "changed " + std::to_string(i) + "\n";
        else
            text += line;
    }
    return text;
}

TEST_F(Operations, BothSidesFollowStagingAndMarksMoveWithTheirHunks)
{
    m_repo.commit_file("f.txt", three_hunks(false));
    m_repo.commit_file("g.txt", "one\n");
    m_repo.write("f.txt", three_hunks(true));
    m_repo.write("g.txt", "two\n");
    const auto view = open(m_repo.root(), source::Staging{false});
    m_app.run_until_parked();
    // The pair counts files with something left to stage, then files with something staged. A file
    // may count on both sides: with g.txt fully staged and f.txt staged in part, the pair below
    // becomes 1 and 2.
    ASSERT_EQ(read(view).debug_state()["staging_counts"], Json::array({2, 0}));
    // The two lower hunks of f.txt are reviewed.
    for (const std::size_t hunk : {1, 2}) {
        set_active(view, *row_of<row::HunkHeader>(view, 0, hunk));
        act(view, [](DiffView& v, DiffView::Cx& cx) { v.accept_hunk(cx); });
    }
    ASSERT_EQ(read(view).review_progress().progress().hunks.size(), 2u);
    // Gives the old-side start line of each hunk in file 0 whose key is among the review marks. It
    // reads the load afresh on every call, because hunks and keys change with a reload. File 0 has
    // to be f.txt when it is called.
    const auto marked = [&] {
        const auto& loaded = *read(view).loaded();
        std::set<std::uint64_t> starts;
        for (std::size_t h = 0; h < loaded.files.at(0).hunks.size(); ++h)
            if (read(view).review_progress().progress().hunks.contains(loaded.hunk_keys.at({0, h})))
                starts.insert(loaded.files[0].hunks[h].old_start);
        return starts;
    };
    ASSERT_EQ(marked(), (std::set<std::uint64_t>{12, 25}));

    move(view, "g.txt", std::nullopt);
    EXPECT_EQ(read(view).debug_state()["staging_counts"], Json::array({1, 1}));
    EXPECT_EQ(read(view).debug_state()["partially_staged"], Json::array());
    move(view, "f.txt", 0);
    // The lower hunks now start two lines further down in the index, and keep their marks.
    EXPECT_EQ(read(view).debug_state()["staging_counts"], Json::array({1, 2}));
    EXPECT_EQ(read(view).debug_state()["partially_staged"], Json::array({"f.txt"}));
    EXPECT_EQ(marked(), (std::set<std::uint64_t>{14, 27}));

    show(view, source::Staging{true});
    ASSERT_EQ(files(view), Json::array({"f.txt", "g.txt"}));
    // This was the one staged hunk of f.txt, so the index copy matches HEAD again and the file
    // leaves this side; g.txt remains.
    move(view, "f.txt", 0);
    EXPECT_EQ(read(view).debug_state()["staging_counts"], Json::array({1, 1}));
    EXPECT_EQ(read(view).debug_state()["partially_staged"], Json::array());
    EXPECT_EQ(files(view), Json::array({"g.txt"}));
    show(view, source::Staging{false});
    // The marks had to follow the index back as well, 14 to 12 and 27 to 25, although the view was
    // showing the other side when the index moved.
    EXPECT_EQ(marked(), (std::set<std::uint64_t>{12, 25}));
}

TEST_F(Operations, MarksCarryOnlyFromAWellFormedPreviousTree)
{
    m_repo.commit_file("f.txt", three_hunks(false));
    m_repo.write("f.txt", three_hunks(true));
    // Loads without a view to get the hunk keys, the progress store and the index tree as they are
    // before the index moves. The progress saved in each case is built from these older values.
    const auto first = load(m_repo.root(), source::Staging{false}, forge::Clis{});
    ASSERT_TRUE(first && first->store && first->snapshot);
    const auto tree = std::string(trim_white_space(first->snapshot->identity.tree));
    // Staged behind the view's back: the lower hunks move down two lines in the index.
    test::run_process({"git", "apply", "--cached", "-"}, m_repo.root(), {},
                      git::diff::hunk_patch(first->files[0], first->files[0].hunks[0]));
    struct Case {
        std::string name;
        std::string recorded;
        bool carried;
    };
    auto upper = tree;
    // std::toupper is undefined for a negative char, hence the cast to unsigned char. Digits pass
    // through unchanged, so the result names the same tree.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The two bad values fail in separate ways: tree.substr(1) is one digit too short, while
    // putting "g" in front of it restores the length but not the alphabet.
    const Case cases[] = {
        {"the tree", tree, true},
        {"upper-case hex", upper, true},
        {"one short", tree.substr(1), false},
        {"a non-hex character", "g" + tree.substr(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        review::progress::Progress marked;
        // The marks are stored under the keys the two lower hunks had before the index moved. With
        // a well-formed tree the view can relate the old index to the new one and keeps both
        // marks; otherwise it ends up with none.
        marked.hunks = {first->hunk_keys.at({0, 1}), first->hunk_keys.at({0, 2})};
        marked.index_tree = c.recorded;
        ASSERT_TRUE(first->store->save(marked));
        const auto view = open(m_repo.root(), source::Staging{false});
        m_app.run_until_parked();
        EXPECT_EQ(read(view).review_progress().progress().hunks.size(), c.carried ? 2u : 0u);
    }

    // Between two loads of the same index no tree diff runs; a moved index is read with the
    // read runner.
    const auto view = open(m_repo.root(), source::Staging{false});
    m_app.run_until_parked();
    // Created after the view has loaded, so the git runs of that first load are not among those
    // searched below.
    test::ProcessRecorder recorder;
    // Picks the diffs between two index trees out of all git runs by their "-U0" argument; if that
    // argument changes, the check for an empty list would pass without testing anything.
    const auto tree_diffs = [&] {
        std::vector<std::vector<std::string>> found;
        for (const auto& run : recorder.invocations("git"))
            if (std::find(run.args.begin(), run.args.end(), "-U0") != run.args.end())
                found.push_back(run.args);
        return found;
    };
    refresh(view);
    EXPECT_TRUE(tree_diffs().empty());
    // Puts the index back to HEAD, so its tree differs from the one of the last load and the next
    // refresh needs one tree diff to carry the marks.
    m_repo.git({"reset", "-q"});
    refresh(view);
    const auto diffs = tree_diffs();
    ASSERT_EQ(diffs.size(), 1u);
    // This option keeps git from taking locks for optional work, such as writing back refreshed
    // index data, so a mere read does not get in the way of other git commands.
    EXPECT_NE(std::find(diffs[0].begin(), diffs[0].end(), "--no-optional-locks"), diffs[0].end());
}

TEST_F(Operations, RevertAndUndoGiveBackTheWorkingFile)
{
    m_repo.commit_file("f.txt", three_hunks(false));
    const auto changed = three_hunks(true);
    m_repo.write("f.txt", changed);
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    const auto revert = [&](std::size_t hunk) {
        set_active(view, *row_of<row::HunkHeader>(view, 0, hunk));
        act(view, [](DiffView& v, DiffView::Cx& cx) { v.revert_hunk(cx); });
    };
    const auto undo = [&] { act(view, [](DiffView& v, DiffView::Cx& cx) { v.undo_change(cx); }); };

    // Taking the bottom hunk first leaves the numbers of the upper ones alone, so hunk 0 is still
    // the change near the top in the next revert.
    revert(2);
    EXPECT_EQ(m_notices, std::vector<std::string>{"Reverted a hunk in f.txt. Undo is available."});
    const auto once = m_repo.read("f.txt");
    EXPECT_EQ(once.find("changed 28"), std::string::npos);
    EXPECT_NE(once.find("changed 15"), std::string::npos);
    revert(0);
    const auto twice = m_repo.read("f.txt");
    EXPECT_EQ(twice.find("added a"), std::string::npos);
    ASSERT_EQ(read(view).undo_records().size(), 2u);
    undo();
    EXPECT_EQ(m_repo.read("f.txt"), once);
    undo();
    EXPECT_EQ(m_repo.read("f.txt"), changed);
    EXPECT_EQ(m_notices.back(), "Change undone");
    EXPECT_TRUE(read(view).undo_records().empty());

    // While another operation holds the worktree, a revert changes nothing.
    {
        // Holding the operation here plays the part of the other git process. The block ends the
        // guard's life before the cases below, whose reverts have to succeed.
        const auto guard = git::WorktreeOperation::acquire(m_repo.root());
        ASSERT_TRUE(guard);
        revert(0);
    }
    EXPECT_EQ(m_notices.back(),
              "Revert failed: Another Git operation is running in this worktree. Try again when it finishes");
    EXPECT_EQ(m_repo.read("f.txt"), changed);
    EXPECT_TRUE(read(view).undo_records().empty());
    // A refused revert must give the busy flag back, since the view turns index work away while it
    // is set.
    EXPECT_FALSE(read(view).index_busy());

    // A record taken before a commit or a branch switch is not replayed; nor one whose patch no
    // longer fits the file, which is left as the user made it.
    struct Case {
        std::string name;
        std::function<void()> meanwhile;
        // The whole notice when `git_says` is empty; otherwise just its beginning, with git's own
        // words expected somewhere after it.
        std::string notice;
        std::optional<std::string> git_says;
    };
    // The edit case has to come last. HEAD does not move in it, so its record survives, and a case
    // after it would count two records where the loop expects one. The branch switch stays on the
    // same commit, which shows that a different branch name is enough to make a record unusable.
    const Case cases[] = {
        {"a commit", [&] { m_repo.commit_file("other.txt", "x\n"); },
         "The branch or commit changed. Refresh before changing this file"},
        {"a branch switch",
         [&] {
             m_repo.git({"checkout", "-q", "-b", "elsewhere"});
         },
         "The branch or commit changed. Refresh before changing this file"},
        {"an edit over the hunk", [&] { m_repo.write("f.txt", "rewritten\n"); },
         "Undo could not be applied to the current contents. Your later edits are unchanged: ", "patch does not apply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_repo.write("f.txt", changed);
        refresh(view);
        revert(0);
        ASSERT_EQ(read(view).undo_records().size(), 1u);
        c.meanwhile();
        // Read after `meanwhile`, so the file is compared with the user's later edit and not with
        // what the revert had left.
        const auto before = m_repo.read("f.txt");
        undo();
        EXPECT_TRUE(m_notices.back().starts_with(c.notice)) << m_notices.back();
        EXPECT_EQ(m_repo.read("f.txt"), before);
        if (c.git_says) {
            EXPECT_NE(m_notices.back().find(*c.git_says), std::string::npos) << m_notices.back();
        } else {
            EXPECT_EQ(m_notices.back(), c.notice);
        }
        // The reload after the undo drops the records of the old HEAD and keeps the others.
        EXPECT_EQ(read(view).undo_records().size(), c.git_says ? 1u : 0u);
    }
}

TEST_F(Operations, AFailedReloadStillDropsTheRecordsOfAMovedHead)
{
    m_repo.commit_file("f.txt", three_hunks(false));
    m_repo.write("f.txt", three_hunks(true));
    bool move_head = false;
    LoadHooks hooks;
    // Runs inside a load, ahead of its check of the checkout. A commit made here moves HEAD while
    // the load is under way, so the load ends in an error. The flag is off while the view opens,
    // which lets the first load and the revert succeed.
    hooks.before_checkout_check = [&] {
        if (move_head)
            m_repo.commit_file("other.txt", "x\n");
    };
    const auto view = open(m_repo.root(), source::Uncommitted{}, true, hooks);
    m_app.run_until_parked();
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.revert_hunk(cx); });
    ASSERT_EQ(read(view).undo_records().size(), 1u);
    move_head = true;
    refresh(view);
    move_head = false;
    ASSERT_TRUE(read(view).error());
    // The record was taken on the old HEAD, so it has to go even though the failed load brought no
    // new diff.
    EXPECT_TRUE(read(view).undo_records().empty());
}

class Committing : public Operations {
protected:
    Committing()
    {
        // The commit editor reads the settings.
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(framework::KeyPlatform::Linux);
        actions::register_all(m_app.actions());
        // A non-empty result from install means trouble with the bindings. It is checked with
        // EXPECT because the fatal ASSERT macros of GoogleTest cannot be used in a constructor.
        EXPECT_TRUE(keymap::install(config::Config{}, m_app).empty());
        // Leaves one file on each side: a.txt is staged with its change, and b.txt is untracked.
        // Tests that name file 0 depend on this, as it is b.txt on the side still to be staged and
        // a.txt in the next commit.
        m_repo.commit_file("a.txt", "one\n");
        m_repo.write("a.txt", "two\n");
        m_repo.git({"add", "a.txt"});
        m_repo.write("b.txt", "new\n");
    }
    fw::Entity<DiffView> open_commit_area(DiffSource source = source::Staging{true})
    {
        auto view = open(m_repo.root(), std::move(source));
        m_app.run_until_parked();
        // The load has settled before the area is toggled. Coming from the uncommitted changes,
        // the toggle also switches the source to the next commit.
        act(view, [&](DiffView& v, DiffView::Cx& cx) { v.toggle_commit(*m_window, cx); });
        return view;
    }
    void type(const fw::Entity<DiffView>& view, std::string_view text)
    {
        read(view).commit_editor().update(
            m_app, [&](editor::Editor& field, editor::Editor::Cx& cx) { field.insert(text, cx); });
    }
    std::string commit_text(const fw::Entity<DiffView>& view) const
    {
        return read(view).commit_editor().read(m_app).buffer().text().to_string();
    }
};

TEST_F(Committing, GuardsRefuseSilentlyOrWithTheTrustNotice)
{
    const std::string trust = "The repository is not trusted yet; grant trust to work in it";
    using Start = std::function<void(DiffView&, DiffView::Cx&)>;
    // Asks for file 0 as a whole, since no hunk is given.
    const Start stage = [](DiffView& v, DiffView::Cx& cx) { v.apply_index(0, std::nullopt, cx); };
    const Start commit = [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); };
    const Start revert = [](DiffView& v, DiffView::Cx& cx) { v.revert_hunk(cx); };
    const Start undo = [](DiffView& v, DiffView::Cx& cx) { v.undo_change(cx); };
    struct Case {
        std::string name;
        DiffSource source;
        std::string message;  // typed into the commit editor
        // Brings the view into the state under test. It runs without letting the app settle, so a
        // load it starts is still in flight when `start` is called.
        std::function<void(DiffView&, DiffView::Cx&)> before;
        Start start;
        // Without a value the action must be refused with no notice at all.
        std::optional<std::string> notice;
    };
    const auto untrusted = [](DiffView& v, DiffView::Cx&) { v.set_trust_flag(false); };
    const auto busy = [](DiffView& v, DiffView::Cx&) { v.set_index_busy(true); };
    const auto loading = [](DiffView& v, DiffView::Cx& cx) { v.refresh(cx); };
    const auto nothing = [](DiffView&, DiffView::Cx&) {};
    // Gives undo a record to work on, so that a refusal comes from the trust or loading guard and
    // not from an empty list.
    const auto record = [this](DiffView& v, DiffView::Cx& cx) {
        v.record_undo(git::undo::Undo::create(m_repo.root(), "", git::undo::Direction::Forward,
                                              git::undo::Target::WorkTree, "Step"),
                      cx);
    };
    const auto untrusted_with_record = [&](DiffView& v, DiffView::Cx& cx) {
        record(v, cx);
        v.set_trust_flag(false);
    };
    const Case cases[] = {
        {"stage untrusted", source::Staging{false}, "", untrusted, stage, trust},
        {"stage outside the staging view", source::Uncommitted{}, "", nothing, stage, std::nullopt},
        {"stage while loading", source::Staging{false}, "", loading, stage, std::nullopt},
        {"stage while busy", source::Staging{false}, "", busy, stage, std::nullopt},
        {"commit untrusted", source::Staging{true}, "message", untrusted, commit, trust},
        {"commit a blank message", source::Staging{true}, " \n\t", nothing, commit, std::nullopt},
        {"commit while busy", source::Staging{true}, "message", busy, commit, std::nullopt},
        {"commit with the area closed", source::Uncommitted{}, "", nothing, commit, std::nullopt},
        {"revert untrusted", source::Uncommitted{}, "", untrusted, revert, trust},
        {"revert on the staging view", source::Staging{false}, "", nothing, revert, std::nullopt},
        {"revert on a file header", source::Uncommitted{}, "", nothing, revert, "Move onto a hunk first (] and [)"},
        {"undo untrusted", source::Uncommitted{}, "", untrusted_with_record, undo, trust},
        {"undo without records", source::Uncommitted{}, "", nothing, undo, std::nullopt},
        {"undo while loading", source::Uncommitted{}, "",
         [&](DiffView& v, DiffView::Cx& cx) {
             record(v, cx);
             v.refresh(cx);
         },
         undo, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = open(m_repo.root(), c.source);
        m_app.run_until_parked();
        ASSERT_FALSE(read(view).error());
        // Row 0 is a file header, which the case of a revert outside a hunk depends on.
        set_active(view, 0);
        if (std::holds_alternative<source::Staging>(c.source)) {
            // The commit cases need an open editor with their message in it. Views on the
            // uncommitted changes skip this, which is how the case with the area closed comes
            // about.
            act(view, [&](DiffView& v, DiffView::Cx& cx) { v.toggle_commit(*m_window, cx); });
            type(view, c.message);
        }
        // The new local already hides the method of the same name inside its own initialiser, so
        // the call needs `this->`.
        const auto state = this->state();
        update(view, c.before);
        m_notices.clear();
        // Read after `before`, which may itself have started a load or set the busy flag. Equal
        // values after `start` mean that the refused action did neither.
        const auto generation = read(view).generation();
        const bool busy_before = read(view).index_busy();
        update(view, c.start);
        EXPECT_EQ(m_notices, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{});
        EXPECT_EQ(read(view).generation(), generation);
        EXPECT_EQ(read(view).index_busy(), busy_before);
        // Queued work is let run now, and the repository still has to be the same afterwards; this
        // catches an action that was refused on the surface but had queued a git command.
        m_app.run_until_parked();
        EXPECT_EQ(this->state(), state);
    }
}

// Trust withdrawn while an index task runs drops the load in flight, not the task's hold on the
// index: once it ends, the view loads again when trust returns and takes the next task.
TEST_F(Committing, ATaskThatEndsAfterTrustWasWithdrawnFreesTheIndex)
{
    using Step = std::function<void(DiffView&, DiffView::Cx&)>;
    using Setup = std::function<void(const fw::Entity<DiffView>&)>;
    const Setup nothing = [](const fw::Entity<DiffView>&) {};
    const Setup on_hunk = [&](const fw::Entity<DiffView>& view) {
        set_active(view, *row_of<row::HunkHeader>(view, 0));
    };
    const Step revert = [](DiffView& v, DiffView::Cx& cx) { v.revert_hunk(cx); };
    struct Case {
        std::string name;
        DiffSource source;
        Setup before;
        Step start;
        // The undo case, for example, expects a.txt again because its reverted change is back, and
        // no record because undo used it up. The commit case empties the side it shows.
        Json files;  // shown once trust is back
        std::size_t records;
    };
    const Case cases[] = {
        {"stage", source::Staging{false}, nothing,
         [](DiffView& v, DiffView::Cx& cx) { v.apply_index(0, std::nullopt, cx); }, Json::array(), 1},
        {"unstage", source::Staging{true}, nothing,
         [](DiffView& v, DiffView::Cx& cx) { v.apply_index(0, std::nullopt, cx); }, Json::array(), 1},
        {"revert", source::Uncommitted{}, on_hunk, revert, Json::array(), 1},
        {"undo", source::Uncommitted{},
         [&](const fw::Entity<DiffView>& view) {
             on_hunk(view);
             act(view, revert);
         },
         [](DiffView& v, DiffView::Cx& cx) { v.undo_change(cx); }, Json::array({"a.txt"}), 0},
        {"commit", source::Staging{true},
         [&](const fw::Entity<DiffView>& view) {
             act(view, [&](DiffView& v, DiffView::Cx& cx) { v.toggle_commit(*m_window, cx); });
             type(view, "message");
         },
         [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); }, Json::array(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the same two files as the constructor in a new repository, because the case
        // before has changed the index, the work tree or HEAD.
        auto repo = test::Repo::init();
        m_repo = repo;
        m_repo.commit_file("a.txt", "one\n");
        m_repo.write("a.txt", "two\n");
        m_repo.git({"add", "a.txt"});
        m_repo.write("b.txt", "new\n");
        const auto view = open(m_repo.root(), c.source);
        m_app.run_until_parked();
        c.before(view);
        // Read after the setup step: the undo case has already reverted by then, so the difference
        // found below is the work of the undo itself.
        const auto before = state();
        act(view, [&](DiffView& v, DiffView::Cx& cx) {
            // The start and the loss of trust happen in one callback, so the task cannot end
            // between them. It ends while `act` drives the app, with trust already gone.
            c.start(v, cx);
            ASSERT_TRUE(v.index_busy());
            v.set_trusted(false, cx);
        });
        // Losing trust does not cancel the task: its effect on the repository is there, and the
        // busy flag is free again.
        EXPECT_NE(state(), before);
        EXPECT_FALSE(read(view).index_busy());

        act(view, [](DiffView& v, DiffView::Cx& cx) { v.set_trusted(true, cx); });
        EXPECT_FALSE(read(view).error());
        EXPECT_EQ(files(view), c.files);
        EXPECT_EQ(read(view).undo_records().size(), c.records);
    }
}

TEST_F(Committing, NothingStagedCommitsNothing)
{
    // Takes a.txt out of the index while the file on disk keeps its change. The message below is
    // valid, so the empty index is the one thing that stops the commit.
    m_repo.git({"reset", "-q"});
    const auto view = open_commit_area();
    type(view, "message");
    const auto head = m_repo.head();
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); });
    EXPECT_EQ(m_repo.head(), head);
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(Committing, CommitsFromTheCommitArea)
{
    // Opened from the uncommitted changes, the commit area shows what goes into the commit.
    const auto view = open_commit_area(source::Uncommitted{});
    EXPECT_EQ(read(view).source(), DiffSource(source::Staging{true}));
    ASSERT_TRUE(read(view).commit_area_open());
    EXPECT_EQ(read(view).commit_editor().read(m_app).placeholder(), "Commit message…");
    m_app.run_until_parked();

    // A hook that refuses keeps git's words beside the editor, and the text in it.
    m_repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho 'Tests must pass' >&2\nexit 1\n");
    // Git skips a hook without the executable bit, and the commit would then go through.
    m_repo.make_executable(".git/hooks/pre-commit");
    type(view, "Fix the parser\n\nLonger text");
    const auto head = m_repo.head();
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); });
    EXPECT_EQ(m_repo.head(), head);
    ASSERT_TRUE(read(view).commit_error());
    EXPECT_NE(read(view).commit_error()->find("Tests must pass"), std::string::npos) << *read(view).commit_error();
    EXPECT_EQ(commit_text(view), "Fix the parser\n\nLonger text");
    EXPECT_FALSE(read(view).commit_editor().read(m_app).read_only());
    // Typing clears it.
    type(view, " ");
    EXPECT_FALSE(read(view).commit_error());

    fs::remove(m_repo.path(".git/hooks/pre-commit"));
    // Asking to stage while the next commit is shown must not bring b.txt in: the counts at the
    // end still have one file left to stage and none staged.
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.stage_file(cx); });
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); });
    EXPECT_NE(m_repo.head(), head);
    EXPECT_EQ(m_repo.git({"log", "-1", "--format=%s"}), "Fix the parser\n");
    EXPECT_EQ(commit_text(view), "");
    EXPECT_TRUE(read(view).undo_records().empty());
    ASSERT_FALSE(m_notices.empty());
    // Git's report opens with the branch and the short hash in brackets, followed by the subject.
    // The notice has to be that one line, without the file statistics after it.
    EXPECT_TRUE(m_notices.back().starts_with("[main ")) << m_notices.back();
    EXPECT_EQ(m_notices.back().find('\n'), std::string::npos);
    EXPECT_EQ(read(view).debug_state()["staging_counts"], Json::array({1, 0}));
}

TEST(CommitNotice, IsTheFirstLineOfTheReport)
{
    // The cut comes before the CR as well as the LF, so no stray CR is left at the end of the
    // notice.
    EXPECT_EQ(tasks::commit_notice("[main 1a2b3c4] Fix\r\n 1 file changed"), "[main 1a2b3c4] Fix");
    EXPECT_EQ(tasks::commit_notice(""), "Changes committed");
}

// A commit that ends after the view was pointed at another repository frees its editor and says
// how it went, and leaves the new repository's work alone.
TEST_F(Committing, ALateCommitLeavesTheNewRepositoryAlone)
{
    auto other = test::Repo::init();
    other.commit_file("x.txt", "one\n");
    other.commit_file("y.txt", "one\n");
    other.write("x.txt", "two\n");
    other.write("y.txt", "two\n");
    const auto view = open_commit_area();
    type(view, "Late");
    auto& dispatcher = m_app.test_dispatcher();
    // From here on background jobs stay queued until the test runs them by position.
    dispatcher.hold_background(true);
    const auto run_last = [&] {
        // Takes the newest job. The commit is queued first and keeps position 0, so everything
        // done for the other repository can finish ahead of it.
        dispatcher.run_background_job(dispatcher.queued_background() - 1);
        m_app.run_until_parked();
    };
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.commit_staged(cx); });
    ASSERT_EQ(dispatcher.queued_background(), 1u);
    act(view, [&](DiffView& v, DiffView::Cx& cx) {
        v.set_repository(other.root(), cx);
        v.set_source(source::Staging{false}, cx);
    });
    run_last();  // the reload of the other repository
    ASSERT_EQ(files(view), Json::array({"x.txt", "y.txt"}));
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.apply_index(0, std::nullopt, cx); });
    run_last();  // staging x.txt
    run_last();  // the reload after it
    ASSERT_EQ(read(view).undo_records().size(), 1u);
    // x.txt left the list when it was staged, so file 0 is y.txt this time. Its job stays queued
    // and keeps the index busy while the commit ends.
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.apply_index(0, std::nullopt, cx); });
    ASSERT_TRUE(read(view).index_busy());
    // One job fewer after the commit has run means that its end queued nothing, in particular no
    // reload of the repository now shown.
    const auto queued = dispatcher.queued_background();

    m_notices.clear();
    dispatcher.run_background_job(0);  // the commit in the first repository
    m_app.run_until_parked();
    EXPECT_EQ(m_repo.git({"log", "-1", "--format=%s"}), "Late\n");
    EXPECT_EQ(commit_text(view), "");
    EXPECT_FALSE(read(view).commit_editor().read(m_app).read_only());
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].starts_with("[main ")) << m_notices[0];
    // The flag now belongs to the staging of y.txt. If the late commit cleared it, the view would
    // accept a second index task beside the one still queued.
    EXPECT_TRUE(read(view).index_busy());
    EXPECT_EQ(read(view).undo_records().size(), 1u);
    EXPECT_FALSE(read(view).loading());
    EXPECT_EQ(dispatcher.queued_background(), queued - 1);

    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).index_busy());
    // One record for x.txt and one for y.txt; the commit added none and took none away.
    EXPECT_EQ(read(view).undo_records().size(), 2u);
}

TEST_F(Operations, ChangedSymbolsJoinTheHighlightsOfTheSameLoad)
{
    // The change is in the body of the second function, so a label that names "two" shows that the
    // symbol was found for the changed line and not just for the top of the file.
    m_repo.commit_file("a.rs", "fn one() {\n    1\n}\n\nfn two() {\n    2\n}\n");
    m_repo.write("a.rs", "fn one() {\n    1\n}\n\nfn two() {\n    3\n}\n");
    auto& dispatcher = m_app.test_dispatcher();
    const auto run = [&](std::size_t job) {
        dispatcher.run_background_job(job);
        m_app.run_until_parked();
    };
    // Either may finish first; the load ends up with both.
    for (const std::size_t first : {0, 1}) {
        SCOPED_TRACE(first);
        dispatcher.hold_background(true);
        const auto view = open(m_repo.root(), source::Uncommitted{});
        run(0);                                         // the load
        ASSERT_EQ(dispatcher.queued_background(), 2u);  // its symbols and its highlights
        // Once one of the two jobs is taken, the other is at position 0 whichever went first, so
        // the next call can use 0 in both rounds.
        run(first);
        run(0);
        dispatcher.hold_background(false);
        m_app.run_until_parked();
        const auto& loaded = *read(view).loaded();
        EXPECT_TRUE(loaded.texts_computed);
        ASSERT_TRUE(loaded.symbol_labels.contains({0, 0}));
        EXPECT_NE(loaded.symbol_labels.at({0, 0}).find("two"), std::string::npos) << loaded.symbol_labels.at({0, 0});
        EXPECT_TRUE(loaded.highlights.contains({0, 0}));
    }

    // Symbols of a load that a newer one replaced are dropped; an untrusted view starts none.
    dispatcher.hold_background(true);
    const auto view = open(m_repo.root(), source::Uncommitted{});
    run(0);
    // The new load is queued behind the two jobs of the old one, so position 0 still holds the old
    // symbols. Their result arrives for a load that has been replaced and must not mark the texts
    // as computed.
    update(view, [](DiffView& v, DiffView::Cx& cx) { v.refresh(cx); });
    run(0);  // the old load's symbols
    EXPECT_FALSE(read(view).loaded()->texts_computed);
    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_TRUE(read(view).loaded()->texts_computed);
    update(view, [](DiffView& v, DiffView::Cx&) { v.set_trust_flag(false); });
    dispatcher.hold_background(true);
    // Trust is on just for the refresh call. The load starts, but the view is untrusted by the
    // time it ends and its follow-up jobs are queued.
    update(view, [](DiffView& v, DiffView::Cx& cx) {
        v.set_trust_flag(true);
        v.refresh(cx);
        v.set_trust_flag(false);
    });
    run(0);
    EXPECT_EQ(dispatcher.queued_background(), 1u);  // the highlights only
    dispatcher.hold_background(false);
    m_app.run_until_parked();
}

// ---- requests ----

class RequestTasks : public Operations {
protected:
    RequestTasks()
    {
        m_repo.commit_file("a.txt", "keep\nold\n");
        // The callback reads m_head each time it is called, so a test can stand in for a push to
        // the request by changing m_head and refreshing. m_host is already set here, since member
        // initialisers run before the constructor body.
        m_host->review = [this] {
            auto detail = test::one_line_detail();
            detail.head_ref_oid = m_head;
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{std::move(detail), std::string(test::one_line_patch)});
        };
    }
    fw::Entity<DiffView> open_request()
    {
        auto view =
            open(m_repo.root(), source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub},
                 true, LoadHooks{test::hosts_of(m_host), {}});
        m_app.run_until_parked();
        return view;
    }
    void submit(const fw::Entity<DiffView>& view, std::string verdict)
    {
        // The text has white space at both ends, and the host is expected to receive "Looks good"
        // without it.
        act(view, [&](DiffView& v, DiffView::Cx& cx) { v.start_submit(verdict, "  Looks good \n", cx); });
    }
    static tl::expected<void, review::gh::Partial> partial(bool verdict_stands)
    {
        // A submission that failed in part. The flag says whether the verdict holds in spite of
        // the error, which decides how the next submission is sent.
        return tl::unexpected(review::gh::Partial{"GitHub: comment failed", {}, true, verdict_stands});
    }

    std::shared_ptr<test::TestRequestHost> m_host = std::make_shared<test::TestRequestHost>();
    std::string m_head = "head1";
};

TEST_F(RequestTasks, AVerdictThatStandsIsNotSentAgain)
{
    const auto view = open_request();
    ASSERT_FALSE(read(view).error());
    m_notices.clear();
    // The first approval fails in part but its verdict stands, so the second one goes out as a
    // plain comment. That success clears the flag, and the later request for changes is sent under
    // its own name again.
    m_host->submit = [] { return partial(true); };
    submit(view, "APPROVE");
    EXPECT_EQ(m_notices, std::vector<std::string>{"GitHub: comment failed"});
    EXPECT_TRUE(read(view).submit_state().verdict_up());
    EXPECT_FALSE(read(view).submit_state().submitting());

    m_host->submit = [] { return tl::expected<void, review::gh::Partial>(); };
    submit(view, "APPROVE");
    ASSERT_EQ(m_host->submitted.size(), 2u);
    EXPECT_EQ(m_host->submitted[0].event, "APPROVE");
    EXPECT_EQ(m_host->submitted[1].event, "COMMENT");
    EXPECT_EQ(m_host->submitted[1].body, "Looks good");
    EXPECT_EQ(m_host->submitted[1].number, 12u);
    EXPECT_EQ(m_host->submitted[1].refs, (review::gh::Refs{"base1", "start1", "head1"}));
    EXPECT_EQ(m_notices.back(), "Review submitted (comment)");
    EXPECT_FALSE(read(view).submit_state().verdict_up());

    submit(view, "REQUEST_CHANGES");
    EXPECT_EQ(m_host->submitted.back().event, "REQUEST_CHANGES");
    EXPECT_EQ(m_notices.back(), "Review submitted (request changes)");
}

TEST_F(RequestTasks, AChangedRequestForgetsTheVerdictOnce)
{
    const auto view = open_request();
    m_host->submit = [] { return partial(true); };
    submit(view, "APPROVE");
    ASSERT_TRUE(read(view).submit_state().verdict_up());
    // A refresh that finds the same head keeps the verdict; it takes a new head commit to drop it.
    refresh(view);
    EXPECT_TRUE(read(view).submit_state().verdict_up());

    m_notices.clear();
    // Two refreshes follow the new head but one notice is expected: the first forgets the verdict,
    // so the second has nothing left to report.
    m_head = "head2";
    refresh(view);
    refresh(view);
    EXPECT_EQ(m_notices, std::vector<std::string>{"The request changed since your review went up. Review the new "
                                                  "changes before approving or requesting changes"});
    EXPECT_FALSE(read(view).submit_state().verdict_up());
    m_host->submit = [] { return tl::expected<void, review::gh::Partial>(); };
    submit(view, "APPROVE");
    // With the verdict forgotten, the approval is sent as an approval and not turned into a
    // comment.
    EXPECT_EQ(m_host->submitted.back().event, "APPROVE");
}

TEST_F(RequestTasks, CheckoutReportsTheHostsFailure)
{
    const auto view = open_request();
    m_notices.clear();
    m_host->checkout = [] { return Result<void>(fail("gh: could not check out")); };
    act(view, [](DiffView& v, DiffView::Cx& cx) { v.checkout(cx); });
    EXPECT_EQ(m_notices, std::vector<std::string>{"gh: could not check out"});
    // A checkout that failed must not announce changed files.
    EXPECT_EQ(m_files_changed, 0);
}

}  // namespace
}  // namespace orv::diff_view
