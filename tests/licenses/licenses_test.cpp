/*
 * Opens the licences window over a small made-up catalogue and checks what it lists, shows and
 * copies. The host builds projects from the catalogue, hands both to the view and keeps a handle
 * to it, so a test can compare the view's state with the texts that were drawn. Tests type, click
 * or press keys, then run the app until it is idle before they read results that depend on a new
 * drawing. A fresh host per test, and per search case, keeps one filter or selection from leaking
 * into the next.
 */
#include "licenses/licenses.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/platform/test_platform.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"

namespace orv::licenses {
namespace {

namespace fw = orv::framework;

// Four projects; "tree-sitter" has two components, the second without a version.
Catalog small_catalog()
{
    Catalog catalog;
    // The blank line inside the MIT text matters: the window draws its two paragraphs as separate
    // texts, while the clipboard keeps the break.
    catalog.licenses = {{"MIT", "Permission is granted.\n\nNo warranty."}, {"Zlib", "zlib terms"}};
    catalog.components = {
        {"tree-sitter",
         "0.25",
         "https://ts.example",
         "https://ts.example/src",
         "Parsing runtime",
         {{"Copyright Max", "", 0}},
         {"Notice one"}},
        {"Zstd", "1.5", "https://z.example", "https://z.example/src", "Compression", {{"", "", 1}}, {}},
        {"tree-sitter",
         "",
         "https://ts2.example",
         "https://ts2.example/src",
         "Bindings",
         {{"Copyright Max", "", 0}},
         {"Notice one", "Notice two"}},
        {"tree-sitter-rust",
         "0.24",
         "https://tsr.example",
         "https://tsr.example/src",
         "Rust grammar",
         {{"", "", 0}},
         {}},
        {"fmt", "9", "https://fmt.example", "https://fmt.example/src", "Formatting", {{"", "", 0}}, {}},
    };
    return catalog;
}

// Member order matters: projects is built from catalog, so catalog must be initialised first, and
// view is destroyed before the app it belongs to.
struct WindowHost {
    fw::TestApp app;
    Catalog catalog = small_catalog();
    std::vector<Project> projects = build_projects(catalog);
    fw::Window* window = nullptr;
    fw::Entity<Licenses> view;

