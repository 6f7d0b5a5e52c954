/*
 * Builds and runs a code host's command-line client and turns the outcome into text or a readable
 * error. Both run and run_prefix go through command_with and command, which settle the executable,
 * PATH and environment first, so an unusable setting fails before anything is started. run
 * collects the whole answer within answer_limit and demands a successful exit, while run_prefix
 * takes only the first bytes and can succeed without an exit status. A Tool must carry a spec, the
 * source of its program name, setting key and environment.
 */
#include "forge/tool.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "git/remote.h"
#include "process/search_path.h"

namespace orv::tool {

namespace {

const Spec& spec_of(const Tool& tool)
{
    verify(tool.spec != nullptr, "a tool without its description");
    return *tool.spec;
}

std::string start_failure_text(const Spec& spec, std::string_view executable, std::string_view os_error)
{
    return fmt::format("Could not run {} ({}): {}. Install {} or set {} to its executable in Orv settings.", spec.name,
                       executable, os_error, spec.program, spec.setting);
}

// Whole seconds read as seconds: 30000 ms gives "30 seconds", while 1500 ms stays "1500 ms"
// instead of being cut to 1.
std::string deadline_text(std::chrono::milliseconds deadline)
{
    if (deadline.count() % 1000 == 0)
        return fmt::format("{} seconds", deadline.count() / 1000);
    return fmt::format("{} ms", deadline.count());
}

// Names only the first argument, as in "gh pr: not found", so the rest of the command line stays
// out of the message. Redaction runs over the joined text because it quotes the client's own
// output.
std::string failure_text(const Spec& spec, const std::vector<std::string>& args, std::string_view err)
{
    return git::remote::redact_credentials(
        fmt::format("{} {}: {}", spec.program, args.empty() ? std::string() : args.front(), error_message(err)));
}

}  // namespace

std::optional<std::filesystem::path> home_dir()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to tell, hence the fallback of 16384 bytes. The
    // entry's strings live in this buffer, so pw_dir must be copied into a path before the
    // function returns.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// An unset or empty path gives the bare program name; a configured one must end up absolute. With
// home "/home/u", "~/bin/gh" becomes "/home/u/bin/gh", while "bin/gh" and "~other/gh" are refused.
Result<std::string> executable(const Tool& tool, const std::optional<std::filesystem::path>& home)
{
    const auto& spec = spec_of(tool);
    if (!tool.path || tool.path->empty())
        return std::string(spec.program);
    std::string chosen = *tool.path;
    if (chosen.starts_with("~/")) {
        if (!home)
            return fail(fmt::format("Cannot expand {}: home directory is unavailable", spec.setting));
        // The slash is cut off along with the tilde: appending "/bin/gh", an absolute path, would
        // replace the home folder instead of extending it.
        chosen = (*home / chosen.substr(2)).string();
    }
    if (!chosen.starts_with('/'))
        return fail(
            fmt::format("{} must be an absolute executable path or start with ~/ in Orv settings", spec.setting));
    return chosen;
}

Result<std::string> search_path(std::optional<std::string_view> inherited,
                                const std::optional<std::filesystem::path>& home)
{
    std::vector<std::string> extra(process::extra_tool_folders.begin(), process::extra_tool_folders.end());
    if (home)
        extra.push_back((*home / ".local/bin").string());
    auto joined = process::extended_search_path(inherited, extra);
    if (!joined)
        return fail("a folder of the search path contains the separator \":\"");
    return std::move(*joined);
}

// Folds error output into one line, skipping blank lines and those that say only "error" in
// whatever case: "ERROR", "", " no access " and "try again" give "no access try again". When
// nothing remains the answer is "failed", so a message never ends without a reason.
std::string error_message(std::string_view err)
{
    std::string message;
    // Trimming takes a carriage return before the line break with it.
    for (const auto& raw : split(to_utf8_lossy(err), '\n')) {
        const auto line = trim_white_space(raw);
        if (line.empty() || ascii_lower(line) == "error")
            continue;
        if (!message.empty())
            message += ' ';
        message += line;
    }
    return message.empty() ? std::string("failed") : message;
}

Result<process::Process> Tool::command(const std::filesystem::path& dir) const
{
    const auto& description = spec_of(*this);
    const auto home = home_dir();
    auto program = executable(*this, home);
    if (!program)
        return tl::unexpected(program.error());
    const char* inherited = std::getenv("PATH");
    auto search = search_path(inherited ? std::optional<std::string_view>(inherited) : std::nullopt, home);
    if (!search)
        return tl::unexpected(search.error());

    process::Process process;
    process.program = std::move(*program);
    // The client's callers see the system's errors as they are, like git's.
    process.title = std::string(description.name);
    process.dir = dir;
    process.stdin_mode = process::Stdio::Null;
    process.set_env("PATH", std::move(*search));
    for (const auto& [name, value] : description.env)
        process.set_env(std::string(name), std::string(value));
    return process;
}

Result<process::Process> Tool::command_with(const std::filesystem::path& dir,
                                            const std::vector<std::string>& args) const
{
    auto process = command(dir);
    if (!process)
        return tl::unexpected(process.error());
    for (const auto& arg : args)
        process->arg(arg);
    return process;
}

Result<std::string> Tool::run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              std::optional<std::string_view> input, std::chrono::milliseconds deadline) const
{
    const auto& description = spec_of(*this);
    auto process = command_with(dir, args);
    if (!process)
        return tl::unexpected(process.error());
    // Copied now, since the process is moved into the call below while the start failure text
    // still needs its program.
    const auto executable_given = process->program;
    const auto ran = process::output_within(
        std::move(*process), input, deadline,
        [&](std::string_view os_error) { return start_failure_text(description, executable_given, os_error); },
        process::Limits{.out = answer_limit, .err = error_kept});
    if (!ran)
        return tl::unexpected(Error{git::remote::redact_credentials(ran.error().message)});
    // Overflow and timeout are tested before the exit status, so a run ended by either is reported
    // by that cause and not by the status it left. The shift turns bytes into MiB.
    if (ran->ending == process::Ending::Overflowed)
        return fail(fmt::format("{} answered more than {} MiB", description.name, answer_limit >> 20));
    if (ran->ending == process::Ending::TimedOut) {
        log::target("orv::tool")
            .debug("killed {} {} after {}", description.program, args.empty() ? std::string() : args.front(),
                   deadline_text(deadline));
        return fail(fmt::format("{} did not finish within {}", description.name, deadline_text(deadline)));
    }
    // A client that failed before it read all its input says why; that beats the broken pipe.
    if (!ran->output.status.success())
        return fail(failure_text(description, args, ran->output.err));
    if (ran->write_error)
        return tl::unexpected(*ran->write_error);
    return to_utf8_lossy(ran->output.out);
}

