#pragma once
// The in-memory form of a Markdown document: top-level blocks in source order, each remembering
// the 0-based source line it came from, with all running text held as styled runs. A parsed
// document is never changed; its users share it read-only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "markdown/task_ref.h"
#include "syntax/captures.h"

namespace orv::markdown {

using SpanList = std::vector<syntax::HighlightSpan>;
// Shared, never copied: a block's copy and the highlight cache hold the same list.
using SharedSpans = std::shared_ptr<const SpanList>;

// Span lists are equal when they are one list or hold equal spans.
bool same_spans(const SharedSpans& a, const SharedSpans& b);

// Highlight spans of code texts by a hash of their language and text, kept by a preview across its
// re-parses so that unchanged code is not highlighted again.
struct HighlightCache {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, SharedSpans> spans;
};

struct InlineRun {
    std::optional<TaskRef> task_ref;
    std::string text;
    std::optional<std::string> link;  // a URL, a "wiki:" target or a path
    bool line_break = false;          // a hard break; the text is "\n"
    bool bold = false;
    bool italic = false;
    bool code = false;  // a code span or raw inline HTML
    bool strikethrough = false;
    bool footnote = false;  // a footnote reference label
    bool mark = false;
    bool tag = false;
    friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

using Runs = std::vector<InlineRun>;

enum class ColumnAlign : std::uint8_t { Left, Right, Center, None };

enum class TaskState : std::uint8_t { None, Unchecked, Checked };

struct Block;
struct ListItem;

struct Heading {
    Runs runs;
    std::uint8_t level = 1;
    std::uint64_t line = 0;
    friend bool operator==(const Heading&, const Heading&) = default;
};

struct Paragraph {
    Runs runs;
    std::uint64_t line = 0;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

struct Code {
    std::string code;
    std::optional<std::string> lang;
    SharedSpans highlights;
    std::uint64_t line = 0;
    friend bool operator==(const Code& a, const Code& b)
    {
        return a.code == b.code && a.lang == b.lang && same_spans(a.highlights, b.highlights) && a.line == b.line;
    }
};

// A code block that shows lines of a project file.
struct LinkedCode {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // 1-based, inclusive
    std::string file;                                              // as the info string names it
    std::string text;
    std::optional<std::string> lang;
    std::optional<std::filesystem::path> path;
    SharedSpans highlights;
    std::uint64_t line = 0;
    bool stale = false;
    bool missing = false;
    friend bool operator==(const LinkedCode& a, const LinkedCode& b)
    {
        return a.range == b.range && a.file == b.file && a.text == b.text && a.lang == b.lang && a.path == b.path &&
               same_spans(a.highlights, b.highlights) && a.line == b.line && a.stale == b.stale &&
               a.missing == b.missing;
    }
};

struct Mermaid {
    std::string source;
    std::uint64_t line = 0;
    friend bool operator==(const Mermaid&, const Mermaid&) = default;
};

struct Quote {
    std::vector<Block> blocks;
    std::uint64_t line = 0;
    friend bool operator==(const Quote&, const Quote&) = default;
};

struct Callout {
    std::string kind;  // lower case
    std::string title;
    std::vector<Block> blocks;
    std::uint64_t line = 0;
    friend bool operator==(const Callout&, const Callout&) = default;
};

struct List {
    std::vector<ListItem> items;
    std::uint32_t start = 1;
    bool ordered = false;
    std::uint64_t line = 0;
    friend bool operator==(const List&, const List&) = default;
};

using Cell = Runs;

struct Table {
    std::vector<ColumnAlign> align;
    std::vector<Cell> header;
    std::vector<std::vector<Cell>> rows;
    std::uint64_t line = 0;
    friend bool operator==(const Table&, const Table&) = default;
};

struct Rule {
    std::uint64_t line = 0;
    friend bool operator==(const Rule&, const Rule&) = default;
};

struct Html {
    std::string html;  // as written
    std::uint64_t line = 0;
    friend bool operator==(const Html&, const Html&) = default;
};

struct Image {
    std::string url;
    std::string alt;
    std::uint64_t line = 0;
    friend bool operator==(const Image&, const Image&) = default;
};

struct Footnote {
    std::string label;
    std::vector<Block> blocks;
    std::uint64_t line = 0;
    friend bool operator==(const Footnote&, const Footnote&) = default;
};

struct FrontMatter {
    std::string text;  // without the fences
    std::uint64_t line = 0;
    friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

// Renderers switch on the alternatives' order, which is fixed.
struct Block {
    std::variant<Heading, Paragraph, Code, LinkedCode, Mermaid, Quote, Callout, List, Table, Rule, Html, Image,
                 Footnote, FrontMatter>
        value;
    friend bool operator==(const Block&, const Block&) = default;
};

struct ListItem {
    std::vector<Block> blocks;
    std::vector<TaskRef> task_refs;  // only for a task item
    std::uint64_t line = 0;          // the line a checkbox toggle rewrites
    TaskState checked = TaskState::None;
    // Made from converted HTML, so `line` counts within the converted text and names no line of
    // the file: a checkbox toggle must leave it alone.
    bool from_html = false;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct Doc {
    std::vector<Block> blocks;
    // One (first, last) pair of 0-based source lines per top-level block.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;
    // The text of the first top-level level-1 heading.
    std::optional<std::string> title;
    friend bool operator==(const Doc&, const Doc&) = default;
};

}  // namespace orv::markdown
