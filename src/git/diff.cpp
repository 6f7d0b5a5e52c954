#include "git/diff.h"

#include "base/utf8_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "git/command.h"
#include "sequence_diff/sequence_diff.h"

namespace orv::git::diff {

static_assert(LineText::inline_capacity >= sizeof(char*));

// A move takes the whole place, the heap block's address or the bytes alike: a copy of fixed size
// needs no branch and no call.
LineText::LineText(LineText&& other) noexcept : m_size(other.m_size), m_inline{}
{
    std::memcpy(m_inline, other.m_inline, inline_capacity);
    other.m_size = 0;
}

LineText& LineText::operator=(const LineText& other)
{
    if (this != &other) {
        LineText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LineText& LineText::operator=(LineText&& other) noexcept
{
    if (this != &other) {
        release();
        m_size = other.m_size;
        std::memcpy(m_inline, other.m_inline, inline_capacity);
        other.m_size = 0;
    }
    return *this;
}

void LineText::clear() noexcept
{
    release();
    m_size = 0;
}

std::ostream& operator<<(std::ostream& out, const LineText& text) { return out << text.view(); }

void LineText::assign(std::string_view text)
{
    if (text.size() > inline_capacity) {
        m_heap = new char[text.size()];
        std::memcpy(m_heap, text.data(), text.size());
    } else if (!text.empty()) {
        std::memcpy(m_inline, text.data(), text.size());
    }
    m_size = text.size();
}

void LineText::release() noexcept
{
    if (on_heap())
        delete[] m_heap;
}

namespace {

// A hunk header from outside must not make the parser reserve memory it will never fill.
constexpr std::size_t max_reserved_lines = 1 << 16;

// ---- characters -------------------------------------------------------------------------

enum class CharClass : std::uint8_t { Word, Space, Other };

constexpr std::array<CharClass, 128> ascii_classes = [] {
    std::array<CharClass, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
        classes[static_cast<std::size_t>(c)] = word ? CharClass::Word : space ? CharClass::Space : CharClass::Other;
    }
    return classes;
}();

// Which bytes are ASCII marks, each a token of its own.
constexpr std::array<std::uint8_t, 256> mark_bytes = [] {
    std::array<std::uint8_t, 256> marks{};
    for (std::size_t c = 0; c < 128; ++c)
        marks[c] = ascii_classes[c] == CharClass::Other ? 1 : 0;
    return marks;
}();

// Decodes the code point at `at`; an ill-formed sequence comes back as one "other" character.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at)
{
    const auto decoded = decode_utf8(text, at);
    return {decoded.code_point, decoded.length};
}

CharClass classify(char32_t c)
{
    if (c < 128)
        return ascii_classes[c];
    const auto uc = static_cast<UChar32>(c);
    if (u_isUWhiteSpace(uc))
        return CharClass::Space;
    const auto type = u_charType(uc);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    return u_isUAlphabetic(uc) || numeric ? CharClass::Word : CharClass::Other;
}

std::pair<CharClass, std::size_t> class_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 128)
        return {ascii_classes[lead], 1};
    const auto [c, length] = decode(text, at);
    return {length == 1 ? CharClass::Other : classify(c), length};
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix)
{
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::string_view trim_start(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// ---- word changes -----------------------------------------------------------------------

// The word diff of a pair gives up, leaving it without ranges, past this many token edits or past
// this many steps per byte of the two lines and a few more for short lines: its time then stays
// linear in the lines, however many edits they need, and its memory small.
constexpr std::size_t max_word_edits = 24;
constexpr std::size_t word_diff_steps_per_byte = 1;
constexpr std::size_t word_diff_extra_steps = 32;
// Pairs up to this many bytes, past their common start, have their marks counted before the search
// to see whether it could end within its budget at all.
constexpr std::size_t max_counted_bytes = 1024;

// How much of the lines' common start the word diff may skip: up to the last token end in it that
// is known without decoding, before which both lines have the same tokens. The diff would take
// those tokens as equal first thing anyway.
std::size_t common_token_start(std::string_view a, std::string_view b)
{
    const auto common =
        static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    for (auto at = common; at > 0; --at) {
        // A mark ends its token whatever follows; a run of another class ends before an ASCII
        // character of a different class, which must still be in the common start.
        const auto before = static_cast<unsigned char>(a[at - 1]);
        if (before >= 128)
            continue;
        if (ascii_classes[before] == CharClass::Other)
            return at;
        const auto after = at < common ? static_cast<unsigned char>(a[at]) : 0x80;
        if (after < 128 && ascii_classes[after] != ascii_classes[before])
            return at;
    }
    return 0;
}

// The tokens of a line from a token boundary on, read as far as the diff asks, each also as a
// number so that the diff compares them without reaching into the text: a token of up to seven
// bytes is its bytes and its length, exactly; a longer one is a hash marked in the top byte, and
// equal hashes still need the bytes compared. The storage is kept from line to line; lines are
// shorter than 4 GiB.
class Tokens : public sequence_diff::Reader {
public:
    void assign(std::string_view text, std::size_t from)
    {
        m_text = text;
        m_from = from;
        m_count = 0;
        m_at = from;
        m_open = false;
        // Room for a token per byte, left unfilled: only what the tokens take is touched.
        if (m_capacity < text.size() - std::min(from, text.size()) + 1) {
            m_capacity = text.size() - std::min(from, text.size()) + 1;
            m_ends = std::make_unique_for_overwrite<std::uint32_t[]>(m_capacity);
            m_keys = std::make_unique_for_overwrite<std::uint64_t[]>(m_capacity);
        }
        if (from < text.size()) {
            const auto [kind, length] = class_at(text, from);
            m_previous = kind;
            m_at = from + length;
            m_open = true;
        }
    }
    // Reads on until the line has `count` tokens or has no more; returns how many it has.
    std::size_t read(std::size_t count) override
    {
        // A token ends before each character that follows a mark or differs in class from the
        // one before it. The end is written at every character and kept only at those.
        // The loop keeps its state in locals, which stores through `m_ends` would otherwise
        // make the compiler write back at every character.
        const auto first = m_count;
        auto tokens = m_count;
        auto at = m_at;
        auto previous = m_previous;
        auto* ends = m_ends.get();
        const char* const text = m_text.data();
        const auto text_size = m_text.size();
        while (tokens < count && at < text_size) {
            // A character adds one token at most, so within the next `count - tokens` bytes only
            // the end of the text needs checking.
            const auto room = count - tokens;
            const auto limit = room < text_size - at ? at + room : text_size;
            while (at < limit) {
                const auto lead = static_cast<unsigned char>(text[at]);
                const auto [kind, size] =
                    lead < 128 ? std::pair{ascii_classes[lead], std::size_t{1}} : class_at(m_text, at);
                ends[tokens] = static_cast<std::uint32_t>(at);
                tokens += starts_token[static_cast<std::size_t>(previous) * 4 + static_cast<std::size_t>(kind)];
                previous = kind;
                at += size;
            }
        }
        m_count = tokens;
        m_at = at;
        m_previous = previous;
        if (m_open && m_count < count && m_at >= m_text.size()) {
            m_ends[m_count++] = static_cast<std::uint32_t>(m_text.size());
            m_open = false;
        }
        auto* keys = m_keys.get();
        for (auto i = first, from = start(first); i < m_count; ++i) {
            keys[i] = key(from, ends[i]);
            from = ends[i];
        }
        return m_count;
    }
    std::size_t size() const { return m_count; }
    std::size_t start(std::size_t i) const { return i == 0 ? m_from : m_ends[i - 1]; }
    std::size_t end(std::size_t i) const { return m_ends[i]; }
    std::string_view text(std::size_t i) const { return m_text.substr(start(i), end(i) - start(i)); }
    // The keys of the tokens read; they stay where they are as more are read.
    const std::uint64_t* keys() const override { return m_keys.get(); }
    std::uint64_t first_hashed_key() const override { return long_mark; }
    std::string_view element(std::size_t i) const override { return text(i); }

private:
    static constexpr std::uint64_t long_mark = std::uint64_t{0xFF} << 56;
    // Whether a character of the second class starts a token after one of the first.
    static constexpr std::array<std::uint8_t, 12> starts_token = [] {
        std::array<std::uint8_t, 12> table{};
        for (const auto previous : {CharClass::Word, CharClass::Space, CharClass::Other})
            for (const auto kind : {CharClass::Word, CharClass::Space, CharClass::Other})
                table[static_cast<std::size_t>(previous) * 4 + static_cast<std::size_t>(kind)] =
                    previous == CharClass::Other || kind != previous ? 1 : 0;
        return table;
    }();
    // The low `length` bytes of a word, for lengths below 8.
    static constexpr std::array<std::uint64_t, 8> low_bytes = [] {
        std::array<std::uint64_t, 8> masks{};
        for (std::size_t length = 0; length < 8; ++length)
            masks[length] = (std::uint64_t{1} << (8 * length)) - 1;
        return masks;
    }();

    std::uint64_t key(std::size_t start, std::size_t end) const
    {
        const auto length = end - start;
        const char* const text = m_text.data();
        if (length >= 8) [[unlikely]]
            return long_mark | (std::hash<std::string_view>{}(std::string_view(text + start, length)) >> 8);
        std::uint64_t bytes = 0;
        if (std::endian::native == std::endian::little && start + 8 <= m_text.size()) [[likely]] {
            std::memcpy(&bytes, text + start, 8);
            bytes &= low_bytes[length];
        } else {
            for (std::size_t i = 0; i < length; ++i)
                bytes |= std::uint64_t{static_cast<unsigned char>(text[start + i])} << (8 * i);
        }
        return bytes | std::uint64_t{length} << 56;
    }

    std::string_view m_text;
    std::size_t m_from = 0;
    std::size_t m_count = 0;
    std::size_t m_at = 0;
    CharClass m_previous = CharClass::Other;
    bool m_open = false;
    std::size_t m_capacity = 0;
    std::unique_ptr<std::uint32_t[]> m_ends;
    std::unique_ptr<std::uint64_t[]> m_keys;
};

// Whether the pair may get ranges at all. Ranges need at least 30 percent of the bytes in common
// (the rule at the end of `WordDiff::mark`), which the shorter line bounds: a pair that cannot
// reach it is settled without tokenizing.
bool worth_word_diff(std::size_t old_size, std::size_t new_size)
{
    const auto shorter = std::min(old_size, new_size);
    const auto longer = std::max(old_size, new_size);
    return shorter * 13 >= (shorter + longer) * 3;
}

// The word changes of line pairs, with storage kept from pair to pair.
class WordDiff {
public:
    void mark(DiffLine& deleted, DiffLine& added)
    {
        const auto sizes = deleted.text.size() + added.text.size();
        if (!worth_word_diff(deleted.text.size(), added.text.size()) || sizes > UINT32_MAX)
            return;
        const auto skipped = common_token_start(deleted.text, added.text);
        // More than 70 percent of the bytes change when 13 × changed > 7 × sizes, and an edit
        // changes one byte at least, so a script of more edits than that would be dropped anyway.
        const auto max_edits = std::min(max_word_edits, sizes * 7 / 13);
        const auto max_steps = word_diff_steps_per_byte * sizes + word_diff_extra_steps;
        if (sizes - 2 * skipped <= max_counted_bytes &&
            !may_reach(deleted.text.substr(skipped), added.text.substr(skipped), max_edits, max_steps))
            return;
        m_old.assign(deleted.text, skipped);
        m_new.assign(added.text, skipped);
        const auto ops = sequence_diff::diff_read(m_old, m_new, {max_edits, max_steps});
        if (!ops)
            return;

        std::vector<ByteRange> old_ranges;
        std::vector<ByteRange> new_ranges;
        std::size_t changed = 0;
        for (const auto& op : *ops) {
            if (op.kind == sequence_diff::OpKind::Equal)
                continue;
            changed += add_range(m_old, op.old_start, op.old_length, old_ranges);
            changed += add_range(m_new, op.new_start, op.new_length, new_ranges);
        }
        // Every token counts once toward the total, a kept one for both lines.
        const auto total = (sizes + changed) / 2;
        if (total != 0 && changed * 10 > total * 7)
            return;
        deleted.changes = std::move(old_ranges);
        added.changes = std::move(new_ranges);
    }

private:
    // Whether the search could end within its budget, judged from the marks the lines have in
    // common in any order, which no common subsequence outnumbers: lines that need more edits
    // than the budget allows are given up without the search, which would only give up later.
    // An ASCII mark is a token of its own, so its byte stands for it; other tokens are left out,
    // which only lets the lines seem closer. Both lines are read through, so this is for short ones.
    bool may_reach(std::string_view old_text, std::string_view new_text, std::size_t max_edits, std::size_t max_steps)
    {
        std::size_t marks = 0;
        for (const auto c : old_text) {
            const auto byte = static_cast<unsigned char>(c);
            m_counts[byte] += mark_bytes[byte];
            marks += mark_bytes[byte];
        }
        std::size_t common = 0;
        for (const auto c : new_text) {
            const auto byte = static_cast<unsigned char>(c);
            const auto shared = m_counts[byte] > 0 ? 1u : 0u;
            m_counts[byte] -= shared;
            common += shared;
            marks += mark_bytes[byte];
        }
        for (const auto c : old_text)
            m_counts[static_cast<unsigned char>(c)] = 0;
        // After d edits with d > 0 the search has visited d (d + 1) / 2 diagonals in the rows
        // before and one in the last row at least, a step each.
        const auto edits = marks - 2 * common;
        return edits == 0 || (edits <= max_edits && edits * (edits + 1) / 2 + 1 <= max_steps);
    }

    // Adds the bytes of tokens [first, first + count) as one range; returns their size.
    static std::size_t add_range(const Tokens& tokens, std::size_t first, std::size_t count,
                                 std::vector<ByteRange>& out)
    {
        if (count == 0)
            return 0;
        const auto start = tokens.start(first);
        const auto end = tokens.end(first + count - 1);
        out.push_back({start, end});
        return end - start;
    }

    Tokens m_old;
    Tokens m_new;
    std::array<std::uint32_t, 256> m_counts{};  // zero between pairs
};

// Pairs each run of deleted lines with the run of added lines right after it, line by line.
void compute_word_changes(Hunk& hunk, WordDiff& word_diff)
{
    auto& lines = hunk.lines;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].kind != LineKind::Deleted) {
            ++i;
            continue;
        }
        const auto deleted_start = i;
        while (i < lines.size() && lines[i].kind == LineKind::Deleted)
            ++i;
        const auto added_start = i;
        while (i < lines.size() && lines[i].kind == LineKind::Added)
            ++i;
        const auto pairs = std::min(added_start - deleted_start, i - added_start);
        for (std::size_t k = 0; k < pairs; ++k)
            word_diff.mark(lines[deleted_start + k], lines[added_start + k]);
    }
}

