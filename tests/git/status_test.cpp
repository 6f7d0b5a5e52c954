#include "git/status.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "git/filter_attributes.h"
#include "support/git_fixture.h"

namespace git = orv::git;
using orv::test::EnvOverride;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using orv::test::TempDir;

namespace {

using Entries = std::vector<git::StatusEntry>;

// Throws instead of returning an empty list, because an empty list is also the right answer for an
// unchanged work tree. A failed or skipped run would otherwise pass a test that expects no
// entries.
Entries status_of(const std::filesystem::path& worktree)
{
    const auto output = git::run_status(worktree);
    if (!output)
        throw std::runtime_error(output.error().message);
    // Success with no text inside means that status was not run, as happens when a filter
    // attribute applies. That differs from an empty string, which means git ran and reported
    // nothing.
    if (!*output)
        throw std::runtime_error("status was skipped");
    // The first star opens the result, the second the optional inside it; both were checked above.
    auto entries = git::parse_status(**output);
    if (!entries)
        throw std::runtime_error(entries.error().message);
    return *entries;
}

// The status directories left in a temporary folder.
std::vector<std::string> leftovers(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    // The iterator does not descend, so only direct children count. Directories kept for reuse sit
    // one level deeper, inside an orv-git-kept-* folder, which is why a successful run also leaves
    // this list empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(git::command::status_dir_prefix))
            found.push_back(entry.path().filename().string());
    return found;
}

// Single quotes stop the shell from expanding anything in the text. The text itself must hold no
// single quote, since that would end the quoting early.
std::string shell_quote(const std::string& text) { return "'" + text + "'"; }

// A git that answers `args` (matched anywhere in the command line) with `script` and runs the
// real git otherwise.
std::string git_answering(std::string_view args, std::string_view script)
{
    return "case \" $* \" in\n  *\" " + std::string(args) + " \"*) " + std::string(script) + " ;;\nesac\nexec " +
           shell_quote(orv::test::real_program("git").string()) + " \"$@\"\n";
}

}  // namespace

// Gives each test a repository with one commit, holding a.txt with "one", and a private temporary
// folder. Members are built before the constructor body runs, so m_repo already exists when TMPDIR
// is redirected and the commit is made.
class Status : public GitTest {
protected:
    Status()
    {
        m_env.set("TMPDIR", m_tmp.path().string());
        // git exits with an error when the key is not set, which is fine here, so the result is
        // ignored. A global autocrlf left in place would add a line to the configuration texts
        // that are compared exactly below.
        m_repo.try_git({"config", "--global", "--unset-all", "core.autocrlf"});
        m_repo.commit_file("a.txt", "one\n", "first");
    }

    TempDir m_tmp;
    EnvOverride m_env;
    Repo m_repo = Repo::init();
};

