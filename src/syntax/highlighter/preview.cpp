/*
 * Builds a small, well-formed JSON text from the start of a document and serves highlights from
 * its tree. create reads the prefix, has cut_json_prefix close it, checks the result with
 * is_json_sequence and only then sets up a layer. advance is then called until it returns true,
 * and highlights gives nothing before that. The text stays fixed from creation on, which lets a
 * parse continue across slices and the captures read from it.
 */
#include "syntax/highlighter/preview.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orv::syntax::highlighter {

namespace {

constexpr auto slice = std::chrono::milliseconds{6};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c)
{
    return is_json_space(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_json_space(text[at]))
        ++at;
    return at;
}

// The end of a string whose opening quote is at `at`, just past its closing quote (or the text end).
std::size_t string_end(std::string_view text, std::size_t at)
{
    for (++at; at < text.size(); ++at) {
        // Steps over the escaped character, so \" does not end the string. A backslash as the last
        // byte moves `at` past the end, and the text size is returned.
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// The end of the value candidate starting at `at`: a bracketed value up to its matching
// bracket, a string, or a bare scalar. Only the bounds are found here; the reader judges them.
std::size_t value_end(std::string_view text, std::size_t at)
{
    const char first = text[at];
    if (first == '"')
        return string_end(text, at);
    // A scalar can come out empty: at a comma, a colon or a closing bracket the result is `at`
    // itself, which is_json_sequence takes as an error.
    if (first != '{' && first != '[') {
        while (at < text.size() && !ends_scalar(text[at]))
            ++at;
        return at;
    }
    // Both kinds of bracket share one count, so [} passes as a closed value here and is turned
    // down by accepts(). The count cannot drop below zero, since the first character is an opening
    // bracket.
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = string_end(text, at);
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return at + 1;
        ++at;
    }
    return text.size();
}

bool accepts(std::string_view value)
{
    try {
        return nlohmann::json::accept(value.begin(), value.end());
    } catch (const std::exception&) {
        return false;
    }
}

// The document's first bytes, ending on a character boundary.
std::string document_prefix(const text::Buffer& buffer)
{
    const text::Rope& rope = buffer.text();
    return rope.text_in(0, rope.char_start(std::min(rope.size(), json_preview_bytes)));
}

}  // namespace

std::optional<JsonCut> cut_json_prefix(std::string_view prefix)
{
    // The closing brackets owed at the current position, outermost first. The copy below holds
    // those owed at the last cut, because brackets may open or close after it.
    std::vector<char> closers;
    std::vector<char> closers_at_cut;
    std::size_t cut = 0;
    bool in_string = false;
    bool escaped = false;
    // For {"a":[1,2 the last cut is the comma at offset 7: the kept text is {"a":[1 and the owed
    // brackets, appended in reverse, make it {"a":[1]}. The trailing 2 is left out because the
    // number might go on past the prefix.
    for (std::size_t at = 0; at < prefix.size(); ++at) {
        const char c = prefix[at];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Stopping here, as at the other breaks, keeps the cut found so far; nothing is
            // returned only if there was none.
            if (closers.size() >= json_preview_max_depth)
                break;
            closers.push_back(c == '[' ? ']' : '}');
        } else if (c == ']' || c == '}') {
            if (closers.empty() || closers.back() != c)
                break;
            closers.pop_back();
            // A closing bracket is part of the kept text, whereas a cut at a comma leaves the
            // comma out, since JSON allows none before a closing bracket.
            cut = at + 1;
            closers_at_cut = closers;
        } else if (c == ',') {
            cut = at;
            closers_at_cut = closers;
        } else if (c == '/') {
            break;
        }
    }
    if (cut == 0)
        return std::nullopt;
    JsonCut result{cut, std::string(prefix.substr(0, cut))};
    result.text.append(closers_at_cut.rbegin(), closers_at_cut.rend());
    return result;
}

bool is_json_sequence(std::string_view text)
{
    std::size_t at = skip_space(text, 0);
    while (at < text.size()) {
        const std::size_t end = value_end(text, at);
        // An empty candidate is a stray comma, colon or closing bracket. Without this check `at`
        // would not advance and the loop would not end.
        if (end == at || !accepts(text.substr(at, end - at)))
            return false;
        // Values must be set apart by white space: {} {} passes and {}{} does not. Blank text
        // passes as a sequence of no values.
        if (end < text.size() && !is_json_space(text[end]))
            return false;
        at = skip_space(text, end);
    }
    return true;
}

JsonPreview::JsonPreview(JsonCut cut, Layer layer)
    : m_text(std::move(cut.text)), m_layer(std::move(layer)), m_limit(cut.limit)
{
}

std::optional<JsonPreview> JsonPreview::create(const text::Buffer& buffer, GrammarHandle grammar)
{
    if (!grammar || !grammar->language)
        return std::nullopt;
    auto cut = cut_json_prefix(document_prefix(buffer));
    // The cut only balances brackets, so wrong syntax gets through it: [1 2, becomes [1 2] and is
    // rejected here.
    if (!cut || !is_json_sequence(cut->text))
        return std::nullopt;
    // Fails for a language of an ABI version the runtime cannot load.
    auto layer = Layer::create(std::move(grammar));
    if (!layer)
        return std::nullopt;
    return JsonPreview{std::move(*cut), std::move(*layer)};
}

bool JsonPreview::advance()
{
    // The parser is gone once the tree is complete, so later calls return false; has_tree tells a
    // finished preview from one still parsing.
    if (!m_layer.has_parser())
        return false;
    // A cancelled parse keeps its state in the parser and resumes on the next call.
    if (m_layer.parse(std::string_view(m_text), Clock::now() + slice) != ParseOutcome::Complete)
        return false;
    m_layer = m_layer.copy_without_parser();
    return true;
}

std::vector<HighlightSpan> JsonPreview::highlights(ByteOffset start, ByteOffset end) const
{
    // Keeps the brackets appended after the cut out of the result, as they stand at offsets where
    // the document holds other text.
    end = std::min(end, m_limit);
    if (start >= end || !m_layer.tree())
        return {};
    std::vector<CaptureSpan> spans;
    collect_captures_text(m_layer.grammar(), ts_tree_root_node(m_layer.tree()), start, end, 0, m_text, 0, spans);
    return flatten(std::move(spans), start, end);
}

}  // namespace orv::syntax::highlighter
