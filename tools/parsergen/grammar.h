#pragma once
// The grammar as the table generator sees it: the rule trees read from grammar JSON, and the
// prepared form (tokens apart, rules flattened into productions) that the tables are built from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv::parsergen {

// A precedence is a number or the name of a level in `precedences`.
struct Precedence {
    std::optional<std::string> name;
    int number = 0;
    friend bool operator==(const Precedence&, const Precedence&) = default;
    friend auto operator<=>(const Precedence&, const Precedence&) = default;
};

enum class Assoc : uint8_t { None, Left, Right };

struct Rule {
    enum class Kind : uint8_t {
        Blank,
        String,
        Pattern,
        Symbol,
        Seq,
        Choice,
        Repeat,
        Repeat1,
        Prec,
        PrecLeft,
        PrecRight,
        PrecDynamic,
        Token,
        ImmediateToken,
        Alias,
        Field
    };
    Kind kind = Kind::Blank;
    std::string value;   // string, pattern source, symbol name, alias name or field name
    std::string flags;   // pattern flags
    bool named = false;  // alias to a named node
    Precedence precedence;
    std::vector<Rule> members;
};

// A canonical text of a rule: equal rules have equal keys.
std::string rule_key(const Rule& rule);

struct InputGrammar {
    std::string name;
    std::vector<std::pair<std::string, Rule>> rules;
    std::vector<Rule> extras;
    std::vector<Rule> externals;
    std::vector<std::vector<std::string>> conflicts;
    std::vector<std::vector<Rule>> precedences;
    std::vector<std::string> inline_rules;
    std::vector<std::string> supertypes;
    std::optional<std::string> word;
};

Result<InputGrammar> parse_grammar_json(const std::string& text);

// ---- Prepared grammar -------------------------------------------------------------------

enum class SymbolKind : uint8_t { End, Terminal, External, NonTerminal };

// Terminals (0 is the end of input) and externals share one token numbering: internal tokens
// first, then the external tokens that no internal token stands for.
struct Symbol {
    SymbolKind kind = SymbolKind::End;
    uint32_t index = 0;
    friend bool operator==(const Symbol&, const Symbol&) = default;
    friend auto operator<=>(const Symbol&, const Symbol&) = default;
};

enum class Visibility : uint8_t { Named, Anonymous, Hidden, Auxiliary };

struct Token {
    std::string name;
    Visibility visibility = Visibility::Named;
    Rule rule;  // lexical rule
    bool immediate = false;
    int lexical_precedence = 0;
    bool is_string = false;
    bool is_keyword = false;
};

struct ExternalToken {
    std::string name;
    Visibility visibility = Visibility::Named;
    std::optional<uint32_t> internal;  // the internal token it stands for
};

struct Alias {
    std::string value;
    bool named = false;
    friend bool operator==(const Alias&, const Alias&) = default;
    friend auto operator<=>(const Alias&, const Alias&) = default;
};

struct Step {
    Symbol symbol;
    Precedence precedence;
    Assoc assoc = Assoc::None;
    std::optional<Alias> alias;
    std::string field;
};

struct Production {
    std::vector<Step> steps;
    int dynamic_precedence = 0;
    Precedence precedence;  // used for empty productions
    Assoc assoc = Assoc::None;
};

struct Variable {
    std::string name;
    Visibility visibility = Visibility::Named;
    std::vector<Production> productions;
    bool is_repeat = false;          // R -> R R | x, built for repeat()
    std::optional<uint32_t> origin;  // the user rule an auxiliary rule was made for
    bool supertype = false;
};

struct PreparedGrammar {
    std::string name;
    std::vector<Token> tokens;             // internal tokens; symbol Terminal i is tokens[i]
    std::vector<ExternalToken> externals;  // in the grammar's external order
    std::vector<Rule> separators;          // extras that are skipped by the lexer
    std::vector<Symbol> extra_symbols;     // extras that become shift-extra tokens
    std::vector<Variable> variables;       // variable 0 is the start rule
    std::vector<std::vector<std::string>> conflicts;
    std::vector<std::vector<Precedence>> precedences;
    std::optional<uint32_t> word_token;
};

Result<PreparedGrammar> prepare_grammar(const InputGrammar& input);

std::string symbol_name(const PreparedGrammar& grammar, Symbol symbol);
// Writes a production with a dot before step `dot` (no dot when dot < 0), as a grammar author
// would read it.
std::string describe_production(const PreparedGrammar& grammar, uint32_t variable, const Production& production,
                                int dot);

// The ordering of two precedences: -1, 0 or 1 (precedences that do not order each other are
// equal).
int compare_precedence(const PreparedGrammar& grammar, const Precedence& a, const Precedence& b);

}  // namespace orv::parsergen