// A record is two status letters, a space and a path, ended by a NUL. The second letter, for the
// work tree, wins unless it is a space: "AD" gives D, "M " gives M. A rename or copy in either
// column is followed by one more path, the source, which is consumed and dropped; in "R  new, old,
// M x" parsing must resume after "old". Path bytes that are not valid UTF-8 come through
// unchanged.
TEST(StatusParse, RecordsAndTheirLetters)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs. A plain literal turned into a string would end at the
    // first one, cutting off the terminator and any later records.
    const struct {
        std::string output;
        Entries expected;
    } cases[] = {
        {"", {}},
        {"?? new\0"s, {{'?', "new"}}},
        {"M  staged\0"s, {{'M', "staged"}}},
        {" M edited\0"s, {{'M', "edited"}}},
        {"AD both\0"s, {{'D', "both"}}},
        {"A  a b\0?? \xff\0"s, {{'A', "a b"}, {'?', "\xff"}}},
        {"R  new\0old\0 M x\0"s, {{'R', "new"}, {'M', "x"}}},
        {" C copy\0orig\0"s, {{'C', "copy"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = git::parse_status(c.output);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(parsed) << c.output << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.output;
    }
    // In order: a rename with no second path, a record whose third character is not a space
    // (twice), and a record with an empty path. Each must fail as a whole instead of yielding the
    // entries read so far.
    const struct {
        std::string output;
        std::string message;
    } errors[] = {
        {"R  new\0"s, "missing Git rename source path"},
        {"M x\0"s, "unexpected git status output"},
        {"MMMx\0"s, "unexpected git status output"},
        {"?? \0"s, "unexpected git status output"},
    };
    for (const auto& c : errors)
        EXPECT_EQ(git::parse_status(c.output).error().message, c.message) << c.output;
}

// Covers both steps from a work tree to its repository: .git is either the directory itself or a
// file naming it, and a linked work tree's directory may in turn name the shared one in commondir.
TEST(StatusDirectories, GitDirAndCommonDirFromFiles)
{
    const TempDir dir;
    const auto real = dir.path() / "real-git";
    std::filesystem::create_directories(real / "worktrees" / "w");
    const auto tree = dir.path() / "tree";
    std::filesystem::create_directories(tree / ".git");
    EXPECT_EQ(git::repository_git_dir(tree), tree / ".git");

    const auto linked = dir.path() / "linked";
    std::filesystem::create_directories(linked);
    // A relative target is taken from the folder holding the .git file, and blanks and the newline
    // around it are trimmed. The target need not exist. A wrong prefix, or a byte that cannot
    // occur in UTF-8, gives no directory. Paths compare element by element, so the result must
    // also have its ".." parts resolved to equal the expected value.
    const struct {
        std::string dot_git;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"gitdir: ../real-git/worktrees/w\n", real / "worktrees" / "w"},
        {"gitdir:  " + (real / "worktrees" / "w").string() + " \n", real / "worktrees" / "w"},
        {"gitdir: " + (dir.path() / "missing").string(), dir.path() / "missing"},
        {"git dir: ../real-git", std::nullopt},
        {"gitdir: \xff", std::nullopt},
    };
    for (const auto& c : cases) {
        dir.write("linked/.git", c.dot_git);
        EXPECT_EQ(git::repository_git_dir(linked), c.expected) << c.dot_git;
    }
    EXPECT_EQ(git::repository_git_dir(dir.path() / "nothing"), std::nullopt);

    const auto worktree_dir = real / "worktrees" / "w";
    // With no commondir file the directory is its own common directory, as in an ordinary
    // repository.
    EXPECT_EQ(git::common_git_dir(worktree_dir), worktree_dir);
    // The relative path starts from the directory holding commondir: real-git/worktrees/w followed
    // by ../.. is real-git.
    dir.write("real-git/worktrees/w/commondir", "  ../..\n");
    EXPECT_EQ(git::common_git_dir(worktree_dir), real);
    dir.write("real-git/worktrees/w/commondir", (dir.path() / "elsewhere").string());
    EXPECT_EQ(git::common_git_dir(worktree_dir), dir.path() / "elsewhere");
    // A folder where the file belongs reads as no file.
    const auto odd = real / "worktrees" / "odd";
    std::filesystem::create_directories(odd / "commondir");
    EXPECT_EQ(git::common_git_dir(odd), odd);
}

// Runs the same check with HEAD on a branch, detached, and on a branch without commits, as each
// makes git resolve HEAD differently.
TEST_F(Status, EntriesForBranchesUnbornDetachedAndRenames)
{
    // The untracked file lies two new folders deep. It must be listed by its full path, where
    // git's default would show only "deep/".
    m_repo.write("a.txt", "two\n").write("deep/er/new.txt", "x").write("b.txt", "b\n");
    m_repo.git({"add", "b.txt"});
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'M', "a.txt"}, {'A', "b.txt"}, {'?', "deep/er/new.txt"}}));

    // -a commits the edit to a.txt along with the staged b.txt, so only the untracked file is
    // left. The staged rename made next survives the detaching checkout, because HEAD stays on the
    // same commit.
    m_repo.git({"commit", "-qam", "more"});
    m_repo.git({"mv", "b.txt", "c.txt"});
    m_repo.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'R', "c.txt"}, {'?', "deep/er/new.txt"}}));

    // With no commit to compare against, whatever is in the index counts as added.
    const auto unborn = Repo::init();
    unborn.write("x.txt", "x\n").write("y.txt", "y\n");
    unborn.git({"add", "x.txt"});
    EXPECT_EQ(status_of(unborn.root()), (Entries{{'A', "x.txt"}, {'?', "y.txt"}}));
}

TEST_F(Status, LinkedWorktreeUsesItsIndexAndTheSharedInfoFiles)
{
    m_repo.write(".git/info/exclude", "excluded.txt\n");
    const auto linked = m_repo.add_worktree("feature");
    linked.write("excluded.txt", "x").write("staged.txt", "s\n").write("a.txt", "changed\n");
    linked.git({"add", "staged.txt"});
    EXPECT_EQ(status_of(linked.root()), (Entries{{'M', "a.txt"}, {'A', "staged.txt"}}));
    // The main work tree stays clean, since the add and the edit touched only the linked one's
    // index and files.
    EXPECT_EQ(status_of(m_repo.root()), Entries{});
}

