/*
 * Finds file references by running three patterns over the text one after another.
 * parse_references repairs invalid UTF-8, lets collect gather the plausible hits of each pattern,
 * sorts them by offset and keeps the first of each distinct reference up to the limit. The
 * compiled patterns are the one piece of state shared between calls, built on first use and then
 * just read.
 */
#include "workspace/trace_view/references.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <tuple>
#include <utility>

#include "base/result.h"
#include "base/utf8_text.h"
#include "regex/regex.h"

namespace orv::workspace::trace_view {
namespace {

// In order: a traceback frame line, a file URL, a bare path. Order matters for references that
// start at the same offset.
constexpr std::array<std::string_view, 3> pattern_texts = {
    R"re(File "(?P<path>[^"\n]+)", line (?P<line>\d+))re",
    R"re(file://(?P<path>/[^\s:()\[\]'"]+):(?P<line>\d+)(?::(?P<col>\d+))?)re",
    R"re((?P<path>(?:~|\.{0,2}/)?[\w@+.\-]*(?:/[\w@+.\-]+)*\.[A-Za-z0-9_]+|(?:~|\.{0,2}/)[\w@+.\-]+(?:/[\w@+.\-]+)*):(?P<line>\d+)(?::(?P<col>\d+))?)re",
};

// Holds the group numbers looked up once by name, so matching needs no name lookups. `col` is
// empty for the traceback pattern, which has no column group.
struct CompiledPattern {
    regex::Pattern pattern;
    std::uint32_t path;
    std::uint32_t line;
    std::optional<std::uint32_t> col;
};

// A pattern must name both `path` and `line`, or verify fails; `col` is optional. The groups are
// looked up before the pattern is moved into the result.
CompiledPattern compile(std::string_view text)
{
    auto pattern = regex::Pattern::compile(text, regex::Case::Sensitive);
    verify(pattern.has_value(), "a reference pattern compiles");
    const auto path = pattern->group("path");
    const auto line = pattern->group("line");
    verify(path && line, "a reference pattern names its groups");
    const auto col = pattern->group("col");
    return CompiledPattern{std::move(*pattern), *path, *line, col};
}

const std::vector<CompiledPattern>& patterns()
{
    // A local static is initialised once even when several threads arrive together, which
    // parse_references needs to be callable from any thread.
    static const std::vector<CompiledPattern> compiled = [] {
        std::vector<CompiledPattern> list;
        for (const auto text : pattern_texts)
            list.push_back(compile(text));
        return list;
    }();
    return compiled;
}

// Strips wrapping characters from both ends, so "(src/a.cpp," gives "src/a.cpp". A path made of
// nothing else comes back empty, and plausible then rejects it.
std::string_view trim_wrapping(std::string_view path)
{
    constexpr std::string_view wrapping = "\"'()[]<>,";
    const auto first = path.find_first_not_of(wrapping);
    if (first == std::string_view::npos)
        return {};
    const auto last = path.find_last_not_of(wrapping);
    return path.substr(first, last - first + 1);
}

// ASCII digits only: the Unicode digit class also admits digits of other scripts.
std::optional<std::uint64_t> read_number(std::string_view digits)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits that fit 64 bits: 99999999999999999999 is out of range and
    // gives none, as does the empty text of a group that did not match.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

bool has_ascii_letter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Drops numbers, versions, times and addresses that only look like paths.
bool plausible(std::string_view path, std::uint64_t line)
{
    if (line == 0 || path.empty() || path.back() == '.')
        return false;
    const bool slash = path.find('/') != std::string_view::npos;
    const auto dot = path.rfind('.');
    // Drops bare words: a traceback's "<stdin>" arrives trimmed to "stdin", with neither a slash
    // nor a dot.
    if (!slash && dot == std::string_view::npos)
        return false;
    if (path.size() >= 2 && path.starts_with("//"))
        return false;
    const auto extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    return has_ascii_letter(extension) || slash;
}

// `start` is the offset of the whole match rather than of its path, and serves to merge the
// patterns' hits in text order.
struct Found {
    std::size_t start;
    RawRef ref;
};

std::string_view group_text(std::string_view text, const regex::Matcher& matcher, std::uint32_t group)
{
    const auto range = matcher.group(group);
    if (!range)
        return {};
    return text.substr(range->start, range->end - range->start);
}

void collect(std::string_view text, const CompiledPattern& compiled, std::vector<Found>& found)
{
    regex::Matcher matcher(compiled.pattern);
    matcher.reset(text);
    while (const auto hit = matcher.next()) {
        const auto path = trim_wrapping(group_text(text, matcher, compiled.path));
        const auto line = read_number(group_text(text, matcher, compiled.line));
        if (!line || !plausible(path, *line))
            continue;
        std::optional<std::uint64_t> col;
        if (compiled.col)
            if (const auto value = read_number(group_text(text, matcher, *compiled.col)); value && *value != 0)
                col = value;
        found.push_back(Found{hit->start, RawRef{std::string(path), *line, col}});
    }
}

}  // namespace

std::vector<RawRef> parse_references(std::string_view text)
{
    // Declared outside the branch because `text` may become a view of it and is read until the
    // scan ends.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = to_valid_utf8(std::string(text));
        text = repaired;
    }
    std::vector<Found> found;
    for (const auto& compiled : patterns())
        collect(text, compiled, found);
    // The sort must be stable: hits with equal offsets then keep the order of pattern_texts.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.start < b.start; });

    std::vector<RawRef> kept;
    kept.reserve(max_references);  // never reallocates, so the views in `seen` stay valid
    std::set<std::tuple<std::string_view, std::uint64_t, std::optional<std::uint64_t>>> seen;
    for (auto& candidate : found) {
        // Checked before adding, so `kept` stays within its reserved capacity.
        if (kept.size() == max_references)
            break;
        const auto& ref = candidate.ref;
        if (seen.contains({ref.path, ref.line, ref.col}))
            continue;
        kept.push_back(std::move(candidate.ref));
        // The views must point into the string now held by `kept`, as the candidate's own path has
        // just been moved from.
        seen.insert({kept.back().path, kept.back().line, kept.back().col});
    }
    return kept;
}

}  // namespace orv::workspace::trace_view
