#include "workspace/picker/filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/result.h"
#include "base/shared_pool.h"
#include "base/utf8_text.h"

namespace orv::workspace::picker {
namespace {

constexpr std::int32_t first_word_bonus = 25;  // start, after a separator, or a camel-case hump
constexpr std::int32_t inner_bonus = 10;
constexpr std::int32_t adjacent_bonus = 20;
constexpr std::int32_t max_gap_penalty = 10;
constexpr std::int32_t file_name_bonus = 25;   // every hit lies after the last slash
constexpr std::int32_t whole_name_bonus = 10;  // the query is the label's file name, or its last folders too
constexpr std::int32_t exact_case_bonus = 2;
constexpr std::int32_t length_divisor = 8;
constexpr std::int32_t substring_score = 1;
constexpr std::int32_t always_listed_score = std::numeric_limits<std::int32_t>::min();
// A single letter begins too many words for where it stands to say anything: it is only walked.
constexpr std::size_t min_word_run = 2;
// Long lists are cut into runs for several threads; shorter ones are not worth a thread's start.
constexpr std::size_t max_workers = 16;
constexpr std::size_t min_items_per_worker = 4'096;
// How many rows a filter matches between two looks at whether it is to stop.
constexpr std::size_t rows_between_stop_checks = 4'096;

struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapDeleter>;

CaseMap open_case_map()
{
    UErrorCode status = U_ZERO_ERROR;
    CaseMap map(ucasemap_open("", 0, &status));
    verify(U_SUCCESS(status) && map != nullptr, "opening the root case map");
    return map;
}

// Eight bytes at a time: this test runs on every row for every keystroke.
bool is_ascii(std::string_view text)
{
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        bits |= word;
    }
    for (; i < text.size(); ++i)
        bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080'8080'8080'8080U) == 0;
}

// Full lower-case mapping of a whole string (context such as a final sigma included).
std::string to_lower(const UCaseMap* map, std::string_view text)
{
    std::string lowered(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, lowered.data(), static_cast<int32_t>(lowered.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lowered.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            break;
        lowered.resize(static_cast<std::size_t>(length));
        return lowered;
    }
    return std::string(text);
}

struct Chars {
    std::vector<UChar32> chars;
    std::vector<std::uint32_t> offsets;  // byte offset of each character
};

void decode(std::string_view text, Chars& out)
{
    out.chars.clear();
    out.offsets.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        out.offsets.push_back(static_cast<std::uint32_t>(i));
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.chars.push_back(c);
    }
}

bool is_alphanumeric(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::int32_t gap_score(std::size_t j, std::size_t previous)
{
    if (j == previous + 1)
        return adjacent_bonus;
    return -static_cast<std::int32_t>(std::min<std::size_t>(j - previous, max_gap_penalty));
}

struct AsciiTables {
    std::array<bool, 256> alnum{};
    std::array<bool, 256> upper{};
    std::array<bool, 256> lower_case{};
    std::array<unsigned char, 256> lower{};
    AsciiTables()
    {
        for (int c = 0; c < 256; ++c) {
            const bool up = c >= 'A' && c <= 'Z';
            const bool low = c >= 'a' && c <= 'z';
            upper[c] = up;
            lower_case[c] = low;
            alnum[c] = up || low || (c >= '0' && c <= '9');
            lower[c] = static_cast<unsigned char>(up ? c + 32 : c);
        }
    }
};
const AsciiTables ascii;

// A walk's score; its positions go to a list the caller reuses, so that rows that fail part-way
// through allocate nothing.
struct Scored {
    std::int32_t score = 0;
    NameMatch name = NameMatch::None;
};

// The first index from on whose ASCII lower case is wanted, else the haystack's size; memchr
// rather than a loop over bytes, as this search is most of the filter's time.
std::size_t find_lowered(std::string_view haystack, std::size_t from, char wanted)
{
    const auto* start = haystack.data() + from;
    const std::size_t rest = haystack.size() - from;
    if (wanted >= 'A' && wanted <= 'Z')
        return haystack.size();  // no byte lowers to a capital
    const auto* hit = static_cast<const char*>(std::memchr(start, wanted, rest));
    std::size_t found = hit != nullptr ? static_cast<std::size_t>(hit - start) : rest;
    if (wanted >= 'a' && wanted <= 'z') {
        const auto* capital = static_cast<const char*>(std::memchr(start, wanted - 32, found));
        if (capital != nullptr)
            found = static_cast<std::size_t>(capital - start);
    }
    return from + found;
}

// The greedy walk takes each letter where it first occurs, so a query that is a word of the text,
// or the start of one, can be scattered over the words before it (the p of "Workspace: Push" for
// "push") and rank below rows that merely share its letters. Such a query is also scored as one
// run where it stands whole at a word start, by the walk's own rules; the better placement counts.
// So is a query whose letters all lie in the file name, apart (ssl-context for sslcontext), when
// the walk took some in the folders: the file name is walked alone too, with the file name's bonus.
// A run that is the label's whole file name (with folders before it or not) earns a little more,
// so that it ranks its file above one whose name merely ends with it (picker.h, branch_picker.h).
// hit_bonus(k) is what a hit at k earns before the adjacency bonus.
template <class HitBonus>
std::int32_t run_score(std::size_t start, std::size_t length, HitBonus hit_bonus)
{
    std::int32_t score = 0;
    for (std::size_t k = start; k < start + length; ++k)
        score += hit_bonus(k) + (k > start ? adjacent_bonus : 0);
    return score;
}

void take_run(std::size_t start, std::size_t length, std::size_t label_length, std::vector<std::uint32_t>& positions)
{
    positions.clear();
    for (std::size_t k = start; k < std::min(start + length, label_length); ++k)
        positions.push_back(static_cast<std::uint32_t>(k));
}

// The greedy walk from a start, by the rules of the full walk: its score and first hit.
struct Walk {
    std::int32_t score = 0;
    std::size_t first = 0;
};

// The greedy walk from a start: each query character where it first occurs after the one before.
// find(q, from) is where query character q next occurs at or after from (end when nowhere);
// bonus(j, q) is what its hit at j earns before the gap's score.
template <class Find, class Bonus>
std::optional<Walk> greedy_walk(std::size_t query_size, std::size_t from, std::size_t end, std::size_t label_length,
                                Find find, Bonus bonus, std::vector<std::uint32_t>& hits)
{
    Walk walked;
    hits.clear();
    std::size_t previous = 0;
    for (std::size_t q = 0; q < query_size; ++q) {
        const std::size_t j = find(q, from);
        if (j == end)
            return std::nullopt;
        walked.score += bonus(j, q);
        if (q > 0)
            walked.score += gap_score(j, previous);
        else
            walked.first = j;
        if (j < label_length)
            hits.push_back(static_cast<std::uint32_t>(j));
        previous = j;
        from = j + 1;
    }
    return walked;
}

// The walk over a haystack of ASCII characters, where characters and bytes coincide.
std::optional<Scored> match_ascii(std::string_view haystack, std::size_t label_length, std::string_view query,
                                  std::vector<std::uint32_t>& positions, std::vector<std::uint32_t>& scratch)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(haystack[i]); };
    const auto word_start = [&](std::size_t j) {
        return j == 0 || !ascii.alnum[byte(j - 1)] || (ascii.upper[byte(j)] && ascii.lower_case[byte(j - 1)]);
    };
    const auto hit_bonus = [&](std::size_t j) { return word_start(j) ? first_word_bonus : inner_bonus; };
    const auto walk = [&](std::size_t from, std::vector<std::uint32_t>& hits) {
        return greedy_walk(
            query.size(), from, haystack.size(), label_length,
            [&](std::size_t q, std::size_t at) { return find_lowered(haystack, at, query[q]); },
            [&](std::size_t j, std::size_t) { return hit_bonus(j); }, hits);
    };
    const auto walked = walk(0, positions);
    if (!walked)
        return std::nullopt;
    const std::size_t first = walked->first;
    const auto slash = haystack.rfind('/');
    const auto file_name = [&](std::size_t start) {
        return slash != std::string_view::npos && start > slash ? file_name_bonus : 0;
    };
    const auto whole_name = [&](std::size_t start) {
        const bool starts_name = start == 0 || haystack[start - 1] == '/';
        return starts_name && start + query.size() == label_length ? whole_name_bonus : 0;
    };
    Scored scored{walked->score + file_name(first)};
    if (slash != std::string_view::npos && file_name(first) == 0) {
        if (const auto in_name = walk(slash + 1, scratch); in_name && in_name->score + file_name_bonus > scored.score) {
            scored.score = in_name->score + file_name_bonus;
            positions.swap(scratch);
        }
    }
    std::optional<std::size_t> run;
    const auto whole_at = [&](std::size_t j) {
        for (std::size_t q = 0; q < query.size(); ++q) {
            if (ascii.lower[byte(j + q)] != static_cast<unsigned char>(query[q]))
                return false;
        }
        return true;
    };
    const std::size_t run_from = query.size() < min_word_run ? haystack.size() : first;
    for (std::size_t j = run_from; j + query.size() <= haystack.size(); j = find_lowered(haystack, j + 1, query[0])) {
        if (!word_start(j) || !whole_at(j))
            continue;
        const auto score = run_score(j, query.size(), hit_bonus) + file_name(j) + whole_name(j);
        if (score > scored.score) {
            scored.score = score;
            run = j;
        }
    }
    if (run)
        take_run(*run, query.size(), label_length, positions);
    scored.score -= static_cast<std::int32_t>(haystack.size() / length_divisor);
    return scored;
}

