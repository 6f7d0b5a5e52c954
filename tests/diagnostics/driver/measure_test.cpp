/*
 * Checks the workload runner in two layers. The first tests call its helpers directly on small
 * texts, layouts and events: choosing an edit, scrolling, testing conditions, writing the trace
 * file. The later ones run whole workloads in a test window through Workloads, which builds the
 * configuration, hands the probe's receiver to measure and drives the clock until a report or an
 * error comes back. Files are opened before the run, and the edited text is then compared with a
 * model rebuilt by hand. The receiver is moved into the run, so a Workloads object serves for one
 * run only.
 */
#include "diagnostics/driver/measure.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "diagnostics/driver/driven.h"

namespace orv::diagnostics::driver {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Driven;

// Functions laid out as the run's fixtures are: each at column 0 after a line holding only "}".
std::string rust_source(std::size_t functions)
{
    // The empty struct is there for its closing brace: it gives the first function the same line
    // before it as the later ones have.
    std::string text = "pub struct Start {\n}\n";
    for (std::size_t i = 0; i < functions; ++i)
        text += "pub fn step_" + std::to_string(i) + "(x: u64) -> u64 {\n    x.wrapping_mul(" + std::to_string(i + 3) +
                ")\n}\n";
    return text;
}

std::string read_file(const fs::path& path)
{
    // Binary mode keeps the bytes as they are on disk, since traces are compared exactly. A file
    // that cannot be opened reads as an empty string, so callers that need it to exist must test
    // for that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DiagnosticsWorkloadSteps, StepsOnSmallTexts)
{
    // The first "wrapping_mul(" starts at byte 17 and is 13 bytes long, so the code edit goes in
    // at 30 and turns the argument 2 into 22. The second function starts at 37, and its argument
    // at 65 is where the burst goes.
    const std::string two = "}\npub fn a() { x.wrapping_mul(2) }\n}\npub fn b() { y.wrapping_mul(3) }\n";
    const auto second = two.find("pub fn b");
    // The middle of this text falls inside the first "pub fn ".
    const std::string straddled = "ab" + std::string("pub fn c() { z.wrapping_mul(1) }\n") + "pub fn d() {}\n";
    // 200 functions of at least 55 bytes make a text far longer than 1500 bytes, so the third
    // anchor lies well inside it and not at 0.
    std::string long_text = rust_source(200);
    const struct {
        const char* name;
        std::string model;
        std::uint64_t index;
        bool burst;
        Result<Edit> expected;
    } cases[] = {
        {"a code edit types after the first arithmetic", two, 0, false,
         Edit{"code", two.find("wrapping_mul(") + 13, "2"}},
        {"an anchor after the last function edits at that last one", two, 1, false, Edit{"newline", second, "\n"}},
        {"a text under 1500 bytes has its third anchor at 0", two, 2, false,
         Edit{"paste-undo-redo", 2, pasted_function}},
        {"a function across the anchor is found by neither search", straddled, 1, false,
         Edit{"newline", straddled.find("pub fn d"), "\n"}},
        {"the third anchor of a long text is 1500 bytes before its end", long_text, 2, false,
         Edit{"paste-undo-redo", *function_target(long_text, long_text.size() - 1500), pasted_function}},
        {"a burst types after the first arithmetic at the anchor", two, 1, true,
         Edit{"burst", two.rfind("wrapping_mul(") + 13, burst_text}},
        {"no function", "fn private() {}\n", 1, false, fail("fixture has no function target")},
        {"no arithmetic after the function", "}\npub fn a() {}\n", 0, false, fail("fixture has no arithmetic")},
        {"no arithmetic at all for a burst", "}\npub fn a() {}\n", 0, true, fail("fixture has no code target")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = c.burst ? burst_step(c.model, c.index) : edit_step(c.model, c.index);
        // Success or failure has to agree before anything else is looked at, because the lines
        // below read the value or the error of both sides.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error().message);
        if (got)
            EXPECT_EQ(*got, *c.expected);
        else
            EXPECT_EQ(got.error().message, c.expected.error().message);
    }
    EXPECT_EQ(anchor_position(long_text, 1), long_text.size() / 2);
    // The text has only 70 bytes. Going back 1500 from its end stops at 0 and must not wrap around
    // in unsigned arithmetic.
    EXPECT_EQ(anchor_position(two, 2), 0U);
}

TEST(DiagnosticsWorkloadSteps, DeepScrollPlacesAndMovesByLines)
{
    // The lines start at 0, 2 and 5, and the end after the last newline, 9, counts as the start of
    // a fourth. Asking for more lines than there are stays at 9, so a deep target is harmless in a
    // short text.
    const std::string three = "a\nbb\nccc\n";
    const struct {
        std::uint64_t lines;
        std::uint64_t offset;
    } offsets[] = {{0, 0}, {1, 2}, {2, 5}, {3, 9}, {9'999, 9}, {190'000, 9}};
    for (const auto& c : offsets)
        EXPECT_EQ(offset_after_lines(three, c.lines), c.offset) << c.lines;
    // Without a final newline the last line runs to the end.
    EXPECT_EQ(offset_after_lines("a\nb", 5), 3U);

    // The editor pages by its visible rows, the last one counted even when it shows only in part.
    const struct {
        std::uint32_t visible_rows;
        std::uint32_t page_rows;
        std::uint64_t step;
    } steps[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 2, 1}, {4, 4, 2}, {5, 4, 3}, {41, 40, 39}};
    // The step is the visible rows less two and at least 1: 41 gives 39, while 0 to 3 all give 1.
    // The rows with 4 and 5 visible share a page of 4 but step by 2 and 3, so the visible count
    // decides.
    for (const auto& c : steps) {
        editor::LayoutSnapshot layout;
        layout.visible_rows = c.visible_rows;
        layout.page_rows = c.page_rows;
        EXPECT_EQ(page_step(layout), c.step) << c.visible_rows;
    }
    // Indexes 4 and 5 give the second and third targets, as an index taken modulo three would: 4
    // leaves 1 and 5 leaves 2.
    EXPECT_EQ(scroll_line(0), 10'000U);
    EXPECT_EQ(scroll_line(4), 100'000U);
    EXPECT_EQ(scroll_line(5), 190'000U);
}

TEST(DiagnosticsWorkloadSteps, EachKindRequiresItsConditionsAndLaunchState)
{
    // Only the two flags that the kinds look at are set; the other conditions keep their defaults
    // and play no part.
    const auto with = [](bool wrap, bool hot_exit) {
        Conditions c;
        c.soft_wrap = wrap;
        c.hot_exit = hot_exit;
        return c;
    };
    const struct {
        Kind kind;
        Conditions conditions;
        std::string error;
    } conditions_cases[] = {
        {Kind::Edits, with(false, false), ""},
        {Kind::WrappedLines, with(true, false), ""},
        {Kind::LoadDuringInput, with(false, true), ""},
        {Kind::WrappedLines, with(false, false), "wrong wrapping condition"},
        {Kind::DeepScroll, with(true, true), "wrong wrapping condition"},
        {Kind::LoadDuringInput, with(false, false), "wrong recovery condition"},
        {Kind::EmptyLaunch, with(false, true), "wrong recovery condition"},
    };
    // An empty string stands for success. Deep scrolling with both flags on reports the wrapping,
    // so that is tested ahead of recovery.
    for (const auto& c : conditions_cases) {
        const auto got = kind_conditions(c.kind, c.conditions);
        EXPECT_EQ(got ? "" : got.error().message, c.error) << kind_name(c.kind);
    }
    const struct {
        Kind kind;
        bool editor;
        bool root;
        std::string error;
    } launch_cases[] = {
        {Kind::EmptyLaunch, false, false, ""},
        {Kind::ProjectLaunch, false, true, ""},
        {Kind::EmptyLaunch, true, false, "launch-only workload unexpectedly opened a file"},
        {Kind::ProjectLaunch, true, false, "launch-only workload unexpectedly opened a file"},
        {Kind::EmptyLaunch, false, true, "wrong project launch state"},
        {Kind::ProjectLaunch, false, false, "wrong project launch state"},
    };
    // A project launch with an editor open and no root breaks both rules. The open file is the one
    // reported, so it is tested before the root.
    for (const auto& c : launch_cases) {
        const auto got = launch_state(c.kind, c.editor, c.root);
        EXPECT_EQ(got ? "" : got.error().message, c.error) << kind_name(c.kind) << c.editor << c.root;
    }
}

TEST(DiagnosticsWorkloadSteps, TheTraceFileIsNamedAfterTheReportAndNeverReplaced)
{
    // The last extension is replaced, or the new one added where there is none, and the directory
    // stays. A report and its trace thus lie side by side.
    EXPECT_EQ(trace_path("/out/report.json"), fs::path("/out/report.trace.json"));
    EXPECT_EQ(trace_path("/out/report"), fs::path("/out/report.trace.json"));
    EXPECT_EQ(trace_path("rel/a b.out"), fs::path("rel/a b.trace.json"));

    orv::test::TempDir dir;
    const auto path = dir.path() / "r.trace.json";
    trace::Report report;
    report.events.push_back(trace::Event{"file.read", 3, 7, 1.5, 2.0, "ThreadId(1)", trace::role_primary});
    ASSERT_TRUE(write_trace(path, report));
    const auto text = read_file(path);
    EXPECT_EQ(text, trace::to_json(report).dump() + "\n");
    // The second write brings an empty report, so that overwriting or cutting short the file would
    // show in the comparison at the end.
    const auto again = write_trace(path, trace::Report{});
    ASSERT_FALSE(again);
    // The message is the path followed by the system's own wording for a file that already exists.
    EXPECT_EQ(again.error().message, path.string() + ": File exists");
    EXPECT_EQ(read_file(path), text);
}

TEST(DiagnosticsWorkloadSteps, PendingInputsAreCountedNotTheSamples)
{
    // Two of the three samples were taken while the other load was pending, with 8 inputs each.
    // The answer is 16: not 2, the number of samples, nor 24, the sum over all three.
    std::vector<Sample> samples(3);
    samples[0].input_count = 8;
    samples[0].competing_load_pending = true;
    samples[1].input_count = 8;
    samples[1].competing_load_pending = true;
    samples[2].input_count = 8;
    EXPECT_EQ(load_pending_inputs(samples), 16U);
    EXPECT_EQ(load_pending_inputs({}), 0U);
}

TEST(DiagnosticsWorkloadSteps, BackgroundWorkNeedsAllThreeEventsOfTheRevision)
{
    // All events share one instant, so the result can depend only on stage, stream and revision.
    const auto now = trace::Clock::now();
    const struct {
        const char* name;
        std::vector<std::pair<std::string_view, std::uint64_t>> events;  // stage and revision, stream 5
        bool finished;
    } cases[] = {
        {"all three", {{"recovery.capture", 9}, {"recovery.write.completed", 9}, {"gutter.diff.completed", 9}}, true},
        {"no gutter diff", {{"recovery.capture", 9}, {"recovery.write.completed", 9}}, false},
        {"gutter diff of an older revision",
         {{"recovery.capture", 9}, {"recovery.write.completed", 9}, {"gutter.diff.completed", 8}},
         false},
        {"no recovery write", {{"recovery.capture", 9}, {"gutter.diff.completed", 9}}, false},
    };
    for (const auto& c : cases) {
        // A new collector for each case, as events recorded for one would otherwise complete the
        // next.
        trace::Trace collector(trace::make_fixtures("f.rs", std::nullopt), now);
        for (const auto& [stage, revision] : c.events)
            collector.record(stage, 5, revision, now, {});
        // Stream 6 has the right revision but belongs to another buffer, so it must not change the
        // answer for stream 5.
        collector.record("recovery.capture", 6, 9, now, {});  // another stream's
        EXPECT_EQ(background_finished(collector, 5, 9), c.finished) << c.name;
    }
}

// ---- whole workloads in a test window ----

workspace::test::WindowSetup with_hot_exit(bool on)
{
    // Hot exit has to be in the setup because the window is built from it: Driven's constructor
    // runs before the body of Workloads.
    workspace::test::WindowSetup setup;
    setup.config.hot_exit = on;
    return setup;
}

// Driven with what a whole run needs. Hot exit is off by default, as the kinds run here require,
// except for loading during input, which needs it on. The constructor settles the window, so a run
// starts after the first paints.
struct Workloads : Driven {
    explicit Workloads(bool hot_exit = false) : Driven(with_hot_exit(hot_exit)) { settle(); }

    Config config(Kind kind, std::uint64_t samples, std::string fixture = "",
                  std::optional<std::string> secondary = std::nullopt)
    {
        Config out;
        out.output = host.dir.path() / "out" / "report.json";
        // The trace is written next to the report, so the directory has to exist before the run
        // starts.
        fs::create_directories(out.output.parent_path());
        out.workload = Workload{1, "w", kind, std::move(fixture), std::move(secondary), samples};
        return out;
    }
    Measurement run(const Config& c, fw::Clock::duration limit = 40s)
    {
        // Takes the receiver out of `first`, which must not be used again afterwards. The present
        // virtual time goes along as the run's start.
        auto got = await(measure(c, std::move(*first), host.app.now(), handle(), host.app), limit);
        EXPECT_TRUE(got) << "the workload never ended";
        // A run that never ends has already failed the expectation above. Returning an error as
        // well gives the caller a result that it can read.
        return got ? std::move(*got) : fail("(still waiting)");
    }
    static std::vector<std::string> operations(const nlohmann::ordered_json& report)
    {
        std::vector<std::string> out;
        for (const auto& sample : report["samples"])
            out.push_back(sample["operation"].get<std::string>());
        return out;
    }
};

std::string error_of(const Measurement& m) { return m ? "(succeeded)" : m.error().message; }

TEST(DiagnosticsWorkload, ALaunchWorkloadReportsNoSamplesAndWritesItsTrace)
{
    Workloads w;
    // Five samples are asked for, yet a launch kind takes none: the list must come out as an empty
    // array, not be left out.
    const auto c = w.config(Kind::EmptyLaunch, 5);
    const auto report = w.run(c);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ((*report)["kind"], "engineering-diagnostic");
    EXPECT_EQ((*report)["workload"]["kind"], "empty-launch");
    // An absent second fixture is written as null, so the key is there for every kind that has
    // none.
    EXPECT_EQ((*report)["workload"]["secondary"], nullptr);
    EXPECT_EQ((*report)["verified"], true);
    EXPECT_EQ((*report)["samples"], nlohmann::ordered_json::array());
    EXPECT_EQ((*report)["load_pending_inputs"], 0);
    EXPECT_GT((*report)["peak_rss_bytes"].get<std::uint64_t>(), 0U);
    const auto trace = read_file(c.output.parent_path() / "report.trace.json");
    // read_file gives an empty string for a file that is not there, so this also proves that the
    // trace was written, and it guards the call to back() below.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    // The file and the report's "trace" member must carry the same data, whichever of them a
    // reader uses.
    EXPECT_EQ(nlohmann::ordered_json::parse(trace), (*report)["trace"]);
}

TEST(DiagnosticsWorkload, ALaunchWorkloadRefusesWhatItDidNotLaunchInto)
{
    {
        Workloads w;
        (void)w.open("shown.rs", "fn main() {}\n");
        EXPECT_EQ(error_of(w.run(w.config(Kind::EmptyLaunch, 1))), "launch-only workload unexpectedly opened a file");
    }
    {
        Workloads w;
        // The window was set up without a project root, so a project launch is refused even though
        // no file is open.
        EXPECT_EQ(error_of(w.run(w.config(Kind::ProjectLaunch, 1))), "wrong project launch state");
    }
}

TEST(DiagnosticsWorkload, ConditionsThatDoNotFitTheKindFailBeforeAnythingOpens)
{
    {
        Workloads w;
        // The fixture does not exist: the run must stop before it looks for it.
        EXPECT_EQ(error_of(w.run(w.config(Kind::WrappedLines, 1, "/nonexistent/f.rs"))), "wrong wrapping condition");
    }
    {
        Workloads w;
        // Hot exit is off in this window. A message about loading instead would mean that the
        // fixture was looked for before the conditions were tested.
        EXPECT_EQ(error_of(w.run(w.config(Kind::LoadDuringInput, 1, "/nonexistent/f.rs"))), "wrong recovery condition");
    }
}

TEST(DiagnosticsWorkload, AnExistingTraceFileFailsTheRunBeforeTheOverflowChecks)
{
    Workloads w;
    const auto c = w.config(Kind::EmptyLaunch, 1);
    w.host.dir.write("out/report.trace.json", "kept\n");
    // A lost paint alone would fail the run too, with another message. Getting the one about the
    // file shows that the trace is written before the overflow is tested.
    w.host.app.global<Probe>().dropped_paints = 1;
    EXPECT_EQ(error_of(w.run(c)), (c.output.parent_path() / "report.trace.json").string() + ": File exists");
    EXPECT_EQ(read_file(c.output.parent_path() / "report.trace.json"), "kept\n");
}

TEST(DiagnosticsWorkload, LostPaintsFailTheRun)
{
    Workloads w;
    // Set by hand, since a short run would not fill a ring. Any lost paint makes the timings
    // unreliable, so the run fails and gives no report.
    w.host.app.global<Probe>().dropped_paints = 2;
    EXPECT_EQ(error_of(w.run(w.config(Kind::EmptyLaunch, 1))), "diagnostic paint history overflowed");
}

TEST(DiagnosticsWorkload, EditsAreMadeInOrderAndVerified)
{
    Workloads w;
    const auto editor = w.open("fixture.rs", rust_source(40));
    const auto path = editor.read(w.host.app).buffer().path()->string();
    // Three samples mean the edits with index 0, 1 and 2. The third is reported as a paste, an
    // undo and a redo, so with the opening there are six operations.
    const auto report = w.run(w.config(Kind::Edits, 3, path));
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(Workloads::operations(*report),
              (std::vector<std::string>{"open", "code", "newline", "paste-undo-redo", "undo", "redo"}));
    EXPECT_EQ((*report)["verified"], true);
    // The editor holds the model's edits: the digit, the newline and the redone paste.
    auto expected = rust_source(40);
    ASSERT_GT(expected.size(), 1500U);
    // Rebuilds the model in the order of the run. Each position is searched in the text that the
    // earlier edits left, because the middle and the point 1500 bytes before the end shift with
    // them; swapping two inserts could pick other functions.
    expected.insert(expected.find("wrapping_mul(") + 13, "2");
    const auto middle = expected.find("pub fn ", expected.size() / 2);
    expected.insert(middle, "\n");
    const auto pasted_at = expected.find("pub fn ", expected.size() - 1500);
    expected.insert(pasted_at, pasted_function);
    EXPECT_EQ(editor.read(w.host.app).buffer().text().to_string(), expected);
    // The redo comes last and leaves the caret behind the pasted text, as the paste itself did.
    EXPECT_EQ(w.caret(editor), pasted_at + pasted_function.size());
}

TEST(DiagnosticsWorkload, BurstsAreMeasuredWithTheirEightInputs)
{
    Workloads w;
    const auto editor = w.open("fixture.rs", rust_source(40));
    const auto path = editor.read(w.host.app).buffer().path()->string();
    const auto report = w.run(w.config(Kind::ParseBurst, 2, path));
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(Workloads::operations(*report), (std::vector<std::string>{"open", "burst", "burst"}));
    // Sample 0 is the opening, so the first burst is at 1. Its eight keystrokes are counted one by
    // one although they make a single sample.
    EXPECT_EQ((*report)["samples"][1]["input_count"], 8);
    EXPECT_EQ((*report)["load_pending_inputs"], 0);
}

TEST(DiagnosticsWorkload, LoadDuringInputNeedsItsSecondaryAndItsBackgroundWork)
{
    {
        // With hot exit on, the conditions fit the kind and the run gets as far as asking for its
        // second fixture.
        Workloads w(true);
        const auto editor = w.open("fixture.rs", rust_source(10));
        const auto path = editor.read(w.host.app).buffer().path()->string();
        EXPECT_EQ(error_of(w.run(w.config(Kind::LoadDuringInput, 1, path))), "missing secondary fixture");
    }
    {
        // Nothing records recovery or gutter work for this window's file.
        Workloads w(true);
        const auto editor = w.open("fixture.rs", rust_source(10));
        const auto path = editor.read(w.host.app).buffer().path()->string();
        const auto secondary = w.host.dir.write("second.rs", rust_source(3)).string();
        // This run has to reach the end of its own wait for background work, so it gets 70 s of
        // virtual time in place of the usual 40.
        const auto got = w.run(w.config(Kind::LoadDuringInput, 1, path, secondary), 70s);
        // The revision is read after the run, because the inputs have raised it. The message names
        // the one they led to, not the one the file was opened with.
        EXPECT_EQ(error_of(got),
                  "recovery and gutter work did not finish for revision " + std::to_string(w.revision(editor)));
    }
}

}  // namespace
}  // namespace orv::diagnostics::driver
