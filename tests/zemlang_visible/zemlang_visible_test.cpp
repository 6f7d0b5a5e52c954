// The visible Zemlang run: its settings, the probe between a paint and the waiting case, and whole
// runs in a headless window of the program, on the virtual clock.
#include "zemlang_visible/zemlang_visible.h"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "application/app_fixture.h"
#include "editor/editor.h"
#include "framework/window.h"
#include "support/scoped_env.h"
#include "workspace/workspace.h"
#include "workspace_window.h"
#include "zemlang_cases/zemlang_cases.h"

namespace orv::zemlang_visible {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace std::chrono_literals;

using Changes = std::map<std::string, std::optional<std::string>>;

// The environment of one case: isolated folders and a result path unless the case changes them.
Result<Config> config_with(const Changes& changes)
{
    // The guards sit in a vector that lives until the function returns, so every variable is still
    // in place when from_env reads the environment on the last line.
    std::vector<std::unique_ptr<test::ScopedEnv>> scoped;
    Changes all{{"ORV_CONFIG_DIR", "/tmp/orv-config"},
                {"ORV_RECOVERY_DIR", "/tmp/orv-recovery"},
                {result_variable, "out.json"},
                {hold_variable, std::nullopt},
                {quit_variable, std::nullopt}};
    // A change overrides the default of the same name or adds a new variable. A value of nullopt
    // unsets the variable, while an empty string leaves it set but empty; the table needs both, as
    // an unset quit variable means false and an empty one means true.
    for (const auto& [name, value] : changes)
        all[name] = value;
    for (const auto& [name, value] : all) {
        scoped.push_back(std::make_unique<test::ScopedEnv>(name));
        if (value)
            scoped.back()->set(*value);
        else
            scoped.back()->unset();
    }
    return Config::from_env();
}

// A row gives its changes on top of the defaults of config_with and names either the exact error
// text or the values expected. The text is compared in full, so rewording a message means changing
// its row.
TEST(VisibleConfig, TheEnvironmentTable)
{
    struct Case {
        Changes changes;
        std::string error;  // empty when accepted
        std::uint64_t hold_ms = 0;
        bool quit = false;
    };
    // The hold limit includes 1000 and stops at 1001. The largest 64-bit value,
    // 18446744073709551615, still parses and meets the limit, while one more no longer fits the
    // type and gives the parse error. A hold of the lone byte 0xFF is accepted as 0, unlike other
    // text that is no number. For quit the mere presence counts, so "0" turns it on too.
    const Case cases[] = {
        {{}, ""},
        {{{hold_variable, "1000"}}, "", 1000},
        {{{hold_variable, "1001"}}, "visible test hold must be at most 1000 ms"},
        {{{hold_variable, "+5"}}, "", 5},
        {{{hold_variable, "0"}}, "", 0},
        {{{hold_variable, ""}}, "cannot parse integer from empty string"},
        {{{hold_variable, "-1"}}, "invalid digit found in string"},
        {{{hold_variable, "+"}}, "invalid digit found in string"},
        {{{hold_variable, " 5"}}, "invalid digit found in string"},
        {{{hold_variable, "5ms"}}, "invalid digit found in string"},
        {{{hold_variable, "18446744073709551615"}}, "visible test hold must be at most 1000 ms"},
        {{{hold_variable, "18446744073709551616"}}, "number too large to fit in target type"},
        {{{hold_variable, "\xFF"}}, "", 0},
        {{{quit_variable, ""}}, "", 0, true},
        {{{quit_variable, "0"}}, "", 0, true},
        {{{"ORV_CONFIG_DIR", std::nullopt}}, "visible tests require an isolated ORV_CONFIG_DIR"},
        {{{"ORV_CONFIG_DIR", ""}}, "visible tests require an isolated ORV_CONFIG_DIR"},
        {{{"ORV_CONFIG_DIR", "config"}}, "visible tests require an isolated ORV_CONFIG_DIR"},
        {{{"ORV_RECOVERY_DIR", std::nullopt}}, "visible tests require an isolated ORV_RECOVERY_DIR"},
        {{{"ORV_RECOVERY_DIR", ""}}, "visible tests require an isolated ORV_RECOVERY_DIR"},
        {{{"ORV_RECOVERY_DIR", "./recovery"}}, "visible tests require an isolated ORV_RECOVERY_DIR"},
        // The folders are asked for first.
        {{{"ORV_CONFIG_DIR", std::nullopt}, {result_variable, std::nullopt}},
         "visible tests require an isolated ORV_CONFIG_DIR"},
        {{{result_variable, std::nullopt}}, "visible tests require ORV_ZEMLANG_VISIBLE_RESULT"},
        {{{result_variable, std::nullopt}, {hold_variable, ""}}, "visible tests require ORV_ZEMLANG_VISIBLE_RESULT"},
    };
    for (const auto& c : cases) {
        const auto label = c.changes.empty()
                               ? std::string("(defaults)")
                               : c.changes.begin()->first + "=" + c.changes.begin()->second.value_or("(unset)");
        const auto config = config_with(c.changes);
        if (!c.error.empty()) {
            EXPECT_FALSE(config) << label;
            if (!config) {
                EXPECT_EQ(config.error().message, c.error) << label;
            }
            continue;
        }
        ASSERT_TRUE(config) << label << ": " << config.error().message;
        EXPECT_EQ(config->hold_ms, c.hold_ms) << label;
        EXPECT_EQ(config->quit, c.quit) << label;
        EXPECT_EQ(config->result_path, fs::path("out.json")) << label;
    }
    // The result path is taken as its bytes.
    const auto raw = config_with({{result_variable, "/tmp/r\xFFsult"}});
    ASSERT_TRUE(raw);
    // 0xFF cannot occur in valid UTF-8, so a path that went through a text conversion on the way
    // would not come back equal.
    EXPECT_EQ(raw->result_path.native(), "/tmp/r\xFFsult");
}

TEST(VisibleResult, TheTemporaryFileTakesTheExtensionsPlace)
{
    EXPECT_EQ(temporary_path("/x/out.json"), fs::path("/x/out.json.tmp"));
    EXPECT_EQ(temporary_path("/x/result"), fs::path("/x/result.json.tmp"));
    EXPECT_EQ(temporary_path("/x/a.b.txt"), fs::path("/x/a.b.json.tmp"));
}

constexpr fw::EntityId test_editor{7};

// The probe as `run` installs it, and what the waits got.
struct Probed {
    fw::TestApp app;
    std::vector<fw::Task<void>> waits;

