#include "regex/regex.h"

#include <algorithm>
#include <cctype>

#include <pcre2.h>

#include "base/utf8_text.h"

namespace orv::regex {
namespace {

// Bounds for one match call: far above what a sensible pattern needs over a 4 MiB file, low
// enough that a catastrophic one gives up within a fraction of a second.
constexpr std::uint32_t match_limit = 5'000'000;
constexpr std::uint32_t depth_limit = 10'000;
constexpr std::uint32_t heap_limit_kib = 64 * 1024;
constexpr std::size_t jit_stack_start = 32 * 1024;
constexpr std::size_t jit_stack_max = 1024 * 1024;

std::string error_text(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "unknown regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// A \G outside of a \Q…\E quote; a false positive only costs speed.
bool has_search_start_escape(std::string_view pattern)
{
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '\\')
            continue;
        if (pattern[i + 1] == 'G')
            return true;
        ++i;  // the escaped character, a backslash included
    }
    return false;
}

}  // namespace

void Pattern::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

std::string escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash before any ASCII character that is not a letter, digit or blank makes it
        // literal; letters and digits are literal already and must not become escapes.
        const bool special = byte < 0x80 && !std::isalnum(byte) && byte != ' ' && byte != '_';
        if (byte == 0) {
            escaped += "\\x{0}";
            continue;
        }
        if (special)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::size_t literal_reach(std::string_view text)
{
    const auto chars = static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // A character of the longest UTF-8 form for each, and one more on either side for \b.
    return 4 * (chars + 2);
}

Result<Pattern> Pattern::compile(std::string_view pattern, Case mode)
{
    const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context)
        return fail("out of memory compiling a regular expression");
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_USE_OFFSET_LIMIT;
    if (mode == Case::Insensitive)
        options |= PCRE2_CASELESS;
    if (!is_valid_utf8(pattern))
        return fail("the pattern is not valid UTF-8");
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code,
                                         &offset, context.get());
    if (compiled == nullptr)
        return fail(error_text(code) + " at offset " + std::to_string(offset));
    // Without machine code the interpreter still matches, only slower. Texts read in pieces are
    // matched partially at each window's end.
    (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
    return Pattern(std::shared_ptr<pcre2_code>(compiled, CodeDeleter{}), has_search_start_escape(pattern));
}

