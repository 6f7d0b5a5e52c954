/*
 * Turns the JSON form of a grammar into flat productions over numbered tokens and variables, ready
 * for building a parser. parse_grammar_json reads the text into a tree of Rule values, and
 * prepare_grammar hands that tree to a Preparer, whose steps share maps from names and rule
 * contents to indices. Their order matters: tokens are collected first, externals are matched
 * against them, rules are then expanded into productions, and inlining comes last because it
 * renumbers the variables. Failures travel up as a Result with the rule's name added on the way.
 * The functions at the end name symbols, print productions and rank precedences for users of the
 * prepared grammar.
 */
#include "grammar.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orv::parsergen {
namespace {

using Json = nlohmann::json;
using Kind = Rule::Kind;

// An integer becomes a number without a name, and a string becomes a name with the number 0. That
// 0 matters: compare_precedence looks names up by comparing whole Precedence values, and the lists
// built in Preparer::run use 0 as well.
Result<Precedence> read_precedence(const Json& value)
{
    if (value.is_number_integer())
        return Precedence{std::nullopt, value.get<int>()};
    if (value.is_string())
        return Precedence{value.get<std::string>(), 0};
    return fail("a precedence must be an integer or a name");
}

// Reads one node and, by recursion, everything below it. The errors name the node's type but not
// where it stands; callers add the rule or the key through with_context.
Result<Rule> read_rule(const Json& json)
{
    if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
        return fail("a rule must be an object with a type");
    static const std::map<std::string, Kind> kinds = {{"BLANK", Kind::Blank},
                                                      {"STRING", Kind::String},
                                                      {"PATTERN", Kind::Pattern},
                                                      {"SYMBOL", Kind::Symbol},
                                                      {"SEQ", Kind::Seq},
                                                      {"CHOICE", Kind::Choice},
                                                      {"REPEAT", Kind::Repeat},
                                                      {"REPEAT1", Kind::Repeat1},
                                                      {"PREC", Kind::Prec},
                                                      {"PREC_LEFT", Kind::PrecLeft},
                                                      {"PREC_RIGHT", Kind::PrecRight},
                                                      {"PREC_DYNAMIC", Kind::PrecDynamic},
                                                      {"TOKEN", Kind::Token},
                                                      {"IMMEDIATE_TOKEN", Kind::ImmediateToken},
                                                      {"ALIAS", Kind::Alias},
                                                      {"FIELD", Kind::Field}};
    const auto type = json["type"].get<std::string>();
    const auto found = kinds.find(type);
    if (found == kinds.end())
        return fail(fmt::format("unknown rule type \"{}\"", type));
    Rule rule;
    rule.kind = found->second;
    const auto text = [&](const char* key) -> Result<std::string> {
        if (!json.contains(key) || !json[key].is_string())
            return fail(fmt::format("a {} rule needs the text \"{}\"", type, key));
        return json[key].get<std::string>();
    };
    // Reads the single child of a wrapper node into members[0]. Later code indexes members[0] of
    // prec, token, alias, field and repeat rules without a check, so a wrapper kind that skips
    // this step would break it.
    const auto content = [&]() -> Result<void> {
        if (!json.contains("content"))
            return fail(fmt::format("a {} rule needs a content", type));
        auto inner = read_rule(json["content"]);
        if (!inner)
            return tl::unexpected(inner.error());
        rule.members.push_back(std::move(*inner));
        return {};
    };
    switch (rule.kind) {
    case Kind::Blank:
        break;
    case Kind::String:
    case Kind::Symbol: {
        auto value = text(rule.kind == Kind::String ? "value" : "name");
        if (!value)
            return tl::unexpected(value.error());
        rule.value = *value;
        break;
    }
    case Kind::Pattern: {
        auto value = text("value");
        if (!value)
            return tl::unexpected(value.error());
        rule.value = *value;
        if (json.contains("flags") && json["flags"].is_string())
            rule.flags = json["flags"].get<std::string>();
        break;
    }
    case Kind::Seq:
    case Kind::Choice:
        // An empty list is accepted and means different things in expand: a SEQ without members
        // gives one empty sequence, a CHOICE without members gives no alternative at all.
        if (!json.contains("members") || !json["members"].is_array())
            return fail(fmt::format("a {} rule needs members", type));
        for (const auto& member : json["members"]) {
            auto inner = read_rule(member);
            if (!inner)
                return inner;
            rule.members.push_back(std::move(*inner));
        }
        break;
    case Kind::Prec:
    case Kind::PrecLeft:
    case Kind::PrecRight:
    case Kind::PrecDynamic: {
        // A missing value counts as 0, so a PREC_LEFT without one sets only the associativity.
        auto precedence = read_precedence(json.value("value", Json(0)));
        if (!precedence)
            return tl::unexpected(precedence.error());
        // Dynamic precedences are combined by their size in stronger_dynamic, and a name has no
        // size to compare.
        if (rule.kind == Kind::PrecDynamic && precedence->name)
            return fail("a dynamic precedence must be an integer");
        rule.precedence = *precedence;
        if (auto ok = content(); !ok)
            return tl::unexpected(ok.error());
        break;
    }
    case Kind::Alias: {
        auto value = text("value");
        if (!value)
            return tl::unexpected(value.error());
        rule.value = *value;
        rule.named = json.value("named", false);
        if (auto ok = content(); !ok)
            return tl::unexpected(ok.error());
        break;
    }
    case Kind::Field: {
        auto value = text("name");
        if (!value)
            return tl::unexpected(value.error());
        rule.value = *value;
        if (auto ok = content(); !ok)
            return tl::unexpected(ok.error());
        break;
    }
    case Kind::Repeat:
    case Kind::Repeat1:
    case Kind::Token:
    case Kind::ImmediateToken:
        if (auto ok = content(); !ok)
            return tl::unexpected(ok.error());
        break;
    }
    return rule;
}

// A missing or null key gives an empty list, which the caller cannot tell from an explicit empty
// one; parse_grammar_json therefore checks for the key itself before it adds the default extras.
// Something other than a list is an error.
Result<std::vector<Rule>> read_rules(const Json& json, const char* key)
{
    std::vector<Rule> rules;
    if (!json.contains(key) || json[key].is_null())
        return rules;
    if (!json[key].is_array())
        return fail(fmt::format("\"{}\" must be a list", key));
    for (const auto& item : json[key]) {
        auto rule = with_context(read_rule(item), key);
        if (!rule)
            return tl::unexpected(rule.error());
        rules.push_back(std::move(*rule));
    }
    return rules;
}

Result<std::vector<std::string>> read_names(const Json& json)
{
    std::vector<std::string> names;
    if (json.is_null())
        return names;
    if (!json.is_array())
        return fail("expected a list of rule names");
    for (const auto& item : json) {
        if (!item.is_string())
            return fail("expected a rule name");
        names.push_back(item.get<std::string>());
    }
    return names;
}

}  // namespace

