#pragma once
// Shared fixtures for tests that work against real git repositories.
//
//  - `GitConfigScope`: a per-test home folder, XDG folders and global git configuration, with
//    the system configuration switched off, so the user's own git settings never leak in.
//  - `Repo`: a real repository in a temporary folder, with helpers for files, commits,
//    branches, linked and detached worktrees, symbolic links, FIFOs, submodules and a bare
//    "origin".
//  - `ProcessRecorder`: wrapper scripts first on PATH that log every `git`, `ssh`, `gh` and
//    `glab` started (and can stand in for one with a fake script), so a test can say which
//    processes ran, or that none did.
//  - `FakeClient`: a scripted stand-in for `gh` or `glab` on a recorder's PATH, whose answers are
//    chosen by argument patterns and read from files, and which saves the input of every call.
//  - `GitTest`: a GoogleTest fixture holding a `GitConfigScope`.
//
// The fixtures run the real git themselves, never through the code under test and never
// through the recorder. Set-up failures throw std::runtime_error, which GoogleTest reports as
// a failure of the test with the message.
//
// Each CTest case runs in a process of its own, so the environment changes made here (they
// are undone when the objects are destroyed) never reach another test.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::test {

struct ProcessResult {
    int exit_code = 0;  // 128 + the signal number when the process was killed
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH unless it holds a "/") in `dir`, with `env` added to
// the environment and `input` on standard input. Never throws for a non-zero exit.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          std::string_view input = {});

// The real program of that name on PATH, skipping the folders of any ProcessRecorder.
std::filesystem::path real_program(std::string_view name);

// Gone, or killed and waiting for its new parent to reap it, within a few seconds.
bool process_gone(pid_t pid);

// Sets and removes environment variables; restores every one of them when destroyed.
class EnvOverride {
public:
    EnvOverride() = default;
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride();

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Git configuration isolated to one test: HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS and
// GIT_CONFIG_GLOBAL point into a temporary folder, GIT_CONFIG_NOSYSTEM is set and the
// variables that redirect git (GIT_DIR, GIT_INDEX_FILE, ...) are removed. The global file
// names a test identity, uses "main" as the first branch, signs nothing and allows local
// submodule clones.
class GitConfigScope {
public:
    GitConfigScope();
    GitConfigScope(const GitConfigScope&) = delete;
    GitConfigScope& operator=(const GitConfigScope&) = delete;

    const std::filesystem::path& home() const { return m_home; }
    std::filesystem::path global_config() const { return m_home / ".gitconfig"; }

    // Adds a setting to the global configuration.
    void set(const std::string& key, const std::string& value) const;

private:
    TempDir m_dir;
    std::filesystem::path m_home;
    EnvOverride m_env;
};

// A real repository (or a worktree of one) in a temporary folder that lives as long as any
// copy of the Repo.
class Repo {
public:
    enum class Kind { WorkTree, Bare };

    // `git init` in a fresh temporary folder; the root is the canonical path.
    static Repo init(Kind kind = Kind::WorkTree);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path path(const std::filesystem::path& relative) const { return m_root / relative; }

    // Runs the real git in the root; throws when it fails. Returns standard output.
    std::string git(const std::vector<std::string>& args) const;
    // The same without judging the result.
    ProcessResult try_git(const std::vector<std::string>& args) const;

    const Repo& write(const std::filesystem::path& relative, std::string_view content) const;
    std::string read(const std::filesystem::path& relative) const;  // raw bytes
    const Repo& remove(const std::filesystem::path& relative) const;
    const Repo& make_executable(const std::filesystem::path& relative) const;
    const Repo& symlink(const std::filesystem::path& target, const std::filesystem::path& relative) const;
    const Repo& fifo(const std::filesystem::path& relative) const;

    // Stages everything ("add -A") and commits; returns the new commit id.
    std::string commit(const std::string& message) const;
    // Writes one file and commits it.
    std::string commit_file(const std::filesystem::path& relative, std::string_view content,
                            const std::string& message = "change") const;

