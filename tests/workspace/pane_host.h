/*
 * Puts real panes and editors into a test application. PaneWindow sets up the app, opens a window
 * on a Host and then has the host make the panes and join them in a split tree. Pane events come
 * back to the host through subscriptions: each is logged first and then acted on, which may add or
 * remove a pane. The pane list, the tree and the subscriptions describe the same panes and have to
 * change together. Helpers that edit tabs run the app until parked, so tests see settled state.
 */
#pragma once
// A stand-in for the window: a tree of panes drawn through the layout tree, with the reactions a
// window has to pane events (an emptied pane goes unless it is the last, a split adds a pane), a
// log of every event, and editor tabs over real files.

#include <filesystem>
#include <string>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "support/temp_dir.h"
#include "syntax/language.h"
#include "workspace/pane/pane.h"
#include "workspace/split/split.h"

namespace orv::workspace::test {

namespace fw = orv::framework;
using pane::Pane;

inline std::string event_name(const pane::PaneEvent& event)
{
    // The return type is spelled out because a visitor must return one type for all alternatives,
    // while some branches give a literal and others a built string.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The last branch takes whatever is left and reads its title and unsaved flag, so a
            // new event type without those members does not compile until it gets a branch. A
            // split reads as "Split " and the direction's integer value.
            if constexpr (std::is_same_v<E, pane::event::Focused>)
                return "Focused";
            else if constexpr (std::is_same_v<E, pane::event::ItemsChanged>)
                return "ItemsChanged";
            else if constexpr (std::is_same_v<E, pane::event::Empty>)
                return "Empty";
            else if constexpr (std::is_same_v<E, pane::event::Split>)
                return "Split " + std::to_string(static_cast<int>(e.direction));
            else if constexpr (std::is_same_v<E, pane::event::ActiveItemChanged>)
                return "ActiveItemChanged";
            else
                return "DirtyCloseWarning " + e.title + (e.unsaved ? " unsaved" : " recovered");
        },
        event);
}

// The root stays unset until the panes exist. The list fixes the indices that tests use, while the
// tree fixes where panes are drawn, so the two orders can differ after a split.
struct Host {
    std::optional<split::Member> root;
    std::vector<fw::Entity<Pane>> panes;
    // Keyed by pane id, so that a removed pane's entry can be found and dropped.
    std::vector<std::pair<fw::EntityId, fw::Subscription>> subscriptions;
    std::optional<fw::EntityId> active_pane;
    std::vector<std::string> log;  // "{pane index at the time} {event}"

    // Returns the size of the list for an unknown id, which callers must treat as not found.
    // Indices shift down when an earlier pane is removed.
    std::size_t index_of(fw::EntityId id) const
    {
        for (std::size_t i = 0; i < panes.size(); ++i) {
            if (panes[i].id() == id)
                return i;
        }
        return panes.size();
    }

    // Makes a pane, wires it up and appends it to the list. It does not touch the tree: the caller
    // has to place the pane there, or it is never drawn.
    fw::Entity<Pane> new_pane(fw::Window& window, fw::Context<Host>& cx)
    {
        auto pane = cx.new_entity<Pane>([&](auto&) { return Pane(window); });
        const auto id = pane.id();
        // The pane keeps only a weak handle to the host. The host already holds its panes, so a
        // strong one would form a cycle.
        pane.update(cx, [self = cx.weak_entity()](Pane& state, auto&) {
            state.set_owner_open_elsewhere([self](std::string_view owner, fw::EntityId asking, const fw::App& app) {
                const auto host = self.upgrade();
                if (!host)
                    return false;
                // The asking pane is left out, so the answer is true only if some other pane holds
                // an item of this owner.
                for (const auto& other : host->read(app).panes) {
                    if (other.id() != asking && other.read(app).holds_owner(owner, std::nullopt, app))
                        return true;
                }
                return false;
            });
        });
        subscriptions.emplace_back(
            id, cx.subscribe(pane, [id, &window](Host& host, const pane::PaneEvent& e, fw::Context<Host>& host_cx) {
                // Logged before the reaction, since that may remove the pane. Its Empty event thus
                // still carries the index it had, such as "1 Empty".
                host.log.push_back(std::to_string(host.index_of(id)) + " " + event_name(e));
                host.react(id, e, window, host_cx);
            }));
        panes.push_back(pane);
        return pane;
    }