// The parse runs without exceptions and gives a discarded value on bad syntax, which the first
// check turns into an error. A grammar needs a name and at least one rule, and Preparer::run
// relies on the latter when it takes the front of the rules.
Result<InputGrammar> parse_grammar_json(const std::string& text)
{
    const auto json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return fail("grammar JSON is not a JSON object");
    InputGrammar grammar;
    if (!json.contains("name") || !json["name"].is_string())
        return fail("grammar JSON has no name");
    grammar.name = json["name"].get<std::string>();
    if (!json.contains("rules") || !json["rules"].is_object() || json["rules"].empty())
        return fail("grammar JSON has no rules");
    // nlohmann's object keeps keys sorted; the order of rules matters (the first is the start
    // rule), so walk the text's own order.
    const auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
    for (const auto& [name, value] : ordered["rules"].items()) {
        // read_rule takes the sorted Json type, so the ordered value is written out and parsed
        // again. Only the order of the rules themselves has to survive; inside a rule the order
        // that matters is in arrays, which both types keep.
        auto rule = with_context(read_rule(Json::parse(value.dump())), "rule " + name);
        if (!rule)
            return tl::unexpected(rule.error());
        grammar.rules.emplace_back(name, std::move(*rule));
    }
    auto extras = read_rules(json, "extras");
    auto externals = read_rules(json, "externals");
    if (!extras)
        return tl::unexpected(extras.error());
    if (!externals)
        return tl::unexpected(externals.error());
    grammar.extras = std::move(*extras);
    // White space is the default only when the key is absent. An explicit empty list means that
    // nothing may stand between tokens.
    if (!json.contains("extras"))
        grammar.extras.push_back(Rule{Kind::Pattern, "\\s", "", false, {}, {}});
    grammar.externals = std::move(*externals);
    if (json.contains("conflicts") && json["conflicts"].is_array()) {
        for (const auto& set : json["conflicts"]) {
            auto names = read_names(set);
            if (!names)
                return tl::unexpected(names.error());
            grammar.conflicts.push_back(std::move(*names));
        }
    }
    if (json.contains("precedences") && json["precedences"].is_array()) {
        // A level is an ordered list, and the order is kept here because compare_precedence reads
        // it as rank, earlier entries binding tighter.
        for (const auto& level : json["precedences"]) {
            std::vector<Rule> entries;
            for (const auto& item : level) {
                auto rule = with_context(read_rule(item), "precedences");
                if (!rule)
                    return tl::unexpected(rule.error());
                entries.push_back(std::move(*rule));
            }
            grammar.precedences.push_back(std::move(entries));
        }
    }
    auto inline_rules = read_names(json.value("inline", Json::array()));
    auto supertypes = read_names(json.value("supertypes", Json::array()));
    if (!inline_rules)
        return tl::unexpected(inline_rules.error());
    if (!supertypes)
        return tl::unexpected(supertypes.error());
    grammar.inline_rules = std::move(*inline_rules);
    grammar.supertypes = std::move(*supertypes);
    if (json.contains("word") && json["word"].is_string())
        grammar.word = json["word"].get<std::string>();
    return grammar;
}

