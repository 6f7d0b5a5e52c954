/*
 * Checks the program's menus from two sides: as item lists held by a test platform, and as a bar
 * drawn and worked by mouse and keys inside a workspace window. MenusFixture wires the menus,
 * handlers and window services into a test App, and MenuBarWindow adds an open window with one
 * file in an editor. A test sends input, lets the app run until it is parked, and then reads
 * windows, prompts, menu state or text. That draining step matters because handlers may defer
 * their work, as Quit does. The keyboard tables start from a fresh window for each case, so no
 * open menu or focus carries over.
 */
#include "menus/menus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "actions.h"
#include "application/app_fixture.h"
#include "framework/key_text.h"
#include "framework/platform/test_platform.h"
#include "keymap.h"
#include "licenses/catalog.h"
#include "settings.h"
#include "workspace_window.h"

namespace orv::menus {
namespace {

namespace fw = orv::framework;

// The fixture's App with the program's menus, handlers and window services.
struct MenusFixture : test::AppFixture {
    // Goes up when the shell's quit callback runs, so a test can see whether and when quitting
    // happened without the process ending.
    int quits = 0;
    // The callbacks stand in for the real program's: count a quit, find the workspace of a window,
    // and open a new workspace window. The last passes on the root and the trust scope but an
    // empty file list, which is why a new window starts without tabs.
    Shell shell{[this](fw::App&) { ++quits; },
                [](fw::WindowId window, const fw::App& app) { return workspace_of(window, app); },
                [](std::optional<std::filesystem::path> root, workspace::GitTrustScope trust, fw::App& app) {
                    (void)open_workspace_window_with_focus(std::move(root), {}, std::nullopt, std::move(trust), true,
                                                           app);
                }};
    // The workspace services go into the app as a global before any test opens a window. The menus
    // are given as a function of the app, so they are built through it when asked for and not
    // captured here as a finished list.
    MenusFixture()
    {
        workspace::WorkspaceServices services;
        services.windows = std::make_shared<WorkspaceWindows>();
        services.menus = [](fw::App& a) { return build(a); };
        app.set_global(std::move(services));
        install(app, shell);
        install_new_window(app, shell);
    }
    // Takes the path a platform menu choice takes: the action is built from its registered name,
    // handed to the test platform, and the app is drained so its effects can be checked on return.
    void choose(std::string_view action)
    {
        auto built = app.actions().build(action);
        // A fatal assertion returns only from this helper, so after an unknown action name the
        // calling test still goes on to its own checks.
        ASSERT_TRUE(built.has_value());
        app.test_platform().choose_menu_action(**built);
        app.run_until_parked();
    }
    // Searches the menus in order and returns the first item with exactly this label, or null when
    // there is none. A label used in two menus would give the one in the earlier menu.
    const fw::MenuItem* entry(std::string_view label)
    {
        for (const auto& menu : app.test_platform().menus())
            for (const auto& item : menu.items)
                if (item.name == label)
                    return &item;
        return nullptr;
    }
};

// Declared first: the catalogue, once read, stays for the life of the process.
TEST(Menus, StartingTheApplicationLeavesTheLicenceCatalogueUnread)
{
    MenusFixture fixture;
    // Opening a window and draining the app gives work deferred at startup its chance to run
    // before the catalogue is checked.
    ASSERT_TRUE(open_workspace_window(fixture.root(), {}, fixture.app));
    fixture.app.run_until_parked();
    EXPECT_FALSE(licenses::catalog_loaded());
}

TEST(Menus, SixMenusInOrderWithLinuxKeys)
{
    MenusFixture fixture;
    const auto& menus = fixture.app.test_platform().menus();
    std::vector<std::string> titles;
    for (const auto& menu : menus)
        titles.push_back(menu.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"Orv", "File", "Edit", "View", "Git", "Help"}));
    // Paired with the titles by index: Orv has 12 items, File 11, and so on to Help with 3. Adding
    // or removing an item means changing its number here.
    const std::vector<std::size_t> counts{12, 11, 16, 29, 8, 3};
    for (std::size_t i = 0; i < menus.size(); ++i)
        EXPECT_EQ(menus[i].items.size(), counts[i]) << menus[i].name;
    EXPECT_EQ(fixture.entry("Services"), nullptr);
    const struct {
        std::string_view label;
        std::string_view action;
        // An empty value is a demand too: the entry must then show no shortcut at all.
        std::optional<std::string_view> keys;
    } cases[] = {
        {"About Orv", "app::About", std::nullopt},
        {"Settings…", "app::OpenConfig", "Ctrl+,"},
        {"Hide Orv", "app::Hide", "Ctrl+H"},
        {"Hide Others", "app::HideOthers", "Ctrl+Alt+H"},
        {"Quit Orv", "app::Quit", "Ctrl+Q"},
        {"New Window", "workspace::NewWindow", "Ctrl+Shift+N"},
        {"Open Folder…", "workspace::OpenFolder", "Ctrl+K Ctrl+O"},
        {"Save All", "workspace::SaveAll", "Ctrl+Alt+S"},
        {"Copy", "editor::Copy", "Ctrl+C"},
        {"Go to Line", "editor::GoToLine", "Alt+G"},  // ctrl-g is the Linux find-next key
        {"Prettify JSON", "editor::PrettifyJson", "Alt+Shift+F"},
        {"Theme…", "workspace::ToggleThemePicker", "Ctrl+K Ctrl+T"},
        {"Push", "workspace::Push", "Ctrl+Alt+Up"},
        {"Licenses & Attribution…", "app::Licenses", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* item = fixture.entry(c.label);
        // Fatal, because the lines below dereference the item.
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->action->name(), c.action) << c.label;
        // Keystrokes are compared as the text a Linux user would read, so a two-stroke chord
        // appears as "Ctrl+K Ctrl+O" with a space between the strokes.
        const auto shown =
            item->keystrokes ? std::optional(fw::pretty_keys(*item->keystrokes, fw::KeyPlatform::Linux)) : std::nullopt;
        EXPECT_EQ(shown, c.keys ? std::optional<std::string>(*c.keys) : std::nullopt) << c.label;
    }
}

