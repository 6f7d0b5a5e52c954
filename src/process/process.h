#pragma once
// Running a program as a child process: its description, and runs that collect its output with
// or without a deadline, or only the beginning of its output.
//
// Every run is synchronous on the calling thread. Children start in a session of their own
// (so a time-out can kill everything they started), with standard input on the null device
// unless input is given, with default signal dispositions and an empty signal mask. The program
// is looked up through the child's own PATH.
//
// Every error names the program that ran ("gh: ..."); a start failure also names the executable
// and the system's reason. A run with a title keeps the wording its callers have always seen:
// the runner's own errors start with the title ("Git stdout reader panicked") and the system's
// errors come alone.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::process {

// Where a standard stream of the child goes.
enum class Stdio { Null, Pipe };

// One change to the inherited environment: set `name` to `value`, or remove it when `value`
// is absent.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// What a caller prepares before a run.
struct Process {
    std::string program;  // a path, or a name looked up through the child's PATH
    std::vector<std::string> args;
    std::filesystem::path dir;
    std::vector<EnvChange> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    std::optional<std::string> title;

    Process& arg(std::string value);
    Process& set_env(std::string name, std::string value);
    Process& remove_env(std::string name);

    // The program's file name, as messages name it.
    std::string name() const;
};

// How the child ended: exited with a code, or ended by a signal.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int value = 0;  // the exit code or the signal number

    bool success() const { return kind == Kind::Exited && value == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct Output {
    ExitStatus status;
    std::string out;  // raw bytes of standard output
    std::string err;  // raw bytes of standard error
    // A failed write of the input given to `output_with_input`; callers judge it with the
    // exit status (a child may rightly stop reading early).
    std::optional<Error> input_error;
};

// Whether a run ended on its own, was killed when its deadline passed, or was stopped for
// writing more standard output than its limits allow.
enum class Ending { Finished, TimedOut, Overflowed };

// What a run keeps of the child's output. A child that writes more standard output than `out`
// is stopped and none of that output is kept; standard error past `err` bytes is read and dropped.
struct Limits {
    std::size_t out = std::numeric_limits<std::size_t>::max();
    std::size_t err = std::numeric_limits<std::size_t>::max();
};

// Turns the system's reason for a child that could not be started into the caller's own
// message. Without one, the message is "{name}: could not start {executable}: {reason}", or
// "failed to run {name}: {reason}" for a run with a title.
using StartFailure = std::function<std::string(std::string_view os_error)>;

struct TimedOutput {
    Output output;  // what was read before the end; the status of a killed child is its signal
    Ending ending = Ending::Finished;
    std::optional<Error> write_error;  // feeding the input failed (a child that ended first, ...)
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

// Runs a prepared description with a deadline of the caller's choice, feeding `input` on a
// writer thread when given while two reader threads drain the output. The child's whole
// process group is killed when the deadline passes, and the child is reaped on every path.
// The deadline holds for the pipes too: a descendant in a session of its own may keep them open
// after the child has ended or been killed, so the threads stop at the deadline, and a run whose
// pipes had not ended by then counts as timed out.
[[nodiscard]] Result<TimedOutput> output_within(Process description, std::optional<std::string_view> input,
                                                std::chrono::milliseconds deadline,
                                                const StartFailure& start_failure = {}, Limits limits = {});

// Starts a prepared description with standard input on the null device and reads at most
// `limit` bytes of its standard output on the calling thread, in reads of at most 8192 bytes,
// while one thread collects standard error. Reaching the limit or the deadline kills the
// child's process group and stops that thread; the child is reaped on every path, read errors
// included. Standard error still held open by a descendant at the deadline is not kept.
[[nodiscard]] Result<Prefix> output_prefix(Process description, std::size_t limit, std::chrono::milliseconds deadline,
                                           const StartFailure& start_failure = {});

// Runs a prepared description to completion without a deadline, standard input on the null
// device, draining both pipes while it runs.
[[nodiscard]] Result<Output> output(Process description);

// The same with `input` written to standard input from a thread of its own while both output
// pipes drain, so input larger than a pipe never blocks a child that writes as it reads.
[[nodiscard]] Result<Output> output_with_input(Process description, std::string_view input);

// The same handing standard output to `on_out` as it arrives, read by read on the calling
// thread, while one thread collects standard error; `out` of the result stays empty.
[[nodiscard]] Result<Output> output_streamed(Process description, const std::function<void(std::string_view)>& on_out);

std::filesystem::path null_device();

// The executable a run of `description` would start, looked up through the child's PATH as the
// child would (a relative result is taken from the child's working directory).
[[nodiscard]] Result<std::filesystem::path> program_path(const Process& description);

}  // namespace orv::process
