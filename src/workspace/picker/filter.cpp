#include "workspace/picker/filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "base/result.h"
#include "base/utf8_text.h"

namespace orv::workspace::picker {
namespace {

constexpr std::int32_t first_word_bonus = 25; // start, after a separator, or a camel-case hump
constexpr std::int32_t inner_bonus = 10;
constexpr std::int32_t adjacent_bonus = 20;
constexpr std::int32_t max_gap_penalty = 10;
constexpr std::int32_t file_name_bonus = 25; // every hit lies after the last slash
constexpr std::int32_t exact_case_bonus = 2;
constexpr std::int32_t length_divisor = 8;
constexpr std::int32_t substring_score = 1;
constexpr std::int32_t always_listed_score = std::numeric_limits<std::int32_t>::min();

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

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
    std::vector<std::uint32_t> offsets; // byte offset of each character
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
    std::array<char, 256> lower{};
    std::array<bool, 256> alnum{};
    std::array<bool, 256> upper{};
    std::array<bool, 256> lower_case{};
    AsciiTables()
    {
        for (int c = 0; c < 256; ++c) {
            const bool up = c >= 'A' && c <= 'Z';
            const bool low = c >= 'a' && c <= 'z';
            lower[c] = static_cast<char>(up ? c + 32 : c);
            upper[c] = up;
            lower_case[c] = low;
            alnum[c] = up || low || (c >= '0' && c <= '9');
        }
    }
};
const AsciiTables ascii;

struct Scored {
    std::int32_t score = 0;
    std::vector<std::uint32_t> positions;
};

// The walk over a haystack of ASCII characters, where characters and bytes coincide.
std::optional<Scored> match_ascii(std::string_view haystack, std::size_t label_length, std::string_view query)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(haystack[i]); };
    Scored scored;
    std::size_t from = 0;
    std::size_t previous = 0;
    std::size_t first = 0;
    for (std::size_t q = 0; q < query.size(); ++q) {
        const char wanted = query[q];
        std::size_t j = from;
        while (j < haystack.size() && ascii.lower[byte(j)] != wanted)
            ++j;
        if (j == haystack.size())
            return std::nullopt;
        const bool word_start = j == 0 || !ascii.alnum[byte(j - 1)] || (ascii.upper[byte(j)] && ascii.lower_case[byte(j - 1)]);
        scored.score += word_start ? first_word_bonus : inner_bonus;
        if (q > 0)
            scored.score += gap_score(j, previous);
        else
            first = j;
        if (j < label_length)
            scored.positions.push_back(static_cast<std::uint32_t>(j));
        previous = j;
        from = j + 1;
    }
    const auto slash = haystack.rfind('/');
    if (slash != std::string_view::npos && first > slash)
        scored.score += file_name_bonus;
    scored.score -= static_cast<std::int32_t>(haystack.size() / length_divisor);
    return scored;
}

// The walk over any haystack whose lower-cased copy keeps its number of characters.
std::optional<Scored> match_unicode(const Chars& haystack, const Chars& lowered, std::size_t label_chars,
                                    const std::vector<UChar32>& query, std::optional<std::uint32_t> last_slash)
{
    Scored scored;
    const auto count = haystack.chars.size();
    std::size_t from = 0;
    std::size_t previous = 0;
    std::size_t first = 0;
    for (std::size_t q = 0; q < query.size(); ++q) {
        const UChar32 wanted = query[q];
        std::size_t j = from;
        while (j < count && lowered.chars[j] != wanted)
            ++j;
        if (j == count)
            return std::nullopt;
        const UChar32 here = haystack.chars[j];
        const bool word_start = j == 0 || !is_alphanumeric(haystack.chars[j - 1]) ||
                                (u_isUUppercase(here) && u_isULowercase(haystack.chars[j - 1]));
        scored.score += word_start ? first_word_bonus : inner_bonus;
        if (here == wanted && u_isUUppercase(here))
            scored.score += exact_case_bonus;
        if (q > 0)
            scored.score += gap_score(j, previous);
        else
            first = j;
        if (j < label_chars)
            scored.positions.push_back(static_cast<std::uint32_t>(j));
        previous = j;
        from = j + 1;
    }
    if (last_slash && haystack.offsets[first] > *last_slash)
        scored.score += file_name_bonus;
    scored.score -= static_cast<std::int32_t>(count / length_divisor);
    return scored;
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
    }

    std::optional<Scored> match(const PickerItem& item)
    {
        const bool joined = item.detail.has_value() && !item.section.has_value();
        m_haystack.assign(item.label);
        if (joined) {
            m_haystack += ' ';
            m_haystack += *item.detail;
        }
        if (is_ascii(m_haystack)) {
            // An ASCII text lowers to ASCII: a query that lowered to anything else cannot match.
            if (!m_query_ascii)
                return std::nullopt;
            return match_ascii(m_haystack, item.label.size(), m_query);
        }
        return match_general(item.label);
    }

private:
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
            return Scored{substring_score, {}};
        }
        std::size_t label_chars = 0;
        while (label_chars < m_chars.offsets.size() && m_chars.offsets[label_chars] < label.size())
            ++label_chars;
        const auto slash = m_haystack.rfind('/');
        const auto last_slash =
            slash == std::string::npos ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(slash));
        return match_unicode(m_chars, m_lowered, label_chars, m_query_chars, last_slash);
    }

    CaseMap m_case_map;
    std::string m_query;
    bool m_query_ascii = true;
    std::vector<UChar32> m_query_chars;
    std::string m_haystack;
    Chars m_chars;
    Chars m_lowered;
};

// Higher scores first, then lower item indices; the key is unique, so no stable sort is needed.
std::uint64_t rank_key(const Match& match)
{
    const auto biased = static_cast<std::uint32_t>(match.score) ^ 0x8000'0000U;
    return (static_cast<std::uint64_t>(~biased) << 32) | static_cast<std::uint32_t>(match.item_index);
}

void rank(std::vector<Match>& matches)
{
    if (matches.size() < 2)
        return;
    if (matches.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::stable_sort(matches.begin(), matches.end(),
                         [](const Match& a, const Match& b) { return a.score > b.score; });
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    keys.reserve(matches.size());
    for (std::uint32_t i = 0; i < matches.size(); ++i)
        keys.emplace_back(rank_key(matches[i]), i);
    std::sort(keys.begin(), keys.end());
    std::vector<Match> ranked;
    ranked.reserve(matches.size());
    for (const auto& key : keys)
        ranked.push_back(std::move(matches[key.second]));
    matches = std::move(ranked);
}

} // namespace

std::vector<Match> filter_items(std::span<const PickerItem> items, std::string_view query)
{
    std::vector<Match> matches;
    if (trim_white_space_start(query).empty()) {
        matches.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            matches.push_back(Match{i, 0, {}});
        return matches;
    }
    Filter filter(query);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].always_listed) {
            matches.push_back(Match{i, always_listed_score, {}});
            continue;
        }
        if (auto scored = filter.match(items[i]))
            matches.push_back(Match{i, scored->score, std::move(scored->positions)});
    }
    rank(matches);
    return matches;
}

} // namespace orv::workspace::picker
