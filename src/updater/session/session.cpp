/*
 * Captures the open windows as a JSON session file in the recovery folder and reopens them in the
 * program that starts after an update. On the way out save calls rewrite, which captures,
 * serialises and flushes, and launch passes the path to a shell helper; on the way back
 * restore_path checks, parses and opens. Unsaved text is kept twice, as records in the session and
 * as recovery files written before it. A SessionFile deletes its file when destroyed unless keep
 * was called. A process global remembers which sessions were restored.
 */
#include "updater/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_name.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "instance/endpoint.h"
#include "instance/launch.h"
#include "updater/release/release.h"
#include "workspace/hot_exit.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"
#include "json/reader.h"

namespace orv::updater::session {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;
using workspace::Workspace;

namespace {

constexpr std::string_view too_large_text = "Unsaved buffers are too large for an update restart. Save them first";
constexpr std::string_view bad_path_text = "Invalid update session path";
constexpr std::string_view bad_key_text = "Invalid update session: a draft key is not a file name";

spdlog::logger& logger() { return log::target("orv::updater"); }

// ---- writing ----

Result<void> check_path(const fs::path& path)
{
    // A POSIX path may hold bytes that are not UTF-8, which a JSON string cannot carry as they
    // are, so such a path fails the save instead of being stored as a different one.
    if (!is_valid_utf8(path.native()))
        return fail("path contains invalid UTF-8 characters");
    return {};
}

Result<void> check_path(const std::optional<fs::path>& path) { return path ? check_path(*path) : Result<void>{}; }

// The library supplies the quotes and the escapes: the three characters a"b are appended as
// "a\"b".
void append_string(std::string& out, std::string_view text)
{
    // Every text was checked to be UTF-8, so nothing is replaced.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> append_text(std::string& out, std::string_view text)
{
    if (!is_valid_utf8(text))
        return fail("text contains invalid UTF-8 characters");
    append_string(out, text);
    return {};
}

// A missing path is written as null, which read_optional_path turns back into no path.
Result<void> append_path(std::string& out, const std::optional<fs::path>& path)
{
    if (!path) {
        out += "null";
        return {};
    }
    if (auto checked = check_path(*path); !checked)
        return checked;
    append_string(out, path->native());
    return {};
}

// Writes the keys that window_fields reads, in the same order; a new key has to go into both. On
// an error `out` is left half written, which does no harm because to_json then returns the error
// and drops the text.
Result<void> append_window(std::string& out, const SavedWindow& window)
{
    out += "{\"root\":";
    if (auto done = append_path(out, window.root); !done)
        return done;
    out += ",\"files\":[";
    for (std::size_t i = 0; i < window.files.size(); ++i) {
        if (i > 0)
            out += ',';
        if (auto done = append_path(out, window.files[i]); !done)
            return done;
    }
    out += "],\"snapshots\":[";
    for (std::size_t i = 0; i < window.snapshots.size(); ++i) {
        const auto& snapshot = window.snapshots[i];
        // Both paths are held to the same UTF-8 rule as the window's root and files before the
        // recovery store's own writer builds the record.
        if (auto checked = check_path(snapshot.path); !checked)
            return checked;
        if (auto checked = check_path(snapshot.project_root); !checked)
            return checked;
        auto record = recovery::serialise(snapshot);
        if (!record)
            return tl::unexpected(record.error());
        if (i > 0)
            out += ',';
        out += *record;
    }
    out += "],\"git_trust_required\":";
    out += window.git_trust_required ? "true" : "false";
    out += ",\"trusted_git_root\":";
    if (auto done = append_path(out, window.trusted_git_root); !done)
        return done;
    out += ",\"trusted_git_root_exact\":";
    out += window.trusted_git_root_exact ? "true" : "false";
    out += ",\"clean_buffers\":[";
    for (std::size_t i = 0; i < window.clean_buffers.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"key\":";
        if (auto done = append_text(out, window.clean_buffers[i].key); !done)
            return done;
        out += ",\"owner\":";
        if (auto done = append_text(out, window.clean_buffers[i].owner); !done)
            return done;
        out += '}';
    }
    out += "]}";
    return {};
}

// ---- reading ----

bool read_optional_string(json::Reader& in, std::optional<std::string>& out)
{
    // A null clears the target. Anything else must be a string, and `out` is assigned only after
    // it was read in full, so a failed read leaves the old value.
    if (in.read_null()) {
        out.reset();
        return true;
    }
    std::string text;
    if (!in.read_string(text))
        return false;
    out = std::move(text);
    return true;
}

// Paths are read as the recovery store reads them, so a snapshot record means the same in both.
bool read_path(json::Reader& in, fs::path& out)
{
    // Taken before the string is read, so that a name refused by name_from_json is reported at the
    // start of its string and not behind it.
    const auto at = in.token_offset();
    std::string text;
    if (!in.read_string(text))
        return false;
    auto bytes = name_from_json(text);
    if (!bytes) {
        in.fail(bytes.error().message, at);
        return false;
    }
    out = fs::path(std::move(*bytes));
    return true;
}

bool read_optional_path(json::Reader& in, std::optional<fs::path>& out)
{
    if (in.read_null()) {
        out.reset();
        return true;
    }
    fs::path path;
    if (!read_path(in, path))
        return false;
    out = std::move(path);
    return true;
}

bool read_optional_bool(json::Reader& in, std::optional<bool>& out)
{
    if (in.read_null()) {
        out.reset();
        return true;
    }
    bool value = false;
    if (!in.read_bool(value))
        return false;
    out = value;
    return true;
}

// Replaces the content of `out` with the elements that `read_one` accepts and stops at the first
// it refuses. The loop also ends when the reader fails between two elements, hence the last
// question to the reader before the array counts as read.
template <class T, class ReadOne>
bool read_array(json::Reader& in, std::vector<T>& out, ReadOne read_one)
{
    out.clear();
    if (!in.begin_array())
        return false;
    while (in.next_element()) {
        T value{};
        if (!read_one(in, value))
            return false;
        out.push_back(std::move(value));
    }
    return !in.failed();
}

// Makes a mask with one bit for each field index: bits({1, 2, 3, 5}) is 2 + 4 + 8 + 32 = 46. An
// index has to stay below 64.
constexpr std::uint64_t bits(std::initializer_list<unsigned> fields)
{
    std::uint64_t mask = 0;
    for (const auto field : fields)
        mask |= std::uint64_t{1} << field;
    return mask;
}

// Names and readers are paired by position, and the mask at the end counts the same positions: 1,
// 2, 3 and 5 are owner, path, project_root and crlf. Inserting a field means changing both lists
// and the indices behind it.
constexpr json::Fields<recovery::Snapshot, 7> snapshot_fields{
    {"key", "owner", "path", "project_root", "text", "crlf", "base"},
    {[](json::Reader& in, recovery::Snapshot& s) { return in.read_string(s.key); },
     [](json::Reader& in, recovery::Snapshot& s) { return read_optional_string(in, s.owner); },
     [](json::Reader& in, recovery::Snapshot& s) { return read_optional_path(in, s.path); },
     [](json::Reader& in, recovery::Snapshot& s) { return read_optional_path(in, s.project_root); },
     [](json::Reader& in, recovery::Snapshot& s) { return in.read_string(s.text); },
     [](json::Reader& in, recovery::Snapshot& s) { return read_optional_bool(in, s.crlf); },
     [](json::Reader& in, recovery::Snapshot& s) { return in.read_string(s.base); }},
    0,
    bits({1, 2, 3, 5}),
};

constexpr json::Fields<CleanBuffer, 2> clean_buffer_fields{
    {"key", "owner"},
    {[](json::Reader& in, CleanBuffer& c) { return in.read_string(c.key); },
     [](json::Reader& in, CleanBuffer& c) { return in.read_string(c.owner); }},
};

constexpr json::Fields<ReleaseNotes, 2> release_notes_fields{
    {"version", "markdown"},
    {[](json::Reader& in, ReleaseNotes& n) { return in.read_string(n.version); },
     [](json::Reader& in, ReleaseNotes& n) { return in.read_string(n.markdown); }},
};

// The mask names root (0) and the trust and clean buffer fields (3 to 6); files (1) and snapshots
// (2) are left out of it. Snapshots and clean buffers are records of their own, read through their
// own tables.
constexpr json::Fields<SavedWindow, 7> window_fields{
    {"root", "files", "snapshots", "git_trust_required", "trusted_git_root", "trusted_git_root_exact", "clean_buffers"},
    {[](json::Reader& in, SavedWindow& w) { return read_optional_path(in, w.root); },
     [](json::Reader& in, SavedWindow& w) { return read_array(in, w.files, read_path); },
     [](json::Reader& in, SavedWindow& w) {
         return read_array(in, w.snapshots, [](json::Reader& inner, recovery::Snapshot& s) {
             return json::read_record(inner, s, snapshot_fields);
         });
     },
     [](json::Reader& in, SavedWindow& w) { return in.read_bool(w.git_trust_required); },
     [](json::Reader& in, SavedWindow& w) { return read_optional_path(in, w.trusted_git_root); },
     [](json::Reader& in, SavedWindow& w) { return in.read_bool(w.trusted_git_root_exact); },
     [](json::Reader& in, SavedWindow& w) {
         return read_array(in, w.clean_buffers, [](json::Reader& inner, CleanBuffer& c) {
             return json::read_record(inner, c, clean_buffer_fields);
         });
     }},
    0,
    bits({0, 3, 4, 5, 6}),
};

constexpr json::Fields<SavedSession, 2> session_fields{
    {"windows", "release_notes"},
    {[](json::Reader& in, SavedSession& s) {
         return read_array(in, s.windows, [](json::Reader& inner, SavedWindow& w) {
             return json::read_record(inner, w, window_fields);
         });
     },
     [](json::Reader& in, SavedSession& s) {
         if (in.read_null()) {
             s.release_notes.reset();
             return true;
         }
         // Read into a local first, so that a record that breaks off half way does not reach the
         // session.
         ReleaseNotes notes;
         if (!json::read_record(in, notes, release_notes_fields))
             return false;
         s.release_notes = std::move(notes);
         return true;
     }},
    1,
};

// ---- the file ----

int retrying(const auto& call)
{
    // For calls that return 0 on success and set errno otherwise. A call interrupted by a signal
    // (EINTR) is made again; any other errno goes back to the caller as the result.
    for (;;) {
        if (call() == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The bytes reach stable storage, and so does the file's entry in its folder. A file system that
// cannot flush (EINVAL, EROFS) does not fail the write, as for every other synced write.
Result<void> flush(int descriptor, const fs::path& path)
{
    const auto tolerated = [](int error) { return error == 0 || error == EINVAL || error == EROFS; };
    if (const int error = retrying([&] { return ::fsync(descriptor); }); !tolerated(error))
        return fail(files::error_text(fmt::format("Could not flush {}", path.string()), error));
    // Flushing a file does not by itself make its name in the folder durable, so the folder is
    // opened and flushed separately, after the content.
    const auto folder = path.parent_path();
    files::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return fail(files::error_text(fmt::format("Could not open {}", folder.string()), errno));
    if (const int error = retrying([&] { return ::fsync(directory.get()); }); !tolerated(error))
        return fail(files::error_text(fmt::format("Could not flush {}", folder.string()), error));
    return {};
}

// Overwrites the file through the descriptor that created it, so path and permissions stay as they
// are. A failure half way can leave mixed content; both callers of rewrite then let the
// SessionFile go, which deletes it.
Result<void> replace_content(const SessionFile& file, std::string_view bytes)
{
    const int descriptor = file.descriptor();
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return fail(files::error_text(fmt::format("Could not seek in {}", file.path().string()), errno));
    if (const int error = files::write_all(descriptor, bytes); error != 0)
        return fail(files::error_text(fmt::format("Could not write {}", file.path().string()), error));
    // After the write the file offset equals the number of bytes written, which serves as the new
    // length.
    const auto length = ::lseek(descriptor, 0, SEEK_CUR);
    if (length < 0)
        return fail(files::error_text(fmt::format("Could not seek in {}", file.path().string()), errno));
    // The same limit as in parse: a session that could not be read back fails here, while the
    // program with the unsaved text is still running.
    if (static_cast<std::uint64_t>(length) > max_bytes)
        return fail(std::string(too_large_text));
    // The second rewrite may be shorter than the first. With 900 bytes on disk and 700 new ones,
    // the last 200 old bytes would otherwise stay behind the JSON value.
    if (const int error = retrying([&] { return ::ftruncate(descriptor, length); }); error != 0)
        return fail(files::error_text(fmt::format("Could not truncate {}", file.path().string()), error));
    return flush(descriptor, file.path());
}

// Without the workspace service the list is empty, and rewrite then saves a session that has no
// windows instead of failing.
std::vector<fw::Entity<Workspace>> workspaces(const fw::App& app)
{
    const auto* services = app.try_global<workspace::WorkspaceServices>();
    if (services == nullptr || !services->workspaces)
        return {};
    return services->workspaces(app);
}

// ---- restoring ----

using Pairs = std::set<std::pair<std::string, std::string>>;

// The session files this process has restored, by their canonical path: a file whose deletion
// failed must not open its windows a second time.
struct RestoredSessions {
    std::vector<fs::path> paths;
};

// The native strings are compared first. The comparison of path elements then also accepts
// spellings such as /a//b and /a/b as equal; neither looks at the disk.
bool same_path(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

bool was_restored(const fs::path& canonical, const fw::App& app)
{
    const auto* restored = app.try_global<RestoredSessions>();
    return restored != nullptr && std::any_of(restored->paths.begin(), restored->paths.end(),
                                              [&](const fs::path& path) { return same_path(path, canonical); });
}

void note_restored(fs::path canonical, fw::App& app)
{
    // The list is created as a global with the first restored session, so was_restored has to cope
    // with its absence until then.
    auto& restored =
        app.has_global<RestoredSessions>() ? app.global<RestoredSessions>() : app.set_global(RestoredSessions{});
    restored.paths.push_back(std::move(canonical));
}

Result<fs::path> canonical_folder(const fs::path& folder)
{
    std::error_code error;
    // A bare file name has an empty parent path, which stands for the current folder but cannot be
    // resolved as it is, so "." takes its place.
    auto canonical = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
    if (error)
        return fail(fmt::format("Could not resolve {}: {}", folder.string(), error.message()));
    return canonical;
}

// The session file's canonical path, once it is known to be a session file of the recovery folder.
Result<fs::path> checked_session_path(const fs::path& path)
{
    // The name must begin with the session prefix, and its folder must resolve to the recovery
    // folder, so a relative path or one through a linked folder is accepted when it ends up there.
    // The file itself need not exist yet for this check.
    const auto name = path.filename();
    if (name.empty() || name == "." || name == ".." || !to_utf8_lossy(name.native()).starts_with(name_prefix))
        return fail(std::string(bad_path_text));
    auto folder = canonical_folder(path.parent_path());
    if (!folder)
        return tl::unexpected(folder.error());
    const auto recovery_folder = recovery::dir();
    if (!recovery_folder)
        return tl::unexpected(recovery_folder.error());
    auto expected = canonical_folder(*recovery_folder);
    if (!expected)
        return tl::unexpected(expected.error());
    if (!same_path(*folder, *expected))
        return fail(std::string(bad_path_text));
    // Only the folder was resolved; the name is joined on as given. was_restored and note_restored
    // both work with this form, so one session reached by two spellings of its folder counts as
    // the same.
    return *folder / name;
}

Result<SavedSession> read_session(const fs::path& path)
{
    auto file = files::open_regular_file(path);
    if (!file)
        return fail(fmt::format("Could not open {}: {}", path.string(), file.error().message()));
    std::string bytes;
    // One byte past the limit tells a file that is too long from one that just fits.
    if (const int error = files::read_up_to(*file, max_bytes + 1, bytes); error != 0)
        return fail(files::error_text(fmt::format("Could not read {}", path.string()), error));
    return parse(bytes);
}

// Keys and owners become parts of recovery file names, so each must be valid as a name before
// anything is written or removed under it. A snapshot may lack an owner; a clean buffer may not.
bool names_files(const SavedSession& session)
{
    for (const auto& window : session.windows) {
        for (const auto& snapshot : window.snapshots) {
            if (!recovery::is_valid_name(snapshot.key) || (snapshot.owner && !recovery::is_valid_name(*snapshot.owner)))
                return false;
        }
        for (const auto& clean : window.clean_buffers) {
            if (!recovery::is_valid_name(clean.key) || !recovery::is_valid_name(clean.owner))
                return false;
        }
    }
    return true;
}

// Writes one recovery file for each snapshot and stops at the first failure. Files written before
// it stay, so the drafts saved so far are not lost.
Result<void> write_snapshots(const std::vector<SavedWindow>& windows)
{
    for (const auto& window : windows) {
        for (const auto& snapshot : window.snapshots) {
            const auto stream = trace::next_stream();
            trace::bind_path(stream, snapshot.path);
            if (auto written =
                    recovery::write_with_trace(snapshot, std::nullopt, recovery::take_ticket(), stream, std::nullopt);
                !written)
                return written;
        }
    }
    return {};
}

// A buffer without unsaved changes needs no recovery file, and one left over from earlier edits
// would offer old text again. The outcome of a removal is not passed on.
void remove_clean_buffers(const std::vector<SavedWindow>& windows)
{
    for (const auto& window : windows)
        for (const auto& clean : window.clean_buffers)
            recovery::remove_owned(clean.key, clean.owner, recovery::take_ticket());
}

// A window to bring forward: the first workspace window, or a new empty one.
Result<fw::WindowId> any_window(workspace::WindowOpener& windows, fw::App& app)
{
    if (const auto open = workspaces(app); !open.empty())
        return open.front().read(app).window_id();
    return windows.open_window(std::nullopt, {}, std::nullopt, {}, true, app);
}

void show_release_notes(fw::WindowId first, const ReleaseNotes& notes, fw::App& app)
{
    auto* window = app.window(first);
    std::optional<fw::Entity<Workspace>> target;
    // The notes open inside a workspace, so the one that belongs to the first window is looked up
    // by its window id. If either is gone this is logged and the restore goes on.
    for (const auto& workspace : workspaces(app))
        if (workspace.read(app).window_id() == first)
            target = workspace;
    if (window == nullptr || !target) {
        logger().error("Could not show the release notes: the first restored window is gone");
        return;
    }
    target->update(app, [&](Workspace& state, workspace::WorkspaceCx& cx) {
        state.open_release_notes(notes.version, notes.markdown, *window, cx);
    });
}

bool is_blank(std::string_view text)
{
    // An empty text counts as blank too, since there is no character to object.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

// ---- records ----

Result<std::string> to_json(const SavedSession& session)
{
    // The text is built by hand, so the order of the keys is fixed and each snapshot record can be
    // inserted exactly as the recovery store serialises it.
    std::string out = "{\"windows\":[";
    for (std::size_t i = 0; i < session.windows.size(); ++i) {
        if (i > 0)
            out += ',';
        if (auto done = append_window(out, session.windows[i]); !done)
            return tl::unexpected(done.error());
    }
    out += "],\"release_notes\":";
    if (session.release_notes) {
        out += "{\"version\":";
        if (auto done = append_text(out, session.release_notes->version); !done)
            return tl::unexpected(done.error());
        out += ",\"markdown\":";
        if (auto done = append_text(out, session.release_notes->markdown); !done)
            return tl::unexpected(done.error());
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

Result<SavedSession> parse(std::string_view json)
{
    // A text of exactly max_bytes is still read. read_session fetches at most one byte more than
    // that, which is enough to be refused here.
    if (json.size() > max_bytes)
        return fail(fmt::format("the update session is longer than {} bytes", max_bytes));
    json::Reader in(json);
    SavedSession session;
    // Both steps have to succeed: the record must be read, and finish must accept what follows it.
    // Otherwise the reader's error is the result.
    if (json::read_record(in, session, session_fields) && in.finish())
        return session;
    return tl::unexpected(in.error());
}

// ---- capture ----

SavedWindow capture(const Workspace& workspace, const fw::App& app)
{
    // Sorts the tabs of all panes into three lists: files holds each path once in tab order,
    // clean_buffers the unmodified buffers that have a path, and snapshots the rest. A modified
    // file is in files and in snapshots, an untitled buffer only in snapshots, even when it is
    // unmodified.
    SavedWindow saved;
    saved.root = workspace.root();
    std::vector<recovery::Snapshot> pending;
    const auto add_file = [&](const fs::path& path) {
        if (std::find(saved.files.begin(), saved.files.end(), path) == saved.files.end())
            saved.files.push_back(path);
    };
    for (const auto& pane : workspace.center().panes()) {
        for (const auto& tab : pane.read(app).items()) {
            // A tab that is still loading has no editor to take text from, so the snapshot it was
            // to be opened with is carried over. It waits in `pending`, because a later pane may
            // hold an editor for the same draft.
            if (const auto loading = workspace::loading_of(tab.item)) {
                const auto& state = loading->read(app);
                add_file(state.path());
                if (state.snapshot())
                    pending.push_back(*state.snapshot());
                continue;
            }
            // An editor tab, or a reading view standing in for the editor it replaced.
            const auto editor = tab.item.file_editor(app);
            if (!editor)
                continue;
            const auto& state = editor->read(app);
            const auto& buffer = state.buffer();
            if (buffer.path())
                add_file(*buffer.path());
            if (buffer.path() && !buffer.modified()) {
                saved.clean_buffers.push_back({state.recovery_key(), state.recovery_owner()});
                continue;
            }
            const auto& key = state.recovery_key();
            // One buffer can be open in several tabs; its key lets it into the snapshots once.
            const bool captured = std::any_of(saved.snapshots.begin(), saved.snapshots.end(),
                                              [&](const recovery::Snapshot& s) { return s.key == key; });
            if (!captured)
                saved.snapshots.push_back(workspace::snapshot_of(state, key, saved.root));
        }
    }
    // What an editor holds wins over a snapshot still waiting to be loaded. If an editor gave a
    // snapshot or a clean buffer with key k and owner A, a pending k and A is dropped, while k
    // with owner B is kept. Snapshots added in this loop count as well, so two loading tabs with
    // the same pair give one.
    for (auto& snapshot : pending) {
        const auto owner = snapshot.owner_id();
        const bool held =
            std::any_of(saved.snapshots.begin(), saved.snapshots.end(),
                        [&](const recovery::Snapshot& s) { return s.key == snapshot.key && s.owner_id() == owner; }) ||
            std::any_of(saved.clean_buffers.begin(), saved.clean_buffers.end(),
                        [&](const CleanBuffer& c) { return c.key == snapshot.key && c.owner == owner; });
        if (!held)
            saved.snapshots.push_back(std::move(snapshot));
    }
    const auto trust = workspace.trust_scope();
    saved.git_trust_required = trust.withdrawn;
    saved.trusted_git_root = trust.root;
    saved.trusted_git_root_exact = trust.exact;
    return saved;
}

workspace::GitTrustScope trust_of(const SavedWindow& window)
{
    // The order decides: withdrawn trust wins over any root, then the saved trusted root with its
    // exact flag, then the window's own root without it. A window with root /a/b and no trusted
    // root gets /a/b, not exact; one without either gets the default scope.
    if (window.git_trust_required)
        return {std::nullopt, true, false};
    if (window.trusted_git_root)
        return {workspace::normalize(*window.trusted_git_root), false, window.trusted_git_root_exact};
    if (window.root)
        return {workspace::normalize(*window.root), false, false};
    return {};
}

// ---- the session file ----

SessionFile& SessionFile::operator=(SessionFile&& other) noexcept
{
    // The file held so far is deleted before the other one is taken over. The other's path is
    // emptied, so its destructor has nothing to unlink; without the self check an assignment to
    // itself would delete its own file.
    if (this != &other) {
        remove();
        m_descriptor = std::move(other.m_descriptor);
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

SessionFile::~SessionFile() { remove(); }

fs::path SessionFile::keep()
{
    // Closes the descriptor but leaves the file on disk. With the path emptied the destructor no
    // longer deletes it, so from here on the caller answers for the file.
    m_descriptor.reset();
    return std::exchange(m_path, {});
}

void SessionFile::remove()
{
    // May be called more than once: after the first call there is no path left to unlink. A
    // failing unlink is ignored, as the destructor has no one to tell.
    m_descriptor.reset();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

// Creates a new session file in the recovery folder and fills it without release notes, which
// rewrite can add later.
Result<SessionFile> save(fw::App& app)
{
    auto folder = recovery::ensure_dir();
    if (!folder)
        return tl::unexpected(folder.error());
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::uint8_t random[6];
        if (auto drawn = instance::random_bytes(random, sizeof random); !drawn)
            return tl::unexpected(drawn.error());
        std::string name(name_prefix);
        // Each random byte picks one of 62 characters by its remainder: 200 % 62 is 14, the letter
        // o. Six bytes give six characters after the prefix.
        for (const auto byte : random)
            name += alphabet[byte % alphabet.size()];
        auto path = *folder / name;
        // O_EXCL makes the creation fail if the name is taken, so an existing file is not opened
        // or overwritten; EEXIST then leads to a new draw. Mode 0600 keeps the unsaved text from
        // other users.
        files::UniqueFd descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!descriptor.valid()) {
            if (errno == EEXIST)
                continue;
            return fail(files::error_text(fmt::format("Could not create {}", path.string()), errno));
        }
        // Owns the file from here on, so a failing rewrite deletes it on return.
        SessionFile file(std::move(descriptor), std::move(path));
        if (auto written = rewrite(file, std::nullopt, app); !written)
            return tl::unexpected(written.error());
        return file;
    }
}

Result<void> rewrite(SessionFile& file, std::optional<ReleaseNotes> release_notes, fw::App& app)
{
    SavedSession session;
    for (const auto& workspace : workspaces(app)) {
        const auto& state = workspace.read(app);
        // A workspace can outlive its window for a moment. Failing is better than saving a session
        // that lacks the window or describes one already closed.
        if (app.window(state.window_id()) == nullptr)
            return fail("A window closed while the update session was being written");
        session.windows.push_back(capture(state, app));
    }
    session.release_notes = std::move(release_notes);
    // The recovery files are brought up to date before the session file, so the drafts are on disk
    // even if the session cannot be written. Removing comes before writing, so that the removal
    // does not follow a snapshot written here.
    remove_clean_buffers(session.windows);
    if (auto written = write_snapshots(session.windows); !written)
        return written;
    auto bytes = to_json(session);
    if (!bytes)
        return tl::unexpected(bytes.error());
    return replace_content(file, *bytes);
}

std::vector<std::string> helper_arguments(const Helper& helper, pid_t parent, const fs::path& executable,
                                          const fs::path& session)
{
    // After -c and the script, a shell takes the next argument as $0 and the rest from $1. With
    // parent 4321 the script sees orv-restart as $0, 4321 as $1, the program as $2, and the option
    // with the session path as $3 and $4. Paths are passed as arguments and not pasted into the
    // script, so spaces and quotes in them need no escaping.
    return {helper.shell.string(),      "-c",
            std::string(helper_script), "orv-restart",
            std::to_string(parent),     executable.string(),
            "--restore-update-session", session.string()};
}

Result<fs::path> launch(const fs::path& executable, SessionFile session, const Helper& helper)
{
    // Unless the helper names another parent, it is given the id of this process.
    auto arguments = helper_arguments(helper, helper.parent.value_or(::getpid()), executable, session.path());
    instance::launch::Command command;
    command.executable = helper.shell;
    // The shell is already set as the executable, so the arguments start with -c.
    command.arguments.assign(arguments.begin() + 1, arguments.end());
    command.detach = instance::launch::Detach::ProcessGroup;
    if (auto started = instance::launch::spawn(command); !started)
        return fail("Could not start the update restart helper", started.error());  // the file goes with `session`
    // The helper needs the file after this function returns, so it is released from the
    // SessionFile only once the helper has started.
    return session.keep();
}

// ---- restoring ----

Result<std::optional<fs::path>> requested_path(const std::vector<std::string>& arguments)
{
    // The argument after the option is taken as it is, even if it looks like another option.
    const auto option = std::find(arguments.begin(), arguments.end(), "--restore-update-session");
    if (option == arguments.end())
        return std::nullopt;
    if (option + 1 == arguments.end())
        return fail("Missing update session path");
    return fs::path(*(option + 1));
}

// Reopens the windows in stages: check the path, read and check the session, write its drafts back
// as recovery files, add other drafts of the same roots, open the windows, then delete the session
// file. An error before the session is noted as restored leaves the file in place for another try.
Result<fw::WindowId> restore_path(const fs::path& path, bool later_launch, fw::App& app)
{
    auto canonical = checked_session_path(path);
    if (!canonical)
        return tl::unexpected(canonical.error());
    const auto* services = app.try_global<workspace::WorkspaceServices>();
    if (services == nullptr || !services->windows)
        return fail("No window can be opened for the update session");
    const auto windows = services->windows;
    // A session already restored by this process gives an open window instead of its windows a
    // second time, or a new empty one if none is open.
    if (was_restored(*canonical, app))
        return any_window(*windows, app);

    auto session = read_session(path);
    if (!session)
        return tl::unexpected(session.error());
    if (!names_files(*session))
        return fail(std::string(bad_key_text));
    // Up to here nothing on disk has changed.

    Pairs snapshot_pairs;
    // Collects the pairs as saved, before owners are changed below. The old pair stays in the set
    // beside the new one, so that neither file is offered again as another draft.
    for (const auto& window : session->windows)
        for (const auto& snapshot : window.snapshots)
            snapshot_pairs.emplace(snapshot.key, snapshot.owner_id());
    if (later_launch) {
        // An editor of this process holds these files: its own writes keep them, so the session's
        // copy goes under an owner of its own and the held file is neither replaced nor deleted.
        for (auto& window : session->windows) {
            for (auto& snapshot : window.snapshots) {
                if (recovery::is_claimed(snapshot.key, snapshot.owner_id())) {
                    // If key k with owner A is held here, the session's copy becomes k with a new
                    // owner B and is written to a file of its own. Both k, A and k, B are then in
                    // the set.
                    snapshot.owner = recovery::new_owner();
                    snapshot_pairs.emplace(snapshot.key, *snapshot.owner);
                }
            }
            // A clean entry whose file an editor holds is dropped, as remove_clean_buffers would
            // otherwise delete the draft that editor relies on.
            std::erase_if(window.clean_buffers,
                          [](const CleanBuffer& clean) { return recovery::is_claimed(clean.key, clean.owner); });
        }
    }
    Pairs clean_pairs;
    for (const auto& window : session->windows)
        for (const auto& clean : window.clean_buffers)
            clean_pairs.emplace(clean.key, clean.owner);
    // From here on the recovery folder changes. The drafts are written before any window opens, so
    // they survive if a window cannot be opened.
    remove_clean_buffers(session->windows);
    if (auto written = write_snapshots(session->windows); !written)
        return tl::unexpected(written.error());

    // The other recovery files of each window's root, the folder read once for all of them.
    std::vector<std::optional<fs::path>> roots;
    // One entry for each window, including windows without a root, because the loaded lists are
    // matched to the windows by index.
    for (const auto& window : session->windows)
        roots.push_back(window.root);
    auto others = recovery::load_for_each(roots);
    if (!others) {
        logger().warn("Other recovery files are not offered: {}", others.error().message);
        // Drafts outside the session are an extra, so failing to load them does not stop the
        // restore. Empty lists, one for each window, keep the index below valid.
        others = std::vector<std::vector<recovery::Snapshot>>(roots.size());
    }
    std::optional<fw::WindowId> first;
    std::optional<Error> failure;
    for (std::size_t at = 0; at < session->windows.size(); ++at) {
        auto& window = session->windows[at];
        auto snapshots = std::move(window.snapshots);
        // Adds the drafts of this root that the session does not know. Pairs in the session are
        // skipped, since their text is already in the window's snapshots; clean pairs are skipped
        // in case their file is still there.
        for (auto& snapshot : (*others)[at]) {
            const std::pair<std::string, std::string> pair{snapshot.key, snapshot.owner_id()};
            if (!snapshot_pairs.contains(pair) && !clean_pairs.contains(pair))
                snapshots.push_back(std::move(snapshot));
        }
        auto opened =
            windows->open_window(window.root, window.files, std::move(snapshots), trust_of(window), true, app);
        if (!opened) {
            logger().error("Could not reopen a window of the update session: {}", opened.error().message);
            // One window that fails does not hold back the others. Of three windows with the
            // second failing, the first and third open and the restore succeeds.
            failure = opened.error();
            continue;
        }
        if (!first)
            first = *opened;
    }
    // An error only when windows were tried and none opened. A session without windows has no
    // failure either and goes on to the empty window below.
    if (!first && failure)
        return tl::unexpected(*failure);
    // Noted before the deletion is tried, so a file that cannot be deleted is still known as
    // restored.
    note_restored(*canonical, app);

    // The windows are open: what fails from here on is logged, and the restore still stands.
    std::error_code removed;
    // remove also returns false for a file that is already gone, but without an error, and that is
    // not worth a log line.
    if (!fs::remove(path, removed) && removed)
        logger().error("Could not delete the update session {}: {}", path.string(), removed.message());
    // Reached without a window only for a session that saved none; the caller still needs one to
    // bring forward.
    if (!first) {
        auto opened = windows->open_window(std::nullopt, {}, std::nullopt, {}, true, app);
        if (!opened)
            return tl::unexpected(opened.error());
        first = *opened;
    }
    const auto& notes = session->release_notes;
    // The notes appear only in the release they describe: notes for 0.13 stay hidden when 0.12 is
    // running, as after an update that did not take effect. Blank notes open no tab.
    if (notes && notes->version == release::program_version && !is_blank(notes->markdown))
        show_release_notes(*first, *notes, app);
    return *first;
}

}  // namespace orv::updater::session