Result<std::string> Tool::run_prefix(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                     std::size_t limit, std::chrono::milliseconds deadline) const
{
    const auto& description = spec_of(*this);
    auto process = command_with(dir, args);
    if (!process)
        return tl::unexpected(process.error());
    const auto executable_given = process->program;
    auto read = process::output_prefix(std::move(*process), limit, deadline, [&](std::string_view os_error) {
        return start_failure_text(description, executable_given, os_error);
    });
    if (!read)
        return tl::unexpected(read.error());
    using End = process::Prefix::End;
    if (read->end == End::NoOutput)
        return fail(fmt::format("{} gave no output", description.program));
    if (read->end == End::TimedOut)
        return fail(fmt::format("{} did not finish within {}", description.name, deadline_text(deadline)));
    // The exit status counts only when the stream came to its end; output cut short at the limit
    // is returned without judging how the client exited.
    if (read->end == End::StreamEnded && read->status && !read->status->success()) {
        // Error output that is not valid UTF-8 is dropped whole, which makes error_message answer
        // "failed", as in "gh api: failed".
        const auto err = is_valid_utf8(read->err) ? std::string_view(read->err) : std::string_view();
        return fail(failure_text(description, args, err));
    }
    // The bytes go out as read, without the UTF-8 conversion run applies, so a prefix cut at the
    // limit may end inside a character.
    return std::move(read->out);
}

}  // namespace orv::tool
