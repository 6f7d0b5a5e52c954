/*
 * Installs a shell command that starts the running application, together with a desktop entry and
 * an icon. `prepare` gathers paths from the environment, and `Install::run` then picks the profile
 * files for the user's shell, asking zsh itself through a probe on a pseudo-terminal.
 * `update_profiles` appends the blocks, moves the new files into place and, when a step fails,
 * undoes the moves and rolls the profiles back. Files are written under temporary names and
 * renamed, and a marker in their text tells this command's files from the user's. A process-wide
 * lock lets one installation run at a time.
 */
#include "terminal_install/terminal_install.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "assets.h"
#include "files/io.h"

extern char** environ;

namespace orv::terminal_install {
namespace fs = std::filesystem;
using files::error_text;
using files::UniqueFd;
namespace {

// The length is given because the text holds NUL bytes: built from the pointer alone, the view
// would stop at the first one and be empty. One NUL, ten letters and one NUL make 12.
constexpr std::string_view config_marker{"\0ORV_CONFIG\0", 12};
constexpr std::string_view trace_start = "__ORV_STARTUP__0:";
constexpr std::string_view trace_end = "__<sourcetrace>";
constexpr std::size_t max_probe_output = 65'536;

// Installations run one at a time. One that ended abnormally leaves the lock marked, as a
// half-done installation may have left files in a state the next one must not build on.
struct InstallLock {
    std::mutex mutex;
    bool broken = false;
};
InstallLock& install_lock()
{
    static InstallLock lock;
    return lock;
}

// Reads from offset zero with `pread`, which leaves the descriptor's own position alone, so
// `roll_back` can read a profile again in full through the descriptor that was used to append to
// it.
Result<std::string> read_all(int fd)
{
    std::string out;
    char buffer[8192];
    off_t at = 0;
    for (;;) {
        const auto got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(error_text("read", errno));
        }
        if (got == 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// A missing file is a success without a value, which callers tell apart from an empty file and
// from one that cannot be read.
Result<std::optional<std::string>> read_file(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(error_text(path.string(), errno));
    }
    auto text = read_all(fd.get());
    if (!text)
        return tl::unexpected(text.error());
    return std::optional(std::move(*text));
}

Result<void> sync_fd(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return fail(error_text("sync", errno));
    }
    return {};
}

// `flags` lets the same code open a folder, whose sync makes a rename inside it durable.
Result<void> sync_path(const fs::path& path, int flags)
{
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd.valid())
        return fail(error_text(path.string(), errno));
    return sync_fd(fd.get());
}

// A file of this command's making at the path, not followed if it is a link.
bool is_own(const fs::path& path, std::string_view marker, bool marker_is_prefix)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const auto text = read_file(path);
    // A file that cannot be read counts as not ours, so doubt leads to leaving it alone.
    if (!text || !*text)
        return false;
    // The launcher carries its marker at the very start, while the desktop entry has it further
    // down.
    return marker_is_prefix ? (*text)->starts_with(marker) : (*text)->find(marker) != std::string::npos;
}

// A file moved into place: where the file it replaced waits until the installation is kept.
struct Placed {
    fs::path target;
    fs::path temporary;
    bool exchanged = false;  // the old file now sits at `temporary`
};

// Never over a user's file: into an empty place exclusively, over this command's own file by an
// atomic exchange, which is undone when the file taken out proves not to be this command's.
Result<Placed> place(const fs::path& temporary, const fs::path& target, std::string_view marker, bool is_prefix)
{
    // The rename and the check for an existing file are one step, so a file created at the last
    // moment is not overwritten.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Placed{target, temporary, false};
    if (errno != EEXIST)
        return fail(error_text("Cannot install " + target.string(), errno));
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        return fail(error_text("Cannot install " + target.string(), errno));
    // The check comes after the exchange because the file at `temporary` is then the very one that
    // was taken out; a check made on the target beforehand could be outdated by the time of the
    // rename.
    if (!is_own(temporary, marker, is_prefix)) {
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        // After the second exchange `temporary` holds the new text again, and removing it is left
        // to the caller.
        return fail(target.string() + " already exists and was not installed by this command");
    }
    return Placed{target, temporary, true};
}

