#include "syntax/highlighter/worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "diagnostics/trace.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter_support.h"
#include "syntax/sources.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
namespace cache = orv::syntax::cache;
namespace text = orv::text;
namespace trace = orv::diagnostics::trace;
using orv::ByteRange;
using orv::test::fresh_spans;
using orv::test::Gate;
using orv::test::replace;
using orv::test::settle;
using orv::test::threads_named;
using orv::test::wait_until;
using syntax::LanguageId;

namespace {

std::string repeated(std::string_view source, std::size_t at_least)
{
    std::string text;
    while (text.size() <= at_least)
        text += source;
    return text;
}

std::vector<syntax::HighlightSpan> all_spans(const hl::Highlighter& highlighter, const text::Buffer& buffer)
{
    return highlighter.highlights(0, buffer.text().size(), buffer);
}

}  // namespace

TEST(Worker, LargeTextsParseOnTheWorkerAndKeepIt)
{
    // Workers of earlier tests in this process end on their own, after their current slice.
    ASSERT_TRUE(wait_until([] { return threads_named("orv-parse") == 0; }));
    const auto source = repeated(orv::test::rust_source, 300'000);
    text::Buffer buffer(source);
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(wait_until([&] {
        highlighter.update(buffer);
        return highlighter.worker() != nullptr;
    }));
    EXPECT_EQ(threads_named("orv-parse"), 1u);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_TRUE(highlighter.is_settled());
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, source));

    // Cutting the text down to one copy replaces too much to replay; the worker stays.
    replace(buffer, orv::test::rust_source.size(), source.size(), "");
    // Retired: the next tree is parsed afresh. The worker may already have answered within
    // this call, so short is the text now; until it has, no old tree is shown.
    if (!highlighter.update(buffer)) {
        EXPECT_EQ(highlighter.main()->tree(), nullptr);
    }
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_NE(highlighter.worker(), nullptr);
    EXPECT_EQ(buffer.text().to_string(), orv::test::rust_source);
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, orv::test::rust_source));
}

// Edits that keep the text free of syntax errors. A parse resumed after its time budget may
// recover from errors differently than one run to the end, so only error-free texts have a
// single right tree to compare with.
class ValidRustEditor {
public:
    explicit ValidRustEditor(unsigned seed) : m_random(seed) {}

    void edit(text::Buffer& buffer)
    {
        const std::size_t copy = orv::test::rust_source.size();
        const std::size_t line = buffer.line_start(pick(buffer.line_count() - 1));
        switch (pick(4)) {
        case 0:
            replace(buffer, line, line, "// note\n");
            break;
        case 1:
            replace(buffer, line, line, "\n");
            break;
        case 2: {
            const std::size_t end = buffer.text().size() - buffer.text().size() % copy;
            const std::size_t at = pick(end / copy + 1) * copy;
            replace(buffer, at, at, orv::test::rust_source);
            break;
        }
        default:
            // Takes back an earlier inserted line, wherever one is.
            const auto text = buffer.text().to_string();
            const auto found = text.find("// note\n", pick(text.size()));
            if (found != std::string::npos)
                replace(buffer, found, found + 8, "");
        }
    }

private:
    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }
    std::mt19937 m_random;
};

TEST(Worker, RandomEditsMatchAFreshParse)
{
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    ValidRustEditor editor(7);
    for (int step = 0; step < 12; ++step) {
        // A burst of keystrokes between two frames: the worker coalesces them.
        for (int burst = 0; burst < 1 + step % 3; ++burst) {
            editor.edit(buffer);
            highlighter.update(buffer);
        }
        ASSERT_TRUE(settle(highlighter, buffer));
        ASSERT_NE(highlighter.worker(), nullptr);
        ASSERT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, buffer.text().to_string()))
            << "step " << step;
    }
}

TEST(Worker, StaleResultIsNeverInstalled)
{
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(wait_until([&] {
        highlighter.update(buffer);
        return highlighter.worker() != nullptr;
    }));
    ASSERT_TRUE(wait_until([&] { return highlighter.worker()->has_result(); }));

    // The result answers the text before this edit, so it is handed back instead. On a loaded
    // machine the worker can already be back with a parse of the edited text, which may go in.
    replace(buffer, 0, 3, "pub use");
    if (highlighter.update(buffer)) {
        EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, buffer.text().to_string()));
    } else {
        EXPECT_FALSE(highlighter.worker()->has_result());
        EXPECT_EQ(highlighter.main()->tree(), nullptr);
        EXPECT_TRUE(highlighter.dirty());
    }

    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_NE(highlighter.main()->tree(), nullptr);
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, buffer.text().to_string()));
}

