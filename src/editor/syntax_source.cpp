// The editor's highlighter over the syntax subsystem's incremental highlighter and its tree.

#include <limits>

#include "editor/editor.h"
#include "syntax/highlighter/highlighter.h"

namespace orv::editor {

namespace {

// Tree-sitter takes 32-bit byte offsets, so a larger value is pinned to the maximum instead of
// wrapping: 2^32 + 5 becomes 4294967295 and not 5, which would point near the start of the text.
std::uint32_t clamp32(std::size_t value)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Adapts the inner highlighter to the editor's interface. Calls are forwarded and results copied
// into the editor's own types; the only state added is whether a wake callback is installed.
class SyntaxHighlighter final : public Highlighter {
public:
    explicit SyntaxHighlighter(syntax::highlighter::Highlighter inner) : m_inner(std::move(inner)) {}

    bool update(text::Buffer& buffer) override { return m_inner.update(buffer); }
    void set_language(syntax::LanguageId language) override { m_inner.set_language(language); }
    bool dirty() const override { return m_inner.dirty(); }
    bool continue_injections() override { return m_inner.continue_injections(); }
    void on_ready(std::function<void()> wake) override
    {
        // This has to be read before the move below, which leaves `wake` in an unspecified state.
        // An empty function turns the flag off again.
        m_waking = wake != nullptr;
        m_inner.on_tree_ready(std::move(wake));
    }
    // Without a callback the answer is no even while the worker is awaited, because no wake set
    // through on_ready would follow.
    bool waits_for_wake() const override { return m_waking && m_inner.awaits_worker(); }
    std::uint64_t version() const override { return m_inner.version(); }
    std::optional<std::vector<ByteRange>> changed_since(std::uint64_t version) const override
    {
        const auto changed = m_inner.changed_since(version);
        // No answer is kept apart from an empty list, which means that nothing changed.
        if (!changed)
            return std::nullopt;
        return std::vector<ByteRange>(changed->begin(), changed->end());
    }
    std::optional<std::vector<text::EditDelta>> edits_since(std::uint64_t version) const override
    {
        const auto edits = m_inner.edits_since(version);
        if (!edits)
            return std::nullopt;
        return std::vector<text::EditDelta>(edits->begin(), edits->end());
    }
    bool show(std::size_t start, std::size_t end) override { return m_inner.show({start, end}); }
    bool is_settled() const override { return !m_inner.dirty() && m_inner.is_settled(); }
    std::pair<std::uint64_t, std::uint64_t> diagnostic_backlog() const override
    {
        const auto backlog = m_inner.diagnostic_backlog();
        return {backlog.waiting, backlog.edits};
    }
    std::vector<syntax::HighlightSpan> highlights(std::size_t start, std::size_t end,
                                                  const text::Buffer& buffer) const override
    {
        return m_inner.highlights(start, end, buffer);
    }
    std::optional<syntax::highlighter::BracketPair> bracket_ranges_at(std::size_t offset,
                                                                      const text::Buffer& buffer) const override
    {
        return m_inner.bracket_ranges_at(offset, buffer);
    }
    // Null when the inner highlighter has no main layer; children_of_smallest tests for exactly
    // that.
    const TSTree* tree() const override { return m_inner.main() ? m_inner.main()->tree() : nullptr; }
    std::vector<ByteRange> node_ancestry(std::size_t start, std::size_t end) const override
    {
        return m_inner.node_ancestry(start, end);
    }
    // Yields nothing without a tree or a matching node, but an empty list for a leaf. Children
    // include unnamed nodes such as operators and brackets: for `a + b` selected whole as one
    // expression, they are `a`, `+` and `b`.
    std::optional<std::vector<ByteRange>> children_of_smallest(std::size_t start, std::size_t end) const override
    {
        const auto* t = tree();
        if (!t)
            return std::nullopt;
        // The smallest node that spans the whole range. A range that covers a node exactly finds a
        // node of that same extent, so its children can serve as the next smaller selections.
        const TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(t), clamp32(start), clamp32(end));
        if (ts_node_is_null(node))
            return std::nullopt;
        std::vector<ByteRange> children;
        const auto count = ts_node_child_count(node);
        children.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const TSNode child = ts_node_child(node, i);
            children.push_back({ts_node_start_byte(child), ts_node_end_byte(child)});
        }
        return children;
    }

private:
    syntax::highlighter::Highlighter m_inner;
    bool m_waking = false;
};

}  // namespace

std::unique_ptr<Highlighter> make_syntax_highlighter(syntax::LanguageId language, std::uint64_t trace_stream)
{
    return std::make_unique<SyntaxHighlighter>(syntax::highlighter::Highlighter::for_editor(language, trace_stream));
}

// Takes over a highlighter that is already set up, where make_syntax_highlighter builds one with
// for_editor.
std::unique_ptr<Highlighter> wrap_highlighter(syntax::highlighter::Highlighter highlighter)
{
    return std::make_unique<SyntaxHighlighter>(std::move(highlighter));
}

}  // namespace orv::editor