// The walk over any haystack whose lower-cased copy keeps its number of characters.
std::optional<Scored> match_unicode(const Chars& haystack, const Chars& lowered, std::size_t label_chars,
                                    const std::vector<UChar32>& query, std::optional<std::uint32_t> last_slash,
                                    std::vector<std::uint32_t>& positions, std::vector<std::uint32_t>& scratch)
{
    const auto word_start = [&](std::size_t j) {
        return j == 0 || !is_alphanumeric(haystack.chars[j - 1]) ||
               (u_isUUppercase(haystack.chars[j]) && u_isULowercase(haystack.chars[j - 1]));
    };
    // Query characters are lowered, so only a capital without a lower case is hit exactly.
    const auto hit_bonus = [&](std::size_t j, UChar32 wanted) {
        const UChar32 here = haystack.chars[j];
        return (word_start(j) ? first_word_bonus : inner_bonus) +
               (here == wanted && u_isUUppercase(here) ? exact_case_bonus : 0);
    };
    const auto count = haystack.chars.size();
    const auto walk = [&](std::size_t from, std::vector<std::uint32_t>& hits) {
        return greedy_walk(
            query.size(), from, count, label_chars,
            [&](std::size_t q, std::size_t j) {
                while (j < count && lowered.chars[j] != query[q])
                    ++j;
                return j;
            },
            [&](std::size_t j, std::size_t q) { return hit_bonus(j, query[q]); }, hits);
    };
    const auto walked = walk(0, positions);
    if (!walked)
        return std::nullopt;
    const std::size_t first = walked->first;
    const auto file_name = [&](std::size_t start) {
        return last_slash && haystack.offsets[start] > *last_slash ? file_name_bonus : 0;
    };
    const auto whole_name = [&](std::size_t start) {
        const bool starts_name = start == 0 || haystack.chars[start - 1] == '/';
        return starts_name && start + query.size() == label_chars ? whole_name_bonus : 0;
    };
    Scored scored{walked->score + file_name(first)};
    if (last_slash && file_name(first) == 0) {
        const auto name = static_cast<std::size_t>(
            std::upper_bound(haystack.offsets.begin(), haystack.offsets.end(), *last_slash) - haystack.offsets.begin());
        if (const auto in_name = walk(name, scratch); in_name && in_name->score + file_name_bonus > scored.score) {
            scored.score = in_name->score + file_name_bonus;
            positions.swap(scratch);
        }
    }
    std::optional<std::size_t> run;
    for (std::size_t j = query.size() < min_word_run ? count : first; j + query.size() <= count; ++j) {
        if (!word_start(j) ||
            !std::equal(query.begin(), query.end(), lowered.chars.begin() + static_cast<std::ptrdiff_t>(j)))
            continue;
        const auto score = run_score(j, query.size(), [&](std::size_t k) { return hit_bonus(k, query[k - j]); }) +
                           file_name(j) + whole_name(j);
        if (score > scored.score) {
            scored.score = score;
            run = j;
        }
    }
    if (run)
        take_run(*run, query.size(), label_chars, positions);
    scored.score -= static_cast<std::int32_t>(count / length_divisor);
    return scored;
}

