#include "sequence_diff/sequence_diff.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv::sequence_diff {

void PrintTo(const Op& op, std::ostream* out)
{
    constexpr const char* kinds[] = {"Equal", "Delete", "Insert", "Replace"};
    *out << kinds[static_cast<int>(op.kind)] << " " << op.old_start << "+" << op.old_length << " " << op.new_start
         << "+" << op.new_length;
}

namespace {

using Ops = std::vector<Op>;
constexpr auto E = OpKind::Equal;
constexpr auto D = OpKind::Delete;
constexpr auto I = OpKind::Insert;
constexpr auto R = OpKind::Replace;

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// Whether the operations tile both sequences in order and pair only equal elements.
template <class Seq>
void expect_alignment(const Ops& ops, const Seq& a, const Seq& b)
{
    std::size_t old_at = 0, new_at = 0;
    for (const auto& op : ops) {
        ASSERT_EQ(op.old_start, old_at);
        ASSERT_EQ(op.new_start, new_at);
        if (op.kind == E) {
            for (std::size_t k = 0; k < op.old_length; ++k)
                ASSERT_EQ(a[op.old_start + k], b[op.new_start + k]);
        }
        old_at += op.old_length;
        new_at += op.new_length;
    }
    EXPECT_EQ(old_at, a.size());
    EXPECT_EQ(new_at, b.size());
}

TEST(SequenceDiff, Bytes)
{
    const auto bounded = repeated('x', 3000) + "m" + repeated('y', 3000);
    const auto bounded_new = repeated('z', 3000) + "m" + repeated('w', 3000);
    const auto small = repeated('x', 1000) + "m" + repeated('y', 1000);
    const auto small_new = repeated('z', 1000) + "m" + repeated('w', 1000);
    const struct {
        std::string old_text;
        std::string new_text;
        Ops ops;
    } cases[] = {
        {"", "", {}},
        {"same", "same", {{E, 0, 4, 0, 4}}},
        {"", "abc", {{I, 0, 0, 0, 3}}},
        {"abc", "", {{D, 0, 3, 0, 0}}},
        {"abc", "abXc", {{E, 0, 2, 0, 2}, {I, 2, 0, 2, 1}, {E, 2, 1, 3, 1}}},
        {"abXc", "abc", {{E, 0, 2, 0, 2}, {D, 2, 1, 2, 0}, {E, 3, 1, 2, 1}}},
        // A deletion met by an insertion is one replacement with both ranges.
        {"abcd", "axyd", {{E, 0, 1, 0, 1}, {R, 1, 2, 1, 2}, {E, 3, 1, 3, 1}}},
        {"abc", "xyz", {{R, 0, 3, 0, 3}}},
        // Change runs slide along equal elements to join their neighbours.
        {"xqxr", "xZ", {{E, 0, 1, 0, 1}, {R, 1, 3, 1, 1}}},
        {"ab", "baaba", {{I, 0, 0, 0, 2}, {E, 0, 2, 2, 2}, {I, 2, 0, 4, 1}}},
        {"a-b-c", "a+b+c", {{E, 0, 1, 0, 1}, {R, 1, 1, 1, 1}, {E, 2, 1, 2, 1}, {R, 3, 1, 3, 1}, {E, 4, 1, 4, 1}}},
        // Within the bound the diff keeps what is common; past it the middle left after the
        // common start and end is one replacement.
        {small, small_new, {{R, 0, 1000, 0, 1000}, {E, 1000, 1, 1000, 1}, {R, 1001, 1000, 1001, 1000}}},
        {bounded, bounded_new, {{R, 0, 6001, 0, 6001}}},
        {"<" + bounded + ">", "<" + bounded_new + ">", {{E, 0, 1, 0, 1}, {R, 1, 6001, 1, 6001}, {E, 6002, 1, 6002, 1}}},
        // One side empty after the common ends needs no search, however long the other.
        {"<>", "<" + repeated('n', 10'000) + ">", {{E, 0, 1, 0, 1}, {I, 1, 0, 1, 10'000}, {E, 1, 1, 10'001, 1}}},
    };
    for (const auto& c : cases) {
        const auto ops = diff_bytes(c.old_text, c.new_text);
        EXPECT_EQ(ops, c.ops) << c.old_text.substr(0, 20) << " | " << c.new_text.substr(0, 20);
        expect_alignment(ops, c.old_text, c.new_text);
    }
}

TEST(SequenceDiff, Characters)
{
    const struct {
        std::u32string old_text;
        std::u32string new_text;
        Ops ops;
    } cases[] = {
        // One character of two bytes in UTF-8 is one element here.
        {U"h\u00e9llo", U"hallo", {{E, 0, 1, 0, 1}, {R, 1, 1, 1, 1}, {E, 2, 3, 2, 3}}},
        {U"", U"\u65e5\u672c", {{I, 0, 0, 0, 2}}},
        {U"\U0001F600x", U"x", {{D, 0, 1, 0, 0}, {E, 1, 1, 0, 1}}},
        {U"x\u00e9x\u00e8", U"xZ", {{E, 0, 1, 0, 1}, {R, 1, 3, 1, 1}}},
        {U"\u00e9b", U"b\u00e9\u00e9b\u00e9", {{I, 0, 0, 0, 2}, {E, 0, 2, 2, 2}, {I, 2, 0, 4, 1}}},
        {std::u32string(5000, U'\u00e9'), std::u32string(5000, U'\u00e8'), {{R, 0, 5000, 0, 5000}}},
    };
    for (const auto& c : cases) {
        const auto ops = diff_characters(c.old_text, c.new_text);
        EXPECT_EQ(ops, c.ops) << c.old_text.size() << " | " << c.new_text.size();
        expect_alignment(ops, c.old_text, c.new_text);
    }
}

std::vector<std::string> numbered_lines(std::string_view prefix, std::size_t count)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(std::string(prefix) + std::to_string(i) + "\n");
    return lines;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SequenceDiff, Lines)
{
    // Lines of 3,000 numbered on each side around one kept line: the bound is passed.
    const auto wholesale = joined(joined(numbered_lines("old ", 3000), {"kept\n"}), numbered_lines("old ", 3000));
    const auto wholesale_new = joined(joined(numbered_lines("new ", 3000), {"kept\n"}), numbered_lines("new ", 3000));
    const struct {
        std::vector<std::string> old_lines;
        std::vector<std::string> new_lines;
        Ops ops;
    } cases[] = {
        {{}, {"a\n"}, {{I, 0, 0, 0, 1}}},
        {{"a\n", "b\n", "c\n"}, {"a\n", "c\n"}, {{E, 0, 1, 0, 1}, {D, 1, 1, 1, 0}, {E, 2, 1, 1, 1}}},
        // A line break is part of the line.
        {{"a\n", "b\n"}, {"a\r\n", "b\n"}, {{R, 0, 1, 0, 1}, {E, 1, 1, 1, 1}}},
        {{"a\n", "b"}, {"a\n", "b\n"}, {{E, 0, 1, 0, 1}, {R, 1, 1, 1, 1}}},
        {{"x\n", "q\n", "x\n", "r\n"}, {"x\n", "Z\n"}, {{E, 0, 1, 0, 1}, {R, 1, 3, 1, 1}}},
        {{"a\n", "b\n"}, {"b\n", "a\n", "a\n", "b\n", "a\n"}, {{I, 0, 0, 0, 2}, {E, 0, 2, 2, 2}, {I, 2, 0, 4, 1}}},
        {{"a\n", "a\n", "a\n", "b\n"},
         {"a\n", "a\n", "X\n", "a\n", "b\n"},
         {{E, 0, 2, 0, 2}, {I, 2, 0, 2, 1}, {E, 2, 2, 3, 2}}},
        {wholesale, wholesale_new, {{R, 0, 6001, 0, 6001}}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> a(c.old_lines.begin(), c.old_lines.end());
        const std::vector<std::string_view> b(c.new_lines.begin(), c.new_lines.end());
        const auto ops = diff_strings(a, b);
        EXPECT_EQ(ops, c.ops) << a.size() << " | " << b.size();
        expect_alignment(ops, a, b);
    }
}

// Words handed out as the search asks for them. Their keys are their lengths, all counted as
// hashes, so that words of one length are told apart by their texts.
class Words : public Reader {
public:
    explicit Words(std::vector<std::string> words) : m_words(std::move(words))
    {
        for (const auto& word : m_words)
            m_keys.push_back(word.size());
    }
    std::size_t read(std::size_t count) override
    {
        m_read = std::max(m_read, std::min(count, m_words.size()));
        return m_read;
    }
    const std::uint64_t* keys() const override { return m_keys.data(); }
    std::uint64_t first_hashed_key() const override { return 0; }
    std::string_view element(std::size_t i) const override { return m_words[i]; }
    std::size_t words_read() const { return m_read; }

private:
    std::vector<std::string> m_words;
    std::vector<std::uint64_t> m_keys;
    std::size_t m_read = 0;
};

std::vector<std::string> split(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find(' ', at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Within its budget the search gives what the unbounded one gives; past it, nothing.
TEST(SequenceDiff, ReadWithinABudget)
{
    const struct {
        std::string old_text;
        std::string new_text;
        Budget budget;
        std::optional<Ops> ops;
    } cases[] = {
        {"let a = b ;",
         "let c = d ;",
         {4, 100},
         Ops{{E, 0, 1, 0, 1}, {R, 1, 1, 1, 1}, {E, 2, 1, 2, 1}, {R, 3, 1, 3, 1}, {E, 4, 1, 4, 1}}},
        {"let a = b ;", "let c = d ;", {3, 100}, std::nullopt},  // four edits needed
        {"let a = b ;", "let c = d ;", {24, 8}, std::nullopt},   // more steps than that
        // Words of one key are still different words.
        {"abc let abc", "abc xyz abc", {4, 100}, Ops{{E, 0, 1, 0, 1}, {R, 1, 1, 1, 1}, {E, 2, 1, 2, 1}}},
        // The longer side settles ties, also when only reading through shows which one it is.
        {"[ 1 _ 2 ]",
         "[ 1 , 2 _ ]",
         {4, 100},
         Ops{{E, 0, 2, 0, 2}, {I, 2, 0, 2, 2}, {E, 2, 1, 4, 1}, {D, 3, 1, 5, 0}, {E, 4, 1, 5, 1}}},
        {"same words", "same words", {0, 0}, Ops{{E, 0, 2, 0, 2}}},
        {"", "new", {1, 10}, Ops{{I, 0, 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        Words old_words(split(c.old_text));
        Words new_words(split(c.new_text));
        EXPECT_EQ(diff_read(old_words, new_words, c.budget), c.ops) << c.old_text << " | " << c.new_text;
    }

    // Unrelated long sequences: the search gives up having read only their first words.
    std::vector<std::string> old_long, new_long;
    for (int i = 0; i < 10'000; ++i) {
        old_long.push_back("o" + std::to_string(i));
        new_long.push_back("n" + std::to_string(i));
    }
    Words old_words(old_long), new_words(new_long);
    EXPECT_EQ(diff_read(old_words, new_words, {24, 100'000}), std::nullopt);
    EXPECT_LT(old_words.words_read() + new_words.words_read(), 500u);
}

}  // namespace
}  // namespace orv::sequence_diff