// After an exchange the old file is swapped back first, so the last unlink removes the new one.
// Without an exchange the target is simply removed, and the last unlink normally finds nothing.
void undo(const Placed& placed)
{
    if (placed.exchanged)
        ::renameat2(AT_FDCWD, placed.temporary.c_str(), AT_FDCWD, placed.target.c_str(), RENAME_EXCHANGE);
    else
        ::unlink(placed.target.c_str());
    ::unlink(placed.temporary.c_str());
}

// Makes the placement final by deleting the replaced file. The target and its folder are then both
// synced, since syncing a file does not by itself make its directory entry durable.
Result<void> keep(const Placed& placed)
{
    if (placed.exchanged)
        ::unlink(placed.temporary.c_str());
    if (auto synced = sync_path(placed.target, O_RDONLY); !synced)
        return synced;
    return sync_path(placed.target.parent_path(), O_RDONLY | O_DIRECTORY);
}

// A temporary file beside the target holding the text.
Result<fs::path> write_temporary(const fs::path& folder, std::string_view text, mode_t mode)
{
    std::error_code ignored;
    // An error here needs no handling of its own: if the folder is missing, creating the file
    // below fails and reports it.
    fs::create_directories(folder, ignored);
    // The file has to be in the target's folder because `renameat2` cannot move a file from one
    // file system to another.
    auto pattern = (folder / ".tmpXXXXXX").string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid())
        return fail(error_text("Cannot create a file in " + folder.string(), errno));
    if (const int error = files::write_all(fd.get(), text); error != 0) {
        ::unlink(pattern.c_str());
        return fail(error_text("Cannot write " + pattern, error));
    }
    // `mkostemp` creates the file readable and writable by its owner only. `fchmod` then sets the
    // exact mode, which the umask does not narrow.
    if (::fchmod(fd.get(), mode) != 0 || !sync_fd(fd.get())) {
        const int error = errno;
        ::unlink(pattern.c_str());
        return fail(error_text("Cannot write " + pattern, error));
    }
    // From here the caller owns the file on disk and must either move it into place or unlink it.
    return fs::path(pattern);
}

// What `roll_back` needs to restore one profile. The descriptor stays open for the whole attempt,
// so the file can be recognised even if its path comes to name another.
struct ProfileEdit {
    fs::path path;
    // The whole text before the append; its size is the length the file is cut back to.
    std::string prior;
    // The bytes that really went out, which may be only part of the block if a write failed.
    std::string appended;
    UniqueFd file;
    // True when this installation created the file, so that undoing means removing it rather than
    // shortening it.
    bool created = false;
};

// Restores the profiles and returns one message for each problem met; an empty list means that
// nothing went wrong. A problem with one file does not stop the work on the others.
std::vector<std::string> roll_back(std::vector<ProfileEdit>& edits)
{
    std::vector<std::string> records;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        if (!edit->created && edit->appended.empty())
            continue;
        const auto record = [&](std::string message) { records.push_back(edit->path.string() + ": " + message); };
        const auto content = read_all(edit->file.get());
        if (!content) {
            record(content.error().message);
            continue;
        }
        // Cutting the file is right only if it holds exactly the old text and our addition. With a
        // prior of "a\n" and an appended "b\n" it must read "a\nb\n", and it is then cut to 2
        // bytes; an edit made by anyone else in the meantime would be lost, so such a file stays
        // as it is.
        if (*content != edit->prior + edit->appended) {
            record("changed during installation; left untouched");
            continue;
        }
        if (!edit->created) {
            int status = 0;
            while ((status = ::ftruncate(edit->file.get(), static_cast<off_t>(edit->prior.size()))) != 0 &&
                   errno == EINTR) {
            }
            if (status != 0) {
                record(error_text(errno));
                continue;
            }
            if (auto synced = sync_fd(edit->file.get()); !synced)
                record(synced.error().message);
            continue;
        }
        struct stat open_info {};
        struct stat path_info {};
        // `unlink` works by name, so the path must still lead to the file that was opened: the
        // same device and inode, and not a link. Otherwise somebody else's replacement would be
        // deleted.
        if (::fstat(edit->file.get(), &open_info) != 0 || ::lstat(edit->path.c_str(), &path_info) != 0 ||
            !S_ISREG(path_info.st_mode) || open_info.st_dev != path_info.st_dev ||
            open_info.st_ino != path_info.st_ino) {
            record("replaced during installation; left untouched");
            continue;
        }
        if (::unlink(edit->path.c_str()) != 0)
            record(error_text(errno));
    }
    return records;
}