TEST(Worker, QueuedRequestsMergeAndOverflowToAFullParse)
{
    // The worker takes the first request, then waits inside it for the Rust grammar of the
    // fenced block, so the requests that follow queue up behind it.
    Gate gate(LanguageId::Rust);
    const auto source = repeated(orv::test::markdown_source, 300'000);
    text::Buffer buffer(source);
    hl::Highlighter highlighter(LanguageId::Markdown, gate.cache());
    ASSERT_TRUE(wait_until([&] {
        highlighter.update(buffer);
        return highlighter.worker() != nullptr;
    }));
    gate.wait_for_waiter();
    EXPECT_EQ(highlighter.diagnostic_backlog(), (hl::Backlog{0, 0}));

    for (int batch = 0; batch < 3; ++batch) {
        replace(buffer, 10, 10, "x");
        EXPECT_FALSE(highlighter.update(buffer));
    }
    EXPECT_EQ(highlighter.diagnostic_backlog(), (hl::Backlog{1, 3}));

    std::vector<text::Edit> many;
    std::vector<ByteRange> carets;
    for (std::size_t i = 0; i < 1'022; ++i) {
        many.push_back({"y", {100 + i * 4, 100 + i * 4}});
        carets.push_back({100 + i * 4, 100 + i * 4});
    }
    buffer.edit(many, carets, text::UndoKind::Other);
    EXPECT_FALSE(highlighter.update(buffer));
    EXPECT_EQ(highlighter.diagnostic_backlog(), (hl::Backlog{1, 0}));

    gate.open();
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_TRUE(highlighter.is_settled());
    EXPECT_EQ(highlighter.diagnostic_backlog(), (hl::Backlog{0, 0}));
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Markdown, buffer.text().to_string()));
}

TEST(Worker, EndsWithItsHighlighterOrLanguage)
{
    const auto source = repeated(orv::test::rust_source, 3'000'000);
    text::Buffer buffer(source);
    ASSERT_TRUE(wait_until([] { return threads_named("orv-parse") == 0; }));
    {
        hl::Highlighter highlighter(LanguageId::Rust);
        ASSERT_TRUE(wait_until([&] {
            highlighter.update(buffer);
            return highlighter.worker() != nullptr;
        }));
        ASSERT_EQ(threads_named("orv-parse"), 1u);

        // A new language stops the old worker; the next update starts one for the new language.
        highlighter.set_language(LanguageId::Go);
        EXPECT_EQ(highlighter.worker(), nullptr);
        ASSERT_TRUE(wait_until([] { return threads_named("orv-parse") == 0; }));
        ASSERT_TRUE(wait_until([&] {
            highlighter.update(buffer);
            return highlighter.worker() != nullptr;
        }));
        EXPECT_EQ(threads_named("orv-parse"), 1u);
        // Mid-parse of a text that takes many slices.
        ASSERT_TRUE(wait_until([&] { return highlighter.diagnostic_backlog().waiting == 0; }));
    }
    EXPECT_TRUE(wait_until([] { return threads_named("orv-parse") == 0; }));
}

TEST(Worker, TracesItsSlicesAndStopsWithinOne)
{
    // Tracing can be installed once per process; each test runs in its own under CTest.
    if (trace::installed())
        GTEST_SKIP() << "tracing was installed by an earlier test in this process";
    const auto trace_start = trace::Clock::now();
    trace::install({}, trace_start);
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    std::uint64_t stream = 0;
    {
        hl::Highlighter highlighter(LanguageId::Rust);
        stream = highlighter.stream();
        ASSERT_TRUE(settle(highlighter, buffer));
    }

    // A text that takes many slices: once the worker is into it, the highlighter is dropped.
    text::Buffer large(repeated(orv::test::rust_source, 3'000'000));
    std::uint64_t large_stream = 0;
    std::optional<trace::Clock::time_point> dropped;
    {
        hl::Highlighter highlighter(LanguageId::Rust);
        large_stream = highlighter.stream();
        ASSERT_TRUE(wait_until([&] {
            highlighter.update(large);
            return highlighter.worker() != nullptr;
        }));
        ASSERT_TRUE(wait_until([&] {
            return trace::installed()->find_latest("syntax.worker_slice", large_stream, large.version()).has_value();
        }));
        dropped = trace::Clock::now();
    }
    ASSERT_TRUE(wait_until([] { return threads_named("orv-parse") == 0; }));

    const auto report = trace::finish();
    EXPECT_NE(stream, 0u);
    std::set<std::string> editor_threads;
    std::set<std::string> worker_threads;
    std::size_t slices_after_drop = 0;
    const double dropped_ms = std::chrono::duration<double, std::milli>(*dropped - trace_start).count();
    for (const auto& event : report.events) {
        if (event.stream == large_stream && event.stage == "syntax.worker_slice" && event.started_ms > dropped_ms)
            ++slices_after_drop;
        if (event.stream != stream)
            continue;
        if (event.stage == "syntax.editor_update")
            editor_threads.insert(event.thread);
        else if (event.stage == "syntax.worker_slice")
            worker_threads.insert(event.thread);
        else
            continue;
        EXPECT_EQ(event.revision, std::optional<std::uint64_t>(buffer.version())) << event.stage;
    }
    EXPECT_EQ(editor_threads.size(), 1u);
    ASSERT_EQ(worker_threads.size(), 1u);
    EXPECT_NE(*editor_threads.begin(), *worker_threads.begin());
    // The slice running at the drop may be followed by one that had already passed its check.
    EXPECT_LE(slices_after_drop, 1u);
}

