/*
 * Turns a diff source into a Loaded with files, fingerprints, hunk keys, progress record and
 * highlights. load_plain reads the checkout and the diff side by side, takes the files from a
 * snapshot, a streamed parse or a whole text, and compares the checkout again before it succeeds.
 * load then highlights every hunk; after load_plain a caller can instead carry highlights over
 * with keep_highlights and go on with highlight from first_unhighlighted. Keys and highlights are
 * stored under pairs of file and hunk index, so the order of the files must stay as it is once
 * they are recorded.
 */
#include "diff_view/load.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/log.h"
#include "base/shared_pool.h"
#include "base/utf8_text.h"
#include "git/command.h"
#include "git/repository.h"
#include "review/provider.h"
#include "syntax/cache/cache.h"
#include "syntax/highlighter/highlighter.h"
#include "text/buffer.h"
#include "text/merge.h"

namespace orv::diff_view {

namespace {

using git::diff::FileDiff;
using git::diff::LineKind;

spdlog::logger& logger() { return log::target("orv::diff_view"); }

// Git's diffs and unified_body share this value, so hunks from either have the same shape. Hunk
// keys are made from a hunk's lines and start, which both depend on it.
constexpr unsigned context_lines = 3;
// Bounds the update calls in highlight_side, so a highlighter that does not report an end cannot
// hold the load for ever.
constexpr int highlight_rounds = 10;
constexpr std::string_view changed_checkout = "The branch or commit changed. Refresh before changing this file";
constexpr std::string_view incomplete = "The host did not return the whole diff of this request. Review it on the web";
constexpr std::string_view panicked = "code host call panicked";

// Drops the error on purpose: for the checkout a failed read is an answer, namely that there is no
// commit or no branch.
std::optional<std::string> printed(Result<std::string> output)
{
    return output ? std::optional(std::move(*output)) : std::nullopt;
}

// HEAD and the branch through the read runner: small reads get its deadline.
git::undo::Checkout read_checkout(const std::filesystem::path& top)
{
    git::undo::Checkout checkout;
    // The two reads fill different fields, so they need no lock between them.
    git::command::at_once({
        [&] {
            // Fails on a branch without commits, which leaves head empty; load_plain recognises an
            // unborn branch by that.
            checkout.head = printed(git::run_read(top, {"rev-parse", "--verify", "HEAD"}));
        },
        [&] {
            // A detached HEAD is no symbolic ref, so branch stays empty there.
            checkout.branch = printed(git::run_read(top, {"symbolic-ref", "--quiet", "HEAD"}));
        },
    });
    return checkout;
}

// The tree of an unborn branch's diff, in the repository's own object format.
Result<std::string> empty_tree(const std::filesystem::path& top)
{
    // Hashes empty input as a tree. Without -w git only prints the id and stores nothing.
    auto tree = git::run_read(top, {"hash-object", "-t", "tree", "/dev/null"});
    if (!tree)
        return tl::unexpected(tree.error());
    // Git ends the id with a newline, which would otherwise become part of the revision argument.
    return std::string(trim_white_space(*tree));
}

// A path as git writes it in a header: bare when it holds nothing special, else quoted with C
// escapes, so that no byte of a name can end the header line.
std::string quoted_path(std::string_view path)
{
    const bool special = std::any_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as less than 0x20,
        // so every non-ASCII name would be quoted.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
    });
    if (!special)
        return std::string(path);
    std::string out = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Control bytes without a short escape become three octal digits, 0x01 as \001 and
            // 0x7f as \177. The fixed width keeps a digit that follows in the name from being read
            // as part of the escape.
            if (byte < 0x20 || byte == 0x7f)
                out += fmt::format("\\{:03o}", byte);
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string_view without_ending(std::string_view line)
{
    // The two-byte ending is tested first, or a CRLF line would keep its carriage return. A line
    // without an ending comes back unchanged, which is how unified_body spots a missing final
    // newline.
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n') || line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// The unified body of a line diff with `context_lines` of context, hunk headers included.
std::string unified_body(const text::merge::LineDiff& diff)
{
    // One line of the whole diff, with zero-based positions on both sides. The text is a view, so
    // the LineDiff and the texts under it must outlive the list. An added or deleted line has no
    // place on the other side and carries the position there at which the change sits.
    struct Line {
        char sign;
        std::string_view text;
        std::size_t old_index;
        std::size_t new_index;
    };
    std::vector<Line> lines;
    // Indices into lines, in ascending order, of those that are added or deleted; hunks are built
    // around them.
    std::vector<std::size_t> changed;
    for (const auto& op : diff.ops) {
        const bool equal = op.kind == text::merge::OpKind::Equal;
        for (std::size_t i = 0; i < op.old_length; ++i) {
            if (!equal)
                changed.push_back(lines.size());
            // An equal line is taken once, from the old side, and moves on in both texts. A
            // deleted line stays at the start of the new range.
            lines.push_back({equal ? ' ' : '-', diff.old_lines[op.old_start + i], op.old_start + i,
                             op.new_start + (equal ? i : 0)});
        }
        // Equal lines are in the list already; adding the new side as well would double them.
        if (equal)
            continue;
        for (std::size_t i = 0; i < op.new_length; ++i) {
            changed.push_back(lines.size());
            // Added lines follow all deleted lines of the same operation, so their old position is
            // the one just behind those.
            lines.push_back({'+', diff.new_lines[op.new_start + i], op.old_start + op.old_length, op.new_start + i});
        }
    }
    std::string out;
    std::size_t next = 0;
    while (next < changed.size()) {
        // The comparison comes before the subtraction because the index is unsigned: a change at
        // 10 starts its hunk at 7, one at 1 starts it at 0.
        const std::size_t first = changed[next] >= context_lines ? changed[next] - context_lines : 0;
        std::size_t last_change = changed[next];
        while (next + 1 < changed.size() && changed[next + 1] <= last_change + 2 * context_lines + 1)
            last_change = changed[++next];
        ++next;
        // One past the last line of the hunk, cut at the end of the list when less context is
        // left.
        const std::size_t end = std::min(lines.size(), last_change + context_lines + 1);
        std::size_t old_count = 0;
        std::size_t new_count = 0;
        for (std::size_t i = first; i < end; ++i) {
            // Each comparison adds 0 or 1, so a context line counts on both sides, a deleted one
            // on the old side and an added one on the new side.
            old_count += lines[i].sign != '+';
            new_count += lines[i].sign != '-';
        }
        // Headers count lines from 1, but a side without lines names the line before the hunk.
        // Three lines added to nothing give -0,0 and +1,3.
        const auto start_of = [](std::size_t index, std::size_t count) { return count == 0 ? index : index + 1; };
        out += fmt::format("@@ -{},{} +{},{} @@\n", start_of(lines[first].old_index, old_count), old_count,
                           start_of(lines[first].new_index, new_count), new_count);
        for (std::size_t i = first; i < end; ++i) {
            out.push_back(lines[i].sign);
            out += without_ending(lines[i].text);
            out.push_back('\n');
            // Nothing was stripped, so the line had no ending of its own. The marker goes right
            // behind it, after the newline that the format needs in any case.
            if (lines[i].text == without_ending(lines[i].text))
                out += "\\ No newline at end of file\n";
        }
    }
    return out;
}

// The starts of the diff text's sections, one per "diff --git " line. Lines inside hunks start
// with their sign, so such a line is always a file header.
std::vector<std::size_t> section_starts(std::string_view text)
{
    // Text before the first header belongs to no section, and a text without headers gives an
    // empty list.
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.substr(at).starts_with("diff --git "))
            starts.push_back(at);
        const auto end = text.find('\n', at);
        // A last line without a newline moves the position to the end of the text, which stops the
        // loop.
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return starts;
}

// The result of parsing some sections. keys runs parallel to files, and take_part relies on that;
// fingerprints does not, as a section adds one entry however many files it gives.
struct ParsedPart {
    std::vector<FileDiff> files;
    std::vector<std::pair<std::string, std::string>> fingerprints;  // display path, digest of its section
    std::vector<std::vector<std::string>> keys;                     // per file, per hunk
};

// Parses the sections [first, last) with the fingerprint of each and the keys of its hunks.
ParsedPart parse_part(std::string_view text, std::span<const std::size_t> starts, std::size_t first, std::size_t last)
{
    ParsedPart part;
    for (std::size_t i = first; i < last; ++i) {
        // A section ends where the next one starts, even if that one belongs to another part, so
        // starts has to cover the whole text and not just the range.
        const auto end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const auto section = text.substr(starts[i], end - starts[i]);
        auto files = git::diff::parse_unified(section);
        // A section that yields no file leaves neither a fingerprint nor keys, which keeps the
        // lists in step.
        if (files.empty())
            continue;
        // The digest covers the section's raw text, header lines included, and is filed under the
        // path of its first file.
        part.fingerprints.emplace_back(review::progress::display_path(files.front()),
                                       review::progress::digest(section));
        for (auto& file : files) {
            const auto path = review::progress::display_path(file);
            auto& keys = part.keys.emplace_back();
            for (const auto& hunk : file.hunks)
                keys.push_back(review::progress::hunk_key_at(path, hunk.lines, hunk.old_start));
            // Moved only after its hunks have been read for their keys.
            part.files.push_back(std::move(file));
        }
    }
    return part;
}

// Appends a parsed part's files, fingerprints and hunk keys.
void take_part(Loaded& loaded, ParsedPart part)
{
    // A path that turns up again replaces the earlier fingerprint.
    for (auto& [path, fingerprint] : part.fingerprints)
        loaded.file_fingerprints[std::move(path)] = std::move(fingerprint);
    for (std::size_t f = 0; f < part.files.size(); ++f) {
        // Keys use the position in the whole load, not in the part: with two files already loaded,
        // the part's file 0 is stored as 2. It has to be read before the file is appended.
        const auto index = loaded.files.size();
        for (std::size_t h = 0; h < part.keys[f].size(); ++h)
            loaded.hunk_keys[{index, h}] = std::move(part.keys[f][h]);
        loaded.files.push_back(std::move(part.files[f]));
    }
}

// The files of a diff text with their fingerprints and hunk keys; large diffs are parsed in
// parts at once, so that the work after git ends stays small beside git's own time.
void parse_into(Loaded& loaded, std::string_view text)
{
    constexpr std::size_t sections_per_part = 128;
    constexpr std::size_t most_parts = 8;
    const auto starts = section_starts(text);
    // 100 sections divide to 0 and are raised to 1 part, 1000 make 7, and 5000 would make 39 but
    // stop at 8.
    const auto parts = std::clamp<std::size_t>(starts.size() / sections_per_part, 1, most_parts);
    std::vector<ParsedPart> parsed(parts);
    run_at_once(parts, [&](std::size_t part) {
        // Neighbouring parts share a bound, so each section is parsed exactly once: 300 sections
        // in 2 parts split into 0 to 150 and 150 to 300. Each call writes its own element of a
        // vector that already has its full size, so no lock is needed.
        parsed[part] = parse_part(text, starts, starts.size() * part / parts, starts.size() * (part + 1) / parts);
    });
    // Joined in part order, whichever finished first, so the files keep the order of the text.
    for (auto& part : parsed)
        take_part(loaded, std::move(part));
}

void set_outdated(std::vector<review::gh::ReviewComment>& comments, const review::gh::PrDetail& detail)
{
    for (auto& comment : comments) {
        // A comment that had a line once but has none now is outdated, whatever commits it names.
        if (!comment.line && comment.original_line) {
            comment.outdated = true;
            continue;
        }
        if (comment.base_sha || comment.start_sha || comment.head_sha) {
            // Only the commits a comment names are compared, and one difference is enough. A
            // comment that names just its head is judged by the head alone.
            comment.outdated = (comment.base_sha && *comment.base_sha != detail.base_ref_oid) ||
                               (comment.start_sha && *comment.start_sha != detail.start_sha) ||
                               (comment.head_sha && *comment.head_sha != detail.head_ref_oid);
            continue;
        }
        comment.outdated = false;
    }
}

// Counts the added and deleted lines that were parsed and holds them against the host's own
// numbers, per file and in total. A file listed with 10 additions of which 8 arrived fails the
// load, so nobody reviews a cut diff as if it were whole.
Result<void> check_complete(const std::vector<FileDiff>& files, const review::gh::PrDetail& detail)
{
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts;
    std::uint64_t added = 0;
    std::uint64_t deleted = 0;
    for (const auto& file : files) {
        auto& count = counts[review::progress::display_path(file)];
        for (const auto& hunk : file.hunks) {
            for (const auto& line : hunk.lines) {
                if (line.kind == LineKind::Added)
                    ++count.first;
                else if (line.kind == LineKind::Deleted)
                    ++count.second;
            }
        }
        added += count.first;
        deleted += count.second;
    }
    // With a list of files from the host, an empty diff means that it was withheld; with no list
    // either, the request may really be empty.
    if (files.empty() && !detail.files.empty())
        return fail(std::string(incomplete));
    // Goes by the host's list, so a file that is missing from the diff is noticed too.
    for (const auto& listed : detail.files) {
        const auto found = counts.find(listed.path);
        if (found == counts.end() || found->second.first != listed.additions ||
            found->second.second != listed.deletions)
            return fail(std::string(incomplete));
    }
    // A count of 0 files skips the comparison of totals; the listed files have been checked by
    // then.
    if (detail.changed_files != 0 &&
        (files.size() != detail.changed_files || added != detail.additions || deleted != detail.deletions))
        return fail(std::string(incomplete));
    return {};
}

// Runs one code-host call on its own thread's behalf, turning anything it throws into an error.
template <class F>
auto guarded(F call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        // An exception that leaves a thread's function ends the whole program, and load_request
        // makes these calls on threads. The exception's own text is lost; the caller sees the
        // fixed message.
        return fail(std::string(panicked));
    }
}