// ---- file headers -----------------------------------------------------------------------

std::string without_prefix(std::string_view name, std::string_view prefix)
{
    return std::string(strip_prefix(name, prefix));
}

// The name on a "---" or "+++" line. Git ends a bare name that holds a space with a TAB; a bare
// name never holds a TAB itself, as git quotes any name that does.
std::string side_name(std::string_view text)
{
    if (!text.starts_with('"') && text.ends_with('\t'))
        text.remove_suffix(1);
    return take_quoted(text).first;
}

// Where the old name ends in an unquoted "diff --git" line: the " b/" after which both sides
// name the same path, which settles paths that contain " b/" themselves.
std::optional<std::size_t> split_point(std::string_view rest)
{
    std::vector<std::size_t> candidates;
    for (auto at = rest.find(" b/"); at != std::string_view::npos; at = rest.find(" b/", at + 1))
        candidates.push_back(at);
    if (const auto quoted = rest.find(" \"b/"); quoted != std::string_view::npos)
        candidates.push_back(quoted);
    if (candidates.empty())
        return std::nullopt;
    for (const auto at : candidates) {
        const auto old_side = rest.substr(0, at);
        const auto new_side = rest.substr(std::min(at + 3, rest.size()));
        if (old_side.size() == new_side.size() + 2 && old_side.starts_with("a/") && old_side.substr(2) == new_side)
            return at;
    }
    return *std::min_element(candidates.begin(), candidates.end());
}

