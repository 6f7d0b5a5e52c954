// The Zemlang external scanner alone, driven by a fake lexer over a text, with the valid-token
// flags each case chooses. Token numbers are the grammar's external order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tree_sitter/parser.h>

extern "C" {
// Runs the scanner's C functions without a parser. Each row given to check goes to scan, which
// sets the valid-token flags, wraps the text in a FakeLexer and calls the scanner once. The
// scanner reads and moves through the lexer's callbacks, and the fake notes where the token begins
// and ends. scan then cuts that stretch out of the text, and check compares the token number and
// the text with the row. A row with no token expects the scanner to return false.
void* tree_sitter_zemlang_external_scanner_create();
void tree_sitter_zemlang_external_scanner_destroy(void*);
unsigned tree_sitter_zemlang_external_scanner_serialize(void*, char*);
void tree_sitter_zemlang_external_scanner_deserialize(void*, const char*, unsigned);
bool tree_sitter_zemlang_external_scanner_scan(void*, TSLexer*, const bool*);
}

namespace {

enum Token : std::uint16_t {
    Regex = 0,
    BlockOpen = 1,
    CommandStart = 2,
    EndlessMarker = 3,
    Arrow = 4,
    Module = 5,
    Public = 6,
    Protected = 7,
    Alias = 8,
    Rescue = 9,
    Star = 10,
    Slash = 11,
    If = 12,
    While = 13,
    Bracket = 14,
    BareParameterStart = 15,
    BlockComment = 16,
    Identifier = 17,
    Paren = 18,
    Question = 19,
    Bang = 20,
    SuffixedKeyword = 21,
    // Sizes the array of flags that scan passes. It has to grow with the list, because the scanner
    // indexes that array by token number.
    TokenCount = 22,
};

// A lexer over ASCII text (enough for the scanner's decisions) that records where the token
// starts after skipped white space and where it was last marked to end.
struct FakeLexer {
    // Must stay the first member: the callbacks receive a pointer to this field, and self turns it
    // back into a pointer to the whole FakeLexer.
    TSLexer lexer{};
    std::string text;
    std::size_t position = 0;
    std::size_t start = 0;
    // Empty until the scanner calls mark_end, which lets scan tell "not marked" from "marked at
    // 0".
    std::optional<std::size_t> marked;

    explicit FakeLexer(std::string_view source, std::size_t column)
        : text(std::string(column, ' ') + std::string(source))
    {
        // A leading column is modelled by text the token never sees.
        position = start = column;
        lexer.advance = &FakeLexer::advance;
        lexer.mark_end = &FakeLexer::mark_end;
        lexer.get_column = &FakeLexer::get_column;
        lexer.is_at_included_range_start = &FakeLexer::at_range_start;
        lexer.eof = &FakeLexer::eof;
        lexer.log = &FakeLexer::log;
        // Loads the first character, so it has to come after the text and position are set.
        refresh();
    }

