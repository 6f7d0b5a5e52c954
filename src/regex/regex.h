#pragma once
// Compiled regular expressions for searches over files and pasted text. Patterns are Unicode
// aware (\w, \d, \s, \b and case folding follow Unicode), compiled to machine code when the
// engine can, and every match runs under limits so that no pattern can stall a worker.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace orv::regex {

enum class Case { Sensitive, Insensitive };

struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// Makes every character of the text literal in a pattern.
[[nodiscard]] std::string escape(std::string_view text);

// A compiled pattern; immutable, so one pattern serves many threads at once. The caret and the
// dollar anchor only at the start and the end of the whole subject; the dot stops at LF.
class Pattern {
public:
    [[nodiscard]] static Result<Pattern> compile(std::string_view pattern, Case);

    // Number of a named group, when the pattern has one of that name.
    [[nodiscard]] std::optional<std::uint32_t> group(std::string_view name) const;

    const pcre2_real_code_8* code() const { return m_code.get(); }

private:
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    explicit Pattern(std::shared_ptr<pcre2_real_code_8> code) : m_code(std::move(code)) {}
    std::shared_ptr<pcre2_real_code_8> m_code;
};

// The scratch space of one thread: walks the successive non-overlapping matches of a pattern in
// a subject, empty matches included. The subject must be valid UTF-8 and outlive the walk.
class Matcher {
public:
    explicit Matcher(const Pattern& pattern);
    explicit Matcher(Pattern&&) = delete;
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    void reset(std::string_view subject);

    // The next match; none at the end of the subject, or when a limit stopped the engine
    // (then `failed` is set and the walk is over).
    [[nodiscard]] std::optional<Range> next();

    // The range of a group of the last match; none when the group took no part in it.
    [[nodiscard]] std::optional<Range> group(std::uint32_t number) const;

    bool failed() const { return m_failed; }

private:
    int run(std::size_t from, std::uint32_t options);

    const Pattern& m_pattern;
    pcre2_real_match_data_8* m_data = nullptr;
    pcre2_real_match_context_8* m_context = nullptr;
    pcre2_real_jit_stack_8* m_stack = nullptr;
    std::string_view m_subject;
    std::size_t m_position = 0;
    bool m_last_empty = false;
    bool m_done = false;
    bool m_failed = false;
};

} // namespace orv::regex
