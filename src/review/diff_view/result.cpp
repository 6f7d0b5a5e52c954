/*
 * Recovers the full old and new text of a changed file from git's old blob plus the hunks of the
 * diff, and translates line positions between the two sides. old_blob names the blob a file needs,
 * Blobs::read fetches many names with one git process, and file_texts looks the blob up and has
 * rebuild apply the hunks. Anything that does not fit gives no text at all, never a partial one.
 * Hunk starts count from 1 while the line indexes handed around here count from 0, which
 * first_index bridges.
 */
#include "review/diff_view/result.h"

#include <algorithm>
#include <cctype>

#include "base/utf8_text.h"
#include "git/command.h"

namespace orv::review::diff_view::result {

namespace {

using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::Hunk;
using git::diff::LineKind;

// Lines with their line feed; the last one may have none. A lone carriage return is part of its
// line, as it is for git.
std::vector<std::string_view> split_at_lf(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Stopping at the end of the text means a final line feed adds no empty line: "a\nb" gives
    // "a\n" and "b", "a\n" gives one line, empty text none. The views point into the caller's
    // text.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto stop = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// Puts the line ending back that the diff keeps as flags, so the result can be compared byte for
// byte with a piece from split_at_lf.
std::string line_text(const DiffLine& line)
{
    std::string out = line.text;
    if (line.crlf)
        out += '\r';
    if (!line.no_newline)
        out += '\n';
    return out;
}

// The first line index of a hunk on one side: its start, less one unless the side is empty.
std::size_t first_index(std::uint32_t start, std::uint32_t length)
{
    // An empty side names the line it follows, which is already the index of the gap: start 3 with
    // length 0 gives 3, start 4 with length 2 also gives 3.
    return length != 0 && start > 0 ? start - 1u : start;
}

// The new text: the old lines with every hunk put in, checked line by line against the old text.
std::optional<std::string> rebuild(std::string_view old_text, const FileDiff& file)
{
    const auto old_lines = split_at_lf(old_text);
    std::string out;
    std::size_t cursor = 0;
    for (const auto& hunk : file.hunks) {
        // Start 0 fits just an empty old side. With lines in it, the subtraction below would wrap
        // around.
        if (hunk.old_len != 0 && hunk.old_start == 0)
            return std::nullopt;
        const std::size_t first = hunk.old_len != 0 ? hunk.old_start - 1u : hunk.old_start;
        // Hunks have to come in rising order, without overlap, and start inside the old text or
        // right at its end.
        if (first < cursor || first > old_lines.size())
            return std::nullopt;
        for (; cursor < first; ++cursor)
            out += old_lines[cursor];
        std::uint32_t old_count = 0, new_count = 0;
        for (const auto& line : hunk.lines) {
            auto text = line_text(line);
            if (line.kind != LineKind::Added) {
                // Context and deleted lines must equal the old text including their endings; a
                // mismatch means the diff was made against another text.
                if (cursor >= old_lines.size() || old_lines[cursor] != text)
                    return std::nullopt;
                ++cursor;
                ++old_count;
            }
            if (line.kind != LineKind::Deleted) {
                out += text;
                ++new_count;
            }
        }
        // The header's lengths must agree with the lines counted, so a hunk that was cut short is
        // refused.
        if (old_count != hunk.old_len || new_count != hunk.new_len)
            return std::nullopt;
    }
    for (; cursor < old_lines.size(); ++cursor)
        out += old_lines[cursor];
    return out;
}

// Reads the answers of `git cat-file --batch` in the order the names were asked.
std::unordered_map<std::string, std::string> parse_batch(std::string_view out, std::span<const std::string> names)
{
    std::unordered_map<std::string, std::string> blobs;
    std::size_t at = 0;
    for (const auto& name : names) {
        // The clamp keeps substr from throwing once the answers have run out.
        const auto rest = out.substr(std::min(at, out.size()));
        // These answers repeat the name as asked. Comparing the whole name, and looking for the
        // line feed only after it, keeps a path with spaces or line feeds from being misread as a
        // header.
        if (rest.starts_with(name + " missing\n") || rest.starts_with(name + " ambiguous\n")) {
            at += rest.find('\n', name.size()) + 1;
            continue;
        }
        const auto header_end = rest.find('\n');
        // Without a full header the place of the next answer is unknown, so reading stops and the
        // remaining names stay unread.
        if (header_end == std::string_view::npos)
            break;
        const auto header = rest.substr(0, header_end);
        const auto first_space = header.find(' ');
        const auto second_space = header.find(' ', first_space + 1);
        if (first_space == std::string_view::npos || second_space == std::string_view::npos)
            break;
        const auto type = header.substr(first_space + 1, second_space - first_space - 1);
        std::size_t size = 0;
        for (const char c : header.substr(second_space + 1)) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return blobs;
            size = size * 10 + static_cast<std::size_t>(c - '0');
        }
        const auto body = header_end + 1;
        // The body is followed by one line feed that is not part of its size; an answer cut off
        // before it is dropped.
        if (body + size + 1 > rest.size())
            break;
        // A tree or another object type is stepped over but not stored, so find later returns null
        // for its name.
        if (type == "blob")
            blobs.emplace(name, std::string(rest.substr(body, size)));
        // Moves past header, body and line feed. With the header "abc blob 5", header_end is 10,
        // body is 11 and the next answer starts 17 bytes on.
        at += body + size + 1;
    }
    return blobs;
}

} // namespace

// Accepts 4 to 64 hex digits, from a short id to a full SHA-256 one. A name such as "HEAD" is
// refused.
bool is_object_id(std::string_view revision)
{
    return revision.size() >= 4 && revision.size() <= 64 && std::all_of(revision.begin(), revision.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// Builds git's `revision:path` form, as in "abc1234:src/a.cpp". The same string is the question to
// git and the key in Blobs, so both sides of the lookup have to be built here; the path is used
// untrimmed.
std::string object_name(std::string_view revision, std::string_view path)
{
    std::string name(trim_white_space(revision));
    name += ':';
    name += path;
    return name;
}

// Asks for every name in one process, feeding them through standard input. An object git does not
// have is merely absent from the result; failing to run git, or an unsuccessful exit, fails the
// whole read.
Result<Blobs> Blobs::read(const std::filesystem::path& root, std::span<const std::string> names)
{
    Blobs blobs;
    // No names, no process: file_texts comes here with an empty list for files that need no old
    // blob.
    if (names.empty())
        return blobs;
    std::string input;
    for (const auto& name : names) {
        // A NUL cannot be asked for; such a name is left out and stays unread.
        if (name.find('\0') != std::string::npos)
            continue;
        input += name;
        input += '\0';
    }
    // Must leave out the same names as the input above, because parse_batch pairs answers with
    // names by order alone.
    std::vector<std::string> asked;
    for (const auto& name : names) {
        if (name.find('\0') == std::string::npos)
            asked.push_back(name);
    }
    // With -z the names end in NUL, so a path may contain a line feed.
    const std::vector<std::string> args{"cat-file", "--batch", "-z"};
    auto output = git::read_output(root, args, input);
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(git::command::failure_text(args, output->err));
    blobs.m_blobs = parse_batch(output->out, asked);
    return blobs;
}

// Wraps blobs that are already at hand, without git. Keys must have the form object_name gives, or
// file_texts will not find them.
Blobs Blobs::of(std::unordered_map<std::string, std::string> blobs)
{
    Blobs out;
    out.m_blobs = std::move(blobs);
    return out;
}

// The pointer goes into the map, so it must not outlive this object; null means the name was not
// read.
const std::string* Blobs::find(const std::string& name) const
{
    const auto found = m_blobs.find(name);
    return found == m_blobs.end() ? nullptr : &found->second;
}

// None when there is no blob to ask for: binary and added files, a source that brings its own
// texts, or a revision that is not an object id.
std::optional<std::string> old_blob(const DiffSource& source, const FileDiff& file, std::string_view revision)
{
    if (file.binary || file.added || std::holds_alternative<source::Texts>(source) || !file.old_path)
        return std::nullopt;
    const auto trimmed = trim_white_space(revision);
    if (!is_object_id(trimmed))
        return std::nullopt;
    // The old path, since a renamed file lies under its former name in that revision.
    return object_name(trimmed, *file.old_path);
}

std::optional<FileTexts> file_texts(const Blobs& blobs, const DiffSource& source, const FileDiff& file,
                                    std::string_view revision)
{
    if (file.binary)
        return std::nullopt;
    // This source already holds both texts, so neither blobs nor hunks are consulted.
    if (const auto* texts = std::get_if<source::Texts>(&source))
        return FileTexts{texts->old_text, texts->new_text};
    std::optional<std::string> old_text;
    if (!file.added) {
        const auto name = old_blob(source, file, revision);
        if (!name)
            return std::nullopt;
        const auto* blob = blobs.find(*name);
        // Covers a blob that was never read as well as one that is not UTF-8 text.
        if (!blob || !is_valid_utf8(*blob))
            return std::nullopt;
        old_text = *blob;
    }
    // An added file starts from empty text, so its hunks must supply all of it.
    auto new_text = rebuild(old_text.value_or(std::string()), file);
    if (!new_text)
        return std::nullopt;
    // Taking the deleted lines out must leave nothing. The new side is then nullopt instead of an
    // empty string, which keeps a deleted file apart from an empty one.
    if (file.deleted) {
        if (!new_text->empty())
            return std::nullopt;
        return FileTexts{std::move(old_text), std::nullopt};
    }
    return FileTexts{std::move(old_text), std::move(new_text)};
}

// The form for a single file. A git failure becomes nullopt too, so the caller cannot tell it from
// a diff that does not fit.
std::optional<FileTexts> file_texts(const std::filesystem::path& root, const DiffSource& source, const FileDiff& file,
                                    std::string_view revision)
{
    std::vector<std::string> names;
    if (auto name = old_blob(source, file, revision))
        names.push_back(std::move(*name));
    auto blobs = Blobs::read(root, names);
    if (!blobs)
        return std::nullopt;
    return file_texts(*blobs, source, file, revision);
}

// Gathers neighbouring added and deleted lines into runs and gives each run a half-open line range
// on the chosen side. A run with no lines on that side becomes an empty range at the gap.
std::vector<text::DiffHunk> markers(const FileDiff& file, Side side)
{
    using Kind = text::DiffHunk::Kind;
    std::vector<text::DiffHunk> out;
    for (const auto& hunk : file.hunks) {
        std::size_t index = side == Side::New ? first_index(hunk.new_start, hunk.new_len)
                                              : first_index(hunk.old_start, hunk.old_len);
        std::size_t added = 0, deleted = 0;
        // Closes the current run and moves index past its lines. On the new side, 2 deletions and
        // 3 additions at index 4 give {4, 7, Modified} and leave index at 7.
        const auto end_run = [&] {
            if (added == 0 && deleted == 0)
                return;
            const auto count = side == Side::New ? added : deleted;
            Kind kind = Kind::Deleted;
            if (added > 0 && deleted > 0)
                kind = Kind::Modified;
            else if (side == Side::New && deleted == 0)
                kind = Kind::Added;
            out.push_back({index, index + count, kind});
            index += count;
            added = deleted = 0;
        };
        for (const auto& line : hunk.lines) {
            if (line.kind == LineKind::Context) {
                end_run();
                ++index;
            } else if (line.kind == LineKind::Added) {
                ++added;
            } else {
                ++deleted;
            }
        }
        // A hunk may end without context, and its last run would be lost otherwise.
        end_run();
    }
    return out;
}

std::size_t relocate_line(std::span<const text::merge::DiffOp> ops, std::size_t line_count, std::size_t line)
{
    using text::merge::OpKind;
    for (const auto& op : ops) {
        // An insertion covers no old lines, so it cannot hold the one sought.
        if (op.kind == OpKind::Insert || line < op.old_start || line >= op.old_start + op.old_length)
            continue;
        const std::size_t new_length = op.kind == OpKind::Delete ? 0 : op.new_length;
        if (new_length == 0)
            return op.new_start;
        return op.new_start + std::min(line - op.old_start, new_length - 1);
    }
    // A line that no edit covers goes to the last line, or to 0 in an empty text.
    return line_count == 0 ? 0 : line_count - 1;
}

namespace {

// Carries a line of one side to the other through the hunks; `from_new` says which side it is on.
std::size_t through_hunks(const FileDiff& file, std::size_t line, bool from_new)
{
    // Computed signed, since the result can drop below zero before it is clamped.
    const auto shift = [&](std::size_t from_first, std::size_t to_first) {
        const auto moved = static_cast<std::int64_t>(line) - static_cast<std::int64_t>(from_first) +
                           static_cast<std::int64_t>(to_first);
        return static_cast<std::size_t>(std::max<std::int64_t>(0, moved));
    };
    // With no hunks both stay 0, and the final shift returns the line unchanged.
    std::size_t from_next = 0, to_next = 0;
    for (const auto& hunk : file.hunks) {
        const auto old_first = first_index(hunk.old_start, hunk.old_len);
        const auto new_first = first_index(hunk.new_start, hunk.new_len);
        const auto from_first = from_new ? new_first : old_first;
        const auto to_first = from_new ? old_first : new_first;
        if (line < from_first)
            return shift(from_first, to_first);
        from_next = from_first;
        to_next = to_first;
        const auto ours = from_new ? LineKind::Added : LineKind::Deleted;
        for (const auto& hunk_line : hunk.lines) {
            if (hunk_line.kind == LineKind::Context) {
                if (from_next == line)
                    return to_next;
                ++from_next;
                ++to_next;
            } else if (hunk_line.kind == ours) {
                // A line without a counterpart takes the next line on the other side. Where
                // deletions come before additions, a deleted line goes to the first added one, and
                // an added line to the one after the deleted.
                if (from_next == line)
                    return to_next;
                ++from_next;
            } else {
                ++to_next;
            }
        }
    }
    return shift(from_next, to_next);
}

} // namespace

std::size_t new_to_old_line(const FileDiff& file, std::size_t line) { return through_hunks(file, line, true); }
std::size_t old_to_new_line(const FileDiff& file, std::size_t line) { return through_hunks(file, line, false); }

Place place_of(const editor::Editor& editor)
{
    const auto& buffer = editor.buffer();
    // The caret is held to the text's length before it is turned into a row and column.
    const auto head = std::min<std::size_t>(editor.selections().primary().head, buffer.text().size());
    const auto point = buffer.offset_to_point(head);
    const auto& view = editor.view();
    return {point.row, point.column, view.top_line, view.top_row, view.pixel_offset, view.scroll_x};
}

// Restores a caret and scroll position taken by place_of, perhaps in a text that has become
// shorter: caret line and top line are both held to the last line. Any selection is replaced by a
// single caret.
void set_place(editor::Editor& editor, const Place& place)
{
    const auto& buffer = editor.buffer();
    const auto last_line = static_cast<std::uint64_t>(buffer.line_count() - 1);
    const auto line = std::min(place.line, last_line);
    const auto offset = buffer.point_to_offset(line, place.column);
    editor.set_selections({text::Selection{std::nullopt, offset, offset}}, 0);
    auto& view = editor.view();
    view.top_line = std::min(place.top_line, last_line);
    view.top_row = place.top_row;
    view.pixel_offset = place.pixel_offset;
    view.scroll_x = place.scroll_x;
    // Drops a pending scroll to the caret, which would override the scroll position just restored.
    editor.set_autoscroll_requested(false);
}

} // namespace orv::review::diff_view::result
