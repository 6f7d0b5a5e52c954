#pragma once
// Update sessions: the windows, recovery snapshots and release notes that a restart for an update
// writes into one file of the recovery folder, and that the next process reopens.
//
// The unsaved text also goes into the recovery store as ordinary snapshot files, so it survives
// a session that cannot be restored; the session only says which window gets which of them.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "files/io.h"
#include "framework/app.h"
#include "recovery.h"
#include "workspace/integrations.h"

namespace orv::workspace {
class Workspace;
}  // namespace orv::workspace

namespace orv::updater::session {

// A session is read and written whole; this bounds the pause of the write and the memory the
// next process needs to read it.
inline constexpr std::size_t max_bytes = 67'108'864;
inline constexpr std::string_view name_prefix = ".orv-update-session-";

// A buffer without unsaved changes: its recovery files are stale once the session is written.
struct CleanBuffer {
    std::string key;
    std::string owner;
    friend bool operator==(const CleanBuffer&, const CleanBuffer&) = default;
};

struct ReleaseNotes {
    std::string version;  // "0.13"
    std::string markdown;
    friend bool operator==(const ReleaseNotes&, const ReleaseNotes&) = default;
};

// One workspace window. Fields are written to JSON in this order.
struct SavedWindow {
    std::optional<std::filesystem::path> root;
    // The paths of its tabs, each once, in pane layout order and tab order.
    std::vector<std::filesystem::path> files;
    std::vector<recovery::Snapshot> snapshots;
    bool git_trust_required = false;
    std::optional<std::filesystem::path> trusted_git_root;
    bool trusted_git_root_exact = false;
    std::vector<CleanBuffer> clean_buffers;
    friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

struct SavedSession {
    std::vector<SavedWindow> windows;
    std::optional<ReleaseNotes> release_notes;
    friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

// The compact JSON of a session. A path that is not UTF-8 cannot be written.
[[nodiscard]] Result<std::string> to_json(const SavedSession& session);
// The strict reading: a repeated key, a missing required one, anything but white space after the
// object, or more than max_bytes is refused; unknown keys are ignored.
[[nodiscard]] Result<SavedSession> parse(std::string_view json);

// What a window is to the session: its tabs, unsaved buffers, clean buffers and trust.
[[nodiscard]] SavedWindow capture(const workspace::Workspace& workspace, const framework::App& app);

// The trust a restored window gets: a window that had to ask before running git asks again, one
// that trusted a repository trusts the same one, and a root with no recorded trust is trusted
// as a folder opened at start-up is.
[[nodiscard]] workspace::GitTrustScope trust_of(const SavedWindow& window);

// An open session file that is deleted when the handle goes, unless it is kept.
class SessionFile {
public:
    SessionFile(files::UniqueFd descriptor, std::filesystem::path path)
        : m_descriptor(std::move(descriptor)), m_path(std::move(path))
    {
    }
    SessionFile(SessionFile&& other) noexcept
        : m_descriptor(std::move(other.m_descriptor)), m_path(std::exchange(other.m_path, {}))
    {
    }
    SessionFile& operator=(SessionFile&& other) noexcept;
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    ~SessionFile();

    const std::filesystem::path& path() const { return m_path; }
    int descriptor() const { return m_descriptor.get(); }
    // Leaves the file in place for whoever restores it; the handle then owns nothing.
    std::filesystem::path keep();

private:
    void remove();

    files::UniqueFd m_descriptor;
    std::filesystem::path m_path;
};

// Creates the session file in the recovery folder and writes every window into it, without notes.
[[nodiscard]] Result<SessionFile> save(framework::App& app);
// Captures every window again, puts their unsaved buffers into the recovery store and replaces
// the file's whole content, flushed to stable storage.
[[nodiscard]] Result<void> rewrite(SessionFile& file, std::optional<ReleaseNotes> release_notes, framework::App& app);

// The restart helper waits for the process `parent` to end, then runs the new program on the
// session. It is a fixed script, so that nothing a release or a path holds becomes shell text.
inline constexpr std::string_view helper_script =
    "parent=$1; shift; while kill -0 \"$parent\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"";
struct Helper {
    std::filesystem::path shell = "/bin/sh";
    std::optional<pid_t> parent;  // this process when unset
};
// The helper's whole argument vector, its program first.
std::vector<std::string> helper_arguments(const Helper& helper, pid_t parent, const std::filesystem::path& executable,
                                          const std::filesystem::path& session);

// Starts the restart helper for `executable` with null streams in a process group of its own,
// not waited for, and gives the session's path, the file kept. When the helper cannot start, the
// session file is deleted.
[[nodiscard]] Result<std::filesystem::path> launch(const std::filesystem::path& executable, SessionFile session,
                                                   const Helper& helper = {});

// The value of the first "--restore-update-session"; none without the option.
[[nodiscard]] Result<std::optional<std::filesystem::path>> requested_path(const std::vector<std::string>& arguments);

// Reopens what the session file describes and gives the first window. `later_launch` is true
// when the request reaches a process that already has windows, whose editors keep their own
// recovery files. A session this process restored already only brings a window forward. On an
// error before any window opened the recovery files and the session file stay where they are.
[[nodiscard]] Result<framework::WindowId> restore_path(const std::filesystem::path& path, bool later_launch,
                                                       framework::App& app);

}  // namespace orv::updater::session