    WindowHost()
    {
        app.set_key_platform(fw::KeyPlatform::Linux);
        actions::register_all(app.actions());
        keymap::install({}, app);
        app.set_global(settings::Settings({}, std::nullopt, theme::Appearance::Dark));
        window = &app.open_test_window({1000, 740}, [this](fw::Window& w, fw::App& a) {
            // The handle is stored in the host as well as given to the window, since state() reads
            // the view through it.
            view = a.new_entity<Licenses>(
                [&](Licenses::Cx& cx) { return Licenses::create_over(catalog, projects, w, cx); });
            return fw::AnyView(view);
        });
        app.run_until_parked();
    }
    const Licenses& state() const { return view.read(app); }
    bool shows(std::string_view id) const { return window->element_bounds(id).has_value(); }
    // The texts drawn inside the element, joined by "|".
    std::string texts(std::string_view id) const
    {
        std::string out;
        std::optional<std::size_t> depth;
        for (const auto& record : window->elements()) {
            if (!depth) {
                if (record.id == id)
                    depth = record.depth;
                // The element's own record is skipped, so its own text is not part of the result.
                continue;
            }
            // A record no deeper than the element lies outside it. With depths 2, 3, 4, 3, 2 and
            // the element first, the middle three are read and the last one stops the loop.
            if (record.depth <= *depth)
                break;
            if (!record.text.empty())
                out += (out.empty() ? "" : "|") + record.text;
        }
        return out;
    }
    std::string name_of(std::size_t project) const { return catalog.components[projects[project].components[0]].name; }
};

TEST(LicensesWindow, OpensWithTheSearchFocusedEveryProjectListedAndTheFirstShown)
{
    WindowHost host;
    EXPECT_TRUE(host.window->is_focused(host.state().search().read(host.app).focus_handle()));
    EXPECT_EQ(host.state().filtered(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(host.state().selected(), std::optional<std::size_t>(0));
    EXPECT_TRUE(host.shows("copy-license-notices"));
    EXPECT_TRUE(host.shows("license-project-3"));
    EXPECT_EQ(host.texts("license-footer"), "4 projects");
    // The description comes from the first tree-sitter component; "Bindings" from the second is
    // absent. The notices of both are shown, with the shared one once.
    EXPECT_EQ(host.texts("license-document"),
              "tree-sitter|Parsing runtime|Project website|Source|Notice one|Notice two|MIT|Copyright Max|"
              "Permission is granted.|No warranty.");
}

TEST(LicensesWindow, SearchTrimsIgnoresCaseAndSaysWhenNothingMatches)
{
    const struct {
        std::string_view typed;
        // These are project numbers, not row positions: "rust" leaves one row, yet the entry is 2.
        // Blank input trims to nothing and so keeps the full list.
        std::vector<std::size_t> filtered;
    } cases[] = {
        {"   ", {0, 1, 2, 3}}, {"TREE", {0, 2}}, {" zst ", {1}}, {"rust", {2}}, {"nothing", {}},
    };
    for (const auto& c : cases) {
        WindowHost host;
        host.app.simulate_typing(*host.window, c.typed);
        host.app.run_until_parked();
        EXPECT_EQ(host.state().filtered(), c.filtered) << c.typed;
        // The selection moves to the first match, so " zst " selects project 1, and no match
        // leaves nothing selected.
        const auto first = c.filtered.empty() ? std::nullopt : std::optional(c.filtered.front());
        EXPECT_EQ(host.state().selected(), first) << c.typed;
        EXPECT_EQ(host.shows("copy-license-notices"), !c.filtered.empty()) << c.typed;
        const auto sidebar = host.texts("license-sidebar");
        // Comparing two booleans checks both directions: the message appears when the list is
        // empty and is absent otherwise.
        EXPECT_EQ(sidebar.find("No matching projects") != std::string::npos, c.filtered.empty()) << c.typed;
        EXPECT_EQ(host.texts("license-footer"), std::to_string(c.filtered.size()) + " projects") << c.typed;
        EXPECT_EQ(host.texts("license-document").empty(), c.filtered.empty()) << c.typed;
    }
}

TEST(LicensesWindow, CopiesEveryComponentOfTheProjectAndResetsOnAnotherRow)
{
    WindowHost host;
    host.app.simulate_click(*host.window, "copy-license-notices");
    host.app.run_until_parked();
    const auto copied = host.app.test_platform().read_from_clipboard();
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->text, "tree-sitter\n\nParsing runtime\n\n"
                            "https://ts.example\n\n"
                            "Version 0.25\nhttps://ts.example/src\n\n"
                            "https://ts2.example/src\n\n"
                            "Notice one\n\nNotice two\n\n"
                            "MIT\n\nCopyright Max\n\nPermission is granted.\n\nNo warranty.\n\n");
    EXPECT_TRUE(host.state().copied());
    host.app.simulate_click(*host.window, "license-project-1");
    host.app.run_until_parked();
    EXPECT_EQ(host.state().selected(), std::optional<std::size_t>(1));
    // Choosing another row clears the copied mark, while the filter still lists four projects.
    EXPECT_FALSE(host.state().copied());
    EXPECT_EQ(host.state().filtered().size(), 4u);
}

}  // namespace
}  // namespace orv::licenses

namespace orv::licenses {
namespace {

TEST(LicensesWindow, CtrlFFocusesTheSearchAndCtrlWClosesFromAnywhere)
{
    WindowHost host;
    const auto search = host.state().search().read(host.app).focus_handle();
    // Focus starts in the search, so it is first moved to the view itself; otherwise the check
    // after ctrl-f would pass without the key doing anything.
    host.window->focus(host.state().focus_handle());
    host.app.simulate_keystrokes(*host.window, "ctrl-f");
    EXPECT_TRUE(host.window->is_focused(search));
    // Moved away again, so that ctrl-w is tried with the focus outside the search field.
    host.window->focus(host.state().focus_handle());
    host.app.simulate_keystrokes(*host.window, "ctrl-w");
    host.app.run_until_parked();
    EXPECT_TRUE(host.app.windows().empty());
}

}  // namespace
}  // namespace orv::licenses
