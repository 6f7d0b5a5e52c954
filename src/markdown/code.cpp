/*
 * Turns one fenced code block into a diagram, a highlighted block, or a block that shows the
 * current text of a project file. code_block reads the info string and chooses; linked_code
 * resolves the named file against the roots, reads it and cuts out the requested lines. Both end
 * in highlight, which looks for spans in the shared cache and parses only on a miss. The cache
 * mutex is held for the lookup and for the store, but not for the parse between them.
 */
#include "markdown/code.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "files/paths.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/language.h"
#include "text/buffer.h"

namespace orv::markdown {
namespace {

namespace fs = std::filesystem;

// Past this many entries the cache is emptied rather than aged entry by entry.
constexpr std::size_t max_cached = 512;
// Bounds the time one large block can take; what is there by then is shown.
constexpr int max_updates = 20;

// A 64-bit FNV-1a hash. The language goes in ahead of the text, so the same code fenced under two
// languages gets two cache entries.
std::uint64_t cache_key(syntax::LanguageId language, std::string_view code)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    mix(static_cast<unsigned char>(language));
    for (const char c : code)
        mix(static_cast<unsigned char>(c));
    return hash;
}

SharedSpans empty_spans() { return std::make_shared<const SpanList>(); }

// Calls update until it returns true or the rounds run out, then continue_injections until it
// returns false, and only then collects the spans of the whole text.
SharedSpans highlight_now(syntax::LanguageId language, std::string_view code)
{
    text::Buffer buffer(code);
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    for (int round = 0; round < max_updates; ++round) {
        if (highlighter.update(buffer))
            break;
    }
    while (highlighter.continue_injections()) {
    }
    return std::make_shared<const SpanList>(highlighter.highlights(0, static_cast<ByteOffset>(code.size()), buffer));
}

// Digits only, with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> range_number(std::string_view text)
{
    // One sign is removed at most: "+5" gives 5, while "++5" fails the digit test below.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // The empty test is needed because all_of holds for an empty range, so "" or a lone "+" would
    // otherwise pass.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits that exceed 64 bits make from_chars report an error, so an overflowing number counts
    // as no number.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads "a", "a-b" or "a:b" as inclusive line numbers counted from 1. "7" gives {7, 7}, "0-3"
// gives {1, 3}, and the reversed "9-4" gives {9, 9}. If either side is not a number, as in "3-" or
// "10-L20", there is no range at all.
std::optional<LineRange> range_spec(std::string_view spec)
{
    const auto cut = spec.find_first_of(":-");
    const auto a = range_number(cut == std::string_view::npos ? spec : spec.substr(0, cut));
    const auto b = range_number(cut == std::string_view::npos ? spec : spec.substr(cut + 1));
    if (!a || !b)
        return std::nullopt;
    const auto first = std::max<std::uint64_t>(*a, 1);
    return LineRange{first, std::max(*b, first)};
}

// Compares whole path components, so /a/bc is not inside /a/b as it would be with a string prefix.
// The root itself does not count as inside. Both paths must already be canonical, since ".." and
// links are not resolved here.
bool inside(const fs::path& root, const fs::path& path)
{
    const auto base = files::components_of(root);
    const auto inner = files::components_of(path);
    return inner.size() > base.size() && std::equal(base.begin(), base.end(), inner.begin());
}

struct Found {
    fs::path named;  // as the fence names it, joined to its root
    fs::path real;   // with every link resolved: what is read
};

// Only a regular file whose real place lies inside a real root: a document or a request comment
// must not show what lies elsewhere on the machine, whatever its name or its links say.
std::optional<Found> find_linked(std::span<const fs::path> roots, const std::string& file)
{
    std::vector<fs::path> real_roots;
    // A root that cannot be resolved is left out of the check, and the others still count.
    for (const auto& root : roots) {
        std::error_code error;
        auto real = fs::canonical(root, error);
        if (!error)
            real_roots.push_back(std::move(real));
    }
    if (real_roots.empty())
        return std::nullopt;
    std::vector<fs::path> candidates;
    // An absolute name is tried as it stands and a relative one under each root in turn; the first
    // candidate that passes wins. Absolute names still have to pass the containment test below.
    if (file.starts_with('/'))
        candidates.emplace_back(file);
    else
        for (const auto& root : roots)
            candidates.push_back(root / file);
    for (auto& candidate : candidates) {
        std::error_code error;
        auto real = fs::canonical(candidate, error);
        if (error || !fs::is_regular_file(real, error) || error)
            continue;
        // Being inside some root is enough, not necessarily the one the name was joined to:
        // "../b/x" tried under /p/a is accepted when /p/b is also a root.
        if (std::any_of(real_roots.begin(), real_roots.end(),
                        [&real](const fs::path& root) { return inside(root, real); }))
            return Found{std::move(candidate), std::move(real)};
    }
    return std::nullopt;
}

// Without a range, the whole content minus its trailing newlines. With one, the inclusive lines
// joined by newlines and clipped to the end of the content: {2, 9} on "a\nb\nc" gives "b\nc", and
// a range starting past the end gives an empty string. The first number must be at least 1, as
// range_spec ensures, because it is used less one as an index.
std::string shown_lines(const std::string& content, const std::optional<LineRange>& range)
{
    if (!range) {
        auto end = content.size();
        while (end > 0 && content[end - 1] == '\n')
            --end;
        return content.substr(0, end);
    }
    const auto lines = split_views(content, '\n');
    std::string out;
    for (auto number = range->first; number <= range->second && number <= lines.size(); ++number) {
        if (number > range->first)
            out.push_back('\n');
        out += lines[number - 1];
    }
    return out;
}

// Compares word by word, so new indentation or line breaks alone do not count as a difference. A
// blank body never differs: the fence then quotes nothing that could be out of date.
bool differs_in_words(std::string_view body, std::string_view text)
{
    if (trim_white_space(body).empty())
        return false;
    const auto a = split_white_space(body);
    const auto b = split_white_space(text);
    return !std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<std::string> lang_of_path(const fs::path& path)
{
    const auto& aliases = syntax::spec(syntax::language_for_path(path)).aliases;
    if (aliases.empty())
        return std::nullopt;
    return std::string(aliases.front());
}

}  // namespace

SharedSpans highlight(HighlightCache* cache, const std::optional<std::string>& lang, std::string_view code)
{
    if (!lang)
        return empty_spans();
    auto language = syntax::language_for_name(*lang);
    if (!language || *language == syntax::LanguageId::PlainText)
        return empty_spans();
    // PHP code that does not open with "<" is parsed as PhpOnly. The switch comes before the key
    // is computed, so the cache keeps the two languages apart.
    if (*language == syntax::LanguageId::Php && !trim_white_space_start(code).starts_with('<'))
        language = syntax::LanguageId::PhpOnly;
    if (cache == nullptr)
        return highlight_now(*language, code);
    const auto key = cache_key(*language, code);
    {
        const std::lock_guard lock(cache->mutex);
        if (const auto hit = cache->spans.find(key); hit != cache->spans.end())
            return hit->second;
    }
    // Not under the lock: parses of other documents must not wait for this one.
    auto spans = highlight_now(*language, code);
    // Another thread may have stored the same key during the parse; insert_or_assign then simply
    // replaces that entry.
    const std::lock_guard lock(cache->mutex);
    // Tested before the insert, so the map can reach 513 entries; the next store then empties it
    // and leaves one. Spans already handed out survive, because their holders share ownership.
    if (cache->spans.size() > max_cached)
        cache->spans.clear();
    cache->spans.insert_or_assign(key, spans);
    return spans;
}

LinkedCode linked_code(std::span<const std::filesystem::path> roots, HighlightCache* cache,
                       std::optional<std::string> lang, std::string file, std::optional<LineRange> range,
                       std::string_view body, std::uint64_t line)
{
    LinkedCode block;
    block.range = range;
    block.line = line;
    // Assumed missing until the file has been found, read and accepted as UTF-8, so a failure at
    // any step needs no handling of its own.
    block.missing = true;
    const auto found = find_linked(roots, file);
    block.file = std::move(file);
    if (found) {
        block.path = found->named;
        std::string content;
        if (files::read_regular_file(found->real, max_linked_file_bytes, content) == files::ReadOutcome::Read &&
            is_valid_utf8(content)) {
            // Line endings are converted before the cut, so no selected line keeps a trailing
            // carriage return.
            block.text = shown_lines(crlf_to_lf(std::move(content)), range);
            block.missing = false;
            block.stale = differs_in_words(body, block.text);
        }
    }
    // A language named by the fence wins. Otherwise it comes from the path as named, not from a
    // link's target, and is set even when the file was found but could not be read.
    if (lang)
        block.lang = std::move(lang);
    else if (found)
        block.lang = lang_of_path(found->named);
    block.highlights = block.missing ? empty_spans() : highlight(cache, block.lang, block.text);
    return block;
}

Block code_block(std::span<const std::filesystem::path> roots, HighlightCache* cache, std::string content,
                 std::optional<std::string_view> lang, std::optional<std::string_view> meta, std::uint64_t line)
{
    std::optional<std::string> language;
    if (lang) {
        if (const auto trimmed = trim_white_space(*lang); !trimmed.empty())
            language = std::string(trimmed);
    }
    std::optional<std::string> file;
    std::optional<LineRange> range;
    for (const auto token : split_white_space(meta.value_or(std::string_view{}))) {
        if (token.starts_with("file=")) {
            auto name = token.substr(5);
            while (name.starts_with('"'))
                name.remove_prefix(1);
            while (name.ends_with('"'))
                name.remove_suffix(1);
            file = std::string(name);
            continue;
        }
        std::optional<LineRange> spec;
        if (token.starts_with("lines="))
            spec = range_spec(token.substr(6));
        else if (token.starts_with('L'))
            spec = range_spec(token.substr(1));
        if (spec)
            range = spec;
    }
    // Checked before the diagram case, so a mermaid fence that names a file becomes a linked
    // block. An empty name also comes here and ends up missing, as it resolves to a root
    // directory.
    if (file)
        return {linked_code(roots, cache, std::move(language), std::move(*file), range, content, line)};
    if (language && ascii_lower(*language) == "mermaid")
        return {Mermaid{std::move(content), line}};
    // Computed before the return statement, whose initialisers run left to right: inside it, the
    // content would already have been moved away.
    auto spans = highlight(cache, language, content);
    return {Code{std::move(content), std::move(language), std::move(spans), line}};
}

}  // namespace orv::markdown
