/*
 * Writes a document from the top down: dump hands each top-level block to dump_block, which writes
 * the line from dump_head and then the block's content. Quotes, callouts, footnotes and list items
 * go back through dump_blocks with a deeper indent. The block functions append to one string owned
 * by the caller, while the helpers for runs and references return their own. Only top-level blocks
 * get a pair of lines, because the pairs are stored in the document and not in the blocks.
 */
#pragma once
// A document written out as text, one block a line and nested blocks indented, so that a test
// states a whole parse in one string:
//   title "A"
//   heading1 0: "A" (0,0)
//   list 2 bullet 1 (2,3)
//     item 2 [x] refs{pr 12}
//       paragraph 2: "ship " "#12"{pr 12}
// A top-level block ends with its pair of lines.
// A run is its text in quotes, after its flags (b bold, i italic, c code, s strikethrough,
// f footnote, m mark, t tag, br a hard break) and before "->" and its link and its reference.

#include <string>
#include <variant>

#include "markdown/document.h"

namespace orv::markdown::test {

inline std::string in_quotes(std::string_view text)
{
    std::string out = "\"";
    // A newline is written as a backslash and an n, which keeps a block on one line. Other
    // characters, quotes and backslashes among them, pass through unchanged.
    for (const char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

inline std::string dump_ref(const TaskRef& ref)
{
    switch (ref.kind) {
    case TaskRef::Kind::Commit:
        return "{commit " + ref.text + "}";
    case TaskRef::Kind::Pr:
        return "{pr " + std::to_string(ref.number) + "}";
    case TaskRef::Kind::Mr:
        return "{mr " + std::to_string(ref.number) + "}";
    // The two At kinds write their text before the number: text x/y with number 5 gives {pr x/y
    // 5}, where a plain Pr gives {pr 5}.
    case TaskRef::Kind::PrAt:
        return "{pr " + ref.text + " " + std::to_string(ref.number) + "}";
    case TaskRef::Kind::MrAt:
        return "{mr " + ref.text + " " + std::to_string(ref.number) + "}";
    }
    return {};
}

inline std::string dump_run(const InlineRun& run)
{
    std::string out;
    // The order of this table is the order of the flags in the output, and expected strings depend
    // on it: a run both bold and italic is written bi, not ib.
    const std::pair<bool, const char*> flags[] = {
        {run.line_break, "br"},   {run.bold, "b"},     {run.italic, "i"}, {run.code, "c"},
        {run.strikethrough, "s"}, {run.footnote, "f"}, {run.mark, "m"},   {run.tag, "t"}};
    for (const auto& [on, name] : flags)
        if (on)
            out += name;
    out += in_quotes(run.text);
    if (run.link)
        out += "->" + *run.link;
    if (run.task_ref)
        out += dump_ref(*run.task_ref);
    return out;
}

inline std::string dump_runs(const Runs& runs)
{
    std::string out;
    // Each run brings its own leading space, so callers end their text at the colon or bar, and an
    // empty list of runs adds nothing.
    for (const auto& run : runs)
        out += " " + dump_run(run);
    return out;
}

// Declared ahead because dump_block and dump_blocks call each other.
inline void dump_blocks(const std::vector<Block>& blocks, const std::string& indent, std::string& out);

inline std::string dump_head(const Block& block)
{
    // This lambda is compiled for every alternative of the variant, so a new block type needs a
    // line member before anything here builds.
    const auto line = std::visit([](const auto& b) { return std::to_string(b.line); }, block.value);
    // The last branch is a plain else that reads b.text. A new block type without its own branch
    // would fail to compile there or, if it has such a member, be written as front.
    return std::visit(
        [&](const auto& b) -> std::string {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Heading>)
                return "heading" + std::to_string(b.level) + " " + line + ":" + dump_runs(b.runs);
            else if constexpr (std::is_same_v<T, Paragraph>)
                return "paragraph " + line + ":" + dump_runs(b.runs);
            else if constexpr (std::is_same_v<T, Code>)
                return "code " + line + " " + b.lang.value_or("-") + " " + in_quotes(b.code) +
                       (b.highlights && b.highlights->empty() ? " no-spans" : " spans");
            else if constexpr (std::is_same_v<T, LinkedCode>)
                return "linked " + line;
            else if constexpr (std::is_same_v<T, Mermaid>)
                return "mermaid " + line;
            else if constexpr (std::is_same_v<T, Quote>)
                return "quote " + line;
            else if constexpr (std::is_same_v<T, Callout>)
                return "callout " + line + " " + b.kind + " " + in_quotes(b.title);
            else if constexpr (std::is_same_v<T, List>)
                return "list " + line + (b.ordered ? " ordered " : " bullet ") + std::to_string(b.start);
            else if constexpr (std::is_same_v<T, Table>) {
                std::string align;
                // The enumerator's value is the index into the letters, so the order of the
                // enumerators must match them and the values must stay within 0 to 3: value 2
                // writes C.
                for (const auto a : b.align)
                    align += "LRCN"[static_cast<int>(a)];
                return "table " + line + " " + align;
            } else if constexpr (std::is_same_v<T, Rule>)
                return "rule " + line;
            else if constexpr (std::is_same_v<T, Html>)
                return "html " + line + " " + in_quotes(b.html);
            else if constexpr (std::is_same_v<T, Image>)
                return "image " + line + " " + b.url + " " + in_quotes(b.alt);
            else if constexpr (std::is_same_v<T, Footnote>)
                return "footnote " + line + " " + b.label;
            else
                return "front " + line + " " + in_quotes(b.text);
        },
        block.value);
}

inline void dump_block(const Block& block, const std::string& indent, const std::string& lines, std::string& out)
{
    out += indent + dump_head(block) + lines + "\n";
    const auto inner = indent + "  ";
    if (const auto* quote = std::get_if<Quote>(&block.value))
        dump_blocks(quote->blocks, inner, out);
    else if (const auto* callout = std::get_if<Callout>(&block.value))
        dump_blocks(callout->blocks, inner, out);
    else if (const auto* footnote = std::get_if<Footnote>(&block.value))
        dump_blocks(footnote->blocks, inner, out);
    else if (const auto* table = std::get_if<Table>(&block.value)) {
        // A row of two cells holding a and b reads | "a" | "b" after its name; an empty cell
        // leaves a bare bar.
        const auto row = [&](const std::vector<Cell>& cells, const char* name) {
            out += inner + name;
            for (const auto& cell : cells)
                out += " |" + dump_runs(cell);
            out += "\n";
        };
        row(table->header, "header");
        for (const auto& cells : table->rows)
            row(cells, "row");
    } else if (const auto* list = std::get_if<List>(&block.value)) {
        for (const auto& item : list->items) {
            // An item that is no task gets no box at all, which tells it from an open task with
            // its empty box.
            const char* box = item.checked == TaskState::None      ? ""
                              : item.checked == TaskState::Checked ? " [x]"
                                                                   : " [ ]";
            std::string refs;
            // References are joined without a separator, since each has its own braces: two of
            // them read refs{pr 12}{pr 14}.
            for (const auto& ref : item.task_refs)
                refs += dump_ref(ref);
            out += inner + "item " + std::to_string(item.line) + box + (refs.empty() ? "" : " refs" + refs) +
                   (item.from_html ? " from-html" : "") + "\n";
            // Blocks of an item sit two spaces deeper than the item and four deeper than the list:
            // a list at indent 0 has items at 2 and their blocks at 4.
            dump_blocks(item.blocks, inner + "  ", out);
        }
    }
}

inline void dump_blocks(const std::vector<Block>& blocks, const std::string& indent, std::string& out)
{
    for (const auto& block : blocks)
        dump_block(block, indent, "", out);
}

inline std::string dump(const Doc& doc)
{
    std::string out = doc.title ? "title " + in_quotes(*doc.title) + "\n" : "";
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
        // A block without a pair is marked rather than read past the end of doc.lines, so a
        // mismatch shows up in the compared text.
        const auto lines = i < doc.lines.size() ? " (" + std::to_string(doc.lines[i].first) + "," +
                                                      std::to_string(doc.lines[i].second) + ")"
                                                : std::string(" (no lines)");
        dump_block(doc.blocks[i], "", lines, out);
    }
    // Written only on a mismatch. Three blocks with two pairs end in "lines: 2"; surplus pairs
    // belong to no block and show up here alone.
    if (doc.lines.size() != doc.blocks.size())
        out += "lines: " + std::to_string(doc.lines.size()) + "\n";
    return out;
}

}  // namespace orv::markdown::test
