/*
 * Builds the window's bottom bar as one row of items and formats the texts they show. set_editor
 * and set_git store new state and ask for a redraw when it differs from the old; render then reads
 * that state, the settings global and the optional update global afresh. Clicks leave in two ways:
 * the sidebar, branch, position and language items emit a StatusBarEvent on the bar's entity,
 * while the git items dispatch an action to the window. The branch, position and indent texts come
 * from free functions without state, which work without a bar.
 */
#include "workspace/status_bar/status_bar.h"

#include <algorithm>

#include "actions.h"
#include "settings.h"
#include "syntax/language.h"
#include "ui/icons.h"
#include "ui/tooltip.h"

namespace orv::workspace::status_bar {

namespace fw = orv::framework;
namespace wa = orv::actions::workspace;

namespace {

// Converts a rem figure to the plain number `rounded` takes: 0.25 * 16 gives a corner radius of 4.
constexpr float rem_px = 16;
// render_toasts places its stack 38 px from the bottom, 12 px above this height, so the two
// numbers have to change together.
constexpr float bar_height = 26;
constexpr float icon_size = 14;

// The clickable box every item shares; a git item is the tighter kind.
fw::Div item(const theme::Theme& theme, std::string id, bool muted, bool git)
{
    // A git item is drawn in the muted colour whatever `muted` says. The hover handler captures
    // its colour by value, because it runs after this call, when the theme reference may no longer
    // hold.
    return fw::div()
        .id(std::move(id))
        .flex_row()
        .flex_none()
        .items(fw::Align::Center)
        .padding_x(git ? fw::px(6) : fw::rems(0.5f))
        .gap(git ? fw::px(4) : fw::rems(0.25f))
        .h_full()
        .rounded(0.25f * rem_px)
        .cursor(fw::CursorStyle::PointingHand)
        .text_color(ui::to_color(muted || git ? theme.text_muted : theme.text))
        .hover([color = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = color; });
}

// A lends its action_name to the tooltip and nothing else; attaching the click is left to the
// caller. The result is an rvalue reference, so callers finish their chain in the same full
// expression, while the temporary div still lives.
template <class A>
fw::Div&& with_tooltip(fw::Div&& div, const std::string& id, std::string text)
{
    return std::move(div).tooltip_with(id + "\n" + text, ui::tooltip(std::move(text), std::string(A::action_name)));
}

// The handler holds a weak handle, so elements left from an earlier render do not by themselves
// keep the bar alive.
fw::Listener<fw::MouseDownEvent> emit(fw::WeakEntity<StatusBar> self, Button button)
{
    return [self, button](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
        self.update(app, [&](StatusBar&, StatusBar::Cx& cx) { cx.emit(StatusBarEvent{button}); });
    };
}

// Needs no handle to the bar, since the action goes to the window the click came from. One
// instance per action type is built at the first click and reused.
template <class A>
fw::Listener<fw::MouseDownEvent> dispatch()
{
    return [](const fw::MouseDownEvent&, fw::Window& window, fw::App&) {
        static const A action;
        window.dispatch_action(action);
    };
}

// One type argument feeds both the tooltip and the click, so the action named on hover is the
// action that runs.
template <class A>
fw::Div git_item(const theme::Theme& theme, const std::string& id, std::string_view icon, std::string tip)
{
    return with_tooltip<A>(item(theme, id, true, true), id, std::move(tip))
        .on_mouse_down(fw::MouseButton::Left, dispatch<A>())
        .child(ui::icon_sized(icon, icon_size, theme.text_muted));
}

fw::Div text_item(const theme::Theme& theme, std::string id, bool muted, std::string text)
{
    return item(theme, std::move(id), muted, false).child(fw::text(std::move(text)));
}

}  // namespace

std::string branch_label(const GitSummary& git)
{
    if (!git.branch)
        return "no repo";
    // An empty worktree name counts as none: "main" with "" gives "main", not a label ending in a
    // separator.
    if (!git.worktree || git.worktree->empty())
        return *git.branch;
    return *git.branch + " · " + *git.worktree;
}

std::string position_text(const text::Rope& text, const text::SelectionSet& selections)
{
    const auto& all = selections.selections();
    // An index past the end falls back to the last selection. With no selections at all the index
    // is unused and a default Selection stands in.
    const auto primary_index = std::min<std::size_t>(selections.primary_index(), all.empty() ? 0 : all.size() - 1);
    const auto primary = all.empty() ? text::Selection{} : all[primary_index];
    // The head is clamped to the text before the rope is asked about it, so selections reaching
    // past the end report the end.
    const auto head = std::min(primary.head, text.size());
    const auto point = text.offset_to_point(head);
    // Subtracts two character counts taken from the start of the text. With 10 characters before
    // the line and 16 before the caret the column is 6, shown below as "Col 7".
    const auto column = text.offset_to_char(head) - text.offset_to_char(text.line_start(point.row));
    std::string suffix;
    // Several selections show their count and no length, even when some of them span text; a lone
    // caret gets no suffix.
    if (all.size() > 1) {
        suffix = " · " + std::to_string(all.size()) + " cursors";
    } else if (all.size() == 1 && !primary.is_caret()) {
        const auto start = std::min(primary.start(), text.size());
        const auto end = std::min(primary.end(), text.size());
        // The difference is taken in characters, so a letter stored in several bytes counts once.
        suffix = " · " + std::to_string(text.offset_to_char(end) - text.offset_to_char(start)) + " selected";
    }
    return "Ln " + std::to_string(point.row + 1) + ", Col " + std::to_string(column + 1) + suffix;
}

std::string indent_text(const config::Config& config)
{
    return std::string(config.indent == config::Indent::Tabs ? "Tabs" : "Spaces") + ": " +
           std::to_string(config.tab_size);
}

void StatusBar::set_editor(std::optional<fw::Entity<editor::Editor>> editor, Cx& cx)
{
    if (editor == m_editor)
        return;
    if (!editor) {
        // Assigning an empty subscription lets go of the old editor's events before the handle
        // itself is dropped.
        m_editor_subscription = {};
        m_editor.reset();
    } else {
        // Only what the bar shows: the text and its modified state, the carets, a save.
        m_editor_subscription = cx.subscribe(*editor, [](StatusBar&, const editor::EditorEvent& event, Cx& bar_cx) {
            if (std::holds_alternative<editor::event::Changed>(event) ||
                std::holds_alternative<editor::event::SelectionsMoved>(event) ||
                std::holds_alternative<editor::event::Saved>(event))
                bar_cx.notify();
        });
        // Moved last, because the subscribe call above still dereferences `editor`.
        m_editor = std::move(editor);
    }
    cx.notify();
}

void StatusBar::set_git(GitSummary git, Cx& cx)
{
    // The defaulted comparison covers the whole summary, so a refresh that found nothing new
    // causes no redraw.
    if (git == m_git)
        return;
    m_git = std::move(git);
    cx.notify();
}

// Children are pushed in screen order: sidebar, branch, git items, a growing spacer, then the
// update offer and the editor's items. The row is rebuilt on each call, so an item that does not
// apply is simply not pushed.
fw::Div StatusBar::render(fw::Window&, Cx& cx)
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto self = cx.weak_entity();
    // Borrowed for this call and null while no editor is set; the file history item and the
    // right-hand group both depend on it.
    const editor::Editor* editor = m_editor ? &m_editor->read(cx.app()) : nullptr;

