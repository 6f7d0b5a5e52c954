/*
 * Keeps the reader's place when a new parse replaces the shown document. rebase_scroll_top first
 * notes what stands at the top edge of the list: a block, a byte or line of its text, and a pixel
 * offset. It then finds the block of the new document that took that place and gives a list
 * position worked out from old heights, since the new blocks are not measured yet. The anchor
 * returned with it lets finish_scroll_restoration replace that estimate by a measured offset once
 * a frame has laid the list out. Nothing here holds state: the pending restoration belongs to the
 * caller, and is reset when it is used or dropped.
 */
#include "markdown/preview/scroll.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orv::markdown {

namespace fw = orv::framework;

namespace {

using LineRange = std::pair<std::uint64_t, std::uint64_t>;

// Code-like blocks are held by their lines, running text by its characters.
bool drawn_by_lines(const Block& block)
{
    return std::holds_alternative<Code>(block.value) || std::holds_alternative<LinkedCode>(block.value) ||
           std::holds_alternative<Mermaid>(block.value) || std::holds_alternative<FrontMatter>(block.value);
}

// Serves as the 0-based source or block line that holds the byte, to be compared with doc.lines.
std::size_t breaks_before(std::string_view text, std::size_t byte)
{
    return units_before(AnchorUnits::Lines, text, byte);
}

// doc.lines runs beside doc.blocks and holds the first and last source line of a block, both
// inclusive. A block without an entry gives nullopt.
std::optional<LineRange> lines_of(const Doc& doc, std::size_t block)
{
    if (block < doc.lines.size())
        return doc.lines[block];
    return std::nullopt;
}

// Source lines are cleared in the copy, so that equal content compares equal wherever it stands in
// the document.
Block normalized(const Block& block)
{
    auto copy = block;
    normalize_block_anchor(copy);
    return copy;
}

// What the old document's top edge shows, and which copy of a repeated block it is.
struct TakenAnchor {
    // Empty when the block has no measured height or no units to count; the new place then rests
    // on lines alone.
    std::optional<ScrollAnchor> anchor;
    std::size_t copies_before = 0;        // blocks before it with the same source lines
    std::optional<Block> reference;       // its normalized copy, when its lines are shared
    std::size_t equal_copies_before = 0;  // of those, the ones equal to the reference
    std::size_t start = 0;                // the byte where its first line starts
};

// Blocks can share one line range, so a range alone does not name a block. With blocks 4, 5 and 6
// on the same lines and i = 6, copies_before is 2; if only block 4 equals block 6,
// equal_copies_before is 1.
void count_copies(const Doc& doc, std::size_t i, TakenAnchor& taken)
{
    const auto range = lines_of(doc, i);
    if (!range)
        return;
    std::size_t sharing = 0;
    for (std::size_t k = 0; k < doc.lines.size() && k < doc.blocks.size(); ++k) {
        if (doc.lines[k] != *range)
            continue;
        ++sharing;
        if (k < i)
            ++taken.copies_before;
    }
    // The block counts itself, so 1 means that its lines are its own and no deep copies need
    // comparing.
    if (sharing <= 1)
        return;
    taken.reference = normalized(doc.blocks[i]);
    // Indexing doc.lines without a check holds here, because lines_of has shown that i, and so
    // every smaller k, is within it.
    for (std::size_t k = 0; k < i; ++k)
        if (doc.lines[k] == *range && normalized(doc.blocks[k]) == *taken.reference)
            ++taken.equal_copies_before;
}

struct FoundText {
    std::size_t offset = 0;
    float distance = 0;
};

// Finds the piece of text drawn across y and the byte at the left end of the row there. The
// distance runs from the top of that character down to y, so the same spot can be found again
// after the text has moved.
std::optional<FoundText> find_text_anchor(const BlockAnchorText& block, const TextLayouts* layouts, float y)
{
    if (!layouts)
        return std::nullopt;
    for (const auto& piece : block.pieces) {
        const auto entry = layouts->find(piece.key);
        if (entry == layouts->end() || !entry->second.layout || piece.end > block.text.size() ||
            piece.start > piece.end)
            continue;
        const auto& layout = *entry->second.layout;
        // A layout counts only if it was made for exactly this text; one left under the same key
        // by another text would give a wrong byte.
        if (entry->second.text != std::string_view(block.text).substr(piece.start, piece.end - piece.start) ||
            !layout.laid_out())
            continue;
        const auto bounds = *layout.bounds();
        if (!(bounds.top() <= y && y <= bounds.bottom()))
            continue;
        const auto index = layout.closest_index({bounds.left(), y});
        if (!index)
            continue;
        // The index is capped to the piece before its position is asked for, so offset and
        // distance describe the same character.
        const auto capped = std::min(*index, piece.end - piece.start);
        const auto position = layout.position_of(capped);
        if (!position || y - position->y < 0)
            continue;
        return FoundText{piece.start + capped, y - position->y};
    }
    return std::nullopt;
}

// The offset depends on the mode: for MeasuredRow it is the distance below the row's top at the
// drawing's natural size, for Weighted the pixels below the segment's top. Only Weighted fills the
// fraction.
struct FoundVisual {
    VisualMode mode = VisualMode::Weighted;
    float offset = 0;
    float fraction = 0;
    std::size_t line = 0;  // of the block's text
};

// The row whose measured top is the greatest at or above q; the later row on ties.
std::optional<std::size_t> measured_row(const std::vector<std::optional<float>>& tops, float q)
{
    std::optional<std::size_t> row;
    for (std::size_t k = 0; k < tops.size(); ++k)
        if (tops[k] && *tops[k] <= q && (!row || *tops[k] >= *tops[*row]))
            row = k;
    return row;
}

// Turns s, the pixels below the segment's top, into a line and a place within it. Measured rows
// are preferred, then line weights, then the plain share of the height.
std::optional<FoundVisual> visual_in_segment(const VisualAnchorSegment& segment, const VisualAnchorLayout& entry,
                                             float s)
{
    const float height = entry.bounds.size.height;
    const auto& geometry = entry.geometry;
    const auto& weights = segment.weights;
    // A row's index is used as a line number, so measured rows serve only when there is exactly
    // one for each weighted line.
    if (weights && geometry && geometry->row_tops && geometry->row_tops->size() == weights->weights.size() &&
        geometry->natural_height > 0) {
        const float natural = geometry->natural_height;
        const float scale = (height - weights->top_padding - weights->bottom_padding) / natural;
        if (!std::isfinite(scale) || scale <= 0)
            return std::nullopt;
        // Undoes padding and scaling. With height 220, paddings of 10 and natural height 400 the
        // scale is 0.5, so s = 60 gives q = 100; with row tops 0, 80 and 160 that is row 1, offset
        // 20.
        const float q = std::clamp((s - weights->top_padding) / scale, 0.f, natural);
        const auto row = measured_row(*geometry->row_tops, q);
        if (!row)
            return std::nullopt;
        return FoundVisual{VisualMode::MeasuredRow, q - *(*geometry->row_tops)[*row], 0, *row};
    }
    const float plain = std::clamp(s / height, 0.f, 1.f);
    LineAnchor at{0, plain};
    // Without usable weights the segment counts as one line, 0, and the fraction is that of its
    // whole height.
    if (const auto combined = visual_line_weights(weights, geometry))
        at = weighted_line_anchor(*combined, height, s).value_or(LineAnchor{0, plain});
    return FoundVisual{VisualMode::Weighted, s, at.fraction, at.line};
}

std::optional<FoundVisual> find_visual_anchor(const BlockAnchorText& block, const VisualLayouts* layouts, float y)
{
    if (!layouts)
        return std::nullopt;
    for (const auto& segment : block.segments) {
        const auto entry = layouts->find(segment.key);
        if (entry == layouts->end())
            continue;
        const float height = entry->second.bounds.size.height;
        const float top = entry->second.bounds.top();
        // Written as negations so that a NaN height or edge is skipped too; a height above zero
        // also keeps the later division by it valid.
        if (!(height > 0) || !(top <= y && y <= top + height))
            continue;
        if (auto found = visual_in_segment(segment, entry->second, y - top)) {
            found->line += breaks_before(block.text, segment.start);
            return found;
        }
    }
    return std::nullopt;
}

// Steps 3 to 9 of taking the anchor: the place inside block i at the top edge.
std::optional<ScrollAnchor> take_anchor(const ShownDocument& shown, std::size_t i)
{
    const auto bounds = shown.item_bounds ? shown.item_bounds(i) : std::nullopt;
    if (!bounds || !(bounds->size.height > 0))
        return std::nullopt;
    const float height = bounds->size.height;
    // The top edge of the list in the coordinates of the measured layouts: the item's top plus how
    // far the list is scrolled into it.
    const float y = bounds->top() + shown.scroll_top.offset_in_item;
    const auto& block = shown.doc.blocks[i];
    auto text = shown.block_text(block, i == 0, i + 1 == shown.doc.blocks.size());
    const auto text_anchor = find_text_anchor(text, shown.text_layouts, y);
    const auto visual = find_visual_anchor(text, shown.visual_layouts, y);

    ScrollAnchor anchor;
    // A block with a visual at the edge is held by lines even if it is not code-like, because the
    // visual's place is known as a line.
    anchor.units = visual || drawn_by_lines(block) ? AnchorUnits::Lines : AnchorUnits::Characters;
    const auto units = scroll_anchor_unit_count(anchor.units, text.text);
    if (units == 0)
        return std::nullopt;
    anchor.pixel_offset = std::clamp(shown.scroll_top.offset_in_item, 0.f, height);
    anchor.height = height;
    std::size_t unit = 0;
    if (visual) {
        unit = visual->line;
        anchor.fraction = visual->fraction;
        anchor.visual_mode = visual->mode;
        anchor.visual_offset = visual->offset;
        anchor.visual = true;
    } else {
        const auto weighted =
            text.line_weights ? weighted_line_anchor(*text.line_weights, height, anchor.pixel_offset) : std::nullopt;
        if (weighted) {
            unit = weighted->line;
            anchor.fraction = weighted->fraction;
        } else {
            // Without weights each unit gets an equal share. Height 100 with 4 units and offset 60
            // gives 25 each, so unit 2 and fraction 0.4.
            const float per = height / static_cast<float>(units);
            // An offset equal to the height would give a unit one past the end, hence the cap.
            unit = std::min(units - 1, static_cast<std::size_t>(std::floor(anchor.pixel_offset / per)));
            anchor.fraction = (anchor.pixel_offset - per * static_cast<float>(unit)) / per;
        }
    }
    anchor.unit_offset = unit_start(anchor.units, text.text, unit);
    // With no text layout at the edge, the start of the unit stands in for the byte, and
    // text_anchor records that it was not measured.
    anchor.text_offset = text_anchor ? text_anchor->offset : anchor.unit_offset;
    anchor.text_anchor = text_anchor.has_value();
    anchor.text_distance = text_anchor ? text_anchor->distance : 0;
    // The text is moved out last, since unit_start above still reads it.
    anchor.text = std::move(text.text);
    anchor.line_weights = std::move(text.line_weights);
    return anchor;
}

// Needs scroll_top.item to be a block of the shown document, which rebase_scroll_top checks first.
TakenAnchor take(const ShownDocument& shown)
{
    TakenAnchor taken;
    const auto i = shown.scroll_top.item;
    count_copies(shown.doc, i, taken);
    taken.start = unit_start(AnchorUnits::Lines, shown.text,
                             std::visit([](const auto& b) { return b.line; }, shown.doc.blocks[i].value));
    taken.anchor = take_anchor(shown, i);
    return taken;
}

// The new anchor for byte `x` of block text `block`, with what the old anchor knew.
RebasedScrollAnchor rebased_anchor(const ScrollAnchor& old, const BlockAnchorText& block, std::size_t x,
                                   std::size_t unit, std::size_t unit_count, float height)
{
    // Text and visual restorations are made only for what the old anchor had measured. kept_offset
    // stays unset here; carry_into fills it for an unchanged block.
    RebasedScrollAnchor out;
    if (old.text_anchor)
        out.text = text_layout_restoration(old.text_distance, block, x);
    if (old.visual)
        out.visual = visual_layout_restoration(old.fraction, old.visual_offset, block, x, old.visual_mode);
    out.line_weights = block.line_weights;
    out.unit = unit;
    out.unit_count = unit_count;
    out.fraction = old.fraction;
    out.height = height;
    return out;
}

// A candidate block of the new document, with the units it counts.
struct Candidate {
    std::size_t index = 0;
    BlockAnchorText text;
    std::size_t units = 0;
};

// Characters need a text piece whose layout can be measured, lines a block that is drawn by lines,
// has line weights or has a visual segment. Other blocks cannot take over an anchor of that unit.
bool anchorable(const Block& block, const BlockAnchorText& text, AnchorUnits units)
{
    if (units == AnchorUnits::Characters)
        return !text.pieces.empty();
    return drawn_by_lines(block) || text.line_weights || !text.segments.empty();
}

// An empty span also counts as sharing, as front() is then never reached.
bool share_lines(const Doc& doc, std::span<const std::size_t> blocks)
{
    return std::all_of(blocks.begin(), blocks.end(),
                       [&](std::size_t j) { return lines_of(doc, j) == lines_of(doc, blocks.front()); });
}

// Lines without their breaks, none after a final break.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The unit of the joined candidates that the old unit t became.
std::size_t mapped_unit(const ScrollAnchor& old, std::span<const Candidate> kept, std::size_t t)
{
    // The texts are joined without a separator, so the units of one candidate follow directly on
    // those before it; match_by_text relies on this when it turns the result back into a block.
    if (old.units == AnchorUnits::Characters) {
        const auto old_chars = text_characters(old.text);
        std::u32string joined;
        for (const auto& candidate : kept)
            joined += text_characters(candidate.text.text);
        const auto ops = sequence_diff::diff_characters(old_chars, joined);
        return map_position(ops, std::min(t, old_chars.size()), joined.size());
    }
    // The split lines are views into old.text and the candidates' texts, which must outlive the
    // diff.
    const auto old_lines = split_lines(old.text);
    std::vector<std::string_view> joined;
    for (const auto& candidate : kept) {
        const auto lines = split_lines(candidate.text.text);
        joined.insert(joined.end(), lines.begin(), lines.end());
    }
    const auto ops = sequence_diff::diff_strings(old_lines, joined);
    return map_position(ops, std::min(t, old_lines.size()), joined.size());
}

// Step 3 of choosing the new block: the old text found among the joined texts of the candidates.
std::optional<RebasedScrollTop> match_by_text(const ScrollAnchor& old, const Doc& doc, const BlockTextOf& block_text,
                                              std::span<const std::size_t> candidates)
{
    // Used when an edit leaves several blocks where the old one stood, for example a paragraph
    // split in two. The line of the old block's start would name the first of them even if the
    // reader was in the second.
    std::vector<Candidate> kept;
    for (const auto j : candidates) {
        auto text = block_text(doc.blocks[j], j == 0, j + 1 == doc.blocks.size());
        if (!anchorable(doc.blocks[j], text, old.units))
            continue;
        const auto units = scroll_anchor_unit_count(old.units, text.text);
        if (units > 0)
            kept.push_back({j, std::move(text), units});
    }
    std::vector<std::size_t> kept_indices;
    for (const auto& candidate : kept)
        kept_indices.push_back(candidate.index);
    const auto old_units = scroll_anchor_unit_count(old.units, old.text);
    // With fewer than two usable blocks, or all on the same lines, the match by line and copy
    // number decides instead.
    if (kept.size() < 2 || share_lines(doc, kept_indices) || old_units == 0)
        return std::nullopt;

    const auto t = units_before(old.units, old.text, old.text_offset);
    const auto mapped = mapped_unit(old, kept, t);
    std::size_t before = 0;
    const Candidate* chosen = &kept.back();
    for (const auto& candidate : kept) {
        // Finds the candidate that holds the mapped unit. With 10, 20 and 5 units, unit 12 falls
        // in the second block as its unit 2.
        if (before + candidate.units > mapped) {
            chosen = &candidate;
            break;
        }
        // The last block's units are left out of the sum, so a position at the very end stays in
        // that block: with 10, 20 and 5 units, unit 35 becomes its unit 5, not 0.
        if (&candidate != &kept.back())
            before += candidate.units;
    }
    const auto unit = std::min(mapped - std::min(mapped, before), chosen->units);
    const auto start = unit_start(old.units, chosen->text.text, unit);
    // The new block has no height yet, so the old one is scaled by the units: 300 pixels for 30
    // units give 100 pixels for a block of 10.
    const float estimate = old.height * static_cast<float>(chosen->units) / static_cast<float>(old_units);
    auto anchor = rebased_anchor(old, chosen->text, start, unit, chosen->units, estimate);
    const float per = estimate / static_cast<float>(chosen->units);
    const auto position = chosen->text.line_weights
                              ? weighted_line_position(*chosen->text.line_weights, unit, estimate, old.fraction)
                              : std::nullopt;
    const float offset = position ? estimate * *position : per * static_cast<float>(unit) + old.fraction * per;
    return RebasedScrollTop{{chosen->index, std::clamp(offset, 0.f, estimate)}, std::move(anchor)};
}

// The new blocks whose source lines overlap those the old block stood on, after the edit.
std::vector<std::size_t> edited_candidates(const ShownDocument& shown, std::string_view new_text, const Doc& new_doc,
                                           std::span<const sequence_diff::Op> ops)
{
    // Maps the old block's lines through the diff as a byte range, from the start of its first
    // line to the start of the line after its last, then collects the blocks touching the mapped
    // lines.
    const auto range = lines_of(shown.doc, shown.scroll_top.item);
    if (!range)
        return {};
    const auto from = unit_start(AnchorUnits::Lines, shown.text, range->first);
    const auto to = unit_start(AnchorUnits::Lines, shown.text, range->second + 1);
    const auto b0 = map_position(ops, from, new_text.size());
    const auto b1 = map_position(ops, to, new_text.size());
    // An empty range means that the old lines left no text behind, so no block descends from them.
    if (b0 >= b1)
        return {};
    const auto a = breaks_before(new_text, b0);
    const auto b = breaks_before(new_text, b1) + (new_text[b1 - 1] != '\n' ? 1 : 0);
    std::vector<std::size_t> out;
    for (std::size_t j = 0; j < new_doc.blocks.size() && j < new_doc.lines.size(); ++j)
        if (new_doc.lines[j].second >= a && new_doc.lines[j].first < b)
            out.push_back(j);
    return out;
}

// Step 4: the block that holds the old block's first line, the same copy of a repeated one.
std::optional<std::size_t> match_by_line(const TakenAnchor& taken, const Doc& doc, std::uint64_t line)
{
    const auto holds = [&](std::size_t j) {
        return j < doc.lines.size() && doc.lines[j].first <= line && line <= doc.lines[j].second;
    };
    // A block that shared its lines is first sought among blocks of equal content, so that a
    // changed neighbour on the same lines does not shift the count.
    if (taken.reference) {
        std::size_t count = 0;
        for (std::size_t j = 0; j < doc.blocks.size(); ++j) {
            if (!holds(j) || normalized(doc.blocks[j]) != *taken.reference)
                continue;
            if (count++ == taken.equal_copies_before)
                return j;
        }
    }
    // Otherwise the position among the blocks on that line decides. If fewer are left than stood
    // before the old one, the last of them is taken; none gives nullopt.
    std::optional<std::size_t> last;
    std::size_t count = 0;
    for (std::size_t j = 0; j < doc.blocks.size(); ++j) {
        if (!holds(j))
            continue;
        if (count++ == taken.copies_before)
            return j;
        last = j;
    }
    return last;
}

std::size_t last_block_starting_by(const Doc& doc, std::uint64_t line)
{
    std::size_t found = 0;
    for (std::size_t j = 0; j < doc.blocks.size(); ++j)
        if (std::visit([](const auto& b) { return b.line; }, doc.blocks[j].value) <= line)
            found = j;
    return found;
}

// Steps 6 to 10: the old anchor carried into the chosen block j.
RebasedScrollTop carry_into(const ScrollAnchor& old, const Doc& doc, const BlockTextOf& block_text, std::size_t j)
{
    // The fallback is the top of block j without an anchor, so nothing is left to restore after
    // layout.
    const RebasedScrollTop unplaced{{j, 0}, std::nullopt};
    const auto& block = doc.blocks[j];
    const auto text = block_text(block, j == 0, j + 1 == doc.blocks.size());
    const auto units = scroll_anchor_unit_count(old.units, text.text);
    if (!anchorable(block, text, old.units) || units == 0)
        return unplaced;
    const auto rebased = rebase_text_offset(old.text, text.text, old.text_offset);
    if (!rebased)
        return unplaced;
    const auto unit =
        old.units == AnchorUnits::Characters ? rebased->character : breaks_before(text.text, rebased->byte);
    // If neither text nor weights changed, the old pixel offset is kept as it was, with no detour
    // through unit and fraction that could shift the view slightly.
    const bool identical = text.text == old.text && text.line_weights == old.line_weights;
    auto anchor = rebased_anchor(old, text, rebased->byte, unit, units, old.height);
    float offset = old.pixel_offset;
    if (identical) {
        anchor.kept_offset = old.pixel_offset;
    } else {
        offset = anchor.pixel_offset(old.height);
    }
    // Clamped to the old height, as the new one is not known before layout.
    return {{j, std::clamp(offset, 0.f, old.height)}, std::move(anchor)};
}

// The piece for byte x: the one holding it, the only one, or the nearest (the first on ties).
const TextPiece* piece_for(const std::vector<TextPiece>& pieces, std::size_t x)
{
    // Both ends count as inside, so a byte on the border of two touching pieces goes to the first.
    for (const auto& piece : pieces)
        if (piece.start <= x && x <= piece.end)
            return &piece;
    if (pieces.size() == 1)
        return &pieces.front();
    const TextPiece* nearest = nullptr;
    std::size_t best = 0;
    for (const auto& piece : pieces) {
        // The first loop has ruled out pieces holding x, so neither unsigned difference can wrap.
        // For pieces 0 to 5 and 8 to 12, x = 6 picks the first and x = 7 the second.
        const auto distance = x < piece.start ? piece.start - x : x - piece.end;
        if (!nearest || distance < best) {
            nearest = &piece;
            best = distance;
        }
    }
    return nearest;
}

// The reverse of visual_in_segment, against the segment's present size. Row top 80 and offset 20
// with scale 0.75 and top padding 10 give 85 pixels below its top, which is added so that the
// result is in the coordinates of the item bounds.
std::optional<float> restored_visual(const VisualRestoration& visual, const VisualAnchorLayout& entry)
{
    const float height = entry.bounds.size.height;
    const float top = entry.bounds.top();
    const auto& geometry = entry.geometry;
    const auto& weights = visual.line_weights;
    if (visual.mode == VisualMode::MeasuredRow && weights && geometry && geometry->row_tops &&
        geometry->row_tops->size() == weights->weights.size() && geometry->natural_height > 0 &&
        visual.line < geometry->row_tops->size() && (*geometry->row_tops)[visual.line]) {
        const float natural = geometry->natural_height;
        const float scale = (height - weights->top_padding - weights->bottom_padding) / natural;
        if (std::isfinite(scale) && scale > 0) {
            const float row_top = *(*geometry->row_tops)[visual.line];
            return weights->top_padding + scale * std::clamp(visual.offset + row_top, 0.f, natural) + top;
        }
    }
    // Also reached by a measured-row place whose rows can no longer be used; it carries fraction
    // 0.
    const auto combined = visual_line_weights(weights, geometry);
    const auto position =
        combined ? weighted_line_position(*combined, visual.line, height, visual.fraction) : std::nullopt;
    return height * position.value_or(std::clamp(visual.fraction, 0.f, 1.f)) + top;
}

}  // namespace