TEST_F(Status, ARelativeWorkTreePathReadsTheRepositoryItNames)
{
    m_repo.write(".git/info/exclude", "*.log\n").write("noise.log", "x").write("a.txt", "two\n");
    const auto linked = m_repo.add_worktree("feature");
    linked.write("noise.log", "x").write("new.txt", "n\n");
    const struct {
        const Repo* repo;
        Entries expected;
    } cases[] = {
        {&m_repo, {{'M', "a.txt"}}},
        {&linked, {{'?', "new.txt"}}},
    };
    const auto before = std::filesystem::current_path();
    for (const auto& c : cases) {
        // The working directory belongs to the whole process. Each case moves next to its own
        // root, so that the bare folder name is a valid path, and the old directory is put back
        // after the loop.
        std::filesystem::current_path(c.repo->root().parent_path());
        const auto relative = c.repo->root().filename();
        // The first call builds everything; the second rests on what the first kept.
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(status_of(relative), c.expected) << c.repo->root() << " call " << call;
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(leftovers(m_tmp.path()), std::vector<std::string>{});
}

TEST_F(Status, Sha256Repository)
{
    const TempDir dir;
    // The fixture's repository uses SHA-1, so this one is created by hand with another object
    // format.
    const auto made = orv::test::run_process(
        {orv::test::real_program("git").string(), "init", "-q", "--object-format=sha256", "."}, dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto root = std::filesystem::canonical(dir.path());
    dir.write("f.txt", "f\n");
    orv::test::run_process({"git", "add", "f.txt"}, root);
    orv::test::run_process({"git", "commit", "-qm", "f"}, root);
    dir.write("f.txt", "g\n");
    EXPECT_EQ(status_of(root), (Entries{{'M', "f.txt"}}));

    // git accepts the objectformat extension only with repository format version 1, so the version
    // changes together with the added section; for SHA-1 the version is 0 and the section is left
    // out. The filemode line comes from what git init wrote.
    const auto config = git::command::isolated_config(root, "sha256");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(*config, "[core]\n\trepositoryformatversion = 1\n\tbare = false\n\tfilemode = true\n"
                       "[extensions]\n\tobjectformat = sha256\n");
}

// Only listed keys with accepted values reach the configuration that status runs with; anything
// else is dropped without an error. Boolean spellings are rewritten as true or false, as yes, 1
// and on become true. Matching respects case, so "Input", "TRUE" and "CRLF" are left out. An
// encoding list may have up to 1024 characters: 1024 pass, 1025 do not, and neither does one with
// a space.
TEST_F(Status, IsolatedConfigurationWhitelist)
{
    // git init writes both keys. Removing them leaves a configuration of just the header, so each
    // case adds at most its own line.
    m_repo.git({"config", "--unset-all", "core.filemode"});
    m_repo.git({"config", "--unset-all", "core.bare"});
    const struct {
        std::string key;
        std::string value;
        std::string line;  // empty: left out
    } cases[] = {
        {"core.autocrlf", "input", "\tautocrlf = input\n"},
        {"core.autocrlf", "Input", ""},
        {"core.autocrlf", "TRUE", ""},
        {"core.autocrlf", "yes", "\tautocrlf = true\n"},
        {"core.safecrlf", "warn", "\tsafecrlf = warn\n"},
        {"core.safecrlf", "input", ""},
        {"core.filemode", "off", "\tfilemode = false\n"},
        {"core.filemode", "", "\tfilemode = false\n"},
        {"core.filemode", "2", ""},
        {"core.symlinks", "1", "\tsymlinks = true\n"},
        {"core.ignorecase", "on", "\tignorecase = true\n"},
        {"core.precomposeunicode", "no", "\tprecomposeunicode = false\n"},
        {"core.eol", "crlf", "\teol = crlf\n"},
        {"core.eol", "CRLF", ""},
        {"core.checkroundtripencoding", "SHIFT-JIS,utf_16.le", "\tcheckroundtripencoding = SHIFT-JIS,utf_16.le\n"},
        {"core.checkroundtripencoding", std::string(1024, 'a'),
         "\tcheckroundtripencoding = " + std::string(1024, 'a') + "\n"},
        {"core.checkroundtripencoding", std::string(1025, 'a'), ""},
        {"core.checkroundtripencoding", "UTF 16", ""},
        {"core.pager", "cat", ""},
    };
    const std::string header = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n";
    for (const auto& c : cases) {
        m_repo.git({"config", c.key, c.value});
        const auto config = git::command::isolated_config(m_repo.root(), "sha1");
        ASSERT_TRUE(config) << config.error().message;
        EXPECT_EQ(*config, header + c.line) << c.key << "=" << c.value;
        // Without this the key would still be listed in the following cases and add its line to
        // their text.
        m_repo.git({"config", "--unset-all", c.key});
    }

    // Every value git reports is written, in its order, so the last one still wins.
    m_git_config.set("core.autocrlf", "input");
    // git lists the global file before the repository's, so "input" is written first and "false"
    // is the one that takes effect.
    m_repo.git({"config", "core.autocrlf", "false"});
    EXPECT_EQ(git::command::isolated_config(m_repo.root(), "sha1"),
              header + "\tautocrlf = input\n\tautocrlf = false\n");
}

// Status runs with GIT_CONFIG_GLOBAL set to /dev/null, so a global excludes file would be lost.
// Its path is handed over as a -c argument instead, with the tilde already expanded.
TEST_F(Status, GlobalExcludesStillApplyAndConfiguredPathsArePassed)
{
    const auto excludes = m_git_config.home() / "ignore-these";
    std::ofstream(excludes) << "*.log\n";
    m_git_config.set("core.excludesFile", "~/ignore-these");
    m_repo.write("noise.log", "x").write("kept.txt", "k");
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'?', "kept.txt"}}));

    auto process = git::command::read_command(m_repo.root());
    // The number of arguments before the call marks where the appended ones begin, so the
    // comparison does not depend on what read_command puts in front.
    const auto sandbox_args = process.args.size();
    ASSERT_TRUE(git::command::append_configured_paths(m_repo.root(), process));
    const std::vector<std::string> added(process.args.begin() + static_cast<std::ptrdiff_t>(sandbox_args),
                                         process.args.end());
    EXPECT_EQ(added, (std::vector<std::string>{"-c", "core.excludesFile=" + excludes.string()}));
}