namespace {

// The spans over a stretch before an edit of [from, to) to `length` bytes, as the edited old tree
// gives them: those after the edit move by its delta, one that holds the edit stretches with it.
std::vector<syntax::HighlightSpan> shifted(std::vector<syntax::HighlightSpan> spans, std::size_t from, std::size_t to,
                                           std::size_t length)
{
    for (auto& span : spans) {
        if (span.start >= to)
            span.start = span.start - to + from + length;
        if (span.end >= to && span.end > from)
            span.end = span.end - to + from + length;
    }
    return spans;
}

}  // namespace

// Until the worker's tree comes, the old tree, edited, colours the text: nothing on the edited
// line loses its colour or gets it twice, and the worker's tree then replaces those colours.
TEST(Worker, TheEditedOldTreeColoursTheTextUntilTheWorkersTreeReplacesIt)
{
    const auto source = repeated(orv::test::rust_source, 300'000);
    const std::size_t fn_line = source.find("    pub fn new() -> Self {", source.size() / 2);
    const std::size_t field_line = source.find("    values: HashMap<String, Value>,", source.size() / 2);
    const struct Case {
        const char* name;
        std::size_t line, from, to;
        std::string_view with;
    } cases[] = {
        {"typed into a name", fn_line, 12, 12, "ab"},
        {"typed into the indent", fn_line, 2, 2, "  "},
        {"cut inside a name", field_line, 5, 8, ""},
        {"cut from the indent", field_line, 1, 3, ""},
    };
    std::size_t seen_before_the_tree = 0;
    for (const auto& c : cases) {
        text::Buffer buffer(source);
        hl::Highlighter highlighter(LanguageId::Rust);
        ASSERT_TRUE(settle(highlighter, buffer)) << c.name;
        const std::size_t stretch = 400;  // the line and those after it
        const auto before = highlighter.highlights(c.line, c.line + stretch, buffer);
        ASSERT_FALSE(before.empty()) << c.name;
        replace(buffer, c.line + c.from, c.line + c.to, c.with);
        const std::size_t end = c.line + stretch - (c.to - c.from) + c.with.size();
        // The worker may be back already on a loaded machine; then its tree is what is shown.
        if (!highlighter.update(buffer)) {
            ++seen_before_the_tree;
            EXPECT_TRUE(highlighter.dirty()) << c.name;
            EXPECT_EQ(highlighter.highlights(c.line, end, buffer),
                      shifted(before, c.line + c.from, c.line + c.to, c.with.size()))
                << c.name;
        }
        ASSERT_TRUE(settle(highlighter, buffer)) << c.name;
        const auto fresh = fresh_spans(LanguageId::Rust, buffer.text().to_string());
        std::vector<syntax::HighlightSpan> expected;
        for (const auto& span : fresh)
            if (span.end > c.line && span.start < end)
                expected.push_back({span.key, std::max(span.start, c.line), std::min(span.end, end)});
        EXPECT_EQ(highlighter.highlights(c.line, end, buffer), expected) << c.name;
    }
    EXPECT_GT(seen_before_the_tree, 0u);
}

// An owner that asked to be woken hears of every tree that waits for it, and needs to poll for
// nothing while the worker parses; a tree for an older text still goes back unused, and the
// owner keeps waiting for the next.
TEST(Worker, WakesItsOwnerForEveryTreeAndStaleOnesStayOut)
{
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    hl::Highlighter highlighter(LanguageId::Rust);
    std::atomic<int> wakes = 0;
    highlighter.on_tree_ready([&wakes] { ++wakes; });
    ASSERT_TRUE(wait_until([&] {
        highlighter.update(buffer);
        return highlighter.worker() != nullptr;
    }));
    ASSERT_TRUE(wait_until([&] { return wakes.load() > 0; }));
    ASSERT_TRUE(highlighter.update(buffer));
    EXPECT_FALSE(highlighter.awaits_worker());

    const std::size_t at = buffer.line_start(buffer.line_count() / 2);
    replace(buffer, at, at, "// a\n");
    const int after_first_edit = wakes.load();
    if (!highlighter.update(buffer)) {
        EXPECT_TRUE(highlighter.awaits_worker());
    }
    ASSERT_TRUE(wait_until([&] { return wakes.load() > after_first_edit; }));

    // The tree that woke the owner answers the text before this edit: it goes back unused.
    replace(buffer, at, at, "// b\n");
    const int after_second_edit = wakes.load();
    if (!highlighter.update(buffer)) {
        EXPECT_TRUE(highlighter.awaits_worker());
        EXPECT_FALSE(highlighter.worker()->has_result());
        ASSERT_TRUE(wait_until([&] { return wakes.load() > after_second_edit; }));
        EXPECT_TRUE(highlighter.update(buffer));
    }
    EXPECT_FALSE(highlighter.dirty());
    EXPECT_FALSE(highlighter.awaits_worker());
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, buffer.text().to_string()));
}

