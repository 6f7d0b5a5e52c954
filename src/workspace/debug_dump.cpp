/*
 * Builds a JSON snapshot of one window (tabs, active editor, modal query, toasts, theme colour)
 * and writes it to a file in a single call. The free functions each read one part of the workspace
 * and return it as a JSON value; `Workspace::debug_dump_to` gathers these values into one object,
 * in a fixed key order, and serializes it. Parts that are absent, such as an active editor or a
 * picker, become JSON null, so the set of keys is the same for every dump.
 */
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

// fmt's plain "{}" gives the shortest digits that read back the same, but writes 1.0f as "1",
// which becomes "1.0" here; 0.6f stays "0.6". Looking for "e" and "n" leaves exponents, "inf" and
// "nan" without a suffix that would garble them.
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
    // Anchor and head are kept apart rather than written as start and end, so the direction of a
    // selection survives.
    for (const auto& selection : editor.selections().selections())
        selections.push_back(
            Json{{"anchor", std::uint64_t{selection.anchor}}, {"head", std::uint64_t{selection.head}}});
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
    // A buffer that has no file yet gives null, not an empty string.
    out["path"] = buffer.path() ? Json(json_name(buffer.path()->native())) : Json(nullptr);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> debug_dump_path()
{
    const char* value = std::getenv("ORV_DEBUG_DUMP");
    // If the lossy conversion changes anything, the value held bytes that are not UTF-8, and it is
    // refused rather than used in altered form.
    if (!value || to_utf8_lossy(value) != value)
        return std::nullopt;
    return std::filesystem::path(value);
}

std::string hsla_text(const theme::Hsla& color)
{
    // Doubled braces are fmt's escape for a single literal brace.
    return fmt::format("Hsla {{ h: {}, s: {}, l: {}, a: {} }}", float_text(color.h), float_text(color.s),
                       float_text(color.l), float_text(color.a));
}

namespace {

// The debug states of the window's reviews, request lists and previews, in pane and tab order.
struct ViewStates {
    // Each list starts as an empty array, since a default Json would be dumped as null when the
    // window has no such tab.
    Json reviews = Json::array();
    Json requests = Json::array();
    Json previews = Json::array();
};

ViewStates view_states(const split::Member& center, const fw::App& app)
{
    ViewStates states;
    for (const auto& pane : center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            const auto* content = tab.item.view_content();
            if (!content)
                continue;
            // The kind is tested before `debug_state` is called, so other views are not asked for
            // a state. A view that returns none is skipped, which means an index in these lists is
            // not a tab index.
            const auto kind = tab.item.kind();
            if (kind != pane::ItemKind::DiffView && kind != pane::ItemKind::RequestList &&
                kind != pane::ItemKind::MarkdownPreview)
                continue;
            auto state = content->debug_state(app);
            if (!state)
                continue;
            if (kind == pane::ItemKind::DiffView)
                states.reviews.push_back(std::move(*state));
            else if (kind == pane::ItemKind::RequestList)
                states.requests.push_back(std::move(*state));
            else
                states.previews.push_back(std::move(*state));
        }
    }
    return states;
}

Json tab_titles(const pane::Pane& pane, const fw::App& app)
{
    Json items = Json::array();
    for (const auto& tab : pane.items())
        items.push_back(tab.item.title(app));
    return items;
}

// What is typed into the picker the window shows; nothing for another modal or none.
Json modal_query(const std::shared_ptr<const Modal>& modal, WorkspaceCx& cx)
{
    // A dynamic_cast of a null pointer yields null, so a window without a modal takes the same
    // path as one showing another kind of modal.
    if (const auto* shown = dynamic_cast<const EntityModal<picker::Picker>*>(modal.get()))
        return shown->view().read(cx.app()).query(cx);
    return nullptr;
}

Json toast_texts(const std::vector<Toast>& toasts)
{
    Json texts = Json::array();
    for (const auto& toast : toasts)
        texts.push_back(toast.text);
    return texts;
}

}  // namespace

void Workspace::debug_dump_to(const std::filesystem::path& path, fw::Window& window, Cx& cx)
{
    const auto& app = cx.app();
    auto views = view_states(m_center, app);
    const auto& active_pane = m_active_pane.read(app);
    const auto* active = active_pane.active_item();
    const auto active_editor_entity = active_editor(app);
    const auto& theme = *cx.global<settings::Settings>().theme();
    const auto* services = cx.try_global<WorkspaceServices>();
    // The branch the status bar shows; a detached head has none.
    const auto branch = repo() ? repo()->branch : std::nullopt;

    // Json is an ordered_json here, so the order of the assignments below is the order of the keys
    // in the file.
    Json dump;
    dump["reviews"] = std::move(views.reviews);
    dump["requests"] = std::move(views.requests);
    dump["theme"] = theme.name;
    dump["theme_background"] = hsla_text(theme.background);
    dump["previews"] = std::move(views.previews);
    dump["panes"] = std::uint64_t{m_center.panes().size()};
    dump["items"] = tab_titles(active_pane, app);
    dump["active"] = active ? Json(active->item.title(app)) : Json(nullptr);
    dump["modal_query"] = modal_query(m_modal, cx);
    dump["sidebar"] = repository_sidebar_visible(app);
    dump["branch"] = branch ? Json(*branch) : Json(nullptr);
    dump["editor"] = active_editor_entity ? editor_object(active_editor_entity->read(app), window) : Json(nullptr);
    dump["toasts"] = toast_texts(toasts());
    // Without the services global, or without its callback, the status is an empty string rather
    // than null.
    dump["update"] = services && services->update_status ? services->update_status(app) : std::string();
    // The replace handler matters because buffer text and titles may hold invalid UTF-8: the
    // default handler would throw, while this one writes U+FFFD in place of the bad bytes. The
    // indent is two spaces, and non-ASCII text is not escaped.
    const auto text = dump.dump(2, ' ', false, Json::error_handler_t::replace);
    // The dump holds the editor's text: only the user may read it. Errors stay silent.
    (void)files::write_all(path, text, {.mode = files::Mode::Private});
}

}  // namespace orv::workspace