struct RequestPart {
    std::string diff;
    // Goes behind the request's number in the progress key, so that equal numbers in different
    // projects stay apart. Empty when neither the provider nor the remote gives a host.
    std::string location;
    std::optional<std::string> host;
    std::string project;
    review::gh::PrDetail detail;
    std::vector<review::gh::ReviewComment> comments;
    std::optional<std::string> repo;
};

Result<RequestPart> load_request(const std::filesystem::path& root, const source::Request& request,
                                 const forge::Clis& clis, const LoadHooks& hooks)
{
    const auto started = std::chrono::steady_clock::now();
    const forge::Request link{request.remote, request.host, request.project, request.number, request.kind};
    const auto provider = review::provider::pinned(clis, link, root);
    // An unset hook and a hook that returns null both end in the error below.
    const auto code_host = hooks.hosts ? hooks.hosts(provider) : nullptr;
    if (!code_host)
        return fail(std::string(no_request_host));
    RequestPart part;
    part.host = provider.host;
    // Asked before the threads start, so a failure here ends the load without fetching the review.
    auto project =
        with_context(guarded([&] { return code_host->project_path(root); }), "Could not tell the request's project");
    if (!project)
        return tl::unexpected(project.error());
    part.project = std::move(*project);

    // Both results start as failures, so a thread that ended without an answer would not pass for
    // a success.
    Result<std::pair<review::gh::PrDetail, std::string>> review = fail(std::string(panicked));
    Result<std::vector<review::gh::ReviewComment>> comments = fail(std::string(panicked));
    {
        // The block around the two threads is needed: jthread joins in its destructor, so both
        // results are complete at the closing brace and may be read after it.
        std::jthread review_thread(
            [&] { review = guarded([&] { return code_host->pr_review(root, request.number); }); });
        std::jthread comments_thread([&] {
            // The comments are asked for by repository name, so these two calls run one after the
            // other on this thread while the review loads on the other.
            auto name = guarded([&] { return code_host->repo_name(root); });
            if (!name) {
                comments = tl::unexpected(name.error());
                return;
            }
            part.repo = *name;
            comments = guarded([&] { return code_host->review_comments(root, *name, request.number); });
        });
    }
    // When both calls failed, the error of the comments is the one reported.
    if (!comments)
        return tl::unexpected(with_context(std::move(comments), "Could not load the review's comments").error());
    if (!review)
        return tl::unexpected(review.error());
    part.detail = std::move(review->first);
    part.diff = std::move(review->second);
    part.comments = std::move(*comments);
    // Needs the results of both threads: the comments and the commits they are compared with.
    set_outdated(part.comments, part.detail);
    logger().debug(
        "pr load: {}ms (review and comments in parallel)",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

    // The provider's host goes first; otherwise host and path come from the remote, if it can be
    // parsed.
    if (part.host)
        part.location = fmt::format("@{}/{}", *part.host, part.project);
    else if (const auto remote = request.remote ? forge::parse_remote(*request.remote) : std::nullopt)
        part.location = fmt::format("@{}/{}", remote->host, remote->path);
    return part;
}

// An empty result means that the file is not highlighted. highlight and first_unhighlighted both
// ask here and must agree, or the second would keep naming a hunk that the first passes over.
std::optional<syntax::LanguageId> language_of(const FileDiff& file)
{
    if (file.binary)
        return std::nullopt;
    const auto language = syntax::language_for_path(review::progress::display_path(file));
    if (language == syntax::LanguageId::PlainText || !syntax::cache::grammar(language))
        return std::nullopt;
    return language;
}

// Built from the same line kinds and texts that same_lines compares, so equal hunks get equal
// hashes. Different hunks may collide, which is why keep_highlights still compares the lines.
std::size_t lines_hash(const git::diff::Hunk& hunk)
{
    std::size_t hash = hunk.lines.size();
    for (const auto& line : hunk.lines)
        hash = hash * 31 + std::hash<std::string_view>{}(line.text) + static_cast<std::size_t>(line.kind);
    return hash;
}

// Rebuilds the old and the new text of the hunk and highlights each by itself, since deleted and
// added lines mixed together are not code that a grammar can follow.
HunkHighlights highlight_hunk(const git::diff::Hunk& hunk, syntax::LanguageId language)
{
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    for (const auto& line : hunk.lines) {
        // Context lines go to both sides, so each side reads as continuous code.
        if (line.kind != LineKind::Added)
            old_lines.emplace_back(line.text);
        if (line.kind != LineKind::Deleted)
            new_lines.emplace_back(line.text);
    }
    auto old_spans = highlight_side(old_lines, language);
    auto new_spans = highlight_side(new_lines, language);
    HunkHighlights out;
    std::size_t old_at = 0;
    std::size_t new_at = 0;
    for (const auto& line : hunk.lines) {
        // Each side gets one entry per line of the hunk, empty where the line is not on that side,
        // so both can be indexed like hunk.lines. For a context, a deleted and an added line, the
        // old side holds spans, spans, empty and the new side spans, empty, spans.
        out.old_side.push_back(line.kind != LineKind::Added && old_at < old_spans.size()
                                   ? std::move(old_spans[old_at++])
                                   : std::vector<syntax::HighlightSpan>{});
        out.new_side.push_back(line.kind != LineKind::Deleted && new_at < new_spans.size()
                                   ? std::move(new_spans[new_at++])
                                   : std::vector<syntax::HighlightSpan>{});
    }
    return out;
}

// The first line of the progress key. GitHub request 12 gives pr:12 and the location, other hosts
// mr:12, and the two staging tabs index:true and index:false. Progress is looked up by this text,
// so a reworded scope no longer finds what was stored under the old one.
std::string scope_of(const DiffSource& source, const std::string& location)
{
    return std::visit(
        [&](const auto& shown) -> std::string {
            using S = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<S, source::Request>)
                return fmt::format("{}:{}{}", shown.kind == forge::Kind::GitHub ? "pr" : "mr", shown.number, location);
            else if constexpr (std::is_same_v<S, source::Uncommitted>)
                return "local";
            else if constexpr (std::is_same_v<S, source::Staging>)
                return fmt::format("index:{}", shown.next_commit ? "true" : "false");
            else if constexpr (std::is_same_v<S, source::SinceBaseline>)
                return "baseline";
            else
                return "snapshot:" + shown.path;
        },
        source);
}

