/*
 * Lists the installed key bindings as rows of keystrokes, context and action under a header that
 * says where to override them. create() takes the listing from the settings, sorts it, and builds
 * the header from the number of sorted rows. render() reads nothing but that stored state and the
 * current theme, and hands the list a builder that makes rows for whatever index range it is asked
 * for. The sorting and path helpers depend on their arguments alone; the environment is read in
 * one place, home_folder().
 */
#include "workspace/keymap_view/keymap_view.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "config.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/key_hint.h"
#include "ui/truncated_text.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// Sizes in pixels: small_text comes to 0.875 × 16 = 14. They stay fixed, while the gaps and
// paddings below are given in rems.
constexpr float rem_px = 16;
constexpr float small_text = 0.875f * rem_px;
// Each row lays itself out alone, so fixed widths are what line the first two columns up from row
// to row; the action takes the space left over.
constexpr float keystrokes_width = 180;
constexpr float context_width = 120;

// An unset, empty or relative HOME counts as no home, and the header then shows the full path. The
// null test has to come first, since a path cannot be built from a null pointer.
std::optional<std::filesystem::path> home_folder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !std::filesystem::path(home).is_absolute())
        return std::nullopt;
    return std::filesystem::path(home);
}

}  // namespace

std::vector<keymap::ListingRow> sorted_rows(std::vector<keymap::ListingRow> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const keymap::ListingRow& a, const keymap::ListingRow& b) {
        // An empty context is less than any other string, so the rows shown as "global" lead the
        // list.
        if (a.context != b.context)
            return a.context < b.context;
        return a.action < b.action;
    });
    return rows;
}

std::string with_home_as_tilde(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home)
{
    if (!home || home->empty())
        return path.string();
    // Purely lexical: both sides are normalised as text and no symbolic link is followed. With the
    // home /home/ann, /home/ann/a/b.toml gives "a/b.toml" and is shown as "~/a/b.toml";
    // /home/anna/x gives "../anna/x" and is shown in full. The result is empty when just one of
    // the two is absolute.
    const auto folder = home->lexically_normal();
    const auto relative = path.lexically_normal().lexically_relative(folder);
    // Compared by components: /home/ann is not the home of /home/anna.
    if (relative.empty() || *relative.begin() == "..")
        return path.string();
    if (relative == ".")
        return "~";
    return (std::filesystem::path("~") / relative).string();
}

std::string keymap_header(std::size_t rows, const std::filesystem::path& config_file,
                          const std::optional<std::filesystem::path>& home)
{
    return fmt::format("{} bindings · override in {} under [keys]", rows, with_home_as_tilde(config_file, home));
}

KeymapView KeymapView::create(fw::Window& window, fw::AppContext& cx)
{
    KeymapView view;
    const auto& config = cx.global<settings::Settings>().config();
    view.m_rows = std::make_shared<const std::vector<keymap::ListingRow>>(
        sorted_rows(keymap::listing(config, cx.app().key_platform())));
    view.m_header = keymap_header(view.m_rows->size(), config::Config::dir() / "config.toml", home_folder());
    view.m_focus_handle = window.focus_handle();
    return view;
}

fw::Div KeymapView::render(fw::Window&, fw::Context<KeymapView>& cx) const
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto muted = ui::to_color(theme.text_muted);
    // The builder may run after render() has returned, so it shares ownership of the rows and
    // looks the theme up again instead of holding references into this call.
    auto produce = [rows = m_rows](std::size_t first, std::size_t last, fw::Window&, fw::App& app) {
        const auto& frame_settings = app.global<settings::Settings>();
        const auto& frame_theme = *frame_settings.theme();
        const auto families = frame_settings.editor_font().families();
        const auto stripe = ui::to_color(frame_theme.surface);
        std::vector<fw::AnyElement> built;
        // The range asked for may reach past the end; a start at or beyond the end gives no rows.
        last = std::min(last, rows->size());
        for (std::size_t i = first; i < last; ++i) {
            const auto& row = (*rows)[i];
            // The id uses the index in the whole listing, so a row keeps it while scrolling. The
            // height must equal the item_height given to the list below, and the zero minimum
            // width lets a long action shrink and be truncated.
            auto line =
                fw::div()
                    .id("keymap-row-" + std::to_string(i))
                    .flex_row()
                    .items(fw::Align::Center)
                    .gap(fw::rems(1))
                    .h(fw::px(keymap_row_height))
                    .padding_x(fw::rems(1))
                    .child(fw::div()
                               .w(fw::px(keystrokes_width))
                               .flex_none()
                               .overflow_hidden()
                               .text_size(fw::px(small_text))
                               .font_family(families)
                               .child(ui::key_hint(frame_theme, row.keystrokes, app.key_platform())))
                    .child(fw::div()
                               .w(fw::px(context_width))
                               .flex_none()
                               .overflow_hidden()
                               .text_color(ui::to_color(frame_theme.text_muted))
                               .child(ui::truncated_text(row.context.empty() ? "global" : row.context)))
                    .child(fw::div().flex_1().min_w(fw::px(0)).overflow_hidden().child(ui::truncated_text(row.action)));
            // Striped by listing index (1, 3, 5 and so on), so the stripes move with their rows.
            // The surface colour is used at half its own alpha.
            if (i % 2 == 1)
                std::move(line).bg(stripe.with_alpha(stripe.a * 0.5f));
            built.push_back(fw::into_any(std::move(line)));
        }
        return built;
    };
    return fw::div()
        .id("keymap-view")
        .track_focus(m_focus_handle)
        .size_full()
        .flex_col()
        .bg(ui::to_color(theme.editor_background))
        .text_color(ui::to_color(theme.text))
        .child(fw::div()
                   .id("keymap-header")
                   .flex_none()
                   .padding_y(fw::rems(0.5f))
                   .padding_x(fw::rems(1))
                   .text_color(muted)
                   .child(ui::truncated_text(m_header)))
        .child(fw::uniform_list("keymap", m_rows->size(), std::move(produce))
                   .item_height(keymap_row_height)
                   .track_scroll(m_scroll)
                   .w(fw::fraction(1))
                   .flex_grow(1));
}

}  // namespace orv::workspace