TEST(Menus, NewWindowCopiesRootAndTrustButNoTabs)
{
    MenusFixture fixture;
    const auto file = fixture.file("a.txt");
    auto first = open_workspace_window(fixture.root(), {file}, fixture.app);
    ASSERT_TRUE(first);
    fixture.app.run_until_parked();
    // The root differs from the window's own folder and both flags are set, so a scope made afresh
    // from that folder would not pass for a copied one.
    const workspace::GitTrustScope trust{std::filesystem::path("/elsewhere"), true, true};
    workspace_of(*first, fixture.app)
        ->update(fixture.app,
                 [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) { state.set_trust_scope(trust, cx); });
    // The first window is the source of the copy; the command itself names no root or scope.
    fixture.choose("workspace::NewWindow");
    ASSERT_EQ(fixture.app.windows().size(), 2u);
    const auto second = fixture.app.windows().back()->id();
    EXPECT_TRUE(fixture.app.window(second)->is_active());
    EXPECT_EQ(fixture.root_of(second), fixture.root_of(*first));
    const auto copied = workspace_of(second, fixture.app)->read(fixture.app).trust_scope();
    EXPECT_EQ(copied.root, trust.root);
    EXPECT_EQ(copied.withdrawn, trust.withdrawn);
    EXPECT_EQ(copied.exact, trust.exact);
    // The first window was opened with a.txt, so an empty list shows that its tabs were left
    // behind while its root and trust were taken over.
    EXPECT_TRUE(fixture.tab_paths(second).empty());
}

// With no window to copy from, the command still opens one, and it has no root.
TEST(Menus, NewWindowWithNoWindowIsEmpty)
{
    MenusFixture fixture;
    fixture.choose("workspace::NewWindow");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    EXPECT_EQ(fixture.root_of(fixture.app.windows().front()->id()), std::nullopt);
}

TEST(Menus, HideMinimisesEveryWindowAndTheOthersDoNothing)
{
    MenusFixture fixture;
    ASSERT_TRUE(open_workspace_window(std::nullopt, {}, fixture.app));
    ASSERT_TRUE(open_workspace_window(std::nullopt, {}, fixture.app));
    // These two run while nothing is minimised, so the first loop would catch either of them
    // minimising a window. Run after Hide, they could not show that.
    fixture.choose("app::HideOthers");
    fixture.choose("app::ShowAll");
    for (auto* window : fixture.app.test_platform().windows())
        EXPECT_FALSE(window->minimized());
    fixture.choose("app::Hide");
    for (auto* window : fixture.app.test_platform().windows())
        EXPECT_TRUE(window->minimized());
}

