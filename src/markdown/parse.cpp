/*
 * Parses Markdown into a `Doc`. `parse_with_roots` normalises the text, blanks front matter,
 * builds a cmark-gfm tree and lets `Ctx` walk it: block methods append blocks, inline methods
 * append styled runs that are merged at the end. HTML blocks are converted to Markdown, parsed
 * again and walked by the same `Ctx` with its source text swapped for the time. Footnote labels
 * are read back through node positions, so the text held by `Source` must be exactly the text that
 * was parsed and must outlive the walk.
 */
#include "markdown/parse.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "markdown/code.h"
#include "markdown/html.h"
#include "markdown/obsidian.h"
#include "markdown/task_ref.h"

namespace orv::markdown {
namespace {

// Not the double-tilde option, so one tilde strikes through as well as two; no math, so "$" stays
// text.
constexpr int parse_options = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

// Deeper content is kept as plain text, so that copying, comparing or destroying a document
// cannot exhaust the stack however deeply the source nests.
constexpr std::size_t max_depth = 256;

// Nodes made by an extension are recognised by comparing their extension with these pointers. One
// that is not registered stays null and is not attached.
struct Extensions {
    cmark_syntax_extension* table = nullptr;
    cmark_syntax_extension* strikethrough = nullptr;
    cmark_syntax_extension* autolink = nullptr;
    cmark_syntax_extension* tasklist = nullptr;
};

// Registration changes state global to the library, so it runs once even when the first parses
// start together; afterwards the pointers are only read.
const Extensions& extensions()
{
    static std::once_flag once;
    static Extensions found;
    std::call_once(once, [] {
        cmark_gfm_core_extensions_ensure_registered();
        found = {cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
                 cmark_find_syntax_extension("autolink"), cmark_find_syntax_extension("tasklist")};
    });
    return found;
}

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// One parser per parse, so that parses on several threads share nothing.
NodePtr parse_tree(std::string_view text)
{
    const auto& found = extensions();
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(parse_options));
    if (!parser)
        return nullptr;
    // Without being attached, a registered extension has no effect and its syntax stays plain
    // text.
    for (auto* extension : {found.table, found.strikethrough, found.autolink, found.tasklist})
        if (extension != nullptr)
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    // The tree does not depend on the parser, which is freed on return.
    return NodePtr(cmark_parser_finish(parser.get()));
}

// One enum for core and extension nodes: the extensions get their type values at run time, so they
// cannot be case labels beside the core ones.
enum class Node {
    Quote,
    Footnote,
    List,
    Item,
    Html,
    Code,
    Heading,
    Table,
    Rule,
    Paragraph,
    Text,
    SoftBreak,
    LineBreak,
    CodeSpan,
    InlineHtml,
    Emphasis,
    Strong,
    Strikethrough,
    Link,
    Image,
    FootnoteRef,
    Other
};

Node kind_of(cmark_node* node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE:
        return Node::Quote;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
        return Node::Footnote;
    case CMARK_NODE_LIST:
        return Node::List;
    case CMARK_NODE_ITEM:
        return Node::Item;
    case CMARK_NODE_HTML_BLOCK:
        return Node::Html;
    case CMARK_NODE_CODE_BLOCK:
        return Node::Code;
    case CMARK_NODE_HEADING:
        return Node::Heading;
    case CMARK_NODE_THEMATIC_BREAK:
        return Node::Rule;
    case CMARK_NODE_PARAGRAPH:
        return Node::Paragraph;
    case CMARK_NODE_TEXT:
        return Node::Text;
    case CMARK_NODE_SOFTBREAK:
        return Node::SoftBreak;
    case CMARK_NODE_LINEBREAK:
        return Node::LineBreak;
    case CMARK_NODE_CODE:
        return Node::CodeSpan;
    case CMARK_NODE_HTML_INLINE:
        return Node::InlineHtml;
    case CMARK_NODE_EMPH:
        return Node::Emphasis;
    case CMARK_NODE_STRONG:
        return Node::Strong;
    case CMARK_NODE_LINK:
        return Node::Link;
    case CMARK_NODE_IMAGE:
        return Node::Image;
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        return Node::FootnoteRef;
    default:
        break;
    }
    // Extension types are not in the switch above. Task list items never get here, as they keep
    // the core item type.
    const auto* extension = cmark_node_get_syntax_extension(node);
    if (extension == nullptr)
        return Node::Other;
    if (extension == extensions().strikethrough)
        return Node::Strikethrough;
    // The table extension also owns rows and cells, so the type name must be checked; those two
    // come out as `Other` and are read by `Ctx::table`.
    if (extension == extensions().table && std::string_view(cmark_node_get_type_string(node)) == "table")
        return Node::Table;
    return Node::Other;
}