// The next white-space separated word of `rest`, which moves past it.
std::string_view next_word(std::string_view& rest)
{
    rest = trim_start(rest);
    const auto end = rest.find_first_of(" \t\n\v\f\r");
    const auto word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return word;
}

FileDiff file_from_header(std::string_view rest)
{
    std::string old_name;
    std::string new_name;
    std::string_view new_part;
    bool have_new_part = true;
    if (rest.starts_with('"')) {
        auto [name, remainder] = take_quoted(rest);
        old_name = std::move(name);
        new_part = trim_start(remainder);
    } else if (const auto at = split_point(rest)) {
        old_name = std::string(rest.substr(0, *at));
        new_part = trim_start(rest.substr(*at));
    } else {
        auto words = rest;
        old_name = std::string(next_word(words));
        new_name = std::string(next_word(words));
        have_new_part = false;
    }
    if (have_new_part) {
        if (new_part.starts_with('"'))
            new_name = take_quoted(new_part).first;
        else
            new_name = std::string(new_part);
    }
    FileDiff file;
    file.old_path = without_prefix(old_name, "a/");
    file.new_path = without_prefix(new_name, "b/");
    return file;
}

// ---- the parser -------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(LineDetail detail) : m_detail(detail) {}

    void line(std::string_view line)
    {
        bool crlf = false;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
            crlf = true;
        }
        if (line.starts_with("diff --git ")) {
            finish_file();
            m_file = file_from_header(line.substr(11));
            return;
        }
        if (!m_file)
            return;
        if (expects_no_body() && side_header(line))
            return;
        if (line.size() >= 9 && may_be_extended_header(line) && extended_header(line))
            return;
        if (line.starts_with("@@")) {
            finish_hunk();
            start_hunk(line);
            return;
        }
        if (m_hunk)
            body_line(line, crlf);
    }

    std::vector<FileDiff> finish()
    {
        finish_file();
        return std::move(m_files);
    }

