/*
 * Checks the string helpers against tables of input and expected pieces: splitting at a separator,
 * cutting text into terminated records or lines, and turning CR LF into LF. Results are compared
 * as owned strings, so that one table can serve both the text and the view form of split.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

TEST(Strings, SplitKeepsEveryPieceAsTextOrView)
{
    // A text with n separators gives n + 1 pieces, empty ones included: the empty text gives one
    // empty piece and "ctrl--" gives three.
    const struct {
        std::string_view text;
        char separator;
        Pieces pieces;
    } cases[] = {
        {"", ':', {""}},
        {"a", ':', {"a"}},
        {"a::b", ':', {"a", "", "b"}},
        {":a:", ':', {"", "a", ""}},
        {"ctrl--", '-', {"ctrl", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orv::split(c.text, c.separator), c.pieces) << c.text;
        const auto views = orv::split_views(c.text, c.separator);
        EXPECT_EQ(Pieces(views.begin(), views.end()), c.pieces) << c.text;
    }
}

TEST(Strings, TerminatedRecordsKeepOrDropEmptyOnes)
{
    using std::string_view_literals::operator""sv;
    // The NUL ends a record instead of separating two, so "a" and a NUL are one record, and a last
    // record without its terminator still counts. The sv suffix keeps the NULs, at which a plain
    // literal would be cut.
    const struct {
        std::string_view text;
        Pieces kept, dropped;
    } cases[] = {
        {"", {}, {}},
        {"a"sv, {"a"}, {"a"}},
        {"a\0"sv, {"a"}, {"a"}},
        {"a\0\0b\0"sv, {"a", "", "b"}, {"a", "b"}},
        {"\0a"sv, {"", "a"}, {"a"}},
        {"\0"sv, {""}, {}},
    };
    for (const auto& c : cases) {
        const auto kept = orv::terminated_records(c.text, '\0', orv::Empties::Keep);
        const auto dropped = orv::terminated_records(c.text, '\0', orv::Empties::Drop);
        EXPECT_EQ(Pieces(kept.begin(), kept.end()), c.kept) << c.text.size();
        EXPECT_EQ(Pieces(dropped.begin(), dropped.end()), c.dropped) << c.text.size();
    }
}

TEST(Strings, LineTextsDropTheBreaks)
{
    // One CR at most belongs to a break: after "a\r\r\n" the line keeps its first CR.
    const struct {
        std::string_view text;
        Pieces lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"\nb\r", {"", "b\r"}},  // a last line without a break keeps its CR
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::line_texts(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(Strings, CrLfBecomesLfAndALoneCrStays)
{
    // The conversion does not look at its own output again: CR CR LF becomes CR LF and stays so.
    const struct {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"", ""}, {"a\r\nb\r\n", "a\nb\n"}, {"a\r\r\n", "a\r\n"}, {"\r", "\r"}, {"a\rb\n\r", "a\rb\n\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::crlf_to_lf(std::string(c.text)), c.expected) << testing::PrintToString(std::string(c.text));
}

}  // namespace