// The revision part of the progress key.
std::string revision_of(const DiffSource& source, const git::undo::Checkout& checkout,
                        const std::optional<std::string>& baseline, const std::string& base_ref_oid)
{
    // Progress is kept as long as this value stays the same. A request goes by its base commit, so
    // new commits on its head do not change the key; a pair of texts goes by the old text, so
    // edits to the new one do not either. Uncommitted and staged changes go by HEAD, which is
    // empty on an unborn branch.
    return std::visit(
        [&](const auto& shown) -> std::string {
            using S = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<S, source::Request>)
                return base_ref_oid;
            else if constexpr (std::is_same_v<S, source::SinceBaseline>)
                return baseline.value_or("");
            else if constexpr (std::is_same_v<S, source::Texts>)
                return review::progress::digest(shown.old_text.value_or(""));
            else
                return checkout.head.value_or("");
        },
        source);
}

// Parses a diff while git writes it: every run of complete sections goes to a parsing thread
// as soon as the next section's header has arrived, so little is left once git ends.
class StreamedParse {
public:
    StreamedParse() : m_worker([this] { work(); }) {}
    // The worker's function holds this object's address, so the object must neither be copied nor
    // moved.
    StreamedParse(const StreamedParse&) = delete;
    StreamedParse& operator=(const StreamedParse&) = delete;
    // Joins the worker if finish was not called, because destroying a joinable std::thread ends
    // the program.
    ~StreamedParse() { finish(); }