private:
    bool expects_no_body() const { return !m_hunk || (m_old_left == 0 && m_new_left == 0); }

    // Every extended header starts with one of these letters and no body line does: a cheap
    // test that spares the body lines the full comparison.
    static bool may_be_extended_header(std::string_view line)
    {
        // Looked up rather than searched for, as every body line comes here.
        static constexpr auto initials = [] {
            std::array<bool, 256> table{};
            for (const char c : std::string_view("onrdcsBG"))
                table[static_cast<unsigned char>(c)] = true;
            return table;
        }();
        return initials[static_cast<unsigned char>(line.front())];
    }

    bool side_header(std::string_view line)
    {
        const bool old_side = line.starts_with("--- ");
        if (!old_side && !line.starts_with("+++ "))
            return false;
        const auto name = side_name(line.substr(4));
        if (old_side) {
            if (name == "/dev/null") {
                m_file->added = true;
                m_file->old_path.reset();
            } else {
                m_file->old_path = without_prefix(name, "a/");
            }
        } else {
            if (name == "/dev/null") {
                m_file->deleted = true;
                m_file->new_path.reset();
            } else {
                m_file->new_path = without_prefix(name, "b/");
            }
        }
        return true;
    }

    bool extended_header(std::string_view line)
    {
        auto& file = *m_file;
        const auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (!line.starts_with(prefix))
                return std::nullopt;
            return line.substr(prefix.size());
        };
        if (const auto rest = rest_after("old mode ")) {
            file.old_mode = std::string(trim_white_space(*rest));
        } else if (const auto rest = rest_after("new mode ")) {
            file.new_mode = std::string(trim_white_space(*rest));
        } else if (const auto rest = rest_after("new file mode ")) {
            file.added = true;
            file.new_mode = std::string(trim_white_space(*rest));
        } else if (const auto rest = rest_after("deleted file mode ")) {
            file.deleted = true;
            file.old_mode = std::string(trim_white_space(*rest));
        } else if (const auto rest = rest_after("rename from ")) {
            file.renamed = true;
            file.old_path = take_quoted(*rest).first;
        } else if (const auto rest = rest_after("rename to ")) {
            file.renamed = true;
            file.new_path = take_quoted(*rest).first;
        } else if (const auto rest = rest_after("copy from ")) {
            file.old_path = take_quoted(*rest).first;
        } else if (const auto rest = rest_after("copy to ")) {
            file.new_path = take_quoted(*rest).first;
        } else if (line.starts_with("similarity index")) {
            file.renamed = true;
        } else if (line.starts_with("Binary files") || line.starts_with("GIT binary patch")) {
            binary_line(line);
        } else {
            return false;
        }
        return true;
    }

    void binary_line(std::string_view line)
    {
        auto& file = *m_file;
        file.binary = true;
        if (line.starts_with("Binary files /dev/null and ")) {
            file.added = true;
            file.old_path.reset();
        } else if (line.ends_with(" and /dev/null differ")) {
            file.deleted = true;
            file.new_path.reset();
        }
    }

    void start_hunk(std::string_view line)
    {
        const auto range = parse_hunk_header(line);
        Hunk hunk;
        hunk.old_start = range.old_start;
        hunk.old_len = range.old_len;
        hunk.new_start = range.new_start;
        hunk.new_len = range.new_len;
        if (const auto second = line.find("@@", 2); second != std::string_view::npos)
            hunk.header = std::string(trim_white_space(line.substr(second + 2)));
        m_next_old = range.old_start;
        m_next_new = range.new_start;
        m_old_left = range.old_len;
        m_new_left = range.new_len;
        // Context lines count on both sides, so the header's sum bounds the line count.
        hunk.lines.reserve(std::min<std::size_t>(std::size_t{range.old_len} + range.new_len, max_reserved_lines));
        m_hunk = std::move(hunk);
    }

    static void count_down(std::uint32_t& left)
    {
        if (left > 0)
            --left;
    }

    void body_line(std::string_view line, bool crlf)
    {
        auto& lines = m_hunk->lines;
        if (line == "\\ No newline at end of file") {
            if (!lines.empty())
                lines.back().no_newline = true;
            return;
        }
        DiffLine entry;
        entry.crlf = crlf;
        const char marker = line.empty() ? ' ' : line.front();
        if (marker == ' ') {
            entry.kind = LineKind::Context;
            entry.old_line = m_next_old++;
            entry.new_line = m_next_new++;
            count_down(m_old_left);
            count_down(m_new_left);
        } else if (marker == '+') {
            entry.kind = LineKind::Added;
            entry.new_line = m_next_new++;
            count_down(m_new_left);
        } else if (marker == '-') {
            entry.kind = LineKind::Deleted;
            entry.old_line = m_next_old++;
            count_down(m_old_left);
        } else {
            return;
        }
        // Made at its size: assigning to the empty text went through the path that grows a text,
        // which cost more than the copy.
        if (!line.empty() && m_detail == LineDetail::Full)
            entry.text = LineText(line.substr(1));
        lines.push_back(std::move(entry));
    }

    void finish_hunk()
    {
        if (!m_hunk)
            return;
        if (m_detail == LineDetail::Full)
            compute_word_changes(*m_hunk, m_word_diff);
        m_file->hunks.push_back(std::move(*m_hunk));
        m_hunk.reset();
    }

    void finish_file()
    {
        if (!m_file)
            return;
        finish_hunk();
        m_files.push_back(std::move(*m_file));
        m_file.reset();
    }

    std::vector<FileDiff> m_files;
    std::optional<FileDiff> m_file;
    std::optional<Hunk> m_hunk;
    LineDetail m_detail;
    WordDiff m_word_diff;
    std::uint32_t m_next_old = 0;
    std::uint32_t m_next_new = 0;
    std::uint32_t m_old_left = 0;
    std::uint32_t m_new_left = 0;
};

