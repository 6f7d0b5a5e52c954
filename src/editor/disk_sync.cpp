// Saving, taking in changes made on disk by other programs and restoring kept unsaved texts.

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "actions.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "editor/editor.h"
#include "files/io.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "settings.h"
#include "text/merge.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

namespace {

// Lines just taken from disk get their own full time on screen, and the next frame looks for them.
void restart_flash(ViewState& view)
{
    view.flash_start.reset();
    view.flash_check = true;
}

enum class ReadFailure : std::uint8_t { Missing, Other };

constexpr std::string_view no_longer_a_file =
    "The path is no longer a file. Use Save As to keep these contents elsewhere";

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// How to reach the next conflict, in the keys of the user's key map on this platform.
std::string next_conflict_hint(framework::App& app)
{
    const auto keys = keymap::binding_for(app.global<settings::Settings>().config(),
                                          actions::editor::NextConflict::action_name, app.key_platform());
    if (!keys)
        return "run \"Editor: Next Conflict\" to jump to the next";
    return framework::pretty_keys(*keys, app.key_platform()) + " jumps to the next";
}

bool exists_but_not_regular(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode);
}

// Why the file cannot be written at `path`: not a regular file, or a folder that cannot be made.
std::optional<std::string> unwritable_reason(const std::filesystem::path& path)
{
    if (exists_but_not_regular(path))
        return std::string(no_longer_a_file);
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return fmt::format("Could not create {}: {}", parent.string(), error.message());
    }
    return std::nullopt;
}

// Whether the rope holds exactly these bytes, compared chunk by chunk where it lies.
bool same_text(const text::Rope& rope, std::string_view bytes)
{
    if (rope.size() != bytes.size())
        return false;
    text::Chunks chunks(rope, 0, text::Chunks::Direction::Forward);
    while (const auto chunk = chunks.next()) {
        if (bytes.substr(chunk->start, chunk->text.size()) != chunk->text)
            return false;
    }
    return true;
}

}  // namespace

// What one read of the file found, ready to compare with the text: made on any thread.
struct DiskRead {
    std::optional<ReadFailure> failure;
    std::string bytes;    // as on disk; kept only while a failed write of ours is to be told apart
    std::string decoded;  // valid UTF-8 with LF line ends, as the buffer holds text
    bool valid_utf8 = true;
    files::FileStamp stamp;
    std::int64_t read_at_ns = 0;
    // Set by a background read: the buffer version it compared with, and what it found.
    std::optional<std::uint64_t> compared_version;
    bool same_as_current = false;
    bool same_as_base = false;
};

namespace {

// Anything that is not a regular file counts as gone: a disk sync must never wait on a FIFO.
DiskRead read_file(const std::filesystem::path& path, bool keep_bytes)
{
    DiskRead read;
    // Taken before the file is opened: a change after it gives a time at least this late.
    read.read_at_ns = files::file_clock_now_ns();
    auto file = files::open_regular_file(path);
    if (!file) {
        read.failure =
            file.error().kind == files::OpenFailure::Kind::Unreadable ? ReadFailure::Other : ReadFailure::Missing;
        return read;
    }
    read.stamp = file->stamp;
    std::string bytes;
    if (files::read_up_to(*file, std::numeric_limits<std::size_t>::max(), bytes) != 0) {
        read.failure = ReadFailure::Other;
        return read;
    }
    read.valid_utf8 = is_valid_utf8(bytes);
    if (keep_bytes)
        read.decoded = read.valid_utf8 ? bytes : to_utf8_lossy(bytes);
    else
        read.decoded = read.valid_utf8 ? std::move(bytes) : to_utf8_lossy(bytes);
    read.decoded = crlf_to_lf(std::move(read.decoded));
    if (keep_bytes)
        read.bytes = std::move(bytes);
    return read;
}

// The buffer now holds what its file holds.
void mark_saved(text::Buffer& buffer)
{
    buffer.set_force_modified(false);
    buffer.set_saved_version(buffer.version());
    buffer.set_saved_text(buffer.text());
}

}  // namespace

std::string invalid_utf8_text(const std::filesystem::path& path)
{
    return fmt::format(
        "{} is not valid UTF-8; saving would replace its invalid bytes with U+FFFD, so Save is refused (Save As "
        "writes a copy)",
        path.string());
}

