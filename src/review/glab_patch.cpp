/*
 * Loads a merge request's record together with a git-style patch of the same diff. It reads the
 * record, looks up the diff version with the same commit ids, checks that version for
 * completeness, asks the host about files that come without hunks, then writes the patch and
 * parses it back to compare it with the host's file list. A failed check fails the load, so no
 * partial patch is returned. When no version matches the record, the sequence starts again from
 * the record. What was learned about files without hunks is keyed by index into the diffs, so
 * classifying and writing must use the same array in the same order.
 */
#include "review/glab_patch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "git/diff.h"
#include "review/glab_requests.h"

namespace orv::review::glab {

namespace {

// The first try and one more. Only a record without a matching version uses the second; an error
// ends the load at once.
constexpr int attempts = 2;

// The common start of the client calls here: "api" and the host option, if any. Callers append the
// endpoint last.
std::vector<std::string> api_call(const Project& project)
{
    std::vector<std::string> args{"api"};
    for (auto& arg : project.api())
        args.push_back(std::move(arg));
    return args;
}

std::string versions_path(const Project& project, std::uint64_t iid)
{
    return rest_project(project) + "/merge_requests/" + std::to_string(iid) + "/versions";
}

// The raw file at a commit. The commit goes in as a segment too: a hex id stays as it is, and
// nothing a host answers can add parameters to the request.
std::string raw_path(const Project& project, std::string_view path, std::string_view commit)
{
    return rest_project(project) + "/repository/files/" + encode_segment(path) + "/raw?ref=" + encode_segment(commit);
}

// Parses without exceptions: broken JSON comes back as a discarded value and gives none. The text
// "null" is valid, so it gives a JSON null and not none.
std::optional<Json> json_of(std::string_view out)
{
    auto value = Json::parse(trim_white_space(out), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// The id of the first version that describes the diff the detail record names.
std::optional<std::uint64_t> current_version(const Json& versions, const gh::PrDetail& detail)
{
    if (!versions.is_array())
        return std::nullopt;
    // All three ids must agree, because a version sharing only the head may have been computed
    // against another base. A matching version whose id cannot be read ends the search with none.
    for (const auto& version : versions) {
        if (text(version, "head_commit_sha") == detail.head_ref_oid &&
            text(version, "base_commit_sha") == detail.base_ref_oid &&
            text(version, "start_commit_sha") == detail.start_sha)
            return number_of(version, "id");
    }
    return std::nullopt;
}

// The marker counts only at the start of a line, so "@@" in the middle of one is no hunk.
bool has_hunks(std::string_view diff) { return diff.starts_with("@@") || diff.find("\n@@") != std::string_view::npos; }

// The hunks of a diff text: all of it when it starts with one, else from the first hunk line.
std::string_view hunks_of(std::string_view diff)
{
    if (diff.starts_with("@@"))
        return diff;
    const auto at = diff.find("\n@@");
    // The match begins at the line break, so one more is added to start at the "@@" itself.
    return at == std::string_view::npos ? std::string_view() : diff.substr(at + 1);
}

// Compares the host's own file count with the number of files received. With 3 files, 3 and "3"
// match, while "3+" does not, since the plus says there are more. A missing, negative or
// unreadable count proves nothing and passes.
bool real_size_matches(const Json& real_size, std::size_t count)
{
    if (real_size.is_number_unsigned())
        return real_size.get<std::uint64_t>() == count;
    if (real_size.is_number_integer())
        return real_size.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(real_size.get<std::int64_t>()) == count;
    if (!real_size.is_string())
        return true;
    const auto trimmed = trim_white_space(real_size.get_ref<const std::string&>());
    auto digits = trimmed;
    while (digits.ends_with('+'))
        digits.remove_suffix(1);
    const auto number = decimal(digits);
    if (!number)
        return true;
    // A shorter digits view means that a trailing plus was removed, which fails even when the
    // number itself equals the count.
    return digits.size() == trimmed.size() && *number == count;
}

// A mode as git writes it; anything else could end the header line early.
bool is_mode(std::string_view mode)
{
    // "100644" passes; "100644" followed by a line break has seven characters and fails.
    return mode.size() == 6 && std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; });
}

void header_line(std::string& patch, std::string_view name, std::string_view value)
{
    patch += name;
    patch += value;
    patch += '\n';
}

void binary_line(std::string& patch, std::string_view old_label, std::string_view new_label)
{
    patch += "Binary files ";
    patch += old_label;
    patch += " and ";
    patch += new_label;
    patch += " differ\n";
}

void side_lines(std::string& patch, std::string_view old_label, std::string_view new_label)
{
    header_line(patch, "--- ", old_label);
    header_line(patch, "+++ ", new_label);
}

// Appends one file's section to the patch. `at` is the file's index in the diffs and its key in
// `kinds`. A failure can leave part of the section in `patch`, so the caller must then discard the
// text.
Result<void> write_file(std::string& patch, const Json& file, std::size_t at, const Kinds& kinds)
{
    const auto old_path = text(file, "old_path");
    const auto new_path = text(file, "new_path");
    const auto a_mode = text(file, "a_mode");
    const auto b_mode = text(file, "b_mode");
    const auto& diff_member = child(file, "diff");
    const std::string_view diff =
        diff_member.is_string() ? std::string_view(diff_member.get_ref<const std::string&>()) : std::string_view();
    const bool added = is_true(file, "new_file");
    const bool deleted = is_true(file, "deleted_file");
    // Only a file present on both sides can change mode; an added or deleted file states its
    // single mode in its own header line.
    const bool mode_changed = !added && !deleted && !a_mode.empty() && !b_mode.empty() && a_mode != b_mode;
    // Just the modes that will be written are checked, and before anything is appended. A mode
    // that is missing for an added or deleted file fails too.
    if ((added && !is_mode(b_mode)) || (deleted && !is_mode(a_mode)) ||
        (mode_changed && (!is_mode(a_mode) || !is_mode(b_mode))))
        return fail(std::string(not_whole));

    // The prefix goes in before quoting, so that the quotation marks enclose the whole label and
    // not just the path after "a/" or "b/".
    const auto a_side = quote_git_path("a/" + old_path);
    const auto b_side = quote_git_path("b/" + new_path);
    patch += "diff --git ";
    patch += a_side;
    patch += ' ';
    patch += b_side;
    patch += '\n';
    if (added)
        header_line(patch, "new file mode ", b_mode);
    if (deleted)
        header_line(patch, "deleted file mode ", a_mode);
    if (is_true(file, "renamed_file")) {
        header_line(patch, "rename from ", quote_git_path(old_path));
        header_line(patch, "rename to ", quote_git_path(new_path));
    }
    if (mode_changed) {
        header_line(patch, "old mode ", a_mode);
        header_line(patch, "new mode ", b_mode);
    }
    // The absent side is the bare "/dev/null". Otherwise the label is a view into a_side or
    // b_side, which live until the function returns.
    const std::string_view old_label = added ? std::string_view("/dev/null") : a_side;
    const std::string_view new_label = deleted ? std::string_view("/dev/null") : b_side;

    const auto found = kinds.find(at);
    const auto kind = found == kinds.end() ? std::nullopt : std::optional<EmptyKind>(found->second);
    // With no diff text the kind decides. An empty file gets the two side lines and no hunks, an
    // unchanged one keeps only the headers above, such as a rename or mode change, and a binary
    // file or one without a kind gets the "Binary files" line.
    if (diff.empty()) {
        if (kind == EmptyKind::Empty)
            side_lines(patch, old_label, new_label);
        else if (kind != EmptyKind::Unchanged)
            binary_line(patch, old_label, new_label);
        return {};
    }
    // Text before the first hunk is dropped, because the side lines are written here from the
    // file's own paths.
    if (const auto hunks = hunks_of(diff); !hunks.empty()) {
        side_lines(patch, old_label, new_label);
        patch += hunks;
        // Without a final line break the next file's "diff --git" would run on from this file's
        // last line.
        if (!hunks.ends_with('\n'))
            patch += '\n';
        return {};
    }
    if (diff.find("Binary files") != std::string_view::npos || kind == EmptyKind::Binary) {
        binary_line(patch, old_label, new_label);
        return {};
    }
    // Text that has no hunks, does not mention binary files and has no known kind cannot be
    // rendered faithfully, so the whole patch fails.
    if (!kind)
        return fail(std::string(not_whole));
    side_lines(patch, old_label, new_label);
    return {};
}

// The patch read back must list exactly GitLab's files, in order, so that a hunk text holding
// headers of its own cannot add files or rename them.
bool reads_back(std::span<const Json> diffs, std::string_view patch)
{
    // Only the files and their counts are checked; the diff view reads the patch again itself.
    const auto files = git::diff::parse_unified(patch, git::diff::LineDetail::KindsOnly);
    // Equal lengths are established first, which keeps the indexing of `diffs` below in range.
    if (files.size() != diffs.size() || !git::diff::counts_match(files))
        return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = diffs[i];
        // An added file must read back with no old path and a deleted one with no new path,
        // whatever the host put in those members.
        const auto old_path =
            is_true(file, "new_file") ? std::nullopt : std::optional<std::string>(text(file, "old_path"));
        const auto new_path =
            is_true(file, "deleted_file") ? std::nullopt : std::optional<std::string>(text(file, "new_path"));
        if (files[i].old_path != old_path || files[i].new_path != new_path)
            return false;
    }
    return true;
}

struct Attempt {
    std::optional<RequestDiff> loaded;  // none when the request moved between the calls
};

// One pass over the whole sequence. An attempt without a result is no error: it tells the caller
// that the record and the list of versions did not fit together.
Result<Attempt> attempt(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                        std::uint64_t iid)
{
    const auto data = graphql(glab, dir, project, request_query(), merge_request_variables(project, iid));
    if (!data)
        return tl::unexpected(data.error());
    const auto node = merge_request_in(*data, project, iid);
    if (!node)
        return tl::unexpected(node.error());
    auto record = detail(**node);
    if (!record)
        return tl::unexpected(record.error());

    auto args = api_call(project);
    args.push_back(versions_path(project, iid));
    const auto versions_out = run(glab, dir, args);
    if (!versions_out)
        return tl::unexpected(versions_out.error());
    const auto versions = json_of(*versions_out);
    if (!versions)
        return fail("GitLab returned no diff versions");
    const auto version = current_version(*versions, *record);
    if (!version)
        return Attempt{};

    // The endpoint is the last argument, so replacing it reuses "api" and the host option for the
    // second call.
    args.back() = versions_path(project, iid) + "/" + std::to_string(*version) + "?unidiff=true";
    const auto diffs_out = run(glab, dir, args);
    if (!diffs_out)
        return tl::unexpected(diffs_out.error());
    const auto answer = json_of(*diffs_out);
    if (!answer)
        return fail("GitLab returned no diff");
    // Must come before the diffs are read: it proves that they are an array, and get_ref throws on
    // any other type.
    if (const auto whole = check_whole(*answer); !whole)
        return tl::unexpected(whole.error());

    // Refers into `answer`, which therefore has to stay alive until the patch is written and
    // checked.
    const auto& diffs = child(*answer, "diffs").get_ref<const Json::array_t&>();
    // These are the ids that selected the version, so the files looked up below belong to the same
    // diff. They are copied before the record is moved out at the end.
    const DiffRefs refs{record->base_ref_oid, record->start_sha, record->head_ref_oid};
    Kinds kinds;
    // Files with hunks cost no request here; each of the others takes one or more synchronous
    // calls. Files without a kind get no entry in `kinds`.
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        const auto kind = empty_kind(glab, dir, project, diffs[i], refs);
        if (!kind)
            return tl::unexpected(kind.error());
        if (*kind)
            kinds.emplace(i, **kind);
    }
    auto patch = unified_patch(diffs, kinds);
    if (!patch)
        return tl::unexpected(patch.error());
    if (!reads_back(diffs, *patch))
        return fail(std::string(not_whole));
    return Attempt{RequestDiff{std::move(*record), std::move(*patch)}};
}

}  // namespace