    // The const_cast is needed because eof and is_at_included_range_start are handed a const
    // lexer.
    static FakeLexer& self(const TSLexer* lexer) { return *reinterpret_cast<FakeLexer*>(const_cast<TSLexer*>(lexer)); }
    // At the end of the text the lookahead is 0, as with the real lexer. The cast to unsigned char
    // keeps bytes above 127 from turning negative.
    void refresh() { lexer.lookahead = position < text.size() ? static_cast<unsigned char>(text[position]) : 0; }
    // Skipping moves the token's start along with the position, so leading white space is left out
    // of the text. For " * b", skipping the space puts start at 1, advancing over the star puts
    // position at 2, and the token text is "*". At the end of the text the position stays where it
    // is.
    static void advance(TSLexer* lexer, bool skip)
    {
        auto& me = self(lexer);
        if (me.position < me.text.size())
            ++me.position;
        if (skip)
            me.start = me.position;
        me.refresh();
    }
    // A later call replaces an earlier one. Characters read after the last mark are lookahead and
    // do not belong to the token.
    static void mark_end(TSLexer* lexer) { self(lexer).marked = self(lexer).position; }
    // Counts from the last line break before the position. In "=begin\nhello", position 7 finds
    // the break at 6 and gives column 0.
    static uint32_t get_column(TSLexer* lexer)
    {
        const auto& me = self(lexer);
        const auto line_start = me.text.rfind('\n', me.position == 0 ? 0 : me.position - 1);
        // Position 0 is handled separately: if the text begins with a line break, the search would
        // find it at index 0 and the line would seem to start after the position.
        const auto from = line_start == std::string::npos || me.position == 0 ? 0 : line_start + 1;
        return static_cast<uint32_t>(me.position - from);
    }
    static bool at_range_start(const TSLexer*) { return false; }
    static bool eof(const TSLexer* lexer) { return self(lexer).position >= self(lexer).text.size(); }
    static void log(const TSLexer*, const char*, ...) {}
};

// The token and text mean something only when produced is true; token 0 is also the number of
// Regex.
struct Scan {
    bool produced = false;
    std::uint16_t token = 0;
    std::string text;
};

Scan scan(std::string_view source, std::initializer_list<Token> valid_tokens, std::size_t column = 0)
{
    bool valid[TokenCount] = {};
    for (const auto token : valid_tokens)
        valid[token] = true;
    FakeLexer fake(source, column);
    void* state = tree_sitter_zemlang_external_scanner_create();
    Scan result;
    result.produced = tree_sitter_zemlang_external_scanner_scan(state, &fake.lexer, valid);
    tree_sitter_zemlang_external_scanner_destroy(state);
    if (result.produced) {
        result.token = fake.lexer.result_symbol;
        // Follows tree-sitter's rule that a token ends at the last mark, or at the current
        // position if there was none. A marker such as CommandStart is marked where it starts, so
        // its text is empty even though the scanner read further to decide.
        const auto end = fake.marked.value_or(fake.position);
        result.text = fake.text.substr(fake.start, end - fake.start);
    }
    return result;
}

struct Case {
    std::string_view source;
    // An initializer_list does not own its elements. The rows are therefore written inside the
    // call to check, where the lists live until the call returns.
    std::initializer_list<Token> valid;
    std::optional<Token> token;  // nothing: the scanner declines
    std::string_view text = "";
};

void check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        const auto result = scan(c.source, c.valid);
        // A failed assertion leaves check, so the remaining rows of that table are not run.
        ASSERT_EQ(result.produced, c.token.has_value()) << "\"" << c.source << "\" gave token " << result.token;
        if (c.token) {
            EXPECT_EQ(result.token, *c.token) << c.source;
            EXPECT_EQ(result.text, c.text) << c.source;
        }
    }
}

}  // namespace

// The scanner keeps nothing between calls: its state is null, it serializes to 0 bytes, and the
// other functions must accept that null pointer. This lets scan create and destroy a scanner for
// each row without losing anything.
TEST(ZemlangScanner, HasNoState)
{
    void* state = tree_sitter_zemlang_external_scanner_create();
    EXPECT_EQ(state, nullptr);
    char buffer[TREE_SITTER_SERIALIZATION_BUFFER_SIZE] = {};
    EXPECT_EQ(tree_sitter_zemlang_external_scanner_serialize(state, buffer), 0u);
    tree_sitter_zemlang_external_scanner_deserialize(state, buffer, 0);
    tree_sitter_zemlang_external_scanner_destroy(state);
}

// A suffix must touch the name, so " ? b : c" is left to the ternary. "?=b" and "!=y" are declined
// because the sign belongs to an operator, but in "?==b" the question mark is a suffix followed by
// "==".
TEST(ZemlangScanner, SuffixesOnlyTouchTheirName)
{
    check({
        {"?", {Question}, Question, "?"},
        {"!", {Bang}, Bang, "!"},
        {" ? b : c", {Question}, std::nullopt},
        {"!=y", {Bang}, std::nullopt},
        {"!= y", {Bang}, std::nullopt},
        {"?=b", {Question}, std::nullopt},
        {"?==b", {Question}, Question, "?"},
        {"!~b", {Bang}, Bang, "!"},
        {"?", {}, std::nullopt},
    });
}

// A slash starts a regex only if a closing slash follows on the same line, so "/b" gives Slash
// even when Regex is allowed. A slash inside brackets does not close it, and a "]" directly after
// "[" or "[^" is an ordinary character, as in "/[]/]/". For " //", what follows decides: " // 2"
// is declined, while " // end" starts a command with an empty regex.
TEST(ZemlangScanner, RegexAgainstDivision)
{
    check({
        {" /re/", {CommandStart, Regex, Slash}, CommandStart, ""},
        {" / b", {Regex, Slash}, Slash, "/"},
        {"/b", {Slash}, Slash, "/"},
        {"/b", {Regex, Slash}, Slash, "/"},
        {" /b", {CommandStart, Slash}, std::nullopt},
        {" /b/", {CommandStart, Slash}, CommandStart, ""},
        {"/ab+c/i x", {Regex}, Regex, "/ab+c/i"},
        {"/a[/]b/", {Regex}, Regex, "/a[/]b/"},
        {"/[]/]/", {Regex}, Regex, "/[]/]/"},
        {"/[^]/]/", {Regex}, Regex, "/[^]/]/"},
        {"/[[:alpha:]/]+/", {Regex}, Regex, "/[[:alpha:]/]+/"},
        {"/a\\/b/", {Regex}, Regex, "/a\\/b/"},
        {"/ab\n/", {Regex}, std::nullopt},
        {"/= 2", {Regex, Slash}, std::nullopt},
        {"\n/ b", {Regex, Slash}, std::nullopt},
        {" // 2", {CommandStart, Slash}, std::nullopt},
        {" //\n", {CommandStart}, CommandStart, ""},
        {" // end", {CommandStart}, CommandStart, ""},
        {" // end: 1", {CommandStart}, std::nullopt},
    });
}

