/*
 * Runs the git operations on a worktree: queries, diffs, checkouts, new worktrees and a private
 * baseline commit that later diffs start from. Queries that go through `run_read` or the read
 * command are separate from those that use plain `run`. `checkout` and `create_branch` first take
 * a `WorktreeOperation`, a claim in a process-wide set that lasts as long as the object. The
 * baseline functions snapshot the work tree into a tree object through a scratch index, so the
 * user's own index stays as it is.
 */
#include "git/repository.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "files/io.h"
#include "files/paths.h"
#include "git/command.h"
#include "process/process.h"

namespace orv::git {

namespace {

constexpr std::string_view busy_message =
    "Another Git operation is running in this worktree. Try again when it finishes";

// The git directories with a running mutation, keyed by each worktree's own git directory.
struct ActiveWorktrees {
    // Guards `paths` and is held just for an insert or erase, not while git runs.
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
ActiveWorktrees& active_worktrees()
{
    static ActiveWorktrees active;
    return active;
}

// Drops the error text of a failed call. A successful call with blank output gives an empty
// string, not an absent one.
std::optional<std::string> trimmed(Result<std::string> output)
{
    if (!output)
        return std::nullopt;
    return std::string(trim_white_space(*output));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// One line of "worktree list --porcelain" applied to the entries read so far.
class WorktreeListReader {
public:
    // `queried` must already be canonical, because each listed path is made canonical before the
    // two are compared.
    explicit WorktreeListReader(std::filesystem::path queried) : m_queried(std::move(queried)) {}

    // A "worktree " line closes the entry before it and opens a new one; "HEAD " and "branch "
    // lines fill the open entry, and anything else is ignored. A detached worktree has no "branch
    // " line, so its branch keeps the default.
    void line(std::string_view line)
    {
        if (line.size() >= 9 && starts_with(line, "worktree ")) {
            close_entry();
            m_open = Worktree{};
            m_open.path = canonical_or_self(std::filesystem::path(std::string(line.substr(9))));
            m_open.current = same_components(m_open.path, m_queried);
            // Git lists the main worktree first. The previous entry has been closed by now, so the
            // list is empty for the first one alone.
            m_open.main = m_list.empty();
            m_has_open = true;
            return;
        }
        // Five is the length of "HEAD ", the shortest prefix handled below; lines before the first
        // "worktree " line have no entry to go to.
        if (!m_has_open || line.size() < 5)
            return;
        if (starts_with(line, "HEAD ")) {
            m_open.head_id = std::string(line.substr(5));
            m_open.head = m_open.head_id.substr(0, 8);
        } else if (starts_with(line, "branch "))
            m_open.branch = without_heads_prefix(line.substr(7));
    }

    // No further "worktree " line follows the last entry, so it is closed here. The list is moved
    // out, so this is to be called once, at the end.
    std::vector<Worktree> finish()
    {
        close_entry();
        return std::move(m_list);
    }

private:
    // Compared component by component: separators doubled or trailing do not count.
    static bool same_components(const std::filesystem::path& a, const std::filesystem::path& b)
    {
        return files::components_without_dots(a) == files::components_without_dots(b);
    }

    static std::string without_heads_prefix(std::string_view ref)
    {
        while (starts_with(ref, "refs/heads/"))
            ref.remove_prefix(11);
        return std::string(ref);
    }

    void close_entry()
    {
        if (m_has_open)
            m_list.push_back(std::move(m_open));
        m_has_open = false;
    }

    std::filesystem::path m_queried;
    std::vector<Worktree> m_list;
    Worktree m_open;
    bool m_has_open = false;
};

Result<void> as_void(Result<std::string> output)
{
    if (!output)
        return tl::unexpected(output.error());
    return {};
}

// The full ref name is asked for, so a tag or a remote branch with the same short name does not
// count.
bool local_branch_exists(const std::filesystem::path& dir, const std::string& branch)
{
    return run(dir, {"rev-parse", "--verify", "-q", "refs/heads/" + branch}).has_value();
}

// checkout cannot take "--end-of-options" before a branch, and git refuses branch names that
// start with "-" anyway: refuse them here, before one could be read as an option.
Result<void> refuse_option_like(std::string_view name)
{
    if (name.starts_with('-'))
        return fail(fmt::format("'{}' is not a valid branch name", name));
    return {};
}

Result<std::filesystem::path> git_dir_of(const std::filesystem::path& dir)
{
    const auto output = run(dir, {"rev-parse", "--git-dir"});
    if (!output)
        return tl::unexpected(output.error());
    // Git may answer with a relative ".git" or an absolute path. Joining handles both: ".git"
    // under "/w" gives "/w/.git", while an absolute answer replaces `dir`.
    return dir / std::filesystem::path(std::string(trim_white_space(*output)));
}

// A scratch folder of its own per call inside the git directory, so concurrent calls never
// share an index and git's lock file lands beside it.
Result<std::filesystem::path> make_scratch_folder(const std::filesystem::path& git_dir)
{
    auto pattern = (git_dir / fmt::format("orv-index-{}-XXXXXX", ::getpid())).string();
    // `mkdtemp` writes the chosen name over the X's in place, so `pattern` must be a mutable
    // string and holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("could not create a scratch index folder in {}: {}", git_dir.string(),
                                files::error_text(errno)));
    return std::filesystem::path(pattern);
}

// Copies the real index, stages the work tree into the copy, untracked files included and ignored
// ones not, and has git write the result as a tree. Starting from a copy spares git from hashing
// files whose stat data still match. The new objects land in the repository's object store.
Result<std::string> tree_with_index(const std::filesystem::path& dir, const std::filesystem::path& git_dir,
                                    const std::filesystem::path& index)
{
    const auto real_index = git_dir / "index";
    std::error_code error;
    // Without an index, as in a new repository, nothing is copied and git starts from an empty one
    // at the scratch path.
    if (std::filesystem::is_regular_file(real_index, error)) {
        std::filesystem::copy_file(real_index, index, error);
        if (error)
            return fail(error.message());
        // Git re-reads a file whose cached time is not older than the index; a copy made now
        // would look newer than those files and have git trust their stale stat data.
        const auto written = std::filesystem::last_write_time(real_index, error);
        if (!error)
            std::filesystem::last_write_time(index, written, error);
        // One check covers both time calls: `error` holds the failure of reading the time or, when
        // that worked, of setting it.
        if (error)
            return fail(error.message());
    }
    // Both git calls need the variable: "add" would otherwise stage into the user's index, and
    // "write-tree" would write that index out.
    const std::pair<std::string, std::string> variable{"GIT_INDEX_FILE", index.string()};
    const auto added = run_env(dir, {"add", "-A", "--", "."}, variable);
    if (!added)
        return tl::unexpected(added.error());
    const auto tree = run_env(dir, {"write-tree"}, variable);
    if (!tree)
        return tl::unexpected(tree.error());
    return std::string(trim_white_space(*tree));
}

}  // namespace

std::filesystem::path canonical_or_self(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved;
}

// The canonical absolute git directory is the key, so a subfolder or a symbolic link leads to the
// same claim. A linked worktree has a git directory of its own and can be claimed beside the main
// one.
Result<WorktreeOperation> WorktreeOperation::acquire(const std::filesystem::path& dir)
{
    const auto output = run(dir, {"rev-parse", "--absolute-git-dir"});
    if (!output)
        return tl::unexpected(output.error());
    std::error_code error;
    auto git_dir = std::filesystem::canonical(std::filesystem::path(std::string(trim_white_space(*output))), error);
    if (error)
        return fail(error.message());
    auto& active = active_worktrees();
    const std::lock_guard lock(active.mutex);
    // A taken key fails at once instead of waiting. The set keeps its own copy of the path, and
    // the guard carries an equal one to erase it by.
    if (!active.paths.insert(git_dir).second)
        return fail(std::string(busy_message));
    // The mutex is released on return; from here the entry in the set keeps others out until the
    // guard is released.
    return WorktreeOperation(std::move(git_dir));
}

// An empty path means that no claim is held. A plain move may leave the source path unspecified,
// so it is emptied explicitly; otherwise its destructor could drop the claim that now belongs to
// this object.
WorktreeOperation::WorktreeOperation(WorktreeOperation&& other) noexcept : m_git_dir(std::exchange(other.m_git_dir, {}))
{
}

WorktreeOperation& WorktreeOperation::operator=(WorktreeOperation&& other) noexcept
{
    // Assigning to itself must not release the claim it still holds. Otherwise the old claim is
    // given up before the new one is taken over.
    if (this != &other) {
        release();
        m_git_dir = std::exchange(other.m_git_dir, {});
    }
    return *this;
}

WorktreeOperation::~WorktreeOperation() { release(); }

// Does nothing on a second call or on a moved-from guard, because the path is cleared once the
// entry is erased.
void WorktreeOperation::release()
{
    if (m_git_dir.empty())
        return;
    auto& active = active_worktrees();
    const std::lock_guard lock(active.mutex);
    active.paths.erase(m_git_dir);
    m_git_dir.clear();
}

std::optional<std::filesystem::path> toplevel(const std::filesystem::path& dir)
{
    const auto root = trimmed(run_read(dir, {"rev-parse", "--show-toplevel"}));
    if (!root)
        return std::nullopt;
    return canonical_or_self(std::filesystem::path(*root));
}

// "origin/release/2" gives "release/2"; when the remote's HEAD is not recorded or cannot be read,
// the answer is "main".
std::string default_branch(const std::filesystem::path& dir)
{
    const auto answer = trimmed(run_read(dir, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}));
    std::string_view name = answer ? std::string_view(*answer) : std::string_view();
    while (name.starts_with("origin/"))
        name.remove_prefix(7);
    return name.empty() ? "main" : std::string(name);
}

