/*
 * Checks JSON layout at two levels: json::prettify, which turns a text into a list of whitespace
 * edits or an error, and json::prettify_buffer, which applies the layout to a text buffer and
 * moves its selections along. The helper for the first level applies the edits by hand and checks
 * on the way that they are in order and replace nothing but whitespace. The buffer tests then
 * cover undo, selection mapping and the rule that one bad range stops the whole run.
 */
#include "editor/json/json.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::editor;

namespace {

// Edits carry offsets into the original text, so one pass is enough: copy the bytes up to an edit,
// add its new text, then continue from its end.
std::string formatted(std::string_view text, std::string_view indent = "  ", std::string_view base = "")
{
    const auto edits = json::prettify(text, indent, base);
    EXPECT_TRUE(edits) << (edits ? "" : edits.error().message);
    // EXPECT_TRUE does not leave the function, so this return keeps the loop from reading edits
    // that do not exist.
    if (!edits)
        return {};
    std::string out;
    std::size_t at = 0;
    for (const auto& edit : *edits) {
        // Fails when edits overlap or are out of order, either of which would break the copying
        // below.
        EXPECT_GE(edit.range.start, at);
        for (std::size_t i = edit.range.start; i < edit.range.end; ++i)
            EXPECT_NE(std::string_view(" \t\n\r\f").find(text[i]), std::string_view::npos)
                << "only whitespace is replaced";
        out.append(text.substr(at, edit.range.start - at));
        out.append(edit.text);
        at = edit.range.end;
    }
    // Without any edits, at is still 0 and this copies the whole text.
    out.append(text.substr(at));
    return out;
}

std::string error_of(std::string_view text)
{
    const auto edits = json::prettify(text, "  ", "");
    // The placeholder lets a test demand some error without spelling out its message.
    return edits ? std::string("(no error)") : edits.error().message;
}

std::vector<text::Selection> selections_of(const text::SelectionSet& set) { return set.selections(); }

}  // namespace

TEST(JsonPrettify, LaysOutNestedValuesAndIsIdempotent)
{
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"nested arrays", "[1,[2,3]]", "[\n  1,\n  [\n    2,\n    3\n  ]\n]"},
        {"object members get one space after the colon", "{\"a\"   :\n1,\"b\":[],\"c\" : {}}",
         "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {}\n}"},
        {"empty array", "[]", "[]"},
        {"empty object", "{}", "{}"},
        {"space in an empty array goes", "[ ]", "[]"},
        {"tokens inside strings", "[\"a,b:[c\\\"\",\"d\\\\\"]", "[\n  \"a,b:[c\\\"\",\n  \"d\\\\\"\n]"},
        {"scalars keep their bytes", "[-1.5e+10,true,null,\"\\u00e9\"]",
         "[\n  -1.5e+10,\n  true,\n  null,\n  \"\\u00e9\"\n]"},
        {"outer whitespace stays", "  \n[1]\n\n", "  \n[\n  1\n]\n\n"},
        {"a lone scalar", " 42 ", " 42 "},
        {"already formatted", "{\n  \"k\": [\n    1\n  ]\n}", "{\n  \"k\": [\n    1\n  ]\n}"},
    };
    for (const auto& c : cases) {
        const std::string once = formatted(c.input);
        EXPECT_EQ(once, c.output) << c.name;
        // Laying out the result again must give no edits at all. Edits that put back the same
        // whitespace would make an unchanged text look changed.
        const auto again = json::prettify(once, "  ", "");
        ASSERT_TRUE(again) << c.name;
        EXPECT_TRUE(again->empty()) << c.name;
    }
    // The base indent goes before each new line but not before the first, whose indent is already
    // in the text. Here that is four spaces, then one tab per level.
    EXPECT_EQ(formatted("{\"a\":[1]}", "\t", "    "), "{\n    \t\"a\": [\n    \t\t1\n    \t]\n    }");
}

TEST(JsonPrettify, RejectsInvalidTextAndDeepNesting)
{
    // Lines and columns count from 1, so the ] at byte 3 is column 4.
    EXPECT_NE(error_of("[1,]").find("line 1, column 4"), std::string::npos) << error_of("[1,]");
    EXPECT_NE(error_of("{\n\"a\" 1}").find("line 2"), std::string::npos) << error_of("{\n\"a\" 1}");
    EXPECT_NE(error_of("[1] [2]"), "(no error)");
    EXPECT_NE(error_of(""), "(no error)");
    EXPECT_NE(error_of("[1,\f2]"), "(no error)") << "form feed is not JSON whitespace";
    // The parser library tags its messages with its own exception name, which must not show up in
    // ours.
    EXPECT_EQ(error_of("[1]").find("json.exception"), std::string::npos);
    // The reader takes a NUL for the end of its input; here it is a byte like any other.
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL, where a plain literal would be cut short. The
    // object is 7 bytes long, so the NUL is column 8.
    EXPECT_NE(error_of("{\"a\":1}\0more"s).find("line 1, column 8"), std::string::npos) << error_of("{\"a\":1}\0more"s);
    EXPECT_NE(error_of("[1,\n2]\n\0"s).find("line 3, column 1"), std::string::npos) << error_of("[1,\n2]\n\0"s);
    EXPECT_NE(error_of("[\"a\0\"]"s), "(no error)");

    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::prettify(nested(128), "  ", ""));
    // 128 levels are the most that is accepted. Objects and arrays count together, so one object
    // around 128 arrays is already too deep.
    EXPECT_EQ(error_of(nested(129)), "JSON nesting exceeds 128 levels");
    EXPECT_EQ(error_of("{\"a\":" + nested(128) + "}"), "JSON nesting exceeds 128 levels");

    // A million levels: validation walks them without recursion.
    EXPECT_EQ(error_of(nested(1'000'000)), "JSON nesting exceeds 128 levels");
    // The text is both too deep and unfinished; the syntax error is the one reported.
    const std::string unclosed = error_of(std::string(1'000'000, '['));
    EXPECT_NE(unclosed.find("unexpected end of input"), std::string::npos) << unclosed;
}

