/*
 * Builds git processes, runs them and turns the outcome into text or an error. run() and run_env()
 * start from the base process and wait without a deadline; run_read() and read_output() start from
 * the sandboxed one and go through output_with_timeout(). The runners that return text all end in
 * judge(), which alone decides what a failing exit status means.
 */
#include "git/command.h"

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared_pool.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "process/search_path.h"

namespace orv::git::command {

process::Process command(const std::filesystem::path& dir)
{
    process::Process process;
    process.program = "git";
    process.title = "Git";
    process.dir = dir;
    process.set_env("GIT_TERMINAL_PROMPT", "0");
    const char* inherited = std::getenv("PATH");
    // An unset PATH is passed on as nullopt, since a string_view must not be built from a null
    // pointer.
    const auto search =
        process::extended_search_path(inherited ? std::optional<std::string_view>(inherited) : std::nullopt);
    if (search)
        process.set_env("PATH", *search);
    return process;
}

process::Process read_command(const std::filesystem::path& dir)
{
    auto process = command(dir);
    // These are options of git itself, accepted only before the subcommand, so they go in ahead of
    // the arguments callers append. Each -c overrides a setting for this run alone.
    for (const char* arg : {"--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
                            "core.hooksPath=/dev/null", "-c", "gc.auto=0", "-c", "maintenance.auto=false"})
        process.arg(arg);
    process.set_env("GIT_NO_LAZY_FETCH", "1");
    process.set_env("GIT_ALLOW_PROTOCOL", "");
    return process;
}

Result<process::Output> output_with_timeout(process::Process description, std::optional<std::string_view> input)
{
    // Copied before the description is moved away, as the timeout log line still needs them.
    const auto args = description.args;
    // Callers of the deadline runner get the system's reason alone when git cannot start.
    auto run = process::output_within(std::move(description), input, read_deadline,
                                      [](std::string_view reason) { return std::string(reason); });
    if (!run)
        return tl::unexpected(run.error());
    // A run stopped at the deadline arrives as a value, not an error, so it is turned into one
    // before its status is looked at.
    if (run->ending == process::Ending::TimedOut) {
        log::target("orv::git").debug("killed git {} after the read deadline", fmt::join(args, " "));
        return fail(fmt::format("automatic Git read timed out after {} seconds", read_deadline.count()));
    }
    // A git that failed before reading all its input says why itself; its status and stderr
    // speak, not the broken pipe its early exit caused.
    if (run->write_error && run->output.status.success())
        return tl::unexpected(*run->write_error);
    return std::move(run->output);
}

std::string failure_text(const std::vector<std::string>& args, std::string_view err)
{
    return fmt::format("git {}: {}", fmt::join(args, " "), trim_white_space(to_utf8_lossy(err)));
}

std::string trimmed_err(const process::Output& output)
{
    return std::string(trim_white_space(to_utf8_lossy(output.err)));
}

void at_once(std::initializer_list<std::function<void()>> tasks)
{
    // The tasks are captured by reference, which holds because the call returns only after the
    // last one has ended.
    run_at_once(tasks.size(), [&](std::size_t i) { std::data(tasks)[i](); });
}

}  // namespace orv::git::command

namespace orv::git {

std::vector<std::string_view> nul_records(std::string_view bytes)
{
    return terminated_records(bytes, '\0', Empties::Drop);
}

namespace {

// A runner's error passes through unchanged, and a failing exit status becomes an error built from
// standard error. `args` is the caller's own list, so that message leaves out the sandbox options.
Result<std::string> judge(const std::vector<std::string>& args, Result<process::Output> output)
{
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::failure_text(args, output->err));
    return to_utf8_lossy(output->out);
}

}  // namespace

Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    return run_env(dir, args, std::nullopt);
}

Result<std::string> run_env(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::optional<std::pair<std::string, std::string>>& variable)
{
    auto process = command::command(dir);
    for (const auto& arg : args)
        process.arg(arg);
    if (variable)
        process.set_env(variable->first, variable->second);
    return judge(args, process::output(std::move(process)));
}

Result<std::string> run_read(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    return judge(args, read_output(dir, args));
}

// A failing exit status is still a value here, for commands whose status is an answer, such as git
// diff --exit-code returning 1 for differences.
Result<process::Output> read_output(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                    std::optional<std::string_view> input)
{
    auto process = command::read_command(dir);
    for (const auto& arg : args)
        process.arg(arg);
    return command::output_with_timeout(std::move(process), input);
}

}  // namespace orv::git
