#pragma once
// The plain text of a whole rendered document as one string, in which every selectable text
// element owns a known byte range, so that a selection can start in one element and end in
// another and copy cuts one string. Run on a single block in anchor mode, the same walk tells
// the scroll code what text stands for the block and where its pictures lie.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/rich_text.h"
#include "markdown/document.h"
#include "markdown/render/inlines.h"
#include "markdown/tasks/tasks.h"

namespace orv::markdown {

// Relative heights of the lines of an element whose lines differ in height; a negative weight
// counts as 0. The paddings are pixels above the first line and below the last.
struct LineWeights {
    std::vector<float> weights;
    float top_padding = 0;
    float bottom_padding = 0;
    friend bool operator==(const LineWeights&, const LineWeights&) = default;
};

// A non-text element (a diagram, an image, a chip) and the bytes of the text that stand for it.
struct VisualAnchorSegment {
    AnchorKey key;
    std::optional<LineWeights> weights;
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const VisualAnchorSegment&, const VisualAnchorSegment&) = default;
};

// A large document has tens of thousands of pieces: their entries come from an arena that goes
// with the map, rather than one allocation and one free each.
using AnchorRanges = std::pmr::unordered_map<AnchorKey, ByteRange, AnchorKeyHash>;
using AnchorArena = std::unique_ptr<std::pmr::monotonic_buffer_resource>;

// Never changed once built; the preview, the style and the texts share it.
struct SelectionContent final : SelectableTexts {
    SelectionContent() = default;
    SelectionContent(std::shared_ptr<const std::string> text, AnchorArena arena, AnchorRanges ranges)
        : text(std::move(text)), arena(std::move(arena)), ranges(std::move(ranges))
    {
    }

    std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
    AnchorArena arena;  // before the ranges, which it outlives
    AnchorRanges ranges;

    std::optional<ByteRange> range_of(const AnchorKey& key) const override;
    // A `SelectableText` of this content.
    [[nodiscard]] framework::AnyElement element(SelectablePiece piece, const Style& style) const override;
};

// A selection in the joined text it was made in. The selected bytes are [min, max) of anchor
// and head; an empty range selects nothing.
struct TextSelection {
    std::shared_ptr<const std::string> content;
    std::size_t anchor = 0;
    std::size_t head = 0;
    std::size_t origin = 0;  // where the last press landed
    bool dragging = false;

    ByteRange range() const { return {std::min(anchor, head), std::max(anchor, head)}; }
    bool empty() const { return anchor == head; }
    friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// The selection after a press on the text owning [start, end) of `content`, at its own byte
// `index`: a caret for one click, the word or other character for two, the whole text for three
// or more. With `extend` a selection made in the same text keeps its anchor.
[[nodiscard]] TextSelection selection_after_press(const std::optional<TextSelection>& current,
                                                  std::shared_ptr<const std::string> content, std::size_t start,
                                                  std::size_t end, std::size_t index, int clicks, bool extend);

// The bytes [from, to) of the word segment of `text` that holds byte `at` when it has a letter,
// digit or underscore; else of the one character there (the last at the end).
[[nodiscard]] ByteRange word_at(std::string_view text, std::size_t at);

// What copy writes: the selected bytes with every no-break space a space. None for an empty
// selection or one whose ends are not both on character boundaries.
[[nodiscard]] std::optional<std::string> selected_text(const TextSelection& selection);

// A text of the preview the user can select: its part of the selection drawn, a press starting
// a selection, a held pointer moving its head, and a release that did not move following a link.
class SelectableText final : public framework::Element {
public:
    SelectableText(SelectablePiece piece, std::shared_ptr<const std::string> content, const Style& style);

    framework::LayoutId request_layout(framework::FrameContext& cx) override;
    void prepaint(framework::Bounds bounds, framework::FrameContext& cx) override;
    void paint(framework::Bounds bounds, framework::FrameContext& cx) override;

private:
    AnchorKey m_key;
    std::shared_ptr<TextLayouts> m_layouts;
    framework::RichText m_text;
};

class SelectionContentBuilder {
public:
    // Appends "\n\n" first unless nothing is there yet; the range of the text itself.
    ByteRange push_text(std::string_view text);
    // None for an empty text, which adds nothing; a later range of the same key replaces an earlier.
    std::optional<ByteRange> push_range(std::uint8_t kind, const void* identity, std::string_view text);
    // `statuses` may be null. The blocks must outlive what is built: keys hold their addresses.
    void blocks(std::span<const Block> blocks, const StatusMap* statuses,
                const std::optional<std::filesystem::path>& base, bool anchor_mode);

    const std::string& text() const { return m_text; }
    const std::vector<VisualAnchorSegment>& segments() const { return m_segments; }
    const AnchorRanges& ranges() const { return m_ranges; }
    // The segments stay behind.
    [[nodiscard]] SelectionContent finish() &&;

private:
    // push_range of the runs' display text, written in place.
    std::optional<ByteRange> push_runs(const Runs& runs, bool with_status, const StatusMap* statuses);
    void block(const Block& block, const StatusMap* statuses, const std::optional<std::filesystem::path>& base,
               bool anchor_mode);
    void list_item(const ListItem& item, const StatusMap* statuses, const std::optional<std::filesystem::path>& base,
                   bool anchor_mode);

    std::string m_text;
    std::vector<VisualAnchorSegment> m_segments;
    AnchorArena m_arena = std::make_unique<std::pmr::monotonic_buffer_resource>();
    AnchorRanges m_ranges{m_arena.get()};
};

// The selection content of a whole document, anchor mode off.
[[nodiscard]] std::shared_ptr<const SelectionContent>
build_selection_content(const Doc& doc, const StatusMap* statuses, const std::optional<std::filesystem::path>& base);

}  // namespace orv::markdown
