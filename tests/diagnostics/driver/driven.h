#pragma once
// A real workspace window with the diagnostics probe installed, for the tests of the driver's
// steps and of whole workloads.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "diagnostics/driver/driver.h"
#include "diagnostics/driver/tracing.h"
#include "editor/element/element.h"
#include "editor/element/paint_hooks.h"
#include "framework/platform/test_platform.h"
#include "settings.h"
#include "workspace/workspace_host.h"

namespace orv::diagnostics::driver::test {

namespace fw = orv::framework;
using namespace std::chrono_literals;

// A real workspace window with the probe installed, whose editors paint into its rings.
struct Driven {
    explicit Driven(workspace::test::WindowSetup setup = {}) : host(std::move(setup))
    {
        diagnostics::test::trace_on();
        (void)syntax::cache::grammar(syntax::LanguageId::Rust);
        host.app.set_global(editor::HighlighterSource{&editor::make_syntax_highlighter});
        first.emplace(install_probe(host.app));
    }

    WindowHandle handle() const { return {host.window->id(), host.workspace->downgrade()}; }
    EditorHandle open(const std::string& name, std::string_view text)
    {
        auto editor = host.file_editor(name, text);
        host.add(0, workspace::pane::ItemView::create(workspace::pane::Item::editor(editor)));
        settle();
        return editor;
    }
    void settle()
    {
        for (int i = 0; i < 50; ++i) {
            host.window->refresh();
            host.app.run_until_parked();
            host.app.advance_clock(1ms);
        }
    }
    Conditions expected()
    {
        auto now = conditions(*host.window, host.app);
        EXPECT_TRUE(now) << now.error().message;
        return now ? *now : Conditions{};
    }
    std::uint64_t revision(const EditorHandle& editor) const { return editor.read(host.app).buffer().version(); }
    std::uint64_t caret(const EditorHandle& editor) const { return editor.read(host.app).selections().primary().head; }
    fw::platform::TestPlatformWindow& platform_window() const
    {
        return static_cast<fw::platform::TestPlatformWindow&>(host.window->platform_window());
    }
    // Stops the editor paints from reaching the probe, so that a test fills the rings itself.
    void silence_paints() { host.app.set_global(editor::DiagnosticsPaintHook{}); }
    void change_config(const std::function<void(config::Config&)>& change)
    {
        auto& settings = host.app.global<settings::Settings>();
        auto config = settings.config();
        change(config);
        settings.set_config(config, std::nullopt, theme::Appearance::Dark);
    }

    // Runs the task's wait, a tick at a time, for at most `limit` of virtual time.
    template <class T>
    std::optional<Result<T>> await(fw::Task<Result<T>> task, fw::Clock::duration limit = 31s)
    {
        std::optional<Result<T>> got;
        auto done = std::move(task).then(host.app, [&](Result<T> result, fw::App&) { got = std::move(result); });
        const auto until = host.app.now() + limit;
        host.app.run_until_parked();
        while (!got && host.app.now() < until) {
            host.app.advance_clock(1ms);
            host.app.run_until_parked();
        }
        return got;
    }
    template <class T>
    std::string error_of(fw::Task<Result<T>> task)
    {
        auto got = await(std::move(task));
        if (!got)
            return "(still waiting)";
        return *got ? "(succeeded)" : got->error().message;
    }
    template <class T>
    static std::string error_of(const Result<T>& result)
    {
        return result ? "(succeeded)" : result.error().message;
    }

    workspace::test::WorkspaceWindow host;
    std::optional<InstantReceiver> first;
};

}  // namespace orv::diagnostics::driver::test
