#pragma once
// Colours for the start of a large JSON document while its full parse runs in the background:
// the first 16 KiB are cut where the structure is last complete, the open brackets are closed,
// and that small text is parsed on the main thread in short slices. Offsets in the preview
// equal offsets in the document, since the preview starts with the document's own prefix.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/captures.h"
#include "syntax/grammar.h"
#include "syntax/highlighter/layer.h"
#include "text/buffer.h"

namespace orv::syntax::highlighter {

constexpr std::size_t json_preview_bytes = 16'384;
constexpr std::size_t json_preview_max_depth = 128;

// Where a prefix of a JSON text was last structurally complete, with the text to parse there.
struct JsonCut {
    ByteOffset limit = 0;  // the bytes of the document covered
    std::string text;      // the document up to `limit`, then the brackets still open, innermost first
};

// Nothing when the prefix has no complete element before it ends, nests too deeply, holds a
// comment or a bracket that does not match.
std::optional<JsonCut> cut_json_prefix(std::string_view prefix);

// Whether the text is a sequence of JSON values separated by white space.
bool is_json_sequence(std::string_view text);

class JsonPreview {
public:
    // Nothing when the buffer's start gives no cut, the cut does not read back as JSON, or the
    // grammar's language cannot be loaded.
    static std::optional<JsonPreview> create(const text::Buffer& buffer, GrammarHandle grammar);

    // Parses for one slice of at most 6 ms; true exactly when this call completed the tree.
    bool advance();

    // The flat spans of [start, end) cut at the covered prefix.
    std::vector<HighlightSpan> highlights(ByteOffset start, ByteOffset end) const;

    const std::string& text() const { return m_text; }
    ByteOffset limit() const { return m_limit; }
    bool has_tree() const { return m_layer.tree() != nullptr; }

private:
    JsonPreview(JsonCut cut, Layer layer);

    std::string m_text;
    Layer m_layer;  // loses its parser once the tree is complete
    ByteOffset m_limit = 0;
};

}  // namespace orv::syntax::highlighter
