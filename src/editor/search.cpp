// Find and replace over an editor's own text. Small texts are searched in the update that asks;
// large ones on the background executor, where a generation counter and the buffer version tell
// whether a result still belongs to the query and the text it was asked for.

#include <algorithm>
#include <utility>

#include "base/utf8_text.h"
#include "editor/editor.h"
#include "regex/regex.h"

namespace orv::editor {

using text::ByteRange;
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

void collect(regex::Matcher& matcher, std::size_t limit, MatchList& result)
{
    while (result.matches.size() < limit) {
        const auto found = matcher.next();
        if (!found)
            break;
        if (found->start < found->end)
            result.matches.push_back({found->start, found->end});
    }
    if (matcher.failed())
        result = {{}, std::string("the pattern needs too much work on this text")};
}

const char* const invalid_text = "the text is not valid UTF-8";

// `valid`: whether the text is valid UTF-8, which the engine is told and must not be handed
// anything else.
MatchList search_contiguous(std::string_view text, bool valid, std::string_view query, SearchOptions options,
                            std::size_t limit)
{
    MatchList result;
    const auto pattern = compile_query(query, options, result);
    if (!pattern)
        return result;
    if (!valid)
        return {{}, std::string(invalid_text)};
    regex::Matcher matcher(*pattern);
    matcher.reset(text);
    collect(matcher, limit, result);
    return result;
}

} // namespace

// The engine matches a contiguous text several times faster than one read in pieces, which has
// to be matched partially at every window's end.
struct SearchSnapshot {
    std::uint64_t version = 0;
    std::string text;
    bool valid = false;

    SearchSnapshot(const text::Rope& rope, std::uint64_t version_)
        : version(version_), text(rope.to_string()), valid(is_valid_utf8(text))
    {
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

MatchList compute_matches(const text::Rope& text, std::string_view query, SearchOptions options, std::size_t limit)
{
    MatchList result;
    const auto pattern = compile_query(query, options, result);
    if (!pattern)
        return result;
    // Chunks are checked as the matcher reads them; a bad one ends the text there, and the search
    // is then thrown away whole.
    text::Chunks chunks(text, 0, text::Chunks::Direction::Forward);
    bool valid = true;
    const auto next_piece = [&]() -> std::optional<std::string_view> {
        auto chunk = valid ? chunks.next() : std::nullopt;
        if (chunk && !is_valid_utf8(chunk->text))
            valid = false;
        if (!chunk || !valid)
            return std::nullopt;
        return chunk->text;
    };
    regex::Matcher matcher(*pattern);
    matcher.reset(next_piece);
    collect(matcher, limit, result);
    // The rest of the text is checked too when the walk stopped at the limit.
    while (next_piece()) {
    }
    if (!valid)
        return {{}, std::string(invalid_text)};
    return result;
}

namespace {

SearchOptions options_of(const SearchState& search)
{
    return {search.match_case, search.whole_word, search.regex};
}

// Index of the first match starting at or after the offset.
std::size_t first_at_or_after(const std::vector<ByteRange>& matches, std::uint64_t offset)
{
    const auto it =
        std::ranges::lower_bound(matches, offset, std::less<>{}, [](const ByteRange& m) { return m.start; });
    return static_cast<std::size_t>(it - matches.begin());
}

} // namespace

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
    // The text is copied, when this version has no copy yet, by the task and not here.
    auto snapshot = m_search_snapshot && m_search_snapshot->version == version ? m_search_snapshot : nullptr;
    if (!snapshot)
        m_search_snapshot.reset();
    struct Outcome {
        MatchList result;
        std::shared_ptr<const SearchSnapshot> snapshot;
    };
    m_search_task = cx.spawn_background(
        [snapshot = std::move(snapshot), text = m_buffer.text().fork(), version, query = m_search.query,
         options = options_of(m_search)]() mutable {
            if (!snapshot)
                snapshot = std::make_shared<const SearchSnapshot>(text, version);
            auto result = snapshot->search(query, options, max_search_matches);
            return Outcome{std::move(result), std::move(snapshot)};
        },
        [generation, version](Editor& self, Outcome outcome, Cx& cx) {
            if (self.m_buffer.version() != version)
                return;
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

} // namespace orv::editor
