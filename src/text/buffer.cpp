#include "text/buffer.h"

#include <algorithm>
#include <array>

#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "files/io.h"

namespace orv::text {

namespace trace = diagnostics::trace;

namespace {

#ifdef NDEBUG
constexpr bool debug_checks = false;
#else
constexpr bool debug_checks = true;
#endif

// Turns each CR LF into LF where the text lies.
void normalize_line_breaks_in_place(std::string& text)
{
    std::size_t at = text.find("\r\n");
    if (at == std::string::npos)
        return;
    std::size_t kept = at;
    while (at != std::string::npos) {
        const std::size_t next = text.find("\r\n", at + 2);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        // From the LF of this pair up to the CR of the next one.
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(at + 1), text.begin() + static_cast<std::ptrdiff_t>(end),
                  text.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += end - at - 1;
        at = next;
    }
    text.resize(kept);
}

std::string normalize_line_breaks(std::string_view text)
{
    std::string out(text);
    normalize_line_breaks_in_place(out);
    return out;
}

// At most a UTF-8 sequence one byte short and a CR before it.
constexpr std::size_t max_unfinished_tail = 4;

// The bytes at the end of a block that the next block may complete: a UTF-8 sequence cut short,
// and a CR that may begin a CR LF pair.
std::size_t unfinished_tail(std::string_view bytes)
{
    std::size_t tail = 0;
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (utf8_sequence_length(byte) > back)
            tail = back;
        break;
    }
    if (tail < bytes.size() && bytes[bytes.size() - tail - 1] == '\r')
        ++tail;
    return tail;
}

}  // namespace

Buffer::Buffer(std::string_view text)
{
    m_crlf = text.find("\r\n") != std::string_view::npos;
    m_text = m_crlf ? Rope(normalize_line_breaks(text)) : Rope(text);
    m_saved_text = m_text;
}

Result<Buffer> Buffer::from_file(const std::filesystem::path& path, std::size_t block_bytes,
                                 std::optional<std::uint64_t> given_stream)
{
    const std::uint64_t stream = given_stream ? *given_stream : trace::next_stream();
    const bool traced = trace::active();
    if (traced && !given_stream)
        trace::bind_path(stream, path);
    // The stages run block by block; each is traced once, with the time of all its blocks.
    enum Stage { Read, Decode, Rope, Stages };
    std::array<trace::Clock::duration, Stages> spent{};
    std::array<trace::Instant, Stages> first{};
    const auto timed = [&](Stage stage, auto&& step) {
        if (!traced)
            return step();
        const auto started = trace::Clock::now();
        if (first[stage] == trace::Instant{})
            first[stage] = started;
        auto result = step();
        spent[stage] += trace::Clock::now() - started;
        return result;
    };
    const auto fail_reading = [&](std::string why) { return fail("reading " + path.string() + ": " + why); };
    const auto read_at = files::file_clock_now_ns();
    const auto file = timed(Read, [&] { return files::open_regular_file(path); });
    if (!file)
        return fail_reading(file.error().message());
    // Read, repaired and cut into leaves a block at a time: a large file is never held whole
    // beside its rope.
    Buffer buffer;
    RopeBuilder rope;
    // One block's room is reused throughout, with a little more for the tail that the block before
    // left unfinished.
    std::string block;
    block.reserve(std::min(std::max<std::size_t>(block_bytes, 1), file->size + 1) + max_unfinished_tail);
    std::string carried;
    for (;;) {
        if (const int error =
                timed(Read, [&] { return files::read_up_to(*file, std::max<std::size_t>(block_bytes, 1), block); });
            error != 0)
            return fail_reading(files::error_text(error));
        const bool last = block.empty();
        block.insert(0, carried);
        carried.clear();
        if (!last)
            carried.assign(block, block.size() - unfinished_tail(block));
        block.resize(block.size() - carried.size());
        block = timed(Decode, [&] {
            if (is_valid_utf8(block))
                return std::move(block);
            buffer.m_invalid_utf8 = true;
            return to_valid_utf8(std::move(block));
        });
        timed(Rope, [&] {
            if (block.find("\r\n") != std::string::npos) {
                buffer.m_crlf = true;
                normalize_line_breaks_in_place(block);
            }
            rope.append(block);
            return 0;
        });
        if (last)
            break;
    }
    buffer.m_text = timed(Rope, [&] { return std::move(rope).finish(); });
    buffer.m_marker = timed(Rope, [&] { return buffer.contains(); });
    buffer.m_saved_text = buffer.m_text;
    buffer.m_path = path;
    buffer.m_read_stamp = ReadStamp{file->stamp, read_at};
    if (traced) {
        constexpr std::array<std::string_view, Stages> names{"file.read", "file.decode", "file.rope"};
        for (std::size_t stage = 0; stage < Stages; ++stage)
            trace::record(names[stage], stream, std::nullopt, first[stage], spent[stage]);
    }
    return buffer;
}

