#pragma once
// What the window hands its project search and locations tabs when it brings them up: the text
// selected in the editor, and references pasted on the clipboard.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "framework/element.h"

namespace orv::settings {
class Settings;
}  // namespace orv::settings

namespace orv::workspace {

// The clipboard's text seeds a locations tab only below this size.
constexpr std::size_t locations_seed_limit = 200'000;

// The project's files as the window lists them, relative to the root, shared by its tabs.
using ProjectFiles = std::shared_ptr<const std::vector<std::string>>;

// Whether a tab's project is unchanged: the same root however its separators are written, and
// the same files (none only matches none).
[[nodiscard]] bool same_project(const std::filesystem::path& root, const ProjectFiles& files,
                                const std::filesystem::path& other_root, const ProjectFiles& other_files);

// The root of a search or locations tab: it fills the tab, takes the focus and the key context,
// and sets the editor's background and the interface font and colour for what it holds.
[[nodiscard]] framework::Div project_tab_root(std::string_view id, std::string_view key_context,
                                              const framework::FocusHandle& focus, const settings::Settings& settings);

// A selection within one line of an editor.
struct SearchSeed {
    std::optional<std::filesystem::path> path;  // none for an untitled buffer
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string text;
    friend bool operator==(const SearchSeed&, const SearchSeed&) = default;
};

// The editor's primary selection when it is not empty and starts and ends on one line.
[[nodiscard]] std::optional<SearchSeed> search_seed(const editor::Editor& editor);

// The clipboard's text when it is shorter than the limit and holds at least one file reference.
[[nodiscard]] std::optional<std::string> locations_seed(std::optional<std::string_view> clipboard);

}  // namespace orv::workspace
