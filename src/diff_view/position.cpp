/*
 * Describes a row by path, hunk and line, and searches a rebuilt list for the row that fits such a
 * description best. Stored locations and live rows are both reduced to the same borrowed Facts, so
 * one scoring function serves the comparison of two locations and the search. The hunk outranks
 * the line, and the distance between old starts settles what is left. Restoring a position runs
 * the search once for the active row and once for the top of the list.
 */
#include "diff_view/position.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "review/progress.h"

namespace orv::diff_view::position {

namespace {

// A location without copies, read straight from a row or from a `Location`.
struct Facts {
    // Borrowed, as are the key and the text: the row, load or location they were read from has to
    // outlive the Facts.
    std::string_view path;
    const std::string* key = nullptr;
    std::optional<std::uint64_t> start;
    bool has_line = false;
    bool has_old = false;
    std::uint64_t old_number = 0;
    std::string_view text;
};

Facts facts_of(const Location& location)
{
    Facts facts{location.path, location.hunk_key ? &*location.hunk_key : nullptr, location.hunk_start};
    if (location.line) {
        facts.has_line = true;
        facts.has_old = location.line->has_old;
        facts.old_number = location.line->old_number;
        facts.text = location.line->text;
    }
    return facts;
}

// The recorded keys of hunks; rows of one hunk come together, so the last answer is kept.
class Keys {
public:
    explicit Keys(const Loaded& loaded) : m_loaded(loaded) {}
    const std::string* of(std::size_t file, std::size_t hunk)
    {
        // A hunk without a recorded key is remembered as a null answer, so its further rows cost
        // no lookup either.
        if (!m_last || *m_last != HunkId{file, hunk}) {
            const auto found = m_loaded.hunk_keys.find({file, hunk});
            m_key = found == m_loaded.hunk_keys.end() ? nullptr : &found->second;
            m_last = HunkId{file, hunk};
        }
        return m_key;
    }

private:
    const Loaded& m_loaded;
    std::optional<HunkId> m_last;
    const std::string* m_key = nullptr;
};

void add_hunk(Facts& facts, const Loaded& loaded, Keys& keys, std::size_t file, std::size_t hunk)
{
    facts.key = keys.of(file, hunk);
    // The start is set with the key or not at all, so a hunk without a recorded key scores like a
    // row outside the hunks.
    if (facts.key)
        facts.start = loaded.files[file].hunks[hunk].old_start;
}

// The facts of a row, `path` being the display path of the row's file when it has one.
std::optional<Facts> row_facts(const Row& row, const Loaded& loaded, Keys& keys, std::string_view file_path)
{
    return std::visit(
        [&](const auto& shown) -> std::optional<Facts> {
            using R = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<R, row::Description>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<R, row::Shared<row::Thread>> ||
                                 std::is_same_v<R, row::Shared<row::CommentEditor>>) {
                return Facts{shown->anchor.path};
            } else if constexpr (std::is_same_v<R, row::HunkHeader> || std::is_same_v<R, row::ReviewedHunk>) {
                Facts facts{file_path};
                add_hunk(facts, loaded, keys, shown.file, shown.hunk);
                return facts;
            } else if constexpr (std::is_same_v<R, row::Line>) {
                Facts facts{file_path};
                add_hunk(facts, loaded, keys, shown.file, shown.hunk);
                // The right line speaks for a row that has both sides. An added line there has no
                // old number, so it is matched by its text.
                if (const auto index = shown.right ? shown.right : shown.left) {
                    const auto& line = loaded.files[shown.file].hunks[shown.hunk].lines[*index];
                    facts.has_line = true;
                    facts.has_old = line.old_line.has_value();
                    facts.old_number = line.old_line.value_or(0);
                    facts.text = line.text;
                }
                return facts;
            } else {
                return Facts{file_path};
            }
        },
        row);
}

Score score(const Facts& wanted, const Facts& row)
{
    Score score;
    if (wanted.key && row.key)
        score.hunk = *wanted.key == *row.key ? 4 : (wanted.start == row.start ? 3 : 1);
    else
        score.hunk = !wanted.key && !row.key ? 3 : 0;

    if (!wanted.has_line && !row.has_line)
        score.line = 3;
    else if (!row.has_line)
        score.line = 1;
    else if (!wanted.has_line)
        score.line = 0;
    else if (wanted.has_old && row.has_old && wanted.old_number == row.old_number)
        score.line = wanted.text == row.text ? 4 : 3;
    else if (!wanted.has_old && !row.has_old && wanted.text == row.text)
        score.line = 4;
    else
        score.line = wanted.text == row.text ? 2 : 0;

    // A start on one side alone counts as the farthest distance, so it loses a tie against a real
    // one; with no start on either side the distance stays 0.
    if (wanted.start && row.start)
        score.distance = *wanted.start > *row.start ? *wanted.start - *row.start : *row.start - *wanted.start;
    else if (wanted.start || row.start)
        score.distance = std::numeric_limits<std::uint64_t>::max();
    return score;
}

}  // namespace