Buffer Buffer::for_syntax(Rope text, std::vector<EditDelta> deltas, std::uint64_t version)
{
    Buffer buffer;
    buffer.m_saved_text = text;
    buffer.m_text = std::move(text);
    buffer.m_pending_deltas = std::move(deltas);
    buffer.m_version = version;
    return buffer;
}

Buffer Buffer::fork() const
{
    Buffer copy;
    copy.m_text = m_text;
    copy.m_saved_text = m_saved_text;
    copy.m_path = m_path;
    copy.m_crlf = m_crlf;
    copy.m_invalid_utf8 = m_invalid_utf8;
    copy.m_marker = m_marker;
    copy.m_version = m_version;
    copy.m_saved_version = m_saved_version;
    copy.m_force_modified = m_force_modified;
    copy.m_clock = m_clock;
    return copy;
}

std::vector<ByteRange> Buffer::edit(std::vector<Edit> edits, std::span<const ByteRange> selections_before,
                                    UndoKind kind)
{
    std::erase_if(edits, [](const Edit& e) { return e.range.start == e.range.end && e.text.empty(); });
    if (edits.empty())
        return {};
    const auto by_start = [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; };
    if (!std::is_sorted(edits.begin(), edits.end(), by_start))  // a stable sort allocates
        std::stable_sort(edits.begin(), edits.end(), by_start);
    if constexpr (debug_checks) {
        for (std::size_t i = 0; i < edits.size(); ++i) {
            verify(edits[i].range.start <= edits[i].range.end && edits[i].range.end <= m_text.size(),
                   "edit range outside the text");
            verify(i == 0 || edits[i - 1].range.end <= edits[i].range.start, "overlapping edits in one batch");
        }
    }

    const bool breaks_line =
        std::any_of(edits.begin(), edits.end(), [](const Edit& e) { return e.text.find('\n') != std::string::npos; });
    const Instant now = m_clock();
    const bool joins = joins_last_step(now, kind, breaks_line);
    m_redo_stack.clear();
    // A joining step appends straight to the one it joins, so typing copies no edit list.
    if (!joins) {
        Transaction& fresh = m_undo_stack.size() < max_undo_steps ? m_undo_stack.emplace_back() : recycle_oldest_step();
        fresh.kind = kind;
        fresh.edits.reserve(edits.size());
        fresh.inverse.reserve(edits.size());
        fresh.selections_before.assign(selections_before.begin(), selections_before.end());
    }
    Transaction& step = m_undo_stack.back();
    step.selections_after.clear();
    step.selections_after.reserve(edits.size());

    const std::size_t first = m_pending_deltas.size();
    std::vector<ByteRange> result;
    result.reserve(edits.size());
    std::int64_t delta = 0;
    for (auto& edit : edits) {
        const auto start = static_cast<ByteOffset>(static_cast<std::int64_t>(edit.range.start) + delta);
        const auto end = static_cast<ByteOffset>(static_cast<std::int64_t>(edit.range.end) + delta);
        const ByteOffset new_end = start + edit.text.size();
        std::string removed = m_text.text_in(start, end);
        // Braced: clang before 16 builds no aggregate from parentheses.
        const Edit& shifted = step.edits.emplace_back(Edit{std::move(edit.text), ByteRange{start, end}});
        apply_raw(shifted);
        m_new_edits.push_back(shifted);
        step.inverse.push_back({std::move(removed), {start, new_end}});
        step.selections_after.push_back({new_end, new_end});
        result.push_back({start, new_end});
        delta = static_cast<std::int64_t>(new_end) - static_cast<std::int64_t>(edit.range.end);
    }

    ++m_version;
    record_display_changes(first);
    m_last_edit = now;
    m_last_step_breaks_line = breaks_line;
    return result;
}

