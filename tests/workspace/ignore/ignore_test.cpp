/*
 * Tests ignore rules on two fronts. The first builds random folder trees with random rule files
 * from a seed, asks the matcher about each generated path, then compares those answers with what
 * git check-ignore reports for the same tree. The second uses fixed tables and small setups for
 * the glob function, parsed rules, .ignore files, parent folders and linked worktrees. In the
 * random part, building the tree and drawing the rule texts share one generator, so the order of
 * calls decides what a seed stands for.
 */
#include "workspace/ignore/ignore.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace orv::workspace::ignore {
namespace {

namespace fs = std::filesystem;
using test::run_process;

// ---- generated trees checked against git ----

// Names chosen so that the patterns below hit, miss, and differ only in case or quoting.
const std::vector<std::string> entry_names = {"a",     "b",     "ab",    "abc", "a.log", "B.LOG", "build", "x1", "x9",
                                              "#hash", "!bang", "tail ", "Doc", "doc",   "z.txt", "deep",  "cb"};
// All of these but "src" are also file names above, so one name can be a file in one folder and a
// folder in another, which is what rules ending in a slash need.
const std::vector<std::string> folder_names = {"a", "build", "deep", "Doc", "src", "x1"};
const std::vector<std::string> name_globs = {
    "a",       "*.log", "*.LOG", "a*",  "?b", "[ab]", "[!a]*", "[a-c]b*", "x[[:digit:]]", "\\#hash", "\\!bang", "#hash",
    "tail\\ ", "tail",  "Doc",   "doc", "b*", "*",    "deep",  "build",   "[[:upper:]]*", "*.txt",   "x?"};

struct Generated {
    std::vector<std::pair<fs::path, bool>> entries;  // relative path, is a folder
    std::map<fs::path, std::string> ignore_files;    // what was written where, for failure messages
};

class TreeMaker {
public:
    TreeMaker(unsigned seed, const fs::path& root) : m_random(seed), m_root(root) {}

    std::string pattern()
    {
        std::string glob = pick(name_globs);
        switch (below(8)) {
        case 0:
            glob = pick(folder_names) + "/" + glob;
            break;
        case 1:
            glob = "**/" + glob;
            break;
        case 2:
            glob = pick(folder_names) + "/**";
            break;
        case 3:
            glob = pick(folder_names) + "/**/" + glob;
            break;
        case 4:
            glob = "/" + glob;
            break;
        default:
            break;
        }
        if (below(4) == 0)
            glob += "/";
        // The "!" has to go on after every path prefix, because it only negates as the first
        // character of the line.
        if (below(4) == 0)
            glob = "!" + glob;
        if (below(6) == 0)
            glob += "   ";
        return glob;
    }

    std::string rules_text(int most)
    {
        std::string text;
        // Gives 1 to most lines, so most must be at least 1.
        const int lines = 1 + static_cast<int>(below(static_cast<unsigned>(most)));
        for (int i = 0; i < lines; ++i)
            text += pattern() + "\n";
        return text;
    }

    // Fills one folder and calls itself for each subfolder. Folders are created only at depths 0
    // to 2, so the recursion ends at depth 3 with files alone.
    void fill(const fs::path& relative, int depth, Generated& out)
    {
        // Two to five attempts rather than entries: a repeated name is skipped below, so a folder
        // can end up with fewer.
        const auto count = 2 + below(4);
        std::set<std::string> used;
        for (unsigned i = 0; i < count; ++i) {
            const bool folder = depth < 3 && below(3) == 0;
            const auto name = folder ? pick(folder_names) : pick(entry_names);
            // A name may be used once per folder, since a file and a folder called "a" can't sit
            // side by side.
            if (!used.insert(name).second)
                continue;
            const auto path = relative / name;
            if (folder) {
                fs::create_directories(m_root / path);
                out.entries.emplace_back(path, true);
                fill(path, depth + 1, out);
            } else {
                std::ofstream(m_root / path) << "x";
                out.entries.emplace_back(path, false);
            }
        }
        if (below(2) == 0) {
            const auto file = relative / ".gitignore";
            const auto text = rules_text(5);
            std::ofstream(m_root / file) << text;
            // The rule file is listed as an entry too, because a pattern such as "*" ignores
            // .gitignore itself.
            out.entries.emplace_back(file, false);
            out.ignore_files[file] = text;
        }
    }

private:
    // The distribution includes both ends, hence n - 1: below(4) gives 0 to 3. n must not be 0, as
    // the subtraction would wrap to the largest unsigned value. The standard leaves the
    // distribution's algorithm open, so a seed may give another tree under another standard
    // library.
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random); }
    const std::string& pick(const std::vector<std::string>& from)
    {
        return from[below(static_cast<unsigned>(from.size()))];
    }

    std::mt19937 m_random;
    fs::path m_root;
};

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before git
    // or the matcher reads it.
    std::ofstream(path) << text;
}

