#pragma once
// Starting `git` as a child process: the base process description, the read sandbox, the
// deadline runner and the three runners every other git function goes through.
//
// Every run is synchronous on the calling thread. Children start in a session of their own
// (so a time-out can kill everything they started), with standard input on the null device
// unless input is given, with default signal dispositions and an empty signal mask.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// The same with `input` written to standard input from a thread of its own while both output
// pipes drain, so input larger than a pipe never blocks a child that writes as it reads.
[[nodiscard]] Result<Output> output_with_input(Process description, std::string_view input);

std::filesystem::path null_device();

// The child's search path built from the program's own PATH (`inherited`, absent when unset):
// the entries in order, then the usual extra tool folders that are missing. Absent when the
// entries cannot be joined again, in which case the child keeps the inherited PATH.
std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited);

// "git {args}: {trimmed stderr}", the text of a failed run.
std::string failure_text(const std::vector<std::string>& args, std::string_view err);

} // namespace orv::git::command

namespace orv::git {

// The output bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// White space trimmed at both ends (ASCII and Unicode white space).
std::string_view trim(std::string_view text);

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

} // namespace orv::git