// Tries the kept offset first, valid only at the very height it was taken at, then the line
// weights, then equal units. Height 200 with 8 units, unit 3 and fraction 0.5 gives 87.5.
float RebasedScrollAnchor::pixel_offset(float item_height) const
{
    const float h = std::max(item_height, 0.f);
    if (h == height && kept_offset)
        return std::clamp(*kept_offset, 0.f, h);
    if (line_weights)
        if (const auto position = weighted_line_position(*line_weights, unit, h, fraction))
            return std::clamp(h * *position, 0.f, h);
    if (unit_count == 0)
        return 0;
    const float per = h / static_cast<float>(unit_count);
    return std::clamp(per * static_cast<float>(unit) + fraction * per, 0.f, h);
}

// Clears the source lines in place, down through quotes, callouts, footnotes and list items. A
// nested line left set would make equal blocks on different lines compare as different.
void normalize_block_anchor(Block& block)
{
    std::visit(
        [](auto& value) {
            using B = std::decay_t<decltype(value)>;
            value.line = 0;
            if constexpr (std::is_same_v<B, Quote> || std::is_same_v<B, Callout> || std::is_same_v<B, Footnote>) {
                for (auto& child : value.blocks)
                    normalize_block_anchor(child);
            } else if constexpr (std::is_same_v<B, List>) {
                for (auto& item : value.items) {
                    item.line = 0;
                    for (auto& child : item.blocks)
                        normalize_block_anchor(child);
                }
            }
        },
        block.value);
}

