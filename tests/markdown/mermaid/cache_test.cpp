/*
 * Checks the cache that turns diagram sources into layouts. A flowchart starts as a pending entry
 * and is laid out by a background job, while pies, sequence diagrams and errors are there as soon
 * as the lookup returns. The fixture holds background jobs back, so a test can look at the pending
 * state, run one chosen job and then let the main thread deliver the result. The cache is not tied
 * to one application, so the tests clear it around themselves and can share, fill or outlive its
 * entries on purpose.
 */
#include "markdown/mermaid/cache.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "markdown/mermaid/layout.h"

namespace {

namespace fw = orv::framework;
using namespace orv::markdown::mermaid;

constexpr const char* flowchart = "flowchart LR\n  subgraph outer [Outer]\n    a[Start] -->|go| b(Next)\n  end\n";
constexpr const char* other_flowchart = "graph TD\n  x --> y --> z\n";
constexpr const char* pie = "pie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2\n";
constexpr const char* sequence = "sequenceDiagram\n  Alice->>Bob: Hello\n";

// Counts what the layouts measure, and measures it with the test platform's text system.
class CountingTextSystem final : public fw::TextSystem {
public:
    explicit CountingTextSystem(fw::TextSystem& inner) : m_inner(inner) {}
    fw::FontMetrics metrics(const fw::Font& font, float size) override { return m_inner.metrics(font, size); }
    std::shared_ptr<const fw::ShapedLine> shape_line(std::string_view text, float size,
                                                     std::span<const fw::TextRun> runs) override
    {
        return m_inner.shape_line(text, size, runs);
    }
    float line_width(std::string_view text, const fw::Font& font, float size) override
    {
        // Only line_width is counted. Shaping and wrapping pass through uncounted, so a count of 0
        // says nothing about them.
        ++measured;
        return m_inner.line_width(text, font, size);
    }
    std::vector<std::size_t> wrap_line(std::string_view text, const fw::Font& font, float size, float width) override
    {
        return m_inner.wrap_line(text, font, size, width);
    }
    void end_frame() override { m_inner.end_frame(); }
    int measured = 0;

private:
    // Held by reference: the wrapped text system must outlive this one.
    fw::TextSystem& m_inner;
};

// A view that draws nothing, for tests that need a window only to see whether it is asked to draw
// again.
struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
};

// Background jobs wait until the test runs them, so every state in between can be looked at.
class DiagramCache : public ::testing::Test {
protected:
    DiagramCache()
    {
        // Entries left by an earlier test would change the sizes and states that this one expects.
        clear_cache();
        app.test_dispatcher().hold_background(true);
    }
    // The body runs before the members are destroyed, so the entries go while the application
    // still exists.
    ~DiagramCache() override { clear_cache(); }

    fw::TextSystem& text_system() { return app.platform()->text_system(); }
    std::shared_ptr<const Cached> lookup(std::string_view source) { return cached_layout(source, text_system(), app); }
    fw::Window& open_window()
    {
        auto view = app.new_entity<Blank>([](auto&) { return Blank{}; });
        return app.open_test_window({200, 100}, [view](fw::Window&, fw::App&) { return fw::AnyView(view); });
    }
    // Runs the main thread's jobs without drawing, so that a refresh stays visible.
    void run_main() { app.test_dispatcher().run_until_parked(); }
    // The index picks one of the waiting jobs; running it takes it out of the queue, so those
    // behind it move down by one. The main thread runs afterwards because the result reaches the
    // cache and its waiters there.
    void run_layout(std::size_t index = 0)
    {
        app.test_dispatcher().run_background_job(index);
        run_main();
    }

    fw::TestApp app;
};

bool is_pending(const Cached& entry) { return std::holds_alternative<Cached::Pending>(entry.value); }
// Null for a pending or failed entry. The pointer does not keep the diagram alive, so hold the
// entry for as long as it is used.
const Diagram* ready(const Cached& entry)
{
    const auto* value = std::get_if<Cached::Ready>(&entry.value);
    return value ? value->diagram.get() : nullptr;
}
// An empty string stands for an entry that holds no error.
std::string error_of(const Cached& entry)
{
    const auto* value = std::get_if<Cached::Error>(&entry.value);
    return value ? value->message : "";
}

// The first text a diagram draws: which source it was laid out from.
std::string first_text(const Diagram& diagram)
{
    for (const auto& prim : diagram.layout().prims)
        if (const auto* text = std::get_if<layout::Text>(&prim))
            return text->lines.empty() ? "" : text->lines.front();
    return "";
}

TEST_F(DiagramCache, EqualBlocksShareOneEntryAndOneLayoutAlsoWhilePending)
{
    const std::vector<std::string> document{flowchart, pie, flowchart};
    auto warmup = prepare(document, text_system(), app);
    // Three blocks but two different sources make two entries. Only the flowchart is queued, as
    // the pie is laid out at once.
    EXPECT_EQ(cache_size(), 2u);
    EXPECT_EQ(app.test_dispatcher().queued_background(), 1u);
    const auto first = lookup(flowchart);
    run_main();
    EXPECT_TRUE(is_pending(*first));
    // Compares pointers: a second lookup gets the very same pending entry and, as the next check
    // shows, queues no second job.
    EXPECT_EQ(lookup(flowchart), first);
    EXPECT_EQ(app.test_dispatcher().queued_background(), 1u);
}