TEST(Menus, QuitRunsAfterTheCurrentDispatch)
{
    MenusFixture fixture;
    // Dispatched directly and not through choose, which drains the app and would hide the moment
    // between the dispatch and the quit. The action counts as handled at once, yet the count stays
    // 0 until the app runs.
    EXPECT_TRUE(fixture.app.dispatch_global_action(actions::app::Quit{}));
    EXPECT_EQ(fixture.quits, 0);
    fixture.app.run_until_parked();
    EXPECT_EQ(fixture.quits, 1);
}

TEST(Menus, AboutLicencesAndTheGuideWorkWithNoWindow)
{
    MenusFixture fixture;
    fixture.choose("app::UserGuide");
    EXPECT_EQ(fixture.app.test_platform().opened_urls(), (std::vector<std::string>{user_guide_url()}));
    EXPECT_TRUE(user_guide_url().starts_with("https://"));
    EXPECT_TRUE(user_guide_url().ends_with("/docs/"));
    fixture.choose("app::About");
    // Choosing it a second time must not add a window, so the count below stays at one.
    fixture.choose("app::About");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    EXPECT_EQ(fixture.app.test_platform().windows().front()->title(), "About Orv");
    // Closing About first means that the single window counted further down can only be the
    // licences one.
    fixture.app.close_window(fixture.app.windows().front()->id());
    fixture.app.run_until_parked();
    fixture.choose("app::Licenses");
    fixture.choose("app::Licenses");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    const auto& options = fixture.app.test_platform().windows().front()->options();
    EXPECT_EQ(options.title, "Licenses & Attribution");
    EXPECT_EQ(options.size, (fw::Size{1000, 740}));
    EXPECT_EQ(options.minimum_size, (fw::Size{720, 400}));
}

TEST(MenuBar, DrawsTheMenusAtopAWorkspaceWindowAndDispatchesAnEntry)
{
    MenusFixture fixture;
    auto opened = open_workspace_window(std::nullopt, {}, fixture.app);
    ASSERT_TRUE(opened);
    fixture.app.run_until_parked();
    auto& window = *fixture.app.window(*opened);
    // Element names carry the menu's index: "menu-title-N" is a title in the bar, "menu-N" the
    // opened list, and "menu-entry-N-I" an entry in it. A closed menu has no bounds, so their
    // presence tells whether it is drawn.
    ASSERT_TRUE(window.element_bounds("menu-bar").has_value());
    EXPECT_TRUE(window.element_bounds("menu-title-5").has_value());
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    fixture.app.simulate_click(window, "menu-title-0");
    fixture.app.run_until_parked();
    ASSERT_TRUE(window.element_bounds("menu-0").has_value());
    // Pointing at another title while one is open opens that one.
    const auto title = *window.element_bounds("menu-title-1");
    // The middle of the title, so the pointer is well inside it whatever its size.
    fixture.app.simulate_mouse_move(window, {title.left() + title.size.width / 2, title.top() + title.size.height / 2});
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    ASSERT_TRUE(window.element_bounds("menu-1").has_value());
    EXPECT_EQ(window.element_bounds("menu-1")->left(), title.left());  // hangs below its title
    EXPECT_EQ(window.element_bounds("menu-1")->top(), title.bottom());
    // A click on the title the pointer has just opened keeps it open; a second click closes it.
    fixture.app.simulate_click(window, "menu-title-1");
    fixture.app.run_until_parked();
    ASSERT_TRUE(window.element_bounds("menu-1").has_value());
    fixture.app.simulate_click(window, "menu-title-1");
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-1").has_value());
    fixture.app.simulate_click(window, "menu-title-0");
    fixture.app.run_until_parked();
    // Clicking an entry does two things checked below: the menu goes away, and the action runs,
    // which adds the About window to the workspace window.
    fixture.app.simulate_click(window, "menu-entry-0-0");  // About Orv
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    EXPECT_EQ(fixture.app.windows().size(), 2u);
    EXPECT_EQ(fixture.app.test_platform().windows().back()->title(), "About Orv");
}