Result<RequestDiff> load_request(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                 std::uint64_t iid)
{
    for (int i = 0; i < attempts; ++i) {
        auto tried = attempt(glab, dir, project, iid);
        if (!tried)
            return tl::unexpected(tried.error());
        // Only an attempt that found its version holds a value; an empty one falls through to the
        // next round.
        if (tried->loaded)
            return std::move(*tried->loaded);
    }
    return fail("The merge request keeps changing. Try again in a moment");
}

// Decides whether a version's answer holds the full diff: it must be collected, its file count
// must agree, and no file may have had its text withheld.
Result<void> check_whole(const Json& version_diffs)
{
    const auto& state = child(version_diffs, "state");
    if (!state.is_string() || state.get_ref<const std::string&>() != "collected")
        return fail(std::string(not_whole));
    const auto& diffs = child(version_diffs, "diffs");
    if (!diffs.is_array())
        return fail("GitLab returned no diff");
    if (!real_size_matches(child(version_diffs, "real_size"), diffs.size()))
        return fail(std::string(not_whole));
    for (const auto& file : diffs) {
        const auto& diff = child(file, "diff");
        const bool no_text = !diff.is_string() || diff.get_ref<const std::string&>().empty();
        // A collapsed file is accepted if its text came along, while one marked too large is
        // refused even with text.
        if (is_true(file, "too_large") || (is_true(file, "collapsed") && no_text))
            return fail(std::string(not_whole));
    }
    return {};
}

