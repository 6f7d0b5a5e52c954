/*
 * Opens two modal pickers over the workspace, one listing the indexed project files and one
 * listing registered actions, and works out which actions are listed and under what label. Both
 * toggles follow the same path: close a modal that is already open, otherwise gather rows, build a
 * confirm callback and hand both to a new picker entity. The picker answers with a row index only,
 * so each callback keeps the list its rows were made from. The callbacks reach the workspace
 * through a weak handle and so do not keep it alive.
 */
#include "workspace/finder.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "framework/action.h"
#include "ui/icons.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// The first of each pair is both the palette's filter and the key to the shown category, so an
// action whose namespace is absent here is not listed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> categories{{
    {"app", "Orv"},
    {"editor", "Editor"},
    {"filetree", "Files"},
    {"pane", "Pane"},
    {"review", "Review"},
    {"workspace", "Workspace"},
}};

// Matched on the whole action name and returned as they stand, category included. Without its
// entry, "PrettifyJson" would be split into "Prettify Json".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> fixed_labels{{
    {"workspace::InstallTerminalCommand", "Install orv Terminal Command"},
    {"review::AcceptHunk", "Review: Toggle Hunk Reviewed"},
    {"editor::PrettifyJson", "Editor: Prettify JSON"},
}};

}  // namespace

bool listed_in_palette(std::string_view name)
{
    // The "::" must follow the prefix directly, so "application::Quit" does not pass as "app". The
    // size test asks for at least one character after it: "app::" has 5, which is not more than 3
    // + 2.
    const bool ours = std::any_of(categories.begin(), categories.end(), [&](const auto& category) {
        return name.size() > category.first.size() + 2 && name.starts_with(category.first) &&
               name.substr(category.first.size(), 2) == "::";
    });
    return ours && !name.ends_with("DebugDump") && name.find("ActivateTab") == std::string_view::npos;
}

std::string command_label(std::string_view name)
{
    for (const auto& [action, label] : fixed_labels) {
        if (action == name)
            return std::string(label);
    }
    // A namespace that is not in the table is kept as its own category.
    const auto separator = name.find("::");
    const auto space = separator == std::string_view::npos ? std::string_view() : name.substr(0, separator);
    const auto type = separator == std::string_view::npos ? name : name.substr(separator + 2);
    std::string category(space);
    for (const auto& [known, shown] : categories) {
        if (known == space)
            category = shown;
    }
    std::string words;
    // U8_NEXT moves `at` past one code point and sets `c` negative on malformed bytes, which are
    // then copied unchanged. For "ZoomIn" the "I" starts at 4, giving "Zoom In"; the "Z" at 0 gets
    // no space before it.
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(type.size());
    while (at < length) {
        const auto start = at;
        UChar32 c = 0;
        U8_NEXT(type.data(), at, length, c);
        if (start > 0 && c >= 0 && u_isupper(c))
            words += ' ';
        words.append(type.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return category + ": " + words;
}

void Workspace::toggle_file_finder(fw::Window& window, Cx& cx)
{
    // Any open modal counts, so this command pressed over the palette only closes the palette.
    if (m_modal) {
        dismiss_modal(window, cx);
        return;
    }
    // The finder opens with what there is; a walk started here does not update it.
    if (std::chrono::duration_cast<std::chrono::seconds>(cx.app().dispatcher().now() - m_index.built_at).count() > 10)
        rebuild_index(cx);
    if (!m_root) {
        toast("Open a folder to find files in", true, cx);
        return;
    }
    // Rows and callback share this list, so a picked index still names the path that was shown
    // even if m_index has since been given another.
    const auto files = m_index.files;
    // The index itself is the list: a row and its icon are made when the row is drawn.
    picker::LabelRows rows{files, [](const std::string& path) {
                               picker::PickerItem row;
                               row.label = path;
                               row.icon = std::string(ui::icon_for_path(path));
                               return row;
                           }};
    auto confirm = [self = cx.weak_entity(), root = *m_root, files](std::size_t index, picker::Split split,
                                                                    const std::string&, fw::Window& win, fw::App& app) {
        if (index >= files->size())
            return;
        const auto path = root / (*files)[index];
        self.update(app, [&](Workspace& state, Cx& inner) {
            // Split first, since the open call below names no pane.
            if (split == picker::Split::Yes)
                state.split(state.active_pane(), SplitDirection::Right, inner);
            state.open_file_with(path, std::nullopt, std::nullopt, win, inner);
        });
    };
    auto made = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        return picker::Picker::create_for_labels("Search files by name", std::move(rows), std::move(confirm), window,
                                                 pcx);
    });
    show_modal(modal_of(std::move(made)), window, cx);
}

void Workspace::toggle_command_palette(fw::Window& window, Cx& cx)
{
    if (m_modal) {
        dismiss_modal(window, cx);
        return;
    }
    auto& registry = cx.app().actions();
    std::vector<std::string> names;
    for (const auto name : registry.names()) {
        if (listed_in_palette(name))
            names.emplace_back(name);
    }
    // Ordered by action name, not label: the "app" commands come first although they show as
    // "Orv".
    std::sort(names.begin(), names.end());
    std::vector<picker::PickerItem> rows;
    auto actions = std::make_shared<std::vector<std::shared_ptr<const fw::Action>>>();
    for (const auto& name : names) {
        auto built = registry.build(name);
        // An action that cannot be built gets neither a row nor an entry in `actions`, which keeps
        // the indices of the two in step.
        if (!built)
            continue;
        picker::PickerItem row;
        row.label = command_label(name);
        row.detail = name;
        // The focus still lies where it was before the palette opened.
        const auto bindings = window.bindings_for_action(**built);
        // Only the first binding is shown, its keystrokes joined by single spaces.
        if (!bindings.empty()) {
            std::string hint;
            for (const auto& stroke : bindings.front()->keystrokes)
                hint.append(hint.empty() ? "" : " ").append(stroke.to_string());
            row.key_hint = std::move(hint);
        }
        rows.push_back(std::move(row));
        actions->push_back(std::shared_ptr<const fw::Action>(std::move(*built)));
    }
    auto confirm = [self = cx.weak_entity(),
                    actions = std::shared_ptr<const std::vector<std::shared_ptr<const fw::Action>>>(actions)](
                       std::size_t index, picker::Split, const std::string&, fw::Window&, fw::App& app) {
        if (index >= actions->size())
            return;
        self.update(app, [&](Workspace& state, Cx& inner) { state.run_palette_action(*(*actions)[index], inner); });
    };
    auto made = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        return picker::Picker::create("Run a command", std::move(rows), std::move(confirm), window, pcx);
    });
    show_modal(modal_of(std::move(made)), window, cx);
}

}  // namespace orv::workspace
