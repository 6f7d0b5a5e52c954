#include "render.h"

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orv::parsergen {
namespace {

struct OutSymbol {
    std::string name;
    std::string id;  // C identifier
    bool visible = false;
    bool named = false;
    bool supertype = false;
};

std::string c_string(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '?':
            out += "\\?";
            break;  // no trigraphs
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\{:03o}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string mangle(const std::string& text)
{
    static const std::map<char, const char*> names = {
        {'~', "TILDE"},   {'`', "BQUOTE"},  {'!', "BANG"}, {'@', "AT"},     {'#', "POUND"},  {'$', "DOLLAR"},
        {'%', "PERCENT"}, {'^', "CARET"},   {'&', "AMP"},  {'*', "STAR"},   {'(', "LPAREN"}, {')', "RPAREN"},
        {'-', "DASH"},    {'+', "PLUS"},    {'=', "EQ"},   {'{', "LBRACE"}, {'}', "RBRACE"}, {'[', "LBRACK"},
        {']', "RBRACK"},  {'\\', "BSLASH"}, {'|', "PIPE"}, {':', "COLON"},  {';', "SEMI"},   {'"', "DQUOTE"},
        {'\'', "SQUOTE"}, {'<', "LT"},      {'>', "GT"},   {',', "COMMA"},  {'.', "DOT"},    {'?', "QMARK"},
        {'/', "SLASH"},   {' ', "SPACE"},   {'\n', "LF"},  {'\r', "CR"},    {'\t', "TAB"}};
    std::string out;
    bool previous_word = false;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_') {
            out += static_cast<char>(c);
            previous_word = true;
        } else {
            if (!out.empty() && previous_word)
                out += '_';
            auto it = names.find(static_cast<char>(c));
            out += it != names.end() ? std::string(it->second) : fmt::format("x{:02x}", c);
            previous_word = false;
        }
    }
    return out.empty() ? "blank" : out;
}

std::string char_literal(int32_t c)
{
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\')
        return fmt::format("'{}'", static_cast<char>(c));
    switch (c) {
    case '\'':
        return "'\\''";
    case '\\':
        return "'\\\\'";
    case '\t':
        return "'\\t'";
    case '\n':
        return "'\\n'";
    case '\r':
        return "'\\r'";
    case 0:
        return "0";
    default:
        return fmt::format("0x{:x}", c);
    }
}

struct ProductionInfo {
    std::vector<std::tuple<uint32_t, uint32_t, bool>> fields;  // field id, child index, inherited
    std::vector<uint16_t> aliases;
    friend auto operator<=>(const ProductionInfo&, const ProductionInfo&) = default;
};

class Renderer {
public:
    Renderer(const PreparedGrammar& grammar, const ParseTable& table, LexerBuilder& lexer)
        : m_grammar(grammar), m_table(table), m_lexer(lexer)
    {
    }
    Result<Output> run();

private:
    void build_symbols();
    void build_fields_and_productions();
    Result<void> build_states();
    std::string emit();
    std::string node_types() const;
    uint16_t ts_symbol(Symbol symbol) const;
    uint16_t ts_variable(uint32_t v) const { return static_cast<uint16_t>(m_token_count + v); }
    std::string emit_lexer(const std::string& name, const LexTable& table, bool main);
    const std::set<std::string>& hidden_fields(uint32_t variable);

    const PreparedGrammar& m_grammar;
    const ParseTable& m_table;
    LexerBuilder& m_lexer;

    std::vector<OutSymbol> m_symbols;
    uint32_t m_token_count = 0;
    uint32_t m_symbol_count = 0;  // without aliases
    std::map<Alias, uint16_t> m_alias_symbols;
    std::vector<uint16_t> m_public;
    std::vector<std::string> m_fields;  // sorted, id = index + 1
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> m_production_ids;
    std::vector<ProductionInfo> m_production_infos;
    uint32_t m_max_alias_length = 1;
    std::map<uint32_t, std::set<std::string>> m_hidden_fields;
    std::set<uint32_t> m_hidden_fields_busy;

    // Output states: 0 is the error state, LR state s is m_state_map[s].
    struct OutState {
        std::map<uint16_t, std::vector<std::string>> actions;  // by token symbol, rendered actions
        std::map<uint16_t, uint32_t> gotos;                    // by non-terminal symbol, LR state
        uint32_t lex_state = 0;
        uint32_t external_state = 0;
        int64_t core = -1;  // the error state has a core of its own
    };
    std::vector<OutState> m_states;     // in LR order, 0 = error state
    std::vector<uint32_t> m_state_map;  // old output index -> final index
    uint32_t m_large_state_count = 0;
    std::vector<std::vector<bool>> m_external_states;
    std::vector<uint32_t> m_extra_tokens;  // ts symbols
};

uint16_t Renderer::ts_symbol(Symbol symbol) const
{
    if (symbol.kind == SymbolKind::NonTerminal)
        return ts_variable(symbol.index);
    return static_cast<uint16_t>(terminal_id(m_grammar, symbol));
}

void Renderer::build_symbols()
{
    std::set<std::string> ids;
    const auto unique_id = [&](std::string id) {
        std::string candidate = id;
        for (int n = 2; ids.contains(candidate); ++n)
            candidate = fmt::format("{}_{}", id, n);
        ids.insert(candidate);
        return candidate;
    };
    const auto add = [&](const std::string& name, Visibility visibility, const std::string& prefix, bool supertype) {
        OutSymbol symbol;
        symbol.name = name;
        symbol.visible = visibility == Visibility::Named || visibility == Visibility::Anonymous;
        symbol.named = visibility == Visibility::Named || visibility == Visibility::Hidden;
        symbol.supertype = supertype;
        const std::string base = visibility == Visibility::Anonymous   ? "anon_" + prefix
                                 : visibility == Visibility::Auxiliary ? "aux_" + prefix
                                                                       : prefix;
        symbol.id = unique_id(base + mangle(name));
        m_symbols.push_back(std::move(symbol));
    };
    ids.insert("ts_builtin_sym_end");
    m_symbols.push_back(OutSymbol{"end", "ts_builtin_sym_end", false, true, false});
    for (const auto& token : m_grammar.tokens)
        add(token.name, token.visibility, "sym_", false);
    for (const auto& external : m_grammar.externals)
        if (!external.internal)
            add(external.name, external.visibility, "sym_", false);
    m_token_count = static_cast<uint32_t>(m_symbols.size());
    for (const auto& variable : m_grammar.variables)
        add(variable.name, variable.visibility, "sym_", variable.supertype);
    m_symbol_count = static_cast<uint32_t>(m_symbols.size());
    // Aliases reuse a visible symbol of the same name and kind; other names get a symbol each.
    for (const auto& variable : m_grammar.variables)
        for (const auto& production : variable.productions)
            for (const auto& step : production.steps) {
                if (!step.alias || m_alias_symbols.contains(*step.alias))
                    continue;
                std::optional<uint16_t> existing;
                for (uint32_t i = 0; i < m_symbol_count; ++i)
                    if (m_symbols[i].visible && m_symbols[i].named == step.alias->named &&
                        m_symbols[i].name == step.alias->value) {
                        existing = static_cast<uint16_t>(i);
                        break;
                    }
                if (!existing) {
                    existing = static_cast<uint16_t>(m_symbols.size());
                    add(step.alias->value, step.alias->named ? Visibility::Named : Visibility::Anonymous, "alias_sym_",
                        false);
                }
                m_alias_symbols.emplace(*step.alias, *existing);
            }
    m_public.resize(m_symbols.size());
    for (uint32_t i = 0; i < m_symbols.size(); ++i) {
        m_public[i] = static_cast<uint16_t>(i);
        if (!m_symbols[i].visible)
            continue;
        for (uint32_t j = 0; j < i; ++j)
            if (m_symbols[j].visible && m_symbols[j].named == m_symbols[i].named &&
                m_symbols[j].name == m_symbols[i].name) {
                m_public[i] = static_cast<uint16_t>(j);
                break;
            }
    }
    for (const auto& extra : m_grammar.extra_symbols)
        m_extra_tokens.push_back(ts_symbol(extra));
}

const std::set<std::string>& Renderer::hidden_fields(uint32_t variable)
{
    if (auto it = m_hidden_fields.find(variable); it != m_hidden_fields.end())
        return it->second;
    auto& result = m_hidden_fields[variable];
    if (!m_hidden_fields_busy.insert(variable).second)
        return result;
    std::set<std::string> fields;
    for (const auto& production : m_grammar.variables[variable].productions)
        for (const auto& step : production.steps) {
            if (!step.field.empty())
                fields.insert(step.field);
            if (step.symbol.kind == SymbolKind::NonTerminal && !step.alias) {
                const auto& inner = m_grammar.variables[step.symbol.index];
                if (inner.visibility == Visibility::Hidden || inner.visibility == Visibility::Auxiliary)
                    if (step.symbol.index != variable) {
                        const auto& more = hidden_fields(step.symbol.index);
                        fields.insert(more.begin(), more.end());
                    }
            }
        }
    m_hidden_fields[variable] = fields;
    return m_hidden_fields[variable];
}

void Renderer::build_fields_and_productions()
{
    std::set<std::string> names;
    for (const auto& variable : m_grammar.variables)
        for (const auto& production : variable.productions)
            for (const auto& step : production.steps)
                if (!step.field.empty())
                    names.insert(step.field);
    m_fields.assign(names.begin(), names.end());
    const auto field_id = [&](const std::string& name) {
        return static_cast<uint32_t>(std::lower_bound(m_fields.begin(), m_fields.end(), name) - m_fields.begin() + 1);
    };
    // Repetitions use their own hidden fields too, so that the fields inside resolve.
    std::map<ProductionInfo, uint32_t> ids;
    m_production_infos.push_back(ProductionInfo{});
    ids.emplace(ProductionInfo{}, 0);
    for (uint32_t v = 0; v < m_grammar.variables.size(); ++v) {
        const auto& productions = m_grammar.variables[v].productions;
        for (uint32_t p = 0; p < productions.size(); ++p) {
            const auto& steps = productions[p].steps;
            m_max_alias_length = std::max<uint32_t>(m_max_alias_length, static_cast<uint32_t>(steps.size()));
            ProductionInfo info;
            bool any_alias = false;
            info.aliases.assign(steps.size(), 0);
            for (uint32_t i = 0; i < steps.size(); ++i) {
                const auto& step = steps[i];
                if (!step.field.empty())
                    info.fields.emplace_back(field_id(step.field), i, false);
                if (step.symbol.kind == SymbolKind::NonTerminal && !step.alias) {
                    const auto& inner = m_grammar.variables[step.symbol.index];
                    if (inner.visibility == Visibility::Hidden || inner.visibility == Visibility::Auxiliary)
                        for (const auto& name : hidden_fields(step.symbol.index))
                            info.fields.emplace_back(field_id(name), i, true);
                }
                if (step.alias) {
                    info.aliases[i] = m_alias_symbols.at(*step.alias);
                    any_alias = true;
                }
            }
            if (!any_alias)
                info.aliases.clear();
            std::sort(info.fields.begin(), info.fields.end());
            info.fields.erase(std::unique(info.fields.begin(), info.fields.end()), info.fields.end());
            auto [it, inserted] = ids.try_emplace(info, static_cast<uint32_t>(m_production_infos.size()));
            if (inserted)
                m_production_infos.push_back(info);
            m_production_ids[{v, p}] = it->second;
        }
    }
}

Result<void> Renderer::build_states()
{
    const auto external_count = m_grammar.externals.size();
    m_external_states.push_back(std::vector<bool>(external_count, false));
    const auto external_state_for = [&](std::vector<bool> valid) -> uint32_t {
        if (std::none_of(valid.begin(), valid.end(), [](bool b) { return b; }))
            return 0;
        auto it = std::find(m_external_states.begin(), m_external_states.end(), valid);
        if (it != m_external_states.end())
            return static_cast<uint32_t>(it - m_external_states.begin());
        m_external_states.push_back(std::move(valid));
        return static_cast<uint32_t>(m_external_states.size() - 1);
    };
    const auto external_symbol = [&](uint32_t e) {
        const auto& external = m_grammar.externals[e];
        return external.internal ? ts_symbol(Symbol{SymbolKind::Terminal, *external.internal})
                                 : ts_symbol(Symbol{SymbolKind::External, e});
    };
    std::vector<uint32_t> keywords;
    for (uint32_t t = 0; t < m_grammar.tokens.size(); ++t)
        if (m_grammar.tokens[t].is_keyword)
            keywords.push_back(t);
    const auto lex_tokens = [&](const std::set<uint16_t>& valid) {
        std::set<uint32_t> tokens;
        for (uint16_t symbol : valid) {
            if (symbol == 0 || symbol > m_grammar.tokens.size())
                continue;
            const uint32_t t = symbol - 1u;
            if (m_grammar.tokens[t].is_keyword)
                tokens.insert(*m_grammar.word_token);
            else
                tokens.insert(t);
        }
        return std::vector<uint32_t>(tokens.begin(), tokens.end());
    };

    // The error state: every token starts recovery, extras stay extras.
    OutState error;
    std::set<uint16_t> all_tokens;
    for (uint16_t t = 0; t < m_token_count; ++t) {
        all_tokens.insert(t);
        const bool extra = std::find(m_extra_tokens.begin(), m_extra_tokens.end(), t) != m_extra_tokens.end();
        error.actions[t] = {extra ? "SHIFT_EXTRA()" : "RECOVER()"};
    }
    // Recovery lexes every token except those that only continue the one before them: they
    // would swallow the text that recovery needs to see.
    std::set<uint16_t> recovery_tokens;
    for (uint16_t t : all_tokens)
        if (t == 0 || t > m_grammar.tokens.size() || !m_grammar.tokens[t - 1u].immediate)
            recovery_tokens.insert(t);
    auto error_lex = m_lexer.start_state(lex_tokens(recovery_tokens));
    if (!error_lex)
        return tl::unexpected(error_lex.error());
    error.lex_state = *error_lex;
    error.external_state = external_state_for(std::vector<bool>(external_count, true));
    m_states.push_back(std::move(error));

    for (const auto& state : m_table.states) {
        OutState out;
        std::set<uint16_t> valid;
        for (const auto& [terminal, actions] : state.terminal_actions) {
            auto& rendered = out.actions[static_cast<uint16_t>(terminal)];
            for (const auto& action : actions) {
                switch (action.type) {
                case ParseAction::Type::Shift:
                    rendered.push_back(
                        fmt::format("{}({})", action.repetition ? "SHIFT_REPEAT" : "SHIFT", action.state + 1));
                    break;
                case ParseAction::Type::Accept:
                    rendered.push_back("ACCEPT_INPUT()");
                    break;
                case ParseAction::Type::Reduce: {
                    const auto& production = m_grammar.variables[action.variable].productions[action.production];
                    rendered.push_back(fmt::format("REDUCE({}, {}, {}, {})", m_symbols[ts_variable(action.variable)].id,
                                                   production.steps.size(), production.dynamic_precedence,
                                                   m_production_ids.at({action.variable, action.production})));
                    break;
                }
                }
            }
            valid.insert(static_cast<uint16_t>(terminal));
        }
        for (uint16_t extra : m_extra_tokens)
            if (!out.actions.contains(extra)) {
                out.actions[extra] = {"SHIFT_EXTRA()"};
                valid.insert(extra);
            }
        for (const auto& [variable, target] : state.gotos)
            out.gotos[ts_variable(variable)] = target + 1;
        out.core = state.core;
        auto lex_state = m_lexer.start_state(lex_tokens(valid));
        if (!lex_state)
            return tl::unexpected(lex_state.error());
        out.lex_state = *lex_state;
        std::vector<bool> externals(external_count, false);
        for (uint32_t e = 0; e < external_count; ++e)
            externals[e] = valid.contains(external_symbol(static_cast<uint32_t>(e)));
        out.external_state = external_state_for(std::move(externals));
        m_states.push_back(std::move(out));
    }

    // States with many entries come first and get full rows; the rest are listed compactly.
    std::vector<uint32_t> order(m_states.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto entries = [&](uint32_t s) { return m_states[s].actions.size() + m_states[s].gotos.size(); };
    constexpr size_t large_threshold = 64;
    std::stable_sort(order.begin() + std::min<size_t>(2, order.size()), order.end(), [&](uint32_t a, uint32_t b) {
        const bool la = entries(a) >= large_threshold;
        const bool lb = entries(b) >= large_threshold;
        return la > lb;
    });
    m_large_state_count = std::min<uint32_t>(2, static_cast<uint32_t>(order.size()));
    for (size_t i = 2; i < order.size() && entries(order[i]) >= large_threshold; ++i)
        ++m_large_state_count;
    m_state_map.assign(m_states.size(), 0);
    for (uint32_t i = 0; i < order.size(); ++i)
        m_state_map[order[i]] = i;
    std::vector<OutState> sorted;
    for (uint32_t old : order)
        sorted.push_back(std::move(m_states[old]));
    m_states = std::move(sorted);
    // Renumber shift targets and gotos.
    for (auto& state : m_states) {
        for (auto& [symbol, target] : state.gotos)
            target = m_state_map[target];
        for (auto& [symbol, actions] : state.actions)
            for (auto& action : actions) {
                for (const char* prefix : {"SHIFT(", "SHIFT_REPEAT("})
                    if (action.starts_with(prefix)) {
                        const auto old = static_cast<uint32_t>(std::stoul(action.substr(std::string(prefix).size())));
                        action = fmt::format("{}{})", prefix, m_state_map[old]);
                    }
            }
    }
    return {};
}

std::string Renderer::emit_lexer(const std::string& name, const LexTable& table, bool main)
{
    std::string out;
    std::string sets;
    std::map<CharRanges, std::string> set_names;
    const uint32_t end_state = static_cast<uint32_t>(table.states.size());
    std::string body;
    for (uint32_t s = 0; s < table.states.size(); ++s) {
        const auto& state = table.states[s];
        body += fmt::format("    case {}:\n", s);
        if (state.accept >= 0)
            body += fmt::format("      ACCEPT_TOKEN({});\n", m_symbols[static_cast<size_t>(state.accept) + 1].id);
        if (state.eof_is_end && main)
            body += fmt::format("      if (eof) ADVANCE({});\n", end_state);
        for (const auto& transition : state.transitions) {
            std::string condition;
            const bool has_nul = transition.ranges.front().first == 0;
            if (transition.ranges.size() > 6) {
                auto it = set_names.find(transition.ranges);
                if (it == set_names.end()) {
                    const std::string set_name = fmt::format("{}_character_set_{}", name, set_names.size() + 1);
                    sets += fmt::format("static const TSCharacterRange {}[] = {{\n", set_name);
                    for (const auto& [low, high] : transition.ranges)
                        sets += fmt::format("  {{{}, {}}},\n", char_literal(low), char_literal(high));
                    sets += "};\n\n";
                    it = set_names.emplace(transition.ranges, set_name).first;
                }
                condition = fmt::format("set_contains({}, {}, lookahead)", it->second, transition.ranges.size());
            } else {
                for (const auto& [low, high] : transition.ranges) {
                    if (!condition.empty())
                        condition += " ||\n          ";
                    if (low == high)
                        condition += fmt::format("lookahead == {}", char_literal(low));
                    else if (low == 0)
                        condition += fmt::format("lookahead <= {}", char_literal(high));
                    else if (high == 0x10FFFF)
                        condition += fmt::format("{} <= lookahead", char_literal(low));
                    else
                        condition +=
                            fmt::format("({} <= lookahead && lookahead <= {})", char_literal(low), char_literal(high));
                }
            }
            if (has_nul)
                condition = fmt::format("(!eof && ({}))", condition);
            body += fmt::format("      if ({}) {}({});\n", condition, transition.skip ? "SKIP" : "ADVANCE",
                                transition.target);
        }
        body += "      END_STATE();\n";
    }
    if (main) {
        body += fmt::format("    case {}:\n      ACCEPT_TOKEN(ts_builtin_sym_end);\n      END_STATE();\n", end_state);
    }
    out += sets;
    out += fmt::format("static bool {}(TSLexer *lexer, TSStateId state) {{\n", name);
    out += "  START_LEXER();\n  eof = lexer->eof(lexer);\n  switch (state) {\n";
    out += body;
    out += "    default:\n      return false;\n  }\n}\n\n";
    return out;
}

std::string Renderer::emit()
{
    const auto& name = m_grammar.name;
    std::string out;
    const auto alias_count = static_cast<uint32_t>(m_symbols.size()) - m_symbol_count;
    uint32_t supertype_count = 0;
    for (const auto& symbol : m_symbols)
        supertype_count += symbol.supertype ? 1 : 0;
    out += "// Generated by Orv's parser-table generator from the grammar of \"" + name + "\". Do not edit.\n\n";
    out += "#include \"tree_sitter/parser.h\"\n\n";
    out += "#if defined(__GNUC__) || defined(__clang__)\n#pragma GCC diagnostic ignored "
           "\"-Wmissing-field-initializers\"\n#endif\n\n";
    out += fmt::format("#define LANGUAGE_VERSION 15\n#define STATE_COUNT {}\n#define LARGE_STATE_COUNT {}\n",
                       m_states.size(), m_large_state_count);
    out += fmt::format("#define SYMBOL_COUNT {}\n#define ALIAS_COUNT {}\n#define TOKEN_COUNT {}\n", m_symbol_count,
                       alias_count, m_token_count);
    out +=
        fmt::format("#define EXTERNAL_TOKEN_COUNT {}\n#define FIELD_COUNT {}\n#define MAX_ALIAS_SEQUENCE_LENGTH {}\n",
                    m_grammar.externals.size(), m_fields.size(), m_max_alias_length);
    out += fmt::format(
        "#define MAX_RESERVED_WORD_SET_SIZE 0\n#define PRODUCTION_ID_COUNT {}\n#define SUPERTYPE_COUNT {}\n\n",
        m_production_infos.size(), supertype_count);

    out += "enum ts_symbol_identifiers {\n";
    for (uint32_t i = 1; i < m_symbols.size(); ++i)
        if (i >= m_symbol_count ? m_alias_symbols.end() != std::find_if(m_alias_symbols.begin(), m_alias_symbols.end(),
                                                                        [&](const auto& a) { return a.second == i; })
                                : true)
            out += fmt::format("  {} = {},\n", m_symbols[i].id, i);
    out += "};\n\n";

    out += "static const char * const ts_symbol_names[] = {\n";
    for (uint32_t i = 0; i < m_symbols.size(); ++i)
        out += fmt::format("  [{}] = {},\n", m_symbols[i].id, c_string(m_symbols[i].name));
    out += "};\n\n";

    out += "static const TSSymbol ts_symbol_map[] = {\n";
    for (uint32_t i = 0; i < m_symbols.size(); ++i)
        out += fmt::format("  [{}] = {},\n", m_symbols[i].id, m_symbols[m_public[i]].id);
    out += "};\n\n";

    out += "static const TSSymbolMetadata ts_symbol_metadata[] = {\n";
    for (const auto& symbol : m_symbols)
        out += fmt::format("  [{}] = {{\n    .visible = {},\n    .named = {},{}\n  }},\n", symbol.id, symbol.visible,
                           symbol.named, symbol.supertype ? "\n    .supertype = true," : "");
    out += "};\n\n";

    if (!m_fields.empty()) {
        out += "enum ts_field_identifiers {\n";
        for (size_t i = 0; i < m_fields.size(); ++i)
            out += fmt::format("  field_{} = {},\n", mangle(m_fields[i]), i + 1);
        out += "};\n\nstatic const char * const ts_field_names[] = {\n  [0] = NULL,\n";
        for (const auto& field : m_fields)
            out += fmt::format("  [field_{}] = {},\n", mangle(field), c_string(field));
        out += "};\n\n";
        std::string slices = "static const TSMapSlice ts_field_map_slices[PRODUCTION_ID_COUNT] = {\n";
        std::string entries = "static const TSFieldMapEntry ts_field_map_entries[] = {\n";
        std::map<std::vector<std::tuple<uint32_t, uint32_t, bool>>, uint32_t> offsets;
        uint32_t offset = 0;
        for (uint32_t p = 0; p < m_production_infos.size(); ++p) {
            const auto& fields = m_production_infos[p].fields;
            if (fields.empty())
                continue;
            auto it = offsets.find(fields);
            if (it == offsets.end()) {
                it = offsets.emplace(fields, offset).first;
                entries += fmt::format("  [{}] =\n", offset);
                for (const auto& [field, child, inherited] : fields)
                    entries += fmt::format("    {{field_{}, {}{}}},\n", mangle(m_fields[field - 1]), child,
                                           inherited ? ", .inherited = true" : "");
                offset += static_cast<uint32_t>(fields.size());
            }
            slices += fmt::format("  [{}] = {{.index = {}, .length = {}}},\n", p, it->second, fields.size());
        }
        if (offset == 0)
            entries += "  {0, 0, 0},\n";
        out += slices + "};\n\n" + entries + "};\n\n";
    }

    out +=
        "static const TSSymbol ts_alias_sequences[PRODUCTION_ID_COUNT][MAX_ALIAS_SEQUENCE_LENGTH] = {\n  [0] = {0},\n";
    for (uint32_t p = 1; p < m_production_infos.size(); ++p) {
        const auto& aliases = m_production_infos[p].aliases;
        if (aliases.empty())
            continue;
        out += fmt::format("  [{}] = {{\n", p);
        for (size_t i = 0; i < aliases.size(); ++i)
            if (aliases[i])
                out += fmt::format("    [{}] = {},\n", i, m_symbols[aliases[i]].id);
        out += "  },\n";
    }
    out += "};\n\n";

    // For each aliased symbol: every public symbol it can appear as.
    std::map<uint16_t, std::set<uint16_t>> alias_map;
    for (const auto& variable : m_grammar.variables)
        for (const auto& production : variable.productions)
            for (const auto& step : production.steps)
                if (step.alias) {
                    const uint16_t original = ts_symbol(step.symbol);
                    alias_map[original].insert(m_public[original]);
                    alias_map[original].insert(m_alias_symbols.at(*step.alias));
                }
    out += "static const uint16_t ts_non_terminal_alias_map[] = {\n";
    for (const auto& [original, aliases] : alias_map) {
        out += fmt::format("  {}, {},\n", m_symbols[original].id, aliases.size());
        for (uint16_t alias : aliases)
            out += fmt::format("    {},\n", m_symbols[alias].id);
    }
    out += "  0,\n};\n\n";

    // States of one core behave alike for query analysis: the first of them stands for all.
    out += "static const TSStateId ts_primary_state_ids[STATE_COUNT] = {\n";
    std::map<int64_t, uint32_t> primary;
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        const auto [it, inserted] = primary.try_emplace(m_states[s].core, s);
        out += fmt::format("  [{}] = {},\n", s, m_states[s].core < 0 ? s : it->second);
    }
    out += "};\n\n";

    if (supertype_count > 0) {
        out += "static const TSSymbol ts_supertype_symbols[SUPERTYPE_COUNT] = {\n";
        for (const auto& symbol : m_symbols)
            if (symbol.supertype)
                out += fmt::format("  {},\n", symbol.id);
        out += "};\n\n";
        std::string slices = "static const TSMapSlice ts_supertype_map_slices[] = {\n";
        std::string entries = "static const TSSymbol ts_supertype_map_entries[] = {\n";
        uint32_t offset = 0;
        for (uint32_t v = 0; v < m_grammar.variables.size(); ++v) {
            if (!m_grammar.variables[v].supertype)
                continue;
            std::set<uint16_t> subtypes;
            std::function<void(uint32_t)> collect = [&](uint32_t variable) {
                for (const auto& production : m_grammar.variables[variable].productions)
                    for (const auto& step : production.steps) {
                        const uint16_t symbol = step.alias ? m_alias_symbols.at(*step.alias) : ts_symbol(step.symbol);
                        if (m_symbols[symbol].visible || m_symbols[symbol].supertype)
                            subtypes.insert(m_public[symbol]);
                        else if (step.symbol.kind == SymbolKind::NonTerminal && step.symbol.index != variable)
                            collect(step.symbol.index);
                    }
            };
            collect(v);
            slices += fmt::format("  [{}] = {{.index = {}, .length = {}}},\n", m_symbols[ts_variable(v)].id, offset,
                                  subtypes.size());
            entries += fmt::format("  [{}] =\n", offset);
            for (uint16_t subtype : subtypes)
                entries += fmt::format("    {},\n", m_symbols[subtype].id);
            offset += static_cast<uint32_t>(subtypes.size());
        }
        out += slices + "};\n\n" + entries + "};\n\n";
    }

    // Lexers.
    out += emit_lexer("ts_lex", m_lexer.table(), true);
    const bool has_keywords =
        m_grammar.word_token.has_value() &&
        std::any_of(m_grammar.tokens.begin(), m_grammar.tokens.end(), [](const Token& t) { return t.is_keyword; });
    if (has_keywords) {
        std::vector<uint32_t> keywords;
        for (uint32_t t = 0; t < m_grammar.tokens.size(); ++t)
            if (m_grammar.tokens[t].is_keyword)
                keywords.push_back(t);
        auto table = m_lexer.keyword_table(keywords);
        if (table)
            out += emit_lexer("ts_lex_keywords", *table, false);
    }

    out += "static const TSLexerMode ts_lex_modes[STATE_COUNT] = {\n";
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        const auto& state = m_states[s];
        if (state.external_state)
            out += fmt::format("  [{}] = {{.lex_state = {}, .external_lex_state = {}}},\n", s, state.lex_state,
                               state.external_state);
        else
            out += fmt::format("  [{}] = {{.lex_state = {}}},\n", s, state.lex_state);
    }
    out += "};\n\n";

    // Action lists, shared between states.
    std::map<std::vector<std::string>, uint32_t> action_index;
    std::string actions_text =
        "static const TSParseActionEntry ts_parse_actions[] = {\n  [0] = {.entry = {.count = 0, .reusable = false}},\n";
    uint32_t next_action = 1;
    const auto index_of = [&](const std::vector<std::string>& list) {
        auto it = action_index.find(list);
        if (it != action_index.end())
            return it->second;
        const uint32_t index = next_action;
        action_index.emplace(list, index);
        actions_text += fmt::format("  [{}] = {{.entry = {{.count = {}, .reusable = false}}}},", index, list.size());
        for (const auto& action : list)
            actions_text += " " + action + ",";
        actions_text += "\n";
        next_action += 1 + static_cast<uint32_t>(list.size());
        return index;
    };
    std::string large = "static const uint16_t ts_parse_table[LARGE_STATE_COUNT][SYMBOL_COUNT] = {\n";
    std::string small = "static const uint16_t ts_small_parse_table[] = {\n";
    std::string small_map = "static const uint32_t ts_small_parse_table_map[] = {\n";
    uint32_t small_offset = 0;
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        const auto& state = m_states[s];
        std::vector<std::pair<uint16_t, uint32_t>> values;  // symbol -> value
        for (const auto& [symbol, list] : state.actions)
            values.emplace_back(symbol, index_of(list));
        for (const auto& [symbol, target] : state.gotos)
            values.emplace_back(symbol, target);
        if (s < m_large_state_count) {
            large += fmt::format("  [{}] = {{\n", s);
            for (const auto& [symbol, value] : values)
                large += fmt::format("    [{}] = {}({}),\n", m_symbols[symbol].id,
                                     symbol < m_token_count ? "ACTIONS" : "STATE", value);
            large += "  },\n";
            continue;
        }
        std::map<uint32_t, std::vector<uint16_t>> groups;
        for (const auto& [symbol, value] : values)
            groups[value].push_back(symbol);
        small += fmt::format("  [{}] = {},\n", small_offset, groups.size());
        uint32_t length = 1;
        for (const auto& [value, symbols] : groups) {
            const bool is_state = symbols.front() >= m_token_count;
            small += fmt::format("    {}({}), {},\n", is_state ? "STATE" : "ACTIONS", value, symbols.size());
            for (uint16_t symbol : symbols)
                small += fmt::format("      {},\n", m_symbols[symbol].id);
            length += 2 + static_cast<uint32_t>(symbols.size());
        }
        small_map += fmt::format("  [SMALL_STATE({})] = {},\n", s, small_offset);
        small_offset += length;
    }
    const bool has_small = m_states.size() > m_large_state_count;
    out += large + "};\n\n";
    if (has_small)
        out += small + "};\n\n" + small_map + "};\n\n";
    out += actions_text + "};\n\n";

    const auto external_count = m_grammar.externals.size();
    if (external_count > 0) {
        out += "enum ts_external_scanner_symbol_identifiers {\n";
        for (size_t e = 0; e < external_count; ++e)
            out += fmt::format("  ts_external_token_{} = {},\n", mangle(m_grammar.externals[e].name), e);
        out += "};\n\nstatic const TSSymbol ts_external_scanner_symbol_map[EXTERNAL_TOKEN_COUNT] = {\n";
        for (uint32_t e = 0; e < external_count; ++e) {
            const auto& external = m_grammar.externals[e];
            const uint16_t symbol = external.internal ? ts_symbol(Symbol{SymbolKind::Terminal, *external.internal})
                                                      : ts_symbol(Symbol{SymbolKind::External, e});
            out += fmt::format("  [ts_external_token_{}] = {},\n", mangle(external.name), m_symbols[symbol].id);
        }
        out += fmt::format("}};\n\nstatic const bool ts_external_scanner_states[{}][EXTERNAL_TOKEN_COUNT] = {{\n",
                           m_external_states.size());
        for (size_t i = 1; i < m_external_states.size(); ++i) {
            out += fmt::format("  [{}] = {{\n", i);
            for (size_t e = 0; e < external_count; ++e)
                if (m_external_states[i][e])
                    out += fmt::format("    [ts_external_token_{}] = true,\n", mangle(m_grammar.externals[e].name));
            out += "  },\n";
        }
        out += "};\n\n";
        out += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
        out += fmt::format("void *tree_sitter_{0}_external_scanner_create(void);\n"
                           "void tree_sitter_{0}_external_scanner_destroy(void *);\n"
                           "bool tree_sitter_{0}_external_scanner_scan(void *, TSLexer *, const bool *);\n"
                           "unsigned tree_sitter_{0}_external_scanner_serialize(void *, char *);\n"
                           "void tree_sitter_{0}_external_scanner_deserialize(void *, const char *, unsigned);\n",
                           name);
        out += "#ifdef __cplusplus\n}\n#endif\n\n";
    }

    out += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n#ifdef TREE_SITTER_HIDE_SYMBOLS\n#define TS_PUBLIC\n"
           "#elif defined(_WIN32)\n#define TS_PUBLIC __declspec(dllexport)\n#else\n"
           "#define TS_PUBLIC __attribute__((visibility(\"default\")))\n#endif\n\n";
    out += fmt::format("TS_PUBLIC const TSLanguage *tree_sitter_{}(void) {{\n", name);
    out += "  static const TSLanguage language = {\n";
    out += "    .abi_version = LANGUAGE_VERSION,\n    .symbol_count = SYMBOL_COUNT,\n    .alias_count = ALIAS_COUNT,\n"
           "    .token_count = TOKEN_COUNT,\n    .external_token_count = EXTERNAL_TOKEN_COUNT,\n"
           "    .state_count = STATE_COUNT,\n    .large_state_count = LARGE_STATE_COUNT,\n"
           "    .production_id_count = PRODUCTION_ID_COUNT,\n    .supertype_count = SUPERTYPE_COUNT,\n"
           "    .field_count = FIELD_COUNT,\n    .max_alias_sequence_length = MAX_ALIAS_SEQUENCE_LENGTH,\n"
           "    .parse_table = &ts_parse_table[0][0],\n";
    if (has_small)
        out +=
            "    .small_parse_table = ts_small_parse_table,\n    .small_parse_table_map = ts_small_parse_table_map,\n";
    out += "    .parse_actions = ts_parse_actions,\n    .symbol_names = ts_symbol_names,\n";
    if (!m_fields.empty())
        out += "    .field_names = ts_field_names,\n    .field_map_slices = ts_field_map_slices,\n"
               "    .field_map_entries = ts_field_map_entries,\n";
    if (supertype_count > 0)
        out += "    .supertype_map_slices = ts_supertype_map_slices,\n    .supertype_map_entries = "
               "ts_supertype_map_entries,\n"
               "    .supertype_symbols = ts_supertype_symbols,\n";
    out += "    .symbol_metadata = ts_symbol_metadata,\n    .public_symbol_map = ts_symbol_map,\n"
           "    .alias_map = ts_non_terminal_alias_map,\n    .alias_sequences = &ts_alias_sequences[0][0],\n"
           "    .lex_modes = ts_lex_modes,\n    .lex_fn = ts_lex,\n";
    if (has_keywords)
        out += fmt::format("    .keyword_lex_fn = ts_lex_keywords,\n    .keyword_capture_token = {},\n",
                           m_symbols[*m_grammar.word_token + 1].id);
    if (external_count > 0)
        out += fmt::format(
            "    .external_scanner = {{\n      &ts_external_scanner_states[0][0],\n"
            "      ts_external_scanner_symbol_map,\n      tree_sitter_{0}_external_scanner_create,\n"
            "      tree_sitter_{0}_external_scanner_destroy,\n      tree_sitter_{0}_external_scanner_scan,\n"
            "      tree_sitter_{0}_external_scanner_serialize,\n"
            "      tree_sitter_{0}_external_scanner_deserialize,\n    }},\n",
            name);
    out +=
        fmt::format("    .primary_state_ids = ts_primary_state_ids,\n    .name = {},\n"
                    "    .max_reserved_word_set_size = 0,\n    .metadata = {{\n      .major_version = 0,\n"
                    "      .minor_version = 0,\n      .patch_version = 0,\n    }},\n  }};\n  return &language;\n}}\n",
                    c_string(name));
    out += "#ifdef __cplusplus\n}\n#endif\n";
    return out;
}