// Finds out why a file has no hunks by comparing its two sides on the host. None means that the
// diff text already explains itself, and no request is made.
Result<std::optional<EmptyKind>> empty_kind(const tool::Tool& glab, const std::filesystem::path& dir,
                                            const Project& project, const Json& file, const DiffRefs& refs)
{
    const auto diff = text(file, "diff");
    if (has_hunks(diff) || diff.find("Binary files") != std::string::npos)
        return std::optional<EmptyKind>();

    struct Side {
        std::string path;
        // A view into `refs`, which outlives the list of sides.
        std::string_view commit;
        BlobMeta meta;
    };
    // An added file has only the head side and a deleted one only the base side; other files have
    // both.
    std::vector<Side> sides;  // the new side first
    if (!is_true(file, "deleted_file"))
        sides.push_back({text(file, "new_path"), refs.head, {}});
    if (!is_true(file, "new_file"))
        sides.push_back({text(file, "old_path"), refs.base, {}});
    for (auto& side : sides) {
        auto meta = blob_meta(glab, dir, project, side.path, side.commit);
        if (!meta)
            return tl::unexpected(meta.error());
        side.meta = std::move(*meta);
    }
    // The same blob on both sides means that only the name or mode differs, so no content needs to
    // be fetched.
    if (sides.size() == 2 && sides[0].meta.blob_id == sides[1].meta.blob_id)
        return std::optional(EmptyKind::Unchanged);

    // Looks for a NUL byte at the start of each side that has content. Sizes 0 and 120 give Binary
    // if the second holds a NUL there, and fail otherwise, because a text change should have come
    // with hunks. Only when every side has size 0 is the file Empty.
    bool content = false;
    for (const auto& side : sides) {
        if (side.meta.size == 0)
            continue;
        content = true;
        const auto prefix = file_prefix(glab, dir, project, side.path, side.commit);
        if (!prefix)
            return tl::unexpected(prefix.error());
        if (prefix->find('\0') != std::string::npos)
            return std::optional(EmptyKind::Binary);
    }
    if (content)
        return fail(std::string(not_whole));
    return std::optional(EmptyKind::Empty);
}