bool better(const Score& a, const Score& b)
{
    if (a.hunk != b.hunk)
        return a.hunk > b.hunk;
    if (a.line != b.line)
        return a.line > b.line;
    return a.distance < b.distance;
}

std::optional<Location> location(std::span<const Row> rows, const Loaded* loaded, std::size_t index)
{
    if (!loaded || index >= rows.size())
        return std::nullopt;
    const auto& row = rows[index];
    const auto file = file_of(row);
    // Kept in a local because the facts may view it until the location has copied its strings.
    const auto path = file ? review::progress::display_path(loaded->files[*file]) : std::string();
    Keys keys(*loaded);
    const auto facts = row_facts(row, *loaded, keys, path);
    if (!facts)
        return std::nullopt;
    Location made;
    made.path = std::string(facts->path);
    if (facts->key) {
        made.hunk_key = *facts->key;
        made.hunk_start = facts->start;
    }
    if (facts->has_line)
        made.line = LineAt{facts->has_old, facts->old_number, std::string(facts->text)};
    return made;
}

std::optional<Score> locate(const Location& wanted, const Location& row)
{
    if (wanted.path != row.path)
        return std::nullopt;
    return score(facts_of(wanted), facts_of(row));
}

std::optional<std::size_t> find(const Location& wanted, std::span<const Row> rows, const Loaded& loaded)
{
    const auto want = facts_of(wanted);
    // Which files have the wanted path, worked out once per file.
    std::vector<char> same(loaded.files.size(), 0);
    for (std::size_t f = 0; f < loaded.files.size(); ++f)
        same[f] = review::progress::display_path(loaded.files[f]) == wanted.path;
    Keys keys(loaded);
    std::optional<std::size_t> best;
    Score best_score;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto file = file_of(row);
        // A row without a file index is passed over here only if it is the description; the others
        // are judged by the path in their facts.
        if (file ? !same[*file] : std::holds_alternative<row::Description>(row))
            continue;
        const auto facts = row_facts(row, loaded, keys, wanted.path);
        if (!facts || facts->path != wanted.path)
            continue;
        const auto now = score(want, *facts);
        // Only a strictly better score replaces the best, so the first of several equal rows wins.
        if (!best || better(now, best_score)) {
            best = i;
            best_score = now;
        }
    }
    return best;
}

void restore_position(const Position& position, std::span<const Row> rows, const Loaded* loaded, std::size_t& active,
                      framework::ListState& list)
{
    if (!loaded)
        return;
    if (position.active) {
        if (const auto found = find(*position.active, rows, *loaded))
            active = *found;
    }
    if (position.top) {
        if (const auto found = find(*position.top, rows, *loaded)) {
            // The offset belongs to a row the list already counts; for an index past its item
            // count the scroll starts at the row's top edge.
            const bool within = *found < list.item_count();
            list.scroll_to({*found, within ? position.offset : 0.f});
        }
    }
}

}  // namespace orv::diff_view::position