std::vector<Edit> save_cleanup_edits(const text::Buffer& buffer, CleanupOptions options)
{
    std::vector<Edit> edits;
    const auto& rope = buffer.text();
    if (options.trim_trailing_whitespace) {
        for (std::size_t line = 0; line < buffer.line_count(); ++line) {
            const auto start = rope.line_start(line);
            const auto end = rope.line_content_end(line);
            auto first_blank = end;
            // Lines are short next to the text; reading backwards byte by byte stays cheap.
            while (first_blank > start) {
                const char c = rope.byte_at(first_blank - 1);
                if (c != ' ' && c != '\t')
                    break;
                --first_blank;
            }
            if (first_blank < end)
                edits.push_back({std::string(), {first_blank, end}});
        }
    }
    if (options.ensure_final_newline && !rope.empty() && rope.byte_at(rope.size() - 1) != '\n')
        edits.push_back({"\n", {rope.size(), rope.size()}});
    return edits;
}

bool Editor::disk_unchanged(const std::filesystem::path& path) const
{
    if (!m_disk_seen || m_disk_seen->racy || m_disk_seen->path != path || m_interrupted_write)
        return false;
    const auto now = files::stamp_of(path);
    return now && *now == m_disk_seen->stamp;
}

void Editor::drop_disk_read()
{
    ++m_disk_generation;
    m_disk_read_in_flight = false;
    m_disk_read_task = {};
}

DiskSync Editor::sync_with_disk(Cx& cx)
{
    const auto& path = m_buffer.path();
    if (!path)
        return {};
    // The file is ours while our write runs: what it holds then is half of it.
    if (m_save_in_flight) {
        m_sync_after_save = true;
        return {};
    }
    drop_disk_read();
    if (disk_unchanged(*path)) {
        m_disk_changes.clear();
        return {};
    }
    return take_disk_read(read_file(*path, m_interrupted_write.has_value()), cx);
}

void Editor::sync_with_disk_in_background(bool unseen, Cx& cx)
{
    const auto& path = m_buffer.path();
    if (!path)
        return;
    // A read still on its way was asked for the same reason; its lines stay unseen.
    m_disk_read_unseen = unseen || ((m_disk_read_in_flight || m_sync_after_save) && m_disk_read_unseen);
    if (m_save_in_flight) {
        m_sync_after_save = true;
        return;
    }
    if (disk_unchanged(*path)) {
        if (!m_disk_read_in_flight)
            m_disk_changes.clear();
        return;
    }
    // Only our own failed write needs the bytes themselves, and it is rare: read them here.
    if (m_interrupted_write) {
        const bool mark = m_disk_read_unseen;
        const auto synced = sync_with_disk(cx);
        if (mark && synced.kind != DiskSync::Kind::Missing && !m_disk_changes.empty())
            add_unseen_disk_lines(std::vector<LineRange>(m_disk_changes));
        return;
    }
    const auto generation = ++m_disk_generation;
    const auto version = m_buffer.version();
    m_disk_read_in_flight = true;
    m_disk_read_task = cx.spawn_background(
        [path = *path, current = m_buffer.text().fork(), base = m_buffer.saved_text().fork(), version] {
            auto read = read_file(path, false);
            if (!read.failure) {
                read.compared_version = version;
                read.same_as_current = same_text(current, read.decoded);
                read.same_as_base = read.same_as_current || same_text(base, read.decoded);
            }
            return read;
        },
        [generation, path = *path](Editor& self, DiskRead read, Cx& cx) {
            if (self.m_disk_generation != generation || self.m_buffer.path() != path)
                return;
            // Changed again while it was read: those bytes are already old.
            if (!read.failure && files::stamp_of(path) != read.stamp) {
                self.m_disk_read_in_flight = false;
                self.sync_with_disk_in_background(self.m_disk_read_unseen, cx);
                return;
            }
            self.m_disk_read_in_flight = false;
            const auto synced = self.take_disk_read(std::move(read), cx);
            if (self.m_disk_read_unseen && synced.kind != DiskSync::Kind::Unchanged &&
                synced.kind != DiskSync::Kind::Missing && !self.m_disk_changes.empty()) {
                self.add_unseen_disk_lines(std::vector<LineRange>(self.m_disk_changes));
                cx.notify();
            }
            self.m_disk_read_unseen = false;
        });
}

