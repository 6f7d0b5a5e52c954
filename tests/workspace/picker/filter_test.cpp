#include "workspace/picker/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "files/io.h"

namespace orv::workspace::picker {
namespace {

PickerItem row(std::string label, std::optional<std::string> detail = {}, std::optional<std::string> section = {})
{
    PickerItem item;
    item.label = std::move(label);
    item.detail = std::move(detail);
    item.section = std::move(section);
    return item;
}

PickerItem always_listed(std::string label)
{
    auto item = row(std::move(label));
    item.always_listed = true;
    return item;
}

using Positions = std::vector<std::uint32_t>;

// A row alone under a query: it matches with this score and these highlighted characters.
struct ScoredCase {
    PickerItem item;
    std::string query;
    std::int32_t score;
    Positions positions;
};

void expect_scored(const ScoredCase& c)
{
    const std::vector<PickerItem> items{c.item};
    const auto matches = filter_items(items, c.query);
    ASSERT_EQ(matches.size(), 1u) << c.item.label << " / " << c.query;
    EXPECT_EQ(matches[0].score, c.score) << c.item.label << " / " << c.query;
    EXPECT_EQ(matches[0].positions, c.positions) << c.item.label << " / " << c.query;
}

TEST(FilterItems, ScoresAndPositionsOfSingleRows)
{
    const ScoredCase cases[] = {
        {row("src/main.rs"), "main", 139, {4, 5, 6, 7}},
        {row("README.md"), "rm", 30, {0, 4}},  // M after the capital D is no hump
        {row("FileFinder"), "ff", 45, {0, 4}},
        {row("src/remote/mod.rs"), "rm", 13, {1, 6}},  // greedy: the first r and the first m after it
        {row("src/main.rs"), "rm", 31, {1, 4}},
        {row("FOO.txt"), "FOO", 25 + 30 + 30 - 0, {0, 1, 2}},
        {row("FOO.txt"), "foo", 25 + 30 + 30 - 0, {0, 1, 2}},
        // The joining blank between label and detail is matched; detail hits are not highlighted.
        {row("main", "x"), "main ", 25 + 30 + 30 + 30 + 30, {0, 1, 2, 3}},
        {row("abc", "src/qux"), "qux", 25 + 30 + 30 + 25 - 1, {}},
        // Characters after a multi-byte one: positions count characters, not bytes.
        {row("héllo/wörld"), "wö", 25 + 30 + 25 - 1, {6, 7}},
        // A capital without a lower-case form is hit exactly and earns the exact-case bonus.
        {row("\U0001D400bc"), "\U0001D400", 25 + 2, {0}},
        // A long haystack with scattered hits scores below zero.
        {row("a" + std::string(300, 'x') + "b"), "ab", 25 + 10 - 10 - 302 / 8, {0, 301}},
        // An underscore is no word character, so the hit after it starts a word.
        {row("a_b"), "ab", 25 + 25 - 2, {0, 2}},
    };
    for (const auto& c : cases)
        expect_scored(c);
}

TEST(FilterItems, AQueryMetWholeAtAWordStartIsScoredThere)
{
    // The walk alone takes the first letters it meets: the p of "Workspace", the u of "Push".
    const ScoredCase cases[] = {
        {row("Workspace: Push"), "push", 25 + 30 + 30 + 30 - 15 / 8, {11, 12, 13, 14}},
        // Met again in the detail, it stays where it is highlighted.
        {row("Workspace: Push", "workspace::Push"), "push", 25 + 90 - 31 / 8, {11, 12, 13, 14}},
        {row("Späce: Push"), "push", 25 + 90 - 11 / 8, {7, 8, 9, 10}},
        // One letter is only walked.
        {row("Workspace: Push"), "p", 10 - 15 / 8, {5}},
        // The whole file name earns a little more than the end of a longer one.
        {row("src/picker.h"), "picker.h", 25 + 150 + 30 + 45 + 25 + 10 - 12 / 8, {4, 5, 6, 7, 8, 9, 10, 11}},
        {row("src/branch_picker.h"), "picker.h", 25 + 150 + 30 + 45 + 25 - 19 / 8, {11, 12, 13, 14, 15, 16, 17, 18}},
    };
    for (const auto& c : cases)
        expect_scored(c);
}

TEST(FilterItems, AQueryWithinTheFileNameIsScoredThere)
{
    // The walk alone takes the s of "src" and scatters the rest; the file name holds the query
    // apart and is walked too: 25 + 30 + 30 + 23 (after a gap of 2) + 6 × 30, all in the name.
    const ScoredCase cases[] = {
        {row("src/ssl-context.h"), "sslcontext", 288 + 25 - 17 / 8, {4, 5, 6, 8, 9, 10, 11, 12, 13, 14}},
        {row("süd/ssl-context.h"), "sslcontext", 288 + 25 - 17 / 8, {4, 5, 6, 8, 9, 10, 11, 12, 13, 14}},
        // Letters the name lacks are only found by the walk over the whole path.
        {row("src/sl-context.h"), "sslcontext", 25 + 21 + 30 + 23 + 180 - 16 / 8, {0, 4, 5, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const auto& c : cases)
        expect_scored(c);
}

// A row whose name is the query comes first, then one whose name starts with it, whatever the
// scores; the name takes as many folders as the query has slashes, and any case.
TEST(FilterItems, ARowNamedByTheQueryRanksFirst)
{
    const struct {
        std::vector<std::string> labels;
        std::string query;
        std::vector<std::string> ranked;
    } cases[] = {
        {{"usr/bin/systemd-stdio-bridge", "usr/include/c++/12/tr1/stdio.h"},
         "stdio",
         {"usr/include/c++/12/tr1/stdio.h", "usr/bin/systemd-stdio-bridge"}},
        {{"a/stdio.h.in", "usr/include/x86_64-linux-gnu/bits/stdio.h", "stdio.h"},
         "STDIO.H",
         {"usr/include/x86_64-linux-gnu/bits/stdio.h", "stdio.h", "a/stdio.h.in"}},
        {{"src/x-émile.txt", "docs/manuals/Émile.txt"}, "émile", {"docs/manuals/Émile.txt", "src/x-émile.txt"}},
        {{"picker/picker.hh", "a/picker/b/picker.h", "src/workspace/picker/picker.h"},
         "picker/picker.h",
         {"src/workspace/picker/picker.h", "picker/picker.hh", "a/picker/b/picker.h"}},
        // A name with fewer folders than the query is no match of its name.
        {{"picker.h", "x/picker/picker.h.txt"}, "picker/picker.h", {"x/picker/picker.h.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<PickerItem> items;
        for (const auto& label : c.labels)
            items.push_back(row(label));
        for (const std::size_t workers : {1, 2}) {
            std::vector<std::string> ranked;
            for (const auto& match : filter_items(items, c.query, workers))
                ranked.push_back(items[match.item_index].label);
            EXPECT_EQ(ranked, c.ranked) << c.query << ", " << workers << " workers";
        }
    }
}

TEST(FilterItems, DropsRowsThatDoNotMatch)
{
    const struct {
        PickerItem item;
        std::string query;
    } cases[] = {
        {row("main.rs"), "main "},               // a typed trailing blank must itself be hit
        {row("abc", "qux", "Branches"), "qux"},  // a row with a section matches its label alone
        {row("abc"), "abcd"},
        {row("abc"), "ba"},  // order matters
        {row("abc"), "é"},
        // Whole strings are lowered, so a final capital sigma becomes the final form.
        {row("ΟΔΟΣ"), "σ"},
    };
    for (const auto& c : cases) {
        const std::vector<PickerItem> items{c.item};
        EXPECT_TRUE(filter_items(items, c.query).empty()) << c.item.label << " / " << c.query;
    }
}

TEST(FilterItems, RanksBestFirstWithAlwaysListedRowsLast)
{
    const std::vector<PickerItem> items{always_listed("Create branch from query…"), row("README.md"),
                                        row("src/main.rs"), row("src/remote/mod.rs"), row("unrelated")};
    const auto matches = filter_items(items, "rm");
    std::vector<std::pair<std::size_t, std::int32_t>> order;
    for (const auto& match : matches)
        order.emplace_back(match.item_index, match.score);
    const std::vector<std::pair<std::size_t, std::int32_t>> expected{{2, 31}, {1, 30}, {3, 13}, {0, INT32_MIN}};
    EXPECT_EQ(order, expected);
}

// What the finder lists first for real queries over a fixed list of real paths: a C library's
// headers and manual pages, an SDK's files and a project's.
TEST(FilterLabels, RanksRealPathsByTheirFileNames)
{
    const auto listing = files::read_all(ORV_FINDER_PATHS);
    ASSERT_TRUE(listing) << listing.error().message;
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < listing->size();) {
        const auto end = std::min(listing->find('\n', at), listing->size());
        paths.push_back(listing->substr(at, end - at));
        at = end + 1;
    }
    const std::string jetty = "usr/lib/google-cloud-sdk/platform/google_appengine/google/appengine/tools/java/";
    const struct {
        std::string query;
        std::vector<std::string> top;
    } cases[] = {
        {"stdio.h",
         {"usr/include/stdio.h", "usr/include/c++/12/tr1/stdio.h", "usr/include/perf/bpf/stdio.h",
          "usr/include/x86_64-linux-gnu/bits/stdio.h"}},
        {"stdio",
         {"usr/include/stdio.h", "usr/include/stdio_ext.h", "usr/include/c++/12/tr1/stdio.h",
          "usr/include/perf/bpf/stdio.h", "usr/share/man/man3/stdio.3.gz"}},
        {"sslcontext",
         {jetty + "jetty12/jetty-home/etc/jetty-ssl-context.xml",
          jetty + "jetty94/jetty-home/etc/jetty-ssl-context.xml",
          jetty + "jetty12/jetty-home/etc/jetty-ssl-context-reload.xml",
          jetty + "jetty94/jetty-home/etc/jetty-ssl-context-reload.xml"}},
        {"string.h",
         {"usr/include/string.h", "usr/include/linux/string.h", "usr/include/tcl8.6/tcl-private/compat/string.h",
          "usr/local/cuda-13.0/include/cccl/cuda/std/__fwd/string.h", "usr/share/doc/fish/cmds/string.html"}},
        {"bits/stdio.h", {"usr/include/x86_64-linux-gnu/bits/stdio.h", "usr/include/x86_64-linux-gnu/bits/stdio2.h"}},
        {"makefile", {"root/.pyenv/Makefile", "usr/share/doc/git/contrib/contacts/Makefile"}},
        {"readme", {"etc/X11/Xreset.d/README", "etc/alternatives/README", "etc/fonts/conf.d/README"}},
        {"picker.h", {"orv/src/workspace/picker/picker.h", "orv/src/workspace/branch_picker.h"}},
        {"picker/picker.h", {"orv/src/workspace/picker/picker.h"}},
        {"finder", {"orv/bench/finder_bench.cpp", "orv/src/workspace/finder.cpp", "orv/src/workspace/finder.h"}},
        {"cmakelists.txt", {"orv/src/fs_watch/CMakeLists.txt", "orv/src/instance/CMakeLists.txt"}},
    };
    const auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // 2 for a name that is the query, 1 for one that starts with it (names without folders, as
    // the queries here have none or one).
    const auto named = [&](const std::string& path, const std::string& query) {
        const auto slashes = std::count(query.begin(), query.end(), '/');
        auto start = path.size();
        for (auto n = 0; n <= slashes && start != std::string::npos; ++n)
            start = start == 0 ? std::string::npos : path.rfind('/', start - 1);
        const auto name = lower(path.substr(start == std::string::npos ? 0 : start + 1));
        return name == lower(query) ? 2 : name.starts_with(lower(query)) ? 1 : 0;
    };
    for (const auto& c : cases) {
        const auto matches = filter_labels(paths, c.query);
        ASSERT_GE(matches.size(), c.top.size()) << c.query;
        std::vector<std::string> top;
        for (std::size_t i = 0; i < c.top.size(); ++i)
            top.push_back(paths[matches[i].item_index]);
        EXPECT_EQ(top, c.top) << c.query;
        for (std::size_t i = 1; i < matches.size(); ++i) {
            const auto& above = paths[matches[i - 1].item_index];
            const auto& below = paths[matches[i].item_index];
            EXPECT_GE(named(above, c.query), named(below, c.query)) << c.query << ": " << above << " / " << below;
        }
    }
}

TEST(FilterItems, EqualScoresKeepItemOrder)
{
    const std::vector<PickerItem> items{row("beta"), row("alpha"), row("beta"), row("alpha")};
    const auto matches = filter_items(items, "a");
    ASSERT_EQ(matches.size(), 4u);
    // "alpha" hits its first character (25), "beta" its last (10).
    EXPECT_EQ(matches[0].item_index, 1u);
    EXPECT_EQ(matches[1].item_index, 3u);
    EXPECT_EQ(matches[2].item_index, 0u);
    EXPECT_EQ(matches[3].item_index, 2u);
}

TEST(FilterItems, BlankQueryListsEverythingInPlace)
{
    const std::vector<PickerItem> items{row("b"), always_listed("create"), row("a")};
    for (const std::string query : {"", "   ", "\t\u3000"}) {
        const auto matches = filter_items(items, query);
        ASSERT_EQ(matches.size(), 3u);
        for (std::size_t i = 0; i < matches.size(); ++i)
            EXPECT_EQ(matches[i], (Match{i, 0, {}}));
    }
    EXPECT_TRUE(filter_items({}, "x").empty());
    EXPECT_TRUE(filter_items({}, "").empty());
}

TEST(FilterItems, TextWhoseLowerCaseChangesLengthMatchesAsSubstring)
{
    // U+0130 lower-cases to two characters, so positions could not line up with the label.
    const std::vector<PickerItem> items{row("\u0130stanbul/file.txt"), row("x\u0130y")};
    const auto matches = filter_items(items, "stanbul");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], (Match{0, 1, {}}));
    EXPECT_TRUE(filter_items(items, "sbul").empty()) << "no subsequence match on this path";
    // A query in capitals still finds the lowered text.
    EXPECT_EQ(filter_items(items, "XİY").size(), 1u);
}

TEST(FilterItems, UnicodeLettersAreWordCharacters)
{
    // "é" is alphabetic, so the hit after it is inside a word; "·" is not.
    const std::vector<PickerItem> items{row("éa"), row("·a")};
    const auto matches = filter_items(items, "a");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0], (Match{1, 25, {1}}));
    EXPECT_EQ(matches[1], (Match{0, 10, {1}}));
}

TEST(FilterItems, SharingTheListOutAmongThreadsChangesNothing)
{
    // Few letters and short rows, so that most queries match many rows with many equal scores.
    const std::vector<std::string> pieces{"a", "b", "A", "B", "/", "_", " ", "ab", "é", "Σ", "\u0130"};
    std::mt19937 random(2028);
    const auto pick = [&](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const auto text = [&](std::size_t most) {
        std::string made;
        for (std::size_t n = pick(most + 1); n > 0; --n)
            made += pieces[pick(pieces.size())];
        return made;
    };
    for (const std::size_t size : {0, 1, 2, 7, 100, 9'000}) {
        std::vector<PickerItem> items;
        for (std::size_t i = 0; i < size; ++i) {
            auto item = row(text(6));
            if (pick(4) == 0)
                item.detail = text(3);
            if (pick(8) == 0)
                item.section = "Branches";
            item.always_listed = pick(300) == 0;
            items.push_back(std::move(item));
        }
        for (int round = 0; round < 12; ++round) {
            const auto query = text(3);
            const auto alone = filter_items(items, query, 1);
            for (const std::size_t workers : {0, 2, 3, 16})
                EXPECT_EQ(filter_items(items, query, workers), alone)
                    << size << " rows, query \"" << query << "\", " << workers << " workers";
        }
    }
}

TEST(FilterLabels, MatchesAsRowsOfTheLabelAlone)
{
    const std::vector<std::string> labels{"src/main.rs", "SRC/Main.RS",        "README.md",         "é/Émile.txt",
                                          "straße/ß.rs", "docs/main notes.md", "src/remote/mod.rs", "",
                                          "m/a/i/n"};
    std::vector<PickerItem> rows;
    for (const auto& label : labels)
        rows.push_back(row(label));
    for (const std::string_view query : {"", " ", "main", "MAIN", "src", "é", "ß", "ss", "mod", "zz"})
        for (const std::size_t workers : {1, 3})
            EXPECT_EQ(filter_labels(labels, query, workers), filter_items(rows, query, workers))
                << "query \"" << query << "\", " << workers << " workers";
}

// A filter told to stop before it starts, as a superseded one found waiting in the queue, gives up
// at once, alone or shared out, though every row would match.
TEST(FilterItems, AStoppedFilterGivesUpWithoutAMatch)
{
    std::vector<std::string> labels;
    std::vector<PickerItem> rows;
    for (std::size_t i = 0; i < 40'000; ++i) {
        labels.push_back("src/file" + std::to_string(i) + ".rs");
        rows.push_back(row(labels.back()));
    }
    std::stop_source superseded;
    superseded.request_stop();
    for (const std::size_t workers : {1, 4}) {
        ASSERT_EQ(filter_items(rows, "file", workers).size(), rows.size());
        EXPECT_TRUE(filter_items(rows, "file", workers, superseded.get_token()).empty()) << workers;
        EXPECT_TRUE(filter_labels(labels, "file", workers, superseded.get_token()).empty()) << workers;
        EXPECT_EQ(filter_labels(labels, "file", workers, std::stop_source().get_token()).size(), labels.size());
    }
}

TEST(FilterItems, AQueryTypedFurtherNeedsOnlyTheMatchesOfTheQueryBefore)
{
    struct Case {
        std::string_view wider, narrower;
        bool narrows;
    };
    for (const auto& c : {Case{"", "a", true}, Case{"ma", "main", true}, Case{"main", "ma", false},
                          Case{"ma", "mb", false}, Case{"σ", "σa", false}, Case{"a", "aé", false}})
        EXPECT_EQ(narrows(c.wider, c.narrower), c.narrows) << c.wider << " / " << c.narrower;

    std::vector<PickerItem> rows;
    for (const auto* label : {"src/main.rs", "SRC/Main.RS", "é/Émile.txt", "straße/ß.rs", "docs/main notes.md",
                              "src/remote/mod.rs", "m/a/i/n", "İstanbul/main.rs", "readme"})
        rows.push_back(row(label));
    rows.push_back(always_listed("Create from query"));
    for (const auto& [wider, narrower] : std::vector<std::pair<std::string, std::string>>{
             {"m", "ma"}, {"ma", "main"}, {"s", "src/m"}, {"ist", "istan"}, {" ", " m"}, {"re", "rea"}}) {
        ASSERT_TRUE(narrows(wider, narrower));
        std::vector<std::uint32_t> among;
        for (const auto& match : filter_items(rows, wider))
            among.push_back(static_cast<std::uint32_t>(match.item_index));
        std::sort(among.begin(), among.end());
        for (const std::size_t workers : {1, 3})
            EXPECT_EQ(filter_items(rows, narrower, workers, {}, among), filter_items(rows, narrower, workers))
                << wider << " / " << narrower << ", " << workers << " workers";
    }
}

}  // namespace
}  // namespace orv::workspace::picker
