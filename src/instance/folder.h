#pragma once
// The private per-user runtime folder of the single instance, the lock file inside it, and the
// small system helpers every side of the instance shares.

#include <sys/stat.h>
#include <sys/types.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "files/io.h"

namespace orv::instance {

using std::chrono::milliseconds;
using Monotonic = std::chrono::steady_clock;

// Every wait of the instance machinery. Tests shorten them; the product keeps the defaults.
struct Timings {
    milliseconds lock_deadline{5000};  // give up forwarding this long after the start
    milliseconds lease_limit{23000};   // wait for a hand-off lease at most this long
    milliseconds lease_span{23000};    // a lease further ahead than this is stale
    milliseconds check{25};            // between lock attempts
    milliseconds listen_retry{50};     // between attempts to listen after a transient failure
    milliseconds connect_wait{2000};   // client: for the socket to become writable
    milliseconds send_timeout{2000};   // both sides
    milliseconds frame{2000};          // owner: for one frame
    milliseconds overall{60000};       // owner: for one connection
    milliseconds launch{10000};        // owner: for one launch
    milliseconds answer_grace{2000};   // client: beyond its budget, for the answer byte
    milliseconds short_budget{2000};   // client: a request of fewer than two frames
    milliseconds budget_per_launch{10000};
    milliseconds budget_cap{60000};
    milliseconds handed_expected{180000};  // owner: how long handed launches are awaited
    milliseconds lease_ahead{22000};       // the lease a starter writes
    int reserve_attempts = 6;
    milliseconds reserve_pause{100};
    milliseconds hand_off_deadline{60000};
    milliseconds window{20000};            // for one started process to take its launches
    milliseconds look{50};                 // between looks at a started process
    milliseconds start_deadline{40000};    // one launch started on its own, or one sequence
    milliseconds exit_wait{180000};        // for the process that a restore waits on
    milliseconds forward_deadline{60000};  // a starting process forwarding to the owner
};

// A copy, so that a wait read on one thread never tears while another sets them.
Timings timings();
// Replaces the waits of the whole process; work already running may see either set.
void set_timings(const Timings& timings);

// The path with every link resolved, or nothing when it cannot be (errno tells why).
std::optional<std::filesystem::path> real(const std::filesystem::path& path);
// Reads to the end or to the limit, going on after interruptions; a failure is
// "read: strerror(errno)".
[[nodiscard]] Result<std::string> read_limited(int fd, std::size_t limit);

// Where the runtime base folder comes from; tests replace the home folder.
struct RuntimeFacts {
    std::optional<std::filesystem::path> home;
    std::filesystem::path temp;
};
RuntimeFacts this_process_facts();

[[nodiscard]] Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_folder,
                                                        const std::filesystem::path& recovery_folder);
[[nodiscard]] Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_folder,
                                                        const std::filesystem::path& recovery_folder,
                                                        const RuntimeFacts& facts);
[[nodiscard]] Result<void> private_dir(const std::filesystem::path& path);
[[nodiscard]] Result<std::filesystem::path> spelled(const std::filesystem::path& path);

// The number of the option's first occurrence, taken off the arguments with the option when
// it is one: decimal, one optional sign before it, within T. Otherwise nothing, and the
// arguments stay.
template <class T>
std::optional<T> take_number(std::vector<std::string>& arguments, std::string_view option)
{
    std::size_t at = 0;
    while (at < arguments.size() && arguments[at] != option)
        ++at;
    if (at + 1 >= arguments.size())
        return std::nullopt;
    std::string_view digits = arguments[at + 1];
    // from_chars reads a "-" of its own, which must not follow a "+".
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-'))
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    T value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(at),
                    arguments.begin() + static_cast<std::ptrdiff_t>(at + 2));
    return value;
}

// Removes "--lock-fd N" from the arguments and returns N when it names an open descriptor.
std::optional<int> take_lock_fd(std::vector<std::string>& arguments);

// The host and login-session parts of the runtime folder's name.
std::string host_identity();
std::string session_scope();

constexpr std::size_t socket_path_limit = 104;
inline std::filesystem::path lock_path(const std::filesystem::path& runtime) { return runtime / "instance.lock"; }
inline std::filesystem::path socket_path(const std::filesystem::path& runtime) { return runtime / "sock"; }
inline std::filesystem::path endpoint_path(const std::filesystem::path& runtime) { return runtime / "instance.json"; }

// The handed descriptor when it refers to the runtime folder's lock file, else the lock file
// opened afresh (never through a link).
[[nodiscard]] Result<files::UniqueFd> open_lock(const std::filesystem::path& runtime, std::optional<int> handed);

enum class LockAttempt { Held, Busy };
[[nodiscard]] Result<LockAttempt> try_lock(int fd);

// A quitting owner moves the lock file's time ahead to keep the lock for its successor.
bool lease_active(const std::filesystem::path& runtime);

using WallTime = struct timespec;
WallTime wall_now();
WallTime wall_after(milliseconds delay);
bool same_time(const WallTime& a, const WallTime& b);
// Sets the modification time through an open descriptor, leaving the access time.
[[nodiscard]] Result<void> set_modified(int fd, const WallTime& when);

// Sleeps on poll; interrupted sleeps go on for the rest of the time.
void pause_for(milliseconds delay);

}  // namespace orv::instance