// Space on the left but not on the right makes a splat, as in " *args", and space on both sides
// makes a multiplication. A parenthesis after a single star also means multiplication. A star may
// continue an expression from the line before, but "\n*rest, last = items" is declined because it
// is a destructuring assignment.
TEST(ZemlangScanner, StarsSplatsAndMultiplication)
{
    check({
        {" *args", {CommandStart, Star}, CommandStart, ""},
        {" **opts", {CommandStart, Star}, CommandStart, ""},
        {" **(x)", {CommandStart, Star}, std::nullopt},
        {" * args", {CommandStart, Star}, Star, "*"},
        {" *(x)", {CommandStart, Star}, Star, "*"},
        {" *= 2", {CommandStart, Star}, std::nullopt},
        {" * b", {Star}, Star, "*"},
        {"*b", {Star}, Star, "*"},
        {"**b", {Star}, std::nullopt},
        {"\n*rest, last = items", {Star}, std::nullopt},
        {"\n* factor", {Star}, Star, "*"},
    });
}

// CommandStart is an empty token that says an argument follows without parentheses. It needs white
// space before the argument and no line break. " -1" is declined, which leaves it to subtraction,
// and " end" is declined as a keyword, yet " if: true" is accepted because the colon makes the
// word a label.
TEST(ZemlangScanner, CommandStarts)
{
    check({
        {" \"done\"", {CommandStart}, CommandStart, ""},
        {" @count", {CommandStart}, CommandStart, ""},
        {" :ok", {CommandStart}, CommandStart, ""},
        {" Total", {CommandStart}, CommandStart, ""},
        {" value", {CommandStart}, CommandStart, ""},
        {" 12", {CommandStart}, CommandStart, ""},
        {" !ready", {CommandStart}, CommandStart, ""},
        {" ..2", {CommandStart}, CommandStart, ""},
        {" [1, 2]", {CommandStart, Bracket}, CommandStart, ""},
        {" end", {CommandStart}, std::nullopt},
        {" then", {CommandStart}, std::nullopt},
        {" if: true", {CommandStart}, CommandStart, ""},
        {" -1", {CommandStart}, std::nullopt},
        {" != 1", {CommandStart}, std::nullopt},
        {" : x", {CommandStart}, std::nullopt},
        {"\nvalue", {CommandStart}, std::nullopt},
        {"value", {CommandStart}, std::nullopt},
    });
}

// The keyword wins over CommandStart when both are allowed. If only CommandStart is allowed, " if
// ready" is declined rather than treated as an argument. The rows with a line break match the
// grammar's rule that such an "if" begins its own statement.
TEST(ZemlangScanner, ModifiersStayOnTheirLine)
{
    check({
        {" if ready", {CommandStart, If}, If, "if"},
        {" if ready", {If}, If, "if"},
        {"\nif ready", {CommandStart, If}, std::nullopt},
        {" while busy", {CommandStart, While}, While, "while"},
        {" rescue nil", {CommandStart, Rescue}, Rescue, "rescue"},
        {"\nrescue nil", {Rescue}, std::nullopt},
        {" if ready", {CommandStart}, std::nullopt},
    });
}

// A line break before any of these makes the scanner decline, so "[0]" or "(1)" on a new line can
// begin a statement. " (1)" gives Paren even where a command could start.
TEST(ZemlangScanner, BracketsAndArrowsOnTheSameLine)
{
    check({
        {"[0]", {Bracket}, Bracket, "["},
        {"\n[0]", {Bracket}, std::nullopt},
        {"(1)", {Paren}, Paren, "("},
        {" (1)", {CommandStart, Paren}, Paren, "("},
        {"\n(1)", {Paren}, std::nullopt},
        {" -> int", {Arrow}, Arrow, "->"},
        {"\n-> int", {Arrow}, std::nullopt},
        {" - 1", {Arrow}, std::nullopt},
        {" { |v| v }", {BlockOpen}, BlockOpen, "{"},
        {"\n{ a: 1 }", {BlockOpen}, std::nullopt},
    });
}

