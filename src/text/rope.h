#pragma once
// The text store: a persistent B-tree of UTF-8 chunks. Every node knows the byte, char, line-break
// and UTF-16 counts of its subtree, so position conversions cost O(log n). Nodes never change once
// built, so a copy of a rope shares all of them and an edit copies only one root-to-leaf path.
//
// Chunk joints never split a UTF-8 sequence or a CR LF pair; counts therefore add up across chunks.
// A line ends after LF, after CR LF (one break) or after a CR that no LF follows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/offset.h"

namespace orv::text {

struct TextSummary {
    ByteOffset bytes = 0;
    std::uint64_t chars = 0;
    std::uint64_t lines = 0;  // line breaks
    std::uint64_t utf16 = 0;

    TextSummary& operator+=(const TextSummary& other)
    {
        bytes += other.bytes;
        chars += other.chars;
        lines += other.lines;
        utf16 += other.utf16;
        return *this;
    }
    friend bool operator==(const TextSummary&, const TextSummary&) = default;
};

TextSummary summarize(std::string_view chunk);

// The first CR or LF at or after `from`, or npos.
std::size_t find_line_break(std::string_view text, std::size_t from);

// (row, column): the line index and the byte offset from that line's start.
struct Point {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    friend auto operator<=>(const Point&, const Point&) = default;
};

// Conflict markers begin a line with this many '<', '=' or '>'.
constexpr std::size_t marker_run = 7;

constexpr std::size_t max_chunk_bytes = 4096;
constexpr std::size_t min_chunk_bytes = 1024;
constexpr std::size_t max_children = 16;
constexpr std::size_t min_children = 4;

namespace rope_detail {
struct Node;
using NodePtr = std::shared_ptr<const Node>;
}  // namespace rope_detail

class Rope {
public:
    Rope() = default;
    explicit Rope(std::string_view text);

    // Shares every node: O(1), no text copied.
    Rope fork() const { return *this; }

    ByteOffset size() const { return summary().bytes; }
    bool empty() const { return size() == 0; }
    TextSummary summary() const;
    // The number of lines: line breaks plus one.
    std::size_t line_count() const { return static_cast<std::size_t>(summary().lines) + 1; }

    void insert(ByteOffset offset, std::string_view text);
    void remove(ByteOffset start, ByteOffset end);

    std::string text_in(ByteOffset start, ByteOffset end) const;
    std::string to_string() const { return text_in(0, size()); }
    char byte_at(ByteOffset offset) const;
    // The first byte of the UTF-8 character that holds the offset; the end and past it stay.
    ByteOffset char_start(ByteOffset offset) const;

    Point offset_to_point(ByteOffset offset) const;
    // The offset at which a line starts; a line past the last one gives the text length.
    ByteOffset line_start(std::size_t line) const;
    // The offset just before the line's break, or the text length on the last line.
    ByteOffset line_content_end(std::size_t line) const;
    // The line's start plus the column, but at most its content end; the line is clamped.
    ByteOffset point_to_offset(std::size_t line, std::size_t column) const;
    // The start of the next line, or the text length on the last line.
    ByteOffset line_end(std::size_t line) const;

    std::size_t offset_to_char(ByteOffset offset) const;
    ByteOffset char_to_offset(std::size_t chars) const;
    std::size_t offset_to_utf16(ByteOffset offset) const;
    ByteOffset utf16_to_offset(std::size_t units) const;

    // Lines that begin with a marker run, found without reading the chunks that hold none: the
    // start of the first one at or after `from`, and of the last one that starts before `before`.
    std::optional<ByteOffset> next_marker_line(ByteOffset from) const;
    std::optional<ByteOffset> previous_marker_line(ByteOffset before) const;

