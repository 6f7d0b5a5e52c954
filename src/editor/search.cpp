// Find and replace over an editor's own text. Small texts are searched in the update that asks;
// large ones on the background executor, where a generation counter and the buffer version tell
// whether a result still belongs to the query and the text it was asked for.

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/shared_pool.h"
#include "base/utf8_text.h"
#include "editor/editor.h"
#include "regex/regex.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

namespace {

// No pattern for an empty query (nothing is searched), nor for one that does not compile (the
// result carries why).
std::optional<regex::Pattern> compile_query(std::string_view query, SearchOptions options, MatchList& result)
{
    if (query.empty())
        return std::nullopt;
    std::string pattern = options.regex ? std::string(query) : regex::escape(query);
    if (options.whole_word)
        pattern = "\\b(?:" + pattern + ")\\b";
    auto compiled =
        regex::Pattern::compile(pattern, options.match_case ? regex::Case::Sensitive : regex::Case::Insensitive);
    if (!compiled) {
        result.error = compiled.error().message;
        return std::nullopt;
    }
    return std::move(*compiled);
}

const char* const too_much_work = "the pattern needs too much work on this text";

// How many parts of a text are read at once: one thread alone reads a large text, a rope's
// scattered chunks above all, at a fraction of the speed a program reads a file.
std::size_t part_count(std::size_t bytes)
{
    constexpr std::size_t min_part_bytes = 1 << 20;
    constexpr std::size_t max_parts = 8;
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(bytes / min_part_bytes, 1, std::min(max_parts, processors));
}

// Where the parts of a rope begin, at chunk starts, and its end.
std::vector<ByteOffset> part_bounds(const text::Rope& text)
{
    const std::size_t count = part_count(text.size());
    std::vector<ByteOffset> bounds(count + 1, text.size());
    bounds[0] = 0;
    for (std::size_t i = 1; i < count; ++i)
        bounds[i] = std::max(bounds[i - 1], text.chunk_at(text.size() / count * i)->start);
    return bounds;
}

// The matches that start in [from, to) of a walk from `from`.
struct Part {
    std::vector<ByteRange> matches;
    bool valid = true;
    bool failed = false;
};

// Walks the parts between the bounds at once, `walk(from, to)` for each, and joins them into the
// matches of one walk. A match that runs over the joint between two parts moves where the walk
// goes on, and so maybe the matches after it: the next part is walked again from the match's end.
template <class Walk>
Part walk_in_parts(const std::vector<ByteOffset>& bounds, std::size_t limit, const Walk& walk)
{
    const std::size_t count = bounds.size() - 1;
    std::vector<Part> parts(count);
    run_at_once(count, [&](std::size_t i) { parts[i] = walk(bounds[i], bounds[i + 1]); });
    Part all = std::move(parts[0]);
    for (std::size_t i = 1; i < count; ++i) {
        all.valid = all.valid && parts[i].valid;
        all.failed = all.failed || parts[i].failed;
        if (all.matches.size() >= limit)
            continue;
        auto matches = std::move(parts[i].matches);
        const ByteOffset end = all.matches.empty() ? 0 : all.matches.back().end;
        if (!matches.empty() && matches.front().start < end) {
            auto again = end < bounds[i + 1] ? walk(end, bounds[i + 1]) : Part{};
            all.failed = all.failed || again.failed;
            matches = std::move(again.matches);
        }
        all.matches.insert(all.matches.end(), matches.begin(), matches.end());
    }
    if (all.matches.size() > limit)
        all.matches.resize(limit);
    return all;
}

const char* const invalid_text = "the text is not valid UTF-8";

// `valid`: whether the text is valid UTF-8, which the engine is told and must not be handed
// anything else. A pattern with \G matches differently where a walk starts, so it is walked whole.
MatchList search_contiguous(std::string_view text, bool valid, std::string_view query, SearchOptions options,
                            std::size_t limit)
{
    MatchList result;
    const auto pattern = compile_query(query, options, result);
    if (!pattern)
        return result;
    if (!valid)
        return {{}, std::string(invalid_text)};
    const std::size_t count = pattern->uses_search_start() ? 1 : part_count(text.size());
    std::vector<ByteOffset> bounds(count + 1, text.size());
    bounds[0] = 0;
    for (std::size_t i = 1; i < count; ++i) {
        bounds[i] = std::max(bounds[i - 1], text.size() / count * i);
        while (!is_char_boundary(text, bounds[i]))
            --bounds[i];
    }
    auto part = walk_in_parts(bounds, limit, [&](ByteOffset from, ByteOffset to) {
        Part part;
        regex::Matcher matcher(*pattern);
        matcher.reset(text);
        matcher.start_at(from);
        matcher.limit_starts(to);
        while (part.matches.size() < limit) {
            const auto found = matcher.next();
            if (!found || found->start >= to)
                break;
            if (found->start < found->end)
                part.matches.push_back({found->start, found->end});
        }
        part.failed = matcher.failed();
        return part;
    });
    if (part.failed)
        return {{}, std::string(too_much_work)};
    result.matches = std::move(part.matches);
    return result;
}

}  // namespace