// Where the label's name begins for a query with this many slashes: after the slash that has as
// many after it; none when the label has fewer.
std::optional<std::size_t> name_start(std::string_view label, std::size_t slashes)
{
    std::size_t end = label.size();
    for (std::size_t n = 0; n <= slashes; ++n) {
        const auto slash = end == 0 ? std::string_view::npos : label.rfind('/', end - 1);
        if (slash == std::string_view::npos)
            return n == slashes ? std::optional<std::size_t>(0) : std::nullopt;
        end = slash;
    }
    return end + 1;
}

// Everything one call shares across its items: the lowered query and reusable scratch space.
class Filter {
public:
    explicit Filter(std::string_view query) : m_case_map(open_case_map())
    {
        m_query = to_lower(m_case_map.get(), query);
        m_query_ascii = is_ascii(m_query);
        Chars decoded;
        decode(m_query, decoded);
        m_query_chars = std::move(decoded.chars);
        m_query_slashes = static_cast<std::size_t>(std::count(m_query.begin(), m_query.end(), '/'));
    }

    // The positions of a match stay in positions() until the next call.
    std::optional<Scored> match(const PickerItem& item)
    {
        // A label alone is read in place; only a label with its detail needs a joined copy.
        const bool joined = item.detail.has_value() && !item.section.has_value();
        std::string_view haystack = item.label;
        if (joined) {
            m_haystack.assign(item.label);
            m_haystack += ' ';
            m_haystack += *item.detail;
            haystack = m_haystack;
        }
        if (is_ascii(haystack)) {
            // An ASCII text lowers to ASCII: a query that lowered to anything else cannot match.
            if (!m_query_ascii)
                return std::nullopt;
            return named(item.label, match_ascii(haystack, item.label.size(), m_query, m_positions, m_scratch));
        }
        if (!joined)
            m_haystack.assign(item.label);
        return named(item.label, match_general(item.label));
    }