namespace {

// Looks at the outermost node only. A pattern wrapped in a bare prec() does not count, so such a
// rule stays a variable and the pattern inside becomes a token of its own.
bool is_lexical_body(const Rule& rule)
{
    return rule.kind == Kind::Pattern || rule.kind == Kind::Token || rule.kind == Kind::ImmediateToken ||
           rule.kind == Kind::String;
}

// A leading underscore hides a rule from the tree. Supertypes are made hidden later whatever their
// name is.
Visibility visibility_of_name(const std::string& name)
{
    return name.starts_with("_") ? Visibility::Hidden : Visibility::Named;
}

// The lexical precedence of a token rule: the outermost prec() inside token().
int lexical_precedence(const Rule& rule)
{
    // The walk stops at the first prec it meets, so token(prec(2, prec(1, "x"))) gives 2. A
    // dynamic precedence is no lexical one and gives 0, as does a rule without a prec in this
    // chain.
    if (rule.kind == Kind::Prec || rule.kind == Kind::PrecLeft || rule.kind == Kind::PrecRight)
        return rule.precedence.number;
    if ((rule.kind == Kind::Token || rule.kind == Kind::ImmediateToken) && !rule.members.empty())
        return lexical_precedence(rule.members[0]);
    return 0;
}

// The string a token rule consists of, through precedence wrappers; null when it is no string.
const Rule* string_inside(const Rule& rule)
{
    // The result points into the rule that was passed in, so it is valid only as long as that rule
    // is. A sequence or choice ends the search with null, even if it holds nothing but strings.
    if (rule.kind == Kind::String)
        return &rule;
    if ((rule.kind == Kind::Prec || rule.kind == Kind::PrecLeft || rule.kind == Kind::PrecRight ||
         rule.kind == Kind::Token || rule.kind == Kind::ImmediateToken) &&
        !rule.members.empty())
        return string_inside(rule.members[0]);
    return nullptr;
}

// Walks the whole tree and stops at the first reference to another rule. Tokens are matched from
// their own text, so a token body has to be complete in itself.
Result<void> check_lexical(const Rule& rule, const std::string& where)
{
    if (rule.kind == Kind::Symbol)
        return fail(fmt::format("{}: a token cannot refer to the rule \"{}\"", where, rule.value));
    for (const auto& member : rule.members)
        if (auto ok = check_lexical(member, where); !ok)
            return ok;
    return {};
}

// What the wrappers around a node say about the steps it will produce. expand hands it down by
// const reference and copies it to change it, so a wrapper affects its own content and not the
// nodes beside it.
struct Context {
    Precedence precedence;
    Assoc assoc = Assoc::None;
    std::string field;
    std::optional<Alias> alias;
};

// One flat way to spell a rule, before it becomes a Production. The steps hold the precedence that
// stood around them individually; the precedence here belongs to the sequence as a whole.
struct Alternative {
    std::vector<Step> steps;
    int dynamic_precedence = 0;
    Precedence precedence;
    Assoc assoc = Assoc::None;
};

// Rule names and precedence names live apart: a rule ranks under a name no string can take.
std::string rule_precedence_name(const std::string& rule) { return "\x01" + rule; }

// Choices of optional parts can spell one sequence twice; a duplicate would only make the
// parser reduce the same thing twice.
std::string production_key(const Production& production)
{
    // Productions with equal keys are treated as the same and one is dropped. A new field that
    // tells productions or steps apart must therefore go into this key, or remove_duplicates will
    // lose some of them.
    std::string key = fmt::format("{}|{}|{}|{}", production.dynamic_precedence, production.precedence.number,
                                  production.precedence.name.value_or(""), static_cast<int>(production.assoc));
    for (const auto& step : production.steps)
        key += fmt::format("|{}:{}:{}:{}:{}:{}:{}:{}", static_cast<int>(step.symbol.kind), step.symbol.index,
                           step.precedence.number, step.precedence.name.value_or(""), static_cast<int>(step.assoc),
                           step.alias ? step.alias->value : "", step.alias && step.alias->named, step.field);
    return key;
}

// insert reports false for a key it has seen, so the first of several equal productions stays and
// the order of the rest is kept.
void remove_duplicates(std::vector<Production>& productions)
{
    std::set<std::string> seen;
    std::erase_if(productions, [&](const Production& p) { return !seen.insert(production_key(p)).second; });
}

// The larger size wins whatever its sign, and a tie goes to the first argument: -3 against 2 gives
// -3, and 2 against -2 gives 2.
int stronger_dynamic(int a, int b) { return std::abs(a) >= std::abs(b) ? a : b; }

// Good for one grammar: run fills m_out through the steps below and moves it out at the end. The
// input is held by reference and must outlive the object.
class Preparer {
public:
    explicit Preparer(const InputGrammar& input) : m_input(input) {}

    Result<PreparedGrammar> run();

private:
    Result<void> collect_tokens();
    Result<uint32_t> token_for(const Rule& rule, bool immediate, const std::string& owner);
    Result<void> extract_in(const Rule& rule, const std::string& owner);
    Result<void> map_externals();
    Result<void> build_variables();
    Result<std::vector<Alternative>> expand(const Rule& rule, const Context& context, uint32_t owner);
    Result<uint32_t> auxiliary_for(const Rule& content, const Context& context, uint32_t owner, bool repeat);
    Result<uint32_t> auxiliary_in(const Rule& content, const Context& context, uint32_t owner, bool repeat);
    Result<void> inline_variables();
    Result<Symbol> symbol_for_name(const std::string& name) const;

