#pragma once
// The text predicates of a highlight query (#eq?, #match?, #any-of? and their negated and
// any- forms), parsed once per grammar and evaluated on each match. tree-sitter leaves them to
// its caller; the regular expressions run on PCRE2 with limits, so a pathological pattern
// cannot stall a highlighter.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.h"

namespace orv::syntax {

// The text of a node; the reader may use `scratch` as storage for the returned view.
using NodeTextReader = std::function<std::string_view(TSNode node, std::string& scratch)>;

class Regex;

class TextPredicates {
public:
    // Fails on a known predicate with the wrong arguments or an invalid regular expression.
    [[nodiscard]] static Result<TextPredicates> parse(const TSQuery& query);

    TextPredicates();
    TextPredicates(TextPredicates&&) noexcept;
    TextPredicates& operator=(TextPredicates&&) noexcept;
    ~TextPredicates();

    bool satisfied(const TSQueryMatch& match, const NodeTextReader& text) const;

private:
    enum class Kind : std::uint8_t { EqString, EqCapture, Match, AnyOf };
    enum class Sense : std::uint8_t { Positive, Negative };
    enum class Quantifier : std::uint8_t { Every, Any };

    struct Predicate {
        Kind kind;
        Sense sense;
        Quantifier quantifier;
        std::uint32_t capture;
        std::uint32_t other_capture = 0;
        std::vector<std::string> strings;  // the compared text, or the any-of list
        std::shared_ptr<const Regex> regex;
    };

    [[nodiscard]] static Result<std::vector<Predicate>> parse_pattern(const TSQuery& query, std::uint32_t pattern);
    static bool holds(const Predicate&, const TSQueryMatch&, const NodeTextReader&);

    std::vector<std::vector<Predicate>> m_by_pattern;
};

}  // namespace orv::syntax