    std::optional<Scored> match(const std::string& label)
    {
        if (is_ascii(label)) {
            if (!m_query_ascii)
                return std::nullopt;
            return named(label, match_ascii(label, label.size(), m_query, m_positions, m_scratch));
        }
        m_haystack.assign(label);
        return named(label, match_general(label));
    }

    const std::vector<std::uint32_t>& positions() const { return m_positions; }

private:
    std::optional<Scored> named(std::string_view label, std::optional<Scored> scored) const
    {
        if (scored)
            scored->name = name_match(label);
        return scored;
    }

    NameMatch name_match(std::string_view label) const
    {
        const auto start = name_start(label, m_query_slashes);
        if (!start)
            return NameMatch::None;
        const auto name = label.substr(*start);
        if (is_ascii(name)) {
            if (name.size() < m_query.size())
                return NameMatch::None;
            for (std::size_t q = 0; q < m_query.size(); ++q) {
                if (ascii.lower[static_cast<unsigned char>(name[q])] != static_cast<unsigned char>(m_query[q]))
                    return NameMatch::None;
            }
            return name.size() == m_query.size() ? NameMatch::Whole : NameMatch::Prefix;
        }
        const auto lowered = to_lower(m_case_map.get(), name);
        if (!lowered.starts_with(m_query))
            return NameMatch::None;
        return lowered.size() == m_query.size() ? NameMatch::Whole : NameMatch::Prefix;
    }