    const InputGrammar& m_input;
    PreparedGrammar m_out;
    // Rules that are a token as a whole. A name found here gets no variable, so this map and
    // m_rule_variables never share a name.
    std::map<std::string, uint32_t> m_lexical_rules;   // rule name -> token
    std::map<std::string, uint32_t> m_rule_variables;  // rule name -> variable
    // Keyed by the text of rule_key and the immediate flag, so one literal written in ten rules is
    // one token, while its immediate form is another.
    std::map<std::pair<std::string, bool>, uint32_t> m_token_by_content;
    std::map<std::string, uint32_t> m_token_counter;  // per owner rule
    std::map<std::string, uint32_t> m_external_by_name;
    // Helper variables by content, precedence and associativity. The last number also tells
    // repeats from alias helpers; auxiliary_in builds it.
    std::map<std::pair<std::string, std::pair<Precedence, int>>, uint32_t> m_auxiliaries;
    std::map<std::string, uint32_t> m_aux_counter;
    std::set<std::string> m_ranked_rules;  // rules listed in `precedences`
};

// Turns a name into a symbol, trying variables, then token rules, then externals. An external that
// the lexer knows as well is given as its internal token, so that one thing has one symbol. It
// needs the maps filled, and its variable indices are the ones from before inlining.
Result<Symbol> Preparer::symbol_for_name(const std::string& name) const
{
    if (auto it = m_rule_variables.find(name); it != m_rule_variables.end())
        return Symbol{SymbolKind::NonTerminal, it->second};
    if (auto it = m_lexical_rules.find(name); it != m_lexical_rules.end())
        return Symbol{SymbolKind::Terminal, it->second};
    if (auto it = m_external_by_name.find(name); it != m_external_by_name.end()) {
        const auto& external = m_out.externals[it->second];
        if (external.internal)
            return Symbol{SymbolKind::Terminal, *external.internal};
        return Symbol{SymbolKind::External, it->second};
    }
    return fail(fmt::format("undefined rule \"{}\"", name));
}

void collect_strings(const Rule& rule, std::set<std::string>& out)
{
    if (rule.kind == Kind::String)
        out.insert(rule.value);
    // Strings inside a token() are pieces of a larger token, not tokens that could compete, so
    // they are not collected.
    if (rule.kind == Kind::Token || rule.kind == Kind::ImmediateToken)
        return;
    for (const auto& member : rule.members)
        collect_strings(member, out);
}

// Works in two passes. The first registers the named tokens and the second takes the literals and
// patterns out of the remaining rules. With one pass, a literal written before its named rule
// would get a separate token.
Result<void> Preparer::collect_tokens()
{
    // Rules that are a token as a whole become named tokens; a rule that is only a string
    // stays a rule when the same string is also used elsewhere, so the two never compete.
    for (size_t i = 0; i < m_input.rules.size(); ++i) {
        const auto& [name, rule] = m_input.rules[i];
        // The start rule is kept as a variable, which puts it at index 0 in build_variables.
        if (i == 0 || !is_lexical_body(rule))
            continue;
        // With plus: "+" and sum: a "+" b the count for "+" is 1, so plus stays a rule with a
        // single step. Without the use in sum it becomes a token named plus. The rule's own string
        // is left out of the count.
        if (rule.kind == Kind::String) {
            size_t uses = 0;
            for (size_t j = 0; j < m_input.rules.size(); ++j) {
                std::set<std::string> strings;
                collect_strings(m_input.rules[j].second, strings);
                if (j != i && strings.contains(rule.value))
                    ++uses;
            }
            if (uses > 0)
                continue;
        }
        if (auto ok = check_lexical(rule, "rule " + name); !ok)
            return ok;
        Token token;
        token.name = name;
        token.visibility = visibility_of_name(name);
        token.immediate = rule.kind == Kind::ImmediateToken;
        // One layer of token() is taken off because the immediate flag already records which one
        // it was. For token(prec(1, /x/)) the stored rule is prec(1, /x/) and the lexical
        // precedence is 1.
        token.rule = (rule.kind == Kind::Token || rule.kind == Kind::ImmediateToken) ? rule.members[0] : rule;
        token.lexical_precedence = lexical_precedence(rule);
        token.is_string = string_inside(token.rule) != nullptr;
        const auto index = static_cast<uint32_t>(m_out.tokens.size());
        // The same text written elsewhere in the rules is this token, so that the two never
        // compete for the same characters.
        m_token_by_content.emplace(std::pair{rule_key(token.rule), token.immediate}, index);
        m_lexical_rules.emplace(name, index);
        m_out.tokens.push_back(std::move(token));
    }
    for (size_t i = 0; i < m_input.rules.size(); ++i) {
        const auto& [name, rule] = m_input.rules[i];
        if (m_lexical_rules.contains(name))
            continue;
        if (auto ok = extract_in(rule, name); !ok)
            return ok;
    }
    return {};
}

// Finds or creates the token for a piece of a rule. "if" and token("if") share one entry, as the
// wrapper is removed before the lookup; an immediate token of the same text gets its own.
// extract_in has already passed over the rules by the time expand calls this, so those calls find
// existing tokens and get the same indices.
Result<uint32_t> Preparer::token_for(const Rule& rule, bool immediate, const std::string& owner)
{
    Rule content = rule;
    if ((content.kind == Kind::Token || content.kind == Kind::ImmediateToken)) {
        immediate = immediate || content.kind == Kind::ImmediateToken;
        content = content.members[0];
    }
    if (auto it = m_token_by_content.find({rule_key(content), immediate}); it != m_token_by_content.end())
        return it->second;
    if (auto ok = check_lexical(content, "rule " + owner); !ok)
        return tl::unexpected(ok.error());
    Token token;
    token.rule = content;
    token.immediate = immediate;
    token.lexical_precedence = lexical_precedence(content);
    const Rule* string = string_inside(content);
    token.is_string = string != nullptr;
    // A literal is named by its text. A pattern has no such name and gets one from its rule and a
    // counter, so the second unnamed pattern in number is number_token2.
    if (token.is_string) {
        token.name = string->value;
        token.visibility = Visibility::Anonymous;
    } else {
        token.name = fmt::format("{}_token{}", owner, ++m_token_counter[owner]);
        token.visibility = Visibility::Auxiliary;
    }
    const auto index = static_cast<uint32_t>(m_out.tokens.size());
    m_token_by_content.emplace(std::pair{rule_key(content), immediate}, index);
    m_out.tokens.push_back(std::move(token));
    return index;
}

// Stops at a token node, since what lies inside belongs to that token, and otherwise walks the
// members in order. The indices of new tokens therefore follow the order in the grammar.
Result<void> Preparer::extract_in(const Rule& rule, const std::string& owner)
{
    switch (rule.kind) {
    case Kind::String:
    case Kind::Pattern:
    case Kind::Token:
    case Kind::ImmediateToken: {
        auto token = token_for(rule, false, owner);
        if (!token)
            return tl::unexpected(token.error());
        return {};
    }
    default:
        for (const auto& member : rule.members)
            if (auto ok = extract_in(member, owner); !ok)
                return ok;
        return {};
    }
}

// Needs the complete token table from collect_tokens. An external whose name is a token rule, or
// whose text is a known literal, remembers that token as its internal form; a name that no rule
// has is left to the external scanner alone. A rule with productions cannot be external too.
Result<void> Preparer::map_externals()
{
    for (const auto& rule : m_input.externals) {
        ExternalToken external;
        if (rule.kind == Kind::Symbol) {
            external.name = rule.value;
            external.visibility = visibility_of_name(rule.value);
            if (auto it = m_lexical_rules.find(rule.value); it != m_lexical_rules.end())
                external.internal = it->second;
            else if (std::any_of(m_input.rules.begin(), m_input.rules.end(),
                                 [&](const auto& r) { return r.first == rule.value; }))
                return fail(fmt::format("\"{}\" is both an external token and a rule that is not a token", rule.value));
        } else if (rule.kind == Kind::String) {
            external.name = rule.value;
            external.visibility = Visibility::Anonymous;
            if (auto it = m_token_by_content.find({rule_key(rule), false}); it != m_token_by_content.end())
                external.internal = it->second;
        } else {
            return fail("an external token must be a $.name or a string");
        }
        const auto index = static_cast<uint32_t>(m_out.externals.size());
        m_external_by_name.emplace(external.name, index);
        m_out.externals.push_back(std::move(external));
    }
    return {};
}

Result<uint32_t> Preparer::auxiliary_for(const Rule& content, const Context& context, uint32_t owner, bool repeat)
{
    // A rule's own rank in `precedences` stays with the rule: its repetitions are shared.
    Context outer = context;
    // The leading \x01 marks a precedence that came from the rule's rank and not from a prec() in
    // the text. Two ranked rules that both contain repeat(x) would otherwise get different keys
    // and two helper variables for the same content.
    if (outer.precedence.name && outer.precedence.name->starts_with('\x01')) {
        outer.precedence = Precedence{};
        outer.assoc = Assoc::None;
    }
    return auxiliary_in(content, outer, owner, repeat);
}

Result<uint32_t> Preparer::auxiliary_in(const Rule& content, const Context& context, uint32_t owner, bool repeat)
{
    // Adding 8 for a repeat keeps it apart from an alias helper with the same content and
    // associativity. This holds as long as the Assoc values stay below 8.
    const auto key =
        std::pair{rule_key(content), std::pair{context.precedence, static_cast<int>(context.assoc) + (repeat ? 8 : 0)}};
    if (auto it = m_auxiliaries.find(key); it != m_auxiliaries.end())
        return it->second;
    // This is a copy because the push_back below may move the vector's storage, and a reference
    // into it would then dangle.
    const auto owner_name = m_out.variables[owner].name;
    const auto index = static_cast<uint32_t>(m_out.variables.size());
    m_auxiliaries.emplace(key, index);
    Variable variable;
    // Repeats and aliases are counted separately for an owner: list_repeat1, list_repeat2,
    // list_alias1. A helper nested in another takes the outer helper's name as its owner, as in
    // list_repeat1_repeat1.
    variable.name = fmt::format("{}_{}{}", owner_name, repeat ? "repeat" : "alias",
                                ++m_aux_counter[owner_name + (repeat ? "r" : "a")]);
    variable.visibility = Visibility::Auxiliary;
    variable.is_repeat = repeat;
    // An owner that is itself a helper passes on its own origin, so nested helpers point straight
    // to the rule they were written in.
    variable.origin = m_out.variables[owner].origin.value_or(owner);
    m_out.variables.push_back(std::move(variable));
    // Field and alias are left out on purpose: they stay on the step that refers to the helper.
    // Copied inside, they would label the parts of the content as well, and the shared helper
    // would carry one user's labels to another.
    Context inner;
    inner.precedence = context.precedence;
    inner.assoc = context.assoc;
    auto alternatives = expand(content, inner, index);
    if (!alternatives)
        return tl::unexpected(alternatives.error());
    std::vector<Production> productions;
    // A repeat of x becomes R -> R R | x, which matches one or more. The empty case is not in
    // here; expand adds it beside the reference when the rule is a REPEAT.
    if (repeat) {
        Production pair;
        for (int i = 0; i < 2; ++i)
            pair.steps.push_back(
                Step{Symbol{SymbolKind::NonTerminal, index}, context.precedence, context.assoc, std::nullopt, ""});
        pair.precedence = context.precedence;
        pair.assoc = context.assoc;
        productions.push_back(std::move(pair));
    }
    for (auto& alternative : *alternatives)
        productions.push_back(Production{std::move(alternative.steps), alternative.dynamic_precedence,
                                         alternative.precedence, alternative.assoc});
    remove_duplicates(productions);
    // Written through the index, as expand may have added further helpers and moved the vector
    // since this variable was pushed.
    m_out.variables[index].productions = std::move(productions);
    return index;
}

// Flattens a rule into every sequence of steps it can stand for. Wrappers change the context for
// their content, choices add alternatives and sequences multiply them. The owner is the variable
// under construction; it gives names to helpers and error messages.
Result<std::vector<Alternative>> Preparer::expand(const Rule& rule, const Context& context, uint32_t owner)
{
    const auto step_for = [&](Symbol symbol) {
        Alternative alternative;
        alternative.steps.push_back(Step{symbol, context.precedence, context.assoc, context.alias, context.field});
        alternative.precedence = context.precedence;
        alternative.assoc = context.assoc;
        return std::vector<Alternative>{std::move(alternative)};
    };
    switch (rule.kind) {
    case Kind::Blank: {
        // Blank is one alternative with no steps. Returning no alternative instead would make a
        // sequence that contains it vanish, since Seq combines each left part with each right
        // part.
        Alternative empty;
        empty.precedence = context.precedence;
        empty.assoc = context.assoc;
        return std::vector<Alternative>{std::move(empty)};
    }
    case Kind::String:
    case Kind::Pattern:
    case Kind::Token:
    case Kind::ImmediateToken: {
        auto token = token_for(rule, false, m_out.variables[owner].name);
        if (!token)
            return tl::unexpected(token.error());
        return step_for(Symbol{SymbolKind::Terminal, *token});
    }
    case Kind::Symbol: {
        auto symbol = symbol_for_name(rule.value);
        if (!symbol)
            return tl::unexpected(symbol.error());
        return step_for(*symbol);
    }
    case Kind::Seq: {
        // Starts from one empty sequence and multiplies member by member: seq(choice(a, b),
        // choice(c, d)) gives a c, a d, b c and b d.
        std::vector<Alternative> result(1);
        result[0].precedence = context.precedence;
        result[0].assoc = context.assoc;
        for (const auto& member : rule.members) {
            auto parts = expand(member, context, owner);
            if (!parts)
                return parts;
            std::vector<Alternative> next;
            for (const auto& left : result)
                for (const auto& right : *parts) {
                    Alternative joined = left;
                    joined.steps.insert(joined.steps.end(), right.steps.begin(), right.steps.end());
                    joined.dynamic_precedence = stronger_dynamic(left.dynamic_precedence, right.dynamic_precedence);
                    // A sequence keeps the precedence of the place it stands in, while a prec()
                    // inside shows on its own steps. Only when both sides are still empty is there
                    // no step to carry it, so the right side's precedence moves to the sequence.
                    if (right.steps.empty() && left.steps.empty()) {
                        joined.precedence = right.precedence;
                        joined.assoc = right.assoc;
                    }
                    next.push_back(std::move(joined));
                }
            // The limit is 65536 after each member. An optional member doubles the count, so 16 of
            // them in one sequence just fit and a 17th fails, before the product can fill the
            // memory.
            if (next.size() > 1u << 16)
                return fail(fmt::format("rule \"{}\" expands to too many alternatives", m_out.variables[owner].name));
            result = std::move(next);
        }
        return result;
    }
    case Kind::Choice: {
        std::vector<Alternative> result;
        for (const auto& member : rule.members) {
            auto parts = expand(member, context, owner);
            if (!parts)
                return parts;
            result.insert(result.end(), parts->begin(), parts->end());
        }
        return result;
    }
    case Kind::Repeat:
    case Kind::Repeat1: {
        auto aux = auxiliary_for(rule.members[0], context, owner, true);
        if (!aux)
            return tl::unexpected(aux.error());
        auto result = step_for(Symbol{SymbolKind::NonTerminal, *aux});
        // REPEAT may match nothing, so it gets an empty alternative beside the helper; REPEAT1
        // does not.
        if (rule.kind == Kind::Repeat) {
            Alternative empty;
            empty.precedence = context.precedence;
            empty.assoc = context.assoc;
            result.push_back(std::move(empty));
        }
        return result;
    }
    case Kind::Prec:
    case Kind::PrecLeft:
    case Kind::PrecRight: {
        // The innermost prec wins, and it replaces both values: a plain prec inside a prec_left
        // clears the associativity again.
        Context inner = context;
        inner.precedence = rule.precedence;
        inner.assoc = rule.kind == Kind::PrecLeft    ? Assoc::Left
                      : rule.kind == Kind::PrecRight ? Assoc::Right
                                                     : Assoc::None;
        return expand(rule.members[0], inner, owner);
    }
    case Kind::PrecDynamic: {
        auto parts = expand(rule.members[0], context, owner);
        if (!parts)
            return parts;
        // Applies to alternatives as a whole and leaves the steps alone. An inner value of 1 under
        // an outer -3 becomes -3.
        for (auto& part : *parts)
            part.dynamic_precedence = stronger_dynamic(part.dynamic_precedence, rule.precedence.number);
        return parts;
    }
    case Kind::Field: {
        Context inner = context;
        inner.field = rule.value;
        return expand(rule.members[0], inner, owner);
    }
    case Kind::Alias: {
        Context inner = context;
        inner.alias = Alias{rule.value, rule.named};
        const auto& content = rule.members[0];
        // A symbol or token is a single step, which can carry the alias directly.
        if (content.kind == Kind::Symbol || is_lexical_body(content))
            return expand(content, inner, owner);
        // An alias over a choice of single symbols names each of them.
        if (content.kind == Kind::Choice) {
            auto parts = expand(content, inner, owner);
            if (!parts)
                return parts;
            if (std::all_of(parts->begin(), parts->end(), [](const Alternative& a) { return a.steps.size() == 1; }))
                return parts;
        }
        // An alias names one node, but this content may have several steps or none. It is moved
        // into a helper variable, so that the single step that refers to it can bear the name.
        auto aux = auxiliary_for(content, context, owner, false);
        if (!aux)
            return tl::unexpected(aux.error());
        auto result = step_for(Symbol{SymbolKind::NonTerminal, *aux});
        // step_for used the context from outside, which may hold another alias; the one written
        // here has to replace it.
        result[0].steps[0].alias = inner.alias;
        return result;
    }
    }
    return fail("unreachable rule kind");
}

Result<void> Preparer::build_variables()
{
    // All names are entered before a rule is expanded, so rules can refer to later rules and to
    // themselves. Helpers are appended behind them during expansion, which leaves these indices as
    // they are.
    for (const auto& [name, rule] : m_input.rules) {
        if (m_lexical_rules.contains(name))
            continue;
        m_rule_variables.emplace(name, static_cast<uint32_t>(m_out.variables.size()));
        Variable variable;
        variable.name = name;
        variable.visibility = visibility_of_name(name);
        m_out.variables.push_back(std::move(variable));
    }
    for (const auto& name : m_input.supertypes) {
        auto it = m_rule_variables.find(name);
        if (it == m_rule_variables.end())
            return fail(fmt::format("supertype \"{}\" is not a rule", name));
        m_out.variables[it->second].supertype = true;
        m_out.variables[it->second].visibility = Visibility::Hidden;
    }
    for (const auto& [name, rule] : m_input.rules) {
        auto it = m_rule_variables.find(name);
        if (it == m_rule_variables.end())
            continue;
        // A rule named in `precedences` takes its place there as the precedence of its
        // productions, unless they give one of their own.
        Context context;
        if (m_ranked_rules.contains(name))
            context.precedence = Precedence{rule_precedence_name(name), 0};
        auto alternatives = with_context(expand(rule, context, it->second), "rule " + name);
        if (!alternatives)
            return tl::unexpected(alternatives.error());
        // The reference is taken after expand has returned, because expand can add variables and
        // move the vector.
        auto& productions = m_out.variables[it->second].productions;
        for (auto& alternative : *alternatives)
            productions.push_back(Production{std::move(alternative.steps), alternative.dynamic_precedence,
                                             alternative.precedence, alternative.assoc});
        remove_duplicates(productions);
    }
    return {};
}

// Replaces each reference to an inlined rule with that rule's productions and then removes the
// rule. Tokens are not in m_rule_variables and so cannot be listed, and variable 0 has to stay as
// the start.
Result<void> Preparer::inline_variables()
{
    std::set<uint32_t> inlined;
    for (const auto& name : m_input.inline_rules) {
        auto it = m_rule_variables.find(name);
        if (it == m_rule_variables.end())
            return fail(fmt::format("inline rule \"{}\" is not a rule", name));
        if (it->second == 0)
            return fail("the start rule cannot be inlined");
        inlined.insert(it->second);
    }
    if (inlined.empty())
        return {};
    for (uint32_t v = 0; v < m_out.variables.size(); ++v) {
        if (inlined.contains(v))
            continue;
        auto& productions = m_out.variables[v].productions;
        // A pass replaces the first inlined step of a production, so several steps or nested
        // inline rules take several passes. Up to 32 replacements fit in one production: passes 0
        // to 31 make them and pass 32 finds nothing left. Rules that inline each other would go on
        // without end.
        for (int pass = 0;; ++pass) {
            if (pass > 32)
                return fail(fmt::format("inline rules used by \"{}\" refer to each other", m_out.variables[v].name));
            bool changed = false;
            std::vector<Production> next;
            for (const auto& production : productions) {
                auto at = std::find_if(production.steps.begin(), production.steps.end(), [&](const Step& step) {
                    return step.symbol.kind == SymbolKind::NonTerminal && inlined.contains(step.symbol.index);
                });
                if (at == production.steps.end()) {
                    next.push_back(production);
                    continue;
                }
                changed = true;
                const Step outer = *at;
                // One new production for each production of the inlined rule, with the steps
                // around it kept: from a -> x _i y and _i -> p | q r come x p y and x q r y.
                for (const auto& inner : m_out.variables[outer.symbol.index].productions) {
                    Production joined;
                    joined.steps.assign(production.steps.begin(), at);
                    for (Step step : inner.steps) {
                        // What the inlined rule says about its own step wins; the field of the
                        // replaced step fills in where there is none.
                        if (step.field.empty())
                            step.field = outer.field;
                        // An alias of the inlined rule names what stands in its place.
                        if (!step.alias && inner.steps.size() == 1)
                            step.alias = outer.alias;
                        // Precedence and associativity are taken over as a pair, and only by a
                        // step that has neither, so the two never come from different places.
                        if (step.precedence == Precedence{} && step.assoc == Assoc::None) {
                            step.precedence = outer.precedence;
                            step.assoc = outer.assoc;
                        }
                        joined.steps.push_back(step);
                    }
                    joined.steps.insert(joined.steps.end(), at + 1, production.steps.end());
                    joined.dynamic_precedence =
                        stronger_dynamic(production.dynamic_precedence, inner.dynamic_precedence);
                    // If nothing is left of the sequence, no step can carry the precedence of the
                    // replaced one, so the production takes it.
                    joined.precedence = joined.steps.empty() ? outer.precedence : production.precedence;
                    joined.assoc = production.assoc;
                    next.push_back(std::move(joined));
                }
            }
            productions = std::move(next);
            remove_duplicates(productions);
            if (!changed)
                break;
        }
    }
    // Drop the inlined rules and renumber the others.
    std::vector<uint32_t> remap(m_out.variables.size());
    std::vector<Variable> kept;
    for (uint32_t v = 0; v < m_out.variables.size(); ++v) {
        // An inlined variable gets the number of the next kept one, which is not its own. With
        // variable 2 of five removed the table is 0, 1, 2, 2, 3. That entry goes unused: no step
        // refers to an inlined variable any more, and origins are checked below.
        remap[v] = static_cast<uint32_t>(kept.size());
        if (!inlined.contains(v))
            kept.push_back(std::move(m_out.variables[v]));
    }
    for (auto& variable : kept) {
        if (variable.origin)
            variable.origin =
                inlined.contains(*variable.origin) ? std::nullopt : std::optional{remap[*variable.origin]};
        for (auto& production : variable.productions)
            for (auto& step : production.steps)
                if (step.symbol.kind == SymbolKind::NonTerminal)
                    step.symbol.index = remap[step.symbol.index];
    }
    // From here on the indices in m_rule_variables are out of date when something was inlined. run
    // uses that map afterwards only to ask whether a name exists.
    m_out.variables = std::move(kept);
    return {};
}

Result<PreparedGrammar> Preparer::run()
{
    m_out.name = m_input.name;
    if (is_lexical_body(m_input.rules.front().second))
        return fail("the first rule is the root of every tree and cannot be a token");
    if (auto ok = collect_tokens(); !ok)
        return tl::unexpected(ok.error());
    // Extras that are not names are only checked here; they become separators further down and not
    // tokens. Names have to wait until the externals and variables are known.
    for (const auto& extra : m_input.extras)
        if (extra.kind != Kind::Symbol)
            if (auto ok = check_lexical(extra, "extras"); !ok)
                return tl::unexpected(ok.error());
    if (auto ok = map_externals(); !ok)
        return tl::unexpected(ok.error());
    // Has to come before build_variables, which gives the rules in this set their rank as a
    // default precedence.
    for (const auto& level : m_input.precedences)
        for (const auto& entry : level)
            if (entry.kind == Kind::Symbol)
                m_ranked_rules.insert(entry.value);
    if (auto ok = build_variables(); !ok)
        return tl::unexpected(ok.error());
    for (const auto& extra : m_input.extras) {
        if (extra.kind != Kind::Symbol) {
            m_out.separators.push_back(extra);
            continue;
        }
        auto symbol = with_context(symbol_for_name(extra.value), "extras");
        if (!symbol)
            return tl::unexpected(symbol.error());
        // Tokens and externals can stand between other tokens, but a rule with productions would
        // have to be parsed there.
        if (symbol->kind == SymbolKind::NonTerminal)
            return fail(fmt::format("extra \"{}\" is a rule, not a token: only tokens can be extras", extra.value));
        m_out.extra_symbols.push_back(*symbol);
    }
    if (auto ok = inline_variables(); !ok)
        return tl::unexpected(ok.error());
    for (const auto& set : m_input.conflicts)
        for (const auto& name : set)
            if (!m_rule_variables.contains(name))
                return fail(fmt::format("conflict names \"{}\", which is not a rule", name));
    m_out.conflicts = m_input.conflicts;
    for (const auto& level : m_input.precedences) {
        std::vector<Precedence> names;
        // Strings and rule names share one list but get different names, so a precedence called
        // sum and a rule called sum keep separate ranks. Entries of other kinds take no place in
        // the list.
        for (const auto& entry : level)
            if (entry.kind == Kind::String)
                names.push_back(Precedence{entry.value, 0});
            else if (entry.kind == Kind::Symbol)
                names.push_back(Precedence{rule_precedence_name(entry.value), 0});
        m_out.precedences.push_back(std::move(names));
    }
    // The word has to be a token rule. A rule that is only a string used elsewhere stays a
    // variable, and so does not qualify.
    if (m_input.word) {
        auto it = m_lexical_rules.find(*m_input.word);
        if (it == m_lexical_rules.end())
            return fail(fmt::format("word token \"{}\" is not a token rule", *m_input.word));
        m_out.word_token = it->second;
    }
    // Checked after inlining, since inlining can make a sequence longer than it was written.
    for (const auto& variable : m_out.variables)
        for (const auto& production : variable.productions)
            if (production.steps.size() > 255)
                return fail(fmt::format("rule \"{}\" has a sequence longer than 255", variable.name));
    // m_out is a member, so a plain return would copy it. The move leaves this Preparer used up.
    return std::move(m_out);
}

}  // namespace

