/*
 * Checks the trace collector, first as a separate object and then as the process-wide instance. An
 * event carries a stream id, and its role comes from comparing the path bound to that stream at
 * that moment with the fixtures. finish hands over the events and ends recording. Events and
 * bindings are both capped, and what the caps refuse is counted in the report, which can then be
 * written as JSON. The TraceGlobal tests depend on process state, since a collector can be
 * installed only once.
 */
#include "diagnostics/trace.h"

#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/io.h"
#include "support/temp_dir.h"

namespace trace = orv::diagnostics::trace;
using namespace std::chrono_literals;

namespace {

// A file that cannot be read gives an empty string, which fails the comparison with the expected
// JSON.
std::string read_all(const std::filesystem::path& path) { return orv::files::read_all(path).value_or(std::string()); }

}  // namespace

// Each event keeps the role it had when recorded, so later bindings do not change earlier events.
// Paths match by their elements: a doubled separator adds none, while "." is one of its own.
// Binding nullopt takes the role away again, and stream 0 is reported as the process without any
// binding.
TEST(Trace, RolesFollowBindingsAtRecordTime)
{
    orv::test::TempDir dir;
    const auto fixture = dir.write("fixture.rs", "fn main() {}\n");
    const auto start = trace::Clock::now();
    trace::Trace collector(trace::make_fixtures(fixture, std::nullopt), start);

    collector.record("file.read", 5, std::nullopt, start, 1ms);  // before binding: other
    collector.bind_path(5, dir.path() / "." / "fixture.rs");     // not canonicalised: other
    collector.record("file.read", 5, std::nullopt, start, 1ms);
    collector.bind_path(5, fixture.parent_path().string() + "//fixture.rs");  // repeated separator
    collector.record("file.read", 5, std::nullopt, start, 1ms);
    collector.bind_path(5, std::nullopt);
    collector.record("file.read", 5, std::nullopt, start, 1ms);
    collector.record("startup.settings", 0, std::nullopt, start, 1ms);

    const auto report = collector.finish();
    ASSERT_EQ(report.events.size(), 5u);
    const std::string_view expected[] = {"other", "other", "primary", "other", "process"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(report.events[i].role, expected[i]) << i;
}

TEST(Trace, SymlinkToFixtureIsOther)
{
    orv::test::TempDir dir;
    const auto fixture = dir.write("real.md", "# x\n");
    std::filesystem::create_symlink(fixture, dir.path() / "link.md");
    const auto second = dir.write("second.md", "");
    const auto start = trace::Clock::now();
    trace::Trace collector(trace::make_fixtures(dir.path() / "link.md", second), start);

    // This is the very path given to make_fixtures, yet it does not match: a bound path is not
    // resolved, so a link counts as "other". The second file is bound by its canonical path and
    // does match.
    collector.bind_path(1, dir.path() / "link.md");
    collector.bind_path(2, std::filesystem::canonical(second));
    collector.record("file.read", 1, std::nullopt, start, 0ms);
    collector.record("file.read", 2, std::nullopt, start, 0ms);
    const auto report = collector.finish();
    EXPECT_EQ(report.events[0].role, "other");
    EXPECT_EQ(report.events[1].role, "secondary");
}

TEST(Trace, TimesAreMeasuredFromTheTraceStart)
{
    const auto start = trace::Clock::now();
    trace::Trace collector({}, start);
    // A start before the trace began is clamped to 0 instead of turning negative; the duration is
    // kept, 1500 us becoming 1.5 ms.
    collector.record("a", 0, 3, start - 5s, 1500us);
    collector.record("b", 0, std::nullopt, start + 2500ms, std::chrono::seconds(2) + 250ns);
    const auto report = collector.finish();
    EXPECT_EQ(report.events[0].started_ms, 0.0);
    EXPECT_EQ(report.events[0].duration_ms, 1.5);
    EXPECT_EQ(report.events[0].revision, 3u);
    EXPECT_EQ(report.events[1].started_ms, 2500.0);
    // 2 s plus 250 ns is 2000.00025 ms, which has no exact binary form, so this check allows for
    // rounding where the others compare exactly.
    EXPECT_DOUBLE_EQ(report.events[1].duration_ms, 2000.00025);
}

TEST(Trace, EventCapCountsDropsAndFinishIsIdempotent)
{
    const auto start = trace::Clock::now();
    trace::Trace collector({}, start);
    // The bound is inclusive, which makes one record more than the cap and so exactly one drop.
    for (std::size_t i = 0; i <= trace::max_entries; ++i)
        collector.record("a", 1, std::nullopt, start, 0ms);

    const auto first = collector.finish();
    EXPECT_EQ(first.events.size(), trace::max_entries);
    EXPECT_EQ(first.dropped_events, 1u);

    collector.record("late", 1, std::nullopt, start, 0ms);  // after finish: not even counted
    collector.bind_path(9, std::nullopt);
    // A second finish has no events left to give but still reports the earlier drop, so the count
    // stays at 1.
    const auto second = collector.finish();
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(second.dropped_events, 1u);
}

TEST(Trace, BindingCapStillRebindsKnownStreams)
{
    orv::test::TempDir dir;
    const auto fixture = std::filesystem::canonical(dir.write("f.txt", ""));
    const auto start = trace::Clock::now();
    trace::Trace collector(trace::make_fixtures(fixture, std::nullopt), start);
    // Binding nullopt takes up an entry too, so this loop fills the table without giving any
    // stream a role.
    for (std::uint64_t stream = 1; stream <= trace::max_entries; ++stream)
        collector.bind_path(stream, std::nullopt);

    collector.bind_path(7, fixture);                       // bound stream: rebinds
    collector.bind_path(trace::max_entries + 1, fixture);  // new stream: dropped
    collector.record("a", 7, std::nullopt, start, 0ms);
    collector.record("a", trace::max_entries + 1, std::nullopt, start, 0ms);
    const auto report = collector.finish();
    EXPECT_EQ(report.events[0].role, "primary");
    EXPECT_EQ(report.events[1].role, "other");
    // Only two events were recorded, far from the event cap, so the one drop is the refused
    // binding: both caps share this counter.
    EXPECT_EQ(report.dropped_events, 1u);
}

TEST(Trace, ThreadIdsArePerThread)
{
    const auto start = trace::Clock::now();
    trace::Trace collector({}, start);
    collector.record("main", 0, std::nullopt, start, 0ms);
    // Joining at once fixes the order of the events, so index 1 is the worker's, and it keeps two
    // threads from recording at the same time.
    std::thread([&] { collector.record("worker", 0, std::nullopt, start, 0ms); }).join();
    collector.record("main", 0, std::nullopt, start, 0ms);
    const auto report = collector.finish();
    EXPECT_EQ(report.events[0].thread, report.events[2].thread);
    EXPECT_NE(report.events[0].thread, report.events[1].thread);
    for (const auto& event : report.events)
        EXPECT_TRUE(event.thread.starts_with("ThreadId(") && event.thread.ends_with(")")) << event.thread;
}

TEST(TraceFile, IsCompactOrderedJsonWithNewline)
{
    trace::Report report;
    report.events.push_back({"file.read", 3, std::nullopt, 0.0, 12.5, "ThreadId(1)", "primary"});
    report.events.push_back({"editor.after_edit", 0, 42, 1000.0, 0.125, "ThreadId(12)", "process"});
    report.dropped_events = 2;

    orv::test::TempDir dir;
    // The sample covers both forms of revision, a missing one written as null and 42 as a number,
    // and whole times that keep their decimal, such as 0.0.
    const auto path = trace::trace_path_for(dir.path() / "run.json");
    ASSERT_TRUE(trace::write_trace_file(path, report));
    const std::string expected =
        R"j({"events":[{"stage":"file.read","stream":3,"revision":null,"started_ms":0.0,)j"
        R"j("duration_ms":12.5,"thread":"ThreadId(1)","role":"primary"},)j"
        R"j({"stage":"editor.after_edit","stream":0,"revision":42,"started_ms":1000.0,)j"
        R"j("duration_ms":0.125,"thread":"ThreadId(12)","role":"process"}],"dropped_events":2})j"
        "\n";
    EXPECT_EQ(read_all(path), expected);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022, for instance, the file should have mode 0644.
    const auto mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // Writing to the same path again must fail rather than replace the first trace.
    const auto again = trace::write_trace_file(path, report);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("File exists"), std::string::npos) << again.error().message;
}

