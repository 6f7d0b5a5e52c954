/*
 * Reads a work tree's staged, unstaged and untracked changes into a snapshot of parsed patches,
 * and changes the index from it: one file or hunk staged or unstaged, or a commit made. Git runs
 * as child processes; its zero-separated output is split into one raw patch per path, and
 * File::parse keeps those bytes beside the parsed diff, since the bytes are what gets applied. A
 * snapshot also carries the identity it was read under: index tree, HEAD and branch. So loading
 * comes first, and staging, unstaging or committing then compares that identity with the present
 * one and refuses when they differ.
 */
#include "git/staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "git/repository.h"
#include "process/process.h"

namespace orv::git::staging {

namespace {

// Given when the raw records and the patch segments of one diff do not pair up, as when a file
// changes between git writing the two parts.
constexpr std::string_view moved_message = "Changes moved while loading. Refresh and try again";
// Given when the present identity is not the one the snapshot was loaded under.
constexpr std::string_view changed_message = "The index or branch changed. Refresh and try again";

// The fields between zero bytes, empty ones kept (none after a final zero byte).
std::vector<std::string_view> nul_fields(std::string_view bytes)
{
    // Records and paths are later read in pairs, so a dropped empty field would shift each later
    // path onto the wrong record.
    return terminated_records(bytes, '\0', Empties::Keep);
}

// Start offsets of the lines of `text` that begin with `prefix`.
std::vector<std::size_t> line_starts_with(std::string_view text, std::string_view prefix)
{
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    // Tests the prefix only at offset 0 and just after each newline: "@@ " in "a\n@@ x\n" gives 2.
    // File content inside a hunk has a leading space, plus or minus, so it is not taken for a
    // header.
    while (at < text.size()) {
        if (text.substr(at).starts_with(prefix))
            starts.push_back(at);
        const auto newline = text.find('\n', at);
        if (newline == std::string_view::npos)
            break;
        at = newline + 1;
    }
    return starts;
}

bool has_line(std::string_view text, std::string_view line)
{
    for (const auto start : line_starts_with(text, line)) {
        // The prefix match must also end the line, either at a newline or at the end of the text,
        // so a longer line that merely begins the same does not count.
        const auto end = start + line.size();
        if (end == text.size() || text[end] == '\n')
            return true;
    }
    return false;
}

// One file of a combined raw-and-patch output.
struct RawFile {
    // The path as git gave its bytes, not yet made valid UTF-8.
    std::string path;
    std::string patch;
    // True when either side of the change is a submodule, so also when a submodule replaces a file
    // or the reverse.
    bool submodule = false;
    bool dirty_submodule = false;
};

std::vector<std::string_view> patch_segments(std::string_view patch)
{
    const auto starts = line_starts_with(patch, "diff --git ");
    std::vector<std::string_view> segments;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A segment runs to the next file header, and the last one to the end of the patch, so the
        // segments join up without gaps.
        const auto end = i + 1 < starts.size() ? starts[i + 1] : patch.size();
        segments.push_back(patch.substr(starts[i], end - starts[i]));
    }
    return segments;
}

// Reads git's "--patch-with-raw -z" output: raw records, two zero bytes, the patch text.
Result<std::vector<RawFile>> split_combined(std::string_view out)
{
    // No output means no changes, which is an empty list and not an error.
    if (out.empty())
        return std::vector<RawFile>();
    // The first zero ends the last path and the second parts the records from the patch. Neither a
    // record nor a path is empty, so no such pair comes earlier.
    const auto pair = out.find(std::string_view("\0\0", 2));
    if (pair == std::string_view::npos)
        return fail("Git returned an unreadable combined diff");
    const auto fields = nul_fields(out.substr(0, pair));
    const auto segments = patch_segments(out.substr(pair + 2));
    // Each change is one record and one path. This relies on renames being off in diff_command, as
    // a rename would bring two paths.
    if (fields.size() % 2 != 0)
        return fail("Git returned an unreadable file list");
    std::vector<RawFile> files;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        // A record such as ":100644 100755 id id M" splits into five parts: old mode with its
        // colon, new mode, old id, new id and status.
        const auto meta = split_views(fields[i], ' ');
        const auto status = meta.back();
        // Git writes a type change, such as a file that became a link, as a deletion and then a
        // creation, so it takes two segments. Statuses M, T, M need 1 + 2 + 1 = 4 segments: with 3
        // the last record runs out here, and with 5 the check after the loop finds one left over.
        const std::size_t needed = status == "T" ? 2 : 1;
        if (cursor + needed > segments.size())
            return fail(std::string(moved_message));
        if (meta.size() != 5)
            return fail("Git returned an unreadable raw diff record");
        RawFile file;
        file.path = std::string(fields[i + 1]);
        file.submodule = meta[0] == ":160000" || meta[1] == "160000";
        // 160000 is git's mode for a submodule. Equal ids mean it points at the same commit on
        // both sides, so the change lies inside the submodule's own work tree.
        file.dirty_submodule = meta[0] == ":160000" && meta[1] == "160000" && meta[2] == meta[3];
        for (std::size_t k = 0; k < needed; ++k)
            file.patch += segments[cursor + k];
        cursor += needed;
        files.push_back(std::move(file));
    }
    // A leftover segment means that some patch may sit under the wrong path, so the whole result
    // is refused.
    if (cursor != segments.size())
        return fail(std::string(moved_message));
    return files;
}