// Returns the subset of entries that git ignores. Paths go in and come out NUL-separated, which
// keeps names with spaces or "#" free of quoting. Git looks on disk to tell folders from files, so
// the tree must still exist.
std::set<fs::path> git_ignored(const fs::path& root, const Generated& generated)
{
    std::string input;
    for (const auto& [path, folder] : generated.entries)
        input += path.string() + '\0';
    const auto result = run_process({"git", "check-ignore", "--no-index", "-z", "--stdin"}, root, {}, input);
    // check-ignore exits with 1 when no path is ignored, which is a valid answer here; larger
    // codes mean failure. ASSERT_TRUE would not compile in a function that returns a value.
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.err;
    std::set<fs::path> ignored;
    std::string_view out = result.out;
    while (!out.empty()) {
        const auto end = out.find('\0');
        ignored.insert(fs::path(out.substr(0, end)));
        // Steps past the terminator; a last piece without one ends the loop.
        out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    }
    return ignored;
}

std::string describe(const Generated& generated, const std::string& exclude, const std::string& global)
{
    std::string text;
    for (const auto& [file, rules] : generated.ignore_files)
        text += "--- " + file.string() + "\n" + rules;
    return text + "--- info/exclude\n" + exclude + "--- global\n" + global;
}

enum class Place { InRepository, Outside };

// Runs one seed from tree to comparison. It returns void because the ASSERT macros need that, and
// a failed one ends only this seed.
void check_against_git(unsigned seed, Place place, bool global_from_config, const test::GitConfigScope& config)
{
    test::TempDir dir;
    const auto root = fs::canonical(dir.path()) / "project";
    fs::create_directories(root);
    TreeMaker maker(seed, root);
    Generated generated;
    maker.fill({}, 0, generated);

    // Drawn after the tree from the same generator, so moving this call would change the rules
    // every seed produces.
    const auto global_text = maker.rules_text(3);
    const auto global_file =
        global_from_config ? config.home() / "excludes" : config.home() / ".config" / "git" / "ignore";
    write_file(global_file, global_text);
    // The config scope is shared by all seeds of a test, so a value set by an even seed has to be
    // removed before an odd one relies on the default location. Unsetting a missing key makes git
    // exit with an error, as for the first seed, so the result is not checked.
    if (global_from_config)
        config.set("core.excludesFile", global_file.string());
    else
        run_process({"git", "config", "--global", "--unset-all", "core.excludesFile"}, root);

    std::string exclude_text;
    if (place == Place::InRepository) {
        ASSERT_EQ(run_process({"git", "init", "-q"}, root).exit_code, 0);
        exclude_text = maker.rules_text(3);
        // Replaces the exclude file that git init may have put there from its template.
        write_file(root / ".git" / "info" / "exclude", exclude_text);
    }

    const auto found = global_excludes_file(root);
    ASSERT_EQ(found, global_file);
    Matcher matcher({found, root, true});
    std::map<fs::path, bool> ours;
    // All answers are collected before the git init below, so for Place::Outside the matcher works
    // on a tree that is not yet a repository.
    for (const auto& [path, folder] : generated.entries)
        ours[path] = matcher.is_ignored(root / path, folder ? IsDir::Yes : IsDir::No);

    // Outside a repository git answers for the same tree once it is one.
    if (place == Place::Outside) {
        ASSERT_EQ(run_process({"git", "init", "-q"}, root).exit_code, 0);
    }
    const auto theirs = git_ignored(root, generated);
    for (const auto& [path, ignored] : ours) {
        const bool git_says = theirs.contains(path);
        // Expect rather than assert, so one run lists every differing path of the tree.
        EXPECT_EQ(ignored, git_says) << "seed " << seed << ", path \"" << path.string() << "\"\n"
                                     << describe(generated, exclude_text, global_text);
    }
}