template <class Visit>
void for_each_line(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            visit(text);
            return;
        }
        visit(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint32_t> read_number(std::string_view digits)
{
    std::uint32_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// ---- patches ----------------------------------------------------------------------------

bool needs_quoting(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
    });
}

// A path with its "a/" or "b/" prefix, quoted with C escapes the way git quotes it.
std::string quoted_path(std::string_view prefix, std::string_view name)
{
    const auto full = std::string(prefix) + std::string(name);
    if (!needs_quoting(full))
        return full;
    std::string quoted = "\"";
    for (const char ch : full) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\a':
            quoted += "\\a";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\v':
            quoted += "\\v";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7F)
                quoted += fmt::format("\\{:03o}", c);
            else
                quoted += ch;
        }
    }
    quoted += '"';
    return quoted;
}

char marker_of(LineKind kind)
{
    switch (kind) {
    case LineKind::Context:
        return ' ';
    case LineKind::Added:
        return '+';
    case LineKind::Deleted:
        return '-';
    }
    return ' ';
}

}  // namespace

std::optional<std::string> FileDiff::mode_note() const
{
    if (!old_mode) {
        if (added && new_mode && *new_mode != "100644")
            return fmt::format("added with mode {}", *new_mode);
        return std::nullopt;
    }
    if (!new_mode) {
        if (deleted && *old_mode != "100644")
            return fmt::format("removed with mode {}", *old_mode);
        return std::nullopt;
    }
    if (*old_mode != *new_mode)
        return fmt::format("mode changed from {} to {}", *old_mode, *new_mode);
    return std::nullopt;
}

