/*
 * Checks how conclude ends a diagnostics run: it turns a finished report or an error into an exit
 * status, a message and a JSON file at the output path. The callback that finishes the trace is
 * needed only on failure, when its events go into the file beside the error. A file already at
 * that path keeps its contents.
 */
#include "diagnostics/driver/run.h"

#include <gtest/gtest.h>

#include "files/io.h"
#include "support/temp_dir.h"

namespace orv::diagnostics::driver {
namespace {

trace::Report one_event()
{
    trace::Report report;
    report.events.push_back({"file.read", 3, 2, 1.5, 0.25, "ThreadId(1)", trace::role_primary});
    return report;
}

// A failed read comes back as text, so the comparison with the expected contents fails and shows
// the reason.
std::string read(const std::filesystem::path& path)
{
    auto text = files::read_all(path);
    return text ? *text : "(unreadable: " + text.error().message + ")";
}

TEST(DiagnosticsRun, SuccessIsWrittenPrettyWithAFinalNewline)
{
    const test::TempDir folder;
    const auto output = folder.path() / "report.json";
    nlohmann::ordered_json report;
    report["schema_version"] = 1;
    report["verified"] = true;
    bool finished = false;
    // The flag shows whether the callback ran: on success the trace must be left unfinished.
    const auto ending = conclude(report, output, [&] {
        finished = true;
        return trace::Report{};
    });
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.message, "");
    EXPECT_FALSE(finished);
    EXPECT_EQ(read(output), "{\n  \"schema_version\": 1,\n  \"verified\": true\n}\n");
}

TEST(DiagnosticsRun, FailureIsOneCompactLineWithTheErrorChainAndTheTrace)
{
    const test::TempDir folder;
    const auto output = folder.path() / "report.json";
    const auto ending =
        conclude(fail("workload failed", Error{"file did not finish loading"}), output, [] { return one_event(); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "diagnostics failed: workload failed: file did not finish loading\n");
    // Keys appear in the order they were inserted, not sorted. The last raw string needs the
    // delimiter x because ThreadId(1) is followed by a quote, which would end a plain raw string.
    EXPECT_EQ(read(output),
              R"({"verified":false,"error":"workload failed: file did not finish loading","trace":{"events":[)"
              R"({"stage":"file.read","stream":3,"revision":2,"started_ms":1.5,"duration_ms":0.25,)"
              R"x("thread":"ThreadId(1)","role":"primary"}],"dropped_events":0}})x"
              "\n");
}

TEST(DiagnosticsRun, AnExistingReportIsLeftAloneAndTheRunFails)
{
    const test::TempDir folder;
    const auto output = folder.write("report.json", "earlier\n");
    // The workload succeeded but its report cannot be written, so the run still ends with status 1
    // and the message names the file.
    const auto success = conclude(nlohmann::ordered_json::object(), output, [] { return trace::Report{}; });
    EXPECT_EQ(success.status, 1);
    EXPECT_TRUE(success.message.starts_with("diagnostics failed: ")) << success.message;
    EXPECT_NE(success.message.find("report.json"), std::string::npos) << success.message;
    // When the run itself failed, the message holds only that error; the failed write of the
    // report is not added.
    const auto failure = conclude(fail("measurement failed"), output, [] { return one_event(); });
    EXPECT_EQ(failure.status, 1);
    EXPECT_EQ(failure.message, "diagnostics failed: measurement failed\n");
    EXPECT_EQ(read(output), "earlier\n");
}

TEST(DiagnosticsRun, AnErrorAfterTheTraceFinishedReportsNoEvents)
{
    const test::TempDir folder;
    const auto output = folder.path() / "report.json";
    trace::Trace collector(trace::make_fixtures("f.rs", std::nullopt), trace::Clock::now());
    collector.record("file.read", 0, std::nullopt, trace::Clock::now(), {});
    // finish hands its events over once. This call takes the only one, so the second call, made
    // through conclude, finds none, and the error is written with an empty trace.
    const auto taken = collector.finish();
    ASSERT_EQ(taken.events.size(), 1u);
    const auto ending = conclude(fail("diagnostic trace overflowed"), output, [&] { return collector.finish(); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(read(output),
              R"({"verified":false,"error":"diagnostic trace overflowed","trace":{"events":[],"dropped_events":0}})"
              "\n");
}

TEST(DiagnosticsRun, MessagesThatAreNotUnicodeStillMakeAReport)
{
    const test::TempDir folder;
    const auto output = folder.path() / "report.json";
    // The byte 0xff never occurs in UTF-8, and nlohmann's dump throws on such strings by default.
    // The failure report has to be written all the same.
    const auto ending = conclude(fail("reading /tmp/\xff.rs failed"), output, [] { return trace::Report{}; });
    EXPECT_EQ(ending.status, 1);
    EXPECT_NE(read(output).find("\"verified\":false"), std::string::npos);
}

}  // namespace
}  // namespace orv::diagnostics::driver
