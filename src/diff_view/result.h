#pragma once
// The result view of a diff view: the whole old and new text of one file, rebuilt from the old
// blob and the file's hunks, the gutter markers of either text, and the mapping of lines between
// the two texts (through the hunks, or through a line diff after the texts changed). The record
// of the two read-only editors that show them lives here too; the view drives it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/diff_hunk.h"
#include "base/result.h"
#include "diff_view/load.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "git/diff.h"
#include "text/merge.h"

namespace orv::diff_view::result {

// Whether a revision is a full or abbreviated hexadecimal object id, as it must be before it goes
// into a git object name.
bool is_object_id(std::string_view revision);

// "{revision}:{path}", the revision trimmed.
std::string object_name(std::string_view revision, std::string_view path);

// Blobs read through one `git cat-file --batch` run, by the object names they were asked by.
class Blobs {
public:
    // Names that cannot be read (missing, not a blob) are simply absent afterwards.
    [[nodiscard]] static Result<Blobs> read(const std::filesystem::path& root, std::span<const std::string> names);
    // From memory, for callers that have the texts already.
    static Blobs of(std::unordered_map<std::string, std::string> blobs);
    const std::string* find(const std::string& name) const;

private:
    std::unordered_map<std::string, std::string> m_blobs;
};

// The object name of the old text `file_texts` needs for `file`; none when it needs none (two
// texts, a binary file, an added file) or cannot have one (no old path, a revision that is not
// an object id).
std::optional<std::string> old_blob(const DiffSource& source, const git::diff::FileDiff& file,
                                    std::string_view revision);

// The old and new text of one file, the new one rebuilt from the old blob and the hunks; none when
// the diff does not fit the blob, the file is binary, or the blob cannot be read.
std::optional<FileTexts> file_texts(const Blobs& blobs, const DiffSource& source, const git::diff::FileDiff& file,
                                    std::string_view revision);
// The same, reading the one blob it needs from the repository at `root`.
std::optional<FileTexts> file_texts(const std::filesystem::path& root, const DiffSource& source,
                                    const git::diff::FileDiff& file, std::string_view revision);

enum class Side : std::uint8_t { Old, New };

// The gutter markers of one text of a file, in hunk order.
std::vector<DiffHunk> markers(const git::diff::FileDiff& file, Side side);

// Where 0-based line `line` of a text lands in the other text of a line diff whose new text has
// `line_count` lines.
std::size_t relocate_line(std::span<const text::merge::DiffOp> ops, std::size_t line_count, std::size_t line);

// 0-based lines carried between the new and the old text of a file through its hunks: an added
// line lands on the old line that follows the insertion, a deleted one on the new line after it.
std::size_t new_to_old_line(const git::diff::FileDiff& file, std::size_t line);
std::size_t old_to_new_line(const git::diff::FileDiff& file, std::size_t line);

// Where an editor shows its text: the caret and the scroll.
struct Place {
    std::uint64_t line = 0;    // caret, 0-based
    std::uint64_t column = 0;  // caret, bytes into the line
    std::uint64_t top_line = 0;
    std::uint64_t top_row = 0;
    float pixel_offset = 0;
    double scroll_x = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

// The two editors of the result view and what they show.
struct ResultPreview {
    enum class Mode : std::uint8_t { Result, Before };

    std::shared_ptr<const Loaded> loaded;
    std::size_t file = 0;
    std::string path;                                 // the display path shown
    framework::Entity<editor::Editor> before_editor;  // the old text
    framework::Entity<editor::Editor> result_editor;  // the new text
    Mode mode = Mode::Result;
    // While the old text shows: the window it was asked in, the key that holds it once known,
    // the result editor's place when it was asked and the place the old editor was given then.
    std::optional<framework::WindowId> window;
    std::optional<std::string> key;
    Place saved;
    Place shown;
    std::uint64_t scroll_line = 0;          // the shown editor's top line at the last frame
    framework::Subscription result_events;  // last: dies before the editors it watches
};

// The place of an editor, and an editor put at a place (the lines clamped to its text).
Place place_of(const editor::Editor& editor);
void set_place(editor::Editor& editor, const Place& place);

}  // namespace orv::diff_view::result
