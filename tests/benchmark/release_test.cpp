/*
 * Drives the benchmark's paint probe by hand on a test clock and checks the helpers for its
 * settings and report. install begins the first measurement and arm each later one; both hand out
 * a receiver, painted reports a frame that may end the pending measurement, and receive waits for
 * the result or the time limit. One measurement can be pending at a time, so a test has to end the
 * first before it can arm another.
 */
#include "benchmark/release.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "support/scoped_env.h"
#include "workspace/loading/loading.h"

namespace orv::benchmark {
namespace {

namespace fw = orv::framework;
using namespace std::chrono_literals;

// The paints from another editor use id 8, which must differ from this one.
constexpr fw::EntityId fixture_editor{7};

// A benchmark run's probes with the fixture's editor opened 4 ms after the start.
struct Probed {
    // The order of these members matters: started reads app's clock and install takes both, so app
    // has to be built first.
    fw::TestApp app;
    Instant started = app.now();
    Receiver first = install(started, app);

    Probed()
    {
        // Moving the clock between install and the opening gives the two times different values,
        // so a result measured from the wrong one shows.
        app.advance_clock(4ms);
        auto& opened = app.global<workspace::benchmark::Probe>();
        opened.editor = fixture_editor;
        opened.opened = app.now();
    }

    // What the receiver got, once the main loop has run.
    std::optional<Result<Observation>> await(Receiver receiver)
    {
        // When no paint ends the wait, the callback outlives this call, so it shares ownership of
        // the slot instead of referring to a local.
        auto got = std::make_shared<std::optional<Result<Observation>>>();
        m_waits.push_back(receive(std::move(receiver), app,
                                  [got](Result<Observation> result, fw::App&) { *got = std::move(result); }));
        app.run_until_parked();
        // Empty while the wait is still open, otherwise the observation or the error that ended
        // it.
        return *got;
    }

private:
    // Keeps the tasks of waits that are still open. Declared after app, so they are destroyed
    // before it.
    std::vector<fw::Task<void>> m_waits;
};

TEST(Probe, OnlyAPaintOfTheFixtureShowingTheAwaitedStateEndsAMeasurement)
{
    struct Case {
        const char* what;
        Kind kind;
        // The awaited text version for an edit; for a scroll, the row that the first painted one
        // has to pass.
        std::uint64_t value;
        fw::EntityId editor;
        std::uint64_t version;
        std::uint64_t first_row;
        std::size_t rows;
        bool ends;
    };
    // An edit needs exactly its version: with 3 awaited, both 2 and 4 leave it pending. A scroll
    // needs a first row beyond the given one: with 10 awaited, row 11 ends it and row 10 does not.
    const Case cases[] = {
        {"the awaited version", Kind::Edit, 3, fixture_editor, 3, 0, 40, true},
        {"another editor", Kind::Edit, 3, fw::EntityId{8}, 3, 0, 40, false},
        {"no rows painted", Kind::Edit, 3, fixture_editor, 3, 0, 0, false},
        {"an older version", Kind::Edit, 3, fixture_editor, 2, 0, 40, false},
        {"a newer version", Kind::Edit, 3, fixture_editor, 4, 0, 40, false},
        {"a scroll past the row", Kind::Scroll, 10, fixture_editor, 0, 11, 40, true},
        {"a scroll to the row", Kind::Scroll, 10, fixture_editor, 0, 10, 40, false},
        {"a scroll back", Kind::Scroll, 10, fixture_editor, 0, 2, 40, false},
    };
    for (const auto& c : cases) {
        Probed run;
        // The first measurement, ended by the first paint.
        painted(fixture_editor, 0, 0, 40, run.app);
        // The measurement begun by install has to be over here, or arm would refuse the one under
        // test.
        ASSERT_TRUE(run.await(std::move(run.first)).has_value()) << c.what;
        auto armed = arm(c.kind, c.value, run.app);
        ASSERT_TRUE(armed.has_value()) << c.what;
        // These 6 ms are all that passes between arm and the paint, while the run itself is
        // already 10 ms old, so a latency of 6 shows that the time runs from arm.
        run.app.advance_clock(6ms);
        painted(c.editor, c.version, c.first_row, c.rows, run.app);
        const auto got = run.await(std::move(*armed));
        EXPECT_EQ(got.has_value(), c.ends) << c.what;
        // A paint that does not qualify leaves the measurement pending for a later one.
        EXPECT_EQ(run.app.global<Probe>().pending.has_value(), !c.ends) << c.what;
        if (got && *got) {
            EXPECT_DOUBLE_EQ((*got)->latency, 6.0) << c.what;
            EXPECT_FALSE((*got)->after_open.has_value()) << c.what;
        }
    }
}

TEST(Probe, TheFirstMeasuredPaintIsTimedFromTheStartAndTheOpeningAndAnnouncedOnce)
{
    Probed run;
    // The fixture was opened at 4 ms and the clock now stands at 14 ms, so the first paint has to
    // report 14 ms since the start and 10 ms since the opening.
    run.app.advance_clock(10ms);
    testing::internal::CaptureStdout();
    // A paint of another editor must neither end the first measurement nor print the line.
    painted(fw::EntityId{8}, 0, 0, 40, run.app);
    painted(fixture_editor, 0, 0, 40, run.app);
    auto armed = arm(Kind::Edit, 1, run.app);
    ASSERT_TRUE(armed.has_value());
    painted(fixture_editor, 1, 0, 40, run.app);
    // Nothing is pending any more, and this repeated paint must not print the line again.
    painted(fixture_editor, 1, 0, 40, run.app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ORV_BENCHMARK_FIRST_PAINT\n");

    // The paints came before anyone waited, so the receiver has to keep its result until it is
    // asked for.
    const auto first = run.await(std::move(run.first));
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_DOUBLE_EQ((*first)->latency, 14.0);
    EXPECT_EQ((*first)->after_open, 10.0);
    const auto second = run.await(std::move(*armed));
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_FALSE((*second)->after_open.has_value());
}

TEST(Probe, TheFirstPaintEndsTheFirstWaitWhateverVersionTheOpenedTextReached)
{
    // On a loaded machine the opened file can be taken in once more before its first frame.
    Probed run;
    testing::internal::CaptureStdout();
    painted(fixture_editor, 1, 0, 40, run.app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ORV_BENCHMARK_FIRST_PAINT\n");
    const auto first = run.await(std::move(run.first));
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Later measurements still wait for their own version.
    auto armed = arm(Kind::Edit, 3, run.app);
    ASSERT_TRUE(armed.has_value());
    // Version 2 is not the awaited 3, so the measurement stays pending and the next arm is
    // refused.
    painted(fixture_editor, 2, 0, 40, run.app);
    EXPECT_EQ(arm(Kind::Edit, 4, run.app).error().message, "another benchmark sample is pending");
    painted(fixture_editor, 3, 0, 40, run.app);
    const auto second = run.await(std::move(*armed));
    ASSERT_TRUE(second.has_value() && second->has_value());
}

TEST(Probe, OneMeasurementAtATime)
{
    Probed run;
    // The measurement begun by install has had no paint yet and is still pending.
    const auto refused = arm(Kind::Scroll, 0, run.app);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "another benchmark sample is pending");
    // A single painted row is enough to end it.
    painted(fixture_editor, 0, 0, 1, run.app);
    EXPECT_TRUE(arm(Kind::Scroll, 0, run.app).has_value());
}

TEST(Probe, AWaitEndsAfterFifteenSecondsWithoutItsPaint)
{
    Probed run;
    auto got = std::make_shared<std::optional<Result<Observation>>>();
    // Not done through await, because the clock has to move while the wait is open. The task is
    // kept in a local for the same time.
    auto wait = receive(std::move(run.first), run.app,
                        [got](Result<Observation> result, fw::App&) { *got = std::move(result); });
    // The limit is exact: one millisecond before it nothing has arrived, and on reaching it the
    // error does.
    run.app.advance_clock(paint_limit - 1ms);
    EXPECT_FALSE(got->has_value());
    run.app.advance_clock(1ms);
    ASSERT_TRUE(got->has_value());
    ASSERT_FALSE(got->value().has_value());
    EXPECT_EQ(got->value().error().message, "benchmark timed out waiting for editor paint; keep its window visible");
    // A paint after the time-out reaches nobody.
    painted(fixture_editor, 0, 0, 40, run.app);
    run.app.run_until_parked();
    EXPECT_FALSE(got->value().has_value());
}

TEST(Probe, AMeasurementDroppedWithoutItsPaintClosesTheWait)
{
    Probed run;
    // With the measurement gone, nothing can answer the receiver any more. The clock stands still
    // in this test, so the error comes from the closed channel and not from the time limit.
    run.app.global<Probe>().pending.reset();
    const auto got = run.await(std::move(run.first));
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().message, "benchmark paint probe closed");
}

TEST(Probe, NothingIsMeasuredOutsideABenchmarkRun)
{
    fw::TestApp app;
    // This probe knows the editor and its opening time, but install has not run. painted must then
    // stay silent and must not create the measuring Probe itself.
    app.set_global(workspace::benchmark::Probe{fixture_editor, app.now()});
    testing::internal::CaptureStdout();
    painted(fixture_editor, 0, 0, 40, app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(app.has_global<Probe>());
}

TEST(Setting, UnsignedDecimalOrTheDefault)
{
    struct Case {
        std::optional<std::string> value;
        Result<std::uint64_t> expected;
    };
    // An unset variable gives the default, while an empty one is an error. A plus sign is accepted
    // and a minus sign is not; twenty nines exceed the largest 64-bit value, 18446744073709551615.
    const Case cases[] = {
        {std::nullopt, 100},
        {"7", 7},
        {"+5", 5},
        {"-1", fail("invalid ORV_BENCHMARK_SAMPLES: '-1' is not an unsigned decimal number")},
        {"", fail("invalid ORV_BENCHMARK_SAMPLES: the value is empty")},
        {"+", fail("invalid ORV_BENCHMARK_SAMPLES: no digits follow the sign")},
        {"12ms", fail("invalid ORV_BENCHMARK_SAMPLES: '12ms' is not an unsigned decimal number")},
        {"99999999999999999999", fail("invalid ORV_BENCHMARK_SAMPLES: '99999999999999999999' is too large")},
        {"\xff", fail("ORV_BENCHMARK_SAMPLES is not valid Unicode")},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("ORV_BENCHMARK_SAMPLES");
        // The variable may be set where the tests run, so the default case has to remove it.
        if (c.value)
            env.set(*c.value);
        else
            env.unset();
        EXPECT_EQ(setting("ORV_BENCHMARK_SAMPLES", 100), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(Report, LinesAreSplitByLineFeedsAndAFinalOneStartsNoLine)
{
    // A line feed ends a line, so "a" and "a\n" both count one, while "a\n\n" has an empty second
    // line and counts two.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {"\n", 1},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(line_count(text), lines) << text;
}

TEST(Report, TheFontFamilyIsTheOneTheTextSystemResolved)
{
    fw::TestApp app;
    auto& text = app.test_platform().text_system();
    // A family nobody has installed gives way to one that is.
    const auto resolved = resolved_font_family(fw::Font{{"No Such Family Anywhere"}}, text);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_NE(*resolved, "No Such Family Anywhere");
    EXPECT_FALSE(resolved->empty());

    // A text system that cannot tell which face it draws with.
    struct Untold final : fw::TextSystem {
        // Nothing in this type tells which face was used, so the lookup has to fail and must not
        // pass off the requested family as the resolved one.
        fw::FontMetrics metrics(const fw::Font&, float) override { return {}; }
        std::shared_ptr<const fw::ShapedLine> shape_line(std::string_view, float, std::span<const fw::TextRun>) override
        {
            return std::make_shared<const fw::ShapedLine>();
        }
        std::vector<std::size_t> wrap_line(std::string_view, const fw::Font&, float, float) override { return {}; }
        void end_frame() override {}
    } untold;
    const auto unknown = resolved_font_family(fw::Font{{"Menlo"}}, untold);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "could not identify the resolved benchmark font");
}

}  // namespace
}  // namespace orv::benchmark