// A regular expression matches a contiguous text several times faster than one read in pieces,
// which has to be matched partially at every window's end; a literal query needs no such copy.
struct SearchSnapshot {
    std::uint64_t version = 0;
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::string_view text;
    bool valid = true;

    // `older`: a snapshot no one else holds, whose memory is written over when it fits instead of
    // taken anew (fresh pages cost more than the copy).
    SearchSnapshot(const text::Rope& rope, std::uint64_t version_, std::shared_ptr<SearchSnapshot> older)
        : version(version_)
    {
        const auto size = rope.size();
        if (older && older.use_count() == 1 && older->capacity >= size && older->capacity / 2 <= size) {
            bytes = std::move(older->bytes);
            capacity = older->capacity;
        } else {
            older.reset();
            capacity = size + size / 64;  // room for some typing
            bytes = std::make_unique_for_overwrite<char[]>(capacity);
        }
        text = {bytes.get(), size};
        // Parts are copied at once; chunks never split a character, so each is checked while it
        // is still in the cache.
        const auto bounds = part_bounds(rope);
        std::vector<char> parts_valid(bounds.size() - 1, 1);
        run_at_once(bounds.size() - 1, [&](std::size_t i) {
            text::Chunks chunks(rope, bounds[i], text::Chunks::Direction::Forward);
            for (auto chunk = chunks.next(); chunk && chunk->start < bounds[i + 1]; chunk = chunks.next()) {
                if (!is_valid_utf8(chunk->text))
                    parts_valid[i] = 0;
                std::memcpy(bytes.get() + chunk->start, chunk->text.data(), chunk->text.size());
            }
        });
        valid = std::ranges::all_of(parts_valid, [](char v) { return v != 0; });
    }
    MatchList search(std::string_view query, SearchOptions options, std::size_t limit) const
    {
        return search_contiguous(text, valid, query, options, limit);
    }
};

MatchList compute_matches(std::string_view text, std::string_view query, SearchOptions options, std::size_t limit)
{
    return search_contiguous(text, !query.empty() && is_valid_utf8(text), query, options, limit);
}

namespace {

// The matches that start in [from, to) of a rope, walked from `from`. `reach` (a literal's) bounds
// how far past `to` the walk reads; without it the walk must go to the text's end.
Part walk_part(const text::Rope& text, const regex::Pattern& pattern, std::optional<std::size_t> reach, ByteOffset from,
               ByteOffset to, std::size_t limit)
{
    Part part;
    // The chunk before the one that holds `from` comes along for what \b and lookbehinds see.
    ByteOffset first = 0;
    if (from > 0) {
        first = text.chunk_at(from)->start;
        if (first > 0)
            first = text.chunk_at(first - 1)->start;
    }
    const ByteOffset read_to = reach && to < text.size() ? std::min(text.size(), to + *reach) : text.size();
    // Chunks are checked as the matcher reads them; a bad one ends the text there, and the search
    // is then thrown away whole.
    text::Chunks chunks(text, first, text::Chunks::Direction::Forward);
    const auto next_piece = [&]() -> std::optional<std::string_view> {
        auto chunk = part.valid ? chunks.next() : std::nullopt;
        if (!chunk || chunk->start >= read_to)
            return std::nullopt;
        if (!is_valid_utf8(chunk->text))
            part.valid = false;
        if (!part.valid)
            return std::nullopt;
        return chunk->text;
    };
    regex::Matcher matcher(pattern);
    matcher.reset(next_piece, 256 * 1024, reach);
    matcher.start_at(from - first);
    while (part.matches.size() < limit) {
        const auto found = matcher.next();
        if (!found || first + found->start >= to)
            break;
        if (found->start < found->end)
            part.matches.push_back({first + found->start, first + found->end});
    }
    part.failed = matcher.failed();
    // The rest of the part is checked too when the walk stopped at the limit.
    while (next_piece()) {
    }
    return part;
}

// A literal query's matches, searched in parts of the text at once.
Part walk_literal(const text::Rope& text, const regex::Pattern& pattern, std::size_t reach, std::size_t limit)
{
    return walk_in_parts(part_bounds(text), limit, [&](ByteOffset from, ByteOffset to) {
        return walk_part(text, pattern, reach, from, to, limit);
    });
}

}  // namespace