// A window over a folder with one file open in an editor, the drawn menu bar atop it.
struct MenuBarWindow : MenusFixture {
    // Member initialisers run before the constructor body, so the file is on disk by the time the
    // window opens it.
    std::filesystem::path path = file("a.txt", "text\n");
    // Not owned: it points at the app's window and is set once the constructor has opened it.
    fw::Window* window = nullptr;
    MenuBarWindow()
    {
        auto opened = open_workspace_window(root(), {path}, app);
        // A fatal GoogleTest assertion cannot be used in a constructor, so the check is made this
        // way.
        verify(opened.has_value(), "the test window opens");
        app.run_until_parked();
        window = app.window(*opened);
    }
    // Looked up through the app on each call and not stored, so a test sees the state after its
    // latest input.
    const workspace::Workspace& workspace() const { return workspace_of(window->id(), app)->read(app); }
    const workspace::menu_bar::MenuBar& bar() const { return workspace().menu_bar(); }
    // Needs an active editor, since the optional is dereferenced unchecked.
    fw::Entity<editor::Editor> editor() const { return *workspace().active_editor(app); }
    bool editor_focused() const { return window->is_focused(editor().read(app).focus_handle()); }
    std::string text() const { return editor().read(app).buffer().text().to_string(); }
    // Reads the file itself and not the editor's buffer, so it tells saved text from text merely
    // typed. A missing or empty file gives an empty string.
    std::string on_disk() const
    {
        std::ostringstream out;
        out << std::ifstream(path).rdbuf();
        return out.str();
    }
    // Strokes are separated by spaces and all sent before the app is drained, so "ctrl-k ctrl-o"
    // arrives as one chord.
    void keys(std::string_view strokes)
    {
        app.simulate_keystrokes(*window, strokes);
        app.run_until_parked();
    }
    // The open menu and its highlighted entry's label.
    std::pair<std::optional<std::size_t>, std::string> state() const
    {
        // The label stays empty when no menu is open, and also when one is open with nothing
        // highlighted. Comparing the pair therefore checks both the menu and the place in it.
        const auto& b = bar();
        std::string label;
        if (b.open_menu() && b.highlighted())
            label = b.menus()[*b.open_menu()].items[*b.highlighted()].name;
        return {b.open_menu(), label};
    }
};

using Shown = std::pair<std::optional<std::size_t>, std::string>;

TEST(MenuBar, F10OrAltAndATitlesLetterOpensThatMenuWithTheKeyboardInIt)
{
    const struct {
        std::string_view strokes;
        Shown shown;
    } cases[] = {
        {"f10", {0, "About Orv"}},
        {"alt-o", {0, "About Orv"}},
        {"alt-f", {1, "New File"}},
        {"alt-e", {2, "Undo"}},
        {"alt-v", {3, "Command Palette"}},
        {"alt-i", {4, "Switch Branch / Worktree"}},
        {"alt-h", {5, "User Guide"}},
        // The letters of other menus switch to them; F10 closes.
        {"alt-f alt-h", {5, "User Guide"}},
        {"alt-e f10", {std::nullopt, ""}},
        // Alt+G stays Go to Line, and Alt with a letter no title has does nothing here.
        {"alt-g", {std::nullopt, ""}},
        {"alt-q", {std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.strokes));
        MenuBarWindow w;
        // The editor must hold the focus first; otherwise unchanged text would not show that the
        // keys were kept from it.
        ASSERT_TRUE(w.editor_focused());
        w.keys(c.strokes);
        EXPECT_EQ(w.state(), c.shown);
        // For a case that leaves the bar closed this looks for "menu-0" and expects it to be
        // absent.
        EXPECT_EQ(w.window->element_bounds("menu-" + std::to_string(c.shown.first.value_or(0))).has_value(),
                  c.shown.first.has_value());
        // The bar has the keyboard focus exactly when a menu is open.
        EXPECT_EQ(w.window->is_focused(w.bar().focus_handle()), c.shown.first.has_value());
        EXPECT_EQ(w.text(), "text\n");
    }
    // Each title underlines its letter, and only that.
    MenuBarWindow w;
    // Collected from what is drawn: underlines lying below the bar are skipped, and the rest are
    // matched to text by position.
    std::vector<std::string> underlined;
    for (const auto& layer : w.window->scene().layers()) {
        for (const auto& item : layer) {
            const auto* line = std::get_if<fw::UnderlinePrimitive>(&item.primitive);
            if (!line || line->bounds.top() > workspace::menu_bar::bar_height)
                continue;
            for (const auto& record : w.window->elements()) {
                // Only the left edges are compared, so an underlined letter has to be a text
                // record of its own, starting where its line starts.
                if (record.kind == "text" && record.bounds.left() == line->bounds.left())
                    underlined.push_back(record.text);
            }
        }
    }
    // Git is marked at its "i", which agrees with alt-i opening menu 4 in the table above.
    EXPECT_EQ(underlined, (std::vector<std::string>{"O", "F", "E", "V", "i", "H"}));
}