    Probed() { app.set_global(PaintProbe{test_editor, std::nullopt}); }

    // Starts the wait and lets the app run until nothing is ready. The returned slot is shared
    // with the callback and stays empty while the wait is pending, so a test can move the clock or
    // paint again and look at the same slot later.
    std::shared_ptr<std::optional<Result<void>>> wait(Receiver receiver)
    {
        auto got = std::make_shared<std::optional<Result<void>>>();
        waits.push_back(wait_for_paint(std::move(receiver), app,
                                       [got](Result<void> result, fw::App&) { *got = std::move(result); }));
        app.run_until_parked();
        return got;
    }
};

TEST(VisibleProbe, OnlyAParsedPaintOfTheCaseVersionInItsEditorReleasesTheWait)
{
    struct Case {
        const char* what;
        fw::EntityId editor;
        std::uint64_t version;
        std::size_t rows;
        bool parse_current;
        bool releases;
    };
    const Case cases[] = {
        {"the case's paint", test_editor, 3, 12, true, true}, {"an older version", test_editor, 2, 12, true, false},
        {"a newer version", test_editor, 4, 12, true, false}, {"another editor", fw::EntityId{8}, 3, 12, true, false},
        {"no rows", test_editor, 3, 0, true, false},          {"a parse pending", test_editor, 3, 12, false, false},
    };
    for (const auto& c : cases) {
        Probed run;
        auto armed = arm(3, run.app);
        ASSERT_TRUE(armed) << c.what;
        // The paint comes before the wait starts, so a release must not depend on the receiver
        // being awaited already.
        painted(c.editor, c.version, c.rows, c.parse_current, run.app);
        // The signal never comes inside the paint.
        auto got = run.wait(std::move(*armed));
        EXPECT_EQ(got->has_value(), c.releases) << c.what;
        if (*got) {
            EXPECT_TRUE(**got) << c.what;
        }
        // A matching paint uses up the pending case; one that does not match must leave it, or the
        // right paint that follows could release nothing.
        EXPECT_EQ(run.app.global<PaintProbe>().pending.has_value(), !c.releases) << c.what;
        if (!c.releases) {
            painted(test_editor, 3, 12, true, run.app);
            run.app.run_until_parked();
            EXPECT_TRUE(got->has_value() && **got) << c.what << ": the right paint still releases it";
        }
    }
    // Without the probe a paint does nothing at all.
    fw::TestApp bare;
    painted(test_editor, 3, 12, true, bare);
    EXPECT_FALSE(bare.has_global<PaintProbe>());
}

TEST(VisibleProbe, OneCaseAtATimeAndEveryWaitEnds)
{
    Probed run;
    auto first = arm(1, run.app);
    ASSERT_TRUE(first);
    const auto second = arm(2, run.app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "a visible case is already pending");

    // A paint that never comes: the limit is on the virtual clock.
    auto got = run.wait(std::move(*first));
    // One millisecond short of the limit the wait must still be open, and the next millisecond
    // must end it, which pins the limit exactly.
    run.app.advance_clock(paint_limit - 1ms);
    run.app.run_until_parked();
    EXPECT_FALSE(got->has_value());
    run.app.advance_clock(1ms);
    run.app.run_until_parked();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->error().message, "timed out waiting for a painted, parsed editor; keep the Orv window visible");
    // A late paint after the limit changes nothing.
    painted(test_editor, 1, 12, true, run.app);
    run.app.run_until_parked();
    EXPECT_EQ((*got)->error().message, "timed out waiting for a painted, parsed editor; keep the Orv window visible");

