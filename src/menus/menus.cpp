/*
 * Holds the menu tables, turns them into the platform's menu bar and registers the
 * application-wide handlers. The tables carry only labels and action names; `build` makes an item
 * of each row by building the action from its name and looking up the keys bound to it. `install`
 * registers its handlers and ends with `set_menus`, which can be called again once bindings
 * change. A chosen entry comes back through `dispatch_chosen`, which hands it to the active window
 * or, with none active, to the application. Quitting and opening a new window go through spawned
 * tasks rather than running inside their handlers.
 */
#include "menus/menus.h"

#include <array>
#include <memory>

#include "about/about.h"
#include "actions.h"
#include "keymap.h"
#include "licenses/licenses.h"
#include "settings.h"

namespace orv::menus {
namespace fw = orv::framework;
namespace {

// "Services" is left out: Linux desktops have no such menu.
constexpr EntrySpec orv_menu[] = {
    {"About Orv", "app::About"},
    {"Check for Updates…", "app::CheckForUpdates"},
    {"", ""},
    {"Settings…", "app::OpenConfig"},
    {"Reload Settings", "app::ReloadConfig"},
    {"Keymap", "app::ShowKeymap"},
    {"", ""},
    {"Hide Orv", "app::Hide"},
    {"Hide Others", "app::HideOthers"},
    {"Show All", "app::ShowAll"},
    {"", ""},
    {"Quit Orv", "app::Quit"},
};
// The action names are plain strings that must match a registered action exactly, so renaming an
// action means changing its row here too; a mismatch shows up only when the menus are built.
constexpr EntrySpec file_menu[] = {
    {"New File", "workspace::NewFile"},
    {"New Window", "workspace::NewWindow"},
    {"Open…", "workspace::Open"},
    {"Open Folder…", "workspace::OpenFolder"},
    {"", ""},
    {"Save", "workspace::Save"},
    {"Save As…", "workspace::SaveAs"},
    {"Save All", "workspace::SaveAll"},
    {"", ""},
    {"Close Tab", "pane::CloseTab"},
    {"Close Window", "workspace::CloseWindow"},
};
constexpr EntrySpec edit_menu[] = {
    {"Undo", "editor::Undo"},
    {"Redo", "editor::Redo"},
    {"", ""},
    {"Cut", "editor::Cut"},
    {"Copy", "editor::Copy"},
    {"Paste", "editor::Paste"},
    {"Select All", "editor::SelectAll"},
    {"", ""},
    {"Find", "editor::Find"},
    {"Replace", "editor::Replace"},
    {"Go to Line", "editor::GoToLine"},
    {"", ""},
    {"Toggle Comment", "editor::ToggleComment"},
    {"Prettify JSON", "editor::PrettifyJson"},
    {"Select Next Occurrence", "editor::SelectNext"},
    {"Select All Occurrences", "editor::SelectAllMatches"},
};
constexpr EntrySpec view_menu[] = {
    {"Command Palette", "workspace::ToggleCommandPalette"},
    {"Go to File", "workspace::ToggleFileFinder"},
    {"Find in Project", "workspace::ToggleProjectSearch"},
    {"Locations from Pasted Text", "workspace::ToggleTraceView"},
    {"", ""},
    {"Toggle Sidebar", "workspace::ToggleSidebar"},
    {"Toggle Markdown Preview", "workspace::ToggleMarkdownPreview"},
    {"Toggle Reading View", "workspace::ToggleReadingView"},
    {"Plan", "workspace::TogglePlan"},
    {"Toggle Soft Wrap", "editor::ToggleSoftWrap"},
    {"Theme…", "workspace::ToggleThemePicker"},
    {"Toggle Light/Dark Theme", "app::ToggleTheme"},
    {"", ""},
    {"Zoom In", "app::ZoomIn"},
    {"Zoom Out", "app::ZoomOut"},
    {"Reset Zoom", "app::ZoomReset"},
    {"", ""},
    {"Single Column", "pane::LayoutColumns1"},
    {"2 Columns", "pane::LayoutColumns2"},
    {"3 Columns", "pane::LayoutColumns3"},
    {"4 Columns", "pane::LayoutColumns4"},
    {"Grid", "pane::LayoutGrid"},
    {"2 Rows", "pane::LayoutRows2"},
    {"3 Rows", "pane::LayoutRows3"},
    {"", ""},
    {"Split Right", "pane::SplitRight"},
    {"Split Down", "pane::SplitDown"},
    {"Close Pane", "pane::ClosePane"},
    {"Zoom Pane", "pane::ZoomPane"},
};
constexpr EntrySpec git_menu[] = {
    {"Switch Branch / Worktree", "workspace::ToggleBranchPicker"},
    {"Worktrees", "workspace::ToggleWorktrees"},
    {"File History", "workspace::ToggleFileHistory"},
    {"Pull Requests", "workspace::ToggleReviewPanel"},
    {"Git Status", "workspace::ToggleGitStatus"},
    {"Push", "workspace::Push"},
    {"Pull", "workspace::Pull"},
    {"Mark Review Baseline", "workspace::MarkBaseline"},
};
constexpr EntrySpec help_menu[] = {
    {"User Guide", "app::UserGuide"},
    {"", ""},
    {"Licenses & Attribution…", "app::Licenses"},
};

// One row of `all_menus`. `entries` is a view of a table with static storage, so copying a row
// copies no entries.
struct MenuSpec {
    std::string_view title;
    std::span<const EntrySpec> entries;
    char mnemonic;
};
// Alt and the letter open the drawn menu. Git takes "i": Alt+G is Go to Line on Linux.
constexpr std::array<MenuSpec, 6> all_menus{{{"Orv", orv_menu, 'o'},
                                             {"File", file_menu, 'f'},
                                             {"Edit", edit_menu, 'e'},
                                             {"View", view_menu, 'v'},
                                             {"Git", git_menu, 'i'},
                                             {"Help", help_menu, 'h'}}};

fw::MenuItem item_for(const EntrySpec& entry, fw::App& app)
{
    fw::MenuItem item;
    // The action name decides, not the label: a row with a label but no action would still become
    // a separator and lose its label.
    if (entry.action.empty()) {
        item.separator = true;
        return item;
    }
    item.name = std::string(entry.label);
    auto built = app.actions().build(entry.action);
    // The compiler cannot check the names in the tables, so this is where a misspelt one is
    // caught. It also means that the actions must be known to `app.actions()` before the first
    // `build`.
    verify(built.has_value(), "a menu entry names an action that does not exist");
    item.action = std::shared_ptr<const fw::Action>(std::move(*built));
    // Without a settings global the item is still made, only with no keys beside it; a later
    // `set_menus` fills them in.
    if (const auto* settings = app.try_global<settings::Settings>())
        item.keystrokes = keymap::binding_for(settings->config(), entry.action, app.key_platform());
    return item;
}

// Gives null when no window reports itself active, which can happen while windows are open.
// Callers must handle that case.
fw::Window* active_window(const fw::App& app)
{
    for (auto* window : app.windows()) {
        if (window->is_active())
            return window;
    }
    return nullptr;
}

// A menu entry goes where its keys would: along the active window's focus path, else to the
// application's own handlers.
void dispatch_chosen(const fw::Action& action, fw::App& app)
{
    if (auto* window = active_window(app))
        window->dispatch_action(action);
    else
        app.dispatch_global_action(action);
}

}  // namespace

std::vector<fw::Menu> build(fw::App& app)
{
    std::vector<fw::Menu> out;
    for (const auto& spec : all_menus) {
        fw::Menu menu{std::string(spec.title), {}, spec.mnemonic};
        for (const auto& entry : spec.entries)
            menu.items.push_back(item_for(entry, app));
        out.push_back(std::move(menu));
    }
    return out;
}

std::string user_guide_url() { return "https://" + std::string(about::site_host()) + "/docs/"; }

void hide(fw::App& app)
{
    for (auto* window : app.windows())
        window->minimize();
}

void install(fw::App& app, const Shell& shell)
{
    // The handler keeps its own copy of `quit`, and the task takes another, so neither depends on
    // `shell` outliving this call. Nobody holds the task's handle, hence the `detach`.
    app.on_action<actions::app::Quit>(
        [quit = shell.quit](const auto&, fw::App& a) { a.spawn([quit](fw::App& later) { quit(later); }).detach(); });
    about::register_actions(app);
    app.on_action<actions::app::UserGuide>([](const auto&, fw::App& a) { (void)a.open_url(user_guide_url()); });
    app.on_action<actions::app::Licenses>([](const auto&, fw::App& a) { licenses::open(a); });
    app.on_action<actions::app::Hide>([](const auto&, fw::App& a) { hide(a); });
    app.on_action<actions::app::HideOthers>([](const auto&, fw::App&) {});
    app.on_action<actions::app::ShowAll>([](const auto&, fw::App&) {});
    // Comes last, so the bar appears once the handlers above are in place.
    set_menus(app);
}

void set_menus(fw::App& app)
{
    // Without a platform there is no bar to set. The callback keeps a reference to `app`, so `app`
    // must outlive the bar it is given to.
    if (auto* platform = app.platform())
        platform->set_menus(build(app), [&app](const fw::Action& action) { dispatch_chosen(action, app); });
}

void install_new_window(fw::App& app, const Shell& shell)
{
    // Takes `shell` by value because the handler stays registered after this function returns.
    app.on_action<actions::workspace::NewWindow>([shell](const auto&, fw::App& a) {
        a.spawn([shell](fw::App& later) {
             std::optional<std::filesystem::path> root;
             // The values used when no workspace window is active: no root and a scope with both
             // flags off.
             workspace::GitTrustScope trust{std::nullopt, false, false};
             // Looked up inside the task, so the window that counts is the one active when the
             // task runs. An active window without a workspace leaves both defaults in place.
             if (const auto* window = active_window(later)) {
                 if (const auto workspace = shell.workspace_of(window->id(), later)) {
                     // Root and trust are read from the same workspace, so the new window does not
                     // gain more trust over that folder than the window it was opened from.
                     root = workspace->read(later).root();
                     trust = workspace->read(later).trust_scope();
                 }
             }
             shell.open_window(std::move(root), std::move(trust), later);
         }).detach();
    });
}

}  // namespace orv::menus
