#pragma once
// Running `git`: the base git process, the read sandbox and its deadline, and the three runners
// every other git function goes through. The runs themselves are those of process/process.h.

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "process/process.h"

namespace orv::git::command {

// The deadline of automatic reads, counted from the start of the process and its threads.
inline constexpr std::chrono::seconds read_deadline{5};

// The base git process: "git" looked up through the extended PATH, run in `dir`, never
// prompting on a terminal. Callers may append arguments and environment changes.
process::Process command(const std::filesystem::path& dir);

// The base process inside the read sandbox: no pager, hooks, file-system monitor, automatic
// maintenance, optional locks, lazy fetches or transport protocols.
//
// The sandbox does not stop clean or smudge filter drivers, which git runs whenever it reads
// files of the work tree. Reads that only touch objects and refs are safe on any repository;
// reads that look at the work tree are safe only on a repository the user trusts.
process::Process read_command(const std::filesystem::path& dir);

// Runs a prepared description with the read deadline, feeding `input` when given (standard
// input is the null device otherwise). Returns the raw output whatever the exit status.
[[nodiscard]] Result<process::Output> output_with_timeout(process::Process description,
                                                          std::optional<std::string_view> input);

// "git {args}: {trimmed stderr}", the text of a failed run.
std::string failure_text(const std::vector<std::string>& args, std::string_view err);

// Standard error as text, white space trimmed at both ends.
std::string trimmed_err(const process::Output& output);

// Runs independent reads at once: the first task on the calling thread, the others on the shared
// threads of base/shared_pool.h (or on the calling thread when no thread can be had), and returns
// when all have ended.
void at_once(std::initializer_list<std::function<void()>> tasks);

}  // namespace orv::git::command

namespace orv::git {

// The non-empty records of NUL-separated output ("-z"), in order.
std::vector<std::string_view> nul_records(std::string_view bytes);

// The plain runner: git as the user configured it, no deadline. Standard output as text.
[[nodiscard]] Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The plain runner with one extra environment variable, when given.
[[nodiscard]] Result<std::string> run_env(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                          const std::optional<std::pair<std::string, std::string>>& variable);

// The read runner: the read sandbox with the 5-second deadline. Standard output as text.
[[nodiscard]] Result<std::string> run_read(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The same run returning the raw output whatever the exit status, `input` fed when given.
[[nodiscard]] Result<process::Output> read_output(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& args,
                                                  std::optional<std::string_view> input = std::nullopt);

}  // namespace orv::git
