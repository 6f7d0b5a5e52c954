/*
 * Checks how references to pull requests, merge requests and commits are found in text and links,
 * and how the resulting values behave. Scanning gives spans, which may overlap; a second step
 * drops the overlaps, and the spans then split styled text into runs that carry their reference.
 * Links are checked through a full parse, where the references of a task item are also gathered on
 * the item. The last tests cover web addresses, matching against a repository, ordering and
 * hashing. Expected results are written as short dumps, so a change to the dump format shows up
 * here too.
 */
#include "markdown/task_ref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "markdown/document.h"
#include "markdown/dump.h"
#include "markdown/parse.h"

namespace orv::markdown {
namespace {

using test::dump_ref;

// Writes each span as start, end and reference with a space after it, for example "0-3{pr 12} ".
// No spans give an empty string, which is what the rejected cases expect.
std::string dump_spans(const std::vector<RefSpan>& spans)
{
    std::string out;
    for (const auto& span : spans)
        out += std::to_string(span.start) + "-" + std::to_string(span.end) + dump_ref(span.ref) + " ";
    return out;
}

// A number may have seven digits but not eight, and its leading zeros are dropped from the value
// while the span keeps them. In a web address the span covers the number alone, so 37-39 marks
// just "42". A host needs a dot, may lack a scheme, and gets https when the address starts with
// two slashes.
TEST(RefsInText, FindsRequestsAndCommits)
{
    // A bare hash needs both a letter and a digit, so "deadbeef" and "1234567" are not taken from
    // prose. Code text, or the word "commit" and a space before it, lets digits alone pass. Forty
    // characters are accepted and forty-one are not. In code, "#1234567" is read both as a request
    // and, from its second byte, as a commit.
    const struct {
        std::string_view text;
        CodeText code;
        std::string_view spans;
    } cases[] = {
        {"#12", CodeText::No, "0-3{pr 12} "},
        {"(#12)", CodeText::No, "1-4{pr 12} "},
        {"x, #12", CodeText::No, "3-6{pr 12} "},
        {"a#12", CodeText::No, ""},
        {"/#12", CodeText::No, ""},
        {"&#12", CodeText::No, ""},
        {"=#12", CodeText::No, ""},
        {"?#12", CodeText::No, ""},
        {"##12", CodeText::No, ""},
        {"!7", CodeText::No, "0-2{mr 7} "},
        {"!!7", CodeText::No, ""},
        {"a!7", CodeText::No, ""},
        {"#1234567", CodeText::No, "0-8{pr 1234567} "},
        {"#12345678", CodeText::No, ""},
        {"#12a", CodeText::No, ""},
        {"#007", CodeText::No, "0-4{pr 7} "},
        {"#\u0661\u0662", CodeText::No, ""},
        {"see https://git.example.com/o/r/pull/42 now", CodeText::No, "37-39{pr https://git.example.com/o/r 42} "},
        {"see git.example.com/o/r/pull/42", CodeText::No, "29-31{pr git.example.com/o/r 42} "},
        {"see localhost/o/r/pull/42", CodeText::No, ""},
        {"(//git.example.com/o/r/pull/4)", CodeText::No, "28-29{pr https://git.example.com/o/r 4} "},
        {"/pull/9", CodeText::No, "6-7{pr 9} "},
        {"x /pull/9", CodeText::No, "8-9{pr 9} "},
        {"docs/pull/9", CodeText::No, ""},
        {".git.example.com/o/r/pull/9", CodeText::No, ""},
        {"git.example.com./o/r/pull/9", CodeText::No, ""},
        {"https://git.example.com/pull/9", CodeText::No, ""},
        {"https://git.example.com//pull/9", CodeText::No, ""},
        {"https://lab.example.com/g/p/-/merge_requests/3", CodeText::No, "45-46{mr https://lab.example.com/g/p 3} "},
        {"1234567", CodeText::No, ""},
        {"1234567", CodeText::Yes, "0-7{commit 1234567} "},
        {"see Commit 1234567", CodeText::No, "11-18{commit 1234567} "},
        {"commit: 1234567", CodeText::No, ""},
        {"abc1234", CodeText::No, "0-7{commit abc1234} "},
        {"deadbeef facade", CodeText::No, ""},
        {"ABC1234", CodeText::No, ""},
        {"abc1234abc1234abc1234abc1234abc1234abc12", CodeText::No,
         "0-40{commit abc1234abc1234abc1234abc1234abc1234abc12} "},
        {"abc1234abc1234abc1234abc1234abc1234abc123", CodeText::No, ""},
        {"#1234567", CodeText::Yes, "0-8{pr 1234567} 1-8{commit 1234567} "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_spans(refs_in_text(c.text, c.code)), c.spans) << c.text;
}

// The commit at 1-8 lies within the request at 0-8 and is dropped, as the request starts first.
// Spans that merely stand near each other are all kept.
TEST(RefSpans, KeepsTheFirstOfOverlappingSpans)
{
    EXPECT_EQ(dump_spans(ref_spans("#1234567", CodeText::Yes)), "0-8{pr 1234567} ");
    EXPECT_EQ(dump_spans(ref_spans("abc1234 !3 #2", CodeText::No)), "0-7{commit abc1234} 8-10{mr 3} 11-13{pr 2} ");
}

// The word is searched backwards from the byte offset and ends at spaces, quotes and opening
// brackets. In the first case it covers bytes 3 to 6. An offset right after a space gives an empty
// word. The wide space U+3000 separates too, and accented letters stay whole.
TEST(RunBefore, TakesTheWordBeforeAnOffset)
{
    const struct {
        std::string_view text;
        std::size_t end;
        std::string_view word;
    } cases[] = {
        {"x (a/b/pull/3)", 6, "a/b"},
        {"x /pull/3", 2, ""},
        {"word", 4, "word"},
        {"\"q\" <a [b 'c", 12, "c"},
        {"\u00e9t\u00e9\u3000h\u00f4te/x", 15, "h\u00f4te/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_before(c.text, c.end), c.word) << c.text;
}

// Each run keeps the style passed in, here bold, and only the run with the number carries the
// reference.
TEST(PushRefs, SplitsReferencesIntoRunsOfTheirOwn)
{
    InlineRun style;
    style.bold = true;
    std::vector<InlineRun> runs;
    push_refs("see https://git.example.com/o/r/pull/42 now", style, runs);
    std::string out;
    for (const auto& run : runs)
        out += test::dump_run(run) + " ";
    EXPECT_EQ(out, "b\"see https://git.example.com/o/r/pull/\" b\"42\"{pr https://git.example.com/o/r 42} b\" now\" ");
    // Emptied first, so that the check sees only what the call with empty text adds.
    runs.clear();
    push_refs("", style, runs);
    EXPECT_TRUE(runs.empty());
}

// The link's target decides and not its label: "#5" linked to request 7 refers to 7. A path with
// two parts before "/pull/" is kept as the repository, while a single part gives a plain number. A
// target such as "#12" leaves the run unmarked, yet a task item still lists it. A reference
// repeated within an item is listed once.
TEST(LinkRef, MarksTheRunsOfLinksThatNameARequestOrCommit)
{
    const struct {
        std::string_view source, expected;
    } cases[] = {
        {"[see](/o/r/pull/5)", "paragraph 0: \"see\"->/o/r/pull/5{pr /o/r 5} (0,0)\n"},
        {"[#5](/pull/5)", "paragraph 0: \"#5\"->/pull/5{pr 5} (0,0)\n"},
        {"[see](/repo/pull/5)", "paragraph 0: \"see\"->/repo/pull/5{pr 5} (0,0)\n"},
        {"[#5](https://git.example.com/o/r/pull/5)",
         "paragraph 0: \"#5\"->https://git.example.com/o/r/pull/5{pr https://git.example.com/o/r 5} (0,0)\n"},
        {"[#5](https://git.example.com/o/r/pull/7)",
         "paragraph 0: \"#5\"->https://git.example.com/o/r/pull/7{pr https://git.example.com/o/r 7} (0,0)\n"},
        {"[this](https://anywhere/o/r/commit/abc1234)",
         "paragraph 0: \"this\"->https://anywhere/o/r/commit/abc1234{commit abc1234} (0,0)\n"},
        {"[top](#12)", "paragraph 0: \"top\"->#12 (0,0)\n"},
        {"- [ ] see [top](#12)\n",
         "list 0 bullet 1 (0,0)\n  item 0 [ ] refs{pr 12}\n    paragraph 0: \"see \" \"top\"->#12\n"},
        {"- [ ] ship #12 and !3\n- [x] #5 then #5\n",
         "list 0 bullet 1 (0,1)\n  item 0 [ ] refs{pr 12}{mr 3}\n    paragraph 0: \"ship \" \"#12\"{pr 12} \" and \" "
         "\"!3\"{mr 3}\n"
         "  item 1 [x] refs{pr 5}\n    paragraph 1: \"#5\"{pr 5} \" then \" \"#5\"{pr 5}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::dump(parse_with_roots(c.source, std::make_shared<HighlightCache>(), {})), c.expected)
            << c.source;
}

// Unlike the span step that drops overlaps, this keeps both readings of "#1234567" in code. Within
// a run the text comes before the link target, so "!4" precedes "#12", and the later run marked
// with the same merge request adds nothing.
TEST(TaskRefsIn, ListsEveryReferenceOnceInTextOrder)
{
    InlineRun code;
    code.text = "#1234567";
    code.code = true;
    InlineRun linked;
    linked.text = "top !4";
    linked.link = "#12";
    InlineRun marked;
    marked.text = "this";
    marked.task_ref = TaskRef::Mr(4);
    const std::vector<InlineRun> runs = {code, linked, marked};
    std::string out;
    for (const auto& ref : task_refs_in(runs))
        out += dump_ref(ref);
    EXPECT_EQ(out, "{pr 1234567}{commit 1234567}{mr 4}{pr 12}");
}

TEST(TaskRef, UrlAndNames)
{
    // An address needs a host: without a scheme it gets https, a given scheme is kept, and "/o/r"
    // has no host to build one from.
    const auto pr = TaskRef::PrAt("git.example.com/o/r", 5);
    EXPECT_EQ(pr.url(), "https://git.example.com/o/r/pull/5");
    EXPECT_EQ(TaskRef::MrAt("http://lab.example.com/g/p", 2).url(), "http://lab.example.com/g/p/-/merge_requests/2");
    EXPECT_EQ(TaskRef::PrAt("/o/r", 5).url(), std::nullopt);
    EXPECT_EQ(TaskRef::Pr(5).url(), std::nullopt);
    EXPECT_EQ(TaskRef::Commit("abc1234").url(), std::nullopt);

    // Host and repository are compared without regard to case, and the kind of request does not
    // matter. A reference without a host matches on its repository, but one without a repository
    // never does here, nor does a lookup that lacks the host or the repository.
    const struct {
        TaskRef ref;
        std::optional<std::string_view> host, repo;
        bool names;
    } cases[] = {
        {TaskRef::PrAt("https://git.example.com/o/r", 9), "GIT.example.com", "O/R", true},
        {TaskRef::MrAt("https://git.example.com/o/r", 9), "git.example.com", "o/r", true},
        {TaskRef::PrAt("/o/r", 1), "git.example.com", "O/R", true},
        {TaskRef::PrAt("https://other.example.com/o/r", 1), "git.example.com", "o/r", false},
        {TaskRef::PrAt("https://git.example.com/o/other", 1), "git.example.com", "o/r", false},
        {TaskRef::PrAt("https://git.example.com", 1), "git.example.com", "o/r", false},
        {TaskRef::Pr(1), "git.example.com", "o/r", false},
        {TaskRef::PrAt("https://git.example.com/o/r", 1), std::nullopt, "o/r", false},
        {TaskRef::PrAt("https://git.example.com/o/r", 1), "git.example.com", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ref.names(c.host, c.repo), c.names) << dump_ref(c.ref);
}

// Commits sort first, then plain requests, then those with a repository. Numbers compare by value,
// so 9 precedes 10, and the repository counts before the number, so "a 2" precedes "b 1". The kind
// is part of equality, so a merge request is not found under an otherwise equal pull request.
TEST(TaskRef, OrdersByKindThenFieldsAndServesAsAKey)
{
    std::vector<TaskRef> refs = {TaskRef::MrAt("a", 1),
                                 TaskRef::PrAt("b", 1),
                                 TaskRef::PrAt("a", 2),
                                 TaskRef::PrAt("a", 1),
                                 TaskRef::Mr(3),
                                 TaskRef::Pr(10),
                                 TaskRef::Pr(9),
                                 TaskRef::Commit("abd1234"),
                                 TaskRef::Commit("abc12345"),
                                 TaskRef::Commit("abc1234")};
    std::ranges::sort(refs);
    std::string order;
    for (const auto& ref : refs)
        order += dump_ref(ref);
    EXPECT_EQ(order, "{commit abc1234}{commit abc12345}{commit abd1234}{pr 9}{pr 10}{mr 3}{pr a 1}{pr a 2}{pr b 1}"
                     "{mr a 1}");

    const std::unordered_set<TaskRef> keys(refs.begin(), refs.end());
    EXPECT_EQ(keys.size(), refs.size());
    EXPECT_TRUE(keys.contains(TaskRef::PrAt("a", 2)));
    EXPECT_FALSE(keys.contains(TaskRef::MrAt("a", 2)));
}

}  // namespace
}  // namespace orv::markdown