// Reads a file's blob id and size from the response headers of a HEAD request, so the content is
// not transferred. Either one missing, or a size that is not a decimal number, fails.
Result<BlobMeta> blob_meta(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                           std::string_view path, std::string_view commit)
{
    auto args = api_call(project);
    args.insert(args.end(), {"-X", "HEAD", "-i", raw_path(project, path, commit)});
    const auto out = run(glab, dir, args);
    if (!out)
        return tl::unexpected(out.error());

    const auto lines = line_texts(*out);
    std::optional<std::string> blob_id;
    std::optional<std::uint64_t> size;
    // The headers count only when the output opens with a status line; other output leaves both
    // values unset and fails below.
    if (!lines.empty() && lines.front().starts_with("HTTP/")) {
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            // Splits at the first colon only, so a value may contain colons itself. Lines without
            // one are skipped.
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            // HTTP header names ignore case, so they are compared in lower case. If a header
            // repeats, the last one counts.
            const auto name = ascii_lower(trim_white_space(line.substr(0, colon)));
            const auto value = trim_white_space(line.substr(colon + 1));
            if (name == "x-gitlab-blob-id") {
                blob_id = std::string(value);
            } else if (name == "x-gitlab-size") {
                size = decimal(value);
            }
        }
    }
    if (!blob_id || !size)
        return fail(fmt::format("GitLab did not describe {} at {}", path, commit.substr(0, 12)));
    return BlobMeta{std::move(*blob_id), *size};
}

