/*
 * Puts an editor in a test window so that tests can drive it with keystrokes or dispatched actions
 * and read back what was drawn. A stroke goes through the key map to the focused editor, and an
 * action the editor declines goes on to Host, which writes it to its log. ViewHarness prepares the
 * actions, key map and settings first, then makes the host, the window and the editor, in that
 * order. Its focus, select and keys helpers run pending work before they return; update does not,
 * so a test that looks at the frame afterwards has to do so itself.
 */
#pragma once
// An editor shown through its view in a test window, with the real action catalogue and the
// default key map, inside an owner that can take the actions the editor passes on.

#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"

namespace orv::editor::test {

// The owner: key context "Picker" around the editor, logging what reaches its own handlers.
struct Host {
    // Empty at first: the editor needs a window to be created, and that window already shows this
    // host.
    std::optional<framework::Entity<Editor>> editor;
    std::vector<std::string> log;

    framework::Div render(framework::Window& window, framework::Context<Host>& cx)
    {
        // Makes a handler that logs a fixed text. It holds the host weakly, so handlers stored in
        // the element tree do not keep the host alive.
        const auto note = [self = cx.weak_entity()](std::string what) {
            return [self, what](const auto&, framework::Window&, framework::App& app) {
                self.update(app, [&](Host& host, auto&) { host.log.push_back(what); });
            };
        };
        auto root = framework::div()
                        .id("host")
                        .key_context("Picker")
                        .size_full()
                        .on_action<actions::editor::MoveUp>(note("host move-up"))
                        .on_action<actions::editor::Tab>(note("host tab"))
                        .on_action<actions::editor::Find>(note("host find"))
                        .on_action<actions::editor::ReplaceNext>(note("host replace-next"))
                        .on_action<actions::picker::SelectPrevious>(note("host select-previous"))
                        .on_action<actions::picker::SelectNext>(note("host select-next"));
        if (editor)
            std::move(root).child(EditorView{*editor}.render(window, cx.app()));
        return root;
    }
};

struct ViewHarness {
    // Declared first and so destroyed last, after the entity handles below.
    framework::TestApp app;
    framework::Window* window = nullptr;
    framework::Entity<Host> host;
    framework::Entity<Editor> editor;

    explicit ViewHarness(std::string_view text, EditorMode mode = EditorMode::full(), config::Config config = {},
                         framework::Size size = {900, 600})
    {
        // Fixed so that strokes written with "secondary" do not depend on the machine that runs
        // the tests.
        app.set_key_platform(framework::KeyPlatform::Linux);
        actions::register_all(app.actions());
        keymap::install(config, app);
        // Moves config away, so the key map, which reads it too, is installed before this.
        app.set_global(settings::Settings(std::move(config), std::nullopt, theme::Appearance::Dark));
        host = app.new_entity<Host>([](auto&) { return Host{}; });
        // The callback reads host through this, so the harness must stay at its address while the
        // window can still draw.
        window = &app.open_test_window(
            size, [this](framework::Window&, framework::App&) { return framework::AnyView(host); });
        editor = app.new_entity<Editor>([&](framework::Context<Editor>& cx) {
            return Editor::with_buffer(text::Buffer(text), syntax::LanguageId::PlainText, mode, *window, cx);
        });
        host.update(app, [&](Host& h, auto& cx) {
            h.editor = editor;
            // Asks for a new render of the host, now with the editor inside it; the focus call
            // below then lets that work run.
            cx.notify();
        });
        focus(editor);
    }

    void focus(const framework::Entity<Editor>& target)
    {
        window->focus(target.read(app).focus_handle());
        app.run_until_parked();
    }
    bool focused(const framework::Entity<Editor>& target) const
    {
        return window->is_focused(target.read(app).focus_handle());
    }
    void keys(std::string_view strokes)
    {
        app.simulate_keystrokes(*window, strokes);
        app.run_until_parked();
    }
    template <class F>
    decltype(auto) update(F&& f)
    {
        // The trailing decltype(auto) passes on what f returns unchanged, references included.
        return editor.update(app,
                             [&](Editor& e, framework::Context<Editor>& cx) -> decltype(auto) { return f(e, cx); });
    }
    const Editor& read() const { return editor.read(app); }
    void select(std::uint64_t anchor, std::uint64_t head)
    {
        // Replaces all selections with one that has no goal, so a following vertical move starts
        // from its real column.
        update([&](Editor& e, auto& cx) { e.select({text::Selection{std::nullopt, anchor, head}}, 0, cx); });
        app.run_until_parked();
    }
    std::vector<std::string> host_log() const { return host.read(app).log; }
    // The texts drawn in the last frame, in paint order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (const auto& record : window->elements()) {
            if (record.kind == "text")
                found.push_back(record.text);
        }
        return found;
    }
    // An element with no bounds in the last frame was not drawn. An id that nothing uses also
    // gives false.
    bool shows(std::string_view id) const { return window->element_bounds(id).has_value(); }
};

}  // namespace orv::editor::test
