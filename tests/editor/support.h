/*
 * Sets up a test app with settings, a window and one editor, and records what that editor emits.
 * The constructor installs the settings, opens a window over an empty view and hands over to
 * open(), which builds the editor and subscribes to it. From there a test changes the editor
 * through update() or select() and checks read(), text() or event_names(). The log in events is
 * emptied after opening and after select(), so it holds what happened since.
 */
#pragma once
// An editor inside a test app with the settings global in place, and a log of its events.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "settings.h"

namespace orv::editor::test {

struct Blank {
    framework::Div render(framework::Window&, framework::Context<Blank>&) { return framework::div().size_full(); }
};

// The event's position in EditorEvent, as a short name.
inline std::string event_name(const EditorEvent& e)
{
    // The order has to match the alternatives of EditorEvent, since index() is used directly:
    // index 4 gives "moved". An index beyond these twelve names would read past the end of the
    // array.
    static constexpr const char* names[] = {"edits",  "merged", "changed", "status",   "moved",     "enter",
                                            "cancel", "saved",  "disk",    "focus-in", "focus-out", "scrolled"};
    return names[e.index()];
}

struct Harness {
    framework::TestApp app;
    framework::Window* window = nullptr;
    framework::Entity<Editor> editor;
    std::vector<EditorEvent> events;
    framework::Subscription subscription;

    explicit Harness(std::string_view text = "", EditorMode mode = EditorMode::full(),
                     syntax::LanguageId language = syntax::LanguageId::PlainText, config::Config config = {})
        : Harness(nullptr, text, mode, language, std::move(config))
    {
    }
    // `prepare` runs before the window opens: another platform can go in only then.
    Harness(const std::function<void(framework::TestApp&)>& prepare, std::string_view text,
            EditorMode mode = EditorMode::full(), syntax::LanguageId language = syntax::LanguageId::PlainText,
            config::Config config = {})
    {
        if (prepare)
            prepare(app);
        app.set_global(settings::Settings(std::move(config), std::nullopt, theme::Appearance::Dark));
        auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
        window = &app.open_test_window(
            {400, 300}, [blank](framework::Window&, framework::App&) { return framework::AnyView(blank); });
        open(text::Buffer(text), mode, language);
    }

    // Replaces the current editor. Tests that install a HighlighterSource call this afterwards,
    // because the constructor has already built an editor before they can do so.
    void open(text::Buffer buffer, EditorMode mode = EditorMode::full(),
              syntax::LanguageId language = syntax::LanguageId::PlainText)
    {
        editor = app.new_entity<Editor>([&](framework::Context<Editor>& cx) {
            return Editor::with_buffer(std::move(buffer), language, mode, *window, cx);
        });
        // The callback keeps this, so the Harness must stay at its address while subscribed.
        subscription = app.subscribe(editor, [this](const EditorEvent& e, framework::App&) { events.push_back(e); });
        events.clear();
    }

    // decltype(auto) on both the method and the lambda passes on exactly what f returns, so a
    // reference is not turned into a copy here.
    template <class F>
    decltype(auto) update(F&& f)
    {
        return editor.update(app,
                             [&](Editor& e, framework::Context<Editor>& cx) -> decltype(auto) { return f(e, cx); });
    }
    const Editor& read() const { return editor.read(app); }
    std::string text() const { return read().buffer().text().to_string(); }
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (const auto& e : events)
            names.push_back(event_name(e));
        return names;
    }
    // Clears the log last, so that selections made as setup do not show among the events a test
    // checks.
    void select(std::vector<text::Selection> selections, std::uint64_t primary = 0)
    {
        update([&](Editor& e, auto& cx) { e.select(std::move(selections), primary, cx); });
        events.clear();
    }
};

inline text::Selection caret(std::uint64_t at) { return {std::nullopt, at, at}; }
inline text::Selection range(std::uint64_t anchor, std::uint64_t head) { return {std::nullopt, anchor, head}; }

}  // namespace orv::editor::test
