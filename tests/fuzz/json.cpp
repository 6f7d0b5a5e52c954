// The JSON prettify command over any text: validation, the whitespace edits and what they make
// (valid, the same tokens, laid out so that a second run changes nothing), and the command on a
// buffer, whose undo gives the text back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8_text.h"
#include "editor/json/json.h"
#include "text/buffer.h"
#include "text/selection.h"

namespace {

using namespace orv;
using namespace orv::editor;

// Form feed is accepted besides the four white-space characters of the JSON standard.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Edit offsets refer to the original text, so the result is built by copying the stretches between
// edits, with nothing to shift. Inserting "\n" at 1 and at 2 turns "[1]" into "[\n1\n]".
std::string applied(std::string_view text, const std::vector<text::Edit>& edits)
{
    std::string out;
    std::size_t at = 0;
    for (const auto& edit : edits) {
        verify(at <= edit.range.start && edit.range.start <= edit.range.end && edit.range.end <= text.size(),
               "prettify edits are ascending, apart and inside the text");
        for (std::size_t i = edit.range.start; i < edit.range.end; ++i)
            verify(is_space(text[i]), "prettify replaces only white space");
        for (const char c : edit.text)
            verify(is_space(c), "prettify writes only white space");
        out.append(text.substr(at, edit.range.start - at));
        out.append(edit.text);
        at = edit.range.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = json::validate(text).has_value();
    if (valid)
        verify(text.find('\0') == std::string_view::npos, "valid JSON holds no NUL byte");

    const auto edits = json::prettify(text, "  ", "\t");
    verify(!edits || valid, "only valid JSON is prettified");
    if (edits) {
        const auto pretty = applied(text, *edits);
        verify(json::validate(pretty).has_value(), "prettified JSON is valid");
        // An empty list means nothing is left to change, while no value means the text was
        // refused, so both are checked.
        const auto again = json::prettify(pretty, "  ", "\t");
        verify(again.has_value() && again->empty(), "prettified JSON needs no further edit");
    }

    // A buffer holds valid UTF-8 and selections end on character boundaries.
    text::Buffer buffer(to_utf8_lossy(text));
    // Taken from the buffer and not from the input, since the lossy conversion can change bytes
    // and length; the selection and the undo check rely on it.
    const auto before = buffer.text().to_string();
    text::SelectionSet selections;
    if (size > 0) {
        const std::uint64_t end = before.size();
        // The remainder is 0 to end inclusive: a byte of 200 with 10 bytes of text gives 2. The +
        // 1 also keeps the divisor above zero.
        std::uint64_t anchor = data[0] % (end + 1);
        while (!is_char_boundary(before, anchor))
            --anchor;
        // The selection reaches from the anchor to the end of the text and is empty when the two
        // meet. An input of size 0 keeps the default selections.
        selections.set({text::Selection{std::nullopt, anchor, end}}, 0);
    }
    const auto outcome = json::prettify_buffer(buffer, selections, "    ");
    verify(!outcome.changed || !outcome.status, "a changed buffer has no failure message");
    // Measured against the edited buffer, which may be shorter than the text the selection was
    // made for.
    for (const auto& selection : selections.selections())
        verify(selection.end() <= buffer.text().size(), "selections stay inside the text");
    if (outcome.changed) {
        // A single undo has to take back the whole command, however many edits it made.
        buffer.undo();
        verify(buffer.text().to_string() == before, "undo gives the text back");
    }
    return 0;
}