// A text form of the rule and everything below it, used as a map key. Texts are written quoted and
// escaped, so a space or parenthesis in a literal cannot pass for structure, and flags are
// included, so a pattern with and without them stays two tokens.
std::string rule_key(const Rule& rule)
{
    std::string key = fmt::format("({} {:?} {:?} {} {} {:?}", static_cast<int>(rule.kind), rule.value, rule.flags,
                                  rule.named, rule.precedence.number, rule.precedence.name.value_or(""));
    for (const auto& member : rule.members)
        key += " " + rule_key(member);
    return key + ")";
}

Result<PreparedGrammar> prepare_grammar(const InputGrammar& input) { return Preparer(input).run(); }

// The symbol must come from the same grammar, as its index is used without a check. Literals are
// put in quotes, which tells the token "if" from a rule called if.
std::string symbol_name(const PreparedGrammar& grammar, Symbol symbol)
{
    switch (symbol.kind) {
    case SymbolKind::End:
        return "end of input";
    case SymbolKind::Terminal: {
        const auto& token = grammar.tokens[symbol.index];
        return token.visibility == Visibility::Anonymous ? "\"" + token.name + "\"" : token.name;
    }
    case SymbolKind::External: {
        const auto& token = grammar.externals[symbol.index];
        return token.visibility == Visibility::Anonymous ? "\"" + token.name + "\"" : token.name;
    }
    case SymbolKind::NonTerminal:
        return grammar.variables[symbol.index].name;
    }
    return "?";
}

