/*
 * Parses short snippets with tree-sitter and checks the path of enclosing definitions that
 * symbol_path reports for a byte range. Most cases are table rows that go through expect_paths to
 * path_at, which finds the needle, parses the source and asks for the path there. The remaining
 * tests call symbol_path, field and first_child_of_kind directly, to reach ranges and texts that a
 * needle cannot express. Trees hold byte offsets and not the text, so the source is passed beside
 * the tree on each call and must match it in layout.
 */
#include "syntax/symbols/symbols.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "highlight_support.h"
#include "syntax/grammar.h"

namespace syntax = orv::syntax;
namespace symbols = orv::syntax::symbols;
using syntax::LanguageId;

namespace {

// Returns a tree that owns itself: it stays valid after the parser is destroyed at the end of the
// function. It keeps no copy of `text`, so callers hold on to the source for as long as they read
// names from it.
orv::test::TreePtr parse(LanguageId language, std::string_view text)
{
    const std::unique_ptr<TSParser, orv::test::ParserDeleter> parser{ts_parser_new()};
    // Null for a language without a grammar in this build. The check below tests that first, so a
    // null grammar never reaches ts_parser_set_language, which returns false when the grammar's
    // ABI version does not suit the library.
    const TSLanguage* ts_language = syntax::tree_sitter_language(language);
    orv::verify(ts_language != nullptr && ts_parser_set_language(parser.get(), ts_language), "a loadable grammar");
    // The null second argument means there is no older tree to reuse, so the text is parsed from
    // scratch.
    return orv::test::TreePtr{
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
}

// The path at the first occurrence of `needle`, over the needle's own bytes.
std::string path_at(LanguageId language, std::string_view source, std::string_view needle)
{
    // Only the first occurrence counts, so a needle must not turn up earlier by chance. In the
    // `struct point` case a bare `int` would match inside `point`, which is why the needle is `int
    // x`; likewise `$x *` skips the `$x` in the macro's pattern.
    const auto at = source.find(needle);
    orv::verify(at != std::string_view::npos, "the needle is in the source");
    // Kept in a local because the root node points into the tree, which has to outlive the
    // symbol_path call.
    const auto tree = parse(language, source);
    return symbols::symbol_path(ts_tree_root_node(tree.get()), source, language, at, at + needle.size())
        .value_or("<none>");
}

// One row of a table. The members are views, so they need text that outlives the row; the tables
// below use string literals.
struct PathCase {
    std::string_view name;
    LanguageId language;
    std::string_view source;
    std::string_view needle;
    std::string_view expected;
};

// Uses EXPECT, so a wrong path does not keep the later rows from running; the row's name and
// source are printed to tell which one failed.
void expect_paths(std::span<const PathCase> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(path_at(c.language, c.source, c.needle), c.expected) << c.name << "\n" << c.source;
}

}  // namespace

// Label wording depends on the language and the kind of definition. PHP writes `function h` for a
// free function but `save()` for a method, and Swift gives a struct as bare `Point` but a protocol
// as `protocol Shape`. A change to one language's wording shows up in its rows here.
TEST(SymbolPath, LanguagesWithTheirOwnRules)
{
    // Some rows pin less obvious rules. A grouped Go declaration is labelled by its first type, so
    // `string` in `B` still gives `type A`. A PHP namespace without braces covers the definitions
    // after it, while a braced one ends at its brace, so `h` stands alone. A JavaScript `const`
    // counts when its value is a function, not when it is `5`. In Markdown, `## ##` has no text
    // and adds no label, and `Same` under `Same` appears once. For C, the name is dug out of
    // nested declarators: `int (*get(void))(int)` gives `get()`.
    const PathCase cases[] = {
        {"rust trait impl", LanguageId::Rust,
         "impl Display for Point {\n    fn fmt(&self, f: &mut Formatter) -> Result {\n        write!(f, \"p\")\n    "
         "}\n}\n",
         "write!", "impl Display for Point \u203A fn fmt"},
        {"rust inherent impl", LanguageId::Rust, "impl Point {\n    fn new() -> Self { Point { x: 0 } }\n}\n", "x: 0",
         "impl Point \u203A fn new"},
        {"rust module and struct", LanguageId::Rust, "mod geo {\n    pub struct Point { x: i32 }\n}\n", "x: i32",
         "mod geo \u203A struct Point"},
        {"rust trait signature", LanguageId::Rust, "trait Shape {\n    fn area(&self) -> f64;\n}\n", "f64",
         "trait Shape \u203A fn area"},
        {"rust macro", LanguageId::Rust, "macro_rules! square { ($x:expr) => { $x * $x }; }\n", "$x *", "macro square"},
        {"go method", LanguageId::Go, "package geo\n\nfunc (p Point) Norm() float64 {\n\treturn 0\n}\n", "return",
         "func Norm"},
        {"go type", LanguageId::Go, "package geo\n\ntype Point struct {\n\tX int\n}\n", "X int", "type Point"},
        {"go grouped types take the first", LanguageId::Go, "package geo\n\ntype (\n\tA int\n\tB string\n)\n", "string",
         "type A"},
        {"ruby", LanguageId::Ruby,
         "module Shop\n  class Cart\n    def self.empty\n      nil\n    end\n    def total\n      0\n    end\n  "
         "end\nend\n",
         "0", "module Shop \u203A class Cart \u203A def total"},
        {"ruby singleton method", LanguageId::Ruby,
         "module Shop\n  class Cart\n    def self.empty\n      nil\n    end\n  end\nend\n", "nil",
         "module Shop \u203A class Cart \u203A def self.empty"},
        {"python", LanguageId::Python, "class Cart:\n    def total(self):\n        return 0\n", "return",
         "class Cart \u203A def total"},
        {"php statement namespace", LanguageId::Php,
         "<?php\nnamespace App;\n\nclass User {\n    public function save() { return 1; }\n}\n", "return",
         "namespace App \u203A class User \u203A save()"},
        {"php braced namespace", LanguageId::Php,
         "<?php\nnamespace A { function f() {} }\nnamespace B {\n    class C { function g() { return 2; } }\n}\n",
         "return", "namespace B \u203A class C \u203A g()"},
        {"php code after a braced namespace", LanguageId::Php, "<?php\nnamespace A { }\nfunction h() { return 3; }\n",
         "return", "function h"},
        {"php statement namespace before a function", LanguageId::Php,
         "<?php\nnamespace App\\Models;\ninterface Saves {}\nfunction helper() { return 4; }\n", "return",
         "namespace App\\Models \u203A function helper"},
        {"php only", LanguageId::PhpOnly, "namespace App;\ntrait Logs { function log() { echo 1; } }\n", "echo",
         "namespace App \u203A trait Logs \u203A log()"},
        {"javascript arrow function", LanguageId::JavaScript, "const handler = () => {\n  return 1;\n};\n", "return",
         "handler"},
        {"javascript plain value", LanguageId::JavaScript, "const x = 5;\n", "5", "<none>"},
        {"javascript function expression", LanguageId::JavaScript, "let run = function () { go(); };\n", "go", "run"},
        {"javascript class method", LanguageId::JavaScript, "class Cart {\n  total() { return 0; }\n}\n", "return",
         "class Cart \u203A total()"},
        {"typescript interface", LanguageId::TypeScript, "interface Shape {\n  area(): number;\n}\n", "number",
         "interface Shape"},
        {"typescript alias", LanguageId::TypeScript, "type Id = string | number;\n", "string", "type Id"},
        {"typescript abstract class", LanguageId::TypeScript,
         "abstract class Base {\n  run(): void { this.go(); }\n}\n", "this", "class Base \u203A run()"},
        {"tsx", LanguageId::Tsx, "function App() {\n  return <div />;\n}\n", "<div", "function App"},
        {"markdown headings", LanguageId::Markdown, "# Guide\n\n## Setup ##\n\nRun it.\n", "Run", "Guide \u203A Setup"},
        {"markdown heading of only marks", LanguageId::Markdown, "# Guide\n\n## ##\n\nRun it.\n", "Run", "Guide"},
        {"markdown equal nested headings", LanguageId::Markdown, "# Same\n\n## Same\n\nRun it.\n", "Run", "Same"},
        {"markdown underlined heading", LanguageId::Markdown, "Title\n=====\n\nRun it.\n", "Run", "Title"},
        {"sql table", LanguageId::Sql, "create table users (id int);\n", "id", "table users"},
        {"sql view", LanguageId::Sql, "create view active as select id from users;\n", "select", "view active"},
        {"sql index", LanguageId::Sql, "create index idx_name on users (name);\n", "users", "index idx_name"},
        {"c function through declarators", LanguageId::C, "int (*get(void))(int) {\n    return 0;\n}\n", "return",
         "get()"},
        {"c struct", LanguageId::C, "struct point {\n    int x;\n};\n", "int x", "struct point"},
        {"c++ qualified method", LanguageId::Cpp, "static char *Foo::bar(int x) {\n    return 0;\n}\n", "return",
         "Foo::bar()"},
        {"c++ reference result", LanguageId::Cpp, "int &Foo::get() {\n    return m_x;\n}\n", "return", "Foo::get()"},
        {"c++ nested", LanguageId::Cpp, "namespace geo {\nclass Shape {\n    void draw() { paint(); }\n};\n}\n",
         "paint", "namespace geo \u203A class Shape \u203A draw()"},
        {"swift struct", LanguageId::Swift, "struct Point {\n    func norm() -> Int { return 0 }\n}\n", "return",
         "Point \u203A func norm"},
        {"swift protocol", LanguageId::Swift, "protocol Shape {\n    var area: Double { get }\n}\n", "Double",
         "protocol Shape"},
        {"java", LanguageId::Java, "class Cart {\n    Cart() { init(); }\n    int total() { return 0; }\n}\n", "return",
         "class Cart \u203A total()"},
        {"java constructor and interface", LanguageId::Java,
         "interface Shop {\n    class Cart {\n        Cart() { init(); }\n    }\n}\n", "init",
         "interface Shop \u203A class Cart \u203A Cart()"},
        {"java enum", LanguageId::Java, "enum Color {\n    RED, GREEN\n}\n", "GREEN", "enum Color"},
    };
    expect_paths(cases);
}

// The Bash label is the bare name: `function deploy` gives `deploy`, without the keyword that the
// Rust or Ruby labels carry. A CSS rule has a selector but no name, so it adds nothing to the
// path.
TEST(SymbolPath, OtherLanguagesNameDefinitionsByKindSuffix)
{
    const PathCase cases[] = {
        {"bash function", LanguageId::Bash, "function deploy {\n  echo hi\n}\n", "echo", "deploy"},
        {"bash without definition", LanguageId::Bash, "echo hi\n", "hi", "<none>"},
        {"css has no named definitions", LanguageId::Css, "a { color: red; }\n", "red", "<none>"},
    };
    expect_paths(cases);
}

TEST(SymbolPath, ZemlangDefinitions)
{
    // Has to come before the table runs, since parse verifies that the grammar is there.
    // GTEST_SKIP returns from the test, so the rows below are not reached without one.
    if (syntax::tree_sitter_language(LanguageId::Zemlang) == nullptr)
        GTEST_SKIP() << "The Zemlang grammar is not part of this build yet; its symbol paths run once it is.";
    const PathCase cases[] = {
        {"module, class and method", LanguageId::Zemlang,
         "module Shop\n  class Cart\n    def total\n      0\n    end\n  end\nend\n", "0",
         "module Shop \u203A class Cart \u203A def total"},
        {"type alias", LanguageId::Zemlang, "module Shop\n  type Entry = { id: string }\nend\n", "id",
         "module Shop \u203A type Entry"},
        {"enum", LanguageId::Zemlang, "enum Color\n  red\n  green\nend\n", "green", "enum Color"},
    };
    expect_paths(cases);
}

// Calls symbol_path with offsets outside the text or in the wrong order, which path_at cannot
// produce.
TEST(SymbolPath, RangesAreClampedAndOrdered)
{
    const std::string_view source = "fn main() { let x = 1; }";
    const auto tree = parse(LanguageId::Rust, source);
    const TSNode root = ts_tree_root_node(tree.get());
    const std::size_t inside = source.find("let");
    // The text has 24 bytes and `let` starts at 12. The range 34 to 44 is thus pulled back to the
    // empty range at 24, behind the function's last byte, and finds nothing; 12 to 124 is cut to
    // 12 to 24; and 12 to 0 becomes the empty range at 12, still inside `main`.
    const struct {
        std::string_view name;
        std::size_t start, end;
        std::optional<std::string> expected;
    } cases[] = {
        {"inside", inside, inside + 3, "fn main"},
        {"past the end is the text end, where only the root reaches", source.size() + 10, source.size() + 20,
         std::nullopt},
        {"end past the text", inside, source.size() + 100, "fn main"},
        {"reversed becomes empty at start", inside, 0, "fn main"},
    };
    // Compares the optional itself, so an absent path is not confused with an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(symbols::symbol_path(root, source, LanguageId::Rust, c.start, c.end), c.expected) << c.name;

    // Bytes 4 to 7 are `std` in the `use` line. A definition further down the text does not count;
    // it has to enclose the range.
    const std::string_view outside = "use std::fmt;\n\nfn main() {}\n";
    const auto outside_tree = parse(LanguageId::Rust, outside);
    EXPECT_EQ(symbols::symbol_path(ts_tree_root_node(outside_tree.get()), outside, LanguageId::Rust, 4, 7),
              std::nullopt);
}

// The tree indexes into the source it is given: a name whose bytes there are not UTF-8 makes
// only that label absent, and the walk goes on to the definitions around it.
TEST(SymbolPath, UnreadableNameHidesOnlyItsOwnLabel)
{
    const std::string parsed = "mod geo {\n    fn abc() { run(); }\n}\n";
    std::string mangled = parsed;
    // Three bytes replace three, so each offset in the tree still fits the mangled text. The byte
    // 0xFF cannot occur in UTF-8, which makes the function's name unreadable while `mod geo` and
    // the position of `run` stay as they were.
    mangled.replace(mangled.find("abc"), 3, "\xff\xfe\xfd");
    const auto tree = parse(LanguageId::Rust, parsed);
    const std::size_t at = parsed.find("run");
    EXPECT_EQ(symbols::symbol_path(ts_tree_root_node(tree.get()), parsed, LanguageId::Rust, at, at + 3),
              "mod geo \u203A fn abc");
    // Same tree and range as the check above, so the lost `fn abc` label comes from the text
    // alone.
    EXPECT_EQ(symbols::symbol_path(ts_tree_root_node(tree.get()), mangled, LanguageId::Rust, at, at + 3), "mod geo");
}

// Works on one function node and passes field different texts for it, which shows that the node
// supplies the byte range and the text supplies the name.
TEST(SymbolPath, FieldTrimsAndRejects)
{
    // Same lengths as the parsed text, so that the name's seven bytes can be swapped below.
    const std::string_view source = "fn abcdefg() {}\n";
    // The name covers bytes 3 up to 10. In the text with U+3000 those seven bytes are 3 + 1 + 3: a
    // wide space, `a` and another wide space.
    const auto tree = parse(LanguageId::Rust, source);
    const TSNode function = ts_node_named_child(ts_tree_root_node(tree.get()), 0);
    ASSERT_EQ(std::string_view{ts_node_type(function)}, "function_item");
    EXPECT_EQ(symbols::field(function, "name", source), "abcdefg");
    // An unknown field name gives no value, as does a name that is blank after trimming.
    EXPECT_EQ(symbols::field(function, "no_such_field", source), std::nullopt);
    // Unicode white space (U+3000, three bytes) around the name is trimmed, not only blanks.
    EXPECT_EQ(symbols::field(function, "name", "fn \u3000a\u3000() {}\n"), "a");
    // Bytes 3 up to 10 are all blanks here, so trimming leaves nothing, and the result is absent
    // instead of an empty string.
    EXPECT_EQ(symbols::field(function, "name", "fn        () {}\n"), std::nullopt);

    // `fn` is a keyword token, not a named node, so this holds only if the search goes through all
    // children and not just the named ones. The block is then found at byte 13, where the brace
    // stands, and a kind that is not among the children gives no value.
    ASSERT_TRUE(symbols::first_child_of_kind(function, "fn").has_value());
    EXPECT_EQ(ts_node_start_byte(*symbols::first_child_of_kind(function, "block")), source.find('{'));
    EXPECT_FALSE(symbols::first_child_of_kind(function, "struct_item").has_value());
}