    std::string head() const;                            // full id of HEAD
    std::string rev(const std::string& revision) const;  // full id of any revision
    void branch(const std::string& name, const std::string& start = "HEAD") const;
    void checkout(const std::string& name) const;

    // A linked worktree on `branch` (created at HEAD when missing), in a temporary folder.
    Repo add_worktree(const std::string& branch) const;
    // A linked worktree with a detached HEAD at `revision`.
    Repo add_detached_worktree(const std::string& revision = "HEAD") const;

    // Adds `module` as a submodule at `relative` and commits it.
    void add_submodule(const Repo& module, const std::filesystem::path& relative) const;

    // A bare clone of this repository, added as remote "origin" with every branch pushed,
    // fetched and "refs/remotes/origin/HEAD" pointing at `default_branch`.
    Repo make_origin(const std::string& default_branch = "main") const;

private:
    Repo(std::shared_ptr<TempDir> dir, std::filesystem::path root) : m_dir(std::move(dir)), m_root(std::move(root)) {}

    std::shared_ptr<TempDir> m_dir;
    std::filesystem::path m_root;
};

// Logs every git, ssh, gh and glab process started while it lives. Its wrapper folder is put
// first on PATH; each wrapper appends one record and then runs the real program (or exits
// with 127 when there is none), or the fake script given to `fake`.
class ProcessRecorder {
public:
    struct Invocation {
        std::string program;
        std::vector<std::string> args;
        std::filesystem::path dir;
        friend bool operator==(const Invocation&, const Invocation&) = default;
    };

    ProcessRecorder();
    ProcessRecorder(const ProcessRecorder&) = delete;
    ProcessRecorder& operator=(const ProcessRecorder&) = delete;

    // Every recorded start, in order.
    std::vector<Invocation> invocations() const;
    // The starts of one program.
    std::vector<Invocation> invocations(std::string_view program) const;
    void clear() const;

    // Makes `program` (any name) run `script` as a POSIX shell script, after it is recorded.
    void fake(const std::string& program, std::string_view script) const;

    const std::filesystem::path& bin() const { return m_bin; }

private:
    void install(const std::string& program, std::string_view body) const;

    TempDir m_dir;
    std::filesystem::path m_bin;
    std::filesystem::path m_log;
    EnvOverride m_env;
};

// One answer of a fake client: what it writes to standard output and standard error, and its exit
// code. An endless answer writes `out` over and over until its reader stops reading.
struct Answer {
    std::string out;
    int exit_code = 0;
    std::string err;
    bool endless = false;
};

// A scripted `gh` or `glab` (any program name) installed through a recorder, which keeps
// logging its calls. Each call takes the answer of the first rule whose pattern matches its
// arguments; a rule holds a sequence of answers and gives the next one on each call that it
// answers, then repeats its last. Patterns are lists of shell globs ("*" any text), one per
// argument from the first on; arguments past the pattern's end are not looked at, so an empty
// pattern matches every call. A call that no rule answers fails with exit code 97 and says so on
// standard error. Patterns and answers reach the script through files, never through quoting;
// the call counters are files too, so that separate calls, even at the same time, move on.
class FakeClient {
public:
    FakeClient(const ProcessRecorder& recorder, std::string program);
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    FakeClient& on(const std::vector<std::string>& pattern, const std::vector<Answer>& answers);
    FakeClient& on(const std::vector<std::string>& pattern, const Answer& answer)
    {
        return on(pattern, std::vector<Answer>{answer});
    }

    // The standard input of every call, in the order the calls started; empty without input.
    std::vector<std::string> inputs() const;
    // The calls as the recorder logged them.
    std::vector<ProcessRecorder::Invocation> calls() const { return m_recorder.invocations(m_program); }
    // The executable, for a test that names it in the settings ("gh-path", "glab-path").
    std::filesystem::path executable() const { return m_recorder.bin() / m_program; }

private:
    const ProcessRecorder& m_recorder;
    std::string m_program;
    TempDir m_dir;
    int m_rules = 0;
};

// A test with its own git configuration.
class GitTest : public ::testing::Test {
protected:
    GitConfigScope m_git_config;
};

}  // namespace orv::test