TEST_F(Status, ConfiguredPathsAreExpandedAsGitExpandsThem)
{
    const std::string values[] = {"~/ignore-these",         "~", "/abs/ignore", "relative/ignore", "~root/ignore",
                                  "%(prefix)/share/ignore", ""};
    for (const auto& value : values) {
        m_git_config.set("core.excludesFile", value);
        // git itself supplies the expected value. Expansions such as ~root or %(prefix) depend on
        // the machine and the git installation and could not be written down here.
        const auto expanded = m_repo.git({"config", "--path", "--get", "core.excludesFile"});
        auto process = git::command::read_command(m_repo.root());
        const auto sandbox_args = process.args.size();
        const auto appended = git::command::append_configured_paths(m_repo.root(), process);
        ASSERT_TRUE(appended) << value << ": " << appended.error().message;
        const std::vector<std::string> added(process.args.begin() + static_cast<std::ptrdiff_t>(sandbox_args),
                                             process.args.end());
        // Drops the newline git prints after the value. If nothing else remains, no argument may
        // be appended.
        const auto path = expanded.substr(0, expanded.size() - 1);
        std::vector<std::string> expected;
        if (!path.empty())
            expected = {"-c", "core.excludesFile=" + path};
        EXPECT_EQ(added, expected) << value;
        m_repo.git({"config", "--global", "--unset-all", "core.excludesFile"});
    }

    // git refuses to expand the home of an unknown user. That has to surface as an error carrying
    // git's own text, not as a path passed on unexpanded.
    m_git_config.set("core.excludesFile", "~no-such-user-here/ignore");
    const auto refused = m_repo.try_git({"config", "--path", "--get", "core.excludesFile"});
    ASSERT_NE(refused.exit_code, 0);
    auto process = git::command::read_command(m_repo.root());
    const auto appended = git::command::append_configured_paths(m_repo.root(), process);
    ASSERT_FALSE(appended);
    // Cuts the trailing newlines off git's message: in "fatal: x" plus a newline the last other
    // character is at index 7, so 8 characters are kept. With no such character, npos + 1 wraps to
    // 0 and the text is empty.
    EXPECT_EQ(appended.error().message, "could not inspect core.excludesFile: " +
                                            std::string(refused.err.substr(0, refused.err.find_last_not_of('\n') + 1)));
}

// Every place where the repository could name a program for git to start here gets the same
// script, which leaves a trace in the marker file. Status must give the right answer with that
// file still absent.
TEST_F(Status, NoHookMonitorPagerOrDriverRuns)
{
    const auto marker = m_tmp.path() / "ran";
    // The closing cat copies input to output, so the script also works as a pager and does not
    // swallow what it is given.
    const auto script = m_tmp.write("mark.sh", "#!/bin/sh\necho \"$0 $*\" >> " + marker.string() + "\ncat\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto hooks = m_tmp.path() / "hooks";
    std::filesystem::create_directories(hooks);
    // Hooks go both into the folder core.hooksPath names and into .git/hooks. git uses the second
    // when the setting is not in effect, so dropping the setting alone would not keep hooks from
    // running. The permissions are set before copying, so that the copies are executable too.
    for (const char* hook : {"post-index-change", "fsmonitor-watchman", "reference-transaction", "pre-commit"}) {
        std::filesystem::copy_file(script, hooks / hook);
        std::filesystem::copy_file(script, m_repo.path(std::string(".git/hooks/") + hook));
    }
    m_repo.git({"config", "core.hooksPath", hooks.string()});
    m_repo.git({"config", "core.fsmonitor", script.string()});
    m_repo.git({"config", "core.pager", script.string()});
    m_repo.git({"config", "pager.status", "true"});
    m_repo.git({"config", "diff.mark.textconv", script.string()});
    m_repo.git({"config", "alias.status", "!" + script.string()});
    m_git_config.set("core.fsmonitor", script.string());
    // Ties every file to the "mark" diff driver; without this attribute its textconv would not
    // apply to anything.
    m_repo.write(".gitattributes", "* diff=mark\n");
    m_repo.commit("attributes");
    m_repo.write("a.txt", "changed\n");
    std::filesystem::remove(marker);  // the fixture's own commit ran the hooks

    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'M', "a.txt"}}));
    EXPECT_FALSE(std::filesystem::exists(marker)) << m_repo.read(marker);
    EXPECT_EQ(leftovers(m_tmp.path()), std::vector<std::string>{});
}