// The view points into the node and lasts no longer than the tree. Nodes without a literal, such
// as containers, give an empty view.
std::string_view literal(cmark_node* node)
{
    const char* text = cmark_node_get_literal(node);
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

std::string_view url_of(cmark_node* node)
{
    const char* url = cmark_node_get_url(node);
    return url == nullptr ? std::string_view{} : std::string_view{url};
}

// 0-based; 0 for a node without a position.
std::uint64_t start_line(cmark_node* node)
{
    // The parser counts lines from 1, so a missing position of 0 would become -1 without the
    // clamp.
    return static_cast<std::uint64_t>(std::max(cmark_node_get_start_line(node) - 1, 0));
}

std::pair<std::uint64_t, std::uint64_t> line_pair(cmark_node* node)
{
    const auto first = start_line(node);
    // A block that ends at column 0 ends on the blank line after it, so it really ends on the line before.
    const int end = cmark_node_get_end_line(node) - (cmark_node_get_end_column(node) == 0 ? 1 : 0);
    // The last line is held at or after the first, so a node without a usable end still covers one
    // line.
    return {first, std::max(static_cast<std::uint64_t>(std::max(end - 1, 0)), first)};
}

// The children of a node, walked along the parser's own links.
class Children {
public:
    explicit Children(cmark_node* parent) : m_first(cmark_node_first_child(parent)) {}

    // The next link is read when the loop advances, so the loop body must not unlink or free the
    // current node.
    struct Iterator {
        cmark_node* node;
        cmark_node* operator*() const { return node; }
        Iterator& operator++()
        {
            node = cmark_node_next(node);
            return *this;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;
    };

    Iterator begin() const { return {m_first}; }
    Iterator end() const { return {nullptr}; }

private:
    cmark_node* m_first;
};

// The parser moves footnote definitions to the end; they go back to where they were written.
std::vector<cmark_node*> children_in_line_order(cmark_node* node)
{
    std::vector<cmark_node*> children;
    for (auto* child : Children(node))
        children.push_back(child);
    // Stable, so nodes that start on the same line keep the parser's order.
    std::ranges::stable_sort(children, {}, [](cmark_node* child) { return cmark_node_get_start_line(child); });
    return children;
}

// All the text below a node, walked without recursion, however deep it nests.
std::string text_of(cmark_node* node)
{
    std::string text;
    const std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> iter(cmark_iter_new(node), cmark_iter_free);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        // Containers are visited on entry and on exit; taking entries alone counts each node once.
        if (event != CMARK_EVENT_ENTER)
            continue;
        auto* current = cmark_iter_get_node(iter.get());
        switch (cmark_node_get_type(current)) {
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            text += '\n';
            break;
        default:
            text += literal(current);
            break;
        }
    }
    return text;
}

// The text the nodes' positions point into, for what the parser does not keep: footnote labels.
class Source {
public:
    // Keeps a view, so the text must outlive this object.
    explicit Source(std::string_view text) : m_text(text) {}

    // Lines end as the parser ends them: at LF, CR LF or a lone CR.
    std::string_view line(int number) const
    {
        // The line table is built on the first call, which changes a mutable member: do not share
        // one `Source` between threads. "a\r\nb\rc" gives the starts 0, 3 and 5, since CR LF is
        // stepped over as one break.
        if (m_starts.empty()) {
            m_starts.push_back(0);
            for (std::size_t at = 0; (at = m_text.find_first_of("\r\n", at)) != std::string_view::npos; ++at) {
                if (m_text[at] == '\r' && at + 1 < m_text.size() && m_text[at + 1] == '\n')
                    ++at;
                m_starts.push_back(at + 1);
            }
        }
        // Numbers are 1-based like the parser's; 0 or a number past the last line gives an empty
        // line.
        if (number < 1 || static_cast<std::size_t>(number) > m_starts.size())
            return {};
        const auto start = m_starts[static_cast<std::size_t>(number) - 1];
        const auto end = m_text.find_first_of("\r\n", start);
        return m_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }

private:
    std::string_view m_text;
    mutable std::vector<std::size_t> m_starts;
};

// Compiles only while each alternative of the block variant has a `line` member.
void set_line(Block& block, std::uint64_t line)
{
    std::visit([line](auto& variant) { variant.line = line; }, block.value);
}

std::string in_brackets(std::string_view text)
{
    std::string out = "[";
    out += text;
    out += ']';
    return out;
}

// Looks at both ends only, so the two markers may overlap: "<!-->" counts as a comment.
bool is_html_comment(std::string_view text)
{
    return text.size() >= 4 && text.starts_with("<!--") && text.ends_with("-->");
}

// When runs are merged the second one contributes just its text, so a style field left out here
// would be lost. Line breaks are never joined, which keeps each in a run of its own.
bool mergeable(const InlineRun& a, const InlineRun& b)
{
    return !a.line_break && !b.line_break && a.bold == b.bold && a.italic == b.italic && a.code == b.code &&
           a.strikethrough == b.strikethrough && a.footnote == b.footnote && a.mark == b.mark && a.tag == b.tag &&
           a.link == b.link && a.task_ref == b.task_ref;
}

// Compacts in place: `kept` is the length of the finished front part. Bold "a", an empty run, bold
// "b" and plain "c" become bold "ab" and plain "c".
Runs merge_runs(Runs runs)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].text.empty())
            continue;
        if (kept > 0 && mergeable(runs[kept - 1], runs[i])) {
            runs[kept - 1].text += runs[i].text;
            continue;
        }
        // Avoids moving a run onto itself, which could leave its text empty.
        if (kept != i)
            runs[kept] = std::move(runs[i]);
        ++kept;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
    return runs;
}