    std::optional<Scored> match_general(std::string_view label)
    {
        const std::string lowered = to_lower(m_case_map.get(), m_haystack);
        decode(m_haystack, m_chars);
        decode(lowered, m_lowered);
        if (m_chars.chars.size() != m_lowered.chars.size()) {
            // Characters and their lower-case forms no longer line up, so no position could be
            // trusted: fall back to a plain substring test without highlights.
            if (lowered.find(m_query) == std::string::npos)
                return std::nullopt;
            m_positions.clear();
            return Scored{substring_score};
        }
        std::size_t label_chars = 0;
        while (label_chars < m_chars.offsets.size() && m_chars.offsets[label_chars] < label.size())
            ++label_chars;
        const auto slash = m_haystack.rfind('/');
        const auto last_slash =
            slash == std::string::npos ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(slash));
        return match_unicode(m_chars, m_lowered, label_chars, m_query_chars, last_slash, m_positions, m_scratch);
    }

    CaseMap m_case_map;
    std::string m_query;
    bool m_query_ascii = true;
    std::vector<UChar32> m_query_chars;
    std::string m_haystack;
    Chars m_chars;
    Chars m_lowered;
    std::size_t m_query_slashes = 0;
    std::vector<std::uint32_t> m_positions;
    std::vector<std::uint32_t> m_scratch;  // the positions of a walk that may replace them
};

constexpr std::size_t name_matches = 3;
std::size_t tier(NameMatch name) { return static_cast<std::size_t>(name); }

// Where a match stands in display order, higher first: its name match, then its score.
std::int64_t standing(NameMatch name, std::int64_t score)
{
    return (static_cast<std::int64_t>(tier(name)) << 32) + score;
}
std::int64_t standing(const Match& match) { return standing(match.name, match.score); }

// Sorting keys of matches in item order: lower first, then by index, which is the item order.
using RankKey = std::pair<std::int64_t, std::uint32_t>;
RankKey rank_key(const Match& match, std::size_t index)
{
    return {-standing(match), static_cast<std::uint32_t>(index)};
}

void rank(std::vector<Match>& matches)
{
    if (matches.size() < 2)
        return;
    if (matches.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::stable_sort(matches.begin(), matches.end(),
                         [](const Match& a, const Match& b) { return standing(a) > standing(b); });
        return;
    }
    std::vector<RankKey> keys;
    keys.reserve(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i)
        keys.push_back(rank_key(matches[i], i));
    std::sort(keys.begin(), keys.end());
    std::vector<Match> ranked;
    ranked.reserve(matches.size());
    for (const auto& key : keys)
        ranked.push_back(std::move(matches[key.second]));
    matches = std::move(ranked);
}

bool always_listed(const PickerItem& item) { return item.always_listed; }
bool always_listed(const std::string&) { return false; }

// The rows a filter looks at, in item order: every row, or those at ascending indices; the run of
// them from first to last.
template <class Row>
struct Candidates {
    std::span<const Row> rows;
    std::optional<std::span<const std::uint32_t>> among;
    std::size_t first = 0;
    std::size_t last = 0;

    std::size_t size() const { return last - first; }
    std::size_t index(std::size_t i) const { return among ? (*among)[first + i] : first + i; }
    Candidates run(std::size_t from, std::size_t count) const
    {
        return {rows, among, first + from, first + from + count};
    }
};