MatchList compute_matches(const text::Rope& text, std::string_view query, SearchOptions options, std::size_t limit)
{
    MatchList result;
    const auto pattern = compile_query(query, options, result);
    if (!pattern)
        return result;
    // A literal query cannot match past a bounded length, which lets the matcher skip partial
    // matching and the text be split.
    auto part = options.regex ? walk_part(text, *pattern, std::nullopt, 0, text.size(), limit)
                              : walk_literal(text, *pattern, regex::literal_reach(query), limit);
    if (!part.valid)
        return {{}, std::string(invalid_text)};
    if (part.failed)
        return {{}, std::string(too_much_work)};
    result.matches = std::move(part.matches);
    return result;
}

namespace {

SearchOptions options_of(const SearchState& search) { return {search.match_case, search.whole_word, search.regex}; }

// Index of the first match starting at or after the offset.
std::size_t first_at_or_after(const std::vector<ByteRange>& matches, std::uint64_t offset)
{
    const auto it =
        std::ranges::lower_bound(matches, offset, std::less<>{}, [](const ByteRange& m) { return m.start; });
    return static_cast<std::size_t>(it - matches.begin());
}

}  // namespace

void Editor::take_search_result(MatchList result)
{
    m_search.matches = std::move(result.matches);
    m_search.error = std::move(result.error);
    if (m_search.current && *m_search.current >= m_search.matches.size())
        m_search.current.reset();
}

void Editor::update_search_matches()
{
    // A background search in flight is for this version but possibly for an older query; the
    // operation asking now must not act on the matches that were there before it.
    if (m_search.searched_version == m_buffer.version() && !m_search_in_flight)
        return;
    if (m_search_in_flight) {
        ++m_search_generation;  // the pending result is dropped when it lands
        m_search_in_flight = false;
        m_search_task = {};
    }
    m_search.searched_version = m_buffer.version();
    take_search_result(search_now(max_search_matches));
}

MatchList Editor::search_now(std::size_t limit)
{
    if (m_search_snapshot && m_search_snapshot->version != m_buffer.version())
        m_search_snapshot.reset();
    if (m_search_snapshot)
        return m_search_snapshot->search(m_search.query, options_of(m_search), limit);
    return compute_matches(m_buffer.text(), m_search.query, options_of(m_search), limit);
}

