#pragma once
// Writes the parser.c of a language record for the parsing runtime (language version 15) and
// the node-types.json that describes its nodes.

#include <string>

#include "grammar.h"
#include "lexer.h"
#include "tables.h"

namespace orv::parsergen {

struct Output {
    std::string parser_c;
    std::string node_types_json;
};

Result<Output> render(const PreparedGrammar& grammar, const ParseTable& table, LexerBuilder& lexer);

// Every step from grammar JSON to the generated files.
Result<Output> generate_from_json(const std::string& grammar_json);

}  // namespace orv::parsergen