// Opens every profile and records its text before any of them is changed, so a file that cannot be
// opened stops the installation before the first append. On success `edits` matches `entries`
// index by index.
Result<void> open_profiles(const std::vector<ProfileEntry>& entries, std::vector<ProfileEdit>& edits)
{
    for (const auto& entry : entries) {
        std::error_code ignored;
        fs::create_directories(entry.path.parent_path(), ignored);
        ProfileEdit edit;
        edit.path = entry.path;
        // O_EXCL makes success mean that the file is new, which is how `created` is known without
        // a separate check. O_APPEND sends each write to the current end, even if another program
        // has lengthened the file since.
        edit.file = UniqueFd(::open(entry.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        edit.created = edit.file.valid();
        // The second open leaves out O_CREAT, so a file that vanished between the two calls is an
        // error instead of being created without `created` being set.
        if (!edit.created && errno == EEXIST)
            edit.file = UniqueFd(::open(entry.path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
        if (!edit.file.valid())
            return fail(error_text("Cannot update " + entry.path.string(), errno));
        struct stat info {};
        const bool regular = ::fstat(edit.file.get(), &info) == 0 && S_ISREG(info.st_mode);
        const bool created = edit.created;
        auto prior = regular ? read_all(edit.file.get()) : Result<std::string>(std::string());
        // The edit is stored before the failures below return, so that `roll_back` also sees a
        // file that was created just now.
        edits.push_back(std::move(edit));
        if (!regular) {
            edits.back().created = created;
            return fail(entry.path.string() + " must be a regular file");
        }
        if (!prior)
            return tl::unexpected(prior.error());
        edits.back().prior = std::move(*prior);
    }
    return {};
}

// Relies on the matching order left by `open_profiles`, and stops at the first failure.
Result<void> append_blocks(const std::vector<ProfileEntry>& entries, std::vector<ProfileEdit>& edits)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto block = entries[i].block;
        const auto written = files::write_all_counted(edits[i].file.get(), block);
        // What went out is recorded even on failure, so that the roll-back knows the file as it is.
        edits[i].appended.append(block.substr(0, written.bytes));
        if (written.error != 0)
            return fail(error_text("Cannot update " + entries[i].path.string(), written.error));
        if (auto synced = sync_fd(edits[i].file.get()); !synced)
            return synced;
    }
    return {};
}

std::string whole_message(const Error& error) { return error.message; }

// ---- the zsh probe ----

struct Child {
    // Zero or below means that there is no process to stop.
    pid_t pid = -1;
    ~Child() { stop(); }
    // Kills the process group rather than one process, so programs started by the startup files go
    // too unless they moved to another group. The child's `setsid` makes its pid the group's
    // number. Waiting afterwards leaves no zombie, and clearing `pid` makes a second call
    // harmless.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
};

// The old HOME, PS4 and ZDOTDIR are left out before the new ones are added, so none appears twice.
// ZDOTDIR stays absent when the installation has none, which lets zsh fall back to HOME.
std::vector<std::string> probe_environment(const Install& install)
{
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("HOME=") || text.starts_with("PS4=") || text.starts_with("ZDOTDIR="))
            continue;
        out.emplace_back(text);
    }
    out.push_back("HOME=" + install.home.string());
    out.push_back("PS4=" + std::string(zsh_trace_prompt));
    if (install.zdotdir)
        out.push_back("ZDOTDIR=" + *install.zdotdir);
    return out;
}