class IgnoreAgainstGit : public test::GitTest {};

TEST_F(IgnoreAgainstGit, EveryPathOfGeneratedRepositoriesMatchesCheckIgnore)
{
    for (unsigned seed = 1; seed <= 60; ++seed)
        check_against_git(seed, Place::InRepository, seed % 2 == 0, m_git_config);
}

TEST_F(IgnoreAgainstGit, OutsideARepositoryTheGitRulesStillApply)
{
    for (unsigned seed = 101; seed <= 140; ++seed)
        check_against_git(seed, Place::Outside, seed % 2 == 0, m_git_config);
}

// ---- cases git has no say in ----

TEST(IgnoreGlob, MatchesAsGitIgnorePatternsDo)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    const Case cases[] = {
        {"*.log", "a.log", true},     {"*.log", "d/a.log", false},   {"a/**", "a/b/c", true},
        {"a/**", "a", false},         {"**/b", "b", true},           {"**/b", "a/x/b", true},
        {"a/**/b", "a/b", true},      {"a/**/b", "a/x/y/b", true},   {"a**b", "a/b", false},
        {"[!a]*", "b", true},         {"[!a]*", "a", false},         {"[]a]", "]", true},
        {"x[[:digit:]]", "x7", true}, {"x[[:digit:]]", "xa", false}, {"\\#x", "#x", true},
        {"a?c", "a/c", false},        {"[a-c]", "b", true},          {"[a-c]", "/", false},
        {"[[:bogus:]]", "b", false},  {"tail\\ ", "tail ", true},    {"A", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
}

// Plain names, "*" with a suffix and a prefix with "*" are compared without the glob matcher:
// anchored or not, they must still never reach across a folder.
TEST(IgnoreRules, PlainPatternsMatchAsTheGlobWould)
{
    struct Case {
        std::string_view pattern;
        std::string_view path;  // below the base "/b"
        Verdict verdict;
    };
    // A slash at the start or in the middle ties a pattern to the base, while "b" alone matches at
    // any depth. Keep means a "!" rule matched, None that no rule did. "d/gen_*" gives None for
    // "d/gen_1/x" because a verdict covers the path itself, not the folders above it.
    const Case cases[] = {
        {"/*.log", "a.log", Verdict::Ignore},    {"/*.log", "d/a.log", Verdict::None},
        {"*.log", "d/a.log", Verdict::Ignore},   {"/gen_*", "gen_1", Verdict::Ignore},
        {"/gen_*", "d/gen_1", Verdict::None},    {"d/gen_*", "d/gen_1", Verdict::Ignore},
        {"d/gen_*", "d/gen_1/x", Verdict::None}, {"a/b", "a/b", Verdict::Ignore},
        {"a/b", "d/a/b", Verdict::None},         {"!a/b", "a/b", Verdict::Keep},
        {"b", "d/b", Verdict::Ignore},           {"/b", "d/b", Verdict::None},
    };
    for (const auto& c : cases) {
        const auto rules = Rules::parse(std::string(c.pattern) + "\n", "/b");
        EXPECT_EQ(rules.verdict(fs::path("/b") / c.path, IsDir::No), c.verdict) << c.pattern << " on " << c.path;
    }
}

// `.ignore` files: the same patterns, ranked above the git files at every depth.
TEST(IgnoreDotIgnore, RanksAboveGitFilesAndCanBeTurnedOff)
{
    struct Case {
        std::string_view name;
        std::map<std::string, std::string> files;
        std::string_view path;
        bool is_dir;
        bool ignored;
        bool ignored_without_dot_ignore;
    };
    // In "under an excluded folder" the inner "!*" can't bring "out/a" back, because "out" itself
    // is already excluded.
    const Case cases[] = {
        {"alone", {{".ignore", "*.tmp\n"}}, "a.tmp", false, true, false},
        {"re-includes what .gitignore excludes",
         {{".gitignore", "*.tmp\n"}, {".ignore", "!keep.tmp\n"}},
         "keep.tmp",
         false,
         false,
         true},
        {"a shallow .ignore beats a deep .gitignore",
         {{".ignore", "!*.tmp\n"}, {"sub/.gitignore", "*.tmp\n"}},
         "sub/a.tmp",
         false,
         false,
         true},
        {"a deeper .ignore beats a shallower one",
         {{".ignore", "*.tmp\n"}, {"sub/.ignore", "!*.tmp\n"}},
         "sub/a.tmp",
         false,
         false,
         false},
        {"folder-only", {{".ignore", "out/\n"}}, "out", true, true, false},
        {"folder-only spares a file", {{".ignore", "out/\n"}}, "out", false, false, false},
        {"under an excluded folder", {{".ignore", "out/\n"}, {"out/.ignore", "!*\n"}}, "out/a", false, true, false},
        {"anchored to its own folder", {{"sub/.ignore", "/x\n"}}, "x", false, false, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto root = fs::canonical(dir.path());
        for (const auto& [file, text] : c.files)
            dir.write(file, text);
        fs::create_directories(root / "sub");
        // No case creates the path it asks about, so this flag is what tells a folder-only rule
        // whether it applies.
        const auto is_dir = c.is_dir ? IsDir::Yes : IsDir::No;
        Matcher with({std::nullopt, root, true});
        EXPECT_EQ(with.is_ignored(root / c.path, is_dir), c.ignored) << c.name;
        Matcher without({std::nullopt, root, false});
        EXPECT_EQ(without.is_ignored(root / c.path, is_dir), c.ignored_without_dot_ignore) << c.name;
    }
}

TEST(IgnoreRules, AncestorsAboveTheListedFolderTakePart)
{
    test::TempDir dir;
    const auto root = fs::canonical(dir.path());
    ASSERT_EQ(run_process({"git", "init", "-q"}, root).exit_code, 0);
    dir.write(".gitignore", "*.log\n");
    fs::create_directories(root / "a" / "b");
    // Neither optional path is given, so the .gitignore two folders up has to be found from the
    // path being asked about.
    Matcher matcher({std::nullopt, std::nullopt, true});
    // Asked first about the deep folder, before anything above it was read.
    EXPECT_TRUE(matcher.is_ignored(root / "a" / "b" / "x.log", IsDir::No));
    EXPECT_FALSE(matcher.is_ignored(root / "a" / "b" / "x.txt", IsDir::No));
}

TEST(IgnoreRules, ALinkedWorktreeReadsTheSharedExcludeFile)
{
    test::GitConfigScope config;
    const auto repo = test::Repo::init();
    // The new worktree needs a commit to check out.
    repo.commit_file("f", "x");
    // In a linked worktree .git is a file pointing into the main repository, and info/exclude
    // exists only in the shared git directory. Looking for it below the worktree's own .git would
    // find nothing.
    repo.write(".git/info/exclude", "*.secret\n");
    const auto worktree = repo.add_worktree("side");
    Matcher matcher({std::nullopt, std::nullopt, true});
    EXPECT_TRUE(matcher.is_ignored(worktree.path("a.secret"), IsDir::No));
    EXPECT_FALSE(matcher.is_ignored(worktree.path("a.txt"), IsDir::No));
}

}  // namespace
}  // namespace orv::workspace::ignore