    void add(std::string_view chunk)
    {
        // The leading newline ties the match to the start of a line. The very first header has
        // none before it and is not found, which is right, as no finished section precedes it.
        static constexpr std::string_view header = "\ndiff --git ";
        // Only the new bytes (and a header cut by the previous read) are searched.
        const auto from = m_pending.size() >= header.size() ? m_pending.size() - header.size() + 1 : 0;
        // Appended only after the start of the search was taken from the old length. The header
        // has 12 bytes, so with 100 bytes pending the search starts at 89 and finds a header of
        // which up to 11 bytes came with the previous chunk.
        m_pending.append(chunk);
        // The last header in the text: everything before it is complete and goes out as one batch,
        // even if it spans several sections.
        const auto at = std::string_view(m_pending).substr(from).rfind(header);
        if (at == std::string_view::npos)
            return;
        // The added 1 leaves the newline with the finished batch, so that the pending text begins
        // with its own header line.
        const auto cut = from + at + 1;
        push(m_pending.substr(0, cut));
        m_pending.erase(0, cut);
    }

    // The whole diff once git has ended.
    ParsedPart finish()
    {
        // A second call, such as the destructor's after streamed_diff has called this, finds the
        // worker joined and skips the shutdown.
        if (m_worker.joinable()) {
            // No further header will arrive to close the last section, so it is handed over now.
            push(std::move(m_pending));
            {
                // Set under the mutex, or the worker could test the flag, miss the notification
                // and then sleep for good.
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_ready.notify_one();
            m_worker.join();
        }
        // Read only after the join, when the worker no longer writes to it. The parts are moved
        // out, so just the first call returns them.
        return std::move(m_parsed);
    }

private:
    void push(std::string batch)
    {
        // A diff without output leaves nothing pending, and the worker need not wake for that.
        if (batch.empty())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(std::move(batch));
        }
        m_ready.notify_one();
    }