// The expected entry is the result of the whole stroke list. In "alt-h down down right down",
// Right wraps from Help, the last menu, to the first entry of Orv, and the final Down moves one on
// to "Check for Updates…". The place reached in Help is not carried over.
TEST(MenuBar, ArrowsWalkTheEntriesAndTheMenus)
{
    const struct {
        std::string_view strokes;
        Shown shown;
    } cases[] = {
        // Separators and disabled entries are passed over; both ends wrap.
        {"alt-f down down down", {1, "Open Folder…"}},
        {"alt-f down down down down", {1, "Save"}},
        {"alt-f up", {1, "Close Window"}},
        {"alt-f up down", {1, "New File"}},
        {"alt-f end home", {1, "New File"}},
        {"alt-i down", {4, "Worktrees"}},
        {"alt-i down down", {4, "File History"}},
        {"alt-i down down down", {4, "Pull Requests"}},
        {"alt-i down down down down", {4, "Git Status"}},
        {"alt-i down up", {4, "Switch Branch / Worktree"}},
        // Left and Right move between the menus, wrapping, each at its first entry.
        {"alt-f right", {2, "Undo"}},
        {"alt-f left", {0, "About Orv"}},
        {"f10 left", {5, "User Guide"}},
        {"alt-h right", {0, "About Orv"}},
        {"alt-h down down right down", {0, "Check for Updates…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.strokes));
        MenuBarWindow w;
        w.keys(c.strokes);
        EXPECT_EQ(w.state(), c.shown);
    }
}

TEST(MenuBar, NoKeyReachesTheEditorOrTheWindowUnderAnOpenMenu)
{
    // A menu opened by mouse must hold the keys just as one opened from the keyboard does, so both
    // ways run the same checks.
    for (const auto opening : {"keys", "click"}) {
        SCOPED_TRACE(opening);
        MenuBarWindow w;
        if (std::string_view(opening) == "keys") {
            w.keys("alt-e");
        } else {
            w.app.simulate_click(*w.window, "menu-title-2");
            w.app.run_until_parked();
        }
        ASSERT_EQ(w.bar().open_menu(), 2u);
        w.app.simulate_typing(*w.window, "xyz");
        // Holds editing keys as well as shortcuts, among them the Open Folder chord. The checks
        // below look for each kind of leak: changed text, a modal, a hidden sidebar, a path
        // prompt.
        w.keys("backspace ctrl-p ctrl-shift-p ctrl-b ctrl-k ctrl-o delete tab");
        // A lone Ctrl+K in the editor acts only after a wait for its second stroke, so time is
        // moved on to let any such delayed key show itself.
        w.app.advance_clock(std::chrono::seconds(2));
        w.app.run_until_parked();
        EXPECT_EQ(w.text(), "text\n");
        EXPECT_EQ(w.workspace().modal(), nullptr);
        EXPECT_TRUE(w.workspace().sidebar_visible());
        EXPECT_TRUE(w.app.test_platform().path_prompts().empty());
        EXPECT_EQ(w.bar().open_menu(), 2u);
        // Escape closes it and gives the keys back to the editor.
        w.keys("escape");
        EXPECT_EQ(w.bar().open_menu(), std::nullopt);
        EXPECT_FALSE(w.window->element_bounds("menu-2").has_value());
        EXPECT_TRUE(w.editor_focused());
        // The caret is still at the start of the text, so the letter lands before "text".
        w.app.simulate_typing(*w.window, "y");
        w.app.run_until_parked();
        EXPECT_EQ(w.text(), "ytext\n");
    }
}

// An open modal keeps the keys: the bar opens neither by key nor under it.
TEST(MenuBar, AnOpenModalKeepsF10AndAltLetters)
{
    MenuBarWindow w;
    w.keys("alt-g");  // Go to Line
    // Without a modal here the checks below would prove nothing about one keeping the keys.
    ASSERT_NE(w.workspace().modal(), nullptr);
    w.keys("f10");
    EXPECT_EQ(w.bar().open_menu(), std::nullopt);
    EXPECT_NE(w.workspace().modal(), nullptr);
    w.keys("alt-f");
    EXPECT_EQ(w.bar().open_menu(), std::nullopt);
    EXPECT_NE(w.workspace().modal(), nullptr);
}

TEST(MenuBar, EnterRunsTheEntryAsItsKeyWouldOnceFocusIsBack)
{
    MenuBarWindow w;
    // The caret starts at the beginning, so the buffer becomes "new text\n" while the file still
    // holds "text\n".
    w.app.simulate_typing(*w.window, "new ");
    w.app.run_until_parked();
    // Save All, past a separator.
    w.keys("alt-f down down down down down down");
    ASSERT_EQ(w.state(), (Shown{1, "Save All"}));
    // Enter closes the menu, returns the focus to the editor and runs the entry; the file on disk
    // shows that the save happened.
    w.keys("enter");
    EXPECT_EQ(w.bar().open_menu(), std::nullopt);
    EXPECT_TRUE(w.editor_focused());
    EXPECT_EQ(w.on_disk(), "new text\n");
    // An editor entry goes to the focused editor: Select All, then typing replaces the text.
    w.keys("alt-e down down down down down");
    ASSERT_EQ(w.state(), (Shown{2, "Select All"}));
    w.keys("enter");
    // Replaces everything including the final newline, so exactly "z" is left. Had the entry
    // missed the editor, the letter would have been added to the old text.
    w.app.simulate_typing(*w.window, "z");
    w.app.run_until_parked();
    EXPECT_EQ(w.text(), "z");
}

TEST(MenuBar, AClickOnAnotherTitleSwitchesMenusAndAClickOutsideGivesTheFocusBack)
{
    MenuBarWindow w;
    w.app.simulate_click(*w.window, "menu-title-1");
    w.app.run_until_parked();
    ASSERT_EQ(w.bar().open_menu(), 1u);
    w.app.simulate_click(*w.window, "menu-title-3");
    w.app.run_until_parked();
    EXPECT_EQ(w.bar().open_menu(), 3u);
    EXPECT_TRUE(w.window->element_bounds("menu-3").has_value());
    EXPECT_FALSE(w.window->element_bounds("menu-1").has_value());
    // The first Down in a menu opened by mouse lands on the first entry, not the second.
    w.keys("down");
    EXPECT_EQ(w.state(), (Shown{3, "Command Palette"}));
    ASSERT_TRUE(w.window->element_bounds("menu-backdrop").has_value());
    // The backdrop takes the click outside the menu, which closes it and gives the focus back to
    // the editor.
    w.app.simulate_click(*w.window, "menu-backdrop");
    w.app.run_until_parked();
    EXPECT_EQ(w.bar().open_menu(), std::nullopt);
    EXPECT_TRUE(w.editor_focused());
}

// Open asks for files; Open Folder has its own chord, which the editor's Ctrl+K waits for.
TEST(MenuBar, CtrlKCtrlOAsksForAFolderFromTheEditor)
{
    MenuBarWindow w;
    ASSERT_TRUE(w.editor_focused());
    w.keys("ctrl-k ctrl-o");
    const auto& prompts = w.app.test_platform().path_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    // The prompt takes directories and not files, which tells Open Folder from the plain Ctrl+O
    // prompt checked at the end.
    EXPECT_TRUE(prompts[0].directories && !prompts[0].files);
    EXPECT_EQ(w.text(), "text\n");
    // Ctrl+K alone still deletes to the end of the line once the wait is over.
    w.keys("ctrl-k");
    // Moves past the wait for a second stroke. The deletion then runs from the caret at the start
    // and leaves just the newline, and the next Ctrl+O counts as a key of its own.
    w.app.advance_clock(std::chrono::seconds(2));
    w.app.run_until_parked();
    EXPECT_EQ(w.text(), "\n");
    w.keys("ctrl-o");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(prompts[1].files && !prompts[1].directories);
}

TEST(MenuBar, AUserBindingOfAnAltLetterKeepsItsKey)
{
    MenuBarWindow w;
    config::Config config;
    config.keys["alt-f"] = "workspace::ToggleSidebar";
    // The settings get the new configuration first, then the key bindings are installed from the
    // same one. The empty result of the install means nothing was reported about the binding.
    w.app.global<settings::Settings>().set_config(config, std::nullopt, theme::Appearance::Dark);
    ASSERT_TRUE(keymap::install(config, w.app).empty());
    ASSERT_TRUE(w.workspace().sidebar_visible());
    w.keys("alt-f");
    EXPECT_EQ(w.bar().open_menu(), std::nullopt);
    EXPECT_FALSE(w.workspace().sidebar_visible());
    // Only the rebound letter is taken from the bar; another title's letter still opens its menu.
    w.keys("alt-e");
    EXPECT_EQ(w.bar().open_menu(), 2u);
}

}  // namespace
}  // namespace orv::menus
