/*
 * Checks the editor's incremental syntax state against a parse from scratch. Each snapshot is
 * taken through three comparisons in turn: its text with the expected text, its tree with a fresh
 * tree, and its sampled highlights with fresh ones. The first mismatch becomes the error of the
 * whole batch. The work is handed to a background task, which takes ownership of the snapshots.
 */
#include "diagnostics/driver/verification.h"

#include <memory>

#include <tree_sitter/api.h>

#include "syntax/cache/cache.h"
#include "syntax/highlighter/highlighter.h"

namespace orv::diagnostics::driver {

namespace {

// Owns a tree cursor, whose storage must be deleted exactly once, hence no copying. The tree has
// to outlive it.
class Cursor {
public:
    explicit Cursor(const TSTree& tree) : m_cursor(ts_tree_cursor_new(ts_tree_root_node(&tree))) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() { ts_tree_cursor_delete(&m_cursor); }
    TSTreeCursor* get() { return &m_cursor; }
    TSNode node() const { return ts_tree_cursor_current_node(&m_cursor); }

private:
    TSTreeCursor m_cursor;
};

bool same_point(TSPoint a, TSPoint b) { return a.row == b.row && a.column == b.column; }

// Symbols are numeric ids within a grammar, so comparing them makes sense only for trees of the
// same language.
bool same_node(TSNode a, TSNode b)
{
    return ts_node_symbol(a) == ts_node_symbol(b) && ts_node_start_byte(a) == ts_node_start_byte(b) &&
           ts_node_end_byte(a) == ts_node_end_byte(b) && same_point(ts_node_start_point(a), ts_node_start_point(b)) &&
           same_point(ts_node_end_point(a), ts_node_end_point(b)) && ts_node_is_missing(a) == ts_node_is_missing(b) &&
           ts_node_has_error(a) == ts_node_has_error(b);
}

bool same_spans(const std::vector<syntax::HighlightSpan>& a, const std::vector<syntax::HighlightSpan>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].key != b[i].key)
            return false;
    }
    return true;
}

Result<syntax::highlighter::Highlighter> parsed_afresh(Snapshot& snapshot)
{
    (void)syntax::cache::grammar(snapshot.language);
    auto fresh = syntax::highlighter::Highlighter::new_blocking(snapshot.language);
    const auto started = framework::Clock::now();
    // Nothing else waits on this thread, so the parse is driven without a pause.
    while (!(fresh.update(snapshot.buffer) && !fresh.continue_injections())) {
        // The limit is tested between steps, so one long step is not cut short. Injections are
        // continued only after the update returns true, and the loop ends when that call returns
        // false.
        if (framework::Clock::now() - started >= fresh_parse_limit)
            return fail("fresh syntax validation timed out");
    }
    if (!fresh.main() || fresh.main()->tree() == nullptr)
        return fail("fresh parser produced no tree");
    return fresh;
}

Result<void> verify(Snapshot snapshot)
{
    // Text goes first, because the tree and highlight comparisons mean little if the buffer holds
    // the wrong text.
    if (snapshot.buffer.text().to_string() != snapshot.expected_text)
        return fail("final text did not match the independent edit model");
    auto fresh = parsed_afresh(snapshot);
    if (!fresh)
        return tl::unexpected(fresh.error());
    if (snapshot.tree == nullptr || !same_tree(*snapshot.tree, *fresh->main()->tree()))
        return fail("incremental tree differs from a fresh parse");
    for (const auto& sample : snapshot.highlights) {
        if (!same_spans(sample.spans, fresh->highlights(sample.range.start, sample.range.end, snapshot.buffer)))
            return fail("incremental highlights differ from fresh highlights");
    }
    return {};
}

}  // namespace

bool same_tree(const TSTree& a, const TSTree& b)
{
    Cursor left(a);
    Cursor right(b);
    // One step in both walks; false when only one of them could take it.
    const auto both = [&](bool (*move)(TSTreeCursor*), bool& moved) {
        // Both cursors move before the results are compared, so neither call is short-circuited
        // and the walks stay in step.
        const bool l = move(left.get());
        const bool r = move(right.get());
        moved = l;
        return l == r;
    };
    while (true) {
        if (!same_node(left.node(), right.node()))
            return false;
        bool moved = false;
        if (!both(ts_tree_cursor_goto_first_child, moved))
            return false;
        if (moved)
            continue;
        // Reached at a node without children: climbs until some ancestor has a next sibling. For a
        // root with children A and C, where A holds B, the walk goes from B up to A, across to C,
        // then up to the root, where no parent is left and the trees are equal.
        while (true) {
            if (!both(ts_tree_cursor_goto_next_sibling, moved))
                return false;
            if (moved)
                break;
            if (!both(ts_tree_cursor_goto_parent, moved))
                return false;
            if (!moved)
                return true;
        }
    }
}

Result<void> verify_snapshots(std::vector<Snapshot> snapshots)
{
    for (auto& snapshot : snapshots) {
        if (auto checked = verify(std::move(snapshot)); !checked)
            return checked;
    }
    return {};
}

framework::Task<Result<void>> verification(std::vector<Snapshot> snapshots, framework::App& app)
{
    auto owned = std::make_shared<std::vector<Snapshot>>(std::move(snapshots));
    // The task's callable shares ownership of the vector, keeping it alive after this function
    // returns. It moves the snapshots out, so it can do its work only once.
    return app.background_spawn([owned] { return verify_snapshots(std::move(*owned)); });
}

}  // namespace orv::diagnostics::driver