// Comparing files can make git status run a filter's clean command, so a filter attribute makes
// the code skip status. A skip is a success without a value, and changed_count passes it on as
// nullopt, which is not the same as 0.
TEST_F(Status, FilterAttributeInASubfolderSkipsStatus)
{
    m_repo.write("sub/deep/big.bin", "data").commit("bin");
    // A first call with no filter present makes the second one notice the new attributes file even
    // though an answer was already kept.
    EXPECT_EQ(git::changed_count(m_repo.root()), 0u);
    m_repo.write("sub/.gitattributes", "*.bin filter=lfs\n");
    const auto output = git::run_status(m_repo.root());
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(*output, std::nullopt);
    EXPECT_EQ(git::changed_count(m_repo.root()), std::nullopt);
    EXPECT_EQ(leftovers(m_tmp.path()), std::vector<std::string>{});
}

TEST_F(Status, NothingLeftBehindOnAnyPath)
{
    // Another user's home is expanded by git.
    m_repo.git({"config", "core.attributesFile", "~root/attributes"});
    const ProcessRecorder recorder;
    // Each case breaks one git command on the way to status. An empty message marks the case that
    // should succeed. In the second --list case the output names a file and then a key with no
    // newline and value after it, which is how git lists a key without a value; a path setting
    // cannot be used that way.
    const struct {
        std::string args;
        std::string script;
        std::string message;
    } cases[] = {
        {"rev-parse --verify HEAD", "echo not-an-id; exit 0", "Git returned an invalid HEAD object name"},
        {"rev-parse --verify HEAD", "echo 'bad object' >&2; exit 128", ""},  // falls back to symbolic-ref
        {"--show-object-format=storage", "echo broken >&2; exit 2", "could not inspect Git object format: broken"},
        {"--show-object-format=storage", "echo md5; exit 0", "unsupported Git object format"},
        {"--list", "echo nope >&2; exit 3", "could not inspect Git config origins: nope"},
        {"--list", "printf 'file:x\\0core.excludesfile\\0'; exit 0",
         "could not inspect core.excludesFile: missing value"},
        {"orv.path", "echo denied >&2; exit 5", "could not inspect core.attributesFile: denied"},
        {"status", "echo 'index broken' >&2; exit 128",
         "git status --porcelain -z --untracked-files=all --ignore-submodules=dirty: index broken"},
    };
    for (const auto& c : cases) {
        recorder.fake("git", git_answering(c.args, c.script));
        const auto output = git::run_status(m_repo.root());
        if (c.message.empty()) {
            // A repository on a branch: symbolic-ref answers, so HEAD counts as unborn.
            ASSERT_TRUE(output) << output.error().message;
        } else {
            ASSERT_FALSE(output) << c.args;
            EXPECT_EQ(output.error().message, c.message);
        }
        // Checked after each case, since every step fails with a different amount of the status
        // directory in place.
        EXPECT_EQ(leftovers(m_tmp.path()), std::vector<std::string>{}) << c.args;
    }
}

// Checking for filters once at the start is not enough: the attribute appears after that check and
// before status would start, so the code has to look again.
TEST_F(Status, AttributesThatTurnWhileBuildingSkipStatus)
{
    m_repo.write("sub/x.bin", "x").commit("bin");
    const ProcessRecorder recorder;
    // The filter attribute appears while the status directory is being filled.
    const auto attributes = m_repo.path("sub/.gitattributes");
    // The script has no exit, so the real git still answers the object format query. The setup
    // therefore goes on normally, with the attributes file changed under it.
    recorder.fake("git", git_answering("--show-object-format=storage",
                                       "echo '*.bin filter=lfs' > " + shell_quote(attributes.string())));
    const auto output = git::run_status(m_repo.root());
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(*output, std::nullopt);
    EXPECT_EQ(leftovers(m_tmp.path()), std::vector<std::string>{});
    const auto runs = recorder.invocations("git");
    // An empty result alone could also come from running status and discarding its output; the log
    // shows that it was not started.
    EXPECT_FALSE(std::any_of(runs.begin(), runs.end(), [](const auto& run) {
        return std::find(run.args.begin(), run.args.end(), "status") != run.args.end();
    }));
}