DiskSync Editor::take_disk_read(DiskRead read, Cx& cx)
{
    const auto& path = m_buffer.path();
    if (read.failure) {
        m_disk_seen.reset();
        if (*read.failure == ReadFailure::Other)
            return {};
        const bool was_modified = m_buffer.modified();
        m_buffer.set_force_modified(true);
        // No bytes are left on disk that a save could destroy.
        m_buffer.set_invalid_utf8(false);
        if (!was_modified)
            cx.emit(event::Changed{});
        cx.emit(event::DiskState{});
        cx.notify();
        return {DiskSync::Kind::Missing, 0};
    }
    // What a failed save of ours left behind is not a change made elsewhere: keep the buffer.
    if (m_interrupted_write) {
        const auto& bytes = read.bytes;
        if (m_interrupted_write->starts_with(bytes) && *m_interrupted_write != bytes) {
            m_buffer.set_force_modified(true);
            return {};
        }
        m_interrupted_write.reset();
    }
    m_disk_seen = DiskSeen{*path, read.stamp, files::is_racy(read.stamp, read.read_at_ns)};
    m_buffer.set_invalid_utf8(!read.valid_utf8);
    const std::string& disk = read.decoded;
    m_disk_changes.clear();
    // A comparison made in the background holds for the version it was made with.
    const bool compared = read.compared_version == m_buffer.version();
    const bool same_as_current = compared ? read.same_as_current : same_text(m_buffer.text(), disk);

    if (!m_buffer.modified()) {
        if (same_as_current)
            return {};
        const std::string current = m_buffer.text().to_string();
        m_disk_changes = text::merge::changed_line_ranges(current, disk);
        restart_flash(m_view);
        m_buffer.set_text(disk, selection_ranges());
        mark_saved(m_buffer);
        clamp_selections_to_text();
        after_edit(cx);
        return {DiskSync::Kind::Reloaded, 0};
    }

    if (same_as_current) {
        mark_saved(m_buffer);
        cx.emit(event::DiskState{});
        cx.notify();
        return {};
    }
    if (compared ? read.same_as_base : same_text(m_buffer.saved_text(), disk))
        return {};
    const std::string current = m_buffer.text().to_string();
    const std::string base = m_buffer.saved_text().to_string();
    const auto merged = text::merge::merge3(base, current, disk);
    m_disk_changes = text::merge::changed_line_ranges(current, merged.text);
    restart_flash(m_view);
    if (merged.conflicts > 0) {
        m_may_have_conflicts = true;
        m_conflicts_stale = true;
    }
    m_buffer.clear_last_edit();
    apply_edits_remap(text::merge::line_edits(current, merged.text), cx);
    m_buffer.clear_last_edit();
    m_buffer.set_saved_text(text::Rope(disk));
    // The merge moved the buffer itself, so the next read can still find it equal to the file and clean.
    m_disk_seen->racy = true;
    cx.emit(event::MergedWithDisk{merged.conflicts, merged.changes});
    cx.emit(event::DiskState{});
    if (merged.conflicts > 0)
        return {DiskSync::Kind::Conflicts, merged.conflicts};
    return {DiskSync::Kind::Merged, merged.changes};
}

Result<void> Editor::save(Cx& cx)
{
    if (!m_buffer.path())
        return fail("no path");
    const auto synced = sync_with_disk(cx);
    if (synced.kind == DiskSync::Kind::Conflicts)
        return fail(
            fmt::format("{} conflict{} with changes on disk; resolve, then save", synced.count, plural(synced.count)));
    const auto path = *m_buffer.path();
    // The user never saw those bytes, so a save must not be what destroys them.
    if (m_buffer.invalid_utf8())
        return fail(invalid_utf8_text(path));
    return write_to_path(path, m_language, cx);
}

void Editor::note_interrupted_write(std::string attempted, Cx& cx)
{
    m_interrupted_write = std::move(attempted);
    m_disk_seen.reset();
    if (!m_buffer.modified())
        cx.emit(event::Changed{});
    m_buffer.set_force_modified(true);
    cx.emit(event::DiskState{});
    cx.notify();
}

