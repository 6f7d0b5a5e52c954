/*
 * Gives tests real Git repositories and control over the processes that the code under test
 * starts. run_process runs a child to its end and carries the Git calls of GitConfigScope and
 * Repo; a failed setup step throws. EnvOverride changes environment variables and puts them back,
 * which GitConfigScope uses to shut out the user's Git settings and ProcessRecorder to put logging
 * wrapper scripts first on PATH. FakeClient replaces one such wrapper with a script that answers
 * by rules. The environment belongs to the whole process, so overlapping scopes must end in the
 * reverse order of their start.
 */
#include "support/git_fixture.h"

#include "base/strings.h"
#include "files/io.h"
#include "support/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orv::test {

namespace {

// An empty file of this name marks a recorder's folder. real_program passes over such folders, so
// the fixture's own Git calls are not logged and a wrapper is not pointed at another wrapper.
constexpr std::string_view recorder_marker = ".orv-process-recorder";
// A log record is the program, then each argument after a unit separator, then a group separator,
// the working folder and a record separator. Control characters are used so that spaces and
// newlines in arguments survive. The shell script in ProcessRecorder::install writes the same
// three as octal escapes, so both places must change together.
constexpr char unit_separator = '\x1f';
constexpr char group_separator = '\x1d';
constexpr char record_separator = '\x1e';

[[noreturn]] void setup_failed(const std::string& what) { throw std::runtime_error("test fixture: " + what); }

// For messages only: nothing is quoted, so the result cannot be given to a shell.
std::string join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

// Inside single quotes the shell takes each character as it is except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Creates the parent folders first, so callers can name nested paths, and replaces the content of
// an existing file.
void write_file(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
    if (!stream)
        setup_failed("could not write " + path.string());
}

// Feeds input and drains both outputs in one loop, so no pipe can fill up and block.
void pump(int in, int out, int err, std::string_view input, ProcessResult& result)
{
    std::size_t written = 0;
    // With nothing to send, the child finds the end of its input at once.
    if (input.empty() && in >= 0) {
        ::close(in);
        in = -1;
    }
    while (out >= 0 || err >= 0 || in >= 0) {
        // poll ignores a negative descriptor and reports no events for it, so a closed stream can
        // keep its slot.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            setup_failed("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out : err;
            // Looks for more than POLLIN, because a child that closes its output may be reported
            // as a hang-up only; the read then returns 0 and the stream is closed below.
            if (fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fd);
                // The reference makes this change out or err itself, which is what ends the outer
                // loop.
                fd = -1;
            }
        }
        if (in >= 0 && fds[2].revents != 0) {
            const auto n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // Closing after the last byte tells the child that its input is complete. A child that
            // stopped reading shows up as a write error, which ends the input but not the reading
            // of its outputs.
            if ((n < 0 && errno != EINTR) || written == input.size()) {
                ::close(in);
                in = -1;
            }
        }
    }
}

// Copies the value, since a later setenv may invalidate what getenv returned, and keeps an unset
// variable apart from an empty one.
std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// argv must not be empty, and a plain program name is looked up on the PATH of this process. The
// call returns once both outputs are closed and the child has ended, so a grandchild that holds an
// output open keeps it waiting.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& env, std::string_view input)
{
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold the write
    // end of its own input open and not see it end. The copies made by dup2 as 0, 1 and 2 do not
    // carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        setup_failed("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Changes the folder in the child only, leaving that of the test program alone.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the child is given the default action for
    // SIGPIPE even when the test program ignores it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    auto args = argv;
    const auto arg_pointers = spawn_array(args);
    // A name given twice keeps its first value, the one a child's getenv would have found.
    auto env_strings = environment_with({env.begin(), env.end()});
    const auto env_pointers = spawn_array(env_strings);

    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc and not errno is used for the message.
    const int rc =
        ::posix_spawnp(&pid, args.front().c_str(), &actions, &attr, arg_pointers.data(), env_pointers.data());
    // The child's ends of the pipes are closed here, before pump: while this process held out[1]
    // or err[1], those outputs would not reach their end and pump would wait forever.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        setup_failed("could not start " + join(argv) + ": " + files::error_text(rc));
    }
    ProcessResult result;
    // Writing to a child that ended must not end the test program, and must not change the
    // program's signal dispositions that the code under test relies on: block the signal on
    // this thread and consume it if it came.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    // Done after the child was started, since a child inherits the signal mask and would run with
    // SIGPIPE blocked.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    pump(in[1], out[0], err[0], input, result);
    const timespec no_wait{0, 0};
    // A zero timeout takes a pending signal without waiting. This has to happen before the mask is
    // put back, or the signal would be delivered at that moment.
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    int status = 0;
    // Waiting comes after the outputs are drained, because a child stuck on a full pipe would not
    // end.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    result.exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