    void work()
    {
        for (;;) {
            std::string batch;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_done || !m_batches.empty(); });
                // The wait ends on a batch or on the done flag, so an empty queue here means done.
                // Batches queued before the flag was set are still parsed.
                if (m_batches.empty())
                    return;
                batch = std::move(m_batches.front());
                m_batches.pop_front();
            }
            // Parsing runs outside the lock, so git's output can be queued meanwhile. One worker
            // that takes the batches in turn keeps the files in git's order.
            const auto starts = section_starts(batch);
            auto part = parse_part(batch, starts, 0, starts.size());
            for (auto& entry : part.fingerprints)
                m_parsed.fingerprints.push_back(std::move(entry));
            for (auto& keys : part.keys)
                m_parsed.keys.push_back(std::move(keys));
            for (auto& file : part.files)
                m_parsed.files.push_back(std::move(file));
        }
    }

    std::string m_pending;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_batches;
    bool m_done = false;
    ParsedPart m_parsed;  // the worker's until it is joined
    // Declared last because the thread starts during construction and uses the members above,
    // which are built in the order of their declaration.
    std::thread m_worker;
};

// The diff of the work tree against `from`, parsed as git writes it.
Result<ParsedPart> streamed_diff(const std::filesystem::path& top, const std::string& from)
{
    StreamedParse parse;
    auto ran = git::unified_diff_streamed(top, from, std::nullopt, context_lines,
                                          [&](std::string_view chunk) { parse.add(chunk); });
    // Called before the result of git is looked at, so the worker has ended on either path. If git
    // failed, the files parsed so far are dropped.
    auto parsed = parse.finish();
    if (!ran)
        return tl::unexpected(ran.error());
    return parsed;
}

// The files of a staging tab come from the snapshot, each with the fingerprint of its patch;
// other sources parse their diff, streamed or whole.
void take_files(Loaded& loaded, const source::Staging* staging, const std::optional<git::staging::Snapshot>& snapshot,
                std::optional<ParsedPart> streamed, std::string_view diff_text)
{
    // A staging source needs its snapshot here; load_plain returns the snapshot's error before it
    // gets this far.
    if (staging) {
        const auto& list = staging->next_commit ? snapshot->staged : snapshot->unstaged;
        for (const auto& file : list) {
            // Copied, not moved, because the snapshot itself goes into the Loaded later with its
            // diffs.
            loaded.files.push_back(file.diff);
            loaded.file_fingerprints[review::progress::display_path(file.diff)] = review::progress::digest(file.patch);
        }
    } else if (streamed) {
        // Comes before the text, which is empty when the diff was streamed.
        take_part(loaded, std::move(*streamed));
    } else {
        parse_into(loaded, diff_text);
    }
}

