#include "git/status.h"

#include "base/utf8_text.h"
#include "files/io.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "git/filter_attributes.h"
#include "git/repository.h"

namespace orv::git {

namespace {

const std::vector<std::string>& status_args()
{
    static const std::vector<std::string> args{"status", "--porcelain", "-z", "--untracked-files=all",
                                               "--ignore-submodules=dirty"};
    return args;
}

} // namespace

std::optional<std::filesystem::path> repository_git_dir(const std::filesystem::path& worktree)
{
    const auto dot_git = worktree / ".git";
    std::error_code error;
    if (std::filesystem::is_directory(dot_git, error))
        return dot_git;
    const auto text = files::read_all(dot_git);
    if (!text || !is_valid_utf8(*text) || !text->starts_with("gitdir:"))
        return std::nullopt;
    const std::filesystem::path rest(std::string(trim_white_space(std::string_view(*text).substr(7))));
    return canonical_or_self(rest.string().starts_with('/') ? rest : worktree / rest);
}

std::filesystem::path common_git_dir(const std::filesystem::path& git_dir)
{
    const auto text = files::read_all(git_dir / "commondir");
    if (!text || !is_valid_utf8(*text))
        return git_dir;
    const std::filesystem::path rest(std::string(trim_white_space(*text)));
    return canonical_or_self(rest.string().starts_with('/') ? rest : git_dir / rest);
}

namespace {

Result<std::optional<std::string>> status_once_built(const std::filesystem::path& worktree,
                                                     command::StatusCommand status)
{
    // The cached answer may have turned while the directory was built: ask again before git
    // reads a single work-tree file.
    const auto filtered = has_filtered_files(worktree);
    if (!filtered)
        return tl::unexpected(filtered.error());
    if (*filtered)
        return std::optional<std::string>();
    auto process = status.process();
    for (const auto& arg : status_args())
        process.arg(arg);
    auto output = command::output_with_timeout(std::move(process), std::nullopt);
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::failure_text(status_args(), output->err));
    return std::optional<std::string>(std::move(output->out));
}

} // namespace

Result<std::optional<std::string>> run_status(const std::filesystem::path& worktree)
{
    const auto filtered = has_filtered_files(worktree);
    if (!filtered)
        return tl::unexpected(filtered.error());
    if (*filtered)
        return std::optional<std::string>();
    const auto git_dir = repository_git_dir(worktree);
    if (!git_dir)
        return fail("could not locate the Git directory");
    auto status = command::status_command(worktree, *git_dir, common_git_dir(*git_dir));
    if (!status)
        return tl::unexpected(status.error());
    return status_once_built(worktree, std::move(*status));
}

Result<std::vector<StatusEntry>> parse_status(std::string_view output)
{
    const auto parts = nul_records(output);
    std::vector<StatusEntry> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto record = parts[i];
        if (record.size() < 4 || record[2] != ' ')
            return fail("unexpected git status output");
        const char index = record[0];
        const char worktree = record[1];
        entries.push_back({index == '?' || worktree == ' ' ? index : worktree, std::string(record.substr(3))});
        if (index == 'R' || index == 'C' || worktree == 'R' || worktree == 'C') {
            if (i + 1 >= parts.size())
                return fail("missing Git rename source path");
            ++i;
        }
    }
    return entries;
}

std::optional<std::size_t> changed_count(const std::filesystem::path& worktree)
{
    const auto output = run_status(worktree);
    if (!output || !*output)
        return std::nullopt;
    const auto entries = parse_status(**output);
    if (!entries)
        return std::nullopt;
    return entries->size();
}

} // namespace orv::git

