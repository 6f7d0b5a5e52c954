#pragma once
// A compiled language: the tree-sitter language, its highlight query with the query's text
// predicates, and the theme key of every capture. Built once, then shared read-only by every
// thread that highlights.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.h"
#include "syntax/language.h"
#include "syntax/predicates.h"

namespace orv::syntax {

struct QueryDeleter {
    void operator()(TSQuery* query) const { ts_query_delete(query); }
};
using QueryPtr = std::unique_ptr<TSQuery, QueryDeleter>;

struct Grammar {
    LanguageId id = LanguageId::PlainText;
    // Per capture index; none means the capture paints nothing. The keys are fixed texts or
    // views of the query's own capture names, so they live as long as the query.
    std::vector<std::optional<std::string_view>> capture_keys;
    QueryPtr query;
    TextPredicates predicates;
    const TSLanguage* language = nullptr;
    // Zemlang's query lists general patterns before specific ones, so on identical ranges
    // its last capture wins instead of its first.
    bool zemlang = false;
};

using GrammarHandle = std::shared_ptr<const Grammar>;

// The tree-sitter language of a value; nothing for languages without a grammar.
const TSLanguage* tree_sitter_language(LanguageId);

// The highlight query compiled for a language, combined from the published queries as each
// language needs; nothing for languages without a grammar.
std::optional<std::string> highlight_query_text(LanguageId);

// Compiles `query_text` against `language`; the error names the query problem and where it is.
[[nodiscard]] Result<Grammar> compile_query(LanguageId id, const TSLanguage* language, std::string_view query_text);

// Builds one language's grammar on the calling thread. Nothing for Plain Text, Diff, a
// language whose grammar is not available, or a query that fails to compile (logged).
std::optional<Grammar> compile(LanguageId);

// The same with a given language and query text: a query that fails to compile is logged.
std::optional<Grammar> compile(LanguageId id, const TSLanguage* language, std::string_view query_text);

}  // namespace orv::syntax