// Keeps git's order and moves each patch out of its record. One unreadable patch fails the whole
// list, so no caller sees a partial one.
Result<std::vector<File>> parse_all(std::vector<RawFile> raw)
{
    std::vector<File> files;
    files.reserve(raw.size());
    for (auto& entry : raw) {
        auto file = File::parse(entry.path, std::move(entry.patch), entry.submodule, entry.dirty_submodule);
        if (!file)
            return tl::unexpected(file.error());
        files.push_back(std::move(*file));
    }
    return files;
}

enum class Kind { Regular, Symlink, Other, Missing };

Result<Kind> kind_of(const std::filesystem::path& path)
{
    struct stat info {};
    // Looks at the entry itself and does not follow a link, so a link to a missing file is still a
    // Symlink. Only ENOENT counts as Missing; another error, such as a folder that may not be
    // searched, is a failure.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return Kind::Missing;
        return fail(fmt::format("{}: {}", path.string(), files::error_text(errno)));
    }
    if (S_ISREG(info.st_mode))
        return Kind::Regular;
    if (S_ISLNK(info.st_mode))
        return Kind::Symlink;
    return Kind::Other;
}

// Tests the owner's execute bit, the one git goes by when it chooses between modes 100755 and
// 100644.
bool user_executable(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// A private folder for a scratch index, removed with the value.
class ScratchDir {
public:
    static Result<ScratchDir> create()
    {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        if (error)
            return fail(error.message());
        // mkdtemp writes the chosen name over the six X's, so the string must be writable and
        // holds the real path afterwards. The folder is open to its owner only.
        auto pattern = (base / "orv-staging-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail(files::error_text(errno));
        return ScratchDir(std::filesystem::path(pattern));
    }
    // The source is left with an empty path, which its destructor passes over; otherwise it would
    // delete the folder still in use by the new value.
    ScratchDir(ScratchDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    ScratchDir& operator=(ScratchDir&&) = delete;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        if (m_path.empty())
            return;
        // A destructor has no way to report a failure, so a folder that cannot be removed stays
        // behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    // Only names the file; git creates it, along with its lock file beside it, when a command
    // writes the index.
    std::string index() const { return (m_path / "index").string(); }

private:
    explicit ScratchDir(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// Builds the command without running it, so callers can still add arguments and environment
// variables.
process::Process git_with(const std::filesystem::path& dir, std::initializer_list<std::string_view> args)
{
    auto process = command::command(dir);
    for (const auto arg : args)
        process.arg(std::string(arg));
    return process;
}

Result<std::string> untracked_file_patch(const std::filesystem::path& dir, const std::string& path)
{
    // Comparing with the null device shows the whole file as new. With "--no-index" git exits with
    // 1 when the two sides differ, which is the expected outcome here, so that status is allowed.
    auto process = diff_command(dir);
    process.arg("--no-index").arg("--").arg("/dev/null").arg(path);
    return output(std::move(process), ExitOne::Allowed);
}

// Adds the link to an empty scratch index and diffs that index against HEAD. The real index stays
// as it was, though the add does write the link's target text to the repository as an object.
Result<std::string> untracked_link_patch(const std::filesystem::path& dir, const std::string& path)
{
    const auto scratch = ScratchDir::create();
    if (!scratch)
        return tl::unexpected(scratch.error());
    auto empty = git_with(dir, {"read-tree", "--empty"});
    empty.set_env("GIT_INDEX_FILE", scratch->index());
    if (auto done = output(std::move(empty), ExitOne::Fails); !done)
        return tl::unexpected(done.error());
    auto add = git_with(dir, {"add", "--", path});
    // Literal pathspecs make a name that holds "*" or starts with ":" match only itself.
    add.set_env("GIT_INDEX_FILE", scratch->index()).set_env("GIT_LITERAL_PATHSPECS", "1");
    if (auto done = output(std::move(add), ExitOne::Fails); !done)
        return tl::unexpected(done.error());
    auto diff = diff_command(dir);
    // The path limit matters: without it, the files of HEAD that the scratch index lacks would
    // show as deletions.
    diff.arg("--cached").arg("--").arg(path);
    diff.set_env("GIT_INDEX_FILE", scratch->index()).set_env("GIT_LITERAL_PATHSPECS", "1");
    return output(std::move(diff), ExitOne::Fails);
}

// What to add with intent to add: each folder that holds only untracked files as one pathspec
// (git matches every file against every pathspec, so thousands of them cost seconds), and the
// remaining regular files one by one. Nested repositories are left out: git would add them as
// submodules, or refuse one without a commit and fail the whole batch.
std::optional<std::string> batch_pathspecs(const std::filesystem::path& dir, const std::vector<std::string>& regular)
{
    // "--directory" folds a wholly untracked folder into one entry ending in a slash: untracked
    // new/a, new/b and x.txt come out as "new/" and "x.txt". This reads the real index, as only
    // that one tells what is untracked.
    const auto listed = output(
        git_with(dir, {"ls-files", "--others", "--exclude-standard", "--directory", "--no-empty-directory", "-z"}),
        ExitOne::Fails);
    if (!listed)
        return std::nullopt;
    const std::set<std::string_view> files(regular.begin(), regular.end());
    std::string list;
    for (const auto entry : nul_records(*listed)) {
        const bool folder = entry.ends_with('/');
        std::error_code error;
        // A folder is dropped when it holds ".git", and a single entry when it is not among the
        // regular files, as with a link. A kept folder may still bring in links, which
        // batched_patches drops by their mode.
        if (folder ? std::filesystem::exists(dir / std::string(entry) / ".git", error) : !files.contains(entry))
            continue;
        list.append(entry).push_back('\0');
    }
    return list;
}

// The patches of many untracked regular files from four git processes instead of one each:
// the files are added with intent to add to a scratch index, and a single diff against it shows
// them as new files, byte for byte as a diff from the null device shows each. A file the batch
// missed, or whose mode it read differently (core.filemode off), is left out of the map so the
// caller asks git for it alone. A failing batch gives an empty map for the same reason.
std::map<std::string, std::string> batched_patches(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> patches;
    // For a single file, one direct diff is cheaper than the batch's four processes.
    if (paths.size() < 2)
        return patches;
    const auto scratch = ScratchDir::create();
    if (!scratch)
        return patches;
    const auto list = batch_pathspecs(dir, paths);
    if (!list || list->empty())
        return patches;
    // Intent to add records the paths without their content, so the diff below shows each file in
    // full. The scratch index starts out empty, and therefore only these paths appear in that
    // diff.
    auto add = git_with(dir, {"add", "--intent-to-add", "--pathspec-from-file=-", "--pathspec-file-nul"});
    add.set_env("GIT_INDEX_FILE", scratch->index()).set_env("GIT_LITERAL_PATHSPECS", "1");
    if (!input(std::move(add), *list))
        return patches;
    auto diff = diff_command(dir);
    diff.arg("--patch-with-raw").arg("--no-abbrev").arg("-z").arg("--").arg(".");
    diff.set_env("GIT_INDEX_FILE", scratch->index());
    const auto out = output(std::move(diff), ExitOne::Fails);
    if (!out)
        return patches;
    auto files = split_combined(*out);
    if (!files)
        return patches;
    for (auto& file : *files) {
        // A script with the owner's execute bit must show 100755; if git wrote 100644, the patch
        // is left out. A link that came in with its folder has mode 120000 and matches neither.
        const auto mode = user_executable(dir / file.path) ? "new file mode 100755" : "new file mode 100644";
        if (has_line(file.patch, mode))
            patches.emplace(std::move(file.path), std::move(file.patch));
    }
    return patches;
}

// Finds tracked paths that are now something other than a file or link, and gives pathspecs that
// keep the unstaged diff away from them. A path whose kind cannot be read is not excluded.
Result<std::vector<std::string>> modified_exclusions(const std::filesystem::path& dir)
{
    const auto listed = output(git_with(dir, {"ls-files", "--modified", "-z"}), ExitOne::Fails);
    if (!listed)
        return tl::unexpected(listed.error());
    std::vector<std::string> exclusions;
    for (const auto path : nul_records(*listed)) {
        const auto kind = kind_of(dir / std::string(path));
        // Reading a pipe, socket or device would block git or change what it reads.
        if (kind && *kind == Kind::Other)
            exclusions.push_back(":(exclude,literal)" + std::string(path));
    }
    return exclusions;
}

}  // namespace

Result<std::string> output(process::Process command, ExitOne exit_one)
{
    auto ran = process::output(std::move(command));
    if (!ran)
        return tl::unexpected(ran.error());
    // Exit status 1 passes only when the caller allows it. Being ended by signal 1 is a different
    // kind of status and fails either way.
    const bool one_ok =
        exit_one == ExitOne::Allowed && ran->status == process::ExitStatus{process::ExitStatus::Kind::Exited, 1};
    if (!ran->status.success() && !one_ok)
        return fail(command::trimmed_err(*ran));
    // The bytes go back untrimmed, since a patch needs its last newline and zero-separated lists
    // their zeros.
    return std::move(ran->out);
}

Result<std::string> input(process::Process command, std::string_view bytes)
{
    auto ran = process::output_with_input(std::move(command), bytes);
    if (!ran)
        return tl::unexpected(ran.error());
    // The status is checked before the input error: a git that stops early also breaks the write
    // to it, and its own message says more. Both streams are joined because git commit prints some
    // refusals, such as "nothing to commit", on standard output.
    if (!ran->status.success())
        return fail(to_utf8_lossy(ran->out) + to_utf8_lossy(ran->err));
    if (ran->input_error)
        return tl::unexpected(*ran->input_error);
    return std::string(trim_white_space(to_utf8_lossy(ran->out)));
}

// Pins the output format against the user's git settings, since the splitting and parsing here
// depend on it. No renames means one path per record; full ids and binary data let the patch be
// applied later; the last option makes paths added with intent to add show as new files, which the
// batch relies on.
process::Process diff_command(const std::filesystem::path& dir)
{
    return git_with(dir, {"diff", "--no-ext-diff", "--no-textconv", "--no-renames", "--no-color", "--src-prefix=a/",
                          "--dst-prefix=b/", "--binary", "--full-index", "--submodule=short", "-U3",
                          "--ita-invisible-in-index"});
}

Result<std::vector<File>> tracked(const std::filesystem::path& dir, List list)
{
    auto process = diff_command(dir);
    std::vector<std::string> exclusions;
    // The staged list compares HEAD with the index and reads no work-tree files, so only the
    // unstaged list needs the exclusions.
    if (list == List::Staged) {
        process.arg("--cached");
    } else {
        auto excluded = modified_exclusions(dir);
        if (!excluded)
            return tl::unexpected(excluded.error());
        exclusions = std::move(*excluded);
    }
    // Pathspecs must follow "--", and the exclusions then take their paths away from ".".
    process.arg("--patch-with-raw").arg("--no-abbrev").arg("-z").arg("--").arg(".");
    for (auto& exclusion : exclusions)
        process.arg(std::move(exclusion));
    const auto out = output(std::move(process), ExitOne::Fails);
    if (!out)
        return tl::unexpected(out.error());
    auto raw = split_combined(*out);
    if (!raw)
        return tl::unexpected(raw.error());
    return parse_all(std::move(*raw));
}

Result<std::vector<File>> untracked(const std::filesystem::path& dir)
{
    const auto listed = output(git_with(dir, {"ls-files", "--others", "--exclude-standard", "-z"}), ExitOne::Fails);
    if (!listed)
        return tl::unexpected(listed.error());
    std::vector<std::pair<std::string, Kind>> entries;
    std::vector<std::string> regular;
    for (const auto part : nul_records(*listed)) {
        std::string path(part);
        const auto kind = kind_of(dir / path);
        if (!kind)
            return tl::unexpected(kind.error());
        // A file that vanished since the listing fails the load instead of being skipped, so the
        // list never quietly lacks an entry git named.
        if (*kind == Kind::Missing)
            return fail(fmt::format("{}: {}", path, files::error_text(ENOENT)));
        if (*kind == Kind::Regular)
            regular.push_back(path);
        // The entries keep git's listing order, so the result has the same order whether a patch
        // comes from the batch or from a diff of its own.
        entries.emplace_back(std::move(path), *kind);
    }
    auto batched = batched_patches(dir, regular);
    std::vector<File> files;
    for (const auto& [path, kind] : entries) {
        if (kind == Kind::Other)  // a nested repository or the like
            continue;
        // The batch's patch is used when there is one, and for regular files only. A file that the
        // batch missed gets its own diff, so a failed batch costs time but loses nothing.
        Result<std::string> patch;
        if (const auto found = batched.find(path); kind == Kind::Regular && found != batched.end())
            patch = std::move(found->second);
        else if (kind == Kind::Symlink)
            patch = untracked_link_patch(dir, path);
        else
            patch = untracked_file_patch(dir, path);
        if (!patch)
            return tl::unexpected(patch.error());
        auto file = File::parse(path, std::move(*patch), false, false);
        if (!file)
            return tl::unexpected(file.error());
        files.push_back(std::move(*file));
    }
    return files;
}

Result<Identity> identity(const std::filesystem::path& dir)
{
    // Three reads at once; only the first of them may lock the index.
    Result<std::string> tree;
    Result<std::string> head;
    Result<std::string> branch;
    // Each task writes its own result, and these are read only after the call returns.
    command::at_once({
        [&] { tree = run(dir, {"write-tree"}); },
        [&] {
            head = run(dir, {"rev-parse", "--verify", "HEAD"});
        },
        [&] {
            branch = run(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
        },
    });
    // write-tree stores the index as a tree, so equal contents give equal ids. It fails while the
    // index holds unmerged entries.
    if (!tree)
        return fail("Cannot read the index. Resolve any merge conflicts first");
    Identity id;
    id.tree = std::move(*tree);
    // A missing HEAD is no error, as in a repository without commits, nor is a missing branch, as
    // with a detached HEAD. The field just stays unset.
    if (head)
        id.head = std::move(*head);
    if (branch)
        id.branch = std::move(*branch);
    return id;
}

Result<File> File::parse(std::string_view path, std::string patch, bool submodule, bool dirty_submodule)
{
    // The lossy copy serves only for parsing. Replacing invalid bytes can change the length, so
    // all offsets below are taken from the raw patch.
    const auto text = to_utf8_lossy(patch);
    auto parsed = diff::parse_unified(text);
    if (parsed.empty())
        return fail("Git returned an unreadable patch");
    File file;
    file.diff = std::move(parsed.front());
    // More than one parsed file means a type change. Its hunks are joined for display, but the
    // list of hunk ranges stays empty, so step_patch takes it only as a whole.
    const bool type_change = parsed.size() > 1;
    for (std::size_t i = 1; i < parsed.size(); ++i)
        for (auto& hunk : parsed[i].hunks)
            file.diff.hunks.push_back(std::move(hunk));
    // A type change holds both a "deleted file mode" and a "new file mode" line; without this test
    // it would count as added and deleted, and lose both of its paths.
    file.diff.added = !type_change && !line_starts_with(patch, "new file mode ").empty();
    file.diff.deleted = !type_change && !line_starts_with(patch, "deleted file mode ").empty();
    file.diff.binary = file.diff.binary || has_line(patch, "GIT binary patch");
    const auto name = to_utf8_lossy(path);
    file.diff.old_path = file.diff.added ? std::nullopt : std::optional(name);
    file.diff.new_path = file.diff.deleted ? std::nullopt : std::optional(name);
    const auto starts = line_starts_with(patch, "@@ ");
    // The header ends at the first hunk. A patch without hunks, such as a binary one or a bare
    // mode change, is all header.
    file.header_len = starts.empty() ? patch.size() : starts.front();
    // Each range runs to the next hunk or to the end: starts 120 and 300 in a patch of 450 bytes
    // give 120 to 300 and 300 to 450.
    if (!type_change)
        for (std::size_t i = 0; i < starts.size(); ++i)
            file.hunks.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : patch.size()});
    file.patch = std::move(patch);
    file.submodule = submodule;
    file.dirty_submodule = dirty_submodule;
    return file;
}

Result<Snapshot> Snapshot::load(const std::filesystem::path& dir)
{
    // The identity is read before and after the lists, and a difference discards them, as they
    // could describe different indexes. Edits to work-tree files do not alter it; apply looks for
    // those itself.
    const auto first = staging::identity(dir);
    if (!first)
        return tl::unexpected(first.error());
    Snapshot snapshot;
    // The three lists are independent reads, none of which locks the index for good.
    Result<std::vector<File>> staged;
    Result<std::vector<File>> unstaged;
    Result<std::vector<File>> others;
    command::at_once({
        [&] { staged = tracked(dir, List::Staged); },
        [&] { unstaged = tracked(dir, List::Unstaged); },
        [&] { others = untracked(dir); },
    });
    if (!staged)
        return tl::unexpected(staged.error());
    if (!unstaged)
        return tl::unexpected(unstaged.error());
    if (!others)
        return tl::unexpected(others.error());
    const auto second = staging::identity(dir);
    if (!second)
        return tl::unexpected(second.error());
    if (*second != *first)
        return fail("The index changed while loading. Refresh and try again");
    snapshot.staged = std::move(*staged);
    snapshot.unstaged = std::move(*unstaged);
    // Untracked files follow the tracked ones in the same list, and apply's file number counts in
    // this joined order.
    for (auto& file : *others)
        snapshot.unstaged.push_back(std::move(file));
    snapshot.identity = *first;
    snapshot.branch_label = first->branch ? std::string(trim_white_space(*first->branch)) : "detached HEAD";
    return snapshot;
}

// Compares only the index tree, HEAD and branch, so a match says nothing about files on disk.
Result<void> Snapshot::check(const std::filesystem::path& dir) const
{
    const auto present = staging::identity(dir);
    if (!present)
        return tl::unexpected(present.error());
    if (*present != identity)
        return fail(std::string(changed_message));
    return {};
}

namespace {

// The file's header without mode lines, then one hunk: a mode change goes in only with the
// whole file.
std::string single_hunk_patch(const File& file, const PatchRange& range)
{
    const std::string_view header = std::string_view(file.patch).substr(0, file.header_len);
    std::string patch;
    std::size_t at = 0;
    while (at < header.size()) {
        // The end lies just past the newline, so each kept line brings its own line break along.
        auto end = header.find('\n', at);
        end = end == std::string_view::npos ? header.size() : end + 1;
        const auto line = header.substr(at, end - at);
        // "new file mode" does not match either prefix and stays, so a hunk of a new file can
        // still create that file.
        if (!line.starts_with("old mode ") && !line.starts_with("new mode "))
            patch += line;
        at = end;
    }
    patch += std::string_view(file.patch).substr(range.start, range.end - range.start);
    return patch;
}

Result<void> still_on_disk(const std::filesystem::path& dir, const Snapshot& snapshot, const File& entry)
{
    // The index records only a submodule's commit id, which has not changed here, so there is
    // nothing to stage.
    if (entry.dirty_submodule)
        return fail("Commit changes inside the submodule before staging it");
    const auto fresh = Snapshot::load(dir);
    if (!fresh)
        return tl::unexpected(fresh.error());
    if (fresh->identity != snapshot.identity)
        return fail(std::string(changed_message));
    // Compares the raw patches, whose headers name the path. An edit anywhere in the file changes
    // its patch, so even a single hunk is refused once another part of the file has changed.
    for (const auto& other : fresh->unstaged)
        if (other.patch == entry.patch)
            return {};
    return fail("The working file changed. Refresh and try again");
}

Result<std::string> step_patch(const File& entry, std::optional<std::size_t> hunk)
{
    if (!hunk)
        return entry.patch;
    // The list of hunks is also empty for a type change, a bare mode change or an empty new file.
    if (entry.diff.binary || entry.submodule || entry.hunks.empty())
        return fail("Stage this file as a whole");
    if (*hunk >= entry.hunks.size())
        return fail("This hunk no longer exists");
    return single_hunk_patch(entry, entry.hunks[*hunk]);
}

}  // namespace

Result<undo::Undo> Snapshot::apply(const std::filesystem::path& dir, List list, std::size_t file,
                                   std::optional<std::size_t> hunk) const
{
    // Held until the function returns, so no other operation that takes this guard can run between
    // the checks and the change to the index.
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    // The unstaged side reads the whole snapshot again, which checks the identity too.
    if (list == List::Staged)
        if (auto checked = check(dir); !checked)
            return tl::unexpected(checked.error());
    const auto& entries = list == List::Staged ? staged : unstaged;
    if (file >= entries.size())
        return fail("This file no longer exists");
    const auto& entry = entries[file];
    if (list == List::Unstaged)
        if (auto present = still_on_disk(dir, *this, entry); !present)
            return tl::unexpected(present.error());
    auto patch = step_patch(entry, hunk);
    if (!patch)
        return tl::unexpected(patch.error());
    // Names what was done, not the list it came from: a hunk of a.txt from the unstaged list gives
    // "Staged hunk in a.txt". A deleted file has no new path, so its old one is shown.
    const auto label = fmt::format("{} {} {}", list == List::Staged ? "Unstaged" : "Staged", hunk ? "hunk in" : "file",
                                   entry.diff.new_path.value_or(entry.diff.old_path.value_or("")));
    // A staged patch leads from HEAD to the index, so its reverse takes the change out again. An
    // unstaged patch leads from the index to the work tree, so applying it forward to the index
    // stages it.
    const auto direction = list == List::Staged ? undo::Direction::Reverse : undo::Direction::Forward;
    auto record = undo::Undo::create(dir, *patch, direction, undo::Target::Index, label);
    if (auto applied = undo::apply(dir, *patch, direction, undo::Target::Index); !applied)
        return tl::unexpected(applied.error());
    return record;
}

Result<std::string> Snapshot::commit(const std::filesystem::path& dir, std::string_view message) const
{
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    if (trim_white_space(message).empty())
        return fail("Enter a commit message");
    if (staged.empty())
        return fail("Stage changes before committing");
    // Checked under the guard and just before the commit, so that what goes in is the index the
    // snapshot showed.
    if (auto checked = check(dir); !checked)
        return tl::unexpected(checked.error());
    // The message goes through standard input, so neither its length nor a leading "-" matters.
    // The result is the text git printed, trimmed, and not a bare commit id.
    return input(git_with(dir, {"commit", "--file=-"}), message);
}

}  // namespace orv::git::staging
