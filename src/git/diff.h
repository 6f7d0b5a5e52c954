#pragma once
// The one model of unified diffs: git's diff text read into files, hunks and lines (with
// word-level change ranges for lines edited in place, unless the two lines need more token edits,
// or more work for their length, than the word diff allows), one hunk written back as a patch that
// "git apply" accepts, and the gutter ranges of a single file's diff.
//
// Paths and line texts keep the exact bytes git printed (quoted names unescaped). They are
// UTF-8 for UTF-8 files; views decode them with `to_utf8_lossy` for display. Keeping the bytes
// lets `hunk_patch` reproduce files in other encodings exactly.
//
// Every function is pure and never fails.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diff_hunk.h"
#include "base/offset.h"

namespace orv::git::diff {

enum class LineKind : std::uint8_t { Context = 0, Added = 1, Deleted = 2 };

// The bytes of one line, read as a std::string_view. A text of up to `inline_capacity` bytes is
// kept inside it and only a longer one takes a block of the heap: diffs hold many short lines,
// and a block for each cost the parser more than reading them.
class LineText {
public:
    static constexpr std::size_t inline_capacity = 24;

    LineText() noexcept : m_inline{} {}
    LineText(std::string_view text) : m_inline{} { assign(text); }
    LineText(const std::string& text) : LineText(std::string_view(text)) {}
    LineText(const char* text) : LineText(std::string_view(text)) {}
    LineText(const LineText& other) : LineText(other.view()) {}
    LineText(LineText&& other) noexcept;
    LineText& operator=(const LineText& other);
    LineText& operator=(LineText&& other) noexcept;
    ~LineText() { release(); }

    const char* data() const noexcept { return on_heap() ? m_heap : m_inline; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + m_size; }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    std::string_view view() const noexcept { return {data(), m_size}; }
    operator std::string_view() const noexcept { return view(); }
    std::string_view substr(std::size_t from, std::size_t count = std::string_view::npos) const
    {
        return view().substr(from, count);
    }
    void clear() noexcept;

    friend bool operator==(const LineText& a, const LineText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const LineText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const LineText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const LineText& a, const char* b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const LineText& text);

private:
    bool on_heap() const noexcept { return m_size > inline_capacity; }
    void assign(std::string_view text);
    void release() noexcept;

    std::size_t m_size = 0;
    union {
        char m_inline[inline_capacity];
        char* m_heap;
    };
};

struct DiffLine {
    std::optional<std::uint32_t> old_line;  // absent for an added line
    std::optional<std::uint32_t> new_line;  // absent for a deleted line
    LineText text;                          // without the marker and the line ending
    std::vector<ByteRange> changes;         // bytes of `text` that differ from the paired line
    bool crlf = false;
    bool no_newline = false;
    LineKind kind = LineKind::Context;
    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct Hunk {
    std::string header;  // the section heading after the second "@@", trimmed
    std::vector<DiffLine> lines;
    std::uint32_t old_start = 0;
    std::uint32_t old_len = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_len = 0;
    friend bool operator==(const Hunk&, const Hunk&) = default;
};

struct FileDiff {
    std::vector<Hunk> hunks;
    std::optional<std::string> old_path;  // absent for an added file
    std::optional<std::string> new_path;  // absent for a deleted file
    std::optional<std::string> old_mode;
    std::optional<std::string> new_mode;
    bool binary = false;
    bool added = false;
    bool deleted = false;
    bool renamed = false;

    // "added with mode 100755", "removed with mode 120000", "mode changed from A to B".
    std::optional<std::string> mode_note() const;

    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// The four numbers of a hunk line; a pair that is missing stays start 0, length 1.
struct HunkRange {
    std::uint32_t old_start = 0;
    std::uint32_t old_len = 1;
    std::uint32_t new_start = 0;
    std::uint32_t new_len = 1;
    friend bool operator==(const HunkRange&, const HunkRange&) = default;
};

// How much of each line the parse keeps: everything, or only what a check of which files a diff
// holds and whether its hunks add up reads (the kinds, numbers and line ends, no texts and no word
// changes, which cost most of the parse).
enum class LineDetail : std::uint8_t { Full, KindsOnly };

// Everything before the first "diff --git " line is skipped.
std::vector<FileDiff> parse_unified(std::string_view text, LineDetail detail = LineDetail::Full);

// A complete patch holding only `hunk` of `file`, aimed at the file under its present name.
std::string hunk_patch(const FileDiff& file, const Hunk& hunk);

// One gutter range per hunk line of the diff of one file.
std::vector<DiffHunk> gutter_hunks(std::string_view text);

// Whether every hunk holds as many old and new lines as its header says; false for a diff
// that was cut short.
bool counts_match(std::span<const FileDiff> files);

HunkRange parse_hunk_header(std::string_view line);

// One path as git writes it, quoted with C escapes or bare, and the text after it.
std::pair<std::string, std::string_view> take_quoted(std::string_view text);

// Word runs, white space runs and single other characters; together they give back the text.
std::vector<std::string_view> tokenize(std::string_view text);

}  // namespace orv::git::diff