// The state of one walk over a tree. `depth` is passed down and grows with each nested call; at
// `max_depth` both the block and the inline side fall back to `text_of`, which does not recurse.
class Ctx {
public:
    Ctx(std::span<const std::filesystem::path> roots, std::shared_ptr<HighlightCache> cache, const Source& source)
        : m_roots(roots.begin(), roots.end()), m_cache(std::move(cache)), m_source(&source)
    {
    }

    void block(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    std::vector<Block> blocks(cmark_node* parent, std::size_t depth);

private:
    Runs inlines(cmark_node* parent, std::size_t depth);
    Runs inlines_of_node(cmark_node* node, std::size_t depth);
    void inline_children(cmark_node* parent, InlineRun& style, Runs& runs, std::size_t depth);
    void inline_node(cmark_node* node, InlineRun& style, Runs& runs, std::size_t depth);

    void quote(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    void list(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    void table(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    void html(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    void paragraph(cmark_node* node, std::vector<Block>& out, std::size_t depth);
    void code(cmark_node* node, std::vector<Block>& out);
    void flattened(cmark_node* node, std::vector<Block>& out);

    std::string footnote_label(cmark_node* node) const;
    std::string footnote_ref_label(cmark_node* node) const;

    std::vector<std::filesystem::path> m_roots;
    std::shared_ptr<HighlightCache> m_cache;
    // The text that the positions of the nodes being walked refer to; not owned, and replaced
    // while `html` walks converted content.
    const Source* m_source;
    // True while converted HTML is walked; `list` copies it into its items.
    bool m_in_html = false;
};

std::vector<Block> Ctx::blocks(cmark_node* parent, std::size_t depth)
{
    std::vector<Block> out;
    for (auto* child : Children(parent))
        block(child, out, depth);
    return out;
}

// May append one block, several (from HTML) or none, so callers must not count on one block per
// node.
void Ctx::block(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    if (depth >= max_depth) {
        flattened(node, out);
        return;
    }
    const auto line = start_line(node);
    switch (kind_of(node)) {
    case Node::Quote:
        quote(node, out, depth);
        return;
    case Node::Footnote:
        out.push_back({Footnote{footnote_label(node), blocks(node, depth + 1), line}});
        return;
    case Node::List:
        list(node, out, depth);
        return;
    case Node::Html:
        html(node, out, depth);
        return;
    case Node::Code:
        code(node, out);
        return;
    case Node::Heading: {
        const auto level = static_cast<std::uint8_t>(std::clamp(cmark_node_get_heading_level(node), 1, 6));
        out.push_back({Heading{inlines(node, depth + 1), level, line}});
        return;
    }
    case Node::Table:
        table(node, out, depth);
        return;
    case Node::Rule:
        out.push_back({Rule{line}});
        return;
    case Node::Paragraph:
        paragraph(node, out, depth);
        return;
    default:
        break;
    }
    // Inline nodes and unknown kinds in a block position become a paragraph of their own, unless
    // nothing is left to show.
    auto runs = inlines_of_node(node, depth + 1);
    if (!runs.empty())
        out.push_back({Paragraph{std::move(runs), line}});
}

// Keeps the text as it is, without styles, links or note syntax, as the nodes below are not
// interpreted any more.
void Ctx::flattened(cmark_node* node, std::vector<Block>& out)
{
    InlineRun run;
    run.text = text_of(node);
    if (run.text.empty())
        return;
    out.push_back({Paragraph{{std::move(run)}, start_line(node)}});
}

// The children are built first because the marker is looked for in finished runs, and taking it
// removes it from `inner`. "> [!tip] Read this" becomes a callout of kind "tip", titled "Read
// this", with no blocks.
void Ctx::quote(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    auto inner = blocks(node, depth + 1);
    const auto line = start_line(node);
    if (auto marker = take_callout_marker(inner))
        out.push_back({Callout{std::move(marker->kind), std::move(marker->title), std::move(inner), line}});
    else
        out.push_back({Quote{std::move(inner), line}});
}

void Ctx::list(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    List list;
    list.line = start_line(node);
    list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    // An ordered list may start at 0; an unordered one is given 1.
    list.start = list.ordered ? static_cast<std::uint32_t>(std::max(cmark_node_get_list_start(node), 0)) : 1;
    for (auto* child : Children(node)) {
        if (kind_of(child) != Node::Item)
            continue;
        ListItem item;
        item.line = start_line(child);
        item.from_html = m_in_html;
        // Two levels deeper, one for the list and one for the item.
        item.blocks = blocks(child, depth + 2);
        // The extension marks the items that have a checkbox; others leave `checked` and
        // `task_refs` untouched.
        if (cmark_node_get_syntax_extension(child) == extensions().tasklist) {
            item.checked =
                cmark_gfm_extensions_get_tasklist_item_checked(child) ? TaskState::Checked : TaskState::Unchecked;
            // The references come from the first paragraph, even when another kind of block stands
            // before it.
            const auto first_paragraph = std::ranges::find_if(
                item.blocks, [](const Block& block) { return std::holds_alternative<Paragraph>(block.value); });
            if (first_paragraph != item.blocks.end())
                item.task_refs = task_refs_in(std::get<Paragraph>(first_paragraph->value).runs);
        }
        list.items.push_back(std::move(item));
    }
    out.push_back({std::move(list)});
}

void Ctx::table(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    Table table;
    table.line = start_line(node);
    const auto columns = cmark_gfm_extensions_get_table_columns(node);
    const auto* alignments = cmark_gfm_extensions_get_table_alignments(node);
    for (std::uint16_t column = 0; column < columns; ++column) {
        // The parser stores one letter per column, and 0 where no alignment was given.
        const auto align = alignments == nullptr ? 0 : alignments[column];
        table.align.push_back(align == 'l'   ? ColumnAlign::Left
                              : align == 'r' ? ColumnAlign::Right
                              : align == 'c' ? ColumnAlign::Center
                                             : ColumnAlign::None);
    }
    for (auto* row : Children(node)) {
        std::vector<Cell> cells;
        for (auto* cell : Children(row)) {
            // A child that is not a cell is turned into one as an inline node, so the row keeps
            // its number of columns.
            const bool is_cell = std::string_view(cmark_node_get_type_string(cell)) == "table_cell";
            cells.push_back(is_cell ? inlines(cell, depth + 2) : inlines_of_node(cell, depth + 2));
        }
        table.rows.push_back(std::move(cells));
    }
    // The parser gives the header as the first row; it is moved out so that `rows` holds the body
    // alone.
    if (!table.rows.empty()) {
        table.header = std::move(table.rows.front());
        table.rows.erase(table.rows.begin());
    }
    out.push_back({std::move(table)});
}

// A comment, a failed conversion and a failed second parse each keep the raw HTML as one block;
// otherwise the converted blocks take its place.
void Ctx::html(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    const std::string raw(literal(node));
    const auto line = start_line(node);
    if (is_html_comment(trim_white_space(raw))) {
        out.push_back({Html{raw, line}});
        return;
    }
    const auto markdown = html_to_markdown(raw);
    NodePtr tree;
    if (markdown)
        tree = parse_tree(*markdown);
    if (!tree) {
        out.push_back({Html{raw, line}});
        return;
    }
    // Footnote labels of the converted blocks are read from the converted text.
    const Source converted(*markdown);
    // Saved rather than reset, because a quote or list in the converted content can hold HTML that
    // leads back into this method.
    const auto* outer_source = m_source;
    const bool outer_in_html = m_in_html;
    m_source = &converted;
    m_in_html = true;
    std::vector<Block> produced;
    // HTML still at the top level after the conversion is left out instead of being converted
    // again.
    for (auto* child : children_in_line_order(tree.get()))
        if (kind_of(child) != Node::Html)
            block(child, produced, depth + 1);
    // Must be restored before `converted` goes out of scope, or `m_source` would dangle.
    m_source = outer_source;
    m_in_html = outer_in_html;
    // The new blocks were numbered within the converted text; their own line becomes that of the
    // HTML block, to fit the surrounding document.
    for (auto& block : produced) {
        set_line(block, line);
        out.push_back(std::move(block));
    }
}

// An image or embed alone in its paragraph becomes an image block; with anything beside it, it
// stays inline. A paragraph that holds nothing but a note comment is kept with no runs.
void Ctx::paragraph(cmark_node* node, std::vector<Block>& out, std::size_t depth)
{
    const auto line = start_line(node);
    auto* child = cmark_node_first_child(node);
    const bool only_child = child != nullptr && cmark_node_next(child) == nullptr;
    if (only_child && kind_of(child) == Node::Image) {
        out.push_back({Image{std::string(url_of(child)), text_of(child), line}});
        return;
    }
    if (only_child && kind_of(child) == Node::Text) {
        if (auto embed = embed_in(literal(child), m_roots)) {
            // An embed whose file is not found keeps its target as written for the address; the
            // target is the alternative text in both cases.
            auto url = embed->file ? to_valid_utf8(embed->file->string()) : embed->target;
            out.push_back({Image{std::move(url), std::move(embed->target), line}});
            return;
        }
    }
    out.push_back({Paragraph{inlines(node, depth + 1), line}});
}

// The fence body without the line break that ends it.
void Ctx::code(cmark_node* node, std::vector<Block>& out)
{
    std::string content(literal(node));
    // Takes off a single break, so blank lines at the end of the code stay: "a\n\n" becomes "a\n".
    if (content.ends_with('\n'))
        content.pop_back();
    const char* info = cmark_node_get_fence_info(node);
    const auto info_text = info == nullptr ? std::string_view{} : std::string_view{info};
    const auto words = split_white_space(info_text);
    std::optional<std::string_view> lang;
    std::optional<std::string_view> meta;
    if (!words.empty()) {
        lang = words.front();
        // The words must be views into `info_text`, since the end of the first is turned into an
        // offset by pointer difference. "cpp title=a.cpp" gives the language "cpp" and the meta
        // text "title=a.cpp".
        const auto rest = trim_white_space(
            info_text.substr(static_cast<std::size_t>(words.front().data() + words.front().size() - info_text.data())));
        if (!rest.empty())
            meta = rest;
    }
    out.push_back(code_block(m_roots, m_cache.get(), std::move(content), lang, meta, start_line(node)));
}

// The parser gives a definition no label, only the line and column where its content starts,
// just after the "[^label]:" that opens it.
std::string Ctx::footnote_label(cmark_node* node) const
{
    // With "[^note]:" before the content, `close` is 6 and `open` is 0, and the four bytes from 2
    // are "note". Searching backwards finds the label nearest to the content when several
    // definitions open on one line.
    const auto column = cmark_node_get_start_column(node);
    const auto line = m_source->line(cmark_node_get_start_line(node));
    if (column < 1)
        return {};
    const auto prefix = line.substr(0, std::min(line.size(), static_cast<std::size_t>(column - 1)));
    const auto close = prefix.rfind("]:");
    const auto open = close == std::string_view::npos ? std::string_view::npos : prefix.rfind("[^", close);
    if (open == std::string_view::npos)
        return {};
    return std::string(prefix.substr(open + 2, close - open - 2));
}

// The parser replaces a reference's label with its number; the label is read where it was written.
std::string Ctx::footnote_ref_label(cmark_node* node) const
{
    // In "see [^note]" the reference is at column 5, so `rest` starts with "[^" and the label runs
    // up to the first "]". If the position does not lead to such a text, the parser's number is
    // used.
    const auto column = cmark_node_get_start_column(node);
    const auto line = m_source->line(cmark_node_get_start_line(node));
    if (column >= 1 && static_cast<std::size_t>(column) <= line.size()) {
        const auto rest = line.substr(static_cast<std::size_t>(column - 1));
        const auto close = rest.find(']');
        if (rest.starts_with("[^") && close != std::string_view::npos)
            return std::string(rest.substr(2, close - 2));
    }
    return std::string(literal(node));
}

// Merging waits for the end of the walk, because the link case finds its own runs by their index
// in `runs`.
Runs Ctx::inlines(cmark_node* parent, std::size_t depth)
{
    InlineRun style;
    Runs runs;
    inline_children(parent, style, runs, depth);
    return merge_runs(std::move(runs));
}

// For a node that is itself inline: its own style or link counts too, whereas `inlines` starts
// with the children.
Runs Ctx::inlines_of_node(cmark_node* node, std::size_t depth)
{
    InlineRun style;
    Runs runs;
    inline_node(node, style, runs, depth);
    return merge_runs(std::move(runs));
}

// Texts and soft breaks in a row are one text, so that a comment or wikilink across a line break
// is found.
void Ctx::inline_children(cmark_node* parent, InlineRun& style, Runs& runs, std::size_t depth)
{
    std::string pending;
    // The gathered text shares one style, as `inline_node` puts `style` back before it returns.
    // Flushing an empty text adds nothing.
    const auto flush = [&] {
        push_obsidian_text(pending, style, runs);
        pending.clear();
    };
    for (auto* child = cmark_node_first_child(parent); child != nullptr; child = cmark_node_next(child)) {
        const auto kind = kind_of(child);
        if (kind == Node::Text) {
            pending += literal(child);
            continue;
        }
        if (kind == Node::SoftBreak) {
            pending += '\n';
            continue;
        }
        // Text gathered so far must go out before the node is handled, or the runs would change
        // order.
        flush();
        inline_node(child, style, runs, depth);
    }
    flush();
}

void Ctx::inline_node(cmark_node* node, InlineRun& style, Runs& runs, std::size_t depth)
{
    // The rest is kept as one plain run, without the style or link around it.
    if (depth >= max_depth) {
        InlineRun run;
        run.text = text_of(node);
        runs.push_back(std::move(run));
        return;
    }
    // Puts back the former value instead of false, so that text after a nested emphasis of the
    // same kind keeps the outer style.
    const auto styled = [&](bool InlineRun::*flag) {
        const bool outer = style.*flag;
        style.*flag = true;
        inline_children(node, style, runs, depth + 1);
        style.*flag = outer;
    };
    const auto piece = [&](std::string text) {
        InlineRun run = style;
        run.text = std::move(text);
        return run;
    };
    switch (kind_of(node)) {
    case Node::Text:
        push_obsidian_text(literal(node), style, runs);
        return;
    case Node::SoftBreak:
        push_obsidian_text("\n", style, runs);
        return;
    case Node::Strong:
        styled(&InlineRun::bold);
        return;
    case Node::Emphasis:
        styled(&InlineRun::italic);
        return;
    case Node::Strikethrough:
        styled(&InlineRun::strikethrough);
        return;
    case Node::CodeSpan: {
        // Skips the note syntax, so "==" and "#" in code stay literal, but still looks for
        // references.
        InlineRun code = style;
        code.code = true;
        push_refs(literal(node), code, runs);
        return;
    }
    case Node::LineBreak: {
        auto run = piece("\n");
        run.line_break = true;
        runs.push_back(std::move(run));
        return;
    }
    case Node::FootnoteRef: {
        auto run = piece(in_brackets(footnote_ref_label(node)));
        run.footnote = true;
        runs.push_back(std::move(run));
        return;
    }
    case Node::Image: {
        // An image within text is shown as "[alt]", or "[image]" without one. Its own address
        // replaces that of a link around it.
        const auto alt = text_of(node);
        auto run = piece(in_brackets(alt.empty() ? "image" : alt));
        run.link = std::string(url_of(node));
        runs.push_back(std::move(run));
        return;
    }
    case Node::Link: {
        const std::string url(url_of(node));
        auto outer = std::exchange(style.link, url);
        // Marks where the link's runs begin, so that `link_ref` sees these and none of the earlier
        // ones.
        const auto before = runs.size();
        inline_children(node, style, runs, depth + 1);
        style.link = std::move(outer);
        link_ref(url, std::span(runs).subspan(before));
        return;
    }
    case Node::InlineHtml: {
        const auto text = literal(node);
        // "<BR />" becomes a line break too, as case is ignored. A comment is dropped, and any
        // other tag is shown as written, styled as code.
        const auto trimmed = ascii_lower(trim_white_space(text));
        if (trimmed == "<br>" || trimmed == "<br/>" || trimmed == "<br />") {
            auto run = piece("\n");
            run.line_break = true;
            runs.push_back(std::move(run));
        } else if (!is_html_comment(trimmed)) {
            auto run = piece(std::string(text));
            run.code = true;
            runs.push_back(std::move(run));
        }
        return;
    }
    // Block kinds have no inline form and add nothing.
    case Node::Code:
    case Node::Rule:
    case Node::Html:
        return;
    // For a kind not listed, the content is kept and just the node's own meaning is lost.
    default:
        inline_children(node, style, runs, depth + 1);
        return;
    }
}

struct FrontMatterFound {
    std::string text;
    std::uint64_t closing_line = 0;
};

// The lines are split at LF, so those of a CR LF text still end in CR.
std::string_view without_cr(std::string_view line)
{
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// A first line "---" or "+++" up to the next line equal to it. Its lines are blanked in `source`
// for the parser, which knows no front matter, so that later lines keep their numbers.
std::optional<FrontMatterFound> take_front_matter(std::string& source)
{
    const auto first_end = source.find('\n');
    if (first_end == std::string::npos)
        return std::nullopt;
    const auto fence = without_cr(std::string_view(source).substr(0, first_end));
    // Compared exactly: a fence with trailing spaces opens nothing.
    if (fence != "---" && fence != "+++")
        return std::nullopt;
    std::uint64_t line = 1;
    for (std::size_t start = first_end + 1; start < source.size(); ++line) {
        const auto end = std::min(source.find('\n', start), source.size());
        if (without_cr(std::string_view(source).substr(start, end - start)) == fence) {
            FrontMatterFound found;
            // Leaves out the break before the closing fence. With empty front matter there is
            // none, and subtracting 1 would make the length below wrap around.
            const auto content_end = start > first_end + 1 ? start - 1 : start;
            found.text = source.substr(first_end + 1, content_end - (first_end + 1));
            if (found.text.ends_with('\r'))
                found.text.pop_back();
            found.closing_line = line;
            source = std::string(line, '\n') + source.substr(std::min(end, source.size()));
            return found;
        }
        start = end + 1;
    }
    // Without a closing fence `source` is unchanged, and the parser reads the first line as
    // ordinary Markdown.
    return std::nullopt;
}

// The whole text as one plain paragraph, for a parser that gives no tree.
Doc whole_text_doc(std::string text)
{
    // Counted before the text is moved away. Both "a\nb" and "a\nb\n" have two lines and give the
    // range 0 to 1; an empty text gives 0 to 0.
    const auto breaks = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
    const auto lines = breaks + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
    InlineRun run;
    run.text = std::move(text);
    Doc doc;
    doc.blocks.push_back({Paragraph{{std::move(run)}, 0}});
    doc.lines.emplace_back(0, std::max<std::uint64_t>(lines, 1) - 1);
    return doc;
}

// Looks at top-level blocks alone, so a heading inside a quote gives no title. A first heading
// without text gives an empty title, not none.
std::optional<std::string> title_of(const std::vector<Block>& blocks)
{
    for (const auto& block : blocks) {
        const auto* heading = std::get_if<Heading>(&block.value);
        if (heading == nullptr || heading->level != 1)
            continue;
        std::string title;
        for (const auto& run : heading->runs)
            title += run.text;
        return title;
    }
    return std::nullopt;
}

// Valid UTF-8 with every NUL as U+FFFD, as the parser reads it, so that its columns point into it.
std::string readable(std::string_view text)
{
    auto source = to_valid_utf8(std::string(text));
    if (source.find('\0') == std::string::npos)
        return source;
    // The replacement takes three bytes for one, so the text grows and is rebuilt instead of
    // changed in place.
    std::string replaced;
    replaced.reserve(source.size() + 16);
    for (const char c : source) {
        if (c == '\0')
            replaced += "\uFFFD";
        else
            replaced += c;
    }
    return replaced;
}

}  // namespace

Doc parse_with_roots(std::string_view text, const std::shared_ptr<HighlightCache>& cache,
                     std::span<const std::filesystem::path> roots)
{
    // Must not change after the parse: the node positions, and through them the footnote labels,
    // index into it.
    auto source = readable(text);
    const auto front_matter = take_front_matter(source);
    const auto tree = parse_tree(source);
    // Read again from `text`, because front matter has already been blanked in `source`.
    if (!tree)
        return whole_text_doc(readable(text));
    const Source positions(source);
    Ctx ctx(roots, cache, positions);
    Doc doc;
    // Added by hand before the walk, since the parser saw only blank lines there.
    if (front_matter) {
        doc.blocks.push_back({FrontMatter{front_matter->text, 0}});
        doc.lines.emplace_back(0, front_matter->closing_line);
    }
    for (auto* child : children_in_line_order(tree.get())) {
        const auto before = doc.blocks.size();
        ctx.block(child, doc.blocks, 0);
        // Keeps `doc.lines` parallel to `doc.blocks`: several blocks from one node share its line
        // range, and a node without blocks adds no range.
        for (auto i = before; i < doc.blocks.size(); ++i)
            doc.lines.push_back(line_pair(child));
    }
    doc.title = title_of(doc.blocks);
    return doc;
}

}  // namespace orv::markdown