// Status runs on a temporary git directory with its own HEAD and configuration, while the index,
// the objects and the info files are those of the real repository.
TEST_F(Status, TheStatusDirectoryBorrowsTheRealRepository)
{
    m_repo.write(".git/info/attributes", "").write("a.txt", "two\n");
    const auto git_dir = m_repo.path(".git");
    // The same path serves as git directory and common directory, since this is not a linked work
    // tree.
    auto command = git::command::status_command(m_repo.root(), git_dir, git_dir);
    ASSERT_TRUE(command) << command.error().message;
    // The path is copied because it is still needed after the command has been moved away and
    // destroyed.
    const auto temp = command->temp_dir();
    EXPECT_TRUE(temp.filename().string().starts_with("orv-git-status-"));
    EXPECT_EQ(temp.filename().string().size(), std::string("orv-git-status-").size() + 6);
    EXPECT_EQ(std::filesystem::read_symlink(temp / "info" / "attributes"), git_dir / "info" / "attributes");
    // A link to exclude may exist only if its target does. symlink_status looks at the link
    // itself, so a dangling one is found, where a plain exists would report nothing there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp / "info" / "exclude")) &&
                 !std::filesystem::exists(git_dir / "info" / "exclude"));
    std::ifstream head(temp / "HEAD");
    // The extra parentheses keep this from being read as a function declaration.
    std::string head_text((std::istreambuf_iterator<char>(head)), std::istreambuf_iterator<char>());
    EXPECT_EQ(head_text, m_repo.head() + "\n");
    // An absent value matches only a change that carries none, so GIT_CONFIG_PARAMETERS must be
    // listed without a value; leaving it off the list would fail as well.
    const auto has_env = [&](const std::string& name, const std::optional<std::string>& value) {
        const auto& env = command->process().env;
        return std::any_of(env.begin(), env.end(),
                           [&](const auto& change) { return change.name == name && change.value == value; });
    };
    EXPECT_TRUE(has_env("GIT_DIR", temp.string()));
    EXPECT_TRUE(has_env("GIT_INDEX_FILE", (git_dir / "index").string()));
    EXPECT_TRUE(has_env("GIT_OBJECT_DIRECTORY", (git_dir / "objects").string()));
    EXPECT_TRUE(has_env("GIT_CONFIG_GLOBAL", "/dev/null"));
    EXPECT_TRUE(has_env("GIT_CONFIG_PARAMETERS", std::nullopt));

    // Dropping the command removes its directory, and the real index was never rewritten.
    const auto index_before = std::filesystem::last_write_time(git_dir / "index");
    {
        // Ownership of the directory moves into this block. It must still be there while git runs
        // and be gone when the block ends, although the moved-from command lives on outside.
        auto moved = std::move(*command);
        // A copy, so the added arguments do not change the command's own process.
        auto process = moved.process();
        process.arg("status").arg("--porcelain");
        const auto output = git::command::output_with_timeout(process, std::nullopt);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->out, " M a.txt\n");
    }
    EXPECT_FALSE(std::filesystem::exists(temp));
    // git status normally writes refreshed file times back to the index, which here would change
    // the user's repository.
    EXPECT_EQ(std::filesystem::last_write_time(git_dir / "index"), index_before);
}

// Whether a filter applies is worked out once and kept until an attribute file changes.
TEST_F(Status, RepeatedStatusReusesTheFilterAnswer)
{
    const ProcessRecorder recorder;
    // Counts the runs that have the subcommand as a whole argument, wherever it stands among the
    // options.
    const auto ran = [&](std::string_view subcommand) {
        const auto runs = recorder.invocations("git");
        return std::count_if(runs.begin(), runs.end(), [&](const auto& run) {
            return std::find(run.args.begin(), run.args.end(), subcommand) != run.args.end();
        });
    };
    EXPECT_EQ(status_of(m_repo.root()), Entries{});
    EXPECT_EQ(ran("check-attr"), 0) << "no attribute file exists";
    recorder.clear();
    m_repo.write("new.txt", "n\n");
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'?', "new.txt"}}));
    // A new ordinary file cannot change the filter answer, so neither the tracked files nor the
    // attributes are queried again.
    EXPECT_EQ(ran("ls-files"), 0);
    EXPECT_EQ(ran("check-attr"), 0);

    m_repo.write(".gitattributes", "*.txt text\n");
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'?', ".gitattributes"}, {'?', "new.txt"}}));
    // The count still starts from the clear above, and it was 0 a moment ago, so the one run
    // belongs to this last call. The attribute sets no filter, so status goes ahead.
    EXPECT_EQ(ran("check-attr"), 1);
}

// Edits and untracked files inside a submodule are ignored, but a submodule on another commit than
// the one recorded is listed.
TEST_F(Status, SubmodulesWithOnlyInnerChangesAreNotListed)
{
    const auto module = Repo::init();
    module.commit_file("inner.txt", "i\n");
    m_repo.add_submodule(module, "mod");
    m_repo.write("mod/inner.txt", "changed\n").write("mod/extra.txt", "x\n");
    EXPECT_EQ(status_of(m_repo.root()), Entries{});

    // Committing moves the submodule's HEAD, which is a change in the outer repository. extra.txt
    // stays untracked and still plays no part.
    orv::test::run_process({orv::test::real_program("git").string(), "commit", "-qam", "inner"}, m_repo.path("mod"));
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'M', "mod"}}));
}