// A parsed diff records its hunk keys as it goes; the snapshot's files need theirs.
void record_hunk_keys(Loaded& loaded)
{
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const auto path = review::progress::display_path(loaded.files[f]);
        for (std::size_t h = 0; h < loaded.files[f].hunks.size(); ++h) {
            const auto& hunk = loaded.files[f].hunks[h];
            // Made from the same three values as in parse_part, so a hunk's key does not depend on
            // which way the file was loaded.
            loaded.hunk_keys[{f, h}] = review::progress::hunk_key_at(path, hunk.lines, hunk.old_start);
        }
    }
}

// The files with changes on both sides of the index.
std::set<std::string> partially_staged(const git::staging::Snapshot& snapshot)
{
    std::set<std::string> staged;
    for (const auto& file : snapshot.staged)
        staged.insert(review::progress::display_path(file.diff));
    std::set<std::string> both;
    for (const auto& file : snapshot.unstaged) {
        // Matched by display path, so a file has to show the same path on both sides to count.
        if (auto path = review::progress::display_path(file.diff); staged.contains(path))
            both.insert(std::move(path));
    }
    return both;
}

}  // namespace

std::string host_number(forge::Kind kind, std::uint64_t number)
{
    return fmt::format("{}{}", kind == forge::Kind::GitHub ? "#" : "!", number);
}

review::gh::Refs request_refs(const review::gh::PrDetail& detail)
{
    return review::gh::Refs{detail.base_ref_oid, detail.start_sha, detail.head_ref_oid};
}

// Writes the pair of texts as a git diff, so that it goes through the same parser as git's own
// output.
std::string texts_diff(const source::Texts& texts)
{
    // The line diff keeps views into the texts.
    const std::string old_text = texts.old_text.value_or("");
    const std::string new_text = texts.new_text.value_or("");
    const auto diff = text::merge::diff_lines(old_text, new_text);
    const auto path = texts.path;
    // A missing text names /dev/null, while an empty one keeps its path: without an old text,
    // a.txt gets --- /dev/null and +++ b/a.txt. The first line names both paths in either case,
    // which section_starts and the parser need.
    return fmt::format("diff --git {} {}\n--- {}\n+++ {}\n{}", quoted_path("a/" + path), quoted_path("b/" + path),
                       texts.old_text ? quoted_path("a/" + path) : "/dev/null",
                       texts.new_text ? quoted_path("b/" + path) : "/dev/null", unified_body(diff));
}

// Highlights the lines as one text, so that strings and comments over several lines are
// recognised, and cuts the spans back into lines. The result has one entry per line, with byte
// offsets from that line's start.
std::vector<std::vector<syntax::HighlightSpan>> highlight_side(const std::vector<std::string>& lines,
                                                               syntax::LanguageId language)
{
    std::vector<std::vector<syntax::HighlightSpan>> out(lines.size());
    std::string joined;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        // The byte offset of each line in the joined text: ab and cde make starts of 0 and 3, as
        // the newline takes a byte.
        starts.push_back(joined.size());
        joined += lines[i];
    }
    text::Buffer buffer(joined);
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    // Repeats until update reports that it is done; if the bound is reached first, the spans known
    // by then are used.
    for (int round = 0; round < highlight_rounds; ++round) {
        if (highlighter.update(buffer))
            break;
    }
    const auto spans = highlighter.highlights(0, static_cast<ByteOffset>(joined.size()), buffer);
    for (const auto& span : spans) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(span.start));
        for (auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - starts.begin() - 1));
             at < lines.size() && starts[at] < span.end; ++at) {
            const auto begin = std::max<std::size_t>(span.start, starts[at]);
            const auto end = std::min<std::size_t>(span.end, starts[at] + lines[at].size());
            // A span that covers just the newline between two lines leaves nothing in the line and
            // is dropped.
            if (begin < end)
                out[at].push_back(
                    {span.key, static_cast<ByteOffset>(begin - starts[at]), static_cast<ByteOffset>(end - starts[at])});
        }
    }
    return out;
}

std::size_t hunk_count(const Loaded& loaded)
{
    std::size_t count = 0;
    for (const auto& file : loaded.files)
        count += file.hunks.size();
    return count;
}

// Highlights the hunks from first up to but not including last, numbered through all files: after
// a file of 2 hunks, number 2 is the next file's first. A load can thus be highlighted in pieces.
void highlight(Loaded& loaded, std::size_t first, std::size_t last)
{
    std::size_t at = 0;
    for (std::size_t f = 0; f < loaded.files.size() && at < last; ++f) {
        const auto& file = loaded.files[f];
        // Passes over a file that lies wholly before the range without looking up its language,
        // but still counts its hunks.
        if (at + file.hunks.size() <= first) {
            at += file.hunks.size();
            continue;
        }
        const auto language = language_of(file);
        for (std::size_t h = 0; h < file.hunks.size(); ++h, ++at) {
            // Hunks that already have highlights, for example from keep_highlights, are not done
            // again. The loop still counts each skipped hunk, so the numbering holds.
            if (at < first || at >= last || !language || loaded.highlights.contains({f, h}))
                continue;
            loaded.highlights[{f, h}] = highlight_hunk(file.hunks[h], *language);
        }
    }
}

