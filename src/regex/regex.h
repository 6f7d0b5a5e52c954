#pragma once
// Compiled regular expressions for searches over files and pasted text. Patterns are Unicode
// aware (\w, \d, \s, \b and case folding follow Unicode), compiled to machine code when the
// engine can, and every match runs under limits so that no pattern can stall a worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/offset.h"
#include "base/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace orv::regex {

enum class Case { Sensitive, Insensitive };

// Bytes [start, end) of the subject.
using Range = ByteRange;

// Makes every character of the text literal in a pattern.
[[nodiscard]] std::string escape(std::string_view text);

// The most bytes past its start that a match attempt of the escaped text reads, whole-word bounds
// around it and case folding (which may match a character of another length) included.
[[nodiscard]] std::size_t literal_reach(std::string_view text);

// A compiled pattern; immutable, so one pattern serves many threads at once. The caret and the
// dollar anchor only at the start and the end of the whole subject; the dot stops at LF.
class Pattern {
public:
    [[nodiscard]] static Result<Pattern> compile(std::string_view pattern, Case);

    // Number of a named group, when the pattern has one of that name.
    [[nodiscard]] std::optional<std::uint32_t> group(std::string_view name) const;

    const pcre2_real_code_8* code() const { return m_code.get(); }
    // Whether the pattern may hold \G, which matches only where a search starts.
    bool uses_search_start() const { return m_uses_search_start; }

private:
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    Pattern(std::shared_ptr<pcre2_real_code_8> code, bool uses_search_start)
        : m_code(std::move(code)), m_uses_search_start(uses_search_start)
    {
    }
    std::shared_ptr<pcre2_real_code_8> m_code;
    bool m_uses_search_start = false;
};

// The scratch space of one thread: walks the successive non-overlapping matches of a pattern in
// a subject, empty matches included. The subject must be valid UTF-8 and outlive the walk.
class Matcher {
public:
    // The next piece of a text, none once the text has ended. A piece never splits a character
    // and stays valid until the next one is asked for.
    using Pieces = std::function<std::optional<std::string_view>()>;

    explicit Matcher(const Pattern& pattern);
    explicit Matcher(Pattern&&) = delete;
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    void reset(std::string_view subject);
    // Walks a text that is read piece by piece into a window of about `window_bytes`, so that it
    // need not be contiguous; the matches and their offsets are those of the whole text at once.
    // A match that runs past the window makes it grow until the match is known.
    // `reach`, when known (see `literal_reach`), bounds how far past its start any match attempt
    // reads; the window is then matched whole, several times faster than partially, and only the
    // starts within reach of its end wait for more text.
    void reset(Pieces pieces, std::size_t window_bytes = 256 * 1024, std::optional<std::size_t> reach = std::nullopt);

    // Begins the walk at an offset past the subject's start, before any match is asked for; what
    // lies before it is still there for lookbehinds and \b.
    void start_at(std::size_t offset);
    // Ends the walk of a whole subject at the last match that starts at or before the offset,
    // without reading on for one that starts later.
    void limit_starts(std::size_t offset);

    // The next match; none at the end of the subject, or when a limit stopped the engine
    // (then `failed` is set and the walk is over).
    [[nodiscard]] std::optional<Range> next();

    // The range of a group of the last match; none when the group took no part in it.
    [[nodiscard]] std::optional<Range> group(std::uint32_t number) const;

    bool failed() const { return m_failed; }

private:
    int run(std::size_t from, std::uint32_t options);
    // Drops the window before `keep`, but for the characters a lookbehind may look at, and reads
    // more of the text after it.
    void slide(std::size_t keep);
    // Whether the text holds a byte at the offset, reading on as far as it.
    bool holds(std::size_t offset);

    const Pattern& m_pattern;
    pcre2_real_match_data_8* m_data = nullptr;
    pcre2_real_match_context_8* m_context = nullptr;
    pcre2_real_jit_stack_8* m_stack = nullptr;
    std::size_t m_context_chars = 1;    // characters kept before a window's first search position
    bool m_rescans_from_start = false;  // \G ties a match to the start of the search
    std::string_view m_subject;         // the whole subject, or the window onto the pieces
    std::size_t m_base = 0;             // the text offset of the subject's first byte
    bool m_final = true;                // no text follows the subject
    Pieces m_pieces;
    std::optional<std::size_t> m_reach;
    std::string m_window;
    std::size_t m_window_bytes = 0;
    std::size_t m_position = 0;
    bool m_last_empty = false;
    bool m_done = false;
    bool m_failed = false;
};

}  // namespace orv::regex
