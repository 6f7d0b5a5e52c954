#pragma once
// The plain text of a whole rendered document as one string, in which every selectable text
// element owns a known byte range, so that a selection can start in one element and end in
// another and copy cuts one string. Run on a single block in anchor mode, the same walk tells
// the scroll code what text stands for the block and where its pictures lie.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/document.h"
#include "markdown/render/inlines.h"
#include "markdown/tasks/tasks.h"

namespace orv::markdown {

using ByteRange = std::pair<std::size_t, std::size_t>;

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

using AnchorRanges = std::unordered_map<AnchorKey, ByteRange, AnchorKeyHash>;

// Never changed once built; the preview, the style and the texts share it.
struct SelectionContent {
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
    AnchorRanges ranges;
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
    void block(const Block& block, const StatusMap* statuses, const std::optional<std::filesystem::path>& base,
               bool anchor_mode);
    void list_item(const ListItem& item, const StatusMap* statuses, const std::optional<std::filesystem::path>& base,
                   bool anchor_mode);

    std::string m_text;
    std::vector<VisualAnchorSegment> m_segments;
    AnchorRanges m_ranges;
};

// The selection content of a whole document, anchor mode off.
[[nodiscard]] std::shared_ptr<const SelectionContent>
build_selection_content(const Doc& doc, const StatusMap* statuses, const std::optional<std::filesystem::path>& base);

}  // namespace orv::markdown