// Puts the byte into the piece's own offsets: one before the piece becomes 0, one past it the
// piece's length. The piece's text is copied along so that a later layout can be checked against
// it.
std::optional<TextRestoration> text_layout_restoration(float distance, const BlockAnchorText& block, std::size_t byte)
{
    const auto* piece = piece_for(block.pieces, byte);
    // A piece that is out of range or cuts a character gives no restoration.
    if (!piece || piece->start > piece->end || piece->end > block.text.size() ||
        !is_char_boundary(block.text, piece->start) || !is_char_boundary(block.text, piece->end))
        return std::nullopt;
    const auto length = piece->end - piece->start;
    const auto index = byte < piece->start ? 0 : std::min(byte - piece->start, length);
    return TextRestoration{piece->key, block.text.substr(piece->start, length), index, distance};
}

// Takes the first segment holding the byte, ends included, and counts the line from that segment's
// start, the reverse of what find_visual_anchor adds.
std::optional<VisualRestoration> visual_layout_restoration(float fraction, float offset, const BlockAnchorText& block,
                                                           std::size_t byte, VisualMode mode)
{
    for (const auto& segment : block.segments) {
        if (!(segment.start <= byte && byte <= segment.end) || segment.end > block.text.size())
            continue;
        const auto within =
            std::string_view(block.text).substr(segment.start, std::min(byte, segment.end) - segment.start);
        const auto line = static_cast<std::size_t>(std::count(within.begin(), within.end(), '\n'));
        return VisualRestoration{segment.key, segment.weights, mode, offset, line, fraction};
    }
    return std::nullopt;
}