    // A pending case dropped without its paint closes the channel.
    Probed closing;
    auto armed = arm(5, closing.app);
    ASSERT_TRUE(armed);
    // Dropping the pending case drops its end of the channel with it. The wait then ends with an
    // error of its own, without the clock being moved to the limit.
    closing.app.global<PaintProbe>().pending.reset();
    auto closed = closing.wait(std::move(*armed));
    ASSERT_TRUE(closed->has_value());
    EXPECT_EQ((*closed)->error().message, "visible paint channel closed");
}

// A whole run in a headless window of the program, with an extra manifest.
struct VisibleRun : test::AppFixture {
    fs::path result = root() / "out.json";
    fs::path extra = root() / "extra.json";
    // Members are initialised in the order they are declared, so the paths come before the
    // variables that use them, and the environment is set before the constructor body opens the
    // window.
    test::ScopedEnv cases{zemlang_cases::cases_variable, extra.string()};
    // The window's own stores: the shown cases are unsaved text that recovery keeps.
    test::ScopedEnv config{"ORV_CONFIG_DIR", folder("config").string()};
    test::ScopedEnv recovery{"ORV_RECOVERY_DIR", folder("recovery").string()};
    fw::WindowId window{};
    std::string errors;

    explicit VisibleRun(const nlohmann::json& manifest)
    {
        // The stream is a temporary that closes at the end of this statement, so the manifest is
        // complete on disk before the window opens.
        std::ofstream(extra) << manifest.dump();
        app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
        auto opened = open_workspace_window(std::nullopt, {}, app);
        verify(opened.has_value(), "the window opens");
        window = *opened;
        app.run_until_parked();
    }

