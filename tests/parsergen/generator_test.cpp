// What the generator says about faulty grammars, and that it always writes the same bytes.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/io.h"
#include "render.h"

namespace {

using orv::parsergen::generate_from_json;
using testing::HasSubstr;

// Wraps rule text into a whole grammar named "t". The rules go inside the "rules" object, while
// the second argument lands after its closing brace and so has to bring its own leading comma, as
// in `, "word": "difference"`.
std::string grammar_json(const std::string& rules, const std::string& more = "")
{
    return R"({"name": "t", "rules": {)" + rules + "}" + more + "}";
}

// Ambiguous on purpose: "a - b - c" can group either way, and nothing here gives a precedence or
// an associativity. Used alone it must fail, while other cases add fields to it.
const std::string expression_rules = R"(
    "program": {"type": "SYMBOL", "name": "_expression"},
    "_expression": {"type": "CHOICE", "members": [
        {"type": "SYMBOL", "name": "difference"}, {"type": "SYMBOL", "name": "identifier"}]},
    "difference": {"type": "SEQ", "members": [
        {"type": "SYMBOL", "name": "_expression"}, {"type": "STRING", "value": "-"},
        {"type": "SYMBOL", "name": "_expression"}]},
    "identifier": {"type": "PATTERN", "value": "[a-z]+"})";

// A faulty grammar with the fragments its message must contain. The fragments are separate so that
// the wording between them can change.
struct FaultCase {
    const char* what;
    std::string json;
    std::vector<std::string> message_parts;
};

// GoogleTest finds this by overload and prints the short name for a failing case instead of the
// whole structure.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class FaultyGrammar : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyGrammar, ClearMessage)
{
    const auto& c = GetParam();
    auto result = generate_from_json(c.json);
    // Fatal, since an accepted grammar has no error to read below.
    ASSERT_FALSE(result) << c.what;
    for (const auto& part : c.message_parts)
        EXPECT_THAT(result.error().message, HasSubstr(part)) << c.what;
}

// In the first case the parser has read `_expression "-" _expression` and sees another "-". It
// could finish the difference or shift on into a second one, so the message must show both
// actions, the lookahead and the `conflicts` entry that would keep both. The other cases each need
// the message to say what is wrong, mostly by naming the offending rule or token.
INSTANTIATE_TEST_SUITE_P(
    Errors, FaultyGrammar,
    testing::Values(
        FaultCase{"unresolved conflict",
                  grammar_json(expression_rules),
                  {"unresolved conflict", "on lookahead \"-\"", "reduce  difference -> _expression \"-\" _expression",
                   "shift   difference -> _expression \u2022 \"-\" _expression", "[difference] in `conflicts`"}},
        FaultCase{"undefined rule",
                  grammar_json(R"("program": {"type": "SYMBOL", "name": "nope"})"),
                  {"rule program", "undefined rule \"nope\""}},
        FaultCase{"bad pattern",
                  grammar_json(R"("program": {"type": "SYMBOL", "name": "word"},
                                  "word": {"type": "PATTERN", "value": "[a-"})"),
                  {"token word", "pattern /[a-/", "missing \"]\""}},
        FaultCase{"rule as extra",
                  grammar_json(expression_rules, R"(, "extras": [{"type": "SYMBOL", "name": "difference"}])"),
                  {"extra \"difference\"", "only tokens can be extras"}},
        FaultCase{"token refers to a rule",
                  grammar_json(R"("program": {"type": "TOKEN", "content": {"type": "SYMBOL", "name": "x"}},
                                  "x": {"type": "STRING", "value": "x"})"),
                  {"cannot be a token"}},
        FaultCase{"word is not a token",
                  grammar_json(expression_rules, R"(, "word": "difference")"),
                  {"word token \"difference\""}},
        FaultCase{"not JSON", "{", {"not a JSON object"}}));

// Builds a grammar with sums and products in which "product" is listed before "sum". The
// precedence argument is pasted in as raw JSON, so a level name must carry its own quotes, while
// the kind is quoted here.
std::string named_levels(const std::string& sum_precedence, const std::string& sum_kind = "PREC_LEFT")
{
    const std::string binary = R"({"type": "SEQ", "members": [
        {"type": "SYMBOL", "name": "_expression"}, {"type": "STRING", "value": "OP"},
        {"type": "SYMBOL", "name": "_expression"}]})";
    // Copies the binary rule, puts the operator in place of the OP marker and wraps the result in
    // a precedence node. For "+" the middle member becomes a string with the value "+".
    const auto with = [&](const std::string& op, const std::string& precedence, const std::string& kind) {
        std::string rule = binary;
        rule.replace(rule.find("OP"), 2, op);
        return R"({"type": ")" + kind + R"(", "value": )" + precedence + R"(, "content": )" + rule + "}";
    };
    return grammar_json(R"(
        "program": {"type": "SYMBOL", "name": "_expression"},
        "_expression": {"type": "CHOICE", "members": [{"type": "SYMBOL", "name": "sum"},
            {"type": "SYMBOL", "name": "product"}, {"type": "SYMBOL", "name": "identifier"}]},
        "sum": )" + with("+", sum_precedence, sum_kind) +
                            R"(,
        "product": )" + with("*", "\"product\"", "PREC_LEFT") +
                            R"(,
        "identifier": {"type": "PATTERN", "value": "[a-z]+"})",
                        R"(, "precedences": [[{"type": "STRING", "value": "product"},
                                                {"type": "STRING", "value": "sum"}]])");
}

TEST(Generator, NamedPrecedenceLevels)
{
    // Levels listed first bind tighter. A name outside the lists orders nothing: it counts as
    // equal, so without an associativity the conflict stays.
    auto named = generate_from_json(named_levels("\"sum\""));
    EXPECT_TRUE(named) << named.error().message;
    // PREC gives no associativity, so in "a + b + c" neither grouping wins. With PREC_LEFT, equal
    // levels would group to the left and that input would be settled.
    auto unordered = generate_from_json(named_levels("\"unlisted\"", "PREC"));
    ASSERT_FALSE(unordered);
    EXPECT_THAT(unordered.error().message, HasSubstr("unresolved conflict"));
}

TEST(Generator, ConflictDeclaredIsKept)
{
    // The same rules fail in the first faulty case; only the declared conflict makes them
    // acceptable.
    auto result = generate_from_json(grammar_json(expression_rules, R"(, "conflicts": [["difference"]])"));
    ASSERT_TRUE(result) << result.error().message;
    // Both actions stay for the runtime to explore.
    EXPECT_THAT(result->parser_c, HasSubstr(".count = 2"));
}

TEST(Generator, SameGrammarSameBytes)
{
    const auto text = orv::files::read_all(ORV_TEST_GRAMMAR_JSON);
    ASSERT_TRUE(text);
    auto first = generate_from_json(*text);
    auto second = generate_from_json(*text);
    // Both runs must succeed before their outputs are compared, as two failures would leave
    // nothing to read.
    ASSERT_TRUE(first && second);
    // Compared as whole strings, so a change in the order of generated entries between the runs
    // would fail too.
    EXPECT_EQ(first->parser_c, second->parser_c);
    EXPECT_EQ(first->node_types_json, second->node_types_json);
}

}  // namespace