// Leaves out where the hunks start, so one that merely moved within its file still matches.
bool same_lines(const git::diff::Hunk& a, const git::diff::Hunk& b)
{
    return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                      [](const git::diff::DiffLine& x, const git::diff::DiffLine& y) {
                          return x.kind == y.kind && x.text == y.text;
                      });
}

// Copies highlights from an earlier load to hunks whose lines are unchanged, even if their index
// differs: when a new hunk appears above, the highlights of hunk 0 go to hunk 1. Files are matched
// by display path.
void keep_highlights(Loaded& loaded, const Loaded& before)
{
    if (before.highlights.empty())
        return;
    std::unordered_map<std::string, std::size_t> files_before;
    // With the same path twice, emplace keeps the first file.
    for (std::size_t f = 0; f < before.files.size(); ++f)
        files_before.emplace(review::progress::display_path(before.files[f]), f);
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const auto& file = loaded.files[f];
        const auto found = files_before.find(review::progress::display_path(file));
        if (found == files_before.end() || file.binary)
            continue;
        const auto& old_file = before.files[found->second];
        // By a hash of their lines, so that a file of many hunks is not searched hunk by hunk.
        std::unordered_multimap<std::size_t, std::size_t> old_hunks;
        for (std::size_t h = 0; h < old_file.hunks.size(); ++h) {
            // Only hunks that have highlights are entered, so the at call below finds its entry.
            if (before.highlights.contains({found->second, h}))
                old_hunks.emplace(lines_hash(old_file.hunks[h]), h);
        }
        for (std::size_t h = 0; h < file.hunks.size() && !old_hunks.empty(); ++h) {
            const auto [first, last] = old_hunks.equal_range(lines_hash(file.hunks[h]));
            // Several hunks can share a hash, by equal lines or by chance, so each candidate is
            // compared line by line.
            const auto same = std::find_if(first, last, [&](const auto& entry) {
                return same_lines(old_file.hunks[entry.second], file.hunks[h]);
            });
            if (same != last)
                loaded.highlights.insert_or_assign({f, h}, before.highlights.at({found->second, same->second}));
        }
    }
}

// The number from which highlight should go on, counted as it counts. If a plain text file has 2
// hunks and the next file has just its first highlighted, the answer is 3. When nothing is left it
// equals hunk_count.
std::size_t first_unhighlighted(const Loaded& loaded)
{
    std::size_t at = 0;
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const auto& file = loaded.files[f];
        if (!language_of(file)) {
            // These hunks will not get highlights but still take up numbers.
            at += file.hunks.size();
            continue;
        }
        for (std::size_t h = 0; h < file.hunks.size(); ++h, ++at) {
            if (!loaded.highlights.contains({f, h}))
                return at;
        }
    }
    return at;
}