std::vector<Worktree> worktrees(const std::filesystem::path& dir)
{
    const auto output = run_read(dir, {"worktree", "list", "--porcelain"});
    if (!output)
        return {};
    WorktreeListReader reader(canonical_or_self(dir));
    // `rest` and each line are views into `output`; the reader copies what it keeps. The last line
    // may lack a line feed, in which case `rest` becomes empty and the loop ends.
    std::string_view rest = *output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        reader.line(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return reader.finish();
}

std::optional<std::string> show_head(const std::filesystem::path& dir, const std::string& path)
{
    // The two flags stop git from running a configured diff or text conversion program. Git
    // resolves the path after "HEAD:" from the top of the tree, not from `dir`, unless it starts
    // with "./" or "../".
    auto output = run_read(dir, {"show", "--no-ext-diff", "--no-textconv", "HEAD:" + path});
    return output ? std::optional(std::move(*output)) : std::nullopt;
}

std::optional<std::string> show_rev(const std::filesystem::path& dir, const std::string& rev, const std::string& path)
{
    // "--end-of-options" keeps a revision that starts with "-" from being taken as an option, and
    // the closing "--" keeps the argument from being taken as a file name.
    auto output = run(dir, {"show", "--end-of-options", rev + ":" + path, "--"});
    return output ? std::optional(std::move(*output)) : std::nullopt;
}

std::optional<std::string> baseline(const std::filesystem::path& dir)
{
    // Asked on the main thread: through the read runner, so a stalled git gives up at its deadline.
    return trimmed(run_read(dir, {"rev-parse", "--verify", "-q", std::string(baseline_ref)}));
}

std::optional<std::string> baseline_age(const std::filesystem::path& dir)
{
    return trimmed(run(dir, {"log", "-1", "--format=%cr", std::string(baseline_ref), "--"}));
}

namespace {

// Shared by both diff functions so that they ask for the same text. Without `to`, git compares
// `from` with the tracked files of the work tree; with it, it compares the two trees.
std::vector<std::string> unified_diff_args(const std::string& from, const std::optional<std::string>& to,
                                           unsigned context)
{
    std::vector<std::string> args{"diff",
                                  "--no-color",
                                  "--no-ext-diff",
                                  "--no-textconv",
                                  fmt::format("-U{}", context),
                                  "--find-renames",
                                  "--end-of-options",
                                  from};
    if (to)
        args.push_back(*to);
    args.emplace_back("--");
    return args;
}

}  // namespace

Result<std::string> unified_diff(const std::filesystem::path& dir, const std::string& from,
                                 const std::optional<std::string>& to, unsigned context)
{
    const auto args = unified_diff_args(from, to, context);
    auto process = command::read_command(dir);
    for (const auto& arg : args)
        process.arg(arg);
    auto output = process::output(std::move(process));
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::failure_text(args, output->err));
    return std::move(output->out);
}