std::vector<FileDiff> parse_unified(std::string_view text, LineDetail detail)
{
    Parser parser(detail);
    for_each_line(text, [&](std::string_view line) { parser.line(line); });
    return parser.finish();
}

HunkRange parse_hunk_header(std::string_view line)
{
    HunkRange range;
    auto rest = line;
    next_word(rest);  // the opening "@@"
    const auto old_word = next_word(rest);
    const auto new_word = next_word(rest);
    for (const auto word : {old_word, new_word}) {
        if (word.empty() || (word.front() != '-' && word.front() != '+'))
            continue;
        const auto pair = word.substr(1);
        const auto comma = pair.find(',');
        const auto start = read_number(pair.substr(0, comma)).value_or(0);
        const auto length =
            comma == std::string_view::npos ? std::uint32_t{1} : read_number(pair.substr(comma + 1)).value_or(1);
        if (word.front() == '-') {
            range.old_start = start;
            range.old_len = length;
        } else {
            range.new_start = start;
            range.new_len = length;
        }
    }
    return range;
}

std::pair<std::string, std::string_view> take_quoted(std::string_view text)
{
    if (!text.starts_with('"'))
        return {std::string(text), std::string_view()};
    std::string name;
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"')
            return {std::move(name), text.substr(i + 1)};
        if (c != '\\' || i + 1 == text.size()) {
            name += c;
            ++i;
            continue;
        }
        const char escaped = text[i + 1];
        constexpr std::string_view letters = "abfnrtv";
        constexpr std::string_view controls = "\a\b\f\n\r\t\v";
        if (const auto at = letters.find(escaped); at != std::string_view::npos) {
            name += controls[at];
            i += 2;
        } else if (escaped >= '0' && escaped <= '7') {
            unsigned value = 0;
            std::size_t digits = 0;
            i += 1;
            while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                value = value * 8 + static_cast<unsigned>(text[i] - '0');
                ++digits;
                ++i;
            }
            name += static_cast<char>(value & 0xFF);
        } else {
            name += escaped;
            i += 2;
        }
    }
    return {std::move(name), std::string_view()};
}

