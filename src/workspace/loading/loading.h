#pragma once
// The tab a file shows while it is read in the background, what it carries through the wait
// (the caret target, a recovery snapshot, the failure), and the benchmark probe that times one
// opening. The Workspace operations that open, load and relocate files are declared with the
// Workspace and defined in loading.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "recovery.h"
#include "workspace/open_target.h"
#include "workspace/pane/item.h"

namespace orv::workspace {

namespace benchmark {
// Installed as an App global by benchmark runs only: the first file opened while it is installed
// records its editor and the instant its request arrived.
struct Probe {
    std::optional<framework::EntityId> editor;
    std::optional<std::chrono::steady_clock::time_point> opened;
};
}  // namespace benchmark

// A read that keeps finding its file changed is repeated at most this many times; the last read
// is then shown and the editor's disk sync takes in what came after.
inline constexpr int max_rereads = 3;

class LoadingFile {
public:
    LoadingFile(std::filesystem::path path, std::optional<OpenTarget> target,
                std::optional<recovery::Snapshot> snapshot, framework::FocusHandle focus);
    LoadingFile(LoadingFile&&) noexcept = default;
    LoadingFile& operator=(LoadingFile&&) noexcept = default;
    // Stops a read that has not started yet.
    ~LoadingFile();

    // The path's last component, or nothing when it has none.
    std::string title() const;
    pane::ItemFacts item_facts() const;
    const framework::FocusHandle& focus_handle() const { return m_focus; }
    framework::Div render(framework::Window& window, framework::Context<LoadingFile>& cx) const;

    const std::filesystem::path& path() const { return m_path; }
    void set_path(std::filesystem::path path) { m_path = std::move(path); }
    std::optional<OpenTarget>& target() { return m_target; }
    const std::optional<OpenTarget>& target() const { return m_target; }
    std::optional<recovery::Snapshot>& snapshot() { return m_snapshot; }
    const std::optional<recovery::Snapshot>& snapshot() const { return m_snapshot; }
    const std::optional<std::string>& error() const { return m_error; }
    void set_error(std::optional<std::string> error) { m_error = std::move(error); }
    const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return m_cancel; }
    bool changed() const { return m_changed; }
    void set_changed(bool changed) { m_changed = changed; }
    int rereads() const { return m_rereads; }
    void set_rereads(int rereads) { m_rereads = rereads; }

private:
    std::optional<OpenTarget> m_target;
    std::filesystem::path m_path;
    std::optional<recovery::Snapshot> m_snapshot;
    std::optional<std::string> m_error;
    framework::FocusHandle m_focus;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    bool m_changed = false;
    int m_rereads = 0;
};

// The loading view behind a tab, if the tab is a loading tab.
std::optional<framework::Entity<LoadingFile>> loading_of(const pane::Item& item);

// "Could not open {path}: {why}".
std::string open_failure_text(const std::filesystem::path& path, const std::string& why);

}  // namespace orv::workspace