namespace {

struct FieldInfo {
    std::set<std::pair<std::string, bool>> types;
    int min = 0;
    int max = 0;  // 2 means many
    friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};

struct Summary {
    std::map<std::string, FieldInfo> fields;
    FieldInfo children;
    FieldInfo anonymous;  // unnamed children, listed only under a field that holds a hidden rule
    friend bool operator==(const Summary&, const Summary&) = default;
};

void add_count(FieldInfo& into, const FieldInfo& from)
{
    into.types.insert(from.types.begin(), from.types.end());
    into.min = std::min(2, into.min + from.min);
    into.max = std::min(2, into.max + from.max);
}

void join(FieldInfo& into, const FieldInfo& from, bool first)
{
    into.types.insert(from.types.begin(), from.types.end());
    into.min = first ? from.min : std::min(into.min, from.min);
    into.max = std::max(into.max, from.max);
}

nlohmann::ordered_json describe(const FieldInfo& info)
{
    nlohmann::ordered_json json;
    json["multiple"] = info.max > 1;
    json["required"] = info.min > 0;
    auto types = nlohmann::ordered_json::array();
    for (const auto& [type, named] : info.types)
        types.push_back({{"type", type}, {"named", named}});
    json["types"] = types;
    return json;
}

}  // namespace

