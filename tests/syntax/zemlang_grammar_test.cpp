// The Zemlang grammar: its language record, a corpus of every node shape with the tree each one
// must give, and its highlight query.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include "highlight_support.h"
#include "syntax/grammar.h"
#include "syntax/language.h"

extern "C" const TSLanguage* tree_sitter_zemlang();

namespace {

using orv::syntax::LanguageId;

struct Case {
    std::string_view source;
    std::string_view tree;
};

const Case corpus[] = {
    {R"zem(def total(amount: int, rate: float = 1.5) -> int
  amount * rate
end)zem",
     "(program (method name: (identifier) (parameters (typed_parameter name: (identifier) (type_annotation (type_name "
     "(identifier)))) (typed_parameter name: (identifier) (type_annotation (type_name (identifier))) (float))) "
     "(return_type (type_annotation (type_name (identifier)))) (binary (identifier) (identifier))))"},
    {R"zem(def fee amount: int
  amount // 100
end)zem",
     "(program (method name: (identifier) (bare_parameters (typed_parameter name: (identifier) (type_annotation "
     "(type_name (identifier))))) (binary (identifier) (integer))))"},
    {R"zem(def each(*items: int, **options: hash, &block: (int) -> nil)
end)zem",
     "(program (method name: (identifier) (parameters (splat_parameter name: (identifier) (type_annotation (type_name "
     "(identifier)))) (double_splat_parameter name: (identifier) (type_annotation (type_name (identifier)))) "
     "(block_parameter name: (identifier) (block_type (type_annotation (type_name (identifier))) (type_annotation "
     "(type_name)))))))"},
    {R"zem(def run(@name: string, *, key: int = 1)
end)zem",
     "(program (method name: (identifier) (parameters (ivar_parameter (instance_variable) (type_annotation (type_name "
     "(identifier)))) (keyword_separator) (typed_parameter name: (identifier) (type_annotation (type_name "
     "(identifier))) (integer)))))"},
    {R"zem(def ==(other: int) -> bool
  true
end)zem",
     "(program (method name: (operator_name) (parameters (typed_parameter name: (identifier) (type_annotation "
     "(type_name (identifier))))) (return_type (type_annotation (type_name (identifier)))) (true)))"},
    {R"zem(def self.build
end)zem",
     "(program (method name: (self_method_name (identifier))))"},
    {R"zem(def name=(value: string)
end)zem",
     "(program (method name: (setter_name (identifier)) (parameters (typed_parameter name: (identifier) "
     "(type_annotation (type_name (identifier)))))))"},
    {R"zem(def empty?
  size == 0
end)zem",
     "(program (method name: (method_name (identifier)) (binary (identifier) (integer))))"},
    {R"zem(def load
  work
rescue LoadError => e
  retry
else
  done
ensure
  close
end)zem",
     "(program (method name: (identifier) (identifier) (rescue (constant) binding: (identifier) (retry)) (else "
     "(identifier)) (ensure (identifier))))"},
    {R"zem(export def run
end)zem",
     "(program (export_method (method name: (identifier))))"},
    {R"zem(class Invoice
  property total: int, label
  getter id: int
  setter id
  @@count: int = 0
  alias_method :a, :b
  private def run
    puts "done"
  end
  private :a, :b
end)zem",
     "(program (class name: (constant) body: (class_body (property_declaration (accessor_name (identifier) "
     "(type_annotation (type_name (identifier)))) (accessor_name (identifier))) (getter_declaration (accessor_name "
     "(identifier) (type_annotation (type_name (identifier))))) (setter_declaration (accessor_name (identifier))) "
     "(class_variable_assignment (class_variable) (type_annotation (type_name (identifier))) (integer)) (alias_method "
     "name: (symbol) target: (symbol)) (method name: (identifier) (command_call method: (identifier) arguments: "
     "(command_arguments (string (string_content))))) (visibility_directive (symbol) (symbol)))))"},
    {R"zem(module Billing
  type Entry = { id: string, score?: int }
end)zem",
     "(program (module name: (constant) body: (module_body (type_alias name: (constant) (type_annotation (type_shape "
     "(type_shape_field name: (identifier) (type_annotation (type_name (identifier)))) (type_shape_field name: "
     "(identifier) (type_annotation (type_name (identifier))))))))))"},
    {R"zem(module Shapes
  type Pair = [int, string]
  type Open = { ... }
  type Maybe = Money::Amount? | nil
  type List = array<int>
end)zem",
     "(program (module name: (constant) body: (module_body (type_alias name: (constant) (type_annotation (type_tuple "
     "(type_annotation (type_name (identifier))) (type_annotation (type_name (identifier)))))) (type_alias name: "
     "(constant) (type_annotation (type_shape))) (type_alias name: (constant) (type_annotation (qualified_type_name "
     "module: (constant) (constant)) (type_name))) (type_alias name: (constant) (type_annotation (type_name "
     "(identifier) (type_arguments (type_annotation (type_name (identifier))))))))))"},
    {R"zem(enum Status
  Draft
  Published
end)zem",
     "(program (enum name: (constant) member: (enum_member) member: (enum_member)))"},
    {R"zem(alias full_name name
alias :short :name)zem",
     "(program (alias name: (identifier) target: (identifier)) (alias name: (symbol) target: (symbol)))"},
    {R"zem(values.find { |value| value > 1 })zem",
     "(program (call receiver: (identifier) method: (identifier) (block (block_parameters (identifier)) (binary "
     "(identifier) (integer)))))"},
    {R"zem(pairs.each { |(key, value), index: int| key })zem",
     "(program (call receiver: (identifier) method: (identifier) (block (block_parameters (destructured_parameter "
     "(identifier) (identifier)) (typed_parameter name: (identifier) (type_annotation (type_name (identifier))))) "
     "(identifier))))"},
    {R"zem(x = 1..)zem", "(program (assignment (identifier) (endless_range (integer))))"},
    {R"zem(s[..2])zem", "(program (subscript (identifier) (beginless_range (integer))))"},
    {R"zem((1..3))zem", "(program (parenthesized (binary (integer) (integer))))"},
    {R"zem(charge = amount // 100)zem", "(program (assignment (identifier) (binary (identifier) (integer))))"},
    {R"zem(name = require("money_invoice"))zem",
     "(program (require variable: (identifier) (string (string_content))))"},
    {R"zem(name = require("path", as: "Alias"))zem",
     "(program (require variable: (identifier) (string (string_content)) (string (string_content))))"},
    {R"zem(unless = true
until = true
do = 2
and = 3
type = 1)zem",
     "(program (assignment (identifier) (true)) (assignment (identifier) (true)) (assignment (identifier) (integer)) "
     "(assignment (identifier) (integer)) (assignment (identifier) (integer)))"},
    {R"zem(# zem: 0.1.0
x = 1)zem",
     "(program (comment) (assignment (identifier) (integer)))"},
    {R"zem(begin
  work
rescue RuntimeError | LimitError => e
  retry
ensure
  cleanup
end)zem",
     "(program (begin (identifier) (rescue (constant) (constant) binding: (identifier) (retry)) (ensure "
     "(identifier))))"},
    {R"zem(begin
  work
rescue (IOError)
  nil
end)zem",
     "(program (begin (identifier) (rescue (constant) (nil))))"},
    {R"zem(if ready then go elsif later
  wait
else
  stop
end)zem",
     "(program (if condition: (identifier) (identifier) (elsif condition: (identifier) (identifier)) (else "
     "(identifier))))"},
    {R"zem(case kind
when :a, :b then 1
when *others
  2
else
  3
end)zem",
     "(program (case subject: (identifier) (when (symbol) (symbol) (integer)) (when (splat_argument (identifier)) "
     "(integer)) (else (integer))))"},
    {R"zem(while x < 10
  x += 1
end)zem",
     "(program (while condition: (binary (identifier) (integer)) (compound_assignment (identifier) (integer))))"},
    {R"zem(for a, b in pairs
  puts a
end)zem",
     "(program (for variable: (identifier) variable: (identifier) iterable: (identifier) (command_call method: "
     "(identifier) arguments: (command_arguments (identifier)))))"},
    {R"zem(foo if ready
bar while busy
x = risky rescue nil
return if done)zem",
     "(program (modifier body: (identifier) condition: (identifier)) (modifier body: (identifier) condition: "
     "(identifier)) (assignment (identifier) (rescue_modifier body: (identifier) handler: (nil))) (modifier body: "
     "(return) condition: (identifier)))"},
    {R"zem(puts "a #{b + 1} c\n")zem",
     "(program (command_call method: (identifier) arguments: (command_arguments (string (string_content) "
     "(interpolation body: (binary (identifier) (integer))) (string_content) (escape_sequence)))))"},
    {R"zem(x = /ab+c/i
y = a / b
z = a/b)zem",
     "(program (assignment (identifier) (regex)) (assignment (identifier) (binary (identifier) (identifier))) "
     "(assignment (identifier) (binary (identifier) (identifier))))"},
    {R"zem(foo /re/)zem", "(program (command_call method: (identifier) arguments: (command_arguments (regex))))"},
    {R"zem(h = { name: string?, age: 3 })zem",
     "(program (assignment (identifier) (hash (hash_entry key: (identifier) value: (type_annotation)) (hash_entry key: "
     "(identifier) value: (integer)))))"},
    {R"zem(a ? b : c ? d : e)zem",
     "(program (ternary (identifier) (identifier) (ternary (identifier) (identifier) (identifier))))"},
    {R"zem(values.empty?
save!
nil?)zem",
     "(program (member_access (identifier) (method_name (identifier))) (method_name (identifier)) (method_name))"},
    {R"zem(a, b = 1, 2
*rest, last = items
(first, second) = pair)zem",
     "(program (destructuring_assignment left: (identifier) left: (identifier) right: (integer) right: (integer)) "
     "(destructuring_assignment left: (splat_target (identifier)) left: (identifier) right: (identifier)) "
     "(destructuring_assignment left: (destructured_target (identifier) (identifier)) right: (identifier)))"},
    {R"zem(first, *rest = xs
a, *b = [1, 2]
*all = xs
head, *box.rest = xs)zem",
     "(program (destructuring_assignment left: (identifier) left: (splat_target (identifier)) right: (identifier)) "
     "(destructuring_assignment left: (identifier) left: (splat_target (identifier)) right: (array (integer) "
     "(integer))) (destructuring_assignment left: (splat_target (identifier)) right: (identifier)) "
     "(destructuring_assignment left: (identifier) left: (splat_target (member_access (identifier) (identifier))) "
     "right: (identifier)))"},
    {R"zem(items[0]
puts [1, 2]
puts (1)
puts(1))zem",
     "(program (subscript (identifier) (integer)) (command_call method: (identifier) arguments: (command_arguments "
     "(array (integer) (integer)))) (call method: (identifier) (argument_list (integer))) (call method: (identifier) "
     "(argument_list (integer))))"},
    {R"zem(foo(if: true, b: 2))zem",
     "(program (call method: (identifier) (argument_list (keyword_argument key: (identifier) value: (true)) "
     "(keyword_argument key: (identifier) value: (integer)))))"},
    {R"zem(@count = 0
@@total = 1)zem",
     "(program (assignment (instance_variable) (integer)) (assignment (class_variable) (integer)))"},
    {R"zem(=begin
hello
=end
x = 1)zem",
     "(program (block_comment) (assignment (identifier) (integer)))"},
    {R"zem(return a, b)zem", "(program (return (identifier) (identifier)))"},
    {R"zem(yield(1)
yield 1, 2)zem",
     "(program (yield (argument_list (integer))) (yield (argument_list (integer) (integer))))"},
    {R"zem(raise ArgumentError, "bad"
raise(Error))zem",
     "(program (raise (constant) (string (string_content))) (raise (constant)))"},
    {R"zem(break
next 1)zem",
     "(program (break) (next (integer)))"},
    {R"zem(x = -a ** b
y = a == 1 .. c
z = a & b << 1)zem",
     "(program (assignment (identifier) (unary (binary (identifier) (identifier)))) (assignment (identifier) (binary "
     "(identifier) (binary (integer) (identifier)))) (assignment (identifier) (binary (identifier) (binary "
     "(identifier) (integer)))))"},
    {R"zem(Foo::Bar)zem", "(program (scope_resolution (constant) (constant)))"},
    {R"zem('single \' quoted')zem", "(program (string (string_content) (escape_sequence) (string_content)))"},
    {R"zem(:"quoted"
:+
:name?)zem",
     "(program (quoted_symbol) (symbol) (symbol))"},
    {R"zem(foo(array<int>))zem",
     "(program (call method: (identifier) (argument_list (type_literal (type_annotation (type_name (identifier) "
     "(type_arguments (type_annotation (type_name (identifier))))))))))"},
    {R"zem(x: int = 5)zem",
     "(program (typed_assignment name: (identifier) (type_annotation (type_name (identifier))) (integer)))"},
    {R"zem(user&.name
list.map(block))zem",
     "(program (member_access (identifier) (identifier)) (call receiver: (identifier) method: (identifier) "
     "(argument_list (identifier))))"},
    {R"zem(total ||= 0
count -= 1)zem",
     "(program (compound_assignment (identifier) (integer)) (compound_assignment (identifier) (integer)))"},
    {R"zem(x = 0b1010 + 0xff_ff + 1_000 + 2.5e-3)zem",
     "(program (assignment (identifier) (binary (binary (binary (integer) (integer)) (integer)) (float))))"},
    {R"zem(f(1)(2))zem", "(program (computed_call function: (call method: (identifier) (argument_list (integer))) "
                         "(argument_list (integer))))"},
    {R"zem(puts -1)zem", "(program (binary (identifier) (integer)))"},
};