// Gets only the beginning of the file, up to prefix_limit, which is enough to look for a NUL
// without loading a large file whole.
Result<std::string> file_prefix(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                std::string_view path, std::string_view commit)
{
    auto args = api_call(project);
    args.push_back(raw_path(project, path, commit));
    return glab.run_prefix(dir, args, prefix_limit);
}

// Joins the sections in the order of `diffs`. The text is returned only if every file could be
// written; no files give an empty patch.
Result<std::string> unified_patch(std::span<const Json> diffs, const Kinds& kinds)
{
    std::string patch;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        if (auto written = write_file(patch, diffs[i], i, kinds); !written)
            return tl::unexpected(written.error());
    }
    return patch;
}

// Writes a path so that it stays on one header line and can be read back. A path with a control
// character, white space, a quotation mark or a backslash is put in quotation marks with escapes;
// any other is returned unchanged.
std::string quote_git_path(std::string_view path)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(path.data());
    const auto length = static_cast<std::int32_t>(path.size());
    // U8_NEXT gives a negative value for bytes that are not UTF-8. The lower bounds keep those
    // out, so such bytes are copied as they are.
    const auto is_control = [](UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); };

    bool quote = false;
    for (std::int32_t at = 0; at < length && !quote;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        quote = is_control(c) || u_isUWhiteSpace(c) || c == '"' || c == '\\';
    }
    if (!quote)
        return std::string(path);

    std::string quoted = "\"";
    for (std::int32_t at = 0; at < length;) {
        const auto start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // The whole encoded character, which can be several bytes, since U8_NEXT has moved `at`
        // past it.
        const auto character = path.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        switch (c) {
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        default:
            if (is_control(c)) {
                // Each byte becomes a backslash and three octal digits: U+0085 is the bytes C2 85
                // and gives \302\205. The cast keeps bytes above 7F from being formatted as
                // negative numbers.
                for (const char byte : character)
                    quoted += fmt::format("\\{:03o}", static_cast<unsigned char>(byte));
            } else {
                // A plain space makes the path quoted but is itself copied without an escape.
                quoted += character;
            }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace orv::review::glab