Transaction& Buffer::recycle_oldest_step()
{
    // A full history hands its oldest step's storage to the new one, unless that step was a big
    // batch whose capacity would then live on in every step that inherits it.
    constexpr std::size_t keep_capacity = 64;
    Transaction oldest = std::move(m_undo_stack.front());
    m_undo_stack.pop_front();
    Transaction& fresh = m_undo_stack.emplace_back();
    if (oldest.edits.capacity() <= keep_capacity && oldest.selections_before.capacity() <= keep_capacity &&
        oldest.selections_after.capacity() <= keep_capacity) {
        fresh = std::move(oldest);
        fresh.edits.clear();
        fresh.inverse.clear();
        fresh.selections_before.clear();
        fresh.selections_after.clear();
    }
    return fresh;
}

bool Buffer::joins_last_step(Instant now, UndoKind kind, bool breaks_line) const
{
    if (kind == UndoKind::Other || breaks_line || !m_last_edit)
        return false;
    // A clock that went back still counts as a quick repeat.
    if (now >= *m_last_edit && now - *m_last_edit >= undo_group_interval)
        return false;
    // While the last edit is set, the top step is the one it made or joined, so the flag is its.
    return !m_undo_stack.empty() && m_undo_stack.back().kind == kind && !m_last_step_breaks_line;
}

void Buffer::set_last_selections_after(std::vector<ByteRange> selections)
{
    if (!m_undo_stack.empty())
        m_undo_stack.back().selections_after = std::move(selections);
}

void Buffer::set_text(std::string_view text, std::span<const ByteRange> selections_before)
{
    edit({Edit{std::string(text), {0, m_text.size()}}}, selections_before, UndoKind::Other);
}

void Buffer::apply_raw(const Edit& edit)
{
    const auto [start, end] = edit.range;
    EditDelta delta;
    delta.start_byte = start;
    delta.old_end_byte = end;
    delta.new_end_byte = start + edit.text.size();
    delta.start_point = m_text.offset_to_point(start);
    delta.old_end_point = start == end ? delta.start_point : m_text.offset_to_point(end);
    // The point of the start depends only on the text before it, unless a CR there could pair
    // with what follows; without line breaks in the new text the new end is on the same row.
    const bool plain =
        edit.text.find_first_of("\r\n") == std::string::npos && (start == 0 || m_text.byte_at(start - 1) != '\r');
    m_marker.reset();
    m_text.remove(start, end);
    m_text.insert(start, edit.text);
    delta.new_end_point = plain ? Point{delta.start_point.row, delta.start_point.column + edit.text.size()}
                                : m_text.offset_to_point(start + edit.text.size());
    m_pending_deltas.push_back(delta);
}

void Buffer::record_display_changes(std::size_t first)
{
    verify(first <= m_pending_deltas.size(), "display changes start past the pending deltas");
    // A full log hands its oldest entry's storage to the new one: no allocation per version.
    std::vector<EditDelta> deltas;
    if (m_display_log.size() >= max_display_log) {
        deltas = std::move(m_display_log.front().deltas);
        m_display_log.pop_front();
    }
    deltas.assign(m_pending_deltas.begin() + static_cast<std::ptrdiff_t>(first), m_pending_deltas.end());
    m_display_log.push_back({m_version, std::move(deltas)});
    while (m_display_log.size() > max_display_log)
        m_display_log.pop_front();
}