Result<void> unified_diff_streamed(const std::filesystem::path& dir, const std::string& from,
                                   const std::optional<std::string>& to, unsigned context,
                                   const std::function<void(std::string_view)>& on_out)
{
    const auto args = unified_diff_args(from, to, context);
    auto process = command::read_command(dir);
    for (const auto& arg : args)
        process.arg(arg);
    auto output = process::output_streamed(std::move(process), on_out);
    if (!output)
        return tl::unexpected(output.error());
    // The exit status is looked at after streaming, so a failure may follow text that `on_out` has
    // already received; callers should not treat that text as complete until this returns success.
    if (!output->status.success())
        return fail(command::failure_text(args, output->err));
    return {};
}

Result<std::string> worktree_tree(const std::filesystem::path& dir)
{
    const auto git_dir = git_dir_of(dir);
    if (!git_dir)
        return tl::unexpected(git_dir.error());
    const auto scratch = make_scratch_folder(*git_dir);
    if (!scratch)
        return tl::unexpected(scratch.error());
    // The result is held while the scratch folder is removed, so cleanup happens on success and
    // failure alike, and a failed cleanup does not replace the result.
    auto tree = tree_with_index(dir, *git_dir, *scratch / "index");
    std::error_code ignored;
    std::filesystem::remove_all(*scratch, ignored);
    return tree;
}

