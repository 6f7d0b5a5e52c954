#include "review/progress.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "git/diff.h"
#include "git/repository.h"
#include "support/fifo.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace orv::review::progress {
namespace {

namespace fs = std::filesystem;
using test::Repo;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes a folder refuse new entries, also for root (whom permissions do not stop); undone when dropped.
class LockedFolder {
public:
    explicit LockedFolder(fs::path folder) : m_folder(std::move(folder))
    {
        if (::geteuid() != 0) {
            fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
            m_locked = true;
            return;
        }
        m_locked = set_immutable(true);
    }
    ~LockedFolder()
    {
        if (!m_locked)
            return;
        if (::geteuid() != 0)
            fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace);
        else
            set_immutable(false);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return m_locked; }

private:
    bool set_immutable(bool on) const
    {
        const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    fs::path m_folder;
    bool m_locked = false;
};

class ProgressStore : public test::GitTest {
protected:
    Repo m_repo = Repo::init();
};

TEST_F(ProgressStore, ReadsRecordsStrictly)
{
    struct Case {
        std::string_view json;
        bool ok;
        std::optional<std::string> index_tree;
    };
    const Case cases[] = {
        {R"({"hunks":[],"files":{}})", true, std::nullopt},
        {R"( { "hunks" : [ "k" ] , "files" : {"a":"f"}, "index_tree": null, "later": 1 } )", true, std::nullopt},
        {R"({"hunks":[],"files":{},"index_tree":"abc"})", true, "abc"},
        {"{}", false, std::nullopt},
        {R"({"hunks":[]})", false, std::nullopt},
        {R"({"hunks":[],"hunks":[],"files":{}})", false, std::nullopt},
        {R"({"hunks":[],"files":{"a":"1","a":"2"}})", false, std::nullopt},
        {"not json", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = parse(c.json);
        ASSERT_EQ(read.has_value(), c.ok) << (read ? "" : read.error().message);
        if (read) {
            EXPECT_EQ(read->index_tree, c.index_tree);
        }
    }
    // A null and a missing index tree read alike.
    EXPECT_EQ(parse(R"({"hunks":["k"],"files":{},"index_tree":null})"), parse(R"({"hunks":["k"],"files":{}})"));
}

TEST_F(ProgressStore, SavesCompactAndReadsBack)
{
    const auto store = Store::load(m_repo.root(), "local\n");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->path, m_repo.path(".git/orv/reviews") / (digest("local\n") + ".json"));
    EXPECT_EQ(store->progress, Progress{});

    Progress progress;
    progress.hunks.insert("k1");
    progress.files["a.txt"] = "f1";
    ASSERT_TRUE(store->save(progress));
    EXPECT_EQ(read_file(store->path), R"({"hunks":["k1"],"files":{"a.txt":"f1"},"index_tree":null})");
    const auto again = Store::load(m_repo.root(), "local\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->progress, progress);
    // Nothing but the record is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(store->path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProgressStore, FailedSaveKeepsTheOldFile)
{
    const auto store = Store::load(m_repo.root(), "local\n");
    ASSERT_TRUE(store);
    Progress old;
    old.hunks.insert("old");
    ASSERT_TRUE(store->save(old));
    const auto before = read_file(store->path);

    Progress changed;
    changed.hunks.insert("new");
    {
        LockedFolder locked(store->path.parent_path());
        if (!locked.locked())
            GTEST_SKIP() << "this file system cannot lock a folder";
        const auto saved = store->save(changed);
        ASSERT_FALSE(saved);
        EXPECT_FALSE(saved.error().message.empty());
    }
    EXPECT_EQ(read_file(store->path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(store->path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProgressStore, LinkedWorktreeHasItsOwnRecords)
{
    m_repo.commit_file("a.txt", "a\n");
    const auto linked = m_repo.add_worktree("side");
    const auto main_store = Store::load(m_repo.root(), "local\n");
    const auto linked_store = Store::load(linked.root(), "local\n");
    ASSERT_TRUE(main_store && linked_store);
    EXPECT_NE(main_store->path, linked_store->path);
    Progress marked;
    marked.hunks.insert("k");
    ASSERT_TRUE(linked_store->save(marked));
    EXPECT_EQ(Store::load(m_repo.root(), "local\n")->progress, Progress{});
    EXPECT_EQ(Store::load(linked.root(), "local\n")->progress, marked);
}

TEST_F(ProgressStore, FileNamesThatAreNotUtf8ReadBackAsTheyWere)
{
    m_repo.commit_file("caf\xE9.txt", "a\n");
    m_repo.write("caf\xE9.txt", "b\n");
    const auto files = git::diff::parse_unified(m_repo.git({"diff"}));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(display_path(files[0]), "caf\xE9.txt");

    const auto store = Store::load(m_repo.root(), "local\n");
    ASSERT_TRUE(store) << store.error().message;
    Progress progress;
    progress.toggle_file(files[0], "f1");
    progress.files["caf\xC3\xA9.txt"] = "f2";
    ASSERT_TRUE(store->save(progress));
    const auto written = read_file(store->path);
    EXPECT_TRUE(is_valid_utf8(written));
    // The UTF-8 name keeps the form older records have.
    EXPECT_NE(written.find("\"caf\xC3\xA9.txt\":\"f2\""), std::string::npos) << written;
    EXPECT_EQ(Store::load(m_repo.root(), "local\n")->progress, progress);
    EXPECT_EQ(std::distance(fs::directory_iterator(store->path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProgressStore, EveryBrokenFormIsMovedAsideAndAFreshRecordIsSaved)
{
    const auto path = Store::load(m_repo.root(), "k")->path;
    const auto relative = fs::relative(path, m_repo.root());
    const struct {
        std::string_view name;
        std::function<void()> make;
        bool needs_permissions = false;
    } cases[] = {
        {"empty", [&] { m_repo.write(relative, ""); }},
        {"garbage", [&] { m_repo.write(relative, "\x01 not a record"); }},
        {"a folder", [&] { m_repo.write(relative / "inside", "kept"); }},
        {"a FIFO", [&] { m_repo.fifo(relative); }},
        {"unreadable",
         [&] {
             m_repo.write(relative, R"({"hunks":[],"files":{}})");
             fs::permissions(path, fs::perms::none);
         },
         true},
        {"a duplicate key", [&] { m_repo.write(relative, R"({"hunks":["a"],"files":{},"hunks":[]})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permissions && ::geteuid() == 0)
            continue;  // permissions do not apply to root
        fs::remove_all(path.parent_path());
        c.make();
        const auto before = fs::symlink_status(path).type();
        const auto store = test::read_without_waiting(path, [&] { return Store::load(m_repo.root(), "k"); });
        ASSERT_TRUE(store) << store.error().message;
        auto aside = path;
        aside += ".broken";
        ASSERT_TRUE(store->set_aside);
        EXPECT_NE(store->set_aside->find(path.string() + ": "), std::string::npos) << *store->set_aside;
        EXPECT_NE(store->set_aside->find("kept beside it as " + aside.filename().string()), std::string::npos)
            << *store->set_aside;
        EXPECT_EQ(fs::symlink_status(aside).type(), before);
        EXPECT_EQ(store->progress, Progress{});

        Progress marked;
        marked.hunks.insert("h");
        ASSERT_TRUE(store->save(marked));
        const auto again = Store::load(m_repo.root(), "k");
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->progress, marked);
        EXPECT_FALSE(again->set_aside);
        fs::permissions(aside, fs::perms::owner_all);
    }
}

TEST_F(ProgressStore, ABrokenRecordIsMovedAsideUnlessItCannotBe)
{
    const auto store = Store::load(m_repo.root(), "k");
    ASSERT_TRUE(store);
    fs::create_directories(store->path.parent_path());
    const auto broken = [&] { std::ofstream(store->path) << "{}"; };

    broken();
    {
        LockedFolder locked(store->path.parent_path());
        if (locked.locked()) {
            // Left in place, the broken file would be replaced by the next save: no store then.
            const auto refused = Store::load(m_repo.root(), "k");
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message.find(store->path.string()), std::string::npos) << refused.error().message;
        }
    }
    EXPECT_EQ(read_file(store->path), "{}");

    // A second broken record does not take the first one's place.
    for (const auto* name : {".broken", ".broken-2"}) {
        broken();
        const auto again = Store::load(m_repo.root(), "k");
        ASSERT_TRUE(again) << again.error().message;
        ASSERT_TRUE(again->set_aside);
        EXPECT_EQ(again->progress, Progress{});
        auto aside = store->path;
        aside += name;
        EXPECT_NE(again->set_aside->find(aside.filename().string()), std::string::npos) << *again->set_aside;
        EXPECT_EQ(read_file(aside), "{}");
        EXPECT_FALSE(fs::exists(store->path));
    }
}

git::diff::FileDiff file_with(std::string path, std::vector<std::pair<std::uint32_t, std::string>> hunks)
{
    git::diff::FileDiff file;
    file.new_path = std::move(path);
    for (auto& [start, text] : hunks) {
        git::diff::Hunk hunk;
        hunk.old_start = start;
        hunk.lines.push_back({std::nullopt, start, text, {}, false, false, git::diff::LineKind::Added});
        file.hunks.push_back(std::move(hunk));
    }
    return file;
}

TEST(Progress, TogglesRemapsAndReconciles)
{
    const auto file = file_with("a.txt", {{1, "x"}, {9, "y"}});
    const auto key0 = hunk_key_at("a.txt", file.hunks[0].lines, 1);
    const auto key1 = hunk_key_at("a.txt", file.hunks[1].lines, 9);

    Progress progress;
    progress.hunks.insert(key0);
    progress.toggle_file(file, std::nullopt);
    EXPECT_EQ(progress.hunks, (std::unordered_set<std::string>{key0, key1}));
    EXPECT_TRUE(progress.files.empty());  // no fingerprint: hunks only
    progress.toggle_file(file, "fp");
    EXPECT_EQ(progress.files.at("a.txt"), "fp");
    progress.toggle_file(file, "fp");
    EXPECT_TRUE(progress.hunks.empty());  // unmarking clears hunks marked one by one too
    EXPECT_TRUE(progress.files.empty());

    progress.toggle_file(file, "fp");
    auto remapped = progress;
    remapped.remap({{key0, "moved"}});
    EXPECT_EQ(remapped.hunks, (std::unordered_set<std::string>{"moved"}));
    remapped.remap({});
    EXPECT_TRUE(remapped.hunks.empty());

    auto changed = progress;
    changed.reconcile(std::vector{file_with("a.txt", {{1, "x"}})}, {{"a.txt", "other"}});
    EXPECT_EQ(changed.hunks, (std::unordered_set<std::string>{key0}));
    EXPECT_TRUE(changed.files.empty());
    progress.reconcile({}, {});
    EXPECT_EQ(progress, Progress{});
}

TEST_F(ProgressStore, IndexKeyMovesFollowStagedHunksOfARealFile)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + "\n";
    m_repo.commit_file("f.txt", text);
    // Three separate changes; staging the first one shifts the old side of the other two.
    std::string changed = text;
    changed.replace(changed.find("line 2\n"), 7, "line 2\nadded a\nadded b\n");
    changed.replace(changed.find("line 15\n"), 8, "line fifteen\n");
    changed.replace(changed.find("line 28\n"), 8, "line twenty-eight\n");
    m_repo.write("f.txt", changed);

    const auto unstaged_before = git::diff::parse_unified(m_repo.git({"diff", "-U3"}));
    ASSERT_EQ(unstaged_before.size(), 1u);
    ASSERT_EQ(unstaged_before[0].hunks.size(), 3u);
    const auto tree_before = std::string(trim_white_space(m_repo.git({"write-tree"})));

    // Stage only the first hunk.
    const auto patch = git::diff::hunk_patch(unstaged_before[0], unstaged_before[0].hunks[0]);
    test::run_process({"git", "apply", "--cached", "-"}, m_repo.root(), {}, patch);
    const auto tree_now = std::string(trim_white_space(m_repo.git({"write-tree"})));
    ASSERT_NE(tree_before, tree_now);

    const auto unstaged_now = git::diff::parse_unified(m_repo.git({"diff", "-U3"}));
    ASSERT_EQ(unstaged_now.size(), 1u);
    ASSERT_EQ(unstaged_now[0].hunks.size(), 2u);
    const auto index_diff =
        git::diff::parse_unified(m_repo.git({"diff", "--no-ext-diff", "--no-color", "--no-renames", "--src-prefix=a/",
                                             "--dst-prefix=b/", "-U0", tree_now, tree_before, "--"}));
    const auto moves = index_key_moves(unstaged_now, index_diff);

    // Each remaining hunk's key before the staging maps to its key now.
    ASSERT_EQ(moves.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& before = unstaged_before[0].hunks[i + 1];
        const auto& now = unstaged_now[0].hunks[i];
        EXPECT_NE(before.old_start, now.old_start);
        const auto old_key = hunk_key_at("f.txt", before.lines, before.old_start);
        ASSERT_TRUE(moves.contains(old_key));
        EXPECT_EQ(moves.at(old_key), hunk_key_at("f.txt", now.lines, now.old_start));
    }
    // Without any index change every hunk keeps its key.
    for (const auto& [from, to] : index_key_moves(unstaged_now, {}))
        EXPECT_EQ(from, to);
}

}  // namespace
}  // namespace orv::review::progress
