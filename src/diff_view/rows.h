#pragma once
// The rows of a diff view: one flat list of file headers, hunk headers, lines, comment threads and
// notes, built from one load and the view's own state. Rows hold indices into the load and keys
// only; what a row shows is computed when it is drawn, so rows and the load they were built from
// are always replaced together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "diff_view/load.h"
#include "review/gh.h"

namespace orv::diff_view {

// Where a comment thread hangs; equal anchors are one thread.
struct Anchor {
    std::string path;
    // "RIGHT" or "LEFT" on a line; "FILE:{}", "OUTDATED:{}" without a line; "BEYOND:{side}" for a
    // line the diff does not show.
    std::string key;
    std::uint64_t line = 0;
    friend auto operator<=>(const Anchor&, const Anchor&) = default;
};

namespace row {
// A row's value kept once and shared by copies, for the rare kinds that are large: every row of
// a long list then stays small.
template <class T>
class Shared {
public:
    Shared(T value) : m_value(std::make_shared<const T>(std::move(value))) {}
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value.get(); }
    friend bool operator==(const Shared& a, const Shared& b) { return *a.m_value == *b.m_value; }

private:
    std::shared_ptr<const T> m_value;
};

struct FileHeader {
    std::size_t file = 0;
    friend bool operator==(const FileHeader&, const FileHeader&) = default;
};
struct HunkHeader {
    std::size_t file = 0;
    std::size_t hunk = 0;
    friend bool operator==(const HunkHeader&, const HunkHeader&) = default;
};
// A hunk marked reviewed: its lines are not listed.
struct ReviewedHunk {
    std::size_t file = 0;
    std::size_t hunk = 0;
    friend bool operator==(const ReviewedHunk&, const ReviewedHunk&) = default;
};
// One line (unified) or one pair of lines (split); indices into the hunk's lines.
struct Line {
    std::size_t file = 0;
    std::size_t hunk = 0;
    std::optional<std::uint32_t> left;  // a hunk's lines are numbered in 32 bits, as the diff's are
    std::optional<std::uint32_t> right;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Thread {
    Anchor anchor;
    std::vector<std::size_t> comments;  // into the loaded comments
    std::vector<std::size_t> drafts;    // into the view's drafts
    friend bool operator==(const Thread&, const Thread&) = default;
};
struct CommentEditor {
    Anchor anchor;
    std::optional<std::uint64_t> reply_to;
    friend bool operator==(const CommentEditor&, const CommentEditor&) = default;
};
struct Description {
    friend bool operator==(const Description&, const Description&) = default;
};
// A binary file or a mode change.
struct Note {
    std::size_t file = 0;
    friend bool operator==(const Note&, const Note&) = default;
};
// The rendered Markdown body of a file, in place of its hunks.
struct Rendered {
    std::size_t file = 0;
    friend bool operator==(const Rendered&, const Rendered&) = default;
};
}  // namespace row

using Row = std::variant<row::FileHeader, row::HunkHeader, row::ReviewedHunk, row::Line, row::Shared<row::Thread>,
                         row::Shared<row::CommentEditor>, row::Description, row::Note, row::Rendered>;

// The key of a comment without a line: the kind word, ":", and the thread id, else the comment id.
std::string file_level(std::string_view kind, const review::gh::ReviewComment& comment);
// "FILE", "BEYOND" or "OUTDATED" before the first ':' of a key; none for "RIGHT" and "LEFT".
std::optional<std::string_view> anchor_kind(std::string_view key);

// The open comment editor, as far as the rows place it.
struct EditorAt {
    Anchor anchor;
    std::optional<std::uint64_t> reply_to;
};

// Everything besides the load that decides the rows.
struct RowInputs {
    const std::unordered_set<std::string>* reviewed_hunks = nullptr;
    const std::set<std::string>* collapsed_files = nullptr;
    bool unified = false;
    bool rendered_markdown = false;
    bool result_open = false;
    // Whether Markdown bodies can be drawn at all; without it Markdown files show their hunks.
    bool markdown_renders = false;
    std::span<const review::gh::DraftComment> drafts;
    const EditorAt* editor = nullptr;
};

// Row inputs that own what they point to, for a build that outlives the view's state.
struct OwnedRowInputs {
    explicit OwnedRowInputs(const RowInputs& inputs);
    RowInputs inputs() const;

    std::optional<std::unordered_set<std::string>> reviewed_hunks;
    std::optional<std::set<std::string>> collapsed_files;
    bool unified = false;
    bool rendered_markdown = false;
    bool result_open = false;
    bool markdown_renders = false;
    std::vector<review::gh::DraftComment> drafts;
    std::optional<EditorAt> editor;
};

// The rows of one load; empty without one.
std::vector<Row> build_rows(const Loaded* loaded, const RowInputs& inputs);
// The same into `rows`, reusing its room: a rebuild of a long list allocates nothing.
void build_rows_into(std::vector<Row>& rows, const Loaded* loaded, const RowInputs& inputs);
// The first rows of the same build: those of the files up to the one at which there are at least
// `wanted` rows. They are the same as the start of the whole build.
void build_first_rows_into(std::vector<Row>& rows, const Loaded* loaded, const RowInputs& inputs, std::size_t wanted);

// Whether two rows, each of its own load, show the same content: the same kind of row over a file
// of the same path and lines of the same text. Rows of other kinds match only within one load.
bool same_content(const Row& a, const Loaded& a_loaded, const Row& b, const Loaded& b_loaded);

// The file and hunk of the row at `index` (clamped to the last row) or of the nearest row above
// it that has one; none when a file header comes first.
std::optional<HunkId> hunk_at(std::span<const Row> rows, std::size_t index);

// The file a row belongs to, when it belongs to a file of the diff.
inline std::optional<std::size_t> file_of(const Row& row)
{
    switch (row.index()) {
    case 0:
        return std::get<0>(row).file;
    case 1:
        return std::get<1>(row).file;
    case 2:
        return std::get<2>(row).file;
    case 3:
        return std::get<3>(row).file;
    case 7:
        return std::get<7>(row).file;
    case 8:
        return std::get<8>(row).file;
    default:
        return std::nullopt;
    }
}

}  // namespace orv::diff_view