// The ops must lead from shown.text to new_text, since old bytes are mapped through them. The
// returned offset is an estimate wherever the block changed.
RebasedScrollTop rebase_scroll_top(const ShownDocument& shown, std::string_view new_text, const Doc& new_doc,
                                   std::span<const sequence_diff::Op> ops)
{
    const auto top = shown.scroll_top;
    // Covers an empty document and a list scrolled past its last block: there is no block to hold
    // on to, so the position stays as it is.
    if (top.item >= shown.doc.blocks.size())
        return {top, std::nullopt};
    const auto taken = take(shown);
    // The line on which the start of the old block's first line now stands.
    const auto line = breaks_before(new_text, map_position(ops, taken.start, new_text.size()));
    if (taken.anchor) {
        const auto candidates = edited_candidates(shown, new_text, new_doc, ops);
        if (candidates.size() >= 2 && !share_lines(new_doc, candidates))
            if (auto matched = match_by_text(*taken.anchor, new_doc, shown.block_text, candidates))
                return std::move(*matched);
    }
    const auto chosen = match_by_line(taken, new_doc, line);
    // No new block covers that line, for instance when the block was deleted and a blank line is
    // left; the view goes to the top of the last block starting at or before it.
    if (!chosen)
        return {{new_doc.blocks.empty() ? 0 : last_block_starting_by(new_doc, line), 0}, std::nullopt};
    // With nothing measured, the block is still followed and the raw pixel offset is reused.
    if (!taken.anchor)
        return {{*chosen, top.offset_in_item}, std::nullopt};
    return carry_into(*taken.anchor, new_doc, shown.block_text, *chosen);
}

