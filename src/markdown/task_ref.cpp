/*
 * Finds references to pull requests, merge requests and commits in text and URLs and attaches them
 * to inline runs. Pattern matches become byte spans, each with a TaskRef; ref_spans puts them in
 * order and drops overlaps before push_refs cuts a text at their edges. link_ref reads a link's
 * URL instead and marks the runs of its label, and task_refs_in gathers the distinct references of
 * a list of runs.
 */
#include "markdown/task_ref.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "markdown/document.h"
#include "markdown/pattern.h"

namespace orv::markdown {
namespace {

// The short form needs a start of text or a character before it that cannot belong to a word,
// a path, a query or an entity.
constexpr std::string_view pr_ref_pattern = R"((?:^|[^\w/&=?#])#(\d{1,7})\b|/pull/(\d{1,7})\b)";
// Group 1 holds the digits of the short form, group 2 those of a request path; request_refs
// depends on that order and on the sign being one byte before group 1.
constexpr std::string_view mr_ref_pattern = R"((?:^|[^\w/&!=?#])!(\d{1,7})\b|/-/merge_requests/(\d{1,7})\b)";
// The word boundaries make the length strict: 41 hex digits in a row do not match in part.
constexpr std::string_view commit_ref_pattern = R"(\b[0-9a-f]{7,40}\b)";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of ASCII digits; none when another script's digit is among them.
std::optional<std::uint64_t> ascii_number(std::string_view digits)
{
    // The patterns pass at most seven digits, so the value cannot overflow. A caller with longer
    // input would have to check.
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::string_view after_scheme(std::string_view location)
{
    const auto scheme = location.find("://");
    return scheme == std::string_view::npos ? location : location.substr(scheme + 3);
}

// Where the word before a request path names a repository: a location, or none when the word is
// no host and path.
std::optional<std::string> request_location(std::string_view word)
{
    // "example.com/o/r" is returned as it is and "//example.com/o/r" gains "https:", while
    // "owner/repo" is refused because its first part does not look like a host.
    std::string location;
    std::string_view host_path;
    bool scheme = false;
    if (word.size() >= 2 && word.starts_with("//")) {
        host_path = word.substr(2);
        location = "https://";
        location += host_path;
        scheme = true;
    } else {
        location = std::string(word);
        scheme = word.find("://") != std::string_view::npos;
        host_path = after_scheme(word);
    }
    const auto slash = host_path.find('/');
    if (slash == std::string_view::npos || slash < 1)
        return std::nullopt;
    // Refuses relative paths such as "../docs" and hosts that end in a dot.
    if (host_path.starts_with('.') || host_path[slash - 1] == '.')
        return std::nullopt;
    const auto host = host_path.substr(0, slash);
    // Without a scheme, only a dot or a port's colon tells a host from an ordinary directory name.
    if (!scheme && host.find_first_of(".:") == std::string_view::npos)
        return std::nullopt;
    if (slash + 1 >= host_path.size())
        return std::nullopt;
    return location;
}

using Short = TaskRef (*)(std::uint64_t);
using Located = TaskRef (*)(std::string, std::uint64_t);

// Runs one pattern over the text and appends a span for each usable match. The two function
// pointers choose between the pull and merge request constructors, so both notations share this
// code.
void request_refs(std::string_view text, regex::Matcher& matcher, Short short_ref, Located located_ref,
                  std::vector<RefSpan>& out)
{
    matcher.reset(text);
    while (const auto match = matcher.next()) {
        const auto short_form = matcher.group(1);
        const auto digits_range = short_form ? short_form : matcher.group(2);
        if (!digits_range)
            continue;
        const auto number = ascii_number(text.substr(digits_range->start, digits_range->end - digits_range->start));
        if (!number)
            continue;
        if (short_form) {
            // In "see #12" group 1 is [5, 7) and the span becomes [4, 7), sign included. The start
            // of the match would not do, as it may take in the character before the sign.
            out.push_back({short_form->start - 1, short_form->end, short_ref(*number)});
            continue;
        }
        // The word in front of the path decides: "example.com/o/r" gives a located reference, an
        // empty word or one starting with a slash a bare number, and "docs/pull/5" nothing. In the
        // path form the span covers the digits alone.
        const auto word = run_before(text, match->start);
        if (auto location = request_location(word))
            out.push_back({digits_range->start, digits_range->end, located_ref(std::move(*location), *number)});
        else if (word.empty() || word.starts_with('/'))
            out.push_back({digits_range->start, digits_range->end, short_ref(*number)});
    }
}

// A run of digits alone is a hash only where a hash is expected.
bool after_commit_word(std::string_view before)
{
    // For "in commit 1234567" the text before the hash ends in a space, which has to go before the
    // last six bytes are compared.
    const auto trimmed = trim_white_space_end(before);
    return trimmed.size() >= 6 && ascii_lower(trimmed.substr(trimmed.size() - 6)) == "commit";
}

void commit_refs(std::string_view text, CodeText code, std::vector<RefSpan>& out)
{
    auto& matcher = fixed_matcher<commit_ref_pattern>();
    matcher.reset(text);
    while (const auto match = matcher.next()) {
        const auto hash = text.substr(match->start, match->end - match->start);
        // Passes over words made of hex letters only, such as "defaced".
        if (std::ranges::none_of(hash, is_ascii_digit))
            continue;
        const bool digits_only = std::ranges::none_of(hash, is_ascii_letter);
        // In prose "1234567" is more likely a plain number, so it needs the word before it; in
        // code it is taken as a hash.
        if (digits_only && code == CodeText::No && !after_commit_word(text.substr(0, match->start)))
            continue;
        out.push_back({match->start, match->end, TaskRef::Commit(std::string(hash))});
    }
}

// Only opening brackets are listed, since run_before walks backwards and meets the mark that opens
// a word's surroundings.
bool is_word_stop(char32_t c) { return is_white_space(c) || c == '"' || c == '\'' || c == '(' || c == '<' || c == '['; }

// A request link's path inside a relative URL, such as /owner/repo/pull/5, names its repository.
TaskRef located_relative(const TaskRef& ref, std::string_view url)
{
    const bool pr = ref.kind == TaskRef::Kind::Pr;
    if (!pr && ref.kind != TaskRef::Kind::Mr)
        return ref;
    // Two slashes start a host, not a path on the current one.
    if (!url.starts_with('/') || url.starts_with("//"))
        return ref;
    const auto at = url.find(pr ? "/pull/" : "/-/merge_requests/");
    // In "/owner/repo/pull/5" the path is found at 11 and "owner/repo" before it has a slash, so
    // the location is "/owner/repo". "/repo/pull/5" has none and keeps its bare number. The test
    // for less than 2 comes first and keeps at - 1 from wrapping.
    if (at == std::string_view::npos || at < 2 || url.substr(1, at - 1).find('/') == std::string_view::npos)
        return ref;
    const std::string location(url.substr(0, at));
    return pr ? TaskRef::PrAt(location, ref.number) : TaskRef::MrAt(location, ref.number);
}

}  // namespace

// Spans come grouped by kind, not by position, and may overlap, so callers sort them.
std::vector<RefSpan> refs_in_text(std::string_view text, CodeText code)
{
    std::vector<RefSpan> spans;
    request_refs(text, fixed_matcher<pr_ref_pattern>(), &TaskRef::Pr, &TaskRef::PrAt, spans);
    request_refs(text, fixed_matcher<mr_ref_pattern>(), &TaskRef::Mr, &TaskRef::MrAt, spans);
    commit_refs(text, code, spans);
    return spans;
}

std::vector<RefSpan> ref_spans(std::string_view text, CodeText code)
{
    auto spans = refs_in_text(text, code);
    // Stability settles ties: in code "/pull/1234567" is both a request and a hash over the same
    // digits, and the request, found first, is the one kept.
    std::ranges::stable_sort(spans, {}, &RefSpan::start);
    std::vector<RefSpan> kept;
    for (auto& span : spans)
        if (kept.empty() || span.start >= kept.back().end)
            kept.push_back(std::move(span));
    return kept;
}

// Cuts the text into runs that joined give it back unchanged: "see #12 now" becomes "see ", "#12"
// and " now". Each is a copy of `style`, and the middle one also carries the reference.
void push_refs(std::string_view text, const InlineRun& style, std::vector<InlineRun>& runs)
{
    if (text.empty())
        return;
    const auto piece = [&](std::size_t start, std::size_t end) {
        InlineRun run = style;
        run.text = std::string(text.substr(start, end - start));
        return run;
    };
    std::size_t cursor = 0;
    for (auto& span : ref_spans(text, style.code ? CodeText::Yes : CodeText::No)) {
        if (span.start > cursor)
            runs.push_back(piece(cursor, span.start));
        auto ref = piece(span.start, span.end);
        ref.task_ref = std::move(span.ref);
        runs.push_back(std::move(ref));
        cursor = span.end;
    }
    if (cursor < text.size())
        runs.push_back(piece(cursor, text.size()));
}

// Chooses one reference from the URL: the first request in path form, else the first commit. It
// then corrects requests already found in the label, or adds the reference if the label has none.
void link_ref(std::string_view url, std::span<InlineRun> runs)
{
    std::optional<TaskRef> chosen;
    std::optional<TaskRef> commit;
    for (auto& span : ref_spans(url, CodeText::No)) {
        if (span.ref.kind == TaskRef::Kind::Commit) {
            if (!commit)
                commit = std::move(span.ref);
        } else if (!chosen && span.start > 0 && url[span.start - 1] == '/') {
            chosen = std::move(span.ref);
        }
    }
    if (!chosen)
        chosen = std::move(commit);
    if (!chosen)
        return;
    // Gives a request in a relative URL its repository path, so it can pass the test for a
    // location below.
    const auto ref = located_relative(*chosen, url);
    const bool located = ref.kind == TaskRef::Kind::PrAt || ref.kind == TaskRef::Kind::MrAt;
    if (located && after_scheme(ref.text).find('/') != std::string_view::npos) {
        // The URL knows the repository and the label often does not: "#5" linking to a located
        // request takes over the full reference. Commits in the label stay.
        for (auto& run : runs)
            if (run.task_ref && run.task_ref->is_request())
                run.task_ref = ref;
    }
    // Only the last run is marked, so a label of several runs does not repeat the reference.
    if (!runs.empty() && std::ranges::none_of(runs, [](const InlineRun& run) { return run.task_ref.has_value(); }))
        runs.back().task_ref = ref;
}

std::vector<TaskRef> task_refs_in(std::span<const InlineRun> runs)
{
    std::vector<RefSpan> spans;
    // Positions are those in an imagined text where each link's URL follows its label. They serve
    // only to sort the references into reading order.
    std::size_t offset = 0;
    const auto shifted = [&](std::vector<RefSpan> found, std::size_t by) {
        for (auto& span : found)
            spans.push_back({span.start + by, span.end + by, std::move(span.ref)});
    };
    for (const auto& run : runs) {
        // A reference already attached is taken as it is, without searching the run's text or link
        // again.
        if (run.task_ref) {
            spans.push_back({offset, offset + run.text.size(), *run.task_ref});
        } else {
            shifted(refs_in_text(run.text, run.code ? CodeText::Yes : CodeText::No), offset);
            if (run.link)
                shifted(refs_in_text(*run.link, CodeText::No), offset + run.text.size());
        }
        offset += run.text.size() + (run.link ? run.link->size() : 0);
    }
    std::ranges::stable_sort(spans, {}, &RefSpan::start);
    std::vector<TaskRef> refs;
    // Keeps the first of equal references, so a label and its URL naming the same request count
    // once.
    for (auto& span : spans)
        if (std::ranges::find(refs, span.ref) == refs.end())
            refs.push_back(std::move(span.ref));
    return refs;
}

// Walks back from `end` one character at a time to the nearest stop, which is left out: from the
// path in "(example.com/o/r/pull/5" it returns "example.com/o/r". With no stop the word begins at
// the start of the text.
std::string_view run_before(std::string_view text, std::size_t end)
{
    end = std::min(end, text.size());
    std::size_t at = end;
    while (at > 0) {
        std::size_t start = at - 1;
        while (start > 0 && !is_char_boundary(text, start))
            --start;
        if (is_word_stop(decode_utf8(text, start).code_point))
            return text.substr(at, end - at);
        at = start;
    }
    return text.substr(0, end);
}

std::optional<std::string> TaskRef::url() const
{
    std::string path;
    if (kind == Kind::PrAt)
        path = "/pull/";
    else if (kind == Kind::MrAt)
        path = "/-/merge_requests/";
    else
        return std::nullopt;
    path += std::to_string(number);
    // A location taken from a relative link has no host, so no full URL can be made of it.
    if (text.starts_with('/'))
        return std::nullopt;
    const std::string scheme = text.find("://") == std::string::npos ? "https://" : "";
    return scheme + text + path;
}

bool TaskRef::names(std::optional<std::string_view> host, std::optional<std::string_view> repo) const
{
    if ((kind != Kind::PrAt && kind != Kind::MrAt) || !host || !repo)
        return false;
    const auto rest = after_scheme(text);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    const auto location_host = rest.substr(0, slash);
    // A relative location such as "/owner/repo" has an empty host and is accepted for any; the
    // repository must still match. Both comparisons ignore ASCII case.
    if (!location_host.empty() && ascii_lower(location_host) != ascii_lower(*host))
        return false;
    return ascii_lower(rest.substr(slash + 1)) == ascii_lower(*repo);
}

}  // namespace orv::markdown

std::size_t std::hash<orv::markdown::TaskRef>::operator()(const orv::markdown::TaskRef& ref) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(ref.text);
    // The seed's earlier value goes into each step, so the result depends on the order of mixing
    // as well as on the values.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(static_cast<std::size_t>(ref.kind));
    mix(std::hash<std::uint64_t>{}(ref.number));
    return seed;
}