std::string Renderer::node_types() const
{
    const auto count = m_grammar.variables.size();
    std::vector<Summary> summaries(count);
    const auto is_hidden_variable = [&](const Step& step) {
        if (step.symbol.kind != SymbolKind::NonTerminal || step.alias)
            return false;
        const auto& variable = m_grammar.variables[step.symbol.index];
        return !variable.supertype &&
               (variable.visibility == Visibility::Hidden || variable.visibility == Visibility::Auxiliary);
    };
    const auto public_type = [&](const Step& step) -> std::optional<std::pair<std::string, bool>> {
        const uint16_t symbol = step.alias ? m_alias_symbols.at(*step.alias) : ts_symbol(step.symbol);
        const auto& out = m_symbols[symbol];
        if (!out.visible && !out.supertype)
            return std::nullopt;
        return std::pair{out.name, out.named};
    };
    for (int pass = 0; pass < 64; ++pass) {
        bool changed = false;
        for (uint32_t v = 0; v < count; ++v) {
            Summary summary;
            bool first = true;
            std::set<std::string> seen_fields;
            std::vector<Summary> per_production;
            const auto& variable = m_grammar.variables[v];
            for (size_t p = 0; p < variable.productions.size(); ++p) {
                // A repetition's pair of itself only says that there can be many.
                if (variable.is_repeat && p == 0)
                    continue;
                const auto& production = variable.productions[p];
                Summary here;
                for (const auto& step : production.steps) {
                    FieldInfo one;
                    one.min = one.max = 1;
                    if (auto type = public_type(step)) {
                        one.types.insert(*type);
                        if (!step.field.empty())
                            add_count(here.fields[step.field], one);
                        else if (type->second)
                            add_count(here.children, one);
                        else
                            add_count(here.anonymous, one);
                    } else if (is_hidden_variable(step)) {
                        const auto& inner = summaries[step.symbol.index];
                        if (!step.field.empty()) {
                            FieldInfo all = inner.children;
                            all.types.insert(inner.anonymous.types.begin(), inner.anonymous.types.end());
                            for (const auto& [name, info] : inner.fields)
                                all.types.insert(info.types.begin(), info.types.end());
                            all.min = std::min(1, all.min);
                            all.max = std::max(1, all.max);
                            add_count(here.fields[step.field], all);
                        } else {
                            for (const auto& [name, info] : inner.fields)
                                add_count(here.fields[name], info);
                            add_count(here.children, inner.children);
                            add_count(here.anonymous, inner.anonymous);
                        }
                    }
                }
                per_production.push_back(std::move(here));
            }
            for (const auto& here : per_production)
                for (const auto& [name, info] : here.fields)
                    seen_fields.insert(name);
            for (const auto& here : per_production) {
                for (const auto& name : seen_fields) {
                    auto it = here.fields.find(name);
                    join(summary.fields[name], it == here.fields.end() ? FieldInfo{} : it->second, first);
                }
                join(summary.children, here.children, first);
                join(summary.anonymous, here.anonymous, first);
                first = false;
            }
            if (variable.is_repeat) {
                for (auto& [name, info] : summary.fields)
                    info.max = info.types.empty() ? info.max : 2;
                if (!summary.children.types.empty())
                    summary.children.max = 2;
                if (!summary.anonymous.types.empty())
                    summary.anonymous.max = 2;
            }
            if (!(summary == summaries[v])) {
                summaries[v] = std::move(summary);
                changed = true;
            }
        }
        if (!changed)
            break;
    }

    std::map<std::pair<std::string, bool>, nlohmann::ordered_json> nodes;
    std::map<std::pair<std::string, bool>, Summary> named_nodes;
    const auto add_summary = [&](const std::string& type, const Summary& summary) {
        auto [it, inserted] = named_nodes.try_emplace({type, true}, summary);
        if (!inserted) {
            for (const auto& [name, info] : summary.fields)
                join(it->second.fields[name], info, false);
            join(it->second.children, summary.children, false);
        }
    };
    for (uint32_t v = 0; v < count; ++v) {
        const auto& variable = m_grammar.variables[v];
        if (variable.supertype) {
            nlohmann::ordered_json json;
            json["type"] = variable.name;
            json["named"] = true;
            std::set<std::pair<std::string, bool>> subtypes;
            for (const auto& production : variable.productions)
                for (const auto& step : production.steps)
                    if (auto type = public_type(step))
                        subtypes.insert(*type);
            auto list = nlohmann::ordered_json::array();
            for (const auto& [type, named] : subtypes)
                list.push_back({{"type", type}, {"named", named}});
            json["subtypes"] = list;
            nodes[{variable.name, true}] = json;
        } else if (variable.visibility == Visibility::Named) {
            add_summary(variable.name, summaries[v]);
        }
        for (const auto& production : variable.productions)
            for (const auto& step : production.steps)
                if (step.alias) {
                    if (step.alias->named && step.symbol.kind == SymbolKind::NonTerminal)
                        add_summary(step.alias->value, summaries[step.symbol.index]);
                    else
                        nodes[{step.alias->value, step.alias->named}] = {{"type", step.alias->value},
                                                                         {"named", step.alias->named}};
                }
    }
    for (const auto& [key, summary] : named_nodes) {
        nlohmann::ordered_json json;
        json["type"] = key.first;
        json["named"] = true;
        if (key.first == m_grammar.variables[0].name)
            json["root"] = true;
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [name, info] : summary.fields)
            if (!info.types.empty())
                fields[name] = describe(info);
        json["fields"] = fields;
        if (!summary.children.types.empty())
            json["children"] = describe(summary.children);
        nodes[key] = json;
    }
    for (uint32_t t = 1; t < m_token_count; ++t) {
        const auto& symbol = m_symbols[t];
        if (!symbol.visible)
            continue;
        nlohmann::ordered_json json = {{"type", symbol.name}, {"named", symbol.named}};
        if (std::find(m_extra_tokens.begin(), m_extra_tokens.end(), t) != m_extra_tokens.end())
            json["extra"] = true;
        nodes.try_emplace({symbol.name, symbol.named}, json);
    }
    auto list = nlohmann::ordered_json::array();
    for (const auto& [key, json] : nodes)
        list.push_back(json);
    return list.dump(2) + "\n";
}

Result<Output> Renderer::run()
{
    build_symbols();
    build_fields_and_productions();
    if (auto ok = build_states(); !ok)
        return tl::unexpected(ok.error());
    Output output;
    output.parser_c = emit();
    output.node_types_json = node_types();
    return output;
}

}  // namespace

Result<Output> render(const PreparedGrammar& grammar, const ParseTable& table, LexerBuilder& lexer)
{
    return Renderer(grammar, table, lexer).run();
}

Result<Output> generate_from_json(const std::string& grammar_json)
{
    auto input = parse_grammar_json(grammar_json);
    if (!input)
        return tl::unexpected(input.error());
    auto grammar = prepare_grammar(*input);
    if (!grammar)
        return tl::unexpected(grammar.error());
    auto lexer = LexerBuilder::create(*grammar);
    if (!lexer)
        return tl::unexpected(lexer.error());
    auto table = build_parse_table(*grammar, **lexer);
    if (!table)
        return tl::unexpected(table.error());
    return render(*grammar, *table, **lexer);
}

}  // namespace orv::parsergen
