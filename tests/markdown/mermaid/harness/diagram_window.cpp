// Shows one diagram in a real window: `orv_diagram_window [--light] FILE` reads the diagram's
// source from FILE, lays it out as the preview would and shows it in a scrolling canvas in the
// program's dark theme, or its light one. Used under Xvfb.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "assets.h"
#include "config.h"
#include "framework/element.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "markdown/mermaid/diagram.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/style.h"
#include "settings.h"
#include "startup.h"
#include "support/embedded_assets.h"

namespace fw = orv::framework;
using namespace orv;
namespace mermaid = orv::markdown::mermaid;

namespace {

// The root view of the window. It reads the theme from the global settings when it renders, so
// those must be set before the window opens.
struct DiagramView {
    std::shared_ptr<const mermaid::Diagram> diagram;
    // Kept in the view and not made in render, so that the scroll position carries over from one
    // frame to the next.
    fw::ScrollHandle scroll = fw::make_scroll_handle();

    fw::Div render(fw::Window&, fw::Context<DiagramView>& cx)
    {
        const auto& theme = *cx.app().global<settings::Settings>().theme();
        const auto& drawn = diagram->layout();
        return fw::div()
            .id("diagram-scroll")
            .size_full()
            .flex_col()
            .bg(mermaid::style::background(theme))
            .overflow_y_scroll()
            .track_scroll(scroll)
            .padding(fw::px(24))
            .child(mermaid::diagram_canvas(diagram, {drawn.width, drawn.height + 8}));
    }
};

// Binary mode keeps the line endings as they are in the file. The result is empty only if the file
// cannot be opened; an empty file gives an empty string.
std::optional<std::string> read(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Measures with the given text system, so the diagram's fonts must have been added to it before.
// Of a parse error just the message is passed on.
Result<mermaid::layout::DiagramLayout> lay_out(std::string_view source, fw::TextSystem& text_system)
{
    auto parsed = mermaid::parse::parse(source);
    if (!parsed)
        return fail(parsed.error().message);
    mermaid::AppMeasure measure(text_system);
    if (const auto* flow = std::get_if<mermaid::parse::Diagram::Flow>(&parsed->value))
        return mermaid::layout::paint_flow(*flow, mermaid::layout::prepare_flow(*flow, measure));
    if (const auto* sequence = std::get_if<mermaid::parse::Diagram::Sequence>(&parsed->value))
        return mermaid::layout::layout_sequence(*sequence, measure);
    return mermaid::layout::layout_pie(std::get<mermaid::parse::Diagram::Pie>(parsed->value), measure);
}

}  // namespace

// Returns 2 for a missing argument, 1 if the file cannot be read or laid out, and otherwise what
// the event loop returns.
int main(int argc, char** argv)
{
    bool light = false;
    const char* path = nullptr;
    // Anything but --light is taken as the path, and the last one given wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--light") == 0)
            light = true;
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: orv_diagram_window [--light] FILE\n");
        return 2;
    }
    const auto source = read(path);
    if (!source) {
        std::fprintf(stderr, "Could not read %s\n", path);
        return 1;
    }

    // Comes before the app, whose dispatcher it makes, and so is also destroyed after it.
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    // The fonts have to be loaded before lay_out measures any text. One that fails is reported and
    // the run goes on without it.
    for (const auto* name : startup::diagram_fonts) {
        const auto font = assets::Assets::get(name);
        if (!font || !app.platform()->text_system().add_font(std::as_bytes(font->data)))
            std::fprintf(stderr, "Could not load %s\n", name);
    }
    // The theme's name and the appearance are chosen by the same flag, so that they agree.
    config::Config config;
    config.theme = light ? "one-light" : "one-dark";
    app.set_global(
        settings::Settings(config, std::nullopt, light ? theme::Appearance::Light : theme::Appearance::Dark));

    auto drawn = lay_out(*source, app.platform()->text_system());
    if (!drawn) {
        std::fprintf(stderr, "%s: %s\n", path, drawn.error().message.c_str());
        return 1;
    }
    std::printf("%zu primitives, %.0f x %.0f\n", drawn->prims.size(), drawn->width, drawn->height);
    // Output to a pipe or file is buffered; flushing lets a reader see this line while the window
    // is still open.
    std::fflush(stdout);
    auto view = app.new_entity<DiagramView>(
        [&](auto&) { return DiagramView{std::make_shared<const mermaid::Diagram>(std::move(*drawn))}; });

    fw::WindowOptions options;
    options.title = "Orv diagram";
    options.size = {1400, 900};
    app.open_window(options, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    return loop.run();
}
