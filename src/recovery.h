#pragma once
// Recovery snapshots: the text of every unsaved buffer kept in a JSON file of its own, so that it
// survives quitting, a crash or an update restart. Besides the files, a little process-wide state
// decides which code may still write or delete which file (WriteState) and which files a window of
// this process has already taken over (the claims).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orv::recovery {

// One unsaved buffer, copied whole. Fields are written to JSON in this order.
struct Snapshot {
    std::string key;
    std::optional<std::string> owner;
    std::optional<std::filesystem::path> path;
    std::optional<std::filesystem::path> project_root;
    std::string text;  // LF line endings, as the buffer holds them
    std::optional<bool> crlf;
    std::string base;  // the text as last loaded or saved: the merge base against the disk

    // The owner, or "legacy-{key}" for a snapshot written without one.
    std::string owner_id() const;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The entity identity of the editor that captures snapshots.
enum class Writer : std::uint64_t {};

// Orders the writes and removals of one owner. A ticket is taken where the decision to write or
// remove is made (on the main thread, in the order of the user's actions); the work itself runs
// later on background threads in any order, and the store drops whatever arrives with a ticket
// older than the last one it applied for that owner. A capture made just before a save can thus
// never bring the saved buffer back as unsaved.
enum class Ticket : std::uint64_t {};
[[nodiscard]] Ticket take_ticket();

// ORV_RECOVERY_DIR, else $XDG_STATE_HOME/orv/recovery, else ~/.local/state/orv/recovery. Only
// absolute values count; without any there is no recovery folder (never one relative to the
// current directory). Computed again on every call.
[[nodiscard]] Result<std::filesystem::path> dir();

// The recovery folder, made with mode 0700 where it is missing, and checked to be the user's own
// and closed to others' writes.
[[nodiscard]] Result<std::filesystem::path> ensure_dir();

// The 64-bit FNV-1a hash of the path's text as 16 hex digits, or "untitled-{pid}-{n}".
[[nodiscard]] std::string key_for(const std::optional<std::filesystem::path>& path);

// "{pid}-{start time in ns, hex}-{n}": unique across processes and within one.
[[nodiscard]] std::string new_owner();

// Whether a key or owner id can name a file inside the recovery folder: one plain path component.
[[nodiscard]] bool is_valid_name(std::string_view name);

// "{key}--{owner}.json", or the legacy "{key}.json" without an owner, inside the recovery folder.
[[nodiscard]] Result<std::filesystem::path> file_for(std::string_view key, std::optional<std::string_view> owner);

// The compact JSON of a snapshot, and its strict reading (a repeated field or a missing `key`,
// `text` or `base` is refused; unknown fields are ignored).
[[nodiscard]] Result<std::string> serialise(const Snapshot& snapshot);
[[nodiscard]] Result<Snapshot> parse(std::string_view json);

// The bookkeeping behind the write lock. Everything in it only grows while the process runs.
struct WriteState {
    // (folder, owner id) -> the key under which the owner writes since its document moved.
    std::map<std::pair<std::filesystem::path, std::string>, std::string> owner_keys;
    // (folder, writer, owner id): this editor no longer speaks for this owner.
    std::set<std::tuple<std::filesystem::path, Writer, std::string>> retired_writers;
    // (folder, owner id) -> the newest ticket applied for the owner.
    std::map<std::pair<std::filesystem::path, std::string>, Ticket> last_tickets;

    bool writer_retired(Writer writer, std::string_view owner) const;
    // Records that the owner now writes under `key` (after Save As or a move).
    void set_owner_key(std::string_view owner, std::string key);
};

// Holds the process-wide write lock. Functions that must run under it take one as proof.
class WriteLock {
public:
    WriteLock();
    WriteState& state() { return *m_state; }

private:
    std::unique_lock<std::mutex> m_lock;
    WriteState* m_state;
};

// Writes the snapshot's own file through a temporary file and a rename; with an owner it then
// deletes a legacy file of the same owner id.
[[nodiscard]] Result<void> write_snapshot(const WriteLock& lock, const Snapshot& snapshot);

// Takes the write lock and writes, unless the bookkeeping refuses the write (retired writer, the
// owner moved to another key, or a newer ticket was applied), which also counts as success.
// Records the trace span "recovery.write" while tracing is on.
[[nodiscard]] Result<void> write_with_trace(const Snapshot& snapshot, std::optional<Writer> writer, Ticket ticket,
                                            std::uint64_t stream, std::optional<std::uint64_t> revision);

// One write of a batch, with what write_with_trace takes.
struct BatchWrite {
    Snapshot snapshot;
    std::optional<Writer> writer;
    Ticket ticket{};
    std::uint64_t stream = 0;
    std::optional<std::uint64_t> revision;
};

// As write_with_trace for each write, all under one hold of the write lock and decided in the
// batch's order. Every write is attempted; the result is the first failure in that order. Each
// file ends holding either what it held before or its new snapshot, never a part of one.
[[nodiscard]] Result<void> write_batch(const std::vector<BatchWrite>& writes);

// Deletes the file when it holds a snapshot of that owner id. Failures are silent.
void remove_matching(const WriteLock& lock, const std::filesystem::path& file, std::string_view owner);

// Deletes the owner's snapshot files of the key, unless a newer ticket was applied for the owner.
void remove_owned(std::string_view key, std::string_view owner, Ticket ticket);

// As remove_owned, unless the writer is retired for that owner.
void remove_for_editor(std::string_view key, std::string_view owner, Writer writer, Ticket ticket);

// Retires the writer for the owner and returns a fresh owner id for it. Files are not touched.
[[nodiscard]] std::string detach_writer(std::string_view owner, Writer writer);

// Records the owner's new key and deletes the owner's files of both keys.
void saved_as(std::string_view old_key, std::string_view new_key, std::string_view owner);

// Claims a canonical snapshot file for a window of this process; false if it was claimed already.
bool claim(const std::filesystem::path& file);
[[nodiscard]] bool is_claimed(std::string_view key, std::string_view owner);

// The unclaimed snapshots that belong to the project root (or, without a root, to no project),
// now claimed: untitled ones first, then by path. Bad files are skipped; a missing folder holds
// none. A folder that is not private or cannot be listed is the error, its files left as they are.
[[nodiscard]] Result<std::vector<Snapshot>> load_for(const std::optional<std::filesystem::path>& root);
// As load_for for each root in turn, with every file read once: a snapshot goes to the first root
// it belongs to.
[[nodiscard]] Result<std::vector<std::vector<Snapshot>>>
load_for_each(const std::vector<std::optional<std::filesystem::path>>& roots);

}  // namespace orv::recovery