// Once a call has built its setup, the next one starts git status and nothing else. Each change
// must be noticed by the first call after it, and the call after that must be down to one process
// again.
TEST_F(Status, LaterStatusStartsOnlyGitStatusUntilWhatItRestsOnChanges)
{
    const ProcessRecorder recorder;
    const auto only_status_ran = [&] {
        const auto runs = recorder.invocations("git");
        return runs.size() == 1 && std::find(runs[0].args.begin(), runs[0].args.end(), "status") != runs[0].args.end();
    };
    // The second commit gives the "ref" case a HEAD~1 to go back to.
    m_repo.write("b.txt", "b\n").commit("b");
    // Only the mode of a.txt changes, so it is reported as modified just as long as core.filemode
    // is on. That makes the configuration change below visible in the result.
    std::filesystem::permissions(m_repo.path("a.txt"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const auto excludes = m_git_config.home() / "ignore-these";
    std::ofstream(excludes) << "*.log\n";
    m_repo.write("noise.log", "x");
    // The cases build on each other: a change stays in effect for those after it, so b.txt remains
    // added once the branch has moved back.
    const struct {
        std::string change;
        std::function<void()> make;
        Entries expected;
    } cases[] = {
        {"none", [] {}, {{'M', "a.txt"}, {'?', "noise.log"}}},
        // The branch moves back while the index stays: b.txt now reads as added.
        {"ref",
         [&] {
             m_repo.git({"update-ref", "HEAD", "HEAD~1"});
         },
         {{'A', "b.txt"}, {'M', "a.txt"}, {'?', "noise.log"}}},
        {"repository config",
         [&] {
             m_repo.git({"config", "core.filemode", "false"});
         },
         {{'A', "b.txt"}, {'?', "noise.log"}}},
        {"global config", [&] { m_git_config.set("core.excludesFile", "~/ignore-these"); }, {{'A', "b.txt"}}},
    };
    for (const auto& c : cases) {
        c.make();
        auto expected = c.expected;
        // All three lists are sorted by path, as the order of entries is not what this test is
        // about.
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        auto first = status_of(m_repo.root());
        std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        EXPECT_EQ(first, expected) << c.change;
        // Drops the runs of the first call and the git commands that made the change, so that only
        // the later call is counted.
        recorder.clear();
        auto later = status_of(m_repo.root());
        std::sort(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        EXPECT_EQ(later, expected) << c.change;
        EXPECT_TRUE(only_status_ran()) << c.change;
    }
}

TEST_F(Status, FirstStatusListsTheLoadedConfigurationOnlyForTheFilterAnswer)
{
    // The filter answer lists the configuration once, as every file it loads was stamped
    // before; the setup of the status directory takes that list instead of a listing of its own.
    const ProcessRecorder recorder;
    EXPECT_EQ(status_of(m_repo.root()), Entries{});
    const auto runs = recorder.invocations("git");
    const auto listings = std::count_if(runs.begin(), runs.end(), [](const auto& run) {
        return std::find(run.args.begin(), run.args.end(), "--list") != run.args.end();
    });
    EXPECT_EQ(listings, 1);
    // check-attr is not among them, because the repository has no attribute file.
    EXPECT_EQ(runs.size(), 4u) << "the listing, ls-files, one rev-parse for HEAD and the object format, and status";
    recorder.clear();
    EXPECT_EQ(status_of(m_repo.root()), Entries{});
    EXPECT_EQ(recorder.invocations("git").size(), 1u) << "the setup was kept from the shared list";
}

TEST_F(Status, FirstStatusBuildsItsDirectoryWhileGitListsTheTrackedFiles)
{
    // The listing of the tracked files waits, for four seconds at most (within the deadline), until
    // a status directory is there: it is, when the directory does not wait for the listing.
    const ProcessRecorder recorder;
    const auto log = m_tmp.path() / "seen";
    // Only the folder is quoted. The wildcards stay outside the quotes, or the shell would look
    // for names with literal stars.
    const auto dirs =
        shell_quote(m_tmp.path().string()) + "/orv-git-kept-*/" + std::string(git::command::status_dir_prefix) + "*";
    // The loop makes up to 400 tries, 0.01 seconds apart. If building waited for ls-files to
    // finish, neither could go on: the loop would run out and log "missing". There is no exit, so
    // the real ls-files runs afterwards and status still gets its list.
    recorder.fake("git",
                  git_answering("ls-files", "i=0; while [ $i -lt 400 ] && ! ls -d " + dirs +
                                                " >/dev/null 2>&1; do sleep 0.01; i=$((i+1)); done; "
                                                "if ls -d " +
                                                dirs + " >/dev/null 2>&1; then echo built; else echo missing; fi >> " +
                                                shell_quote(log.string())));
    m_repo.write("a.txt", "two\n");
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'M', "a.txt"}}));
    // The script appends, so a single line also shows that ls-files ran once.
    EXPECT_EQ(m_repo.read(log), "built\n");
}