    // Runs until the result is there; the grammar compiles on a thread of its own.
    void run(bool quit = true, std::function<void()> each_turn = {}, std::function<void()> started = {})
    {
        // The capture lasts from here to GetCapturedStderr below. GoogleTest allows one stderr
        // capture at a time, so no return may slip in between.
        testing::internal::CaptureStderr();
        zemlang_visible::run(window, workspace_of(window, app), Config{result, 0, quit}, app);
        // This hook runs after the run has been set up and before the first frame drawn here, the
        // point where a test can change the probe ahead of those paints.
        if (started)
            started();
        // Each frame starts the next case, so the windows never stop asking for frames: one
        // frame per turn.
        for (int turn = 0; turn < 50'000 && !exit_status(app); ++turn) {
            // With a millisecond of sleep a turn, 50,000 turns give up after no less than 50
            // seconds. The loop then just ends, and the caller's check of exit_status fails with
            // the captured errors.
            app.test_dispatcher().run_until_parked();
            for (auto* shown : app.windows())
                if (shown->needs_draw())
                    shown->draw();
            if (each_turn)
                each_turn();
            if (!exit_status(app))
                std::this_thread::sleep_for(1ms);
        }
        errors = testing::internal::GetCapturedStderr();
    }

    nlohmann::ordered_json written() const
    {
        // Exceptions are off in the parse, so a missing or broken file gives a discarded value,
        // which fails the comparison in the test instead of throwing. ordered_json keeps the keys
        // as written, which the check of their order relies on.
        std::ifstream in(result);
        return nlohmann::ordered_json::parse(in, nullptr, false);
    }
    std::string title() const
    {
        const auto editor = workspace_of(window, app)->read(app).active_editor(app);
        return editor ? editor->read(app).title() : std::string();
    }
};

nlohmann::json filler_highlights(int count)
{
    auto out = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        out.push_back({{"name", "filler " + std::to_string(i)}, {"source", "x = " + std::to_string(i) + "\n"}});
    return out;
}

TEST(VisibleRun, APassShowsEveryCaseAndReportsItsCounts)
{
    // 169 carried and 171 extra highlight cases reach 350 shown before the remaining 58 generated
    // ones pass 400: only the highlight phase prints progress.
    nlohmann::json manifest{{"highlights", filler_highlights(171)},
                            {"newlines",
                             {{{"name", "second marker stays"}, {"before", "a▮▮"}, {"after", "a\n▮▮"}},
                              {{"name", "last"}, {"before", "if ok▮"}, {"after", "if ok\n    ▮"}}}}};
    VisibleRun run(manifest);
    // Read while the run's variable still names the extra manifest, so the extra cases are counted
    // in: 169 + 171 = 340 highlights here, and 408 with the 68 generated ones.
    const auto carried = zemlang_cases::cases();
    ASSERT_TRUE(carried);
    const auto highlights = carried->highlights.size() + 68;
    const auto newlines = carried->newlines.size();
    const auto total = highlights + newlines;
    ASSERT_EQ(carried->highlights.size(), 169u + 171u);
    run.run();
    ASSERT_EQ(exit_status(run.app), 0) << run.errors;
    const auto result = run.written();
    ASSERT_TRUE(result.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "highlights", "token_checks", "newlines", "elapsed_ms"}));
    EXPECT_EQ(result["status"], "pass");
    EXPECT_EQ(result["highlights"], highlights);
    // 29 + 68 * 4 = 301, the number that the summary on stderr must repeat below.
    EXPECT_EQ(result["token_checks"], 29 + 68 * 4);
    EXPECT_EQ(result["newlines"], newlines);
    EXPECT_FALSE(fs::exists(temporary_path(run.result)));
    std::ifstream in(run.result);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("{\n  \"status\": \"pass\",\n")) << text;
    EXPECT_TRUE(text.ends_with("}")) << text;

    const auto progress = "Zemlang visible: 200/" + std::to_string(total) + " cases painted\n";
    EXPECT_TRUE(run.errors.starts_with(progress)) << run.errors;
    EXPECT_EQ(run.errors.find("cases painted", progress.size()), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("Zemlang visible: " + std::to_string(highlights) + " highlights, 301 token checks, " +
                              std::to_string(newlines) + " newlines; all painted and passed in "),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.toasts(run.window), std::vector<std::string>{"Zemlang: " + std::to_string(total) + " cases passed"});
    EXPECT_EQ(run.title(), "Zemlang " + std::to_string(total) + "/" + std::to_string(total) + ": last");
    // Nothing of the shown text waits for recovery, where a later run would reopen it.
    const auto editor = workspace_of(run.window, run.app)->read(run.app).active_editor(run.app);
    EXPECT_FALSE(editor->read(run.app).buffer().modified());
    run.app.advance_clock(5s);
    EXPECT_TRUE(fs::is_empty(run.root() / "recovery"));
}