TEST(JsonPrettifyBuffer, WholeBufferIsOneUndoStepAndASecondRunAddsNone)
{
    text::Buffer buffer("[1,{\"a\":2}]");
    text::SelectionSet selections;
    selections.set({text::Selection{std::nullopt, 4, 4}}, 0);  // caret before the "a"'s quote
    const auto outcome = json::prettify_buffer(buffer, selections, "  ");
    EXPECT_TRUE(outcome.changed);
    EXPECT_FALSE(outcome.status);
    EXPECT_EQ(buffer.text().to_string(), "[\n  1,\n  {\n    \"a\": 2\n  }\n]");
    ASSERT_EQ(buffer.undo_stack().size(), 1u);
    // The caret sat at the gap after "{": it stays before the new whitespace.
    EXPECT_EQ(selections_of(selections), (std::vector<text::Selection>{{std::nullopt, 10, 10}}));
    EXPECT_EQ(buffer.undo_stack().back().selections_after, (std::vector<ByteRange>{{10, 10}}));
    EXPECT_EQ(buffer.undo_stack().back().selections_before, (std::vector<ByteRange>{{4, 4}}));

    // An equal version afterwards shows that no edit was made, not even one without effect.
    const auto version = buffer.version();
    const auto second = json::prettify_buffer(buffer, selections, "  ");
    EXPECT_FALSE(second.changed);
    EXPECT_FALSE(second.status);
    EXPECT_EQ(buffer.version(), version);
    EXPECT_EQ(buffer.undo_stack().size(), 1u);

    // One undo restores every gap, since they were all replaced in a single step.
    buffer.undo();
    EXPECT_EQ(buffer.text().to_string(), "[1,{\"a\":2}]");
}

TEST(JsonPrettifyBuffer, SelectionsGetTheirLineIndentAndKeepTheirDirection)
{
    // Just the selected ranges are parsed, so the first line, which is not JSON, does no harm.
    const std::string text = "x = 1\n    [1,   2]\n  [3]\n";
    text::Buffer buffer(text);
    text::SelectionSet selections;
    // Backward over the first array, forward over the second; a caret inside the first gap.
    selections.set({text::Selection{std::nullopt, 18, 10}, text::Selection{std::nullopt, 21, 24}}, 1);
    const auto outcome = json::prettify_buffer(buffer, selections, "  ");
    ASSERT_TRUE(outcome.changed);
    // The base indent is that of the line the selection starts on: four spaces here, two for the
    // second array.
    const std::string first = "[\n      1,\n      2\n    ]";
    const std::string second = "[\n    3\n  ]";
    EXPECT_EQ(buffer.text().to_string(), "x = 1\n    " + first + "\n  " + second + "\n");
    const std::size_t first_end = 10 + first.size();
    // A line break and two spaces lie between the arrays, 3 bytes.
    const std::size_t second_start = first_end + 3;
    EXPECT_EQ(selections_of(selections),
              (std::vector<text::Selection>{{std::nullopt, first_end, 10},
                                            {std::nullopt, second_start, second_start + second.size()}}));
    EXPECT_EQ(selections.primary_index(), 1u);

    // A caret strictly inside a replaced gap lands at the end of the new whitespace.
    text::Buffer gap("[1,   2]");
    text::SelectionSet caret;
    // With nothing but a caret the whole buffer is laid out. The gap spans bytes 3 to 6, so 5 is
    // inside it, and its new whitespace ends at byte 9.
    caret.set({text::Selection{std::nullopt, 5, 5}}, 0);
    json::prettify_buffer(gap, caret, "  ");
    EXPECT_EQ(gap.text().to_string(), "[\n  1,\n  2\n]");
    EXPECT_EQ(selections_of(caret), (std::vector<text::Selection>{{std::nullopt, 9, 9}}));
}

TEST(JsonPrettifyBuffer, AnyFailingRangeLeavesTheBufferUnchanged)
{
    text::Buffer buffer("[1,2]\n[3] [4]\n");
    text::SelectionSet selections;
    // The first range is valid; the second holds two values in a row and fails.
    selections.set({text::Selection{std::nullopt, 0, 5}, text::Selection{std::nullopt, 6, 13}}, 0);
    const auto outcome = json::prettify_buffer(buffer, selections, "  ");
    EXPECT_FALSE(outcome.changed);
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(outcome.status->starts_with("Could not prettify JSON: ")) << *outcome.status;
    EXPECT_NE(outcome.status->find("line 1, column 5"), std::string::npos) << *outcome.status;
    // The valid first range has not been applied either.
    EXPECT_EQ(buffer.version(), 0u);
    EXPECT_TRUE(buffer.undo_stack().empty());

    text::Buffer deep(std::string(129, '[') + std::string(129, ']'));
    text::SelectionSet none;
    EXPECT_EQ(json::prettify_buffer(deep, none, "  ").status,
              std::optional<std::string>("Could not prettify JSON: JSON nesting exceeds 128 levels"));
}