// A status directory outlives a successful run and is used again for the same work tree, but its
// content is brought up to date each time instead of being relied on.
TEST_F(Status, KeptStatusDirectoryServesTheNextRunFilledAgain)
{
    const ProcessRecorder recorder;
    const auto log = m_tmp.path() / "git-dirs";
    // Logs the directory each status run is given and then lets the real git answer.
    recorder.fake("git", git_answering("status", "printf '%s\\n' \"$GIT_DIR\" >> " + shell_quote(log.string())));
    const auto last_dir = [&] {
        std::ifstream in(log);
        std::string line;
        std::string last;
        while (std::getline(in, line))
            last = line;
        return std::filesystem::path(last);
    };
    EXPECT_EQ(status_of(m_repo.root()), Entries{});
    const auto kept = last_dir();
    ASSERT_TRUE(std::filesystem::is_directory(kept)) << "kept after its run";
    EXPECT_TRUE(kept.filename().string().starts_with(git::command::status_dir_prefix));
    // Two levels up, because a kept directory lies in a folder of its own kind inside TMPDIR.
    EXPECT_EQ(kept.parent_path().parent_path(), m_tmp.path());

    const auto linked = m_repo.add_worktree("feature");
    linked.write("new.txt", "n\n");
    // Later cases see what earlier ones left. noise.log is written while *.log is excluded, so it
    // shows up only once the exclude file is gone, and from then on.
    const struct {
        std::string change;
        std::function<void()> make;
        const Repo* repo;
        Entries expected;
    } cases[] = {
        {"none", [] {}, &m_repo, {}},
        // A stale HEAD would show the committed file as added.
        {"HEAD moves", [&] { m_repo.write("b.txt", "b\n").commit("b"); }, &m_repo, {}},
        {"excludes appear", [&] { m_repo.write(".git/info/exclude", "*.log\n").write("noise.log", "x"); }, &m_repo, {}},
        {"excludes go",
         [&] { std::filesystem::remove(m_repo.path(".git/info/exclude")); },
         &m_repo,
         {{'?', "noise.log"}}},
        {"its config is changed by someone else",
         [&] { std::ofstream(kept / "config") << "[core]\n\tbare = true\n"; },
         &m_repo,
         {{'?', "noise.log"}}},
        {"its HEAD is made a folder",
         [&] {
             // A folder cannot be overwritten by a file, so refilling has to fail here and a fresh
             // directory must take over.
             std::filesystem::remove(kept / "HEAD");
             std::filesystem::create_directory(kept / "HEAD");
         },
         &m_repo,
         {{'?', "noise.log"}}},
        {"another work tree", [] {}, &linked, {{'?', "new.txt"}}},
    };
    // The directory currently expected for the main work tree; it changes only when the old one
    // had to be replaced.
    std::filesystem::path served = kept;
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(status_of(c.repo->root()), c.expected) << c.change;
        const auto dir = last_dir();
        if (c.change == "its HEAD is made a folder") {
            EXPECT_NE(dir, kept) << "a directory that cannot be filled is replaced";
            EXPECT_FALSE(std::filesystem::exists(kept));
            served = dir;
        } else if (c.repo == &linked) {
            EXPECT_NE(dir, served) << "each work tree keeps its own";
        } else {
            EXPECT_EQ(dir, served) << c.change;
        }
        // The link must come and go with the real exclude file. Looking at the link itself also
        // catches one left dangling after the file was removed.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / "info" / "exclude")),
                  c.repo == &m_repo && std::filesystem::exists(m_repo.path(".git/info/exclude")))
            << c.change;
    }
    // Serving the linked work tree in between must not have pushed out the main one's directory.
    EXPECT_EQ(status_of(m_repo.root()), (Entries{{'?', "noise.log"}}));
    EXPECT_EQ(last_dir(), served) << "the work tree's own is taken again";

    // A failed run leaves nothing behind, and the kept ones go on request.
    recorder.fake("git", git_answering("status", "printf '%s\\n' \"$GIT_DIR\" >> " + shell_quote(log.string()) +
                                                     "; echo broken >&2; exit 128"));
    // After an error the directory is removed, not kept, even though it had served earlier runs.
    EXPECT_FALSE(git::run_status(m_repo.root()));
    EXPECT_FALSE(std::filesystem::exists(last_dir()));
    recorder.fake("git", git_answering("status", "printf '%s\\n' \"$GIT_DIR\" >> " + shell_quote(log.string())));
    EXPECT_EQ(status_of(linked.root()), (Entries{{'?', "new.txt"}}));
    const auto linked_dir = last_dir();
    ASSERT_TRUE(std::filesystem::exists(linked_dir));
    // Removes the kept directories and the folder that holds them, so nothing of them remains in
    // TMPDIR.
    git::command::remove_kept_status_dirs();
    EXPECT_FALSE(std::filesystem::exists(linked_dir));
    EXPECT_FALSE(std::filesystem::exists(linked_dir.parent_path()));
}
