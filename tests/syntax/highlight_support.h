#pragma once
// Parses a text with a grammar and returns its flat highlight spans, for tests that check
// what a query paints.

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "syntax/captures.h"
#include "syntax/grammar.h"

namespace orv::test {

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

inline TreePtr parse(const syntax::Grammar& grammar, std::string_view text)
{
    const std::unique_ptr<TSParser, ParserDeleter> parser{ts_parser_new()};
    if (!ts_parser_set_language(parser.get(), grammar.language))
        return nullptr;
    return TreePtr{ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
}

inline std::vector<syntax::HighlightSpan> highlight(const syntax::Grammar& grammar, std::string_view text)
{
    const auto tree = parse(grammar, text);
    if (!tree)
        return {};
    std::vector<syntax::CaptureSpan> spans;
    syntax::collect_captures_text(grammar, ts_tree_root_node(tree.get()), 0, text.size(), 0, text, 0, spans);
    return syntax::flatten(std::move(spans), 0, text.size());
}

// The key painted on the first byte of the first occurrence of `needle`; "" when unpainted.
inline std::string key_at(const std::vector<syntax::HighlightSpan>& spans, std::string_view text,
                          std::string_view needle)
{
    const auto at = text.find(needle);
    for (const auto& span : spans)
        if (span.start <= at && at < span.end)
            return std::string(span.key);
    return "";
}

inline std::string describe(const std::vector<syntax::HighlightSpan>& spans, std::string_view text)
{
    std::ostringstream out;
    for (const auto& span : spans)
        out << "[" << text.substr(span.start, span.end - span.start) << "]=" << span.key << " ";
    return out.str();
}

}  // namespace orv::test
