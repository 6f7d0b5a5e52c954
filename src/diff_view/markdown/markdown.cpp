/*
 * Adapts the Markdown renderer to the interface the diff view draws through. block_diff() compares
 * two texts into a Diff, which owns both documents as well as the operations over them. A caller
 * reads the operations, then hands the same object back to render_range() to get the elements for
 * a range of blocks.
 */
#include "diff_view/markdown/markdown.h"

#include "markdown/diff/diff.h"

namespace orv::diff_view {

namespace {

class Diff final : public MarkdownBlockDiff {
public:
    explicit Diff(markdown::BlockDiff diff) : m_diff(std::move(diff))
    {
        // Translated once at construction, so that ops() can return a reference that lives as long
        // as the diff.
        m_ops.reserve(m_diff.ops.size());
        for (const auto& op : m_diff.ops) {
            MarkdownBlockOp out;
            switch (op.kind) {
            case markdown::BlockOp::Kind::Equal:
                out.kind = MarkdownBlockOp::Kind::Equal;
                break;
            case markdown::BlockOp::Kind::Delete:
                out.kind = MarkdownBlockOp::Kind::Delete;
                break;
            case markdown::BlockOp::Kind::Insert:
                out.kind = MarkdownBlockOp::Kind::Insert;
                break;
            case markdown::BlockOp::Kind::Replace:
                out.kind = MarkdownBlockOp::Kind::Replace;
                break;
            }
            // The ranges pass through unchanged and stay half-open: {2, 4} covers blocks 2 and 3.
            out.old_range = op.old_range;
            out.new_range = op.new_range;
            m_ops.push_back(out);
        }
    }
    const std::vector<MarkdownBlockOp>& ops() const override { return m_ops; }
    const markdown::Doc& doc(MarkdownSide side) const
    {
        return side == MarkdownSide::Old ? m_diff.old_doc : m_diff.new_doc;
    }

private:
    markdown::BlockDiff m_diff;
    std::vector<MarkdownBlockOp> m_ops;
};

class Bodies final : public MarkdownBodies {
public:
    framework::AnyElement render_text(std::string_view text, std::string scope,
                                      framework::Window& window) const override
    {
        return markdown::render_markdown_text(text, std::move(scope), window);
    }
    std::shared_ptr<const MarkdownBlockDiff> block_diff(std::string_view old_text,
                                                        std::string_view new_text) const override
    {
        return std::make_shared<const Diff>(markdown::block_diff(old_text, new_text, m_highlights));
    }
    std::vector<framework::AnyElement> render_range(const std::shared_ptr<const MarkdownBlockDiff>& diff,
                                                    MarkdownSide side, std::size_t start, std::size_t end,
                                                    std::string scope, framework::Window& window) const override
    {
        // Block indices only mean something in documents this class holds, so a null diff or one
        // of another implementation gives no elements.
        const auto* ours = dynamic_cast<const Diff*>(diff.get());
        if (!ours)
            return {};
        auto elements = markdown::render_doc_range(ours->doc(side), start, end, std::move(scope), window);
        // Elements may outlive the caller's pointer, so each one is made to hold the diff, and
        // with it the document it came from.
        for (auto& element : elements)
            element = markdown::keeping(diff, std::move(element));
        return elements;
    }

private:
    std::shared_ptr<markdown::HighlightCache> m_highlights = std::make_shared<markdown::HighlightCache>();
};

}  // namespace

std::shared_ptr<const MarkdownBodies> markdown_bodies() { return std::make_shared<const Bodies>(); }

}  // namespace orv::diff_view
