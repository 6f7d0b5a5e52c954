#pragma once
// The bottom bar of a window. It follows the window's active editor, redrawing as that editor
// changes, shows the repository state the git refresh hands it, and asks the window for pickers
// and the sidebar through its events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "editor/editor.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "text/rope.h"
#include "text/selection.h"

namespace orv::workspace::status_bar {

enum class Button : std::uint8_t { Branch, Language, Position, Sidebar };

struct StatusBarEvent {
    Button button;
};

// The repository state of a window as the bar shows it. A new one is the state of no repository.
struct GitSummary {
    std::optional<std::string> branch;    // "(abc1234)" on a detached HEAD
    std::optional<std::string> worktree;  // only when the repository has more than one worktree
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    std::uint64_t changes = 0;
    bool status_known = false;        // false: `changes` means nothing
    std::optional<forge::Kind> host;  // none: unknown

    friend bool operator==(const GitSummary&, const GitSummary&) = default;
};

// What the bar needs of the updater, installed as an app global by it. Without it, or when it
// offers no action, the bar shows no update item.
struct UpdateOffer {
    // The label of the action the updater offers now; none when it offers nothing.
    std::function<std::optional<std::string>(framework::App&)> label;
    // Opens the About window, where the action is carried out.
    std::function<void(framework::App&)> open_about;
};

// "main", "topic · feature", or "no repo".
std::string branch_label(const GitSummary& git);
// "Ln 3, Col 7", with " · 2 selected" or " · 3 cursors". Columns count characters; both come
// from the rope's counts, so a caret far into a huge line costs no scan of it.
std::string position_text(const text::Rope& text, const text::SelectionSet& selections);
// "Tabs: 8" or "Spaces: 4".
std::string indent_text(const config::Config& config);

class StatusBar {
public:
    using Event = StatusBarEvent;
    using Cx = framework::Context<StatusBar>;

    // The same editor again, or none while none is set, changes nothing.
    void set_editor(std::optional<framework::Entity<editor::Editor>> editor, Cx& cx);
    const std::optional<framework::Entity<editor::Editor>>& editor() const { return m_editor; }

    void set_git(GitSummary git, Cx& cx);
    const GitSummary& git() const { return m_git; }

    framework::Div render(framework::Window& window, Cx& cx);

private:
    std::optional<framework::Entity<editor::Editor>> m_editor;
    framework::Subscription m_editor_subscription;
    GitSummary m_git;
};

}  // namespace orv::workspace::status_bar
