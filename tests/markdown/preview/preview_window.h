/*
 * Builds an app, a window, an editor and a Markdown preview of it, so that a test can change one
 * side and read the result on the other. The constructor makes them in the order they need each
 * other and puts the preview under the window's root last. Changes go through entity updates;
 * caret_at, emit and with then run the queued work, while a change of text also needs settle
 * before its parse shows. The helpers that read start no work of their own.
 */
#pragma once
// A test window that shows one preview of an editor, and the steps its tests drive it with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "actions.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "markdown/preview/preview.h"
#include "settings.h"

namespace orv::markdown::fixture {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using workspace::GitTrustScope;

// A window whose root shows the preview beside nothing else, at a width the test can change.
struct Host;
struct Host {
    // Empty while the window opens, because the preview is made with that window; until then the
    // root draws an empty column.
    std::optional<fw::Entity<MarkdownPreview>> preview;
    float width = 1000;
    fw::Div render(fw::Window&, fw::Context<Host>&)
    {
        auto column = fw::div().id("host").flex_col().h_full().w(fw::px(width));
        if (preview)
            return fw::div().size_full().flex_row().child(std::move(column).child_view(*preview));
        return fw::div().size_full().flex_row().child(std::move(column));
    }
};

struct Options {
    std::string text = "# Title\n\nBody.\n";
    std::optional<fs::path> path;
    std::optional<fs::path> project_root;
    GitTrustScope trust;
    bool read_only = false;
    bool reading = false;
};

struct PreviewWindow {
    fw::TestApp app;
    fw::Entity<Host> host;
    fw::Window* window = nullptr;
    fw::Entity<editor::Editor> editor;
    fw::Entity<MarkdownPreview> preview;

    // With `settle` false the test gets the window before the pause for the first parse has been
    // waited out.
    explicit PreviewWindow(Options options = {}, bool settle = true)
        : host(app.new_entity<Host>([](auto&) { return Host{}; }))
    {
        app.set_key_platform(fw::KeyPlatform::Linux);
        actions::register_all(app.actions());
        keymap::install(config::Config{}, app);
        app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        // The callback reads `host` through `this`, so `host` is made first, in the initializer
        // list, and the callback is tied to this object's address.
        window = &app.open_test_window({1000, 700}, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
        editor = app.new_entity<editor::Editor>([&](editor::Editor::Cx& cx) {
            text::Buffer buffer(options.text);
            if (options.path)
                buffer.set_path(*options.path);
            auto state = editor::Editor::with_buffer(std::move(buffer), syntax::LanguageId::Markdown,
                                                     editor::EditorMode::full(), *window, cx);
            state.set_read_only(options.read_only);
            if (options.read_only)
                state.set_title_override("Orv 0.13 release notes");
            return state;
        });
        preview = app.new_entity<MarkdownPreview>([&](MarkdownPreview::Cx& cx) {
            auto state = MarkdownPreview::create(editor, options.project_root, options.trust, *window, cx);
            state.set_reading_view(options.reading);
            return state;
        });
        host.update(app, [&](Host& state, auto& cx) {
            state.preview = preview;
            cx.notify();
        });
        if (settle)
            this->settle();
    }

    // Runs the jobs and waits out the pause before a parse is shown.
    void settle()
    {
        // The first run lets the work reach its timer, the clock then passes that timer, and the
        // second run does what it released. Advancing first would move the clock before the timer
        // was set.
        app.run_until_parked();
        app.advance_clock(parse_settle);
        app.run_until_parked();
    }
    const MarkdownPreview& state() const { return preview.read(app); }
    std::string shown() const { return *state().source(); }
    // Leaves the queued work unrun, unlike the steps below, so a test can look at the moment
    // between a keystroke and its parse.
    void type(std::string_view text)
    {
        editor.update(app, [&](editor::Editor& e, editor::Editor::Cx& cx) { e.insert(text, cx); });
    }
    void caret_at(std::size_t offset)
    {
        editor.update(app, [&](editor::Editor& e, editor::Editor::Cx& cx) {
            e.select({text::Selection{.anchor = offset, .head = offset}}, 0, cx);
        });
        app.run_until_parked();
    }
    template <class E>
    void emit(E event)
    {
        editor.update(app, [&](editor::Editor&, editor::Editor::Cx& cx) { cx.emit(editor::EditorEvent{event}); });
        app.run_until_parked();
    }
    template <class F>
    void with(F f)
    {
        preview.update(app, [&](MarkdownPreview& state, MarkdownPreview::Cx& cx) { f(state, cx); });
        app.run_until_parked();
    }
    // Where the list's top is, in pixels from its start.
    double scroll_px() const
    {
        const auto& list = *state().list_state();
        const auto top = list.logical_scroll_top();
        // With 240 px of items above and the top 15 px into its item, this gives 255.
        return list.heights().top(top.item) + top.offset_in_item;
    }
    fw::Bounds bounds(std::string_view id) const
    {
        // The first record with the id wins. An id that was not drawn gives a corner at -1, -1 and
        // no size, which differs from an empty element at the origin.
        for (const auto& record : window->elements())
            if (record.id == id)
                return record.bounds;
        return {{-1, -1}, {0, 0}};
    }
    std::string block_id(std::size_t i) const
    {
        // Entity 12 and block 3 give "preview-12-block-3".
        return "preview-" + std::to_string(static_cast<std::uint64_t>(preview.id())) + "-block-" + std::to_string(i);
    }
};

}  // namespace orv::markdown::fixture