namespace orv::git::command {

namespace {

std::string os_error(const std::error_code& error) { return error.message(); }

Result<std::filesystem::path> make_temp_git_dir()
{
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error)
        return fail(os_error(error));
    auto pattern = (base / (std::string(status_dir_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(files::error_text(errno));
    return std::filesystem::path(pattern);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        return fail(fmt::format("could not write {}: {}", path.string(),
                                files::error_text(errno)));
    return {};
}

Result<void> link_info_files(const std::filesystem::path& temp, const std::filesystem::path& common_dir)
{
    for (const char* name : {"exclude", "attributes"}) {
        const auto target = common_dir / "info" / name;
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, error)))
            continue;
        std::filesystem::create_directories(temp / "info", error);
        if (error)
            return fail(os_error(error));
        std::filesystem::create_symlink(target, temp / "info" / name, error);
        if (error)
            return fail(os_error(error));
    }
    return {};
}

bool is_object_id(std::string_view text)
{
    if (text.size() != 40 && text.size() != 64)
        return false;
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<std::string> head_text(const std::filesystem::path& worktree)
{
    const auto parsed = read_output(worktree, {"rev-parse", "--verify", "HEAD"});
    if (!parsed)
        return tl::unexpected(parsed.error());
    if (parsed->status.success()) {
        if (!is_valid_utf8(parsed->out))
            return fail("Git returned an invalid HEAD object name");
        const auto id = trim_white_space(parsed->out);
        if (!is_object_id(id))
            return fail("Git returned an invalid HEAD object name");
        return std::string(id);
    }
    const auto symbolic = read_output(worktree, {"symbolic-ref", "--quiet", "HEAD"});
    if (!symbolic)
        return tl::unexpected(symbolic.error());
    if (symbolic->status.success())
        return std::string("ref: refs/heads/unborn");
    return fail(fmt::format("could not resolve Git HEAD: {}", trimmed_err(*parsed)));
}

Result<std::string> object_format(const std::filesystem::path& worktree)
{
    const auto output = read_output(worktree, {"rev-parse", "--show-object-format=storage"});
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(fmt::format("could not inspect Git object format: {}", trimmed_err(*output)));
    if (!is_valid_utf8(output->out))
        return fail("unsupported Git object format");
    const auto format = trim_white_space(output->out);
    if (format != "sha1" && format != "sha256")
        return fail("unsupported Git object format");
    return std::string(format);
}

void set_status_environment(process::Process& process, const std::filesystem::path& worktree,
                            const std::filesystem::path& temp, const std::filesystem::path& git_dir,
                            const std::filesystem::path& common_dir)
{
    process.set_env("GIT_DIR", temp.string());
    process.set_env("GIT_WORK_TREE", worktree.string());
    process.set_env("GIT_INDEX_FILE", (git_dir / "index").string());
    process.set_env("GIT_OBJECT_DIRECTORY", (common_dir / "objects").string());
    process.set_env("GIT_CONFIG_NOSYSTEM", "1");
    process.set_env("GIT_CONFIG_SYSTEM", process::null_device().string());
    process.set_env("GIT_CONFIG_GLOBAL", process::null_device().string());
    for (const char* name : {"GIT_COMMON_DIR", "GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"})
        process.remove_env(name);
}

// Steps that fill the temporary directory; the caller removes it when one fails.
Result<process::Process> fill_status_dir(const std::filesystem::path& worktree, const std::filesystem::path& temp,
                                         const std::filesystem::path& git_dir, const std::filesystem::path& common_dir)
{
    std::error_code error;
    for (const char* name : {"objects", "refs"}) {
        std::filesystem::create_directory(temp / name, error);
        if (error)
            return fail(os_error(error));
    }
    if (auto linked = link_info_files(temp, common_dir); !linked)
        return tl::unexpected(linked.error());
    const auto head = head_text(worktree);
    if (!head)
        return tl::unexpected(head.error());
    const auto format = object_format(worktree);
    if (!format)
        return tl::unexpected(format.error());
    if (auto written = write_file(temp / "HEAD", *head + "\n"); !written)
        return tl::unexpected(written.error());
    const auto config = isolated_config(worktree, *format);
    if (!config)
        return tl::unexpected(config.error());
    if (auto written = write_file(temp / "config", *config); !written)
        return tl::unexpected(written.error());
    auto process = read_command(worktree);
    if (auto appended = append_configured_paths(worktree, process); !appended)
        return tl::unexpected(appended.error());
    set_status_environment(process, worktree, temp, git_dir, common_dir);
    return process;
}

bool is_boolean(std::string_view value)
{
    for (const auto word : {"1", "on", "yes", "true", "0", "no", "off", "false", ""})
        if (value == word)
            return true;
    return false;
}

std::string boolean_text(std::string_view value)
{
    return value == "1" || value == "on" || value == "yes" || value == "true" ? "true" : "false";
}

bool is_encoding_list(std::string_view value)
{
    if (value.empty() || value.size() > 1024)
        return false;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The line written for one setting git reported, or absent when the whitelist refuses it.
std::optional<std::string> accepted_setting(std::string_view name, std::string_view value)
{
    constexpr std::string_view booleans[] = {"core.filemode", "core.symlinks", "core.ignorecase",
                                             "core.precomposeunicode"};
    const auto key = name.substr(name.find('.') + 1);
    const auto line = [&](std::string_view written) { return fmt::format("\t{} = {}\n", key, written); };
    for (const auto boolean : booleans)
        if (name == boolean)
            return is_boolean(value) ? std::optional(line(boolean_text(value))) : std::nullopt;
    if (name == "core.autocrlf" || name == "core.safecrlf") {
        const auto word = name == "core.autocrlf" ? "input" : "warn";
        if (value == word)
            return line(value);
        return is_boolean(value) ? std::optional(line(boolean_text(value))) : std::nullopt;
    }
    if (name == "core.eol")
        return value == "lf" || value == "crlf" || value == "native" ? std::optional(line(value)) : std::nullopt;
    if (name == "core.checkroundtripencoding")
        return is_encoding_list(value) ? std::optional(line(value)) : std::nullopt;
    return std::nullopt;
}

} // namespace

StatusCommand::StatusCommand(StatusCommand&& other) noexcept
    : m_process(std::move(other.m_process)), m_temp_dir(std::exchange(other.m_temp_dir, {}))
{
}

StatusCommand& StatusCommand::operator=(StatusCommand&& other) noexcept
{
    if (this != &other) {
        remove();
        m_process = std::move(other.m_process);
        m_temp_dir = std::exchange(other.m_temp_dir, {});
    }
    return *this;
}

StatusCommand::~StatusCommand() { remove(); }

void StatusCommand::remove()
{
    if (m_temp_dir.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_temp_dir, ignored);
    m_temp_dir.clear();
}

Result<StatusCommand> status_command(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                                     const std::filesystem::path& common_dir)
{
    const auto temp = make_temp_git_dir();
    if (!temp)
        return tl::unexpected(temp.error());
    auto process = fill_status_dir(worktree, *temp, git_dir, common_dir);
    if (!process) {
        std::error_code ignored;
        std::filesystem::remove_all(*temp, ignored);
        return tl::unexpected(process.error());
    }
    return StatusCommand(std::move(*process), *temp);
}

Result<std::string> isolated_config(const std::filesystem::path& worktree, std::string_view object_format)
{
    const auto output = read_output(
        worktree, {"config", "--null", "--get-regexp",
                   "^core\\.(filemode|ignorecase|symlinks|precomposeunicode|autocrlf|eol|safecrlf|"
                   "checkroundtripencoding)$"});
    if (!output)
        return tl::unexpected(output.error());
    const bool none = output->status == process::ExitStatus{process::ExitStatus::Kind::Exited, 1};
    if (!output->status.success() && !none)
        return fail(fmt::format("could not inspect Git filesystem settings: {}", trimmed_err(*output)));
    const bool sha256 = object_format == "sha256";
    std::string text = fmt::format("[core]\n\trepositoryformatversion = {}\n\tbare = false\n", sha256 ? 1 : 0);
    const auto records = none ? std::vector<std::string_view>() : nul_records(output->out);
    for (const auto part : records) {
        const auto newline = part.find('\n');
        if (newline == std::string_view::npos)
            continue;
        const auto name = part.substr(0, newline);
        const auto value = part.substr(newline + 1);
        if (!is_valid_utf8(name) || !is_valid_utf8(value))
            return fail("invalid UTF-8 in Git filesystem settings");
        if (auto line = accepted_setting(name, trim_white_space(value)))
            text += *line;
    }
    if (sha256)
        text += "[extensions]\n\tobjectformat = sha256\n";
    return text;
}

Result<void> append_configured_paths(const std::filesystem::path& worktree, process::Process& description)
{
    for (const std::string name : {"core.attributesFile", "core.excludesFile"}) {
        const auto output = read_output(worktree, {"config", "--null", "--path", "--get", name});
        if (!output)
            return tl::unexpected(output.error());
        if (output->status == process::ExitStatus{process::ExitStatus::Kind::Exited, 1})
            continue;
        if (!output->status.success())
            return fail(fmt::format("could not inspect {}: {}", name, trimmed_err(*output)));
        std::string_view value = output->out;
        if (value.ends_with('\0'))
            value.remove_suffix(1);
        if (value.empty())
            continue;
        if (value.find('\0') != std::string_view::npos)
            return fail(fmt::format("Git returned an invalid {} path", name));
        description.arg("-c");
        description.arg(name + "=" + std::string(value));
    }
    return {};
}

} // namespace orv::git::command