Result<void> Editor::write_to_path(const std::filesystem::path& path, syntax::LanguageId language, Cx& cx)
{
    if (m_save_in_flight)
        return fail(fmt::format("{} is still being written; save again once it is", m_writing_to.string()));
    if (!m_conflicts.empty())
        return fail(fmt::format("{} unresolved conflict{}; {}", m_conflicts.size(), plural(m_conflicts.size()),
                                next_conflict_hint(cx.app())));
    const auto& config = cx.global<settings::Settings>().config();
    const auto edits = save_cleanup_edits(
        m_buffer, {config.trim_trailing_whitespace_on_save && language != syntax::LanguageId::Markdown,
                   config.ensure_final_newline_on_save});
    std::string bytes;
    if (edits.empty()) {
        bytes = m_buffer.text_for_save();
    } else {
        auto fork = m_buffer.fork();
        fork.edit(edits, {}, text::UndoKind::Other);
        bytes = fork.text_for_save();
    }

    if (auto reason = unwritable_reason(path))
        return fail(std::move(*reason));
    drop_disk_read();
    const auto written_at = files::file_clock_now_ns();
    // Written in place (an existing file keeps its mode) and flushed to stable storage.
    if (const auto written = files::write_all(path, bytes, {.sync = files::Sync::Yes}); !written) {
        // The text stays in the buffer, marked unsaved; what reached the file is ours, not news.
        if (written.error().step == files::WriteFailure::Step::Write && m_buffer.path() == path)
            note_interrupted_write(std::move(bytes), cx);
        return fail(fmt::format("Could not write {}: {}", path.string(), files::error_text(written.error().error)));
    }

    m_interrupted_write.reset();
    if (const auto stamp = files::stamp_of(path))
        m_disk_seen = DiskSeen{path, *stamp, files::is_racy(*stamp, written_at)};
    else
        m_disk_seen.reset();
    m_buffer.set_path(path);
    m_buffer.set_invalid_utf8(false);
    if (!edits.empty()) {
        m_buffer.clear_last_edit();
        apply_edits_remap(edits, cx);
    }
    mark_saved(m_buffer);
    cx.emit(event::Saved{});
    cx.emit(event::DiskState{});
    cx.notify();
    return {};
}

namespace {

// What a save's background part did.
struct SaveOutcome {
    enum class Kind : std::uint8_t { Written, ChangedOnDisk, Failed };
    Kind kind = Kind::Written;
    std::string message;       // Failed: for the user
    bool interrupted = false;  // Failed while writing: the file may hold some of the bytes
    std::string bytes;         // interrupted: what was being written
    std::optional<files::FileStamp> stamp;
    std::int64_t written_at = 0;
    std::vector<Edit> edits;  // the clean-up, in the text as it was when the save began
    text::Rope written_text;
};

}  // namespace

std::optional<Result<void>> Editor::save_in_background(SaveDone done, Cx& cx)
{
    if (!m_buffer.path())
        return fail("no path");
    if (m_save_in_flight) {
        m_saves_waiting.push_back(std::move(done));
        return std::nullopt;
    }
    // Rare cases keep the whole save here, as it always was.
    if (m_buffer.invalid_utf8() || m_interrupted_write || !m_conflicts.empty())
        return save(cx);
    const auto path = *m_buffer.path();
    // A file whose stamp moved is compared with what we last read or wrote before it is replaced.
    start_background_write(path, m_language, !disk_unchanged(path), std::move(done), cx);
    return std::nullopt;
}

std::optional<Result<void>> Editor::write_to_path_in_background(const std::filesystem::path& path,
                                                                syntax::LanguageId language, SaveDone done, Cx& cx)
{
    // Refused here, as a write elsewhere always was.
    if (m_save_in_flight || !m_conflicts.empty())
        return write_to_path(path, language, cx);
    start_background_write(path, language, false, std::move(done), cx);
    return std::nullopt;
}

void Editor::after_writes(std::function<void(Editor&, Cx&)> then, Cx& cx)
{
    if (m_save_in_flight || !m_saves_waiting.empty())
        m_after_writes.push_back(std::move(then));
    else
        then(*this, cx);
}

