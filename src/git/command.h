#pragma once
// Starting `git` as a child process: the base process description, the read sandbox, the
// deadline runner and the three runners every other git function goes through.
//
// Every run is synchronous on the calling thread. Children start in a session of their own
// (so a time-out can kill everything they started), with standard input on the null device
// unless input is given, with default signal dispositions and an empty signal mask.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orv::git::command {

// Where a standard stream of the child goes.
enum class Stdio { Null, Pipe };

// One change to the inherited environment: set `name` to `value`, or remove it when `value`
// is absent.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// What a caller prepares before a run. Callers may append arguments and environment changes
// to a description they received from `command` or `read_command`.
struct Process {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path dir;
    std::vector<EnvChange> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;

    Process& arg(std::string value);
    Process& set_env(std::string name, std::string value);
    Process& remove_env(std::string name);
};

// How the child ended: exited with a code, or ended by a signal.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int value = 0; // the exit code or the signal number

    bool success() const { return kind == Kind::Exited && value == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct Output {
    ExitStatus status;
    std::string out; // raw bytes of standard output
    std::string err; // raw bytes of standard error
    // A failed write of the input given to `output_with_input`; callers judge it with the
    // exit status (a child may rightly stop reading early).
    std::optional<Error> input_error;
};

// The deadline of automatic reads, counted from the start of the process and its threads.
inline constexpr std::chrono::seconds read_deadline{5};

// The folders appended to a child's search path when it lacks them, in this order.
inline constexpr std::array<std::string_view, 3> extra_tool_folders{"/opt/homebrew/bin", "/usr/local/bin",
                                                                    "/opt/local/bin"};

// Whether a run ended on its own or was killed when its deadline passed.
enum class Ending { Finished, TimedOut };

// Turns the operating system's text for a child that could not be started into the caller's
// own message.
using StartFailure = std::function<std::string(std::string_view os_error)>;

struct TimedOutput {
    Output output; // what was read before the end; the status of a killed child is its signal
    Ending ending = Ending::Finished;
    std::optional<Error> write_error; // feeding the input failed (a child that ended first, ...)
};

// What a prefix read collected: at most the limit of standard output. When the stream ended
// first, the child's status and standard error; when the limit was reached the child was
// killed and neither is kept.
struct Prefix {
    enum class End { StreamEnded, LimitReached, TimedOut, NoOutput };
    std::string out;
    End end = End::StreamEnded;
    std::optional<ExitStatus> status;
    std::string err;
};

// The base git process: "git" looked up through the extended PATH, run in `dir`, never
// prompting on a terminal.
Process command(const std::filesystem::path& dir);

// The base process inside the read sandbox: no pager, hooks, file-system monitor, automatic
// maintenance, optional locks, lazy fetches or transport protocols.
//
// The sandbox does not stop clean or smudge filter drivers, which git runs whenever it reads
// files of the work tree. Reads that only touch objects and refs are safe on any repository;
// reads that look at the work tree are safe only on a repository the user trusts.
Process read_command(const std::filesystem::path& dir);

// Runs a prepared description with the read deadline, feeding `input` when given (standard
// input is the null device otherwise). Returns the raw output whatever the exit status.
[[nodiscard]] Result<Output> output_with_timeout(Process description,
                                                 std::optional<std::string_view> input);

// Runs a prepared description to completion without a deadline, standard input on the null
// device, draining both pipes while it runs.
[[nodiscard]] Result<Output> output(Process description);

// Runs a prepared description with a deadline of the caller's choice, feeding `input` on a
// writer thread when given while two reader threads drain the output. The child's whole
// process group is killed when the deadline passes, and the child is reaped on every path.
// The deadline holds for the pipes too: a descendant in a session of its own may keep them open
// after the child has ended or been killed, so the threads stop at the deadline, and a run whose
// pipes had not ended by then counts as timed out.
[[nodiscard]] Result<TimedOutput> output_within(Process description, std::optional<std::string_view> input,
                                                std::chrono::milliseconds deadline,
                                                const StartFailure& start_failure);

// Starts a prepared description with standard input on the null device and reads at most
// `limit` bytes of its standard output on the calling thread, in reads of at most 8192 bytes,
// while one thread collects standard error. Reaching the limit or the deadline kills the
// child's process group and stops that thread; the child is reaped on every path, read errors
// included. Standard error still held open by a descendant at the deadline is not kept.
[[nodiscard]] Result<Prefix> output_prefix(Process description, std::size_t limit,
                                           std::chrono::milliseconds deadline,
                                           const StartFailure& start_failure);
// The same with `input` written to standard input from a thread of its own while both output
// pipes drain, so input larger than a pipe never blocks a child that writes as it reads.
[[nodiscard]] Result<Output> output_with_input(Process description, std::string_view input);

std::filesystem::path null_device();

// The child's search path built from the program's own PATH (`inherited`, absent when unset):
// the entries in order, then the usual extra tool folders that are missing. Absent when the
// entries cannot be joined again, in which case the child keeps the inherited PATH.
std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited);

// The same with the caller's own list of extra folders, appended in order when missing.
// Folders are compared component by component.
std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited,
                                                std::span<const std::string> extra_folders);

// "git {args}: {trimmed stderr}", the text of a failed run.
std::string failure_text(const std::vector<std::string>& args, std::string_view err);

// Standard error as text, white space trimmed at both ends.
std::string trimmed_err(const Output& output);

} // namespace orv::git::command

namespace orv::git {

// The output bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// White space trimmed at both ends (ASCII and Unicode white space).
std::string_view trim(std::string_view text);

// The non-empty records of NUL-separated output ("-z"), in order.
std::vector<std::string_view> nul_records(std::string_view bytes);

// The plain runner: git as the user configured it, no deadline. Standard output as text.
[[nodiscard]] Result<std::string> run(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args);

// The plain runner with one extra environment variable, when given.
[[nodiscard]] Result<std::string> run_env(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const std::optional<std::pair<std::string, std::string>>& variable);

// The read runner: the read sandbox with the 5-second deadline. Standard output as text.
[[nodiscard]] Result<std::string> run_read(const std::filesystem::path& dir,
                                           const std::vector<std::string>& args);

// The same run returning the raw output whatever the exit status, `input` fed when given.
[[nodiscard]] Result<command::Output> read_output(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& args,
                                                  std::optional<std::string_view> input = std::nullopt);

} // namespace orv::git