    std::vector<fw::AnyElement> children;
    children.push_back(fw::into_any(
        with_tooltip<wa::ToggleSidebar>(item(theme, "sidebar-toggle", true, false), "sidebar-toggle", "Toggle sidebar")
            .on_mouse_down(fw::MouseButton::Left, emit(self, Button::Sidebar))
            .child(ui::icon_sized("sidebar", icon_size, theme.text_muted))));

    // Pushed without a repository too, where it reads "no repo" and still emits its event.
    auto branch =
        with_tooltip<wa::ToggleBranchPicker>(item(theme, "branch", false, false), "branch", "Switch branch or worktree")
            .on_mouse_down(fw::MouseButton::Left, emit(self, Button::Branch))
            .child(ui::icon_sized("branch", icon_size, theme.text_muted))
            .child(fw::text(branch_label(m_git)));
    // One nonzero count is enough to show both: 2 ahead and 0 behind reads "↑2 ↓0".
    if (m_git.ahead != 0 || m_git.behind != 0)
        std::move(branch).child(
            fw::div()
                .text_color(ui::to_color(theme.text_muted))
                .child(fw::text("↑" + std::to_string(m_git.ahead) + " ↓" + std::to_string(m_git.behind))));
    children.push_back(fw::into_any(std::move(branch)));

