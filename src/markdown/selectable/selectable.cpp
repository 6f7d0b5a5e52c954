/*
 * Joins the words of a parsed document into one string and lets the pointer select bytes of it.
 * The builder walks the block tree in document order, appends each piece and files its range under
 * the address of the node it came from; finish() then moves string, arena and map together into a
 * SelectionContent. Elements made from that content share the string, turn pointer positions into
 * byte indices of their own piece and pass them on with the piece's start and end. The selection
 * functions below work on plain offsets into the joined string.
 */
#include "markdown/selectable/selectable.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "base/utf8_text.h"
#include "framework/window.h"
#include "markdown/diagrams.h"
#include "markdown/render/render.h"

namespace orv::markdown {

namespace fs = std::filesystem;
namespace fw = orv::framework;

namespace {

// The kind stands beside an address in every key, so an object and its first member, which may
// share an address, still get separate entries. A lookup has to use the same pair the builder
// stored.
constexpr std::uint8_t runs_kind = 0;
constexpr std::uint8_t text_kind = 1;
// For text composed during the walk or standing for a picture: the key then holds the address of
// the block, item or reference it belongs to.
constexpr std::uint8_t derived_kind = 2;

std::string reference_anchor_text(const TaskRef& reference)
{
    const auto number = std::to_string(reference.number);
    switch (reference.kind) {
    case TaskRef::Kind::Pr:
        return "task-pr:" + number;
    case TaskRef::Kind::Mr:
        return "task-mr:" + number;
    case TaskRef::Kind::PrAt:
        return "task-pr:" + number + "@" + reference.text;
    case TaskRef::Kind::MrAt:
        return "task-mr:" + number + "@" + reference.text;
    case TaskRef::Kind::Commit:
        break;
    }
    return "task-commit:" + reference.text;
}

// Lines split at "\n" without an empty one after a final "\n"; at least one.
std::size_t source_lines(std::string_view source)
{
    // "a\nb\n" counts two newlines and adds nothing, "a\nb" counts one and adds one: two lines
    // each. An empty source counts zero and is raised to one below.
    auto lines = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
    if (!source.empty() && source.back() != '\n')
        ++lines;
    return std::max<std::size_t>(lines, 1);
}

// What stands for a diagram whose rows cannot be told: its source, a line each.
constexpr float unread_top_padding = 35;
constexpr float unread_bottom_padding = 13;
// Below a diagram's last row its frame pads it.
constexpr float diagram_frame_padding = 14;

}  // namespace

// The separator stays outside the returned range: with "ab" already there, pushing "cd" makes
// "ab\n\ncd" and returns {4, 6}. An empty text is not refused here and would still add a
// separator.
ByteRange SelectionContentBuilder::push_text(std::string_view text)
{
    if (!m_text.empty())
        m_text += "\n\n";
    const auto start = m_text.size();
    m_text += text;
    return {start, m_text.size()};
}

std::optional<ByteRange> SelectionContentBuilder::push_range(std::uint8_t kind, const void* identity,
                                                             std::string_view text)
{
    // Tested before push_text, which would leave a separator behind for nothing.
    if (text.empty())
        return std::nullopt;
    const auto range = push_text(text);
    // A repeated key replaces only the map entry; the bytes pushed earlier stay in the string.
    m_ranges.insert_or_assign(AnchorKey{kind, identity}, range);
    return range;
}

std::optional<ByteRange> SelectionContentBuilder::push_runs(const Runs& runs, bool with_status,
                                                            const StatusMap* statuses)
{
    // Whether the runs show any text is known only after writing them, so the size without the
    // separator is kept for taking it back.
    const auto before = m_text.size();
    if (!m_text.empty())
        m_text += "\n\n";
    const auto start = m_text.size();
    append_display_text(m_text, runs, with_status, statuses);
    // With "ab" there the separator moves the start to 4; if nothing follows, the size is still 4
    // and the string is cut back to 2.
    if (m_text.size() == start) {
        m_text.resize(before);
        return std::nullopt;
    }
    const ByteRange range{start, m_text.size()};
    m_ranges.insert_or_assign(AnchorKey{runs_kind, &runs}, range);
    return range;
}

// Quotes, callouts and footnotes come back here through block() with their own children, so nested
// pieces land between those of their neighbours, in document order.
void SelectionContentBuilder::blocks(std::span<const Block> blocks, const StatusMap* statuses,
                                     const std::optional<fs::path>& base, bool anchor_mode)
{
    // A document has about two pieces a block; growing the map on the way costs more than the walk.
    if (m_ranges.empty())
        m_ranges.reserve(blocks.size() * 2);
    for (const auto& each : blocks)
        block(each, statuses, base, anchor_mode);
}

// Appends the text of one block. The branch taken also decides the key: the runs or string stored
// inside the block, or the block itself where the text is put together here. Diagrams and local
// images are pictures with no words to select, so they push text only in anchor mode and are
// recorded as segments, not in the range map.
void SelectionContentBuilder::block(const Block& block, const StatusMap* statuses, const std::optional<fs::path>& base,
                                    bool anchor_mode)
{
    std::visit(
        [&](const auto& value) {
            using B = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<B, Heading> || std::is_same_v<B, Paragraph>) {
                push_runs(value.runs, true, statuses);
            } else if constexpr (std::is_same_v<B, Code>) {
                push_range(text_kind, &value.code, value.code);
            } else if constexpr (std::is_same_v<B, LinkedCode>) {
                // Missing code adds no text and no range, so a later lookup of its key finds
                // nothing.
                if (!value.missing)
                    push_range(text_kind, &value.text, value.text);
            } else if constexpr (std::is_same_v<B, Html>) {
                push_range(text_kind, &value.html, value.html);
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                push_range(text_kind, &value.text, value.text);
            } else if constexpr (std::is_same_v<B, Mermaid>) {
                // Returns from the lambda only: this block is skipped and the walk goes on with
                // the next.
                if (!anchor_mode)
                    return;
                // An unreadable diagram weighs a line per source line.
                if (const auto diagram = diagram_anchor_text(value, false, false)) {
                    const auto [start, end] = push_text(diagram->text);
                    // Without weights the text stays in the string but gets no segment. The
                    // frame's own padding is taken off the bottom one and the result held at zero:
                    // 20 leaves 6, 10 leaves 0.
                    if (!diagram->weights.empty())
                        m_segments.push_back(
                            {{derived_kind, &block},
                             LineWeights{diagram->weights, diagram->top_padding,
                                         std::max(diagram->bottom_padding - diagram_frame_padding, 0.f)},
                             start,
                             end});
                    return;
                }
                const auto [start, end] = push_text(value.source);
                // Equal weights share the height between the paddings evenly: a source of "a\nb"
                // gives two lines of weight 1, half of it each.
                LineWeights weights{std::vector<float>(source_lines(value.source), 1.f), unread_top_padding,
                                    unread_bottom_padding};
                m_segments.push_back({{derived_kind, &block}, std::move(weights), start, end});
            } else if constexpr (std::is_same_v<B, Quote>) {
                blocks(value.blocks, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, Callout>) {
                // The title goes in before the children, so a selection running down the callout
                // takes it first.
                push_range(derived_kind, &block, callout_title(value));
                blocks(value.blocks, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, List>) {
                for (const auto& item : value.items)
                    list_item(item, statuses, base, anchor_mode);
            } else if constexpr (std::is_same_v<B, Table>) {
                // Each cell is a piece of its own, header first and then row by row, so cells "a"
                // and "b" are joined as "a\n\nb". Empty cells add nothing.
                for (const auto& cell : value.header)
                    push_runs(cell, true, statuses);
                for (const auto& row : value.rows)
                    for (const auto& cell : row)
                        push_runs(cell, true, statuses);
            } else if constexpr (std::is_same_v<B, Image>) {
                // An image that resolves to a local path is treated as a picture. Any other is
                // represented by words: its URL alone, or the alternative text, a dash and the
                // URL.
                if (const auto local = local_image_path(value.url, base)) {
                    if (!anchor_mode)
                        return;
                    const auto [start, end] = push_text("image:" + local->string());
                    // No weights, since a picture has no lines to tell apart; the segment covers
                    // the whole "image:" text.
                    m_segments.push_back({{derived_kind, &block}, std::nullopt, start, end});
                    return;
                }
                push_range(derived_kind, &block, value.alt.empty() ? value.url : value.alt + " \u2014 " + value.url);
            } else if constexpr (std::is_same_v<B, Footnote>) {
                push_range(derived_kind, &block, "[" + value.label + "]");
                blocks(value.blocks, statuses, base, anchor_mode);
            } else {
                // A rule adds no text. The assertion stops the build when a block type is added
                // without a branch above, where its words would otherwise silently be left out.
                static_assert(std::is_same_v<B, Rule>);
            }
        },
        block.value);
}

// Pushes the children of an item in order. Only its first paragraph is special, and only when the
// item has references: it is written without status and, in anchor mode, followed by one text and
// one segment for each reference.
void SelectionContentBuilder::list_item(const ListItem& item, const StatusMap* statuses,
                                        const std::optional<fs::path>& base, bool anchor_mode)
{
    // The first paragraph of an item with references draws its chips beside it, not its words.
    bool chips_left = !item.task_refs.empty();
    for (const auto& child : item.blocks) {
        const auto* paragraph = std::get_if<Paragraph>(&child.value);
        if (!paragraph) {
            block(child, statuses, base, anchor_mode);
            continue;
        }
        // Read before the flag is cleared, so that later paragraphs are treated as ordinary ones.
        // Children of other types leave the flag alone.
        const bool first_with_chips = chips_left;
        chips_left = false;
        const auto range = push_runs(paragraph->runs, !first_with_chips, statuses);
        if (!first_with_chips || !anchor_mode)
            continue;
        for (const auto& reference : item.task_refs) {
            const auto [start, end] = push_text(reference_anchor_text(reference));
            m_segments.push_back({{derived_kind, &reference}, std::nullopt, start, end});
        }
        // The item's segment reuses the bytes of its paragraph and adds none. It is stored after
        // the chips though it starts before them, so segments are not sorted by start. A paragraph
        // without text has no range to give.
        if (range)
            m_segments.push_back({{derived_kind, &item}, std::nullopt, range->first, range->second});
    }
}

// Moving the arena's pointer leaves the resource itself where it is, so the map's entries and
// allocator stay valid in the new owner. The builder has given up its text and arena and must not
// be used for more pushes.
SelectionContent SelectionContentBuilder::finish() &&
{
    return SelectionContent(std::make_shared<const std::string>(std::move(m_text)), std::move(m_arena),
                            std::move(m_ranges));
}

// Keys are addresses inside the document, so it must stay in place, unmoved, for as long as ranges
// are looked up.
std::shared_ptr<const SelectionContent> build_selection_content(const Doc& doc, const StatusMap* statuses,
                                                                const std::optional<fs::path>& base)
{
    SelectionContentBuilder builder;
    builder.blocks(doc.blocks, statuses, base, false);
    return std::make_shared<const SelectionContent>(std::move(builder).finish());
}

// ---- the selection ----

namespace {

// Lets a unique_ptr release a UText through ICU's own call on every way out of word_segment.
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Answers ASCII without asking ICU. Beyond it the number categories are tested beside the
// alphabetic property, because characters such as a superscript two are numbers but not letters.
bool is_word_character(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const auto type = u_charType(static_cast<UChar32>(c));
    return u_isUAlphabetic(static_cast<UChar32>(c)) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
           type == U_OTHER_NUMBER;
}

// Tells words from the other segments: ICU cuts "foo bar" into "foo", " " and "bar", and reports
// the space just like the words.
bool has_word_character(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decode_utf8(text, at);
        if (is_word_character(c.code_point))
            return true;
        at += c.length;
    }
    return false;
}

// The word-break segment around `at`, the last one when `at` is the end; none when ICU cannot say.
std::optional<ByteRange> word_segment(std::string_view text, std::size_t at)
{
    // Creating the iterator is costly and it holds state, so each thread makes its own once. The
    // status covers creation only on the first call; later calls rely on the null test.
    UErrorCode status = U_ZERO_ERROR;
    thread_local const std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status))
        return std::nullopt;
    // Opened as UTF-8, so the iterator's boundaries are byte offsets and need no conversion.
    const std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    // Does nothing when opening has already failed, so the one check below covers both calls. The
    // iterator goes on referring to this text after the return, which is why every call sets its
    // own before asking for a boundary.
    iterator->setText(utext.get(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    // In "foo bar", offset 4 gives the boundary 7 and then 4, the word "bar"; offset 3 gives 4 and
    // then 3, the space. At the end no boundary follows, so the size stands in.
    const auto end =
        at < text.size() ? iterator->following(static_cast<std::int32_t>(at)) : static_cast<std::int32_t>(text.size());
    // The segment before the next boundary holds `at`; asking before `at` itself would step
    // back over a whole segment at a boundary and fail inside a character.
    const auto start = end == icu::BreakIterator::DONE ? end : iterator->preceding(end);
    // DONE is negative and would become a huge offset in the casts below.
    if (start == icu::BreakIterator::DONE || end == icu::BreakIterator::DONE || start > end)
        return std::nullopt;
    return ByteRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

}  // namespace

// Falls back to one character when the segment has no word character or ICU fails: in "foo bar",
// offset 1 gives {0, 3} and offset 3 gives {3, 4}.
ByteRange word_at(std::string_view text, std::size_t at)
{
    if (text.empty())
        return {0, 0};
    at = std::min(at, text.size());
    if (const auto segment = word_segment(text, at);
        segment && has_word_character(text.substr(segment->first, segment->second - segment->first)))
        return *segment;
    if (at == text.size()) {
        // Steps back over continuation bytes to the start of the last character: an "a" and a
        // three-byte dash make 4 bytes, so this goes from 3 to 1 and the result is {1, 4}.
        auto last = at - 1;
        while (last > 0 && !is_char_boundary(text, last))
            --last;
        return {last, text.size()};
    }
    return {at, at + decode_utf8(text, at).length};
}

// `index` counts from the start of the piece, while the offsets stored count from the start of the
// joined string. In a piece [10, 25) a double click at 4 on a word at 2 to 7 gives anchor 12, head
// 17 and origin 14.
TextSelection selection_after_press(const std::optional<TextSelection>& current,
                                    std::shared_ptr<const std::string> content, std::size_t start, std::size_t end,
                                    std::size_t index, int clicks, bool extend)
{
    start = std::min(start, content->size());
    end = std::min(end, content->size());
    // The subtraction is unsigned, so a reversed range is made empty here; otherwise it would wrap
    // to a huge length.
    const auto length = end < start ? 0 : end - start;
    const auto k = std::min(index, length);
    const auto at = start + k;
    TextSelection next{content, at, at, at, true};
    if (extend) {
        // Offsets mean the same bytes in any string with equal content, so a selection survives a
        // rebuild that changed no text. Comparing pointers first spares comparing the strings.
        // When they differ, the press leaves just a caret.
        const bool same = current && current->content && (current->content == content || *current->content == *content);
        if (same)
            next.anchor = current->anchor;
    } else if (clicks == 2) {
        // Only this piece is searched, so the word never reaches into the separator or a
        // neighbour.
        const auto [from, to] = word_at(std::string_view(*content).substr(start, length), k);
        next.anchor = start + from;
        next.head = start + to;
    } else if (clicks >= 3) {
        next.anchor = start;
        next.head = start + length;
    }
    return next;
}

std::optional<std::string> selected_text(const TextSelection& selection)
{
    if (!selection.content || selection.empty())
        return std::nullopt;
    const std::string_view text(*selection.content);
    const auto [from, to] = selection.range();
    // range() orders its ends, so testing the larger one against the size covers both.
    if (to > text.size() || !is_char_boundary(text, from) || !is_char_boundary(text, to))
        return std::nullopt;
    std::string out;
    out.reserve(to - from);
    constexpr std::string_view no_break_space = "\u00a0";
    for (auto at = from; at < to;) {
        // The look-ahead reads from the whole text, so the second test keeps a match inside the
        // selection. Other characters are copied byte by byte, which leaves longer ones intact.
        if (text.substr(at, no_break_space.size()) == no_break_space && at + no_break_space.size() <= to) {
            out += ' ';
            at += no_break_space.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// ---- the selectable text ----

std::optional<ByteRange> SelectionContent::range_of(const AnchorKey& key) const
{
    const auto found = ranges.find(key);
    if (found == ranges.end())
        return std::nullopt;
    return found->second;
}

// The element gets a share of the string, so its handlers can go on using it after this content is
// gone.
fw::AnyElement SelectionContent::element(SelectablePiece piece, const Style& style) const
{
    return std::make_unique<SelectableText>(std::move(piece), text, style);
}

namespace {

// Builds the text and its handlers. They hold the preview weakly and leave the selection alone
// once it is gone. The style must carry a focus handle, as it is dereferenced here.
fw::RichText selectable_rich_text(SelectablePiece piece, std::shared_ptr<const std::string> content, const Style& style)
{
    const auto [start, end] = piece.range;
    // Taken before the next statement moves the text out of the piece.
    const auto length = piece.text.size();
    auto text = fw::rich_text(std::move(piece.text), std::move(piece.runs));
    const auto layout = text.layout();
    // The caret nearest the pointer, never past the text.
    const auto index_at = [layout, length](fw::Point point) -> std::optional<std::size_t> {
        const auto index = layout->closest_index(point);
        if (!index)
            return std::nullopt;
        return std::min(*index, length);
    };
    auto ranges = std::make_shared<const Ranges>(std::move(piece.ranges));
    // Ranges are half-open, so the caret position just after a link is no longer on it. The index
    // found also picks the target at the same position in the piece's targets.
    const auto range_at = [ranges](std::size_t index) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < ranges->size(); ++i)
            if (index >= (*ranges)[i].first && index < (*ranges)[i].second)
                return i;
        return std::nullopt;
    };
    auto built =
        std::move(text)
            .id(std::move(piece.id))
            .align(piece.align)
            .cursor_by_index([range_at, length](std::size_t index) {
                return range_at(std::min(index, length)) ? fw::CursorStyle::PointingHand : fw::CursorStyle::IBeam;
            })
            .on_mouse_down(fw::MouseButton::Left,
                           [preview = style.preview, focus = *style.focus, content, index_at, start,
                            end](const fw::MouseDownEvent& event, fw::Window& window, fw::App& app) {
                               window.focus(focus);
                               // A press the layout cannot place counts as one at the start of the
                               // piece.
                               const auto index = index_at(event.position).value_or(0);
                               if (const auto actions = preview.lock())
                                   actions->begin_selection(content, start, end, index, event.click_count,
                                                            event.modifiers.shift, app);
                               // The preview's own press would clear what was just selected.
                               window.stop_propagation();
                           })
            .on_held_move([preview = style.preview, index_at, start, end](const fw::MouseMoveEvent& event, fw::Window&,
                                                                          fw::App& app) {
                if (event.pressed != fw::MouseButton::Left)
                    return;
                // Unlike the press there is no fallback: a move that cannot be placed leaves the
                // head where it was.
                const auto index = index_at(event.position);
                const auto actions = preview.lock();
                if (index && actions)
                    actions->drag_selection(start, end, *index, app);
            });
    // Without ranges there is nothing to follow, so no release handler is attached.
    if (ranges->empty())
        return built;
    return std::move(built).on_mouse_up(
        fw::MouseButton::Left, [preview = style.preview, layout, index_at, range_at, start,
                                targets = piece.targets](const fw::MouseUpEvent& event, fw::Window&, fw::App& app) {
            // The release reaches the pressed text wherever it lands: only one over it counts.
            const auto bounds = layout->bounds();
            if (event.click_count != 1 || event.modifiers.shift || !bounds || !bounds->contains(event.position))
                return;
            const auto index = index_at(event.position);
            const auto actions = preview.lock();
            // Asked with the offset in the joined string, and before the link lookup, so it is
            // asked for plain words too.
            if (!index || !actions || !actions->release_is_click(start + *index, app))
                return;
            if (const auto range = range_at(*index); range && *range < targets.size())
                activate_target(targets[*range], actions, app);
        });
}

}  // namespace

// Members are initialised in the order the class declares them, so the key is copied before the
// piece is moved into the text. Keep m_key declared ahead of m_text.
SelectableText::SelectableText(SelectablePiece piece, std::shared_ptr<const std::string> content, const Style& style)
    : m_key(piece.key), m_layouts(style.text_layouts),
      m_text(selectable_rich_text(std::move(piece), std::move(content), style))
{
}

fw::LayoutId SelectableText::request_layout(fw::FrameContext& cx)
{
    m_layout_id = m_text.request_layout(cx);
    return m_layout_id;
}

void SelectableText::prepaint(fw::Bounds bounds, fw::FrameContext& cx)
{
    m_text.prepaint(bounds, cx);
    // Each prepaint overwrites the entry of this key, so the map holds the latest layout. A style
    // without a map skips this.
    if (m_layouts)
        (*m_layouts)[m_key] = TextAnchorLayout{m_text.content(), m_text.layout()};
}

void SelectableText::paint(fw::Bounds bounds, fw::FrameContext& cx) { m_text.paint(bounds, cx); }

}  // namespace orv::markdown
