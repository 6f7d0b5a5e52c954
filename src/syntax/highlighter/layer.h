#pragma once
// One parse layer: a grammar, the parser that turns text into its tree, and the current tree.
// Parses run against a deadline and resume where a cancelled one stopped, so a large text is
// parsed over several short slices without blocking anybody.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.h"
#include "syntax/grammar.h"
#include "text/buffer.h"
#include "text/rope.h"

namespace orv::syntax::highlighter {

using Clock = std::chrono::steady_clock;

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// A cheap copy sharing every node; each copy may be used and freed on its own thread.
TreePtr copy_tree(const TSTree* tree);

TSInputEdit to_input_edit(const text::EditDelta& delta);

// Where the colours of `fresh` may differ from those of `old`, an older tree of the same text
// edited as the text was since: where their nodes differ, and the tokens of either tree that
// touch an `edited` range (a token's text, which predicates read, may change without its node
// changing). Sorted, merged, in the text's offsets. The trees are compared only inside `window`,
// all outside it counts as changed; the walk goes down to the differences only, past the parts
// the parser kept, and gives nothing when they are too many to walk.
std::optional<std::vector<ByteRange>> changed_ranges(const TSTree& old, const TSTree& fresh,
                                                     std::span<const ByteRange> edited, ByteRange window);

enum class ParseOutcome : std::uint8_t {
    Complete,   // the layer holds the new tree
    Cancelled,  // the deadline passed; the next parse resumes from here
    Failed,     // the parser gave up for another reason and was reset
};

class Layer {
public:
    // Fails for a grammar whose ABI version the runtime cannot load.
    [[nodiscard]] static Result<Layer> create(GrammarHandle grammar);

    // A parser-less copy around a copy of the tree, for handing results across threads.
    Layer copy_without_parser() const;

    const Grammar& grammar() const { return *m_grammar; }
    const GrammarHandle& grammar_handle() const { return m_grammar; }
    bool has_parser() const { return m_parser != nullptr; }
    const TSTree* tree() const { return m_tree.get(); }
    TreePtr take_tree() { return std::move(m_tree); }
    void set_tree(TreePtr tree) { m_tree = std::move(tree); }

    // Abandons a half-finished parse, so the next one starts over.
    void reset_parser();
    void apply_edit(const text::EditDelta& delta);

    // From the next parse on, only [range.start, range.end) of the text is parsed, or all of it
    // without a range. The parse must start over (reset_parser) for a new range to take hold.
    void set_range(std::optional<ByteRange> range, const text::Rope& text);

    // Parses the rope, reusing the (edited) current tree; cancelled once `deadline` is reached.
    ParseOutcome parse(const text::Rope& text, Clock::time_point deadline);
    // Parses a standalone text from scratch.
    ParseOutcome parse(std::string_view text, Clock::time_point deadline);

private:
    Layer(GrammarHandle grammar, ParserPtr parser) : m_grammar(std::move(grammar)), m_parser(std::move(parser)) {}
    ParseOutcome run(TSInput input, const TSTree* old_tree, Clock::time_point deadline);

    GrammarHandle m_grammar;
    ParserPtr m_parser;  // null in copies received from another thread
    TreePtr m_tree;
};

}  // namespace orv::syntax::highlighter
