#pragma once
// The "Licenses & Attribution" window: the catalogue's projects under a search field, and the
// selected project's notices and licence texts, with a button that copies them all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "licenses/catalog.h"

namespace orv::licenses {

inline constexpr float sidebar_width = 240;
inline constexpr float row_height = 32;

// Lower case by full Unicode case mapping.
std::string lowered(std::string_view text);

// The positions, in order, of the projects whose lead name contains the trimmed, lowered query.
std::vector<std::size_t> matching_projects(const Catalog& catalog, const std::vector<Project>& projects,
                                           std::string_view query);

// What "Copy notices" puts on the clipboard for one project.
std::string notices_text(const Catalog& catalog, const Project& project);

class Licenses {
public:
    using Cx = framework::Context<Licenses>;

    // Over the embedded catalogue; the search field gets the focus.
    static Licenses create(framework::Window& window, Cx& cx);
    // Over a catalogue of the caller's, which must outlive the view.
    static Licenses create_over(const Catalog& catalog, const std::vector<Project>& projects, framework::Window& window,
                                Cx& cx);

    void filter(Cx& cx);
    void select(std::size_t project, Cx& cx);
    void copy(Cx& cx);
    void close(framework::Window& window, Cx& cx);

    const std::optional<std::size_t>& selected() const { return m_selected; }
    const std::vector<std::size_t>& filtered() const { return m_filtered; }
    bool copied() const { return m_copied; }
    const framework::Entity<editor::Editor>& search() const { return m_search; }
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }

    framework::Div render(framework::Window& window, Cx& cx);

private:
    framework::AnyElement render_sidebar(framework::Window& window, Cx& cx);
    framework::AnyElement render_main(Cx& cx);
    framework::AnyElement render_document(Cx& cx) const;

    const Catalog* m_catalog = nullptr;
    const std::vector<Project>* m_projects = nullptr;
    std::optional<std::size_t> m_selected;
    std::vector<std::size_t> m_filtered;
    framework::Entity<editor::Editor> m_search;
    framework::FocusHandle m_focus_handle;
    framework::ScrollHandle m_list_scroll = framework::make_scroll_handle();
    framework::ScrollHandle m_document_scroll = framework::make_scroll_handle();
    bool m_copied = false;
    framework::WindowId m_window{};
    framework::Subscription m_search_subscription;  // last: its handler captures the view
};

// Brings the licences window to the front, or opens it.
void open(framework::App& app);

}  // namespace orv::licenses