// Waits up to ten seconds for the process to end, so false means that it was still running after
// that time.
bool process_gone(pid_t pid)
{
    const auto ended = [pid] {
        // Signal 0 sends nothing and only asks whether the process can be signalled.
        if (::kill(pid, 0) != 0)
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        stat >> pid_field >> name >> state;
        // A process that has ended but was not yet waited for still answers kill, and shows here
        // as Z. If it vanishes between the two looks, the state stays empty and the next round
        // finds it gone.
        return state == "Z" || state == "X";
    };
    // A killed process ends only once it next runs, which a busy machine can put off.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Returns an empty path when no folder on PATH has the program; ProcessRecorder relies on this to
// tell that it is not installed.
std::filesystem::path real_program(std::string_view name)
{
    const auto path = env_value("PATH").value_or("/usr/bin:/bin");
    for (const auto& entry : split(path, ':')) {
        if (entry.empty() || std::filesystem::exists(std::filesystem::path(entry) / recorder_marker))
            continue;
        const auto candidate = std::filesystem::path(entry) / name;
        // A folder with search permission passes the access check too, so the candidate must also
        // be a regular file.
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
            return candidate;
    }
    return {};
}

// ---- EnvOverride ------------------------------------------------------------------------

EnvOverride::~EnvOverride()
{
    // Goes backwards because a name may have been changed twice: with X first "a", then "b", the
    // saved values are "a" and "b", and the older one has to be restored last.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

// Must run before the variable is changed. An unset variable is saved as nullopt, which makes the
// destructor unset it again.
void EnvOverride::remember(const std::string& name) { m_saved.emplace_back(name, env_value(name.c_str())); }

void EnvOverride::set(const std::string& name, const std::string& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvOverride::unset(const std::string& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

// ---- GitConfigScope ---------------------------------------------------------------------

GitConfigScope::GitConfigScope() : m_home(m_dir.path() / "home")
{
    std::filesystem::create_directories(m_home / ".config");
    std::filesystem::create_directories(m_dir.path() / "xdg");
    // The settings make results independent of the machine: commits have an identity, are not
    // signed, start on "main" and keep line endings as written. Git refuses local paths for
    // submodules by default, so the "file" protocol is allowed for Repo::add_submodule.
    write_file(global_config(), "[user]\n"
                                "\tname = Orv Test\n"
                                "\temail = test@orv.invalid\n"
                                "[init]\n"
                                "\tdefaultBranch = main\n"
                                "[commit]\n"
                                "\tgpgsign = false\n"
                                "[tag]\n"
                                "\tgpgsign = false\n"
                                "[core]\n"
                                "\tautocrlf = false\n"
                                "[advice]\n"
                                "\tdetachedHead = false\n"
                                "[protocol \"file\"]\n"
                                "\tallow = always\n");
    m_env.set("HOME", m_home.string());
    m_env.set("XDG_CONFIG_HOME", (m_home / ".config").string());
    m_env.set("XDG_CONFIG_DIRS", (m_dir.path() / "xdg").string());
    m_env.set("GIT_CONFIG_GLOBAL", global_config().string());
    // Keeps Git from reading the system-wide configuration.
    m_env.set("GIT_CONFIG_NOSYSTEM", "1");
    // These would win over the file above or lead Git elsewhere. With GIT_DIR set, for example,
    // commands would act on that repository and not on the one in their working folder, and the
    // author variables override the configured user.
    for (const char* name : {"GIT_CONFIG_SYSTEM",
                             "GIT_DIR",
                             "GIT_WORK_TREE",
                             "GIT_INDEX_FILE",
                             "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                             "GIT_COMMON_DIR",
                             "GIT_NAMESPACE",
                             "GIT_CONFIG_PARAMETERS",
                             "GIT_CONFIG_COUNT",
                             "GIT_CEILING_DIRECTORIES",
                             "GIT_AUTHOR_NAME",
                             "GIT_AUTHOR_EMAIL",
                             "GIT_COMMITTER_NAME",
                             "GIT_COMMITTER_EMAIL",
                             "GIT_SSH",
                             "GIT_SSH_COMMAND",
                             "GIT_EDITOR",
                             "GIT_PAGER",
                             "GH_HOST",
                             "GH_REPO",
                             "GLAB_CONFIG_DIR"})
        m_env.unset(name);
}

// Writes to the file that GIT_CONFIG_GLOBAL names, so the setting holds for each later Git call
// that inherits this environment.
void GitConfigScope::set(const std::string& key, const std::string& value) const
{
    const auto result = run_process({real_program("git").string(), "config", "--global", key, value}, m_home);
    if (result.exit_code != 0)
        setup_failed("git config " + key + ": " + result.err);
}

// ---- Repo -------------------------------------------------------------------------------

Repo Repo::init(Kind kind)
{
    auto dir = std::make_shared<TempDir>();
    // Symbolic links in the temporary path are resolved so that the root equals the paths Git
    // prints. canonical needs an existing path, which is why "repo" is added afterwards.
    auto root = std::filesystem::canonical(dir->path()) / "repo";
    std::filesystem::create_directories(root);
    Repo repo(std::move(dir), root);
    if (kind == Kind::Bare)
        repo.git({"init", "-q", "--bare"});
    else
        repo.git({"init", "-q"});
    return repo;
}

// For calls whose failure is itself an answer; git() below throws instead. The real program is
// named by its full path, so a running ProcessRecorder does not log the fixture's own calls.
ProcessResult Repo::try_git(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{real_program("git").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, m_root);
}

// The output comes back as Git wrote it, with its final newline.
std::string Repo::git(const std::vector<std::string>& args) const
{
    auto result = try_git(args);
    if (result.exit_code != 0)
        setup_failed("git " + join(args) + " in " + m_root.string() + ": " + result.err);
    // A member of a local is not moved on return by itself, so the move is spelled out.
    return std::move(result.out);
}

// Only the working tree changes, and nothing is staged. Returning the repository lets calls be
// chained.
const Repo& Repo::write(const std::filesystem::path& relative, std::string_view content) const
{
    write_file(m_root / relative, content);
    return *this;
}

std::string Repo::read(const std::filesystem::path& relative) const
{
    auto text = files::read_all(m_root / relative);
    if (!text)
        setup_failed("could not read " + (m_root / relative).string());
    return std::move(*text);
}

// Takes a folder with its contents as well, and a path that does not exist is not a fault. The
// deletion reaches Git with the next commit(), which stages deletions too.
const Repo& Repo::remove(const std::filesystem::path& relative) const
{
    std::filesystem::remove_all(m_root / relative);
    return *this;
}

const Repo& Repo::make_executable(const std::filesystem::path& relative) const
{
    std::filesystem::permissions(m_root / relative,
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    return *this;
}

// The target comes first and is stored as given: a relative one is resolved from the link's own
// folder, and it need not exist.
const Repo& Repo::symlink(const std::filesystem::path& target, const std::filesystem::path& relative) const
{
    std::filesystem::create_directories((m_root / relative).parent_path());
    std::filesystem::create_symlink(target, m_root / relative);
    return *this;
}

const Repo& Repo::fifo(const std::filesystem::path& relative) const
{
    std::filesystem::create_directories((m_root / relative).parent_path());
    if (::mkfifo((m_root / relative).c_str(), 0644) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        setup_failed(files::error_text("mkfifo " + relative.string(), error));
    }
    return *this;
}

// Stages new, changed and deleted files alike, and makes a commit even when nothing changed.
// Returns the full id of the new commit.
std::string Repo::commit(const std::string& message) const
{
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
    return head();
}

// Other pending changes in the working tree go into the same commit, since commit() stages
// everything.
std::string Repo::commit_file(const std::filesystem::path& relative, std::string_view content,
                              const std::string& message) const
{
    write(relative, content);
    return commit(message);
}

std::string Repo::rev(const std::string& revision) const
{
    // The suffix follows an annotated tag to its commit, so the id is that of a commit whatever
    // kind of name is given. A revision that does not resolve throws.
    auto id = git({"rev-parse", "--verify", revision + "^{commit}"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return id;
}

std::string Repo::head() const { return rev("HEAD"); }

void Repo::branch(const std::string& name, const std::string& start) const { git({"branch", name, start}); }

void Repo::checkout(const std::string& name) const { git({"checkout", "-q", name}); }

Repo Repo::add_worktree(const std::string& branch) const
{
    auto dir = std::make_shared<TempDir>();
    auto root = std::filesystem::canonical(dir->path()) / "worktree";
    // An existing branch is checked out; otherwise it is created at the current HEAD. try_git is
    // used because a failure here just means that the branch does not exist. Git refuses a branch
    // that is already checked out in another worktree, which then throws.
    if (try_git({"rev-parse", "--verify", "-q", "refs/heads/" + branch}).exit_code == 0)
        git({"worktree", "add", "-q", root.string(), branch});
    else
        git({"worktree", "add", "-q", "-b", branch, root.string()});
    return Repo(std::move(dir), root);
}

Repo Repo::add_detached_worktree(const std::string& revision) const
{
    auto dir = std::make_shared<TempDir>();
    auto root = std::filesystem::canonical(dir->path()) / "worktree";
    // Detached, so it also works for the commit of a branch that is checked out elsewhere.
    git({"worktree", "add", "-q", "--detach", root.string(), revision});
    return Repo(std::move(dir), root);
}

void Repo::add_submodule(const Repo& module, const std::filesystem::path& relative) const
{
    // Needs the "file" protocol setting of GitConfigScope, as the module is a local path. The
    // command stages .gitmodules and the module itself, so the commit needs no add before it.
    git({"submodule", "add", "-q", module.root().string(), relative.string()});
    git({"commit", "-q", "-m", "add submodule " + relative.string()});
}

// Copies this repository to a bare one and registers the copy as "origin". The fetch creates the
// remote-tracking branches, and origin/HEAD is then pointed at the default branch, which must
// already exist here. A second call throws, because the remote is already there.
Repo Repo::make_origin(const std::string& default_branch) const
{
    auto dir = std::make_shared<TempDir>();
    auto root = std::filesystem::canonical(dir->path()) / "origin.git";
    git({"clone", "-q", "--bare", m_root.string(), root.string()});
    git({"remote", "add", "origin", root.string()});
    git({"fetch", "-q", "origin"});
    git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/" + default_branch});
    return Repo(std::move(dir), root);
}

// ---- ProcessRecorder --------------------------------------------------------------------

ProcessRecorder::ProcessRecorder() : m_bin(m_dir.path() / "bin"), m_log(m_dir.path() / "processes.log")
{
    std::filesystem::create_directories(m_bin);
    // Written before PATH changes, so real_program can recognise this folder from the moment it is
    // on PATH.
    write_file(m_bin / recorder_marker, "");
    write_file(m_log, "");
    for (const char* program : {"git", "ssh", "gh", "glab"}) {
        const auto real = real_program(program);
        // The wrapper names the real program by its full path, since a look-up by name would find
        // the wrapper again. exec replaces the shell, so process id, exit status and signals are
        // those of the program. One that is not installed answers with 127, as a shell does.
        install(program, real.empty() ? std::string("echo \"") + program + ": not installed\" >&2\nexit 127\n"
                                      : "exec " + shell_quote(real.string()) + " \"$@\"\n");
    }
    // Comes last and puts the folder in front, so the wrappers are found before the real programs.
    m_env.set("PATH", m_bin.string() + ":" + env_value("PATH").value_or("/usr/bin:/bin"));
}

void ProcessRecorder::install(const std::string& program, std::string_view body) const
{
    // The record is built in one variable and written with one printf, so records of
    // processes running at the same time do not interleave.
    const auto path = m_bin / program;
    std::string script = "#!/bin/sh\n";
    // The octal escapes are the unit and group separators, and \036 below is the record separator.
    // A call of "git status" in /r is logged as git, 037, status, 035, /r, 036.
    script += "us=$(printf '\\037'); gs=$(printf '\\035')\n";
    script += "record=" + shell_quote(program) + "\n";
    script += "for arg in \"$@\"; do record=\"$record$us$arg\"; done\n";
    script += "printf '%s%s%s\\036' \"$record\" \"$gs\" \"$PWD\" >> " + shell_quote(m_log.string()) + "\n";
    // Runs after the record is written, so a call is logged even when the body replaces the shell
    // or fails.
    script += body;
    write_file(path, script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Overwrites the wrapper of that name. The calls are still recorded, as install puts the recording
// in front of the script.
void ProcessRecorder::fake(const std::string& program, std::string_view script) const { install(program, script); }

std::vector<ProcessRecorder::Invocation> ProcessRecorder::invocations() const
{
    std::vector<Invocation> found;
    for (const auto& record : split(files::read_all(m_log).value_or(std::string()), record_separator)) {
        // Each record ends with its separator, so the split leaves an empty piece at the end.
        if (record.empty())
            continue;
        // The folder is the last field, so the search runs from the end and a separator inside an
        // argument does not cut the record short.
        const auto dir_at = record.rfind(group_separator);
        auto fields = split(std::string_view(record).substr(0, dir_at), unit_separator);
        Invocation invocation;
        invocation.program = fields.front();
        invocation.args.assign(fields.begin() + 1, fields.end());
        if (dir_at != std::string::npos)
            invocation.dir = record.substr(dir_at + 1);
        found.push_back(std::move(invocation));
    }
    return found;
}

std::vector<ProcessRecorder::Invocation> ProcessRecorder::invocations(std::string_view program) const
{
    auto all = invocations();
    std::erase_if(all, [&](const Invocation& i) { return i.program != program; });
    return all;
}

// Empties the log but leaves it in place; the wrappers append, so recording simply goes on.
void ProcessRecorder::clear() const { write_file(m_log, ""); }

// ---- FakeClient -------------------------------------------------------------------------

namespace {

// The rules are numbered folders under "rules", taken in the order of their names: each holds
// its globs ("arg.0", ...), its answers ("0/", ...) with their "out", "err", "code" and, for an
// endless one, "stream", the index of its last answer and its call counter. "calls" counts every
// call, and "input.N" is the input of call N.
constexpr std::string_view fake_client_script = R"sh(
matches() {
  rule=$1; shift
  k=0
  while [ -e "$rule/arg.$k" ]; do
    [ $# -gt 0 ] || return 1
    glob=$(cat "$rule/arg.$k")
    case $1 in $glob) ;; *) return 1 ;; esac
    shift; k=$((k + 1))
  done
}
until mkdir "$fake/lock" 2>/dev/null; do sleep 0.01; done
read -r call < "$fake/calls"; call=$((call + 1)); echo "$call" > "$fake/calls"
answer=
for candidate in "$fake"/rules/*; do
  [ -d "$candidate" ] || continue
  if matches "$candidate" "$@"; then
    read -r seen < "$candidate/calls"; echo $((seen + 1)) > "$candidate/calls"
    read -r last < "$candidate/last"
    [ "$seen" -gt "$last" ] && seen=$last
    answer=$candidate/$seen
    break
  fi
done
rmdir "$fake/lock"
cat > "$fake/input.$call"
if [ -z "$answer" ]; then
  printf 'fake %s: no answer for:' "${0##*/}" >&2; printf ' %s' "$@" >&2; echo >&2
  exit 97
fi
cat "$answer/err" >&2
cat "$answer/out"
if [ -e "$answer/stream" ]; then
  while cat "$answer/stream"; do :; done
  exit 141
fi
read -r code < "$answer/code"
exit "$code"
)sh";

// An endless answer is written in blocks of at least 64 KiB, so the loop does not start a
// process for every few bytes.
std::string stream_block(const std::string& out)
{
    // The loop below would not end with nothing to append.
    if (out.empty())
        setup_failed("an endless answer needs something to repeat");
    std::string block;
    // Whole copies are appended, so the text joins up from block to block: three bytes are
    // repeated 21,846 times, giving 65,538.
    while (block.size() < 64 * 1024)
        block += out;
    return block;
}

}  // namespace

FakeClient::FakeClient(const ProcessRecorder& recorder, std::string program)
    : m_recorder(recorder), m_program(std::move(program))
{
    // The counter must exist before the script is installed, because the script reads it on each
    // call. Until a rule is added, a call ends with code 97.
    write_file(m_dir.path() / "calls", "0\n");
    std::filesystem::create_directories(m_dir.path() / "rules");
    m_recorder.fake(m_program, "fake=" + shell_quote(m_dir.path().string()) + std::string(fake_client_script));
}

// The globs are matched against the first arguments, and further arguments are ignored, so an
// empty pattern matches each call. The first matching rule in the order of adding wins. Its
// answers are used in turn and the last one repeats: with two answers, the third call gets the
// second again.
FakeClient& FakeClient::on(const std::vector<std::string>& pattern, const std::vector<Answer>& answers)
{
    if (answers.empty())
        setup_failed("a rule of a fake client needs an answer");
    char name[16];
    // The zeros make the order of names, in which the script walks the folders, the order of
    // adding; without them "10" would come before "2".
    std::snprintf(name, sizeof name, "%06d", m_rules++);
    const auto rule = m_dir.path() / "rules" / name;
    // The folder appears whole: a call running now sees the rule complete or not at all.
    const auto building = m_dir.path() / (std::string(name) + ".new");
    for (std::size_t i = 0; i < pattern.size(); ++i)
        write_file(building / ("arg." + std::to_string(i)), pattern[i]);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto folder = building / std::to_string(i);
        write_file(folder / "out", answers[i].out);
        write_file(folder / "err", answers[i].err);
        write_file(folder / "code", std::to_string(answers[i].exit_code) + "\n");
        if (answers[i].endless)
            write_file(folder / "stream", stream_block(answers[i].out));
    }
    // The index of the last answer, at which the script stops advancing.
    write_file(building / "last", std::to_string(answers.size() - 1) + "\n");
    write_file(building / "calls", "0\n");
    std::filesystem::rename(building, rule);
    return *this;
}

// Returns one entry per call, in the order the calls were counted. A call is counted before its
// input is stored, so one that is still running may show an empty or partial input.
std::vector<std::string> FakeClient::inputs() const
{
    const auto count = std::stoi(files::read_all(m_dir.path() / "calls").value_or("0"));
    std::vector<std::string> found;
    for (int call = 1; call <= count; ++call)
        found.push_back(files::read_all(m_dir.path() / ("input." + std::to_string(call))).value_or(std::string()));
    return found;
}

}  // namespace orv::test
