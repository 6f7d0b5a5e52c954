#include "regex/regex.h"

#include <algorithm>
#include <cctype>

#include <pcre2.h>

#include "encoding/utf8.h"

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

} // namespace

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

Result<Pattern> Pattern::compile(std::string_view pattern, Case mode)
{
    const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context)
        return fail("out of memory compiling a regular expression");
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (mode == Case::Insensitive)
        options |= PCRE2_CASELESS;
    if (!encoding::is_valid_utf8(pattern))
        return fail("the pattern is not valid UTF-8");
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code,
                                         &offset, context.get());
    if (compiled == nullptr)
        return fail(error_text(code) + " at offset " + std::to_string(offset));
    // Without machine code the interpreter still matches, only slower.
    (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    return Pattern(std::shared_ptr<pcre2_code>(compiled, CodeDeleter{}));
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
    : m_pattern(pattern)
    , m_data(pcre2_match_data_create_from_pattern(pattern.code(), nullptr))
    , m_context(pcre2_match_context_create(nullptr))
    , m_stack(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr))
{
    verify(m_data != nullptr && m_context != nullptr, "regular expression scratch space");
    pcre2_set_match_limit(m_context, match_limit);
    pcre2_set_depth_limit(m_context, depth_limit);
    pcre2_set_heap_limit(m_context, heap_limit_kib);
    if (m_stack != nullptr)
        pcre2_jit_stack_assign(m_context, nullptr, m_stack);
}

Matcher::~Matcher()
{
    pcre2_jit_stack_free(m_stack);
    pcre2_match_context_free(m_context);
    pcre2_match_data_free(m_data);
}

void Matcher::reset(std::string_view subject)
{
    m_subject = subject;
    m_position = 0;
    m_last_empty = false;
    m_done = false;
    m_failed = false;
}

int Matcher::run(std::size_t from, std::uint32_t options)
{
    return pcre2_match(m_pattern.code(), reinterpret_cast<PCRE2_SPTR>(m_subject.data()), m_subject.size(), from,
                       options | PCRE2_NO_UTF_CHECK, m_data, m_context);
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
            if (m_position >= m_subject.size()) {
                m_done = true;
                break;
            }
            ++m_position;
            while (!encoding::is_char_boundary(m_subject, m_position))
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
        const Range found{ovector[0], ovector[1]};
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
    return Range{ovector[2 * number], ovector[2 * number + 1]};
}

} // namespace orv::regex
