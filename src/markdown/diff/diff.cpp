/*
 * Compares two Markdown texts block by block and renders parsed Markdown for review. block_diff
 * parses both texts, reduces each block to a key of its words, and turns the sequence diff of the
 * keys into ranges of block indices. Callers can draw such ranges with render_doc_range, while
 * render_markdown_text draws a whole text from a small app-wide store of parsed documents. Both
 * renderers take their style from review_style, and keeping ties a document's lifetime to the
 * elements made from it.
 */
#include "markdown/diff/diff.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "base/utf8_text.h"
#include "framework/frame_context.h"
#include "markdown/parse.h"
#include "markdown/render/render.h"
#include "sequence_diff/sequence_diff.h"
#include "settings.h"

namespace orv::markdown {

namespace {

// The lines are views into the text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, while "a\n\nb" gives three.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Parsed comment texts by their text, oldest first out: cards are built every frame.
struct RecentDocs {
    static constexpr std::size_t most = 128;
    std::unordered_map<std::string, std::shared_ptr<const Doc>> docs;
    std::deque<std::string> order;

    // A hit does not move the text back in the queue, so even a text in constant use is dropped in
    // its turn and parsed again. The returned pointer stays valid after that, because the caller
    // shares ownership.
    std::shared_ptr<const Doc> get(std::string_view text)
    {
        const std::string key(text);
        if (const auto found = docs.find(key); found != docs.end())
            return found->second;
        // A fresh highlight cache and no roots: a comment's images and linked files stay unresolved.
        auto doc = std::make_shared<const Doc>(parse_with_roots(text, std::make_shared<HighlightCache>(), {}));
        // Room is made before the insert, so there are at most 128 documents, and the queue and
        // the map hold the same keys.
        if (order.size() == most) {
            // The map entry goes first, since its key is read from the front of the queue.
            docs.erase(order.front());
            order.pop_front();
        }
        order.push_back(key);
        docs.emplace(key, doc);
        return doc;
    }
};

// Passes layout, prepaint and paint straight to its child, and exists only to keep the owner alive
// as long as the element. The owner's type is erased, but the shared pointer still runs the right
// destructor.
class Holding : public framework::Element {
public:
    Holding(std::shared_ptr<const void> owner, framework::AnyElement child)
        : m_owner(std::move(owner)), m_child(std::move(child))
    {
    }
    framework::LayoutId request_layout(framework::FrameContext& cx) override
    {
        // The child's layout id becomes this element's own, so the wrapper adds no layout node.
        m_layout_id = m_child->request_layout(cx);
        return m_layout_id;
    }
    void prepaint(framework::Bounds bounds, framework::FrameContext& cx) override { m_child->prepaint(bounds, cx); }
    void paint(framework::Bounds bounds, framework::FrameContext& cx) override { m_child->paint(bounds, cx); }

private:
    // Declared before the child, so it is destroyed after it: the child never outlives what it may
    // refer to.
    std::shared_ptr<const void> m_owner;
    framework::AnyElement m_child;
};

}  // namespace

Style review_style(framework::Window& window, std::string scope)
{
    auto& app = window.app();
    // Declared outside the branch because the pointer below may refer to it until the function
    // ends.
    std::optional<settings::Settings> fallback;
    const auto* found = app.try_global<settings::Settings>();
    if (!found)
        found = &fallback.emplace(config::Config{}, std::nullopt, theme::Appearance::Dark);
    Style style;
    style.text_font = found->ui_font();
    style.code_font = found->editor_font();
    style.theme = found->theme();
    // Prose is one unit larger than the interface text and code one smaller than the editor's:
    // sizes of 14 and 14 give 15 and 13.
    style.font_size = found->ui_text_size() + 1;
    style.code_size = found->editor_text_size() - 1;
    style.statuses = std::make_shared<const StatusMap>();
    style.content_width = 0;
    // With this set, diagrams in review text are measured by the window's text system instead of
    // the platform's.
    style.text_system = &window.text_system();
    style.scope = std::move(scope);
    return style;
}

framework::AnyElement render_markdown_text(std::string_view text, std::string scope, framework::Window& window)
{
    auto& app = window.app();
    if (!app.has_global<RecentDocs>())
        app.set_global(RecentDocs{});
    // Holds a share of the document, so later texts can push it out of the store while its
    // elements are still in use.
    auto doc = app.global<RecentDocs>().get(text);
    auto style = review_style(window, std::move(scope));
    std::vector<framework::AnyElement> blocks;
    blocks.reserve(doc->blocks.size());
    for (std::size_t i = 0; i < doc->blocks.size(); ++i)
        blocks.push_back(render_block_at(doc->blocks[i], style, std::to_string(i), 0, i == 0, window));
    return keeping(std::move(doc),
                   framework::into_any(framework::div().w_full().flex_col().children(std::move(blocks))));
}

std::vector<framework::AnyElement> render_doc_range(const Doc& doc, std::size_t start, std::size_t end,
                                                    std::string scope, framework::Window& window)
{
    const auto style = review_style(window, std::move(scope));
    // The end is clamped first and the start then to the end, so a range out of bounds or reversed
    // is empty: 7 to 9 of five blocks becomes 5 to 5.
    end = std::min(end, doc.blocks.size());
    start = std::min(start, end);
    std::vector<framework::AnyElement> out;
    out.reserve(end - start);
    // The path is the block's index in the document, not in the range, so a block has the same
    // path whichever range shows it. The first block drawn is flagged as first, even in
    // mid-document.
    for (auto i = start; i < end; ++i)
        out.push_back(render_block_at(doc.blocks[i], style, std::to_string(i), 0, i == start, window));
    return out;
}

framework::AnyElement keeping(std::shared_ptr<const void> owner, framework::AnyElement child)
{
    return std::make_unique<Holding>(std::move(owner), std::move(child));
}

// One key per block, in block order: its words joined by single spaces, so rewrapped or reindented
// text keeps its key. "a  b\nc" gives "a b c". The document must have been parsed from this same
// text, because its line numbers index into it.
std::vector<std::string> block_keys(std::string_view text, const Doc& doc)
{
    const auto lines = lines_of(text);
    std::vector<std::string> keys;
    keys.reserve(doc.lines.size());
    for (const auto& [first, last] : doc.lines) {
        std::string key;
        // Lines count from 0 and the last is inclusive. A block that starts past the end still
        // gets an empty key, which keeps keys and blocks aligned.
        if (first < lines.size()) {
            const auto end = std::min<std::size_t>(last, lines.size() - 1);
            for (auto line = first; line <= end; ++line) {
                for (const auto word : split_white_space(lines[line])) {
                    if (!key.empty())
                        key += ' ';
                    key += word;
                }
            }
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

BlockDiff block_diff(std::string_view old_text, std::string_view new_text,
                     const std::shared_ptr<HighlightCache>& highlight_cache)
{
    BlockDiff diff{
        parse_with_roots(old_text, highlight_cache, {}), parse_with_roots(new_text, highlight_cache, {}), {}};
    const auto old_keys = block_keys(old_text, diff.old_doc);
    const auto new_keys = block_keys(new_text, diff.new_doc);
    // Views into the key strings, which therefore have to stay alive and unchanged until the diff
    // is done.
    const std::vector<std::string_view> old_items(old_keys.begin(), old_keys.end());
    const std::vector<std::string_view> new_items(new_keys.begin(), new_keys.end());
    for (const auto& op : sequence_diff::diff_strings(old_items, new_items)) {
        BlockOp block_op;
        switch (op.kind) {
        case sequence_diff::OpKind::Equal:
            block_op.kind = BlockOp::Kind::Equal;
            break;
        case sequence_diff::OpKind::Delete:
            block_op.kind = BlockOp::Kind::Delete;
            break;
        case sequence_diff::OpKind::Insert:
            block_op.kind = BlockOp::Kind::Insert;
            break;
        case sequence_diff::OpKind::Replace:
            block_op.kind = BlockOp::Kind::Replace;
            break;
        }
        // Start and length become half-open block ranges: start 2 with length 3 gives {2, 5}.
        block_op.old_range = {op.old_start, op.old_start + op.old_length};
        block_op.new_range = {op.new_start, op.new_start + op.new_length};
        diff.ops.push_back(block_op);
    }
    return diff;
}

}  // namespace orv::markdown
