/*
 * Runs a grammar's highlight query over a parse tree and reduces the captures to flat, paintable
 * spans. Collecting appends to the caller's vector, so several layers can share one output before
 * a single flatten call. Flattening sorts the spans, drops all but the winner of each identical
 * range, and feeds the rest to a sweep that keeps a stack of open spans. The sweep depends on that
 * sort order: starts ascending, outer before inner.
 */
#include "syntax/captures.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace orv::syntax {

namespace {

struct CursorDeleter {
    void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};
using CursorPtr = std::unique_ptr<TSQueryCursor, CursorDeleter>;

std::uint32_t to_u32(std::size_t value)
{
    // Tree-sitter offsets are 32 bits wide, so a larger value saturates instead of wrapping round
    // to a small offset.
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void collect_captures(const Grammar& grammar, TSNode root, CaptureRange range, const NodeTextReader& text_of,
                      std::vector<CaptureSpan>& output)
{
    const CursorPtr cursor{ts_query_cursor_new()};
    // The range must be set before the query starts. It selects nodes that touch it, so spans may
    // stick out on either side until flatten clips them.
    ts_query_cursor_set_byte_range(cursor.get(), to_u32(range.start), to_u32(range.end));
    ts_query_cursor_exec(cursor.get(), grammar.query.get(), root);
    TSQueryMatch match;
    std::uint32_t capture_index = 0;
    while (ts_query_cursor_next_capture(cursor.get(), &match, &capture_index)) {
        if (!grammar.predicates.satisfied(match, text_of)) {
            // Captures arrive one by one; removing the match keeps its remaining captures from
            // coming up after its predicates have failed.
            ts_query_cursor_remove_match(cursor.get(), match.id);
            continue;
        }
        const TSQueryCapture& capture = match.captures[capture_index];
        if (capture.index >= grammar.capture_keys.size())
            continue;
        const auto& key = grammar.capture_keys[capture.index];
        const std::size_t start = ts_node_start_byte(capture.node);
        const std::size_t end = ts_node_end_byte(capture.node);
        if (!key || start >= end)
            continue;
        // The position in the shared output serves as the order. Zemlang inverts the bits: 0
        // becomes 4294967295 and 3 becomes 4294967292, so the later capture has the smaller order
        // and wins.
        const auto order = static_cast<std::uint32_t>(output.size());
        output.push_back(
            {*key, start + range.offset, end + range.offset, grammar.zemlang ? ~order : order, range.depth});
    }
}

void collect_captures_text(const Grammar& grammar, TSNode root, ByteOffset range_start, ByteOffset range_end,
                           ByteOffset offset, std::string_view text, std::uint8_t depth,
                           std::vector<CaptureSpan>& output)
{
    const NodeTextReader text_of = [text](TSNode node, std::string&) {
        // Both ends are clamped to the text, so substr never starts past its end and the length
        // cannot go negative.
        const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), text.size());
        const std::size_t end = std::clamp<std::size_t>(ts_node_end_byte(node), start, text.size());
        return text.substr(start, end - start);
    };
    collect_captures(grammar, root, {range_start, range_end, offset, depth}, text_of, output);
}

namespace {

struct OpenSpan {
    std::size_t end;
    std::string_view key;
};

// The stack holds the spans covering the current position, innermost on top. Ends never grow
// towards the top, because add cuts each new span to the one it opens in.
class Sweep {
public:
    Sweep(std::size_t start, std::size_t end) : m_start(start), m_end(end), m_pos(start) {}

    // Paints what lies before the new span, then opens it. With a at 0..10 and b at 2..4, adding b
    // emits a 0..2; finish then emits b 2..4 and a 4..10.
    void add(const CaptureSpan& span)
    {
        std::size_t span_end = span.end;
        const bool was_empty = m_open.empty();
        while (!m_open.empty()) {
            const OpenSpan top = m_open.back();
            if (span.start < top.end) {
                if (m_pos < span.start)
                    emit(top.key, span.start);
                advance(span.start);
                span_end = std::min(span_end, top.end);
                break;
            }
            emit(top.key, top.end);
            advance(top.end);
            m_open.pop_back();
            if (m_open.empty())
                advance(span.start);
        }
        // Nothing is open here, so the gap before the span is skipped unpainted.
        if (was_empty)
            advance(span.start);
        // A span that ends at or before the current position has nothing left to paint.
        if (m_pos < span_end)
            m_open.push_back({span_end, span.key});
    }

    std::vector<HighlightSpan> finish()
    {
        while (!m_open.empty()) {
            const OpenSpan top = m_open.back();
            m_open.pop_back();
            emit(top.key, top.end);
            advance(top.end);
        }
        return std::move(m_output);
    }

private:
    void advance(std::size_t to) { m_pos = std::max(m_pos, to); }

    // Paints from the current position up to `end`, clipped to the range; extends the last
    // span instead when that one has the same key and ends right where this stretch begins.
    void emit(std::string_view key, std::size_t end)
    {
        const std::size_t from = std::max(m_pos, m_start);
        const std::size_t to = std::min(end, m_end);
        if (from >= to)
            return;
        if (!m_output.empty() && m_output.back().key == key && m_output.back().end == from)
            m_output.back().end = to;
        else
            m_output.push_back({key, from, to});
    }

    std::size_t m_start;
    std::size_t m_end;
    std::size_t m_pos;
    std::vector<OpenSpan> m_open;
    std::vector<HighlightSpan> m_output;
};

}  // namespace

std::vector<HighlightSpan> flatten(std::vector<CaptureSpan> spans, ByteOffset range_start, ByteOffset range_end)
{
    std::stable_sort(spans.begin(), spans.end(), [](const CaptureSpan& a, const CaptureSpan& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end > b.end;  // outer before inner
        if (a.depth != b.depth)
            return a.depth > b.depth;
        return a.order < b.order;
    });
    const auto same_range = [](const CaptureSpan& a, const CaptureSpan& b) {
        return a.start == b.start && a.end == b.end;
    };
    // Identical ranges are neighbours after the sort, and unique keeps the first: the deepest
    // layer, then the smallest order.
    spans.erase(std::unique(spans.begin(), spans.end(), same_range), spans.end());
    Sweep sweep(range_start, range_end);
    for (const auto& span : spans)
        sweep.add(span);
    return sweep.finish();
}

}  // namespace orv::syntax