void Editor::refresh_search(Cx& cx)
{
    if (m_search.searched_version == m_buffer.version())
        return;
    if (m_buffer.text().size() < background_search_bytes) {
        update_search_matches();
        return;
    }
    m_search.searched_version = m_buffer.version();
    const auto generation = ++m_search_generation;
    const auto version = m_buffer.version();
    m_search_in_flight = true;
    // The text is copied, when a regular expression needs a copy of this version, by the task and
    // not here; an older copy goes to the task too, which reuses or frees it off this thread.
    auto snapshot = m_search_snapshot && m_search_snapshot->version == version ? m_search_snapshot : nullptr;
    auto stale = snapshot ? nullptr : std::exchange(m_search_snapshot, nullptr);
    struct Outcome {
        MatchList result;
        std::shared_ptr<const SearchSnapshot> snapshot;
    };
    m_search_task = cx.spawn_background(
        [snapshot = std::move(snapshot), stale = std::move(stale), text = m_buffer.text().fork(), version,
         query = m_search.query, options = options_of(m_search)]() mutable {
            if (!snapshot && !options.regex) {
                stale.reset();
                return Outcome{compute_matches(text, query, options, max_search_matches), nullptr};
            }
            // Snapshots are made only here and not const, so an older one may give its memory.
            if (!snapshot)
                snapshot = std::make_shared<SearchSnapshot>(text, version,
                                                            std::const_pointer_cast<SearchSnapshot>(std::move(stale)));
            auto result = snapshot->search(query, options, max_search_matches);
            return Outcome{std::move(result), std::move(snapshot)};
        },
        [generation, version](Editor& self, Outcome outcome, Cx& cx) {
            if (self.m_buffer.version() != version)
                return;
            if (outcome.snapshot)
                self.m_search_snapshot = std::move(outcome.snapshot);  // good for the next query too
            if (self.m_search_generation != generation)
                return;
            self.m_search_in_flight = false;
            self.take_search_result(std::move(outcome.result));
            if (std::exchange(self.m_search.jump_pending, false))
                self.jump_to_first_match(cx);
            cx.notify();
        });
}

void Editor::select_match(std::size_t index)
{
    const auto match = m_search.matches[index];
    m_search.current = index;
    m_selections.set({Selection{std::nullopt, match.start, match.end}}, 0);
}

void Editor::jump_to_first_match(Cx& cx)
{
    if (m_search.matches.empty()) {
        m_search.current.reset();
        cx.notify();
        return;
    }
    auto index = first_at_or_after(m_search.matches, m_selections.primary().start());
    if (index == m_search.matches.size())
        index = 0;
    select_match(index);
    m_autoscroll_requested = true;
    cx.notify();
}

void Editor::find_next_match(Cx& cx)
{
    update_search_matches();
    if (m_search.matches.empty())
        return;
    auto index = first_at_or_after(m_search.matches, m_selections.primary().end());
    if (index == m_search.matches.size())
        index = 0;
    select_match(index);
    caret_moved(cx);
}

void Editor::find_previous(Cx& cx)
{
    update_search_matches();
    if (m_search.matches.empty())
        return;
    const auto after = first_at_or_after(m_search.matches, m_selections.primary().start());
    select_match(after == 0 ? m_search.matches.size() - 1 : after - 1);
    caret_moved(cx);
}

std::string Editor::replacement_text(const framework::AppContext& cx) const
{
    if (!m_search.replace_editor)
        return {};
    return m_search.replace_editor->read(cx).buffer().text().to_string();
}

void Editor::replace_next_from_bar(Cx& cx)
{
    const auto replacement = replacement_text(cx);
    update_search_matches();
    const auto primary = m_selections.primary();
    const ByteRange selected{primary.start(), primary.end()};
    if (std::ranges::find(m_search.matches, selected) != m_search.matches.end()) {
        m_buffer.clear_last_edit();
        apply_edits({Edit{replacement, selected}}, text::UndoKind::Other, cx);
        const auto caret = selected.start + replacement.size();
        m_selections.set({Selection{std::nullopt, caret, caret}}, 0);
    }
    find_next_match(cx);
}

void Editor::replace_all_from_bar(Cx& cx)
{
    const auto replacement = replacement_text(cx);
    update_search_matches();
    if (m_search.matches.empty())
        return;
    // The drawn list stops at the cap; Replace All must not, so it searches again without one
    // when the cap was reached. Should that search give up, replacing only the drawn matches would
    // leave the rest untouched without a word: nothing is replaced and the bar shows why.
    auto targets = m_search.matches;
    if (targets.size() >= max_search_matches) {
        auto all = search_now(SIZE_MAX);
        if (all.error) {
            m_search.error = std::move(all.error);
            cx.notify();
            return;
        }
        targets = std::move(all.matches);
    }
    std::vector<Edit> edits;
    edits.reserve(targets.size());
    for (const auto& match : targets)
        edits.push_back(Edit{replacement, match});
    m_buffer.clear_last_edit();
    apply_edits_remap(std::move(edits), cx);
    m_buffer.clear_last_edit();
}

}  // namespace orv::editor
