#pragma once
// What a diff view shows (`DiffSource`) and one load of it (`Loaded`): the parsed files of the
// diff, the hunk keys and file fingerprints its reviewed marks are kept by, the progress record of
// its scope and, for a request, the host's detail and comments. Loading blocks on git and on the
// code host; call it off the UI thread. Nothing here changes the index, the work tree or a ref.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/result.h"
#include "forge/forge.h"
#include "framework/element.h"
#include "git/diff.h"
#include "git/staging.h"
#include "git/undo.h"
#include "review/gh.h"
#include "review/progress.h"
#include "syntax/captures.h"
#include "syntax/language.h"

namespace orv::diff_view {

namespace source {
struct Request {
    std::optional<std::string> remote;  // "origin" when the request was opened
    std::optional<std::string> host;
    std::optional<std::string> project;  // GitHub owner/name or GitLab full path
    std::uint64_t number = 0;
    forge::Kind kind = forge::Kind::GitHub;
    friend bool operator==(const Request&, const Request&) = default;
};
struct Uncommitted {
    friend bool operator==(const Uncommitted&, const Uncommitted&) = default;
};
struct Staging {
    bool next_commit = false;  // false: the "Unstaged" tab; true: the "Next commit" tab
    friend bool operator==(const Staging&, const Staging&) = default;
};
struct SinceBaseline {
    friend bool operator==(const SinceBaseline&, const SinceBaseline&) = default;
};
// Two texts of one file; an absent old text is an added file, an absent new text a deleted one.
struct Texts {
    std::string path;
    std::string title;
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
    friend bool operator==(const Texts&, const Texts&) = default;
};
}  // namespace source

using DiffSource =
    std::variant<source::Request, source::Uncommitted, source::Staging, source::SinceBaseline, source::Texts>;

// The code host's side of one request, as the diff view needs it. Every call runs in `folder`
// and blocks; the load calls `pr_review` and `repo_name`/`review_comments` from two threads at once.
class RequestHost {
public:
    virtual ~RequestHost() = default;
    [[nodiscard]] virtual Result<std::string> project_path(const std::filesystem::path& folder) const = 0;
    [[nodiscard]] virtual Result<std::pair<review::gh::PrDetail, std::string>>
    pr_review(const std::filesystem::path& folder, std::uint64_t number) const = 0;
    [[nodiscard]] virtual Result<std::string> repo_name(const std::filesystem::path& folder) const = 0;
    [[nodiscard]] virtual Result<std::vector<review::gh::ReviewComment>>
    review_comments(const std::filesystem::path& folder, const std::string& repo, std::uint64_t number) const = 0;
    [[nodiscard]] virtual Result<void> checkout_pr(const std::filesystem::path& folder, std::uint64_t number) const = 0;
    [[nodiscard]] virtual tl::expected<void, review::gh::Partial>
    submit_review(const std::filesystem::path& folder, const std::string& repo,
                  const review::gh::ReviewSubmission& review,
                  const std::vector<review::gh::ReviewComment>& comments) const = 0;
};

// The host of a resolved code-host client; none while requests cannot be reached.
using RequestHosts = std::function<std::shared_ptr<const RequestHost>(const forge::Provider&)>;

// The message of a request that cannot be loaded, as no code-host client is available.
inline constexpr std::string_view no_request_host = "Requests cannot be reviewed here yet";

// Spans of each line of one hunk, byte ranges relative to the line's text.
struct HunkHighlights {
    std::vector<std::vector<syntax::HighlightSpan>> old_side;
    std::vector<std::vector<syntax::HighlightSpan>> new_side;
    friend bool operator==(const HunkHighlights&, const HunkHighlights&) = default;
};

// (file index, hunk index).
using HunkId = std::pair<std::size_t, std::size_t>;

struct FileTexts {
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
};

// One load, shared read-only once built.
struct Loaded {
    std::string tree;  // the revision of the progress key; the "Unstaged" tab: the index tree id
    std::vector<git::diff::FileDiff> files;
    std::vector<review::gh::ReviewComment> comments;
    std::optional<std::string> host;
    std::optional<std::string> project;
    git::undo::Checkout checkout;
    std::optional<review::progress::Store> store;  // absent without a git directory, or when a broken record stays
    std::optional<std::string> progress_error;     // also when a broken record was moved aside
    std::optional<git::staging::Snapshot> snapshot;
    std::optional<review::gh::PrDetail> detail;
    std::optional<std::string> repo;
    std::optional<std::string> baseline_age;
    std::unordered_map<std::string, std::string> file_fingerprints;  // display path -> SHA-256 hex
    std::map<HunkId, std::string> hunk_keys;
    std::set<std::string> partially_staged;
    std::map<HunkId, HunkHighlights> highlights;
    std::map<HunkId, std::string> symbol_labels;
    std::map<std::size_t, FileTexts> texts;
    bool texts_computed = false;
    std::string key;  // the progress key: scope, "\n", revision
};

// One operation of a Markdown block diff, over half-open ranges of top-level block indices: the
// old ranges of equal, delete and replace operations tile the old blocks, the new ranges of equal,
// insert and replace ones the new blocks.
struct MarkdownBlockOp {
    enum class Kind : std::uint8_t { Equal, Delete, Insert, Replace };
    Kind kind = Kind::Equal;
    std::pair<std::size_t, std::size_t> old_range;
    std::pair<std::size_t, std::size_t> new_range;
    friend bool operator==(const MarkdownBlockOp&, const MarkdownBlockOp&) = default;
};

// The block diff of two Markdown texts: its operations, and the two documents they index, which
// only the bodies that made the diff can draw.
class MarkdownBlockDiff {
public:
    virtual ~MarkdownBlockDiff() = default;
    [[nodiscard]] virtual const std::vector<MarkdownBlockOp>& ops() const = 0;
};

enum class MarkdownSide : std::uint8_t { Old, New };

// Markdown as the rows draw it, supplied by the Markdown renderer: comment bodies and the request's
// description as rendered text, and rendered Markdown files block by block. Without it comments
// and descriptions draw as plain text and Markdown files show their hunks. `scope` names the row
// the elements belong to, so that two rows' element ids never meet.
class MarkdownBodies {
public:
    virtual ~MarkdownBodies() = default;
    // A comment or a description, in a column that takes its text size and colour from around it.
    [[nodiscard]] virtual framework::AnyElement render_text(std::string_view text, std::string scope,
                                                            framework::Window& window) const = 0;
    [[nodiscard]] virtual std::shared_ptr<const MarkdownBlockDiff> block_diff(std::string_view old_text,
                                                                              std::string_view new_text) const = 0;
    // One element per block of [start, end) of one side's document of a diff these bodies made,
    // clamped to its blocks; each element keeps the diff alive. Nothing for another diff.
    [[nodiscard]] virtual std::vector<framework::AnyElement>
    render_range(const std::shared_ptr<const MarkdownBlockDiff>& diff, MarkdownSide side, std::size_t start,
                 std::size_t end, std::string scope, framework::Window& window) const = 0;
};

struct LoadHooks {
    RequestHosts hosts;
    // Runs after the diff is read, before HEAD and the branch are checked again; tests move HEAD here.
    std::function<void()> before_checkout_check;
    std::shared_ptr<const MarkdownBodies> markdown;
};

// The whole load, highlights included.
[[nodiscard]] Result<Loaded> load(const std::filesystem::path& root, const DiffSource& source, const forge::Clis& clis,
                                  const LoadHooks& hooks = {});
// The load without highlights, for the view's first frame; `highlight` adds them.
[[nodiscard]] Result<Loaded> load_plain(const std::filesystem::path& root, const DiffSource& source,
                                        const forge::Clis& clis, const LoadHooks& hooks = {});
// Highlights hunks [first, last) in diff order (counted over every file) into `loaded`.
void highlight(Loaded& loaded, std::size_t first, std::size_t last);
std::size_t hunk_count(const Loaded& loaded);
// Whether two hunks have the same lines, by kind and text: all that highlighting and drawing a
// line's text see.
bool same_lines(const git::diff::Hunk& a, const git::diff::Hunk& b);
// Copies into `loaded` the highlights `before` holds for hunks with the same lines in a file of
// the same path: a reload after one file changed leaves only that file's hunks to highlight.
void keep_highlights(Loaded& loaded, const Loaded& before);
// The first hunk in diff order that `highlight` would still highlight; hunk_count() when none.
std::size_t first_unhighlighted(const Loaded& loaded);

// One side of one hunk, highlighted as one text: one list of spans per line.
std::vector<std::vector<syntax::HighlightSpan>> highlight_side(const std::vector<std::string>& lines,
                                                               syntax::LanguageId language);

// The request's base, start and head commit ids.
review::gh::Refs request_refs(const review::gh::PrDetail& detail);

// "#12" on GitHub, "!12" on GitLab.
std::string host_number(forge::Kind kind, std::uint64_t number);

// The unified text of a `Texts` source, as the load parses it.
std::string texts_diff(const source::Texts& texts);

}  // namespace orv::diff_view