std::vector<std::string_view> tokenize(std::string_view text)
{
    Tokens tokens;
    tokens.assign(text, 0);
    tokens.read(text.size());
    std::vector<std::string_view> texts;
    texts.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        texts.push_back(tokens.text(i));
    return texts;
}

std::string hunk_patch(const FileDiff& file, const Hunk& hunk)
{
    const std::string new_name = file.new_path ? *file.new_path : file.old_path ? *file.old_path : std::string();
    const std::string old_name = file.renamed || !file.old_path ? new_name : *file.old_path;
    std::string patch = fmt::format("diff --git {} {}\n", quoted_path("a/", old_name), quoted_path("b/", new_name));
    // An added or deleted file keeps its own mode, so an executable or a symbolic link is
    // staged as what it is. The mode lines come first, in the order git writes them.
    if (file.added)
        patch += fmt::format("new file mode {}\n", file.new_mode.value_or("100644"));
    if (file.deleted)
        patch += fmt::format("deleted file mode {}\n", file.old_mode.value_or("100644"));
    patch += file.added ? std::string("--- /dev/null\n") : fmt::format("--- {}\n", quoted_path("a/", old_name));
    patch += file.deleted ? std::string("+++ /dev/null\n") : fmt::format("+++ {}\n", quoted_path("b/", new_name));
    patch += fmt::format("@@ -{},{} +{},{} @@\n", hunk.old_start, hunk.old_len, hunk.new_start, hunk.new_len);
    for (const auto& line : hunk.lines) {
        patch += marker_of(line.kind);
        patch += line.text;
        if (line.crlf)
            patch += '\r';
        patch += '\n';
        if (line.no_newline)
            patch += "\\ No newline at end of file\n";
    }
    return patch;
}