// The matches of one run of candidates in item order; what it has when stop is requested.
template <class Row>
std::vector<Match> match_run(const Candidates<Row>& run, std::string_view query, const std::stop_token& stop)
{
    std::vector<Match> matches;
    // Room for every row up front: growing would move the matches and free large blocks, each
    // of which makes the allocator sweep all the small ones freed so far.
    matches.reserve(run.size());
    Filter filter(query);
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i % rows_between_stop_checks == 0 && stop.stop_requested())
            break;
        const auto at = run.index(i);
        const Row& row = run.rows[at];
        if (always_listed(row)) {
            matches.push_back(Match{at, always_listed_score, {}});
            continue;
        }
        if (auto scored = filter.match(row))
            matches.push_back(Match{at, scored->score, filter.positions(), scored->name});
    }
    return matches;
}

std::size_t default_workers(std::size_t items)
{
    const std::size_t processors = std::thread::hardware_concurrency();
    const std::size_t workers = std::clamp<std::size_t>(processors, 1, max_workers);
    return std::clamp<std::size_t>(items / min_items_per_worker, 1, workers);
}

// One worker's share: its matches in item order, their display order, and where each of its
// standings starts in that order.
struct Run {
    struct Group {
        std::int64_t standing = 0;
        std::size_t start = 0;  // how many of the run's matches stand higher
    };
    std::vector<Match> matches;
    std::vector<std::uint32_t> order;  // indices into matches, in display order
    std::vector<Group> groups;         // by falling standing