// Finds the startup file called `name`. A traced path with that file name wins; failing that, the
// answer is `name` inside the reported folder. For ".zshrc" and the folder "/home/u/zsh", with no
// matching trace, it is "/home/u/zsh/.zshrc".
Result<fs::path> probe_answer(std::string_view output, std::string_view name)
{
    // The last marker is used, so the same bytes printed earlier by a startup file do not count.
    const auto marker = output.rfind(config_marker);
    if (marker == std::string_view::npos)
        return fail("Missing zsh config folder");
    const auto folder_start = marker + config_marker.size();
    const auto folder_end = output.find('\0', folder_start);
    if (folder_end == std::string_view::npos)
        return fail("Incomplete zsh config folder");
    const auto folder = output.substr(folder_start, folder_end - folder_start);
    if (folder.empty() || folder.front() != '/')
        return fail("ZDOTDIR must name an absolute folder");
    std::size_t at = 0;
    while ((at = output.find(trace_start, at)) != std::string_view::npos) {
        const auto path_start = at + trace_start.size();
        const auto path_end = output.find(trace_end, path_start);
        if (path_end == std::string_view::npos)
            break;
        const fs::path sourced(std::string(output.substr(path_start, path_end - path_start)));
        if (sourced.filename() == name) {
            if (sourced.empty() || !sourced.is_absolute())
                return fail("zsh startup path must be absolute");
            return sourced;
        }
        // The search goes on from the end of this path, so the first match in the order of the
        // output is the one returned.
        at = path_end;
    }
    return fs::path(std::string(folder)) / std::string(name);
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string opened again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view path)
{
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The header is also the prefix by which `is_own` recognises a launcher, so after a change to it,
// launchers installed earlier count as foreign and are refused. `exec` replaces the shell, and
// "$@" passes each argument on unsplit.
std::string launcher_body(const fs::path& application)
{
    return std::string(launcher_header) + "exec " + shell_quoted(application.string()) + " \"$@\"\n";
}

// Escapes in two layers. /opt/a$b is first quoted as "/opt/a\$b", and then its backslash is
// doubled, giving "/opt/a\\$b". A percent sign is doubled as well, because it introduces field
// codes such as %U.
std::string desktop_exec_argument(std::string_view path)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (path.find_first_of(reserved) == std::string_view::npos) {
        quoted = path;
    } else {
        quoted = "\"";
        for (const char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // The Exec value is a string first: its own escapes apply before the quoting is read.
    std::string out;
    for (const char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// The marker line must stay in the text: a later installation looks for it before replacing the
// entry.
std::string desktop_entry(const fs::path& launcher)
{
    return "[Desktop Entry]\nType=Application\nName=Orv\nGenericName=Code Editor\nComment=Read, review and edit code\n"
           "Exec=" +
           desktop_exec_argument(launcher.string()) +
           " --from-desktop %U\nIcon=orv\nTerminal=false\nStartupWMClass=orv\n"
           "Categories=Development;TextEditor;\nMimeType=text/plain;inode/directory;\n" +
           std::string(desktop_marker) + "\n";
}

Result<Install> prepare()
{
    Install install;
    // An empty HOME is treated like a missing one, and the user database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home) {
        install.home = home;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
            return fail("Cannot find your home folder");
        install.home = found->pw_dir;
    }
    std::error_code error;
    // The link leads to the executable of the running process, so the launcher will start this
    // very program.
    install.application = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(error.message());
    for (const auto& part : install.application) {
        if (part == "AppTranslocation")
            return fail("Move Orv to Applications and reopen it before installing the terminal command");
    }
    const char* shell = std::getenv("SHELL");
    if (!shell)
        return fail("SHELL is not set; configure your login shell first: environment variable not found");
    install.shell = shell;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    install.config_home = config && *config ? fs::path(config) : install.home / ".config";
    // An empty ZDOTDIR is kept as set, unlike the empty XDG variables, and is passed on to the
    // probe as it is.
    if (const char* zdotdir = std::getenv("ZDOTDIR"))
        install.zdotdir = zdotdir;
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over for the default, just like an empty one.
    install.data_home = data && *data && fs::path(data).is_absolute() ? fs::path(data) : install.home / ".local/share";
    // Without the asset `icon_png` stays empty, and `update_profiles` then skips the icon.
    if (const auto icon = assets::Assets::load("app-icons/png/macos-256.png"))
        install.icon_png.assign(reinterpret_cast<const char*>(icon->data()), icon->size());
    return install;
}

// Starts the shell on a new pseudo-terminal, lets it read its startup files and works out the path
// of `name` from what it prints. Fails on a time-out, on too much output or on a non-zero exit
// status; `child` kills and reaps a shell still running at any early return.
Result<fs::path> Install::zsh_probe(std::string_view option, std::string_view name) const
{
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return fail(error_text("pseudo-terminal", errno));
    const char* slave_name = ::ptsname(master.get());
    if (!slave_name)
        return fail(error_text("pseudo-terminal", errno));
    UniqueFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid())
        return fail(error_text("pseudo-terminal", errno));
    termios mode{};
    if (::tcgetattr(slave.get(), &mode) != 0)
        return fail(error_text("terminal mode", errno));
    ::cfmakeraw(&mode);
    // Raw mode turns off echo and output processing, so newlines are not rewritten and the bytes
    // arrive as the shell wrote them.
    if (::tcsetattr(slave.get(), TCSANOW, &mode) != 0)
        return fail(error_text("terminal mode", errno));

    const std::vector<std::string> arguments{shell, std::string(option),          "-o", "SOURCE_TRACE",
                                             "-c",  std::string(zsh_probe_script)};
    const auto environment = probe_environment(*this);
    // The pointer arrays are built before the fork because allocating memory between fork and exec
    // can deadlock in a program with several threads. They point into `arguments` and
    // `environment`, which must not change until the exec.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const auto home_text = home.string();

    Child child;
    int start_pipe[2];
    // Close-on-exec makes the pipe report the outcome: a successful exec closes the child's end
    // and the parent reads zero bytes, while a failure delivers one int holding the errno.
    if (::pipe2(start_pipe, O_CLOEXEC) != 0)
        return fail(error_text("Cannot read zsh startup settings", errno));
    UniqueFd start_read(start_pipe[0]);
    UniqueFd start_write(start_pipe[1]);
    child.pid = ::fork();
    if (child.pid < 0)
        return fail(error_text("Cannot read zsh startup settings", errno));
    if (child.pid == 0) {
        // Only async-signal-safe calls until exec; a failure reports its errno on the pipe.
        int failure = 0;
        // The order matters: only a session leader can take a controlling terminal, so `setsid`
        // comes before TIOCSCTTY. The first call to fail skips the rest.
        if (::setsid() < 0 || ::ioctl(slave.get(), TIOCSCTTY, 0) < 0 || ::dup2(slave.get(), 0) < 0 ||
            ::dup2(slave.get(), 1) < 0 || ::dup2(slave.get(), 2) < 0 || ::chdir(home_text.c_str()) != 0)
            failure = errno;
        if (failure == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            failure = errno;
        }
        (void)!::write(start_pipe[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe after a successful exec.
    start_write.reset();
    // While the parent held the slave open, the master would not report that the shell's side had
    // closed.
    slave.reset();
    int start_error = 0;
    if (::read(start_read.get(), &start_error, sizeof start_error) == sizeof start_error) {
        child.stop();
        return fail(error_text("Cannot read zsh startup settings", start_error));
    }
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    const auto started = std::chrono::steady_clock::now();
    std::string output;
    bool open = true;
    std::optional<int> status;
    for (;;) {
        bool got = false;
        while (open) {
            char buffer[4096];
            const auto read = ::read(master.get(), buffer, sizeof buffer);
            if (read > 0) {
                output.append(buffer, static_cast<std::size_t>(read));
                got = true;
                // Checked after each read, so `output` can pass the limit by less than one buffer
                // before the probe is given up.
                if (output.size() > max_probe_output)
                    return fail("zsh startup produced too much output");
                continue;
            }
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Linux reports EIO on the master once the last slave descriptor is closed, so here it
            // means the end of output and not a failure.
            if (read == 0 || errno == EIO) {
                open = false;
                break;
            }
            return fail(error_text("zsh startup", errno));
        }
        if (!status) {
            int raw = 0;
            const auto reaped = ::waitpid(child.pid, &raw, WNOHANG);
            if (reaped == child.pid) {
                status = raw;
                // The pid has been reaped and may be given to another process, so `child` must no
                // longer signal it.
                child.pid = -1;
            }
        }
        // The exit alone does not end the loop: if this pass read something, another follows to
        // collect more. If the terminal is still open but quiet, the loop ends too, so a
        // background process holding it cannot delay the answer.
        if (status && (!open || !got))
            break;
        if (std::chrono::steady_clock::now() - started > probe_limit)
            return fail("zsh startup did not finish within five seconds; check your startup files and try again");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 77)
        return fail("zsh disables startup files with unsetopt RCS; enable RCS before installing the terminal command");
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 78)
        return fail("zsh startup changes tracing settings; cannot safely locate its configuration files");
    // A shell ended by a signal has no exit status and is caught here as well.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail("Cannot read zsh startup settings; check .zshenv and try again");
    return probe_answer(output, name);
}

// Appends to the profiles, then places the launcher, the desktop entry and the icon, and finally
// makes the placements final. `temporary_launcher` must be in the launcher's folder; the caller
// removes it if this fails.
Result<void> Install::update_profiles(const std::vector<ProfileEntry>& entries, const fs::path& temporary_launcher,
                                      const fs::path& launcher) const
{
    std::vector<ProfileEdit> edits;
    std::vector<Placed> placed;
    // A lambda, so that each early return inside it reaches the one clean-up below.
    const auto attempt = [&]() -> Result<void> {
        if (auto opened = open_profiles(entries, edits); !opened)
            return opened;
        if (auto appended = append_blocks(entries, edits); !appended)
            return appended;
        auto moved = place(temporary_launcher, launcher, launcher_header, true);
        if (!moved)
            return fail("Cannot install the terminal launcher: " + moved.error().message);
        placed.push_back(*moved);
        // The desktop's way in to the same launcher, and its icon.
        const auto applications = data_home / "applications";
        auto entry = write_temporary(applications, desktop_entry(launcher), 0644);
        if (!entry)
            return tl::unexpected(entry.error());
        auto entry_placed = place(*entry, applications / "orv.desktop", desktop_marker, false);
        // A failed `place` leaves the temporary file behind, and it is not in `placed`, so it has
        // to be removed here.
        if (!entry_placed) {
            ::unlink(entry->c_str());
            return tl::unexpected(entry_placed.error());
        }
        placed.push_back(*entry_placed);
        if (!icon_png.empty()) {
            const auto icons = data_home / "icons/hicolor/256x256/apps";
            const auto icon_path = icons / "orv.png";
            const auto existing = read_file(icon_path);
            // A different icon there is someone else's: it stays, and the entry still finds an icon.
            if (existing && !*existing) {
                auto icon = write_temporary(icons, icon_png, 0644);
                if (!icon)
                    return tl::unexpected(icon.error());
                // An icon that appeared since the check is also left alone: EEXIST drops our copy
                // without failing the installation.
                if (::renameat2(AT_FDCWD, icon->c_str(), AT_FDCWD, icon_path.c_str(), RENAME_NOREPLACE) != 0) {
                    ::unlink(icon->c_str());
                    if (errno != EEXIST)
                        return fail(error_text("Cannot install " + icon_path.string(), errno));
                } else {
                    placed.push_back({icon_path, *icon, false});
                }
            }
        }
        // Runs only once everything is in place, because `keep` deletes the replaced files that
        // `undo` would need.
        for (const auto& file : placed) {
            if (auto kept = keep(file); !kept)
                return kept;
        }
        return {};
    };
    auto result = attempt();
    if (result)
        return {};
    // Goes backwards through what was really placed, and before the profiles are restored, so the
    // steps are undone in the reverse of their order.
    for (auto file = placed.rbegin(); file != placed.rend(); ++file)
        undo(*file);
    const auto records = roll_back(edits);
    if (records.empty())
        return result;
    std::string joined;
    for (const auto& record : records)
        joined += (joined.empty() ? "" : ", ") + record;
    return fail(whole_message(result.error()) + "; could not restore shell configuration: " + joined);
}

Result<fs::path> Install::run() const
{
    auto& lock = install_lock();
    const std::lock_guard held(lock.mutex);
    if (lock.broken)
        return fail("Another installation failed; restart Orv and try again");
    // Marked before the work starts and cleared only when it ends in the normal way, so an
    // exception leaves the mark standing.
    lock.broken = true;
    // Declared after `held`, so it is destroyed first and `broken` is still changed under the
    // mutex.
    struct Mend {
        bool& broken;
        bool done = false;
        ~Mend()
        {
            if (done)
                broken = false;
        }
    } mend{lock.broken};

    const auto result = [&]() -> Result<fs::path> {
        if (home.empty() || !home.is_absolute() || application.empty() || !application.is_absolute())
            return fail("Installation paths must be absolute");
        struct stat info {};
        if (::stat(application.c_str(), &info) != 0)
            return fail("Cannot read the Orv application: " + error_text(errno));
        if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0)
            return fail("Orv must be installed as an executable file");
        const auto kind = fs::path(shell).filename().string();
        std::vector<ProfileEntry> entries;
        if (kind == "fish") {
            entries.push_back({config_home / "fish/config.fish", fish_block});
        } else if (kind == "bash") {
            fs::path login = home / ".profile";
            // A bash login shell reads only the first of these that it can, so the block goes into
            // the one already present. Creating a .bash_profile next to an existing .profile would
            // stop the latter from being read.
            for (const auto* name : {".bash_profile", ".bash_login", ".profile"}) {
                std::error_code error;
                if (fs::exists(home / name, error)) {
                    login = home / name;
                    break;
                }
            }
            entries.push_back({login, posix_block});
            // Interactive bash shells that are not login shells read this file instead.
            entries.push_back({home / ".bashrc", posix_block});
        } else if (kind == "zsh") {
            // Two runs are needed because .zlogin is read only by login shells: "-i" finds the
            // interactive file and "-li" the login one.
            auto rc = zsh_probe("-i", ".zshrc");
            if (!rc)
                return tl::unexpected(rc.error());
            auto login = zsh_probe("-li", ".zlogin");
            if (!login)
                return tl::unexpected(login.error());
            entries.push_back({*rc, posix_block});
            entries.push_back({*login, posix_block});
        } else {
            return fail("Unsupported shell. Use zsh, bash, or fish to install the terminal command");
        }
        const auto launcher = home / ".local/bin/orv";
        // Were they the same path, the launcher would take the application's place and then start
        // itself.
        if (application == launcher)
            return fail("The application must be outside the terminal launcher location");
        const auto body = launcher_body(application);
        struct stat existing {};
        if (::lstat(launcher.c_str(), &existing) == 0) {
            // An early refusal, before any file is changed; `place` checks again at the moment of
            // the exchange.
            if (!is_own(launcher, launcher_header, true))
                return fail(launcher.string() + " already exists and was not installed by this command");
        } else if (errno != ENOENT) {
            return fail(error_text(launcher.string(), errno));
        }
        std::vector<ProfileEntry> kept;
        for (const auto& entry : entries) {
            if (entry.path.empty() || !entry.path.is_absolute())
                return fail("Shell configuration paths must be absolute");
            const auto text = read_file(entry.path);
            if (!text)
                return fail("Cannot read " + entry.path.string() + ": " + text.error().message);
            // A profile that already ends with the block is skipped, so repeating the installation
            // does not add it twice. If other text follows the block, it is appended again.
            if (!(*text && (*text)->ends_with(entry.block)))
                kept.push_back(entry);
        }
        auto temporary = write_temporary(launcher.parent_path(), body, 0755);
        if (!temporary)
            return tl::unexpected(temporary.error());
        // Called even when `kept` is empty, so that a repeated installation still renews the
        // launcher and the desktop entry.
        if (auto updated = update_profiles(kept, *temporary, launcher); !updated) {
            ::unlink(temporary->c_str());
            return tl::unexpected(updated.error());
        }
        return launcher;
    }();
    // Reached on an ordinary failure as well: such an installation has done its clean-up, and the
    // next may start without a restart.
    mend.done = true;
    return result;
}

}  // namespace orv::terminal_install