Result<std::string> diff_since_baseline(const std::filesystem::path& dir, unsigned context)
{
    const auto base = baseline(dir);
    if (!base)
        return fail("no review baseline");
    // Comparing with a snapshot tree instead of the work tree itself brings in untracked files,
    // which a plain diff leaves out.
    const auto tree = worktree_tree(dir);
    if (!tree)
        return tl::unexpected(tree.error());
    return unified_diff(dir, *base, *tree, context);
}

Result<void> checkout(const std::filesystem::path& dir, const std::string& branch)
{
    if (auto refused = refuse_option_like(branch); !refused)
        return refused;
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    // The trailing "--" makes git read the name as a revision only: a stale name must fail,
    // never restore a file of that name over the user's edits.
    if (!branch.starts_with("origin/"))
        return as_void(run(dir, {"checkout", branch, "--"}));
    // "origin/topic" is turned into the local branch "topic". The name is checked again, because
    // "origin/-f" passes the first check and yields "-f" here.
    const auto local = branch.substr(7);
    if (auto refused = refuse_option_like(local); !refused)
        return refused;
    // An existing local branch is switched to as it stands and is not moved to the remote's
    // commit.
    if (local_branch_exists(dir, local))
        return as_void(run(dir, {"checkout", local, "--"}));
    // The full "refs/remotes/" name picks the remote branch even when a local branch or tag is
    // also called "origin/topic".
    return as_void(run(dir, {"checkout", "--track", "-b", local, "refs/remotes/" + branch, "--"}));
}

// The branch starts at the current HEAD, and uncommitted edits stay in the work tree.
Result<void> create_branch(const std::filesystem::path& dir, const std::string& name)
{
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    return as_void(run(dir, {"checkout", "-b", name, "--"}));
}

Result<void> add_worktree(const std::filesystem::path& dir, const std::string& branch,
                          const std::filesystem::path& path)
{
    // An existing branch is checked out in the new folder; otherwise "-b" creates it from the HEAD
    // of `dir`. The branch name then comes before "--end-of-options" because it belongs to that
    // option.
    if (local_branch_exists(dir, branch))
        return as_void(run(dir, {"worktree", "add", "--end-of-options", path.string(), branch}));
    return as_void(run(dir, {"worktree", "add", "-b", branch, "--end-of-options", path.string()}));
}

// Builds a tree, wraps it in a commit and points the baseline ref at it, in that order. The ref
// moves last, so an earlier failure leaves the previous baseline in force. HEAD, the current
// branch and the index do not change.
Result<std::string> mark_baseline(const std::filesystem::path& dir)
{
    const auto tree = worktree_tree(dir);
    if (!tree)
        return tl::unexpected(tree.error());
    // An unborn branch has no HEAD: the snapshot then starts a history of its own.
    const auto parent = trimmed(run(dir, {"rev-parse", "--verify", "-q", "HEAD"}));
    // The snapshot is private: a configured signer must never be asked, nor left to prompt.
    std::vector<std::string> args{"-c",
                                  fmt::format("user.name={}", baseline_name),
                                  "-c",
                                  fmt::format("user.email={}", baseline_email),
                                  "commit-tree",
                                  "--no-gpg-sign",
                                  *tree,
                                  "-m",
                                  std::string(baseline_message)};
    if (parent) {
        args.emplace_back("-p");
        args.push_back(*parent);
    }
    const auto commit = run(dir, args);
    if (!commit)
        return tl::unexpected(commit.error());
    auto id = std::string(trim_white_space(*commit));
    // Besides naming the baseline, the ref keeps the commit reachable, so git's garbage collection
    // does not remove it.
    const auto moved = run(dir, {"update-ref", std::string(baseline_ref), id});
    if (!moved)
        return tl::unexpected(moved.error());
    return id;
}

// Removes the ref alone; the snapshot's objects stay until git collects them.
Result<void> clear_baseline(const std::filesystem::path& dir)
{
    return as_void(run(dir, {"update-ref", "-d", std::string(baseline_ref)}));
}

}  // namespace orv::git