std::optional<Transaction> Buffer::undo()
{
    if (m_undo_stack.empty())
        return std::nullopt;
    Transaction step = std::move(m_undo_stack.back());
    m_undo_stack.pop_back();
    const std::size_t first = m_pending_deltas.size();
    for (auto it = step.inverse.rbegin(); it != step.inverse.rend(); ++it) {
        apply_raw(*it);
        m_new_edits.push_back(*it);
    }
    ++m_version;
    record_display_changes(first);
    m_last_edit.reset();
    m_redo_stack.push_back(step);
    return step;
}

std::optional<Transaction> Buffer::redo()
{
    if (m_redo_stack.empty())
        return std::nullopt;
    Transaction step = std::move(m_redo_stack.back());
    m_redo_stack.pop_back();
    const std::size_t first = m_pending_deltas.size();
    for (const auto& edit : step.edits) {
        apply_raw(edit);
        m_new_edits.push_back(edit);
    }
    ++m_version;
    record_display_changes(first);
    m_last_edit.reset();
    m_undo_stack.push_back(step);
    return step;
}

std::string Buffer::text_for_save() const
{
    std::string text = m_text.to_string();
    if (!m_crlf)
        return text;
    std::string out;
    out.reserve(text.size() + m_text.summary().lines);
    // Every LF, even one after a CR: loading turned each CR LF into LF, so this restores the file
    // byte for byte (a CR before CR LF on disk is a CR before LF here).
    for (const char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bool Buffer::contains() const
{
    if (m_marker)
        return *m_marker;
    constexpr std::size_t keep = conflict_start_marker.size() - 1;
    std::string tail;  // the last bytes seen, so a marker across chunks is found at the joint
    Chunks chunks(m_text, 0, Chunks::Direction::Forward);
    while (const auto chunk = chunks.next()) {
        if (chunk->text.find(conflict_start_marker) != std::string_view::npos)
            return true;
        std::string joint = tail;
        joint.append(chunk->text.substr(0, keep));
        if (joint.find(conflict_start_marker) != std::string::npos)
            return true;
        tail.append(chunk->text.substr(chunk->text.size() - std::min(keep, chunk->text.size())));
        if (tail.size() > keep)
            tail.erase(0, tail.size() - keep);
    }
    return false;
}

RopeSlice Buffer::line_slice(std::size_t line) const
{
    line = std::min(line, m_text.line_count() - 1);
    return RopeSlice(m_text, m_text.line_start(line), m_text.line_end(line));
}

std::string Buffer::line_text(std::size_t line) const
{
    return m_text.text_in(m_text.line_start(line), m_text.line_content_end(line));
}

ByteOffset Buffer::line_indent_end(std::size_t line) const
{
    const ByteOffset end = m_text.line_content_end(line);
    ByteOffset at = m_text.line_start(line);
    Chunks chunks(m_text, at, Chunks::Direction::Forward);
    while (const auto chunk = chunks.next()) {
        for (; at < end && at - chunk->start < chunk->text.size(); ++at) {
            const char c = chunk->text[at - chunk->start];
            if (c != ' ' && c != '\t')
                return at;
        }
        if (at >= end)
            break;
    }
    return end;
}

Point Buffer::offset_to_point(ByteOffset offset) const
{
    const ByteOffset clamped = std::min(offset, m_text.size());
    Point point = m_text.offset_to_point(clamped);
    point.column += offset - clamped;
    return point;
}

ByteOffset Buffer::point_to_offset(std::size_t line, std::size_t column) const
{
    return m_text.point_to_offset(line, column);
}

}  // namespace orv::text