    if (m_git.branch) {
        auto changes = git_item<wa::ToggleGitStatus>(
            theme, "git-changes", "file-diff",
            m_git.status_known ? "Review uncommitted changes"
                               : "Review uncommitted changes; automatic status is unavailable");
        if (m_git.changes > 0)
            std::move(changes)
                .child(fw::div().size(fw::px(7)).flex_none().rounded(3.5f).bg(ui::to_color(theme.modified)))
                .child(fw::text(std::to_string(m_git.changes)));
        // The question mark keeps an item without a count from being read as "no changes" when the
        // status could not be determined.
        if (!m_git.status_known)
            std::move(changes).child(fw::text("?"));
        children.push_back(fw::into_any(std::move(changes)));
        // A host other than GitLab, an unknown one included, gives "Pull requests", since an empty
        // optional compares unequal to a value.
        children.push_back(fw::into_any(
            git_item<wa::ToggleReviewPanel>(theme, "git-prs", "git-pull-request",
                                            m_git.host == forge::Kind::GitLab ? "Merge requests" : "Pull requests")));
        children.push_back(
            fw::into_any(git_item<wa::ToggleWorktrees>(theme, "git-worktrees", "folder-git-2", "Worktrees")));
        // A buffer without a path has no file whose history could be shown.
        if (editor && editor->buffer().path())
            children.push_back(
                fw::into_any(git_item<wa::ToggleFileHistory>(theme, "git-history", "clock", "File history")));
    }

    // Takes the free width and so pushes what follows to the right edge; the zero minimum lets it
    // shrink away in a narrow window.
    children.push_back(fw::into_any(fw::div().flex_grow().min_w(fw::px(0))));

    // Three things can be absent: the global, its label function and the label it returns. Each of
    // them leaves the item out.
    if (const auto* offer = cx.app().try_global<UpdateOffer>(); offer && offer->label) {
        if (auto label = offer->label(cx.app())) {
            const auto colour =
                theme.appearance == theme::Appearance::Light ? fw::Color::rgb(0x2f5f0c) : fw::Color::rgb(0xd6ff3d);
            children.push_back(fw::into_any(item(theme, "update-status", false, false)
                                                .text_color(colour)
                                                .on_click([](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                                                    // The global is looked up again at click time,
                                                    // because the pointer found during the render may be
                                                    // stale by then.
                                                    if (const auto* current = app.try_global<UpdateOffer>();
                                                        current && current->open_about)
                                                        current->open_about(app);
                                                })
                                                .child(fw::text(std::move(*label)))));
        }
    }

    if (editor) {
        const auto& buffer = editor->buffer();
        children.push_back(
            fw::into_any(text_item(theme, "position", false, position_text(buffer.text(), editor->selections()))
                             .on_mouse_down(fw::MouseButton::Left, emit(self, Button::Position))));
        // The indent text comes from the settings, not from the buffer, so it reads the same for
        // whichever editor is active.
        children.push_back(fw::into_any(text_item(theme, "indent", true, indent_text(settings.config()))));
        if (buffer.crlf())
            children.push_back(fw::into_any(text_item(theme, "eol", true, "CRLF")));
        if (editor->soft_wrap())
            children.push_back(fw::into_any(text_item(theme, "wrap", true, "Wrap")));
        children.push_back(
            fw::into_any(text_item(theme, "language", false, std::string(syntax::spec(editor->language()).name))
                             .on_mouse_down(fw::MouseButton::Left, emit(self, Button::Language))));
    }

    // flex_none keeps the bar at its fixed height when the column around it runs short of room.
    return fw::div()
        .id("status-bar")
        .flex_row()
        .items(fw::Align::Center)
        .w_full()
        .h(fw::px(bar_height))
        .flex_none()
        .padding_x(fw::rems(0.25f))
        .bg(ui::to_color(theme.status_bar))
        .border_edges({1, 0, 0, 0}, ui::to_color(theme.border))
        .font_family(settings.ui_font().families())
        .text_size(fw::px(settings.ui_text_size()))
        .text_color(ui::to_color(theme.text_muted))
        .children(std::move(children));
}

}  // namespace orv::workspace::status_bar
