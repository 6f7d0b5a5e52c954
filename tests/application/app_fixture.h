#pragma once
// A headless App with the program's settings and key map, a temporary folder to open, and what
// the windows show.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/test_app.h"
#include "support/temp_dir.h"
#include "workspace/pane_host.h"
#include "workspace_window.h"

namespace orv::test {

class AppFixture {
public:
    AppFixture() { workspace::test::install_app(app); }

    const std::filesystem::path& root() const { return m_dir.path(); }

    std::filesystem::path folder(const std::string& name) const
    {
        const auto path = std::filesystem::canonical(root()) / name;
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path file(const std::string& name, const std::string& text = "text\n") const
    {
        const auto path = std::filesystem::canonical(root()) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    // The paths of the window's tabs, in pane and tab order.
    std::vector<std::filesystem::path> tab_paths(framework::WindowId window) const
    {
        std::vector<std::filesystem::path> out;
        const auto workspace = workspace_of(window, app);
        if (!workspace)
            return out;
        for (const auto& pane : workspace->read(app).panes()) {
            for (const auto& tab : pane.read(app).items()) {
                if (auto path = tab.item.path(app))
                    out.push_back(*path);
            }
        }
        return out;
    }

    // The texts of the window's toasts, oldest first.
    std::vector<std::string> toasts(framework::WindowId window) const
    {
        std::vector<std::string> out;
        for (const auto& toast : workspace_of(window, app)->read(app).toasts())
            out.push_back(toast.text);
        return out;
    }

    std::optional<std::filesystem::path> root_of(framework::WindowId window) const
    {
        return workspace_of(window, app)->read(app).root();
    }

    framework::TestApp app;

private:
    TempDir m_dir;
};

}  // namespace orv::test