    // Matches already follow the item order, so ordering them stably by standing ranks them. The
    // scores of each name match mostly lie in a narrow band, where counting them beats sorting.
    void rank()
    {
        if (matches.empty())
            return;
        std::array<std::int32_t, name_matches> top{}, bottom{};
        std::array<bool, name_matches> seen{};
        for (const auto& match : matches) {
            const auto t = tier(match.name);
            top[t] = seen[t] ? std::max(top[t], match.score) : match.score;
            bottom[t] = seen[t] ? std::min(bottom[t], match.score) : match.score;
            seen[t] = true;
        }
        // One count per score of each name match present, the highest name match first.
        std::array<std::int64_t, name_matches> base{};
        std::int64_t slots = 0;
        for (std::size_t t = name_matches; t-- > 0;) {
            base[t] = slots;
            if (seen[t])
                slots += static_cast<std::int64_t>(top[t]) - bottom[t] + 1;
        }
        if (slots > static_cast<std::int64_t>(4 * matches.size() + 1'025)) {
            sort_keys();
            return;
        }
        const auto slot = [&](const Match& match) {
            const auto t = tier(match.name);
            return static_cast<std::size_t>(base[t] + (static_cast<std::int64_t>(top[t]) - match.score));
        };
        std::vector<std::uint32_t> counts(static_cast<std::size_t>(slots), 0);
        for (const auto& match : matches)
            ++counts[slot(match)];
        std::size_t start = 0;
        for (std::size_t t = name_matches; t-- > 0;) {
            if (!seen[t])
                continue;
            for (std::int64_t step = 0; step <= static_cast<std::int64_t>(top[t]) - bottom[t]; ++step) {
                auto& count = counts[static_cast<std::size_t>(base[t] + step)];
                if (count == 0)
                    continue;
                groups.push_back(Group{standing(static_cast<NameMatch>(t), top[t] - step), start});
                const auto here = count;
                count = static_cast<std::uint32_t>(start);
                start += here;
            }
        }
        order.resize(matches.size());
        for (std::size_t i = 0; i < matches.size(); ++i)
            order[counts[slot(matches[i])]++] = static_cast<std::uint32_t>(i);
    }

    Match& at(std::size_t place) { return matches[order[place]]; }

private:
    void sort_keys()
    {
        std::vector<RankKey> keys;
        keys.reserve(matches.size());
        for (std::size_t i = 0; i < matches.size(); ++i)
            keys.push_back(rank_key(matches[i], i));
        std::sort(keys.begin(), keys.end());
        order.reserve(keys.size());
        for (const auto& key : keys) {
            order.push_back(key.second);
            if (groups.empty() || groups.back().standing != -key.first)
                groups.push_back(Group{-key.first, order.size() - 1});
        }
    }
};

// Each worker matches and ranks its own run. Runs are cut in item order, so a match's place in
// one ranking of everything is its place in its run plus, from every other run, the matches that
// stand higher and, from the runs before it, those that stand the same.
template <class Row>
std::vector<Match> filter_parallel(const Candidates<Row>& items, std::string_view query, std::size_t workers,
                                   const std::stop_token& stop)
{
    const std::size_t chunk = (items.size() + workers - 1) / workers;
    workers = (items.size() + chunk - 1) / chunk;
    std::vector<Run> runs(workers);
    run_at_once(workers, [&](std::size_t w) {
        const std::size_t first = w * chunk;
        runs[w].matches = match_run(items.run(first, std::min(chunk, items.size() - first)), query, stop);
        if (!stop.stop_requested())
            runs[w].rank();
    });
    if (stop.stop_requested())
        return {};
    std::size_t total = 0;
    for (const auto& run : runs)
        total += run.matches.size();
    std::vector<Match> matches(total);
    run_at_once(workers, [&](std::size_t w) {
        auto& own = runs[w];
        std::vector<std::size_t> cursor(workers, 0);  // per other run: its first group not standing higher
        for (std::size_t g = 0; g < own.groups.size(); ++g) {
            const auto place = own.groups[g].standing;
            std::size_t before = 0;
            for (std::size_t other = 0; other < workers; ++other) {
                if (other == w)
                    continue;
                const auto& theirs = runs[other].groups;
                auto& at = cursor[other];
                while (at < theirs.size() && theirs[at].standing > place)
                    ++at;
                const std::size_t size = runs[other].matches.size();
                before += at < theirs.size() ? theirs[at].start : size;
                if (other < w && at < theirs.size() && theirs[at].standing == place)
                    before += (at + 1 < theirs.size() ? theirs[at + 1].start : size) - theirs[at].start;
            }
            const std::size_t end = g + 1 < own.groups.size() ? own.groups[g + 1].start : own.matches.size();
            for (std::size_t i = own.groups[g].start; i < end; ++i)
                matches[before + i] = std::move(own.at(i));
        }
    });
    return matches;
}

template <class Row>
std::vector<Match> filter_rows(std::span<const Row> rows, std::string_view query, std::size_t workers,
                               const std::stop_token& stop, std::optional<std::span<const std::uint32_t>> among)
{
    if (trim_white_space_start(query).empty()) {
        std::vector<Match> matches;
        matches.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            matches.push_back(Match{i, 0, {}});
        return matches;
    }
    const Candidates<Row> items{rows, among, 0, among ? among->size() : rows.size()};
    if (workers == 0)
        workers = default_workers(items.size());
    workers = std::min(workers, items.size());
    // Runs index their matches in 32 bits; a longer list stays on one thread.
    if (workers <= 1 || rows.size() > std::numeric_limits<std::uint32_t>::max()) {
        auto matches = match_run(items, query, stop);
        if (stop.stop_requested())
            return {};
        rank(matches);
        return matches;
    }
    return filter_parallel(items, query, workers, stop);
}

}  // namespace

std::vector<Match> filter_items(std::span<const PickerItem> items, std::string_view query, std::size_t workers,
                                std::stop_token stop, std::optional<std::span<const std::uint32_t>> among)
{
    return filter_rows(items, query, workers, stop, among);
}

std::vector<Match> filter_labels(std::span<const std::string> labels, std::string_view query, std::size_t workers,
                                 std::stop_token stop, std::optional<std::span<const std::uint32_t>> among)
{
    return filter_rows(labels, query, workers, stop, among);
}

bool narrows(std::string_view wider, std::string_view narrower)
{
    return narrower.starts_with(wider) && is_ascii(narrower);
}

}  // namespace orv::workspace::picker