void Editor::start_background_write(const std::filesystem::path& path, syntax::LanguageId language, bool check,
                                    SaveDone done, Cx& cx)
{
    const auto& config = cx.global<settings::Settings>().config();
    const CleanupOptions cleanup{config.trim_trailing_whitespace_on_save && language != syntax::LanguageId::Markdown,
                                 config.ensure_final_newline_on_save};
    drop_disk_read();
    m_save_in_flight = true;
    m_writing_to = path;
    const auto version = m_buffer.version();
    cx.spawn_background(
          [path, snapshot = m_buffer.fork(), base = m_buffer.saved_text().fork(), check, cleanup]() mutable {
              SaveOutcome out;
              if (check) {
                  const auto read = read_file(path, false);
                  if (!read.failure && !same_text(base, read.decoded)) {
                      out.kind = SaveOutcome::Kind::ChangedOnDisk;
                      return out;
                  }
              }
              out.kind = SaveOutcome::Kind::Failed;
              if (auto reason = unwritable_reason(path)) {
                  out.message = std::move(*reason);
                  return out;
              }
              // The clean-up goes over every line: a large text is not walked on the main thread.
              out.edits = save_cleanup_edits(snapshot, cleanup);
              if (!out.edits.empty())
                  snapshot.edit(out.edits, {}, text::UndoKind::Other);
              out.written_text = snapshot.text().fork();
              std::string bytes = snapshot.text_for_save();
              out.written_at = files::file_clock_now_ns();
              if (const auto written = files::write_all(path, bytes, {.sync = files::Sync::Yes}); !written) {
                  out.message =
                      fmt::format("Could not write {}: {}", path.string(), files::error_text(written.error().error));
                  if (written.error().step == files::WriteFailure::Step::Write) {
                      out.interrupted = true;
                      out.bytes = std::move(bytes);
                  }
                  return out;
              }
              out.kind = SaveOutcome::Kind::Written;
              out.stamp = files::stamp_of(path);
              return out;
          },
          [done = std::move(done), version, path](Editor& self, SaveOutcome out, Cx& cx) mutable {
              self.m_save_in_flight = false;
              switch (out.kind) {
              case SaveOutcome::Kind::ChangedOnDisk: {
                  // Changed elsewhere since we last looked: taken in first, as a save always did.
                  auto saved = self.save(cx);
                  done(self, std::move(saved), cx);
                  break;
              }
              case SaveOutcome::Kind::Failed:
                  // The text stays in the buffer, marked unsaved; what reached the file is ours, not news.
                  if (out.interrupted && self.m_buffer.path() == path)
                      self.note_interrupted_write(std::move(out.bytes), cx);
                  done(self, fail(std::move(out.message)), cx);
                  break;
              case SaveOutcome::Kind::Written:
                  self.m_interrupted_write.reset();
                  if (out.stamp)
                      self.m_disk_seen = DiskSeen{path, *out.stamp, files::is_racy(*out.stamp, out.written_at)};
                  else
                      self.m_disk_seen.reset();
                  self.m_buffer.set_path(path);
                  self.m_buffer.set_invalid_utf8(false);
                  if (self.m_buffer.version() == version) {
                      if (!out.edits.empty()) {
                          self.m_buffer.clear_last_edit();
                          self.apply_edits_remap(std::move(out.edits), cx);
                      }
                      mark_saved(self.m_buffer);
                      cx.emit(event::Saved{});
                  } else {
                      // Typed while it was written: that text is not on disk, so the tab stays
                      // unsaved, and merges with the disk go from what is there now.
                      self.m_buffer.set_saved_text(std::move(out.written_text));
                      self.m_buffer.set_force_modified(true);
                  }
                  cx.emit(event::DiskState{});
                  cx.notify();
                  done(self, {}, cx);
                  break;
              }
              self.finish_background_save(cx);
          })
        .detach();
}

void Editor::finish_background_save(Cx& cx)
{
    while (!m_save_in_flight && !m_saves_waiting.empty()) {
        auto next = std::move(m_saves_waiting.front());
        m_saves_waiting.erase(m_saves_waiting.begin());
        if (auto settled = save_in_background(next, cx))
            next(*this, std::move(*settled), cx);
    }
    if (!m_save_in_flight && std::exchange(m_sync_after_save, false))
        sync_with_disk_in_background(m_disk_read_unseen, cx);
    while (!m_save_in_flight && m_saves_waiting.empty() && !m_after_writes.empty()) {
        auto then = std::move(m_after_writes.front());
        m_after_writes.erase(m_after_writes.begin());
        then(*this, cx);
    }
}

DiskSync Editor::restore_snapshot(const KeptText& kept, Cx& cx)
{
    m_recovery = kept.identity;
    // The kept base, not the file as last read, is what the disk is compared with now.
    m_disk_seen.reset();
    m_buffer.set_path(kept.path);
    if (kept.crlf)
        m_buffer.set_crlf(*kept.crlf);
    if (kept.path)
        set_language(syntax::language_for_path(*kept.path));
    m_buffer.set_saved_text(text::Rope(kept.base));
    m_buffer.set_text(kept.text, selection_ranges());
    // Unsaved whatever the edit was: replacing an empty text by an empty snapshot of an emptied
    // file is no edit at all, and the sync below would take the old text back from disk.
    if (!kept.path || kept.text != kept.base)
        m_buffer.set_force_modified(true);
    m_selections.set({Selection{}}, 0);
    after_edit(cx);
    return sync_with_disk(cx);
}

void Editor::add_unseen_disk_lines(std::span<const LineRange> ranges)
{
    m_unseen_disk_change = true;
    m_unseen_disk_lines.insert(m_unseen_disk_lines.end(), ranges.begin(), ranges.end());
    std::stable_sort(m_unseen_disk_lines.begin(), m_unseen_disk_lines.end(),
                     [](const LineRange& a, const LineRange& b) { return a.first < b.first; });
    std::vector<LineRange> merged;
    for (const auto& range : m_unseen_disk_lines) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    m_unseen_disk_lines = std::move(merged);
}

}  // namespace orv::editor
