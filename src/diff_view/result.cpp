/*
 * Rebuilds a changed file's full old and new texts from a git blob and the hunks of its diff, and
 * shows them in a pair of editors in place of the diff rows. `Blobs` fetches old contents in one
 * git run, `file_texts` replays the hunks over them, and `markers` and the line mappings tie the
 * hunks to editor lines. On the view's side `ensure_result` is the entry: it picks the file of the
 * active row and keeps, rebuilds or drops the preview. `preview_before` and `end_before` swap
 * which editor is shown and carry the reading place across. Preview file indices hold only within
 * the load stored beside them, so both are replaced together.
 */
#include "diff_view/result.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "editor/vertical.h"
#include "editor/view.h"
#include "framework/key_text.h"
#include "git/command.h"
#include "review/progress.h"
#include "syntax/language.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"

namespace orv::diff_view::result {

namespace {

using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::Hunk;
using git::diff::LineKind;

// Lines with their line feed; the last one may have none. A lone carriage return is part of its
// line, as it is for git.
std::vector<std::string_view> split_at_lf(std::string_view text)
{
    // The views point into `text`, which must outlive them. "a\nb" gives "a\n" and "b", "a\n"
    // gives just "a\n" with no empty line after it, and an empty text gives no lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto stop = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// Puts back the line ending that the diff line keeps only as flags, because `rebuild` compares and
// copies whole lines, endings included. "x" with `crlf` set becomes "x\r\n"; with `no_newline`
// alone it stays "x".
std::string line_text(const DiffLine& line)
{
    std::string out(line.text);
    if (line.crlf)
        out += '\r';
    if (!line.no_newline)
        out += '\n';
    return out;
}

// The first line index of a hunk on one side: its start, less one unless the side is empty.
std::size_t first_index(std::uint32_t start, std::uint32_t length)
{
    // A hunk header counts lines from one, but for an empty side it names the line before the gap,
    // which already equals the index after that line. For "-5,0 +6,2" both sides give index 5.
    return length != 0 && start > 0 ? start - 1u : start;
}

// The new text: the old lines with every hunk put in, checked line by line against the old text.
std::optional<std::string> rebuild(std::string_view old_text, const FileDiff& file)
{
    // For an old text "a\nb\nc\n" and a hunk "-2,1 +2,1" that deletes b and adds x, `first` is 1:
    // a is copied, b is matched and skipped, x is appended, and the tail loop copies c. `cursor`
    // is the next old line not yet used.
    const auto old_lines = split_at_lf(old_text);
    std::string out;
    std::size_t cursor = 0;
    for (const auto& hunk : file.hunks) {
        // Rejected before the unsigned subtraction below, which would wrap zero to the largest
        // value.
        if (hunk.old_len != 0 && hunk.old_start == 0)
            return std::nullopt;
        const std::size_t first = hunk.old_len != 0 ? hunk.old_start - 1u : hunk.old_start;
        // Hunks must come in ascending order without overlap. `first` may equal the line count,
        // since a hunk that only adds lines can sit at the very end.
        if (first < cursor || first > old_lines.size())
            return std::nullopt;
        for (; cursor < first; ++cursor)
            out += old_lines[cursor];
        std::uint32_t old_count = 0, new_count = 0;
        for (const auto& line : hunk.lines) {
            auto text = line_text(line);
            if (line.kind != LineKind::Added) {
                // Context and deleted lines must equal the old text byte for byte. A blob that is
                // not the one the diff was made from therefore gives no text instead of a
                // plausible but wrong one.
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
        // The counts of the header must agree with the lines walked, so a hunk with lines cut off
        // is refused even when the lines it has all match.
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
    // Answers carry the object id, not the name asked for, so they are paired with `names` purely
    // by position. `names` must list exactly what was sent, in the same order, duplicates
    // included. On output that can't be parsed, the blobs read so far are returned.
    std::unordered_map<std::string, std::string> blobs;
    std::size_t at = 0;
    for (const auto& name : names) {
        // `substr` throws when its start lies past the end, so the offset is capped; output that
        // ends early then leaves `rest` empty.
        const auto rest = out.substr(std::min(at, out.size()));
        // Git echoes the name in these answers and sends no body. The search for the line feed
        // starts after the name because a path may itself contain one.
        if (rest.starts_with(name + " missing\n") || rest.starts_with(name + " ambiguous\n")) {
            at += rest.find('\n', name.size()) + 1;
            continue;
        }
        const auto header_end = rest.find('\n');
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
        // The body is followed by a line feed that `size` does not count. For "abc blob 3\n" the
        // header ends at 10, the body starts at 11, and the next answer begins 15 bytes on.
        const auto body = header_end + 1;
        if (body + size + 1 > rest.size())
            break;
        // A name can also resolve to something other than a blob, such as a tree. It is not
        // stored, but its bytes still have to be passed over to reach the next answer.
        if (type == "blob")
            blobs.emplace(name, std::string(rest.substr(body, size)));
        at += body + size + 1;
    }
    return blobs;
}

}  // namespace

bool is_object_id(std::string_view revision)
{
    // Takes 4 to 64 hexadecimal digits, in either case, so "HEAD" and an empty revision fail. The
    // cast matters because `isxdigit` is undefined for negative `char` values.
    return revision.size() >= 4 && revision.size() <= 64 && std::all_of(revision.begin(), revision.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// Makes git's "revision:path" name, which is both what is asked of git and the key under which
// `Blobs` stores the answer. Both uses must go through here to match. Only the revision is
// trimmed, as white space can be part of a path.
std::string object_name(std::string_view revision, std::string_view path)
{
    std::string name(trim_white_space(revision));
    name += ':';
    name += path;
    return name;
}

// Runs git once for all the names; with no names it doesn't run at all. An object git reports as
// missing is not an error here: it is simply absent, and `find` gives null for it.
Result<Blobs> Blobs::read(const std::filesystem::path& root, std::span<const std::string> names)
{
    Blobs blobs;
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
    // Must apply the same filter as the loop above. One name more or less would shift every later
    // answer onto the wrong name.
    std::vector<std::string> asked;
    for (const auto& name : names) {
        if (name.find('\0') == std::string::npos)
            asked.push_back(name);
    }
    // With `-z` the names on the input end in NUL, so a path with a line feed in it remains one
    // name.
    const std::vector<std::string> args{"cat-file", "--batch", "-z"};
    auto output = git::read_output(root, args, input);
    if (!output)
        return tl::unexpected(output.error());
    // Git can start and still fail, so the exit status is checked apart from the error of running
    // it, and the message is built from its error output.
    if (!output->status.success())
        return fail(git::command::failure_text(args, output->err));
    blobs.m_blobs = parse_batch(output->out, asked);
    return blobs;
}

// Wraps contents already at hand without running git. The keys must be spelled as `object_name`
// spells them, or `file_texts` will not find them.
Blobs Blobs::of(std::unordered_map<std::string, std::string> blobs)
{
    Blobs out;
    out.m_blobs = std::move(blobs);
    return out;
}

// The pointer leads into the map of this object, so it must not be kept beyond it.
const std::string* Blobs::find(const std::string& name) const
{
    const auto found = m_blobs.find(name);
    return found == m_blobs.end() ? nullptr : &found->second;
}

std::optional<std::string> old_blob(const DiffSource& source, const FileDiff& file, std::string_view revision)
{
    // These need no blob or can have none: a binary file gets no texts, an added one has no old
    // side, and a `Texts` source carries both texts itself.
    if (file.binary || file.added || std::holds_alternative<source::Texts>(source) || !file.old_path)
        return std::nullopt;
    const auto trimmed = trim_white_space(revision);
    // Only an object id is accepted. A name such as HEAD, which may point to another commit later,
    // gives none.
    if (!is_object_id(trimmed))
        return std::nullopt;
    return object_name(trimmed, *file.old_path);
}

std::optional<FileTexts> file_texts(const Blobs& blobs, const DiffSource& source, const FileDiff& file,
                                    std::string_view revision)
{
    if (file.binary)
        return std::nullopt;
    // Texts that come with the source are handed on as they are; the hunks are not replayed
    // against them.
    if (const auto* texts = std::get_if<source::Texts>(&source))
        return FileTexts{texts->old_text, texts->new_text};
    std::optional<std::string> old_text;
    // For an added file `old_text` stays absent and the hunks are replayed over an empty text. An
    // absent side and an empty file remain distinct in the result.
    if (!file.added) {
        const auto name = old_blob(source, file, revision);
        if (!name)
            return std::nullopt;
        const auto* blob = blobs.find(*name);
        // An unread blob or one that isn't valid UTF-8 gives up the whole file, not just its old
        // side.
        if (!blob || !is_valid_utf8(*blob))
            return std::nullopt;
        old_text = *blob;
    }
    auto new_text = rebuild(old_text.value_or(std::string()), file);
    if (!new_text)
        return std::nullopt;
    if (file.deleted) {
        // Replaying a deletion must use up every old line. Anything left over means the hunks and
        // the blob don't belong together.
        if (!new_text->empty())
            return std::nullopt;
        return FileTexts{std::move(old_text), std::nullopt};
    }
    return FileTexts{std::move(old_text), std::move(new_text)};
}

// Reads the blob for this one file, at the cost of a git run; to handle many files, gather their
// `old_blob` names, read once and use the overload above. When there is no name to ask for, git is
// not run, and the other overload decides whether a text can still be made. A failed read gives
// none.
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

// Turns each unbroken run of added and deleted lines into one marker, a half-open range of
// zero-based line indices on the chosen side. A run with no lines on that side gives an empty
// range: two lines deleted before new line index 4 become {4, 4, Deleted} on the new side.
std::vector<DiffHunk> markers(const FileDiff& file, Side side)
{
    using Kind = DiffHunk::Kind;
    std::vector<DiffHunk> out;
    for (const auto& hunk : file.hunks) {
        std::size_t index =
            side == Side::New ? first_index(hunk.new_start, hunk.new_len) : first_index(hunk.old_start, hunk.old_len);
        std::size_t added = 0, deleted = 0;
        // Closes the current run, if there is one, and resets the counts. `index` moves past only
        // those lines of the run that exist on this side, which keeps it right for the context
        // line that follows.
        const auto end_run = [&] {
            if (added == 0 && deleted == 0)
                return;
            const auto count = side == Side::New ? added : deleted;
            // A run with both kinds of line is Modified on either side. Added is used only on the
            // new side; on the old side a run of one kind is Deleted, with an empty range when it
            // only adds.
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
        // A run that reaches the end of the hunk has no context line after it to close it.
        end_run();
    }
    return out;
}

std::size_t relocate_line(std::span<const text::merge::DiffOp> ops, std::size_t line_count, std::size_t line)
{
    using text::merge::OpKind;
    for (const auto& op : ops) {
        // An insertion covers no old lines, so it can't hold the line looked for.
        if (op.kind == OpKind::Insert || line < op.old_start || line >= op.old_start + op.old_length)
            continue;
        const std::size_t new_length = op.kind == OpKind::Delete ? 0 : op.new_length;
        // The line is gone, so the place moves to where its text used to stand.
        if (new_length == 0)
            return op.new_start;
        return op.new_start + std::min(line - op.old_start, new_length - 1);
    }
    // A line that no operation covers goes to the last line, or to 0 in an empty text.
    return line_count == 0 ? 0 : line_count - 1;
}

namespace {

// Carries a line of one side to the other through the hunks; `from_new` says which side it is on.
std::size_t through_hunks(const FileDiff& file, std::size_t line, bool from_new)
{
    // Unchanged lines keep their distance from a known pair of matching lines. The sum is signed
    // because it may fall below zero, which is then raised to 0.
    const auto shift = [&](std::size_t from_first, std::size_t to_first) {
        const auto moved = static_cast<std::int64_t>(line) - static_cast<std::int64_t>(from_first) +
                           static_cast<std::int64_t>(to_first);
        return static_cast<std::size_t>(std::max<std::int64_t>(0, moved));
    };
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
                if (from_next == line)
                    return to_next;
                ++from_next;
            } else {
                ++to_next;
            }
        }
    }
    // Past the last hunk the distance is measured from that hunk's end. Without hunks both
    // counters are 0 and the line comes back unchanged.
    return shift(from_next, to_next);
}

}  // namespace

std::size_t new_to_old_line(const FileDiff& file, std::size_t line) { return through_hunks(file, line, true); }
std::size_t old_to_new_line(const FileDiff& file, std::size_t line) { return through_hunks(file, line, false); }

Place place_of(const editor::Editor& editor)
{
    const auto& buffer = editor.buffer();
    // The caret offset is capped to the text before it is turned into a row and column.
    const auto head = std::min<std::size_t>(editor.selections().primary().head, buffer.text().size());
    const auto point = buffer.offset_to_point(head);
    const auto& view = editor.view();
    return {point.row, point.column, view.top_line, view.top_row, view.pixel_offset, view.scroll_x};
}

// Restores a caret and scroll position, possibly one taken from another text. The caret line and
// the top line are therefore capped to this buffer's last line, and the place actually reached can
// differ from the one given.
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
    // A pending request to bring the caret into view would override the scroll position just set,
    // so it is cleared last.
    editor.set_autoscroll_requested(false);
}

}  // namespace orv::diff_view::result

// ---- the result view of DiffView ----

namespace orv::diff_view {

namespace {

namespace fw = orv::framework;
using result::Place;
using result::ResultPreview;

constexpr std::string_view no_preview = "Full-file preview unavailable. Use the diff to review this change.";

// The file a row stands for in the result view; none for rows of no file.
std::optional<std::size_t> result_file_of(const Row& row)
{
    if (std::holds_alternative<row::FileHeader>(row) || std::holds_alternative<row::HunkHeader>(row) ||
        std::holds_alternative<row::ReviewedHunk>(row) || std::holds_alternative<row::Line>(row) ||
        std::holds_alternative<row::Note>(row) || std::holds_alternative<row::Rendered>(row))
        return file_of(row);
    return std::nullopt;
}

// The two structs order their fields differently: a `Place` begins with the caret, a start
// position with the scroll. The values are matched by position, so a swap of two numbers could
// still compile.
editors::StartPosition start_of(const Place& place)
{
    return {place.top_line, place.top_row, place.pixel_offset, place.scroll_x, place.line, place.column};
}

// Null means that the load holds no texts for the file; `texts_computed` tells whether they may
// still come. The pointer leads into `loaded`.
const FileTexts* texts_of(const Loaded& loaded, std::size_t file)
{
    const auto found = loaded.texts.find(file);
    return found == loaded.texts.end() ? nullptr : &found->second;
}

// An absent text and an empty one compare as different, so an emptied file is not mistaken for a
// deleted one.
bool same_texts(const FileTexts& a, const FileTexts& b) { return a.old_text == b.old_text && a.new_text == b.new_text; }

std::uint64_t last_line(const editor::Editor& editor) { return editor.buffer().line_count() - 1; }

}  // namespace

void DiffView::install_result_observers(fw::Window& window, Cx& cx)
{
    // `ensure_result` calls this each time it runs with a load in place, so the flag guards
    // against registering the observers again.
    if (!m_result_view.observe())
        return;
    const auto self = cx.weak_entity();
    // `preview_before` isn't told which key started it, so the key is picked up here from the
    // stroke that carried the action. `release_before` needs it to know which release ends the
    // preview. A key already recorded is kept, and strokes from other windows are ignored.
    m_result_keystrokes =
        cx.app().observe_keystrokes([self](const fw::KeystrokeEvent& stroke, fw::Window& in, fw::App& app) {
            if (!stroke.action || stroke.action->name() != actions::review::PreviewBefore::action_name)
                return;
            self.update(app, [&](DiffView& view, Cx& inner) {
                auto& preview = view.m_result_view.preview();
                if (preview && preview->mode == ResultPreview::Mode::Before && !preview->key &&
                    preview->window == in.id()) {
                    preview->key = stroke.keystroke.key;
                    inner.notify();
                }
            });
        });
    m_result_focus_out = window.on_focus_change(m_focus, [self](bool inside, fw::Window& in, fw::App& app) {
        if (inside)
            return;
        self.update(app, [&](DiffView& view, Cx& inner) {
            // An editor of the preview may take the focus before a frame has drawn it inside the view.
            const auto& preview = view.m_result_view.preview();
            if (preview && (in.is_focused(preview->before_editor.read(inner).focus_handle()) ||
                            in.is_focused(preview->result_editor.read(inner).focus_handle())))
                return;
            view.end_before(Refocus::No, inner);
        });
    });
    // Once the window is inactive the key's release may go to another one, so the old text is put
    // away now instead of waiting for it.
    m_result_activation = window.on_activation_change([self](bool active, fw::Window&, fw::App& app) {
        if (!active)
            self.update(app, [](DiffView& view, Cx& inner) { view.end_before(Refocus::No, inner); });
    });
}

void DiffView::drop_result(fw::Window& window)
{
    if (!m_result_view.preview())
        return;
    // Focus has to be checked while the preview still holds its editors. If either had it, the
    // view takes it over, so that key presses still reach the view.
    const bool had_focus =
        window.contains_focus(m_result_view.preview()->result_editor.read(window.app()).focus_handle()) ||
        window.contains_focus(m_result_view.preview()->before_editor.read(window.app()).focus_handle());
    m_result_view.preview().reset();
    if (had_focus)
        window.focus(m_focus);
}

void DiffView::ensure_result(fw::Window& window, Cx& cx)
{
    if (!m_result_view.on() || !m_load.loaded())
        return;
    install_result_observers(window, cx);
    const auto& loaded = *m_load.loaded();
    if (loaded.files.empty()) {
        drop_result(window);
        return;
    }
    // The file of the active row is shown, or the first file when that row belongs to none. Rows
    // still built from another load are not consulted, because their file indices count in that
    // load's list.
    std::size_t file = 0;
    if (!m_shown.rows().empty() && m_shown.loaded() == m_load.loaded()) {
        if (const auto shown = result_file_of(m_shown.rows()[std::min(m_shown.active(), m_shown.rows().size() - 1)]))
            file = *shown;
    }
    if (file >= loaded.files.size())
        file = 0;
    const auto* texts = texts_of(loaded, file);
    if (!texts) {
        // The texts come with the symbols; until they are in, what is shown stays.
        if (!loaded.texts_computed && !loaded.files[file].binary)
            return;
        drop_result(window);
        return;
    }
    const auto path = review::progress::display_path(loaded.files[file]);
    const bool same = m_result_view.preview() && m_result_view.preview()->loaded == m_load.loaded() &&
                      m_result_view.preview()->file == file;
    if (!same) {
        // The previous file index is looked up in the preview's own load, since in the new load
        // the same index may be another file.
        const auto* before = m_result_view.preview()
                                 ? texts_of(*m_result_view.preview()->loaded, m_result_view.preview()->file)
                                 : nullptr;
        // A reload that left this file's path and texts alone keeps both editors, with their caret
        // and scroll, and only points the preview at the new load.
        if (m_result_view.preview() && m_result_view.preview()->path == path && before && same_texts(*before, *texts)) {
            m_result_view.preview()->loaded = m_load.loaded();
            m_result_view.preview()->file = file;
        } else {
            build_result(file, *texts, window, cx);
        }
        const auto& shown = loaded.files[file];
        // The markers are set again even on editors that were kept, because they come from the new
        // load's hunks and not from the texts.
        m_result_view.preview()->before_editor.update(cx, [&](editor::Editor& editor, auto&) {
            editor.set_diff_hunks(result::markers(shown, result::Side::Old));
        });
        m_result_view.preview()->result_editor.update(cx, [&](editor::Editor& editor, auto&) {
            editor.set_diff_hunks(result::markers(shown, result::Side::New));
        });
    }
    // Comes after any rebuild, so that the jump happens in the editor that will be shown.
    if (m_result_view.take_follow())
        follow_active_hunk(cx);
    const auto& shown_editor = m_result_view.preview()->mode == ResultPreview::Mode::Before
                                   ? m_result_view.preview()->before_editor
                                   : m_result_view.preview()->result_editor;
    m_result_view.preview()->scroll_line = shown_editor.read(cx).view().top_line;
}

// Replaces the preview with two fresh editors for the file. Everything wanted from the old
// preview, its focus and its reading place, has to be read before the reset. When another file is
// opened, `start` stays empty.
void DiffView::build_result(std::size_t file, const FileTexts& texts, fw::Window& window, Cx& cx)
{
    const auto path = review::progress::display_path(m_load.loaded()->files[file]);
    std::optional<editors::StartPosition> start;
    bool had_focus = window.is_focused(m_focus);
    if (m_result_view.preview()) {
        const auto& previous = m_result_view.preview()->result_editor.read(cx);
        had_focus = had_focus || window.contains_focus(previous.focus_handle()) ||
                    window.contains_focus(m_result_view.preview()->before_editor.read(cx).focus_handle());
        const auto* before = texts_of(*m_result_view.preview()->loaded, m_result_view.preview()->file);
        if (m_result_view.preview()->path == path && before && before->new_text != texts.new_text) {
            // The same file with a new text: the reading place is carried through a line diff.
            const auto old_text = before->new_text.value_or(std::string());
            const auto new_text = texts.new_text.value_or(std::string());
            const auto diff = text::merge::diff_lines(old_text, new_text);
            const auto count = diff.new_lines.size();
            // Only the caret line and the top line are translated through the diff; the column and
            // the finer scroll values are carried over unchanged.
            auto place = result::place_of(previous);
            place.line = result::relocate_line(diff.ops, count, place.line);
            place.top_line = result::relocate_line(diff.ops, count, place.top_line);
            start = start_of(place);
        }
    }
    const auto language = syntax::language_for_path(path);
    // Both editors start from the place worked out for the new text. `preview_before` positions
    // this one afresh before showing it.
    auto before_editor = editors::result_editor(texts.old_text, language, start, window, cx);
    auto new_editor = editors::result_editor(texts.new_text, language, start, window, cx);
    m_result_view.preview().reset();
    m_result_view.preview().emplace(
        ResultPreview{m_load.loaded(), file, path, std::move(before_editor), std::move(new_editor)});
    // Only the editor of the new text is listened to, as its caret lines are the ones the new side
    // of the hunks can be compared with.
    m_result_view.preview()->result_events = cx.subscribe(
        m_result_view.preview()->result_editor, [](DiffView& view, const editor::EditorEvent& event, Cx& inner) {
            if (std::holds_alternative<editor::event::SelectionsMoved>(event))
                view.sync_rows_to_result(inner);
        });
    if (had_focus)
        window.focus(m_result_view.preview()->result_editor.read(cx).focus_handle());
}

void DiffView::follow_active_hunk(Cx& cx)
{
    std::uint64_t line = 1;
    if (!m_shown.rows().empty() && m_shown.loaded() == m_load.loaded()) {
        if (const auto hunk = hunk_at(m_shown.rows(), m_shown.active());
            hunk && hunk->first == m_result_view.preview()->file) {
            const auto& shown = m_load.loaded()->files[hunk->first].hunks[hunk->second];
            line = std::max<std::uint64_t>(1, shown.new_start);
            for (const auto& hunk_line : shown.lines) {
                if (hunk_line.kind == git::diff::LineKind::Added && hunk_line.new_line) {
                    line = std::max<std::uint64_t>(1, *hunk_line.new_line);
                    break;
                }
            }
        }
    }
    m_result_view.preview()->result_editor.update(cx, [&](editor::Editor& editor, editor::Editor::Cx& editor_cx) {
        editor::go_to_line(editor, line, std::nullopt, editor_cx);
        auto& view = editor.view();
        // The target is the fourth line from the top.
        view.top_line = std::min(line >= 4 ? line - 4 : 0, last_line(editor));
        view.top_row = 0;
        view.pixel_offset = 0;
        editor.set_autoscroll_requested(false);
        // Notes the caret as placed by the view. `sync_rows_to_result` asks about it, so that this
        // jump isn't taken for a move by the user and doesn't change the active row in turn.
        m_result_view.placed_caret(editor.selections().primary().head);
    });
    cx.notify();
}

// The counterpart of `follow_active_hunk`: when the user moves the caret in the new text, the row
// of the hunk around it becomes active, or the file's header row when the caret is outside all
// hunks.
void DiffView::sync_rows_to_result(Cx& cx)
{
    if (!m_result_view.on() || !m_result_view.preview() || m_result_view.preview()->mode != ResultPreview::Mode::Result)
        return;
    const auto& editor = m_result_view.preview()->result_editor.read(cx);
    const auto head = std::min<std::size_t>(editor.selections().primary().head, editor.buffer().text().size());
    if (!m_result_view.user_moved_caret(head))
        return;
    const auto line = editor.buffer().offset_to_point(head).row + 1;
    const auto file = m_result_view.preview()->file;
    const auto& hunks = m_result_view.preview()->loaded->files[file].hunks;
    std::optional<std::size_t> hunk;
    for (std::size_t h = 0; h < hunks.size() && !hunk; ++h) {
        const std::uint64_t start = std::max<std::uint32_t>(1, hunks[h].new_start);
        const std::uint64_t count = std::max<std::uint32_t>(1, hunks[h].new_len);
        if (line >= start && line < start + count)
            hunk = h;
    }
    for (std::size_t i = 0; i < m_shown.rows().size(); ++i) {
        const auto& row = m_shown.rows()[i];
        // A hunk may be listed under either an open or a reviewed header, so both are tried. If no
        // row matches, the active row stays as it is.
        const bool found =
            hunk ? (std::holds_alternative<row::HunkHeader>(row) &&
                    std::get<row::HunkHeader>(row) == row::HunkHeader{file, *hunk}) ||
                       (std::holds_alternative<row::ReviewedHunk>(row) &&
                        std::get<row::ReviewedHunk>(row) == row::ReviewedHunk{file, *hunk})
                 : std::holds_alternative<row::FileHeader>(row) && std::get<row::FileHeader>(row).file == file;
        if (found) {
            m_shown.set_active(i);
            break;
        }
    }
    cx.notify();
}

void DiffView::toggle_result(fw::Window& window, Cx& cx)
{
    // The old text is put away first, while its editors still exist and the place can be carried
    // back. The view then takes the focus, which is where it stays when the result is switched
    // off; when switched on with a preview, the shown editor gets it at the end.
    end_before(Refocus::No, cx);
    m_result_view.toggle();
    rebuild_rows();
    window.focus(m_focus);
    ensure_result(window, cx);
    if (m_result_view.on() && m_result_view.preview()) {
        const auto& shown = m_result_view.preview()->mode == ResultPreview::Mode::Before
                                ? m_result_view.preview()->before_editor
                                : m_result_view.preview()->result_editor;
        window.focus(shown.read(cx).focus_handle());
    }
    cx.notify();
}

void DiffView::preview_before(fw::Window& window, Cx& cx)
{
    // The mode check also absorbs auto-repeats of the held key. Without it a repeat would
    // overwrite the saved place with one taken while the old text is showing.
    if (!m_result_view.on() || m_load.loading() || !m_result_view.preview() ||
        m_result_view.preview()->mode != ResultPreview::Mode::Result)
        return;
    const auto& file = m_result_view.preview()->loaded->files[m_result_view.preview()->file];
    const auto saved = result::place_of(m_result_view.preview()->result_editor.read(cx));
    auto shown = saved;
    shown.line = result::new_to_old_line(file, saved.line);
    shown.top_line = result::new_to_old_line(file, saved.top_line);
    m_result_view.preview()->before_editor.update(cx, [&](editor::Editor& editor, auto&) {
        result::set_place(editor, shown);
        // Reads the place back after it was set, because setting it may have capped lines.
        // `end_before` compares with this value, and a capped line would otherwise look like
        // scrolling by the user.
        shown = result::place_of(editor);
    });
    m_result_view.preview()->saved = saved;
    m_result_view.preview()->shown = shown;
    m_result_view.preview()->mode = ResultPreview::Mode::Before;
    m_result_view.preview()->window = window.id();
    m_result_view.preview()->key.reset();
    window.focus(m_result_view.preview()->before_editor.read(cx).focus_handle());
    cx.notify();
}

// Returns to the new text. If the user didn't move in the old text, the saved place is restored
// exactly; otherwise the place reached there is carried forward through the hunks. `refocus` says
// whether the result editor should take the focus back in an active window.
void DiffView::end_before(Refocus refocus, Cx& cx)
{
    if (!m_result_view.preview() || m_result_view.preview()->mode != ResultPreview::Mode::Before)
        return;
    // Changed before the focus moves below, so that a nested call from a focus observer returns at
    // the check above.
    m_result_view.preview()->mode = ResultPreview::Mode::Result;
    const auto& file = m_result_view.preview()->loaded->files[m_result_view.preview()->file];
    const auto now = result::place_of(m_result_view.preview()->before_editor.read(cx));
    auto back = m_result_view.preview()->saved;
    // Mapping an untouched place there and back could shift it by some lines, so the mapping is
    // used only after a real move.
    if (now != m_result_view.preview()->shown) {
        back = now;
        back.line = result::old_to_new_line(file, now.line);
        back.top_line = result::old_to_new_line(file, now.top_line);
    }
    m_result_view.preview()->result_editor.update(
        cx, [&](editor::Editor& editor, auto&) { result::set_place(editor, back); });
    // `preview_before` stores the window id whenever it enters this mode, so it is set here. The
    // window itself may be gone, hence the null check below.
    auto* window = cx.app().window(*m_result_view.preview()->window);
    m_result_view.preview()->window.reset();
    m_result_view.preview()->key.reset();
    // Without refocus the focus stays where it went; but a hidden editor keeping it would leave the
    // keys of a window dead when it is active again, so that one hands it to the result.
    if (window && window->contains_focus(m_result_view.preview()->before_editor.read(cx).focus_handle()) &&
        (refocus == Refocus::Yes || !window->is_active()))
        window->focus(m_result_view.preview()->result_editor.read(cx).focus_handle());
    cx.notify();
}

void DiffView::release_before(const fw::KeyUpEvent& event, Cx& cx)
{
    // The release half of an auto-repeat does not let go of the key.
    if (event.is_repeat || !m_result_view.preview() || m_result_view.preview()->mode != ResultPreview::Mode::Before)
        return;
    // Other keys may be released while the right one is held. If no key was recorded, the first
    // release that isn't a repeat ends the preview.
    if (m_result_view.preview()->key && *m_result_view.preview()->key != event.keystroke.key)
        return;
    end_before(Refocus::Yes, cx);
}

fw::Div DiffView::with_result_listeners(fw::Div root, Cx& cx)
{
    // Listening at the root covers both editors drawn inside it. The weak handle keeps the element
    // from holding the view alive.
    return std::move(root).on_key_up([self = cx.weak_entity()](const fw::KeyUpEvent& event, fw::Window&, fw::App& app) {
        self.update(app, [&](DiffView& view, Cx& inner) { view.release_before(event, inner); });
    });
}

fw::Div DiffView::render_result_area(const theme::Theme& theme, fw::Window& window, Cx& cx)
{
    auto area = fw::div().id("review-result").flex_col().flex_1().min_w(fw::px(0)).h_full();
    if (!m_result_view.preview()) {
        const bool no_files = m_load.loaded() && m_load.loaded()->files.empty();
        return std::move(area).child(fw::div()
                                         .id("review-result-none")
                                         .padding(fw::rems(1))
                                         .text_color(ui::to_color(theme.text_muted))
                                         .child(fw::text(std::string(no_files ? "No changes" : no_preview))));
    }
    std::string state;
    // A preview from an earlier load stays on screen during a reload, and this label takes
    // precedence over the one for the old text.
    if (m_result_view.preview()->loaded != m_load.loaded() || m_load.loading()) {
        state = "Refreshing preview…";
    } else if (m_result_view.preview()->mode == ResultPreview::Mode::Before) {
        state = "Before · release to return";
    } else {
        // The key as the view's own context binds it, wherever the focus is inside the view.
        fw::KeyContext context;
        context.add("DiffView");
        const auto bindings =
            window.app().keymap().bindings_for_action(actions::review::PreviewBefore{}, std::vector{context});
        std::string keys;
        // Only the first binding is named. Its keystrokes are joined by spaces, so a chord of
        // several strokes is shown whole.
        if (!bindings.empty()) {
            for (const auto& stroke : bindings.front()->keystrokes)
                keys += (keys.empty() ? "" : " ") + stroke.to_string();
        }
        state = keys.empty()
                    ? "Result"
                    : fmt::format("Result · hold {} for before", fw::pretty_keys(keys, window.app().key_platform()));
    }
    const auto& shown = m_result_view.preview()->mode == ResultPreview::Mode::Before
                            ? m_result_view.preview()->before_editor
                            : m_result_view.preview()->result_editor;
    auto toolbar = fw::div()
                       .id("review-result-toolbar")
                       .flex_row()
                       .items(fw::Align::Center)
                       .gap(fw::rems(0.5f))
                       .padding_x(fw::rems(0.75f))
                       .padding_y(fw::rems(0.25f))
                       .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                       .text_color(ui::to_color(theme.text_muted))
                       .child(fw::div().flex_1().min_w(fw::px(0)).overflow_hidden().child(
                           ui::truncated_text(fmt::format("{} · {}", m_result_view.preview()->path, state))));
    // The active hunk's buttons, as its header in the rows has them; they act on the text shown.
    if (const auto hunk = hunk_at(m_shown.rows(), m_shown.active())) {
        const bool current = m_result_view.preview()->loaded == m_load.loaded() && !m_load.loading();
        const bool enabled = current && m_result_view.preview()->mode == ResultPreview::Mode::Result && !m_index.busy();
        // Review progress is stored under a hunk's key, not its position, so the position is
        // translated first. A hunk without a key counts as not reviewed.
        const auto key = m_result_view.preview()->loaded->hunk_keys.find(*hunk);
        const bool reviewed =
            key != m_result_view.preview()->loaded->hunk_keys.end() && m_review.progress().hunks.contains(key->second);
        const auto button = [&](std::string id, std::string label, std::string_view action) {
            std::move(toolbar).child(controls::action_button(std::move(id), std::move(label), std::string(action),
                                                             enabled, theme, cx.entity()));
        };
        button("accept", reviewed ? "Reopen" : "Mark reviewed", actions::review::AcceptHunk::action_name);
        // Which buttons appear depends on what is being compared: reverting is offered for
        // uncommitted changes and changes since a baseline, staging or unstaging for the staging
        // source, where `next_commit` picks the direction.
        if (std::holds_alternative<source::Uncommitted>(m_source) ||
            std::holds_alternative<source::SinceBaseline>(m_source))
            button("revert", "Revert", actions::review::RevertHunk::action_name);
        if (const auto* staging = std::get_if<source::Staging>(&m_source))
            button("stage-hunk", staging->next_commit ? "Unstage hunk" : "Stage hunk",
                   staging->next_commit ? actions::review::UnstageHunk::action_name
                                        : actions::review::StageHunk::action_name);
    }
    // The zero minimum height lets the editor's box shrink below its content, so that the editor
    // fits the space under the toolbar instead of stretching the area.
    return std::move(area)
        .child(std::move(toolbar))
        .child(fw::div()
                   .id("review-result-editor")
                   .flex_1()
                   .min_h(fw::px(0))
                   .child(editor::render_editor(shown, window, cx.app())));
}

}  // namespace orv::diff_view