// These words are keywords only when the next text fits. "module" needs a name rather than "=",
// and "public" accepts "def", a symbol or the end of the line, but not "foo" or "def?". Identifier
// covers a word used as a label, with a single colon after it; "a::B" is declined, and so is a
// label of 21 letters. SuffixedKeyword takes "nil?" but not "value?".
TEST(ZemlangScanner, WordsOnlyTheScannerKnows)
{
    check({
        {"module Billing", {Module}, Module, "module"},
        {"module = 3", {Module}, std::nullopt},
        {"public def to_s", {Public}, Public, "public"},
        {"public\n", {Public}, Public, "public"},
        {"public", {Public}, Public, "public"},
        {"public :name", {Public}, Public, "public"},
        {"public foo", {Public}, std::nullopt},
        {"public def?", {Public}, std::nullopt},
        {"protected getter id", {Protected}, Protected, "protected"},
        {"protected # note", {Protected}, Protected, "protected"},
        {"alias full_name name", {Alias}, Alias, "alias"},
        {"alias :short :name", {Alias}, Alias, "alias"},
        {"alias = 1", {Alias}, std::nullopt},
        {"if: true", {Identifier}, Identifier, "if"},
        {"value: 1", {Identifier}, Identifier, "value"},
        {"a::B", {Identifier}, std::nullopt},
        {"nil?", {SuffixedKeyword}, SuffixedKeyword, "nil?"},
        {"self!", {SuffixedKeyword}, SuffixedKeyword, "self!"},
        {"nil?=x", {SuffixedKeyword}, std::nullopt},
        {"nil?==x", {SuffixedKeyword}, SuffixedKeyword, "nil?"},
        {"value?", {SuffixedKeyword}, std::nullopt},
        {"averyveryverylongword: 1", {Identifier}, std::nullopt},
    });
}

// The marker is empty and stands where a range has no right side. It is given before something
// that cannot begin an operand, such as a closing bracket, a comma, a comment or the end of the
// text, and declined before "2" or " count".
TEST(ZemlangScanner, EndlessRangeMarkers)
{
    check({
        {"\n", {EndlessMarker}, EndlessMarker, ""},
        {"", {EndlessMarker}, EndlessMarker, ""},
        {")", {EndlessMarker}, EndlessMarker, ""},
        {" ]", {EndlessMarker}, EndlessMarker, ""},
        {", 2", {EndlessMarker}, EndlessMarker, ""},
        {" # rest", {EndlessMarker}, EndlessMarker, ""},
        {" then", {EndlessMarker}, EndlessMarker, ""},
        {"2", {EndlessMarker}, std::nullopt},
        {" count", {EndlessMarker}, std::nullopt},
    });
}

// Parameters without parentheses are recognised by their type, so " amount" alone is declined
// while " amount: int" is accepted. The scanner looks ahead to decide, but the token itself is
// empty.
TEST(ZemlangScanner, BareParameters)
{
    check({
        {" amount: int", {BareParameterStart}, BareParameterStart, ""},
        {" *rest: int", {BareParameterStart}, BareParameterStart, ""},
        {" *, key: int", {BareParameterStart}, BareParameterStart, ""},
        {" &block: int", {BareParameterStart}, BareParameterStart, ""},
        {" @name: string", {BareParameterStart}, BareParameterStart, ""},
        {" amount", {BareParameterStart}, std::nullopt},
        {"\namount: int", {BareParameterStart}, std::nullopt},
    });
}

// The token runs to the end of the "=end" line, including trailing words but not the line break.
// "=ending" does not close the comment and "=beginning" does not open one. Without a closing line
// the scanner declines.
TEST(ZemlangScanner, BlockCommentsStartAtColumnZero)
{
    check({
        {"=begin\nhello\n=end\nx", {BlockComment}, BlockComment, "=begin\nhello\n=end"},
        {"=begin note\n=end trailing words", {BlockComment}, BlockComment, "=begin note\n=end trailing words"},
        {"=begin\n=ending\n=end", {BlockComment}, BlockComment, "=begin\n=ending\n=end"},
        {"=begin\nhello\n", {BlockComment}, std::nullopt},
        {"=beginning\n=end", {BlockComment}, std::nullopt},
    });
    // Here the comment is complete, but it starts at column 2, after two spaces that the fake
    // lexer has already passed, so get_column returns 2 and the scanner must refuse it.
    EXPECT_FALSE(scan("=begin\n=end\n", {BlockComment}, 2).produced);
}
