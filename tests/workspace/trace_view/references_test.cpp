/*
 * Pins down how parse_references turns free text into a list of RawRef values with a path, a line
 * and an optional column. A table feeds short texts to the parser and compares the complete list,
 * so an extra or reordered reference fails as surely as a wrong one. Separate tests cover the cap
 * on the number of references and bytes that are not valid UTF-8.
 */
#include "workspace/trace_view/references.h"

#include <gtest/gtest.h>

namespace orv::workspace::trace_view {
namespace {

using Refs = std::vector<RawRef>;
constexpr std::optional<std::uint64_t> none = std::nullopt;

TEST(ParseReferences, EdgeTable)
{
    const struct {
        std::string text;
        Refs refs;
    } cases[] = {
        {"", {}},
        {"no references here", {}},
        {"  File \"/app/server.py\", line 42, in handle", {{"/app/server.py", 42, none}}},
        {"  File \"/my app/a b.py\", line 7", {{"/my app/a b.py", 7, none}}},
        {"error: src/lib.rs:10:5: expected semicolon", {{"src/lib.rs", 10, 5}}},
        {"file:///tmp/a.rs:3:7", {{"/tmp/a.rs", 3, 7}}},
        {"see (src/a.rs:3)", {{"src/a.rs", 3, none}}},
        {"main.rs:0 main.rs:0:4", {}},
        {"main.rs:7:0", {{"main.rs", 7, none}}},
        {"version 3.14:2", {}},
        {"host 10.0.0.1:8080", {}},
        {"docs/3.14:2", {{"docs/3.14", 2, none}}},
        {"Makefile:12", {}},
        {"./Makefile:12", {{"./Makefile", 12, none}}},
        {"../Makefile:7", {{"../Makefile", 7, none}}},
        {"/usr/include/stdio.h:40", {{"/usr/include/stdio.h", 40, none}}},
        {"./build.sh:3:9", {{"./build.sh", 3, 9}}},
        {"~/notes/plan.md:3", {{"~/notes/plan.md", 3, none}}},
        {"~/notes/plan:3", {{"/notes/plan", 3, none}}},
        {"a.rs:1 a.rs:1 a.rs:1:1", {{"a.rs", 1, none}, {"a.rs", 1, 1}}},
        {"a.rs:007", {{"a.rs", 7, none}}},
        {"a.rs:18446744073709551615", {{"a.rs", 18446744073709551615ULL, none}}},
        {"a.rs:18446744073709551616 b.rs:1", {{"b.rs", 1, none}}},
        {"a.rs:5:18446744073709551616", {{"a.rs", 5, none}}},
        {"a.rs:\u0661\u0662", {}},  // Arabic-Indic digits are digits, but no line number
        {"//server/share/a.rs:4", {}},
        {"\"src/x.py\":9", {}},  // the colon must follow the path directly
        {"<src/q.ts:2>", {{"src/q.ts", 2, none}}},
        {"données/été.rs:5", {{"données/été.rs", 5, none}}},  // word characters are Unicode
        // The later bare path repeats the traceback frame: one reference.
        {"File \"a/b.py\", line 3 and a/b.py:3", {{"a/b.py", 3, none}}},
        {"b.rs:2 then File \"a.py\", line 1", {{"b.rs", 2, none}, {"a.py", 1, none}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_references(c.text), c.refs) << c.text;
}

TEST(ParseReferences, KeepsTheFirstFiveHundredByPosition)
{
    std::string text;
    // Path and line differ in every round, so no duplicates shrink the 600 candidates before the
    // cap applies.
    for (int i = 1; i <= 600; ++i)
        text += "src/f" + std::to_string(i) + ".rs:" + std::to_string(i) + "\n";
    const auto refs = parse_references(text);
    // Has to stop the test on failure, because front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(refs.size(), max_references);
    EXPECT_EQ(refs.front(), (RawRef{"src/f1.rs", 1, none}));
    EXPECT_EQ(refs.back(), (RawRef{"src/f500.rs", 500, none}));
}

TEST(ParseReferences, InvalidUtf8IsReadWithReplacement)
{
    // 0xFF cannot occur in UTF-8 and the final 0xC3 lacks its second byte. Neither may end the
    // parse or become part of the path.
    const auto refs = parse_references("\xFF src/a.rs:3 \xC3");
    EXPECT_EQ(refs, (Refs{{"src/a.rs", 3, none}}));
}

}  // namespace
}  // namespace orv::workspace::trace_view
