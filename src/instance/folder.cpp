/*
 * Works out which runtime folder a start belongs to and handles the lock file in it. runtime_dir
 * joins the host, the user and login session, and the resolved config and recovery folders, hashes
 * them, and makes a folder named after the hash, so starts that agree on all of these meet in one
 * place. open_lock, try_lock and lease_active then work on that folder's lock file, where flock
 * says who holds the instance and a modification time in the future reserves it. The waits are
 * shared by the whole process behind a mutex.
 */
#include "instance/folder.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/log.h"

namespace orv::instance {

namespace fs = std::filesystem;

namespace {

// Threads of a running owner read the waits while a test may shorten them: each read takes a copy
// under the lock.
struct SharedTimings {
    std::mutex mutex;
    Timings value;
};

SharedTimings& current_timings()
{
    // A local static is built on first use, and C++ makes that safe between threads, so no
    // start-up order matters.
    static SharedTimings shared;
    return shared;
}

spdlog::logger& logger() { return log::target("orv::instance"); }

std::optional<fs::path> password_home()
{
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, so both are tested. The strings in
    // entry point into buffer, which is why the folder is copied into a path before returning.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> general_home()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return fs::path(home);
    return password_home();
}

Result<void> shared_temp_error()
{
    return fail("Could not find the user home directory, and the runtime directory is shared");
}

Result<void> check_temp(const fs::path& temp)
{
    struct stat info {};
    if (::stat(temp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return shared_temp_error();
    // Refuses a folder owned by someone else or writable by group or others: the usual /tmp with
    // mode 1777 fails, since 1777 & 0022 is 0022, while an own folder with 0755 passes.
    if (info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0)
        return shared_temp_error();
    return {};
}

// Tidies the path by its text alone, without asking the file system: "/a/./b//../c" becomes
// "/a/c". A ".." after a link therefore removes the link's name, not a level of its target.
std::string lexical(const fs::path& absolute)
{
    std::vector<std::string> components;
    const std::string text = absolute.string();
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (!components.empty() && components.back() != "..")
                components.pop_back();
            // Directly after the root ".." is dropped; the path is absolute, so nothing else.
            continue;
        }
        components.push_back(std::move(component));
    }
    std::string out;
    for (const auto& component : components)
        out += "/" + component;
    return out.empty() ? "/" : out;
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out += fmt::format("{:02x}", bytes[i]);
    return out;
}

}  // namespace

Timings timings()
{
    auto& shared = current_timings();
    const std::lock_guard lock(shared.mutex);
    return shared.value;
}

void set_timings(const Timings& value)
{
    auto& shared = current_timings();
    const std::lock_guard lock(shared.mutex);
    shared.value = value;
}

std::optional<fs::path> real(const fs::path& path)
{
    // With a null buffer realpath allocates the result, so it has to be freed once the path has
    // copied it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

Result<std::string> read_limited(int fd, std::size_t limit)
{
    std::string text;
    char chunk[65536];
    while (text.size() < limit) {
        // Asks for no more than is left under the limit, so the text never exceeds it. A longer
        // file is no error: the caller gets its first bytes and is not told of the rest.
        const auto got = ::read(fd, chunk, std::min(sizeof chunk, limit - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(files::error_text("read", errno));
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

RuntimeFacts this_process_facts()
{
    // The password entry goes before HOME, so starts whose HOME differs still agree on the folder.
    // HOME counts only when the entry gives nothing.
    RuntimeFacts facts;
    // Tests of the real program keep its runtime folder out of the user's own home.
    if (const char* home = std::getenv("ORV_TEST_RUNTIME_HOME"); home != nullptr && home[0] != '\0')
        facts.home = fs::path(home);
    else
        facts.home = password_home();
    if (!facts.home)
        facts.home = general_home();
    std::error_code ignored;
    // This overload returns an empty path on failure instead of throwing, which the next test
    // relies on.
    facts.temp = fs::temp_directory_path(ignored);
    if (facts.temp.empty())
        facts.temp = "/tmp";
    return facts;
}

std::string host_identity()
{
    // The boot id changes with every boot, so a folder never outlives the boot it was made in.
    std::ifstream boot("/proc/sys/kernel/random/boot_id", std::ios::binary);
    std::string id;
    std::getline(boot, id);
    while (!id.empty() && (id.back() == '\0' || id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    if (!id.empty())
        return id;
    // One byte is held back so the name always ends in a zero. The padding goes into the hash, so
    // trimming it would change the folder's name.
    std::string name(256, '\0');
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name;  // the whole zero-padded buffer
}

std::string session_scope()
{
    std::string scope = "orv-uid" + std::to_string(::geteuid());
    // The login session's audit id: unlike getsid(), it survives the new session that a detached
    // start makes, so the detached owner and later starts from the same login meet.
    std::ifstream file("/proc/self/sessionid");
    unsigned long long session = 0;
    // The kernel reports 4294967295 when no login session is set; such starts share one scope per
    // user. User 1000 in session 26 gets "orv-uid1000-s1a".
    if (file >> session && session != 0xFFFFFFFFull)
        scope += fmt::format("-s{:x}", session);
    return scope;
}

Result<fs::path> runtime_dir(const fs::path& config_folder, const fs::path& recovery_folder)
{
    return runtime_dir(config_folder, recovery_folder, this_process_facts());
}

Result<fs::path> runtime_dir(const fs::path& config_folder, const fs::path& recovery_folder, const RuntimeFacts& facts)
{
    fs::path base;
    std::string host;
    // With a home, the base is made and the host identified; without one, only a temp folder that
    // passes check_temp will do, and the host part stays empty.
    if (facts.home) {
        base = *facts.home / ".orv-runtime";
        if (auto made = private_dir(base); !made)
            return tl::unexpected(made.error());
        host = host_identity();
        if (host.empty())
            return fail("Could not identify this host");
    } else {
        if (auto checked = check_temp(facts.temp); !checked)
            return tl::unexpected(checked.error());
        base = facts.temp / "orv-runtime";
    }
    auto config = spelled(config_folder);
    if (!config)
        return tl::unexpected(config.error());
    auto recovery = spelled(recovery_folder);
    if (!recovery)
        return tl::unexpected(recovery.error());

    // A path cannot hold a zero byte, so the separators keep the two folders apart: without them
    // "/a" with "/b/c" and "/a/b" with "/c" would hash alike. Every start must join the parts in
    // this same order to reach the same folder.
    std::string input = host;
    input += '\0';
    input += session_scope();
    input += '\0';
    input += config->string();
    input += '\0';
    input += recovery->string();

    // In the temp case this is what creates the base; in the home case it checks the folder again
    // after spelled may have made others.
    if (auto made = private_dir(base); !made)
        return tl::unexpected(made.error());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // The first 16 hex digits, 8 bytes of the digest, keep the name short for the socket path
    // limit below.
    const fs::path runtime = base / hex(digest, sizeof digest).substr(0, 16);
    if (auto made = private_dir(runtime); !made)
        return tl::unexpected(made.error());
    const auto socket = socket_path(runtime).string();
    // 103 characters pass and 104 are refused. The folder name and "/sock" add 22 to the base,
    // which leaves it at most 81.
    if (socket.size() >= socket_path_limit)
        return fail("Runtime path is too long for a socket: " + socket);
    return runtime;
}

Result<void> private_dir(const fs::path& path)
{
    // An existing folder is accepted here and judged by the checks below. Only the last component
    // is made, so the parent must exist.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(files::error_text("Could not create " + path.string(), errno));
    struct stat info {};
    // lstat does not follow a link, so a link to a folder is refused as well.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail("Invalid Orv runtime directory");
    // Wrong permissions are reported, not repaired: 0750 fails because 0750 & 0077 leaves 0050.
    if ((info.st_mode & 0077) != 0 || info.st_uid != ::geteuid())
        return fail("Orv runtime directory must be private to the current user");
    return {};
}

Result<fs::path> spelled(const fs::path& path)
{
    fs::path absolute = path;
    if (!path.is_absolute()) {
        std::error_code error;
        const auto here = fs::current_path(error);
        if (error)
            return fail("Could not read the current folder: " + error.message());
        absolute = here / path;
    }
    const std::string normal = lexical(absolute);
    if (auto resolved = real(normal))
        return *resolved;
    std::error_code error;
    // realpath needs the folder to exist. Making it now gives a first start the same resolved
    // name, and so the same hash, as later ones; if that fails, the tidied text has to serve.
    fs::create_directories(normal, error);
    if (!error) {
        if (auto resolved = real(normal))
            return *resolved;
        error = std::error_code(errno, std::generic_category());
    }
    logger().debug("Could not make {} to learn its spelling: {}", normal, error.message());
    return fs::path(normal);
}

std::optional<int> take_lock_fd(std::vector<std::string>& arguments)
{
    // take_number removes the option as soon as its number parses, so "--lock-fd -1" leaves the
    // arguments too, though nothing is returned for it.
    const auto fd = take_number<int>(arguments, "--lock-fd");
    if (!fd || *fd < 0 || ::fcntl(*fd, F_GETFD) == -1)
        return std::nullopt;
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Takes over the handed descriptor whatever the outcome, so the caller must not close it or use it
// afterwards except through the result.
Result<files::UniqueFd> open_lock(const fs::path& runtime, std::optional<int> handed)
{
    // The folder is checked to be private whenever it is made or reused, not only when its name
    // was first derived: it may have been replaced in between.
    std::error_code error;
    fs::create_directories(runtime.parent_path(), error);
    auto made = error ? Result<void>(fail("Could not create " + runtime.string() + ": " + error.message()))
                      : private_dir(runtime);
    if (!made) {
        if (handed)
            ::close(*handed);
        return tl::unexpected(made.error());
    }
    const auto path = lock_path(runtime);
    if (handed) {
        files::UniqueFd fd(*handed);
        struct stat held {};
        struct stat file {};
        // Device and inode must both match, because the path may by now name another file. The
        // handed descriptor is preferred since a flock belongs to the open file: it may carry the
        // lock already, and a fresh open would compete with it.
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &file) == 0 && held.st_dev == file.st_dev &&
            held.st_ino == file.st_ino)
            return fd;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(files::error_text("Could not open " + path.string(), errno));
    return files::UniqueFd(fd);
}

Result<LockAttempt> try_lock(int fd)
{
    // Never waits for another holder. Asking again on an open file that already has the lock
    // succeeds, so a handed descriptor that carries it gives Held.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return LockAttempt::Busy;
        return fail(files::error_text("Could not lock the instance", errno));
    }
    return LockAttempt::Held;
}

WallTime wall_now()
{
    WallTime now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

WallTime wall_after(milliseconds delay)
{
    const WallTime now = wall_now();
    constexpr long long billion = 1'000'000'000LL;
    // Adding in nanoseconds carries into the seconds by itself: 10 s and 900,000,000 ns plus 200
    // ms gives 11 s and 100,000,000 ns.
    const long long total = static_cast<long long>(now.tv_sec) * billion + now.tv_nsec + delay.count() * 1'000'000LL;
    long long seconds = total / billion;
    long long nanos = total % billion;
    // Division truncates towards zero, so a total before the epoch leaves negative nanoseconds,
    // which a timespec may not hold: -1 becomes -1 s and 999,999,999 ns.
    if (nanos < 0) {
        nanos += billion;
        --seconds;
    }
    return WallTime{static_cast<time_t>(seconds), static_cast<long>(nanos)};
}

bool same_time(const WallTime& a, const WallTime& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

Result<void> set_modified(int fd, const WallTime& when)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    if (::futimens(fd, times) != 0)
        return fail(files::error_text("Could not set the lock file's time", errno));
    return {};
}

bool lease_active(const fs::path& runtime)
{
    struct stat info {};
    if (::stat(lock_path(runtime).c_str(), &info) != 0)
        return false;
    const WallTime now = wall_now();
    const auto to_ns = [](const WallTime& t) { return static_cast<long double>(t.tv_sec) * 1e9L + t.tv_nsec; };
    const long double ahead = to_ns(info.st_mtim) - to_ns(now);
    // A time in the past means no lease. With the default span of 23 s, a file dated 22 s ahead is
    // reserved, while one dated 30 s ahead, as after the clock was set back, is ignored. A missing
    // file counts as no lease too.
    return ahead >= 0 && ahead <= static_cast<long double>(timings().lease_span.count()) * 1e6L;
}

void pause_for(milliseconds delay)
{
    const auto until = Monotonic::now() + delay;
    for (;;) {
        // Measured against a fixed end, so interruptions do not lengthen the wait. The cast drops
        // fractions, so the pause can end up to a millisecond early.
        const auto left = std::chrono::duration_cast<milliseconds>(until - Monotonic::now());
        if (left.count() <= 0)
            return;
        ::poll(nullptr, 0, static_cast<int>(left.count()));
    }
}

}  // namespace orv::instance