    void react(fw::EntityId id, const pane::PaneEvent& e, fw::Window& window, fw::Context<Host>& cx)
    {
        const auto index = index_of(id);
        // The event came from a pane that is no longer listed. It has been logged but changes
        // nothing.
        if (index == panes.size())
            return;
        // A copy of the handle, not a reference: the erase below, or the append inside new_pane,
        // would leave a reference into the list dangling.
        const auto pane = panes[index];
        if (std::holds_alternative<pane::event::Focused>(e)) {
            active_pane = id;
        } else if (std::holds_alternative<pane::event::Empty>(e) && panes.size() > 1) {
            // The pane leaves the tree, the list and the subscriptions in one go. The last pane
            // skips this branch and stays, empty.
            root->remove(pane);
            panes.erase(panes.begin() + static_cast<std::ptrdiff_t>(index));
            std::erase_if(subscriptions, [&](const auto& entry) { return entry.first == id; });
        } else if (const auto* split = std::get_if<pane::event::Split>(&e)) {
            // The new pane gets the highest index whichever side the direction puts it on.
            auto added = new_pane(window, cx);
            root->split(pane, added, split->direction);
        }
        cx.notify();
    }

    fw::Div render(fw::Window&, fw::Context<Host>& cx)
    {
        const auto& theme = *cx.global<settings::Settings>().theme();
        auto on_resize = [self = cx.weak_entity(), &app = cx.app()](std::uint64_t axis, std::size_t divider,
                                                                    fw::Point at) {
            self.update(app, [&](Host& host, fw::Context<Host>& host_cx) {
                // A redraw is asked for only when the divider really moved.
                if (host.root->resize(axis, divider, at))
                    host_cx.notify();
            });
        };
        auto shown = fw::div().id("host").size_full();
        // The window is opened before the constructor sets the root, so a frame without panes has
        // to be possible.
        if (root)
            std::move(shown).child(root->render(theme, on_resize));
        return shown;
    }
};

// The application side every pane test needs: actions, the Linux key map, settings and a theme.
inline void install_app(fw::App& app, config::Config config = {})
{
    // Fixes the platform, so that keystrokes such as "ctrl-w" mean the same on whatever machine
    // runs the tests.
    app.set_key_platform(fw::KeyPlatform::Linux);
    actions::register_all(app.actions());
    keymap::install(config, app);
    // The configuration is moved away here, so this has to come after the key map has read it.
    app.set_global(settings::Settings(std::move(config), std::nullopt, theme::Appearance::Dark));
}

inline fw::Entity<editor::Editor> open_editor(fw::App& app, fw::Window& window, text::Buffer buffer,
                                              syntax::LanguageId language, std::string owner)
{
    return app.new_entity<editor::Editor>([&](fw::Context<editor::Editor>& cx) {
        auto state = editor::Editor::with_buffer(std::move(buffer), language, editor::EditorMode::full(), window, cx);
        // The identity is derived from the owner alone. Two editors opened with the same owner
        // therefore count as the same one when panes ask who holds it.
        state.set_recovery_identity({"key-" + owner, owner});
        return state;
    });
}

}  // namespace orv::workspace::test

namespace orv::workspace::test {

// A tab view of any kind but the editor: it shows its name and gives the facts it was made with.
struct TestView {
    std::string name;
    fw::FocusHandle focus;
    pane::ItemFacts facts;

