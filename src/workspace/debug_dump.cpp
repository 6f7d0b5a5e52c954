#include "workspace/debug_dump.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_name.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "settings.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
using Json = nlohmann::ordered_json;

namespace {

std::string float_text(float value)
{
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

Json editor_object(const editor::Editor& editor, const fw::Window& window)
{
    const auto& buffer = editor.buffer();
    Json selections = Json::array();
    for (const auto& selection : editor.selections().selections())
        selections.push_back(Json{{"anchor", std::uint64_t{selection.anchor}}, {"head", std::uint64_t{selection.head}}});
    const auto& view = editor.view();
    std::uint64_t scroll_line = view.top_line;
    if (editor.soft_wrap()) {
        scroll_line = view.top_row;
        for (std::uint64_t line = 0; line < view.top_line; ++line)
            scroll_line += editor.row_count(line);
    }
    Json out;
    out["text"] = buffer.text().to_string();
    out["selections"] = std::move(selections);
    out["scroll_line"] = scroll_line;
    out["dirty"] = buffer.modified();
    out["search"] = editor.search().query;
    out["matches"] = std::uint64_t{editor.search().matches.size()};
    out["focused"] = window.is_focused(editor.focus_handle());
    out["path"] = buffer.path() ? Json(json_name(buffer.path()->native())) : Json(nullptr);
    return out;
}

} // namespace

std::optional<std::filesystem::path> debug_dump_path()
{
    const char* value = std::getenv("ORV_DEBUG_DUMP");
    if (!value || to_utf8_lossy(value) != value)
        return std::nullopt;
    return std::filesystem::path(value);
}

std::string hsla_text(const theme::Hsla& color)
{
    return fmt::format("Hsla {{ h: {}, s: {}, l: {}, a: {} }}", float_text(color.h), float_text(color.s),
                       float_text(color.l), float_text(color.a));
}

void Workspace::debug_dump_to(const std::filesystem::path& path, fw::Window& window, Cx& cx)
{
    const auto& app = cx.app();
    Json reviews = Json::array();
    Json requests = Json::array();
    Json previews = Json::array();
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            const auto* content = tab.item.view_content();
            if (!content)
                continue;
            const auto kind = tab.item.kind();
            if (kind != pane::ItemKind::DiffView && kind != pane::ItemKind::RequestList &&
                kind != pane::ItemKind::MarkdownPreview)
                continue;
            auto state = content->debug_state(app);
            if (!state)
                continue;
            if (kind == pane::ItemKind::DiffView)
                reviews.push_back(std::move(*state));
            else if (kind == pane::ItemKind::RequestList)
                requests.push_back(std::move(*state));
            else
                previews.push_back(std::move(*state));
        }
    }
    // 1.
    const auto& active_pane = m_active_pane.read(app);
    Json items = Json::array();
    for (const auto& tab : active_pane.items())
        items.push_back(tab.item.title(app));
    const auto* active = active_pane.active_item();
    // 2.
    Json modal_query = nullptr;
    if (m_modal) {
        if (const auto* shown = dynamic_cast<const EntityModal<picker::Picker>*>(m_modal.get()))
            modal_query = shown->view().read(app).query(cx);
    }
    // 3.
    Json editor = nullptr;
    if (const auto active_editor_entity = active_editor(app))
        editor = editor_object(active_editor_entity->read(app), window);
    Json toasts = Json::array();
    for (const auto& toast : m_toasts)
        toasts.push_back(toast.text);
    const auto& theme = *cx.global<settings::Settings>().theme();
    const auto* services = cx.try_global<WorkspaceServices>();
    // The branch the status bar shows; a detached head has none.
    const auto branch = m_git.repo ? m_git.repo->branch : std::nullopt;

    // 5.
    Json dump;
    dump["reviews"] = std::move(reviews);
    dump["requests"] = std::move(requests);
    dump["theme"] = theme.name;
    dump["theme_background"] = hsla_text(theme.background);
    dump["previews"] = std::move(previews);
    dump["panes"] = std::uint64_t{m_center.panes().size()};
    dump["items"] = std::move(items);
    dump["active"] = active ? Json(active->item.title(app)) : Json(nullptr);
    dump["modal_query"] = std::move(modal_query);
    dump["sidebar"] = repository_sidebar_visible(app);
    dump["branch"] = branch ? Json(*branch) : Json(nullptr);
    dump["editor"] = std::move(editor);
    dump["toasts"] = std::move(toasts);
    dump["update"] = services && services->update_status ? services->update_status(app) : std::string();
    const auto text = dump.dump(2, ' ', false, Json::error_handler_t::replace);
    // 6. The dump holds the editor's text: only the user may read it. Errors stay silent.
    (void)files::write_all(path, text, {.mode = files::Mode::Private});
}

} // namespace orv::workspace
