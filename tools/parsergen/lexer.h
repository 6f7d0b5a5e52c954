#pragma once
// Lexers from token rules: regular expressions and strings become one NFA, and each set of
// tokens that a parse state accepts gets its own deterministic start state, so the lexer only
// recognises what the parser can take there.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "grammar.h"

namespace orv::parsergen {

using CharRanges = std::vector<std::pair<int32_t, int32_t>>;

struct LexTransition {
    CharRanges ranges;
    uint32_t target = 0;
    bool skip = false;  // the characters are a separator, not part of the token
};

struct LexState {
    static constexpr int32_t no_token = -1;
    static constexpr int32_t end_token = -2;
    int32_t accept = no_token;  // token index, or end_token for the end of input
    bool eof_is_end = false;    // at the end of input, advance to the end-of-input state
    std::vector<LexTransition> transitions;
};

struct LexTable {
    std::vector<LexState> states;
};

class LexerBuilder {
public:
    // Marks the keywords of the word token in `grammar`.
    static Result<std::unique_ptr<LexerBuilder>> create(PreparedGrammar& grammar);
    ~LexerBuilder();

    // The start state of the lexer for a set of internal tokens (keywords excluded).
    Result<uint32_t> start_state(const std::vector<uint32_t>& tokens);
    const LexTable& table() const;
    // Whether two tokens can start with the same character, so that offering one where only
    // the other was valid could change how text lexes.
    bool may_overlap(uint32_t a, uint32_t b);
    Result<LexTable> keyword_table(const std::vector<uint32_t>& keywords);

private:
    struct Impl;
    explicit LexerBuilder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orv::parsergen