std::optional<std::uint32_t> Pattern::group(std::string_view name) const
{
    const std::string terminated(name);
    const int number = pcre2_substring_number_from_name(m_code.get(), reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

Matcher::Matcher(const Pattern& pattern)
    : m_pattern(pattern), m_data(pcre2_match_data_create_from_pattern(pattern.code(), nullptr)),
      m_context(pcre2_match_context_create(nullptr)),
      m_stack(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr))
{
    verify(m_data != nullptr && m_context != nullptr, "regular expression scratch space");
    pcre2_set_match_limit(m_context, match_limit);
    pcre2_set_depth_limit(m_context, depth_limit);
    pcre2_set_heap_limit(m_context, heap_limit_kib);
    if (m_stack != nullptr)
        pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    // \b and \B look one character back, which the reported lookbehind may leave out.
    std::uint32_t lookbehind = 0;
    if (pcre2_pattern_info(pattern.code(), PCRE2_INFO_MAXLOOKBEHIND, &lookbehind) == 0)
        m_context_chars = std::max<std::size_t>(lookbehind, 1);
    m_rescans_from_start = pattern.uses_search_start();
}

Matcher::~Matcher()
{
    pcre2_jit_stack_free(m_stack);
    pcre2_match_context_free(m_context);
    pcre2_match_data_free(m_data);
}

void Matcher::reset(std::string_view subject)
{
    m_pieces = nullptr;
    m_window.clear();
    m_subject = subject;
    m_reach.reset();
    pcre2_set_offset_limit(m_context, PCRE2_UNSET);
    m_base = 0;
    m_final = true;
    m_position = 0;
    m_last_empty = false;
    m_done = false;
    m_failed = false;
}

void Matcher::reset(Pieces pieces, std::size_t window_bytes, std::optional<std::size_t> reach)
{
    reset(std::string_view{});
    m_pieces = std::move(pieces);
    m_reach = reach;
    m_window_bytes = std::max<std::size_t>(window_bytes, 1);
    m_final = false;
    slide(0);
}

void Matcher::start_at(std::size_t offset)
{
    while (!m_final && offset > m_base + m_subject.size())
        slide(m_base + m_subject.size());
    m_position = std::min(offset, m_base + m_subject.size());
}

void Matcher::limit_starts(std::size_t offset) { pcre2_set_offset_limit(m_context, offset); }

void Matcher::slide(std::size_t keep)
{
    std::size_t start = keep - m_base;
    for (std::size_t kept = 0; kept < m_context_chars && start > 0; ++kept) {
        --start;
        while (start > 0 && !is_char_boundary(m_subject, start))
            --start;
    }
    m_window.erase(0, start);
    m_base += start;
    // Growing by at least what is kept makes a long match cost linear time, not quadratic.
    const std::size_t wanted = m_window.size() + std::max(m_window_bytes, m_window.size());
    while (m_window.size() < wanted) {
        const auto piece = m_pieces();
        if (!piece) {
            m_final = true;
            break;
        }
        m_window.append(*piece);
    }
    m_subject = m_window;
}

bool Matcher::holds(std::size_t offset)
{
    while (offset >= m_base + m_subject.size()) {
        if (m_final)
            return false;
        slide(offset);
    }
    return true;
}

int Matcher::run(std::size_t from, std::uint32_t options)
{
    for (;;) {
        if (m_reach && !m_final) {
            // A start at least `reach` before the window's end reads nothing past it, so its
            // verdict is that of the whole text; later ones are tried again in the next window.
            const int rc =
                pcre2_match(m_pattern.code(), reinterpret_cast<PCRE2_SPTR>(m_subject.data()), m_subject.size(),
                            from - m_base, options | PCRE2_NO_UTF_CHECK, m_data, m_context);
            const std::size_t end = m_base + m_subject.size();
            const std::size_t decided = end > *m_reach ? end - *m_reach : 0;
            if (rc >= 0 && m_base + pcre2_get_ovector_pointer(m_data)[0] < decided)
                return rc;
            if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
                return rc;
            if (rc == PCRE2_ERROR_NOMATCH && (options & PCRE2_ANCHORED) != 0 && from < decided)
                return rc;
            if (!m_rescans_from_start)
                from = std::max(from, decided);
            slide(from);
            continue;
        }
        // Short of the text's end, a match that could go on past the window is reported as partial.
        const std::uint32_t partial = m_final ? 0 : PCRE2_PARTIAL_HARD;
        const int rc = pcre2_match(m_pattern.code(), reinterpret_cast<PCRE2_SPTR>(m_subject.data()), m_subject.size(),
                                   from - m_base, options | partial | PCRE2_NO_UTF_CHECK, m_data, m_context);
        if (m_final || (rc != PCRE2_ERROR_PARTIAL && rc != PCRE2_ERROR_NOMATCH))
            return rc;
        if (rc == PCRE2_ERROR_NOMATCH && (options & PCRE2_ANCHORED) != 0)
            return rc;
        // No match starts before a partial one, nor anywhere in a window that gave none; but a
        // later start would move where \G matches.
        if (!m_rescans_from_start)
            from = rc == PCRE2_ERROR_PARTIAL ? std::max(from, m_base + pcre2_get_ovector_pointer(m_data)[0])
                                             : m_base + m_subject.size();
        slide(from);
    }
}

std::optional<Range> Matcher::next()
{
    while (!m_done) {
        std::uint32_t options = 0;
        if (m_last_empty) {
            // After an empty match, first look for a non-empty one at the same place, then move on
            // by one character: the walk always advances and never splits a character.
            options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        }
        const int rc = run(m_position, options);
        if (rc == PCRE2_ERROR_NOMATCH && m_last_empty) {
            m_last_empty = false;
            if (!holds(m_position)) {
                m_done = true;
                break;
            }
            ++m_position;
            while (!is_char_boundary(m_subject, m_position - m_base))
                ++m_position;
            continue;
        }
        if (rc == PCRE2_ERROR_NOMATCH) {
            m_done = true;
            break;
        }
        if (rc < 0) {
            m_done = true;
            m_failed = true;
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
        const Range found{m_base + ovector[0], m_base + ovector[1]};
        // \K inside a lookahead can report a match that ends before it starts; treat it as empty.
        const Range range{found.start, std::max(found.start, found.end)};
        m_position = range.end;
        m_last_empty = range.start == range.end;
        return range;
    }
    return std::nullopt;
}

std::optional<Range> Matcher::group(std::uint32_t number) const
{
    if (number >= pcre2_get_ovector_count(m_data))
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
    if (ovector[2 * number] == PCRE2_UNSET)
        return std::nullopt;
    return Range{m_base + ovector[2 * number], m_base + ovector[2 * number + 1]};
}

}  // namespace orv::regex