TEST(TraceFile, PathReplacesTheExtension)
{
    EXPECT_EQ(trace::trace_path_for("out/run.json"), "out/run.trace.json");
    // Without an extension to replace, the suffix is simply added.
    EXPECT_EQ(trace::trace_path_for("out/run"), "out/run.trace.json");
}

// The process-wide collector: off by default, on after install, off for good after finish.
TEST(TraceGlobal, OffInstallFinish)
{
    // Needs a process in which no collector was installed before, since the first checks expect
    // tracing to be off. In that state a stream id is 0, spans are inactive and records are
    // ignored.
    const auto start = trace::Clock::now();
    EXPECT_EQ(trace::next_stream(), 0u);
    {
        const trace::Span span("startup.settings");
        EXPECT_FALSE(span.is_active());
    }
    trace::record("ignored", 0, std::nullopt, start, 0ms);
    EXPECT_EQ(trace::installed(), nullptr);

    trace::install({}, start);
    const auto stream = trace::next_stream();
    EXPECT_GT(stream, 0u);
    EXPECT_EQ(trace::next_stream(), stream + 1);
    {
        // The span records its event when it is destroyed, so the inner scope has to close before
        // finish is called. No path is bound to the stream, hence the role "other" below.
        const trace::Span span("syntax.worker_slice", stream, 4);
        EXPECT_TRUE(span.is_active());
    }
    const auto report = trace::finish();
    ASSERT_EQ(report.events.size(), 1u);
    EXPECT_EQ(report.events[0].stage, "syntax.worker_slice");
    EXPECT_EQ(report.events[0].role, "other");
    EXPECT_EQ(trace::next_stream(), 0u);
    // Finishing does not make room for another collector: a second install ends the process.
    // EXPECT_DEATH runs it in a child process, so the test itself survives.
    EXPECT_DEATH(trace::install({}, start), "diagnostics tracing already installed");
}

TEST(TraceGlobal, SpanOpenedWhileOffStaysInactive)
{
    // Whether a span is active is settled when it is opened. Neither the install that follows nor
    // the move changes that, so destroying it records nothing. This test calls install as well and
    // needs a process where that has not happened yet.
    trace::Span opened_off("frame.prepaint", 0, 1);
    trace::install({}, trace::Clock::now());
    {
        const trace::Span moved = std::move(opened_off);
        EXPECT_FALSE(moved.is_active());
    }
    EXPECT_TRUE(trace::finish().events.empty());
}