// A tree comes with where it differs from the tree the worker posted before it. That holds only
// against that tree: when it went back unused (it answered an older text), the owner knows
// nothing of what changed, and knows again from the next tree on.
TEST(Worker, ChangedRangesHoldOnlyAgainstTheTreeTheyWereFoundFor)
{
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    const std::size_t at = buffer.line_start(buffer.line_count() / 2);
    // The version that the edit's tree replaces. On a loaded machine the worker can be back with
    // that tree within the call that sends the edit, one version further on.
    const auto send = [&] {
        highlighter.update(buffer);
        return highlighter.dirty() ? highlighter.version() : highlighter.version() - 1;
    };
    const auto edit_and_settle = [&](std::string_view typed) {
        replace(buffer, at, at, typed);
        const auto version = send();
        EXPECT_TRUE(settle(highlighter, buffer));
        return highlighter.changed_since(version);
    };

    const auto first = edit_and_settle("// a\n");
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->empty());
    EXPECT_LE(first->front().start, at);
    EXPECT_GE(first->back().end, at + 5);
    EXPECT_GT(first->front().start, 0u) << "a comment line changes nothing near the text's start";

    // The tree for this edit waits unused when the next edit comes; it goes back, and the ranges
    // of the tree after it were found against it.
    // A tree back within the call that sends its edit goes in at once; such an edit is typed again.
    for (int tries = 0;; ++tries) {
        ASSERT_LT(tries, 20);
        replace(buffer, at, at, "// b\n");
        highlighter.update(buffer);
        if (highlighter.dirty())
            break;
    }
    ASSERT_TRUE(wait_until([&] { return highlighter.worker()->has_result(); }));
    replace(buffer, at, at, "// c\n");
    const auto version = send();
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_FALSE(highlighter.changed_since(version).has_value());

    EXPECT_TRUE(edit_and_settle("// d\n").has_value());
    EXPECT_EQ(all_spans(highlighter, buffer), fresh_spans(LanguageId::Rust, buffer.text().to_string()));
}

// Since a version, the spans move only with the edits replayed into the tree, and the worker's
// tree that comes in after them counts as the text replaced by itself where it differs from the
// edited tree and where the edits touched. What moves the spans otherwise leaves nothing known.
TEST(Worker, EditsSinceAVersionCoverTheEditsAndTheTreeThatTookThemIn)
{
    text::Buffer buffer(repeated(orv::test::rust_source, 300'000));
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto before = highlighter.version();
    ASSERT_TRUE(highlighter.edits_since(before).has_value());
    EXPECT_TRUE(highlighter.edits_since(before)->empty());
    const std::size_t at = buffer.line_start(buffer.line_count() / 2);
    replace(buffer, at, at, "x");
    highlighter.update(buffer);
    const auto edited = highlighter.edits_since(before);
    ASSERT_TRUE(edited.has_value());
    ASSERT_FALSE(edited->empty());
    EXPECT_EQ(edited->front().start_byte, at);
    EXPECT_EQ(edited->front().new_end_byte, at + 1);
    EXPECT_FALSE(highlighter.edits_since(before - 1).has_value()) << "an older version than the record's";

    ASSERT_TRUE(settle(highlighter, buffer));
    const auto taken_in = highlighter.edits_since(before);
    ASSERT_TRUE(taken_in.has_value());
    // The tree's ranges are replacements of the text by itself, and one covers the edit.
    EXPECT_TRUE(std::any_of(taken_in->begin(), taken_in->end(), [&](const text::EditDelta& range) {
        return range.old_end_byte == range.new_end_byte && range.start_byte <= at && at + 1 <= range.new_end_byte;
    }));

    highlighter.set_language(LanguageId::Go);
    EXPECT_FALSE(highlighter.edits_since(before).has_value());
}

TEST(Worker, ReplacedBytesSaturate)
{
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 1;
    const std::vector<text::EditDelta> edits{{0, huge, 0, {}, {}, {}}, {0, 10, 3, {}, {}, {}}};
    EXPECT_EQ(hl::replaced_bytes(edits), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(hl::replaced_bytes(std::span(edits).subspan(1)), 10u);
}