Result<Loaded> load_plain(const std::filesystem::path& root, const DiffSource& source, const forge::Clis& clis,
                          const LoadHooks& hooks)
{
    // Git runs at the repository top; a folder outside a repository is its own top.
    const auto top = git::toplevel(root).value_or(root);
    Loaded loaded;
    const auto* staging = std::get_if<source::Staging>(&source);
    const bool is_request = std::holds_alternative<source::Request>(source);
    const bool is_uncommitted = std::holds_alternative<source::Uncommitted>(source);
    // A staging tab is keyed by HEAD and needs the baseline just for its age, read near the end.
    const bool reads_baseline = staging || std::holds_alternative<source::SinceBaseline>(source);

    // HEAD, the branch, the git directory and (but for a request, whose key needs the host's
    // answer) the progress record are read beside the diff itself.
    std::optional<std::string> git_dir;
    std::optional<std::string> baseline;
    // Needs git_dir and loaded.key to be set. A failure lands in progress_error and does not stop
    // the load, so the diff can be shown without its record.
    const auto read_store = [&] {
        if (!git_dir) {
            loaded.progress_error = "Could not find the repository's git directory";
        } else if (auto store = review::progress::Store::load_in(*git_dir, loaded.key)) {
            // Copied before the store is moved away in the next step.
            loaded.progress_error = store->set_aside;
            loaded.store = std::move(*store);
        } else {
            loaded.progress_error = store.error().message;
        }
    };
    // Starts as a success with no text, so sources that are streamed or come from a snapshot pass
    // the error check below.
    Result<std::string> diff_text = std::string();
    std::optional<ParsedPart> streamed;
    std::optional<git::staging::Snapshot> snapshot;
    Result<void> staged_ok;
    std::optional<RequestPart> request;
    Result<void> request_ok;
    // The two tasks write to different variables, and just the first one touches loaded. Their
    // errors are kept and looked at after both have ended.
    git::command::at_once({
        [&] {
            // The key below needs the checkout and the baseline, so these reads have to end before
            // it is built.
            git::command::at_once({
                [&] { loaded.checkout = read_checkout(top); },
                [&] {
                    if (auto dir = git::run_read(top, {"rev-parse", "--absolute-git-dir"}))
                        git_dir = std::string(trim_white_space(*dir));
                },
                [&] {
                    if (reads_baseline)
                        baseline = git::baseline(top);
                },
            });
            if (is_request)
                return;
            // Scope, newline, revision; the revision is cut out again further down at the first
            // newline.
            loaded.key =
                fmt::format("{}\n{}", scope_of(source, {}), revision_of(source, loaded.checkout, baseline, {}));
            read_store();
        },
        [&] {
            std::visit(
                [&](const auto& shown) {
                    using S = std::decay_t<decltype(shown)>;
                    if constexpr (std::is_same_v<S, source::Uncommitted>) {
                        // Fails on an unborn branch, where HEAD names no commit; the code after
                        // both tasks then tries again with the empty tree.
                        auto part = streamed_diff(top, "HEAD");
                        if (part)
                            streamed = std::move(*part);
                        else
                            diff_text = tl::unexpected(part.error());
                    } else if constexpr (std::is_same_v<S, source::SinceBaseline>) {
                        diff_text = git::diff_since_baseline(top, context_lines);
                    } else if constexpr (std::is_same_v<S, source::Staging>) {
                        auto loaded_snapshot = git::staging::Snapshot::load(top);
                        if (loaded_snapshot)
                            snapshot = std::move(*loaded_snapshot);
                        else
                            staged_ok = tl::unexpected(loaded_snapshot.error());
                    } else if constexpr (std::is_same_v<S, source::Texts>) {
                        diff_text = texts_diff(shown);
                    } else {
                        auto part = load_request(root, shown, clis, hooks);
                        if (part)
                            request = std::move(*part);
                        else
                            request_ok = tl::unexpected(part.error());
                    }
                },
                source);
        },
    });
    // Tested only here because the head is read by the other task and is not settled until both
    // have ended.
    if (!diff_text && is_uncommitted && !loaded.checkout.head) {
        // An unborn branch: everything is new against the empty tree.
        auto tree = empty_tree(top);
        if (!tree)
            return tl::unexpected(tree.error());
        auto part = streamed_diff(top, *tree);
        if (!part)
            return tl::unexpected(part.error());
        streamed = std::move(*part);
        // Clears the error of the first attempt, which the next check would otherwise return.
        diff_text = std::string();
    }
    if (!diff_text)
        return tl::unexpected(diff_text.error());
    if (!staged_ok)
        return tl::unexpected(staged_ok.error());
    if (!request_ok)
        return tl::unexpected(request_ok.error());
    // The text may be written through the pointer because the check above has ruled out an error.
    if (request)
        *diff_text = std::move(request->diff);

    take_files(loaded, staging, snapshot, std::move(streamed), *diff_text);

    // A request's diff must be whole before its progress record is read under the request's key.
    if (request) {
        if (auto whole = check_complete(loaded.files, request->detail); !whole)
            return tl::unexpected(whole.error());
        loaded.key = fmt::format("{}\n{}", scope_of(source, request->location),
                                 revision_of(source, loaded.checkout, baseline, request->detail.base_ref_oid));
        read_store();
    }
    // What follows the first newline of the key: local, newline, abc gives abc.
    const auto revision = loaded.key.substr(loaded.key.find('\n') + 1);

    // HEAD and the branch must not have moved while the diff was read, or the diff and the
    // checkout its records are kept by would not match.
    if (hooks.before_checkout_check)
        hooks.before_checkout_check();
    if (read_checkout(top) != loaded.checkout)
        return fail(std::string(changed_checkout));

    // Runs after take_files, since it goes through the loaded files. The other sources recorded
    // their keys in take_part.
    if (staging)
        record_hunk_keys(loaded);

    // The tree the load shows: the unstaged tab's is the index's.
    loaded.tree = std::string(trim_white_space(revision));
    if (staging && !staging->next_commit)
        loaded.tree = std::string(trim_white_space(snapshot->identity.tree));

    if (staging)
        loaded.partially_staged = partially_staged(*snapshot);
    // Without a baseline there is no age to ask for, and the field stays as it was.
    if (reads_baseline && baseline)
        loaded.baseline_age = git::baseline_age(top);

    if (request) {
        loaded.detail = std::move(request->detail);
        loaded.comments = std::move(request->comments);
        loaded.host = std::move(request->host);
        loaded.project = std::move(request->project);
        loaded.repo = std::move(request->repo);
    }
    // Moved last, because the tree and the partially staged files above are read from it.
    loaded.snapshot = std::move(snapshot);
    return loaded;
}

Result<Loaded> load(const std::filesystem::path& root, const DiffSource& source, const forge::Clis& clis,
                    const LoadHooks& hooks)
{
    auto loaded = load_plain(root, source, clis, hooks);
    // Covers every hunk before it returns, so a large diff takes longer here than with load_plain.
    // An error passes through unchanged.
    if (loaded)
        highlight(*loaded, 0, hunk_count(*loaded));
    return loaded;
}

}  // namespace orv::diff_view