std::string tree_text(std::string_view source)
{
    const std::unique_ptr<TSParser, orv::test::ParserDeleter> parser{ts_parser_new()};
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_zemlang()));
    const orv::test::TreePtr tree{
        ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size()))};
    const std::unique_ptr<char, decltype(&free)> text{ts_node_string(ts_tree_root_node(tree.get())), &free};
    return text.get();
}

}  // namespace

TEST(ZemlangGrammar, LanguageRecord)
{
    const TSLanguage* language = tree_sitter_zemlang();
    EXPECT_EQ(ts_language_abi_version(language), 15u);
    EXPECT_STREQ(ts_language_name(language), "zemlang");
    const std::vector<std::string_view> fields{"arguments", "binding",  "body",      "condition", "function", "handler",
                                               "iterable",  "key",      "keyword",   "left",      "member",   "method",
                                               "module",    "name",     "receiver",  "right",     "subject",  "target",
                                               "value",     "variable", "visibility"};
    ASSERT_EQ(ts_language_field_count(language), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(ts_language_field_name_for_id(language, static_cast<TSFieldId>(i + 1)), fields[i]);
}

TEST(ZemlangGrammar, NodeKindsKeywordsAndAliases)
{
    const TSLanguage* language = tree_sitter_zemlang();
    const auto has = [language](std::string_view name, bool named) {
        return ts_language_symbol_for_name(language, name.data(), static_cast<std::uint32_t>(name.size()), named) != 0;
    };
    for (const std::string_view kind : {"program",
                                        "class",
                                        "class_body",
                                        "module",
                                        "module_body",
                                        "enum",
                                        "enum_member",
                                        "type_alias",
                                        "method",
                                        "export_method",
                                        "self_method_name",
                                        "setter_name",
                                        "operator_name",
                                        "method_name",
                                        "alias",
                                        "alias_method",
                                        "property_declaration",
                                        "getter_declaration",
                                        "setter_declaration",
                                        "accessor_name",
                                        "visibility_directive",
                                        "class_variable_assignment",
                                        "require",
                                        "directive_comment",
                                        "parameters",
                                        "bare_parameters",
                                        "typed_parameter",
                                        "ivar_parameter",
                                        "splat_parameter",
                                        "double_splat_parameter",
                                        "block_parameter",
                                        "keyword_separator",
                                        "block_type",
                                        "return_type",
                                        "type_annotation",
                                        "type_name",
                                        "type_arguments",
                                        "qualified_type_name",
                                        "type_shape",
                                        "type_shape_field",
                                        "type_tuple",
                                        "type_literal",
                                        "assignment",
                                        "compound_assignment",
                                        "typed_assignment",
                                        "destructuring_assignment",
                                        "destructured_target",
                                        "splat_target",
                                        "parenthesized_target",
                                        "return",
                                        "break",
                                        "next",
                                        "raise",
                                        "yield",
                                        "if",
                                        "elsif",
                                        "else",
                                        "case",
                                        "when",
                                        "while",
                                        "for",
                                        "begin",
                                        "rescue",
                                        "ensure",
                                        "modifier",
                                        "rescue_modifier",
                                        "binary",
                                        "unary",
                                        "ternary",
                                        "beginless_range",
                                        "endless_range",
                                        "scope_resolution",
                                        "scoped_constant",
                                        "member_access",
                                        "subscript",
                                        "call",
                                        "computed_call",
                                        "command_call",
                                        "command_arguments",
                                        "argument_list",
                                        "keyword_argument",
                                        "splat_argument",
                                        "double_splat_argument",
                                        "block",
                                        "block_parameters",
                                        "destructured_parameter",
                                        "parenthesized",
                                        "array",
                                        "hash",
                                        "hash_entry",
                                        "string",
                                        "interpolation",
                                        "symbol",
                                        "nil",
                                        "self",
                                        "identifier",
                                        "constant",
                                        "integer",
                                        "float",
                                        "string_content",
                                        "escape_sequence",
                                        "quoted_symbol",
                                        "instance_variable",
                                        "class_variable",
                                        "true",
                                        "false",
                                        "retry",
                                        "comment",
                                        "regex",
                                        "block_comment"})
        EXPECT_TRUE(has(kind, true)) << kind;
    for (const std::string_view keyword :
         {"def",          "end",      "private", "self",   "export", "type",   "nil",    "class",     "enum",
          "alias_method", "property", "getter",  "setter", "return", "break",  "next",   "raise",     "yield",
          "require",      "as",       "if",      "then",   "elsif",  "else",   "case",   "when",      "while",
          "for",          "in",       "begin",   "rescue", "ensure", "module", "public", "protected", "alias"})
        EXPECT_TRUE(has(keyword, false)) << keyword;
    // The words the grammar leaves to ordinary names.
    for (const std::string_view word : {"unless", "until", "do", "and"})
        EXPECT_FALSE(has(word, false)) << word;
}

TEST(ZemlangGrammar, CorpusOfNodeShapes)
{
    for (const auto& c : corpus) {
        const auto tree = tree_text(c.source);
        EXPECT_EQ(tree.find("ERROR"), std::string::npos) << c.source << "\n" << tree;
        EXPECT_EQ(tree.find("MISSING"), std::string::npos) << c.source << "\n" << tree;
        EXPECT_EQ(tree, c.tree) << c.source;
    }
}

TEST(ZemlangGrammar, WhiteSpaceDecidesTheTree)
{
    const Case cases[] = {
        // A modifier keyword on the next line starts a statement of its own.
        {"foo\nif ready\n  go\nend", "(program (identifier) (if condition: (identifier) (identifier)))"},
        // A bracket or parenthesis on the next line starts a new statement too.
        {"foo\n[1].each", "(program (identifier) (member_access (array (integer)) (identifier)))"},
        {"foo\n(1)", "(program (identifier) (parenthesized (integer)))"},
        {"a ?b : c", "(program (ternary (identifier) (identifier) (identifier)))"},
        {"x = //", "(program (assignment (identifier) (regex)))"},
        {"foo //", "(program (command_call method: (identifier) arguments: (command_arguments (regex))))"},
        {"score = 9 // 2", "(program (assignment (identifier) (binary (integer) (integer))))"},
        {"foo *args",
         "(program (command_call method: (identifier) arguments: (command_arguments (splat_argument (identifier)))))"},
        {"foo *= 2", "(program (compound_assignment (identifier) (integer)))"},
        {"module = 3", "(program (assignment (identifier) (integer)))"},
        {"x.if?", "(program (member_access (identifier) (method_name)))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree_text(c.source), c.tree) << c.source;
}

TEST(ZemlangGrammar, HighlightQueryCompilesWithItsCaptures)
{
    const auto grammar = orv::syntax::compile(LanguageId::Zemlang);
    ASSERT_TRUE(grammar);
    EXPECT_TRUE(grammar->zemlang);
    const auto text = orv::syntax::highlight_query_text(LanguageId::Zemlang);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 9184u);
    EXPECT_TRUE(text->ends_with("\\\\??$\"))\n"));
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < ts_query_capture_count(grammar->query.get()); ++i) {
        std::uint32_t length = 0;
        const char* name = ts_query_capture_name_for_id(grammar->query.get(), i, &length);
        names.emplace(name, length);
    }
    const std::set<std::string> expected{"comment",
                                         "constant",
                                         "constant.builtin",
                                         "function.builtin",
                                         "function.call",
                                         "function.method",
                                         "keyword",
                                         "module.builtin",
                                         "number",
                                         "operator",
                                         "property",
                                         "punctuation.bracket",
                                         "punctuation.delimiter",
                                         "punctuation.special",
                                         "string",
                                         "string.escape",
                                         "string.regexp",
                                         "string.special.symbol",
                                         "type",
                                         "type.builtin",
                                         "type.definition",
                                         "variable",
                                         "variable.builtin",
                                         "variable.parameter"};
    EXPECT_EQ(names, expected);
}

TEST(ZemlangGrammar, HighlightKeys)
{
    const auto grammar = orv::syntax::compile(LanguageId::Zemlang);
    ASSERT_TRUE(grammar);
    const auto key = [](std::string_view capture) {
        return std::string(orv::syntax::theme_key_for_capture(LanguageId::Zemlang, capture).value_or(""));
    };
    const struct {
        std::string_view text;
        std::string_view needle;
        std::string_view capture;
    } cases[] = {
        {"values.find { |value| value > 1 }", "find", "function.call"},
        {"values.find { |value| value > 1 }", "value|", "variable.parameter"},
        {"values.find { |value| value > 1 }", ">", "operator"},
        {"values.find { |value| value > 1 }", "}", "punctuation.bracket"},
        {"values.find { |value| value > 1 }", "1", "number"},
        {"unless = true", "unless", "variable"},
        {"and = 3", "and", "variable"},
        {"def run\nend", "run", "function.method"},
        {"def run\nend", "end", "keyword"},
        {"class Invoice\nend", "Invoice", "type"},
        {"module Billing\nend", "module", "keyword"},
        {"puts \"a #{b} c\"", "puts", "function.builtin"},
        {"puts \"a #{b} c\"", "#{", "punctuation.special"},
        {"puts \"a #{b} c\"", "a ", "string"},
        {"x = /ab/", "/ab/", "string.regexp"},
        {"x = :ok", ":ok", "string.special.symbol"},
        {"x = nil", "nil", "constant.builtin"},
        {"# zem: 0.1.0", "#", "comment"},
        {"type Entry = { id: string }", "Entry", "type.definition"},
        {"type Entry = { id: string }", "string", "type.builtin"},
        {"JSON.parse(text)", "JSON", "module.builtin"},
        {"foo(if: true)", "if", "variable.parameter"},
        {"values.empty?", "empty", "function.method"},
        {"name = require(\"path\", as: \"Alias\")", "Alias", "type"},
    };
    for (const auto& c : cases) {
        const auto spans = orv::test::highlight(*grammar, c.text);
        EXPECT_EQ(orv::test::key_at(spans, c.text, c.needle), key(c.capture))
            << c.text << " at " << c.needle << ": " << orv::test::describe(spans, c.text);
    }
}
