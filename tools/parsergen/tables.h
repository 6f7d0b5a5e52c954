#pragma once
// LR(1) parse tables (lookaheads merged per LR(0) core) with precedence, associativity and
// declared conflicts, which stay as several actions for the runtime's GLR stack.

#include <cstdint>
#include <map>
#include <vector>

#include "grammar.h"

namespace orv::parsergen {

// Terminal ids: 0 is the end of input, tokens[i] is i + 1, then the external tokens that stand
// for no internal token.
uint32_t terminal_id(const PreparedGrammar& grammar, Symbol symbol);
uint32_t terminal_count(const PreparedGrammar& grammar);

struct ParseAction {
    enum class Type : uint8_t { Shift, Reduce, Accept } type = Type::Shift;
    uint32_t state = 0;
    bool repetition = false;
    uint32_t variable = 0;
    uint32_t production = 0;
    friend bool operator==(const ParseAction&, const ParseAction&) = default;
    friend auto operator<=>(const ParseAction&, const ParseAction&) = default;
};

struct ParseState {
    std::map<uint32_t, std::vector<ParseAction>> terminal_actions;  // by terminal id
    std::map<uint32_t, uint32_t> gotos;                             // by variable
    uint32_t core = 0;                                              // states with the same LR(0) items share a core id
};

struct ParseTable {
    std::vector<ParseState> states;  // state 0 is the start state
};

class LexerBuilder;

// States of one LR(0) core are merged where that changes neither the tokens offered to the
// external scanner nor how any text lexes.
Result<ParseTable> build_parse_table(const PreparedGrammar& grammar, LexerBuilder& lexer);

}  // namespace orv::parsergen
