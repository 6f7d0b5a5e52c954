#pragma once
// A read-only tab listing every installed key binding (keystrokes, key context, action), with
// where to override them. Its rows are taken once, when it is made.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "keymap.h"
#include "workspace/pane/item.h"

namespace orv::workspace {

constexpr float keymap_row_height = 26;

class KeymapView {
public:
    // Reads the settings and the key map listing of the App's platform.
    static KeymapView create(framework::Window& window, framework::AppContext& cx);

    const std::vector<keymap::ListingRow>& rows() const { return *m_rows; }
    const std::string& header() const { return m_header; }
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    const framework::ScrollHandle& scroll_handle() const { return m_scroll; }
    pane::ItemFacts item_facts() const { return {}; }

    framework::Div render(framework::Window& window, framework::Context<KeymapView>& cx) const;

private:
    std::shared_ptr<const std::vector<keymap::ListingRow>> m_rows;  // shared with each frame's rows
    std::string m_header;
    framework::FocusHandle m_focus_handle;
    framework::ScrollHandle m_scroll = framework::make_scroll_handle();  // kept across frames
};

// By context, then by action, both byte by byte, keeping the listing's order among equals: the
// bindings that apply everywhere first, and a user's entry after the default it overrides.
std::vector<keymap::ListingRow> sorted_rows(std::vector<keymap::ListingRow> rows);

// The path with a leading home folder shown as "~".
std::string with_home_as_tilde(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

// "{} bindings · override in {} under [keys]", naming the configuration file in force.
std::string keymap_header(std::size_t rows, const std::filesystem::path& config_file,
                          const std::optional<std::filesystem::path>& home);

}  // namespace orv::workspace
