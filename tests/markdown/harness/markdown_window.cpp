// Opens one window drawing a sample Markdown document through the block renderer, in the
// program's dark theme or, with --light, its light one: every kind of block it draws, links,
// marks, tags, footnotes, callouts, a local and a remote image, and reference chips whose
// statuses come from a fixed map. Clicked links are printed on standard output.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "markdown/parse.h"
#include "markdown/render/render.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "ui/icons.h"

// After the program's headers: Qt's keyword macros would rewrite them.
#include <QImage>
#include <QPainter>

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace orv;

namespace {

constexpr std::string_view sample = R"(---
title: Sample
tags: [render, check]
---

# Drawing Markdown

A paragraph with **bold**, *italic*, ~~struck~~, `code`, a [link](https://example.com), a
[[Wiki Page]], ==marked text==, a #tag and a footnote[^1]. A hard break ends this line\
and this one wraps when the window is narrow enough to need it, which it often is.

## References

Request #12 is waiting, #14 was merged, commit abc1234 is on a branch and
[the fix in deadbee](https://example.com/commit/deadbee) is linked.

### A quote

> Quoted text is muted.
>
> > And may nest.

#### Callouts

> [!warning]
> Be careful with this.

> [!tip] A custom title
> Tips are green.

> [!example]

##### Level five

###### Level six

---

<!-- raw HTML stays as written -->

![A local picture](sample.png)

![A remote picture](https://example.com/never-fetched.png)

![](missing.png)

- [ ] Review #12
- [x] Ship abc1234

```cpp
int main() { return 0; }
```

[^1]: The footnote's text.
)";

struct Preview : markdown::PreviewActions {
    void open_link(const std::string& link, fw::App&) override { say("link " + link); }
    void open_request(const markdown::TaskRef& reference, const std::optional<std::string>& link, fw::App&) override
    {
        say("request " + std::to_string(reference.number) + (link ? " " + *link : ""));
    }
    void toggle_task(std::uint64_t line, fw::App&) override { say("toggle " + std::to_string(line)); }
    void open_file_at(const fs::path& path, std::uint64_t line, fw::App&) override
    {
        say("file " + path.string() + ":" + std::to_string(line));
    }
    // The harness draws no selection content, so nothing here is selectable.
    void begin_selection(std::shared_ptr<const std::string>, std::size_t, std::size_t, std::size_t, int, bool,
                         fw::App&) override
    {
    }
    void drag_selection(std::size_t, std::size_t, std::size_t, fw::App&) override {}
    bool release_is_click(std::size_t, const fw::App&) const override { return false; }
    static void say(const std::string& what)
    {
        std::printf("%s\n", what.c_str());
        std::fflush(stdout);
    }
};

struct Root {
    markdown::Doc doc;
    markdown::Style style;
    markdown::ListItem chips;
    fw::ScrollHandle scroll = fw::make_scroll_handle();
    fw::Div render(fw::Window& window, fw::Context<Root>&)
    {
        const auto& theme = *style.theme;
        std::vector<fw::AnyElement> blocks;
        for (std::size_t i = 0; i < doc.blocks.size(); ++i)
            blocks.push_back(markdown::render_block_at(doc.blocks[i], style, std::to_string(i), 0, i == 0, window));
        blocks.push_back(fw::into_any(fw::div().flex_row().gap(fw::px(6)).children(
            markdown::task_chips(chips, style, "chips", window.rem_size()))));
        return fw::div()
            .id("root")
            .size_full()
            .bg(markdown::color_of(theme.editor_background))
            .text_color(markdown::color_of(theme.text))
            .font_family(style.text_font.families())
            .text_size(fw::px(style.font_size))
            .child(fw::div()
                       .id("page")
                       .size_full()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .padding(fw::px(24))
                       .flex_col()
                       .children(std::move(blocks)));
    }
};

void write_sample_picture(const fs::path& path)
{
    QImage image(240, 120, QImage::Format_ARGB32);
    image.fill(QColor(0x3b, 0x82, 0xf6));
    QPainter painter(&image);
    painter.setBrush(QColor(0xf5, 0x9e, 0x0b));
    painter.drawEllipse(QRect(80, 20, 80, 80));
    painter.end();
    image.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool light = argc > 1 && std::string_view(argv[1]) == "--light";
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(4));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());

    const auto folder = fs::temp_directory_path() / "orv-markdown-window";
    fs::create_directories(folder);
    write_sample_picture(folder / "sample.png");

    config::Config config;
    config.theme = light ? "one-light" : "one-dark";
    const settings::Settings settings(std::move(config), std::nullopt,
                                      light ? theme::Appearance::Light : theme::Appearance::Dark);
    markdown::Style style;
    style.text_font = settings.ui_font();
    style.code_font = settings.editor_font();
    style.font_size = settings.ui_text_size();
    style.code_size = settings.editor_text_size();
    style.theme = settings.theme();
    style.base_dir = folder;
    style.scope = "harness";
    style.visual_layouts = std::make_shared<markdown::VisualLayouts>();
    markdown::StatusMap statuses;
    statuses.insert_or_assign(markdown::TaskRef::Pr(12), markdown::TaskStatus{markdown::TaskStatus::Request{
                                                             "Render Markdown blocks with their chips",
                                                             "CHANGES_REQUESTED", false, markdown::PrState::Open}});
    statuses.insert_or_assign(markdown::TaskRef::Pr(14),
                              markdown::TaskStatus{markdown::TaskStatus::Request{"Parse the document model", "APPROVED",
                                                                                 false, markdown::PrState::Merged}});
    statuses.insert_or_assign(markdown::TaskRef::Commit("abc1234"),
                              markdown::TaskStatus{markdown::TaskStatus::Commit{"abc1234", "Wrap runs", true, false}});
    statuses.insert_or_assign(markdown::TaskRef::Commit("deadbee"),
                              markdown::TaskStatus{markdown::TaskStatus::Missing{}});
    style.statuses = std::make_shared<const markdown::StatusMap>(std::move(statuses));
    const auto preview = std::make_shared<Preview>();
    style.preview = preview;

    auto doc = markdown::parse_with_roots(sample, std::make_shared<markdown::HighlightCache>(), {});
    markdown::ListItem chips;
    chips.line = 1000;
    chips.task_refs = {markdown::TaskRef::Pr(12), markdown::TaskRef::Pr(14), markdown::TaskRef::Commit("abc1234")};

    fw::WindowOptions options;
    options.title = "Orv Markdown";
    options.size = {900, 1000};
    app.open_window(options, [&](fw::Window&, fw::App& a) {
        return fw::AnyView(a.new_entity<Root>([&](auto&) { return Root{std::move(doc), style, chips}; }));
    });
    return loop.run();
}