TEST(VisibleRun, TheFirstFailureEndsTheRunWithTheResultAndTheToast)
{
    struct Case {
        nlohmann::json newline;
        std::string error;
    };
    // The first row has no marker in its text before the newline, so there is no place for the
    // cursor. In the second the new line is expected to be indented by two spaces, but the marker
    // lands at column 0, and the message shows both texts with the line break escaped.
    const Case cases[] = {
        {{{"name", "no marker"}, {"before", "if ok"}, {"after", "if ok\n▮"}}, "no marker: missing cursor"},
        {{{"name", "wrong"}, {"before", "x = 1▮"}, {"after", "x = 1\n  ▮"}},
         "wrong: expected \"x = 1\\n  ▮\", got \"x = 1\\n▮\""},
    };
    for (const auto& c : cases) {
        const nlohmann::json later{{"name", "never shown"}, {"before", "▮"}, {"after", "\n▮"}};
        VisibleRun run(nlohmann::json{{"newlines", {c.newline, later}}});
        // Quitting is not asked for here, yet an exit status of 1 is expected: a failure sets the
        // status either way.
        run.run(false);
        ASSERT_EQ(exit_status(run.app), 1) << run.errors;
        const auto result = run.written();
        EXPECT_EQ(result, (nlohmann::ordered_json{{"status", "fail"}, {"error", c.error}}));
        EXPECT_NE(run.errors.find("Zemlang visible tests failed: " + c.error + "\n"), std::string::npos) << run.errors;
        // The toast shows the error as a JSON string, so the quotes and the escaped line break in
        // the second row's error are escaped once more there, unlike on stderr.
        EXPECT_EQ(run.toasts(run.window),
                  std::vector<std::string>{"Zemlang tests failed: " + nlohmann::json(c.error).dump()});
        EXPECT_EQ(run.title().find("never shown"), std::string::npos);
    }
}

TEST(VisibleRun, APaintThatNeverComesTimesOutAndStillReports)
{
    // The callback that runs each turn moves the virtual clock by one second, so the limit is
    // reached without waiting for it in real time.
    VisibleRun run(nlohmann::json{{"newlines", nlohmann::json::array()}});
    // A failed run has to replace a stale result too, or a reader would take the old one for this
    // run's.
    std::ofstream(run.result) << "an older result";
    // No paint of the test editor counts: the probe waits for another one.
    run.run(
        true, [&] { run.app.test_dispatcher().advance_clock(1s); },
        [&] { run.app.global<PaintProbe>().editor = fw::EntityId{0}; });
    ASSERT_EQ(exit_status(run.app), 1) << run.errors;
    const std::string error = "timed out waiting for a painted, parsed editor; keep the Orv window visible";
    EXPECT_EQ(run.written(), (nlohmann::ordered_json{{"status", "fail"}, {"error", error}}));
    EXPECT_EQ(run.toasts(run.window), std::vector<std::string>{"Zemlang tests failed: \"" + error + "\""});
    // Still the first of 248, since the run stops at the case that timed out: 169 + 68 highlights
    // and 11 newline cases.
    EXPECT_EQ(run.title(), "Zemlang 1/248: typed shape alias");
}

TEST(VisibleRun, AnUnwritableResultFailsTheExitButNotTheToast)
{
    VisibleRun run(nlohmann::json{{"newlines", nlohmann::json::array()}});
    run.result = run.root() / "missing-folder" / "out.json";
    run.run();
    ASSERT_EQ(exit_status(run.app), 1) << run.errors;
    EXPECT_NE(run.errors.find("could not write visible test result: No such file or directory\n"), std::string::npos)
        << run.errors;
    // The cases themselves passed, so the toast says so; the lost result shows in the exit status
    // and on stderr.
    EXPECT_EQ(run.toasts(run.window).size(), 1u);
    EXPECT_TRUE(run.toasts(run.window).front().ends_with(" cases passed"));
}

}  // namespace
}  // namespace orv::zemlang_visible
