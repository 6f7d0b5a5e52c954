/*
 * Puts elements made by a caller's function into a live test window and reads back what was drawn.
 * Drawn creates a Host, opens a window on it and runs the app until it is parked, so a test can
 * inspect the result as soon as the constructor returns. From there it looks up elements by id,
 * collects scene primitives, or sends a mouse press and release. Elements wired to a
 * RecordingPreview leave their requests there as strings, in the order they were made.
 */
#pragma once
// What the rendering tests share: a style in one of the program's themes, a preview that records
// what it is asked, and a window drawing elements made by a function.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/test_app.h"
#include "markdown/render/inlines.h"

namespace orv::markdown::test {

inline Style test_style(theme::Theme theme = theme::one_dark())
{
    Style style;
    style.text_font = {"DejaVu Sans", {}, {}, 400, settings::FontStyle::Upright};
    style.code_font = {"DejaVu Sans Mono", {}, {}, 400, settings::FontStyle::Upright};
    style.font_size = 16;
    style.code_size = 14;
    style.theme = std::make_shared<const theme::Theme>(std::move(theme));
    // An empty map instead of a null pointer: the style holds a valid map in which no reference
    // has a status. A test that wants status words replaces it.
    style.statuses = std::make_shared<const StatusMap>();
    style.scope = "test";
    return style;
}

struct RecordingPreview : PreviewActions {
    std::vector<std::string> calls;
    void open_link(const std::string& link, framework::App&) override { calls.push_back("link " + link); }
    void open_request(const TaskRef& reference, const std::optional<std::string>& link, framework::App&) override
    {
        calls.push_back("request " + std::to_string(reference.number) + (link ? " " + *link : ""));
    }
    void toggle_task(std::uint64_t line, framework::App&) override
    {
        calls.push_back("toggle " + std::to_string(line));
    }
    void open_file_at(const std::filesystem::path& path, std::uint64_t line, framework::App&) override
    {
        calls.push_back("file " + path.string() + ":" + std::to_string(line));
    }
    void begin_selection(std::shared_ptr<const std::string>, std::size_t start, std::size_t, std::size_t index,
                         int clicks, bool, framework::App&) override
    {
        // Start and index are added up to one position in the whole text: a double click at index
        // 3 of a piece starting at 10 is recorded as "select 13 x2".
        calls.push_back("select " + std::to_string(start + index) + " x" + std::to_string(clicks));
    }
    void drag_selection(std::size_t start, std::size_t, std::size_t index, framework::App&) override
    {
        calls.push_back("drag " + std::to_string(start + index));
    }
    // Every release counts as a click, so a test of links or check boxes is not held back by where
    // the press began.
    bool release_is_click(std::size_t, const framework::App&) const override { return true; }
};

// A window whose root draws, in a column of the given width, what `build` makes each frame.
struct Host {
    float width = 600;
    // Called again on every render, so whatever it captures by reference must outlive the window.
    std::function<std::vector<framework::AnyElement>(framework::Window&)> build;
    framework::Div render(framework::Window& window, framework::Context<Host>&)
    {
        return framework::div().flex_col().child(framework::div()
                                                     .id("doc")
                                                     .w(framework::px(width))
                                                     .text_size(framework::px(16))
                                                     .flex_col()
                                                     .children(build(window)));
    }
};

struct Drawn {
    // Declared first because view is created from it; members are destroyed in reverse, so the
    // entity handle goes before the app.
    framework::TestApp app;
    framework::Entity<Host> view;
    framework::Window* window = nullptr;

    explicit Drawn(std::function<std::vector<framework::AnyElement>(framework::Window&)> build, float width = 600)
        : view(app.new_entity<Host>([&](auto&) {
              return Host{width, std::move(build)};
          }))
    {
        // The root callback captures this, so a Drawn must stay where it was constructed.
        window = &app.open_test_window(
            {1000, 2000}, [this](framework::Window&, framework::App&) { return framework::AnyView(view); });
        app.run_until_parked();
    }
    // Gives the first element with the id, or null. The pointer refers to the window's own list,
    // so use it before causing another frame.
    const framework::ElementRecord* record(std::string_view id) const
    {
        for (const auto& record : window->elements())
            if (record.id == id)
                return &record;
        return nullptr;
    }
    framework::Bounds bounds(std::string_view id) const
    {
        const auto* found = record(id);
        // An unknown id yields an empty box at -1, -1, so a comparison fails where a null pointer
        // would crash.
        return found ? found->bounds : framework::Bounds{{-1, -1}, {0, 0}};
    }
    template <class P>
    std::vector<P> primitives() const
    {
        std::vector<P> found;
        for (const auto& layer : window->scene().layers())
            for (const auto& item : layer)
                if (const auto* primitive = std::get_if<P>(&item.primitive))
                    found.push_back(*primitive);
        return found;
    }
    // The colours of the glyph runs whose baselines start inside the bounds.
    std::vector<framework::Color> glyph_colors(framework::Bounds bounds) const
    {
        std::vector<framework::Color> colours;
        for (const auto& run : primitives<framework::GlyphRunPrimitive>())
            if (bounds.contains({run.origin.x + 0.5f, run.origin.y - 1}))
                colours.push_back(run.color);
        return colours;
    }
    // A press at one point and a release at another, as the user would.
    void press_and_release(framework::Point down, framework::Point up)
    {
        // The pointer moves only before the press; none of the way to the release point is
        // reported as movement.
        app.simulate_mouse_move(*window, down);
        app.simulate_input(*window, framework::MouseDownEvent{down, framework::MouseButton::Left, {}, 1});
        app.simulate_input(*window, framework::MouseUpEvent{up, framework::MouseButton::Left, {}, 1});
        app.run_until_parked();
    }
};

}  // namespace orv::markdown::test