TEST_F(DiagramCache, CompletionStoresTheDiagramCallsTheWaitersAndRefreshesEveryWindow)
{
    auto& one = open_window();
    auto& two = open_window();
    // The windows have to finish their first draw, or needs_draw could be true from opening them
    // and prove nothing about the refresh.
    app.run_until_parked();
    ASSERT_FALSE(one.needs_draw());
    bool woken = false;
    const std::vector<std::string> document{flowchart};
    prepare(document, text_system(), app).then(app, [&](fw::App&) { woken = true; }).detach();
    run_main();
    EXPECT_FALSE(woken);
    EXPECT_TRUE(is_pending(*lookup(flowchart)));

    run_layout();
    const auto entry = lookup(flowchart);
    ASSERT_NE(ready(*entry), nullptr);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(one.needs_draw());
    EXPECT_TRUE(two.needs_draw());
    // Tessellated in the background: the first paint has nothing left to fill.
    for (std::size_t i = 0; i < ready(*entry)->layout().prims.size(); ++i)
        EXPECT_TRUE(ready(*entry)->has_meshes(i)) << i;
}

TEST_F(DiagramCache, AFlowchartIsNeverLaidOutOnTheMainThread)
{
    const auto entry = lookup(other_flowchart);
    run_main();
    EXPECT_TRUE(is_pending(*entry));
    ASSERT_EQ(app.test_dispatcher().queued_background(), 1u);
    run_layout();
    EXPECT_NE(ready(*lookup(other_flowchart)), nullptr);
}

TEST_F(DiagramCache, SequenceDiagramsAndPiesAreReadyAtOnceAndNeedNoWaiting)
{
    EXPECT_NE(ready(*lookup(sequence)), nullptr);
    const std::vector<std::string> document{sequence, pie};
    const auto warmup = prepare(document, text_system(), app);
    // Ready before any job has run, because nothing in this document has to wait for the
    // background.
    EXPECT_TRUE(warmup.is_ready());
    EXPECT_EQ(app.test_dispatcher().queued_background(), 0u);
}

TEST_F(DiagramCache, TheWarmupEndsAfterBothLayoutsInEitherOrder)
{
    for (const auto first : {0u, 1u}) {
        // Without this the second round would find both charts finished by the first and queue no
        // jobs.
        clear_cache();
        const std::vector<std::string> document{flowchart, other_flowchart};
        bool done = false;
        prepare(document, text_system(), app).then(app, [&](fw::App&) { done = true; }).detach();
        ASSERT_EQ(app.test_dispatcher().queued_background(), 2u);
        run_layout(first);
        EXPECT_FALSE(done) << first;
        // Whichever job ran first, the one left is now at index 0.
        run_layout(0);
        EXPECT_TRUE(done) << first;
    }
}

TEST_F(DiagramCache, AnErrorIsServedAgainWithoutAnotherParse)
{
    const auto entry = lookup("flowchart TD\n  a --> \n  b[unclosed\n");
    ASSERT_FALSE(error_of(*entry).empty());
    // The same pointer shows that the error itself is a cached entry.
    EXPECT_EQ(lookup("flowchart TD\n  a --> \n  b[unclosed\n"), entry);
    EXPECT_EQ(error_of(*lookup("")), "empty diagram");
}

TEST_F(DiagramCache, AFullCacheDropsWhatIsFinishedButNoRunningLayout)
{
    const auto pending = lookup(flowchart);
    // One running chart and 254 different pies make 255 entries, and the error for the bad source
    // is the 256th. The next new source finds the cache full, so the 255 finished entries are
    // dropped and the chart and the sequence diagram remain, which makes 2.
    for (int i = 0; i < 254; ++i)
        (void)lookup("pie\n  \"s" + std::to_string(i) + "\" : 1\n");
    ASSERT_EQ(cache_size(), 255u);
    (void)lookup("not a diagram");
    EXPECT_EQ(cache_size(), 256u);
    (void)lookup(sequence);
    EXPECT_EQ(cache_size(), 2u);
    EXPECT_EQ(lookup(flowchart), pending);
}

TEST_F(DiagramCache, AResultWhoseKeyLeftTheMapIsDroppedButItsWaitersAreCalled)
{
    bool woken = false;
    const std::vector<std::string> document{flowchart};
    prepare(document, text_system(), app).then(app, [&](fw::App&) { woken = true; }).detach();
    // Takes the entry away while its job is still queued. The waiters must be called all the same,
    // or a warm-up would never end.
    clear_cache();
    run_layout();
    EXPECT_TRUE(woken);
    EXPECT_EQ(cache_size(), 0u);
}