    // The chunk holding the byte at `offset` (the last chunk for the text end), with its start.
    struct ChunkAt {
        std::string_view text;
        ByteOffset start = 0;
    };
    std::optional<ChunkAt> chunk_at(ByteOffset offset) const;
    // True when `offset` lies between two chunks (or at either end of the text).
    bool is_chunk_boundary(ByteOffset offset) const;
    // Depth of the tree; a leaf alone is 0.
    std::size_t height() const;

private:
    friend class Chunks;
    friend class RopeBuilder;
    explicit Rope(rope_detail::NodePtr root) : m_root(std::move(root)) {}
    void insert_raw(ByteOffset offset, std::string_view text);
    void remove_raw(ByteOffset start, ByteOffset end);
    void repair_joint(ByteOffset offset);
    bool is_marker_line(ByteOffset offset) const;

    rope_detail::NodePtr m_root;  // null for the empty text
};

// Builds a rope from text handed over piece by piece, as a file is read, so that the whole text
// is never held twice. Pieces may split a UTF-8 sequence or a CR LF pair; the leaves never do.
class RopeBuilder {
public:
    void append(std::string_view text);
    Rope finish() &&;

private:
    std::vector<rope_detail::NodePtr> m_leaves;
    std::string m_pending;  // the tail not yet cut into leaves
};

// Chunks in order, forward or backward, from the chunk that holds an offset. It keeps the path
// to its leaf, so a step costs no descent from the root; the rope must not change meanwhile.
class Chunks {
public:
    enum class Direction { Forward, Backward };
    Chunks(const Rope& rope, ByteOffset offset, Direction direction);
    Chunks(Rope&&, ByteOffset, Direction) = delete;

    // The current chunk and its start, or nothing past either end.
    std::optional<Rope::ChunkAt> next();

private:
    struct Step {
        const rope_detail::Node* node = nullptr;  // an inner node on the path
        std::size_t child = 0;                    // the child the path goes through
    };
    void advance();

    std::array<Step, 32> m_path{};  // far more levels than any text in memory needs
    std::size_t m_depth = 0;
    const rope_detail::Node* m_leaf = nullptr;  // the next chunk to yield, or null at the end
    ByteOffset m_start = 0;
    Direction m_direction;
};

// Code points forward from an offset or backward before it.
class Chars {
public:
    enum class Direction { Forward, Backward };
    Chars(const Rope& rope, ByteOffset offset, Direction direction);
    Chars(Rope&&, ByteOffset, Direction) = delete;

    struct Char {
        char32_t code = 0;
        ByteOffset offset = 0;   // where the character starts
        std::size_t length = 0;  // its UTF-8 length
    };
    std::optional<Char> next();
    ByteOffset offset() const { return m_offset; }

private:
    bool load(ByteOffset probe);

    const Rope& m_rope;
    ByteOffset m_offset;
    Direction m_direction;
    std::string_view m_chunk;
    ByteOffset m_chunk_start = 0;
};

// Lines forward from a line index, or backward from it (that line first).
class Lines {
public:
    enum class Direction { Forward, Backward };
    Lines(const Rope& rope, std::size_t first_line, Direction direction);
    Lines(Rope&&, std::size_t, Direction) = delete;

    struct Line {
        std::size_t index = 0;
        ByteOffset start = 0;
        ByteOffset content_end = 0;  // before the line break
        ByteOffset end = 0;          // after the line break
    };
    std::optional<Line> next();

private:
    std::optional<Line> forward();
    const Rope& m_rope;
    std::optional<std::size_t> m_line;
    ByteOffset m_start = 0;
    Direction m_direction;
};

// A read-only range of a rope; it holds its own copy of the rope, which shares all nodes.
class RopeSlice {
public:
    RopeSlice(Rope rope, ByteOffset start, ByteOffset end) : m_rope(std::move(rope)), m_start(start), m_end(end) {}
    ByteOffset start() const { return m_start; }
    ByteOffset end() const { return m_end; }
    std::size_t size() const { return m_end - m_start; }
    std::string to_string() const { return m_rope.text_in(m_start, m_end); }
    const Rope& rope() const { return m_rope; }

private:
    Rope m_rope;
    ByteOffset m_start;
    ByteOffset m_end;
};

}  // namespace orv::text