std::vector<DiffHunk> gutter_hunks(std::string_view text)
{
    std::vector<DiffHunk> hunks;
    for_each_line(text, [&](std::string_view line) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with("@@"))
            return;
        const auto range = parse_hunk_header(line);
        if (range.new_len > 0) {
            const std::uint64_t start = range.new_start == 0 ? 0 : range.new_start - 1;
            const auto kind = range.old_len > 0 ? DiffHunk::Kind::Modified : DiffHunk::Kind::Added;
            hunks.push_back({start, start + range.new_len, kind});
        } else {
            hunks.push_back({range.new_start, range.new_start, DiffHunk::Kind::Deleted});
        }
    });
    return hunks;
}

bool counts_match(std::span<const FileDiff> files)
{
    for (const auto& file : files) {
        for (const auto& hunk : file.hunks) {
            const auto old_lines = std::count_if(hunk.lines.begin(), hunk.lines.end(),
                                                 [](const DiffLine& l) { return l.kind != LineKind::Added; });
            const auto new_lines = std::count_if(hunk.lines.begin(), hunk.lines.end(),
                                                 [](const DiffLine& l) { return l.kind != LineKind::Deleted; });
            if (static_cast<std::uint64_t>(old_lines) != hunk.old_len ||
                static_cast<std::uint64_t>(new_lines) != hunk.new_len)
                return false;
        }
    }
    return true;
}

}  // namespace orv::git::diff