TEST_F(DiagramCache, ALayoutOutlivingItsApplicationIsHarmless)
{
    auto gone = std::make_unique<fw::TestApp>();
    gone->test_dispatcher().hold_background(true);
    const auto entry = cached_layout(flowchart, gone->platform()->text_system(), *gone);
    // Destroys the application with the job still queued. The test holds the entry itself, so it
    // can still be read, and it stays pending because no result was delivered.
    gone.reset();
    EXPECT_TRUE(is_pending(*entry));
}

TEST_F(DiagramCache, AnotherTextSystemGetsAnotherEntry)
{
    CountingTextSystem counting(text_system());
    // Both measure alike, since one forwards to the other, yet the keys differ: what counts is
    // which text system is passed.
    EXPECT_NE(layout_key(pie, counting), layout_key(pie, text_system()));
    const auto mine = lookup(pie);
    const auto theirs = cached_layout(pie, counting, app);
    EXPECT_NE(theirs, mine);
    EXPECT_GT(counting.measured, 0);
    EXPECT_EQ(cache_size(), 2u);
}

// Two sources crafted onto one key must each show their own diagram.
TEST_F(DiagramCache, SourcesSharingAKeyKeepTheirOwnDiagrams)
{
    // The key comes from the caller here, so two sources can be put onto one key without searching
    // for a real collision.
    constexpr std::uint64_t key = 7;
    const auto dogs = cached_layout_keyed(key, pie, text_system(), app);
    const auto birds = cached_layout_keyed(key, "pie\n  \"Birds\" : 1\n", text_system(), app);
    ASSERT_NE(ready(*dogs), nullptr);
    ASSERT_NE(ready(*birds), nullptr);
    EXPECT_NE(first_text(*ready(*dogs)), first_text(*ready(*birds)));
    // The pie is asked for again after the other source has used the key, and must still get its
    // own diagram.
    EXPECT_EQ(first_text(*ready(*cached_layout_keyed(key, pie, text_system(), app))), first_text(*ready(*dogs)));

    // A layout that finishes after another source took its key does not land over it.
    const auto chart = cached_layout_keyed(key, flowchart, text_system(), app);
    ASSERT_TRUE(is_pending(*chart));
    const auto replaced = cached_layout_keyed(key, "pie\n  \"Birds\" : 1\n", text_system(), app);
    run_layout();
    // Equal pointers show that the chart's late result left the newer entry in place; comparing
    // texts would not notice an entry that had been rebuilt.
    EXPECT_EQ(cached_layout_keyed(key, "pie\n  \"Birds\" : 1\n", text_system(), app), replaced);
}

TEST_F(DiagramCache, AChartPastTheLimitsIsRefusedBeforeAnyLabelIsMeasured)
{
    // Writes the value as three base 36 digits, the last one first: 37 gives s011 and 19999 gives
    // sffj. Three digits reach 46655, so the names stay distinct.
    const auto id = [](int value) {
        std::string text = "s000";
        for (std::size_t i = 3; i > 0; --i, value /= 36)
            text[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        return text;
    };
    std::string states = "stateDiagram-v2\n";
    // Each line takes 12 bytes, so 20000 of them and the 16 bytes of the header make 240016, below
    // the 262144 checked next. The refusal is then due to the number of nodes and edges, not to
    // the length of the source.
    for (int i = 0; i < 20000; ++i)
        states.append(id(i)).append("-->").append(id(i + 1)).append("\n");
    ASSERT_LE(states.size(), 256u * 1024);
    CountingTextSystem counting(text_system());
    const auto entry = cached_layout(states, counting, app);
    EXPECT_EQ(error_of(*entry), "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");
    EXPECT_EQ(counting.measured, 0);
    // The chart was refused during the lookup itself, so no job was queued for it.
    EXPECT_EQ(app.test_dispatcher().queued_background(), 0u);
}

TEST_F(DiagramCache, TheAnchorGeometryIsTheReadyDiagramsAtItsDisplayFactor)
{
    // Neither a pending entry nor an error has any geometry.
    EXPECT_FALSE(anchor_geometry(*lookup(flowchart), 600));
    EXPECT_FALSE(anchor_geometry(*lookup("not a diagram"), 600));

    // Built by hand, so the expected numbers do not depend on how text is measured.
    layout::DiagramLayout drawn;
    drawn.width = 800;
    drawn.height = 200;
    drawn.row_heights = std::vector<float>{100, 100};
    drawn.anchors = std::vector<std::optional<float>>{0, std::nullopt, 40};
    const Cached entry{Cached::Ready{std::make_shared<const Diagram>(std::move(drawn))}};
    // A width of 600 for a diagram 800 wide gives the factor 0.75: the height goes from 200 to
    // 150, each row from 100 to 75 and the anchor from 40 to 30. An anchor without a value stays
    // without one.
    const auto scaled = anchor_geometry(entry, 600);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->height, 150);
    EXPECT_EQ(scaled->row_heights, (std::vector<float>{75, 75}));
    EXPECT_EQ(scaled->anchors, (std::vector<std::optional<float>>{0, std::nullopt, 30}));
    // The review view's unknown width keeps the natural size.
    EXPECT_EQ(anchor_geometry(entry, 0)->height, 200);
}

}  // namespace
