#pragma once
// What stands for a diagram when the preview keeps the reader's place in it: one line of text per
// parsed element, which a new document's diagram is matched against, and an estimate of how much
// of the drawn height each line takes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::markdown::mermaid {

struct AnchorText {
    std::string text;            // tab-separated lines joined by "\n"; only compared with texts built here
    std::vector<float> weights;  // one per line
    float top_padding = 0;
    float bottom_padding = 0;
    friend bool operator==(const AnchorText&, const AnchorText&) = default;
};

// None when the source does not parse. `first` and `last` say whether the diagram is the first or
// the last block of its document.
std::optional<AnchorText> mermaid_anchor_text(std::string_view source, bool first, bool last);

}  // namespace orv::markdown::mermaid