// The dot marks how many steps are done: for sum -> a "+" b, a dot of 1 stands between a and "+",
// and 3 puts it at the end. A value outside 0 to the number of steps, such as -1, prints no dot.
std::string describe_production(const PreparedGrammar& grammar, uint32_t variable, const Production& production,
                                int dot)
{
    std::string text = grammar.variables[variable].name + " ->";
    for (size_t i = 0; i < production.steps.size(); ++i) {
        if (static_cast<int>(i) == dot)
            text += " \u2022";
        text += " " + symbol_name(grammar, production.steps[i].symbol);
    }
    if (dot == static_cast<int>(production.steps.size()))
        text += " \u2022";
    return text;
}

// Positive when a binds tighter, negative when b does, and 0 when the two are equal or cannot be
// compared.
int compare_precedence(const PreparedGrammar& grammar, const Precedence& a, const Precedence& b)
{
    // The difference of the two comparisons gives the sign without subtracting the numbers, which
    // could overflow: 3 against 1 is 1 - 0 = 1.
    if (!a.name && !b.name)
        return (a.number > b.number) - (a.number < b.number);
    if (a.name && b.name) {
        if (*a.name == *b.name)
            return 0;
        for (const auto& level : grammar.precedences) {
            const auto ia = std::find(level.begin(), level.end(), a);
            const auto ib = std::find(level.begin(), level.end(), b);
            // The first list that holds both names decides. In a list of x, then y, comparing x
            // with y gives 1 and y with x gives -1.
            if (ia != level.end() && ib != level.end())
                return ia < ib ? 1 : -1;  // earlier in the list binds tighter
        }
    }
    // Names of different lists, or a number against a name, do not order each other: the
    // two count as equal, and associativity decides.
    return 0;
}

}  // namespace orv::parsergen
