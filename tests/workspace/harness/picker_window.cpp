// Opens one window with a key-binding tab in a pane and, over it, a picker whose rows are every
// path under the folder given on the command line; prints each confirmation on standard output.
// Escape closes the picker and leaves the tab. Used to drive both with real keys under a display:
// `orv_picker_window /usr`.

#include <cstdio>
#include <filesystem>

#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "support/embedded_assets.h"
#include "ui/icons.h"
#include "workspace/keymap_view/keymap_view.h"
#include "workspace/pane_host.h"
#include "workspace/picker/picker.h"

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace orv;
using workspace::picker::Picker;

namespace {

// Lists files and folders below root in the order the file system gives them, which is not sorted.
// The position in this list is the number a confirmation prints.
std::vector<workspace::picker::PickerItem> paths_under(const fs::path& root)
{
    std::vector<workspace::picker::PickerItem> items;
    std::error_code error;
    // Folders that may not be read are passed over. Links to folders are listed but not entered,
    // which is the iterator's default and keeps a link cycle from running forever. A root that
    // can't be opened sets `error` and gives an empty list.
    auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
    // Advancing with an error code avoids an exception; a failure midway ends the walk and keeps
    // the paths found so far.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Worked out from the text of the paths alone, without resolving links: /usr/bin/env under
        // /usr becomes bin/env.
        const auto relative = it->path().lexically_relative(root);
        workspace::picker::PickerItem item{relative.string()};
        item.icon = std::string(ui::icon_for_path(relative));
        items.push_back(std::move(item));
    }
    return items;
}

// The pane, with the modal picker over it while there is one.
struct Root {
    fw::Entity<workspace::pane::Pane> pane;
    std::optional<fw::Entity<Picker>> picker;
    // Listens to the picker's event and is cleared together with `picker`.
    fw::Subscription dismissed;
    fw::Div render(fw::Window&, fw::Context<Root>&)
    {
        // The pane fills the window as the first child. The picker is added after it and
        // positioned absolutely, so it lies over the pane, 60 px from the top, without taking
        // space from it.
        auto root = fw::div().id("root").size_full().child(fw::div().size_full().child_view(pane));
        if (picker) {
            std::move(root).child(fw::div()
                                      .absolute()
                                      .inset({fw::px(60), fw::px(0), fw::auto_length(), fw::px(0)})
                                      .flex_col()
                                      .items(fw::Align::Center)
                                      .child_view(*picker));
        }
        return root;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("Usage: orv_picker_window FOLDER\n", stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    // The whole tree is walked before the window opens, so a large folder delays the start. The
    // count is printed here because the items are later moved into the picker.
    auto items = paths_under(folder);
    std::printf("%zu paths under %s\n", items.size(), folder.c_str());
    std::fflush(stdout);

    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(4));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    workspace::test::install_app(app);

    fw::WindowOptions options;
    options.title = "Orv picker";
    options.size = {1200, 800};
    std::optional<fw::Entity<Root>> root;
    auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        auto pane = a.new_entity<workspace::pane::Pane>([&](auto&) { return workspace::pane::Pane(w); });
        // Starts without a picker, which needs the finished window and is added below.
        root = a.new_entity<Root>([&](auto&) { return Root{pane, std::nullopt, {}}; });
        return fw::AnyView(*root);
    });
    auto view =
        app.new_entity<workspace::KeymapView>([&](auto& cx) { return workspace::KeymapView::create(window, cx); });
    root->update(app, [&](Root& state, fw::Context<Root>& cx) {
        state.pane.update(app, [&](workspace::pane::Pane& pane, auto& pane_cx) {
            // The tab is added without focus because the keys are meant for the picker's query
            // field, which gets the focus further down.
            pane.add_item(workspace::pane::ItemView::create(
                              workspace::pane::Item::of(workspace::pane::ItemKind::KeymapView, view)),
                          workspace::pane::Focus::No, pane_cx);
        });
        auto picker = cx.new_entity<Picker>([&](Picker::Cx& picker_cx) {
            // Prints the item's index, not its path, for example "confirm 12 split 'lib'". It
            // closes nothing itself; the picker leaves the window through the subscription below.
            auto on_confirm = [](std::size_t item, workspace::picker::Split split, const std::string& query,
                                 fw::Window&, fw::App&) {
                std::printf("confirm %zu%s '%s'\n", item, split == workspace::picker::Split::Yes ? " split" : "",
                            query.c_str());
                std::fflush(stdout);
            };
            return Picker::create("Search files by name", std::move(items), on_confirm, window, picker_cx);
        });
        // The event's content is not looked at: whichever event the picker sends is taken as a
        // dismissal.
        state.dismissed = cx.subscribe(
            picker, [&window](Root& self, const workspace::picker::PickerEvent&, fw::Context<Root>& root_cx) {
                std::puts("dismissed");
                std::fflush(stdout);
                self.picker.reset();
                self.dismissed = {};
                // Focus has to move on, as the query field that held it is gone with the picker.
                // front() relies on the key-binding tab still being in the pane.
                window.focus(self.pane.read(root_cx).items().front().item.focus_handle(root_cx.app()));
                root_cx.notify();
            });
        state.picker = picker;
        // The picker is stored first, so the next render includes it, and then its query field
        // takes the focus so that typing filters at once.
        window.focus(picker.read(app).query_focus_handle(app));
        cx.notify();
    });
    return loop.run();
}