// To be called after a frame has laid the list out. Waiting is the one result that keeps a pending
// restoration, so a later frame can try again.
Restored finish_scroll_restoration(std::optional<PendingScrollRestoration>& pending, const LaidOutDocument& shown)
{
    if (!pending)
        return Restored::Nothing;
    // Anything but the restoration moving the list (a wheel, a key, a reveal) means the reader
    // went elsewhere: placing the old place now would undo that.
    if (pending->generation != shown.generation || shown.following ||
        shown.list.logical_scroll_top() != pending->scroll_top) {
        pending.reset();
        return Restored::Dropped;
    }
    const auto item = pending->scroll_top.item;
    const auto bounds = shown.list.item_bounds(item);
    if (!bounds) {
        pending.reset();
        return Restored::Dropped;
    }
    const float item_top = bounds->top();
    const float height = bounds->size.height;
    const auto& anchor = pending->anchor;
    std::optional<float> offset;
    // The text layout is the most exact source and goes first, but only if it was made for the
    // expected text; the visual is tried when it gives no offset.
    if (anchor.text && shown.text_layouts) {
        const auto entry = shown.text_layouts->find(anchor.text->key);
        if (entry != shown.text_layouts->end() && entry->second.text == anchor.text->text && entry->second.layout &&
            entry->second.layout->laid_out())
            if (const auto position = entry->second.layout->position_of(anchor.text->index))
                offset = std::min(height, std::max(position->y + anchor.text->distance - item_top, 0.f));
    }
    if (!offset && anchor.visual && shown.visual_layouts) {
        const auto entry = shown.visual_layouts->find(anchor.visual->key);
        if (entry != shown.visual_layouts->end())
            if (const auto y = restored_visual(*anchor.visual, entry->second))
                offset = std::min(height, std::max(*y - item_top, 0.f));
    }
    // At an unchanged height the kept offset wins over the measured one, so an unedited block does
    // not move at all.
    if (offset) {
        if (height == anchor.height && anchor.kept_offset)
            offset = anchor.kept_offset;
    } else if (anchor.text || anchor.visual) {
        // A layout was expected but is not usable yet. Scrolling by estimate now would end the
        // restoration before the exact place can be measured.
        return Restored::Waiting;
    } else {
        offset = anchor.pixel_offset(height);
    }
    // The reset destroys what `anchor` refers to; item and offset are copies and can still be
    // used.
    pending.reset();
    shown.list.scroll_to({item, *offset});
    return Restored::Scrolled;
}

}  // namespace orv::markdown