    // The facts are handed back as they were given, so a test can pose as a reading view or a
    // split preview without building one.
    pane::ItemFacts item_facts() const { return facts; }
    const fw::FocusHandle& focus_handle() const { return focus; }
    fw::Div render(fw::Window&, fw::Context<TestView>&) const
    {
        return fw::div().id("view-" + name).size_full().track_focus(focus).child(fw::text(name));
    }
};

// A window holding a host of panes side by side, with editor tabs over files of a temporary folder.
class PaneWindow {
public:
    explicit PaneWindow(std::size_t pane_count, fw::Size size = {1000, 600}, config::Config config = {})
    {
        // Settings, actions and keys must be in place before the window opens, as the host reads
        // the theme when it draws.
        install_app(app, std::move(config));
        host = app.new_entity<Host>([](auto&) { return Host{}; });
        // The callback captures this object's address, so a PaneWindow must stay where it was
        // built.
        window = &app.open_test_window(size, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
        host.update(app, [&](Host& state, fw::Context<Host>& cx) {
            std::vector<fw::Entity<Pane>> made;
            for (std::size_t i = 0; i < pane_count; ++i)
                made.push_back(state.new_pane(*window, cx));
            // The tree is built once all panes are made, side by side in index order: pane 0 is
            // leftmost.
            state.root = split::Member::axis_of(split::Axis::Horizontal, made);
            cx.notify();
        });
        app.run_until_parked();
    }

    // An index out of range throws. The handle is returned by value and stays usable when the list
    // changes, though the index may then mean another pane.
    fw::Entity<Pane> pane(std::size_t index) const { return host.read(app).panes.at(index); }
    std::size_t pane_count() const { return host.read(app).panes.size(); }

    // An editor over a new file `name` holding `text`, with its own recovery owner unless given one.
    fw::Entity<editor::Editor> file_editor(const std::string& name, std::string_view text = "text\n",
                                           std::optional<std::string> owner = std::nullopt)
    {
        auto buffer = text::Buffer::from_file(dir.write(name, text));
        // The language follows from the file name, so "notes.md" opens as markdown. Without an
        // owner given, one is made from the name, so files of different names never share one.
        return open_editor(app, *window, std::move(*buffer), syntax::language_for_path(name),
                           owner.value_or("owner-" + name));
    }
    pane::ItemView editor_tab(const std::string& name, std::optional<std::string> owner = std::nullopt)
    {
        return pane::ItemView::create(pane::Item::editor(file_editor(name, "text\n", std::move(owner))));
    }
    pane::ItemView untitled_tab(syntax::LanguageId language = syntax::LanguageId::PlainText)
    {
        // Every untitled tab gets the same owner, unlike the file tabs.
        return pane::ItemView::create(
            pane::Item::editor(open_editor(app, *window, text::Buffer(""), language, "untitled")));
    }
    fw::Entity<TestView> test_view(std::string name, pane::ItemFacts facts = {})
    {
        auto focus = window->focus_handle();
        return app.new_entity<TestView>([&](auto&) { return TestView{std::move(name), focus, std::move(facts)}; });
    }

    void add(std::size_t pane_index, pane::ItemView view, pane::Focus focus = pane::Focus::Yes)
    {
        pane(pane_index).update(app, [&](Pane& p, Pane::Cx& cx) {
            // No position is given, so the pane chooses where the tab goes.
            p.insert_item(std::move(view), std::nullopt, focus, cx);
        });
        app.run_until_parked();
    }
    // Tabs of one pane named A, B, C ... over files, the tab at `active` active.
    void fill(std::size_t pane_index, std::string_view names, std::size_t active)
    {
        for (const char name : names)
            add(pane_index, editor_tab(std::string(1, name)));
        // Adding moves the active tab along, so the wanted one is activated last. The index counts
        // all tabs of the pane: filling "EF" with 0 into a pane that holds A activates A.
        pane(pane_index).update(app, [&](Pane& p, Pane::Cx& cx) { p.activate(active, pane::Focus::Yes, cx); });
        app.run_until_parked();
        // Drops the events of the setup, so a test's log starts with its own actions.
        clear_log();
    }
    template <class F>
    void with_pane(std::size_t pane_index, F f)
    {
        pane(pane_index).update(app, [&](Pane& p, Pane::Cx& cx) { f(p, cx); });
        app.run_until_parked();
    }
    void dirty(const fw::Entity<editor::Editor>& editor)
    {
        editor.update(app, [](editor::Editor& e, auto& cx) { e.insert("x", cx); });
        app.run_until_parked();
    }
    fw::Entity<editor::Editor> editor_at(std::size_t pane_index, std::size_t tab) const
    {
        // The tab must hold an editor; other kinds have none to dereference.
        return *pane(pane_index).read(app).items().at(tab).item.as_editor();
    }

    // "A B* C": the titles in tab order, the active one starred.
    std::string tabs(std::size_t pane_index) const
    {
        const auto& p = pane(pane_index).read(app);
        std::string out;
        for (std::size_t i = 0; i < p.items().size(); ++i) {
            if (!out.empty())
                out += ' ';
            out += p.items()[i].item.title(app) + (i == p.active() ? "*" : "");
        }
        return out;
    }
    std::vector<std::string> take_log()
    {
        // This has to be a copy, because the next line empties the host's own log.
        auto log = host.read(app).log;
        clear_log();
        return log;
    }
    void clear_log()
    {
        host.update(app, [](Host& h, auto&) { h.log.clear(); });
    }
    std::string tab_id(std::size_t pane_index, std::size_t tab) const
    {
        return "tab-" + std::to_string(pane(pane_index).read(app).items().at(tab).id);
    }
    bool focused(const pane::Item& item) const { return window->is_focused(item.focus_handle(app)); }

    // Members are destroyed in reverse order: the host handle goes first, then the app, and last
    // the folder, so the files outlast the editors opened on them.
    orv::test::TempDir dir;
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<Host> host;
};

}  // namespace orv::workspace::test
