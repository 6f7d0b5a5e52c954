#include "workspace/project_search/search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <thread>

#include "regex/regex.h"
#include "support/temp_dir.h"

namespace orv::workspace::project_search {
namespace {

namespace fs = std::filesystem;

struct Hit {
    std::string file;
    std::size_t line, start, end;
    friend bool operator==(const Hit&, const Hit&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Hit& hit)
    {
        return out << hit.file << ":" << hit.line << " [" << hit.start << "," << hit.end << ")";
    }
};

std::vector<Hit> hits_of(const Results& results)
{
    std::vector<Hit> hits;
    for (const auto& match : results.matches)
        hits.push_back(Hit{match.relative_path, match.line, match.start, match.end});
    return hits;
}

QueryOptions literal() { return {}; }
QueryOptions regex() { return {.regex = true}; }

class ProjectSearch : public ::testing::Test {
protected:
    Results run(std::string_view query, QueryOptions options) { return search(m_dir.path(), m_files, query, options); }
    void add(const std::string& name, std::string_view content)
    {
        m_dir.write(name, content);
        m_files.push_back(name);
    }
    test::TempDir m_dir;
    std::vector<std::string> m_files;
};

TEST_F(ProjectSearch, QueryOptionsShapeThePattern)
{
    add("a.txt", "abc a.c README\nlog(x) a log file logger catalog\n");
    const struct {
        std::string query;
        QueryOptions options;
        std::vector<Hit> hits;
    } cases[] = {
        {"a.c", literal(), {{"a.txt", 0, 4, 7}}},
        {"a.c", regex(), {{"a.txt", 0, 0, 3}, {"a.txt", 0, 4, 7}}},
        {"readme", literal(), {{"a.txt", 0, 8, 14}}},
        {"readme", {.case_sensitive = true}, {}},
        {"log", {.whole_word = true}, {{"a.txt", 1, 15, 18}, {"a.txt", 1, 24, 27}}},
        // The whole alternation sits between the boundaries: "logger" and "catalog" stay out.
        {"log|cat", {.whole_word = true, .regex = true}, {{"a.txt", 1, 15, 18}, {"a.txt", 1, 24, 27}}},
        {"(", literal(), {{"a.txt", 1, 18, 19}}},
    };
    for (const auto& c : cases) {
        const auto results = run(c.query, c.options);
        EXPECT_FALSE(results.error_text) << c.query;
        EXPECT_EQ(hits_of(results), c.hits) << c.query;
    }
}

TEST_F(ProjectSearch, InvalidPatternGivesAnErrorAndNoHits)
{
    add("a.txt", "(");
    const auto results = run("(", regex());
    ASSERT_TRUE(results.error_text.has_value());
    EXPECT_FALSE(results.error_text->empty());
    EXPECT_TRUE(results.matches.empty());
    EXPECT_EQ(results.file_count, 0u);
    EXPECT_FALSE(results.truncated);
}

TEST_F(ProjectSearch, AnchorsApplyToTheWholeFile)
{
    add("a.rs", "fn a()\nfn b()\n");
    EXPECT_EQ(hits_of(run("^fn", regex())), (std::vector<Hit>{{"a.rs", 0, 0, 2}}));
    // The hit starts at the line feed, so its line is the one that the line feed ends.
    const auto later = run("\\nfn", regex());
    ASSERT_EQ(hits_of(later), (std::vector<Hit>{{"a.rs", 0, 6, 9}}));
    EXPECT_EQ(later.matches[0].excerpt, "fn a()");
    EXPECT_EQ(later.matches[0].highlight_start, 6u);
    EXPECT_EQ(later.matches[0].highlight_end, 6u);
}

TEST_F(ProjectSearch, CrLfFilesUseOffsetsOfTheLfText)
{
    add("w.txt", "one\r\ntwo\r\n  three two\r\n");
    const auto results = run("two", literal());
    ASSERT_EQ(hits_of(results), (std::vector<Hit>{{"w.txt", 1, 4, 7}, {"w.txt", 2, 16, 19}}));
    EXPECT_EQ(results.matches[0].excerpt, "two");
    EXPECT_EQ(results.matches[1].excerpt, "three two");
    EXPECT_EQ(results.matches[1].highlight_start, 6u);
    EXPECT_EQ(results.matches[1].path, m_dir.path() / "w.txt");
}

TEST_F(ProjectSearch, SizeAndBinaryBoundaries)
{
    const auto sized = [](std::size_t size) {
        std::string text(size, 'a');
        text.replace(0, 6, "needle");
        return text;
    };
    const auto nul_at = [](std::size_t offset) {
        std::string text = "needle" + std::string(9000, 'a');
        text[offset] = '\0';
        return text;
    };
    add("at-cap.txt", sized(max_file_bytes));
    add("over-cap.txt", sized(max_file_bytes + 1));
    add("nul-8191.txt", nul_at(8191));
    add("nul-8192.txt", nul_at(8192));
    add("invalid-utf8.txt", "\xFF\xFEneedle");
    m_files.push_back("missing.txt");
    m_files.push_back("folder");
    fs::create_directory(m_dir.path() / "folder");
    const auto results = run("needle", literal());
    EXPECT_EQ(hits_of(results), (std::vector<Hit>{{"at-cap.txt", 0, 0, 6},
                                                  {"invalid-utf8.txt", 0, 6, 12},  // two U+FFFD of 3 bytes
                                                  {"nul-8192.txt", 0, 0, 6}}));
    EXPECT_EQ(results.file_count, 3u);
    EXPECT_EQ(results.oversized_files, 1u);
}

TEST_F(ProjectSearch, SpecialFilesNeverBlockAWorker)
{
    const auto fifo = m_dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, m_dir.path() / "to-fifo");
    fs::create_symlink("/dev/zero", m_dir.path() / "to-zero");
    m_files = {"fifo", "to-fifo", "to-zero"};
    add("real.txt", "needle");
    EXPECT_EQ(hits_of(run("needle", literal())), (std::vector<Hit>{{"real.txt", 0, 0, 6}}));
}

TEST_F(ProjectSearch, HitCapsPerFileAndPerSearch)
{
    // An empty-matching pattern hits every position, so each file stops at its cap.
    add("empty.txt", std::string(1000, 'y'));
    const auto empty = run("x*", regex());
    EXPECT_EQ(empty.matches.size(), max_hits_per_file);
    EXPECT_EQ(empty.matches.back().start, 249u);

    const std::string many(2 * max_hits_per_file, 'x');
    m_files.clear();
    for (int i = 20; i >= 0; --i)  // out of order: the result is sorted by path
        add("f" + std::to_string(100 + i) + ".txt", many);
    const auto full = run("x", literal());
    EXPECT_EQ(full.matches.size(), max_hits);
    EXPECT_TRUE(full.truncated);
    EXPECT_EQ(full.file_count, 20u);
    EXPECT_EQ(full.matches.front().relative_path, "f100.txt");
    EXPECT_EQ(full.matches.back().relative_path, "f119.txt");

    m_files.erase(m_files.begin());  // drops f120.txt: exactly the limit
    const auto exact = run("x", literal());
    EXPECT_EQ(exact.matches.size(), max_hits);
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.file_count, 20u);
}

TEST_F(ProjectSearch, ManyFilesAreSortedByPathThenPosition)
{
    for (int i = 99; i >= 0; --i)
        add("d/" + std::to_string(i) + ".txt", "k\nk k\n");
    add("d.txt", "k");  // "." sorts before "/" byte by byte
    const auto results = run("k", literal());
    ASSERT_EQ(results.matches.size(), 301u);
    EXPECT_EQ(results.file_count, 101u);
    EXPECT_EQ(results.matches[0].relative_path, "d.txt");
    EXPECT_EQ(results.matches[1].relative_path, "d/0.txt");
    EXPECT_EQ(hits_of(results)[3], (Hit{"d/0.txt", 1, 4, 5}));
    EXPECT_EQ(results.matches.back().relative_path, "d/99.txt");
    EXPECT_TRUE(std::is_sorted(results.matches.begin(), results.matches.end(), [](const Match& a, const Match& b) {
        return std::tie(a.relative_path, a.line, a.start) < std::tie(b.relative_path, b.line, b.start);
    }));
}

TEST_F(ProjectSearch, SearchesRunningAtOnceDoNotInterfere)
{
    for (int i = 0; i < 40; ++i)
        add("f" + std::to_string(i) + ".txt", "alpha beta\ngamma alpha\n");
    const auto alone_alpha = hits_of(run("alpha", literal()));
    const auto alone_gamma = hits_of(run("gam+a", regex()));
    std::vector<Hit> alpha;
    std::vector<Hit> gamma;
    {
        std::jthread first([&] { alpha = hits_of(run("alpha", literal())); });
        std::jthread second([&] { gamma = hits_of(run("gam+a", regex())); });
    }
    EXPECT_EQ(alpha, alone_alpha);
    EXPECT_EQ(gamma, alone_gamma);
    EXPECT_EQ(alpha.size(), 80u);
    EXPECT_EQ(gamma.size(), 40u);
}

TEST_F(ProjectSearch, EmptyFileListAndStoppedSearchFindNothing)
{
    EXPECT_TRUE(run("x", literal()).matches.empty());
    add("a.txt", "x");
    std::stop_source source;
    source.request_stop();
    const auto results = search(m_dir.path(), m_files, "x", literal(), source.get_token());
    EXPECT_TRUE(results.matches.empty());
    EXPECT_FALSE(results.error_text);
}

// Literal queries skip files by their raw bytes before the regex engine sees them; the escaped
// query as a regex sees every file, so both must find the same. The pieces hold what the raw
// bytes and the searched text differ in: CR LF, bytes that are not UTF-8, U+FFFD, and letters
// that case folding joins across ASCII (K and KELVIN SIGN, S and LONG S).
TEST_F(ProjectSearch, LiteralsFindWhatTheirEscapedPatternFinds)
{
    const std::vector<std::string> pieces = {"a",      "b",      "k",      "K",    "s",   "S",      "x",
                                             " ",      "_",      "\n",     "\r\n", "\r",  "\u212A", "\u017F",
                                             "\u00E9", "\u00C9", "\uFFFD", "\xFF", "\xC3"};
    std::mt19937 random(28);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<std::vector<std::size_t>> texts;
    for (int file = 0; file < 30; ++file) {
        std::vector<std::size_t> text(below(120));
        std::string bytes;
        for (auto& piece : text) {
            piece = below(pieces.size());
            bytes += pieces[piece];
        }
        add("f" + std::to_string(file) + ".txt", bytes);
        texts.push_back(std::move(text));
    }
    const auto literal_from = [&] {
        // Mostly a stretch of some file, so that queries hit; the bytes that are not UTF-8 are
        // dropped, and a CR LF is often a plain line feed, as in the text searched.
        const auto& text = texts[below(texts.size())];
        const auto length = 1 + below(5);
        const auto start = below(std::max<std::size_t>(text.size(), 1) + 1);
        std::string query;
        for (std::size_t i = start; i < std::min(text.size(), start + length); ++i) {
            const auto& piece = pieces[text[i]];
            if (piece == "\r\n" && below(2) == 0)
                query += "\n";
            else if (piece != "\xFF" && piece != "\xC3")
                query += piece;
        }
        if (query.empty() || below(4) == 0)
            query = below(2) == 0 ? "k" : "ab";
        for (auto& c : query)
            if (std::isalpha(static_cast<unsigned char>(c)) && below(2) == 0)
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        return query;
    };
    const auto described = [](const Results& results) {
        std::vector<std::tuple<std::string, std::size_t, std::size_t, std::size_t, std::string, std::size_t>> all;
        for (const auto& m : results.matches)
            all.emplace_back(m.relative_path, m.line, m.start, m.end, m.excerpt, m.highlight_start);
        return all;
    };
    for (int round = 0; round < 300; ++round) {
        const auto query = literal_from();
        const QueryOptions options{.case_sensitive = below(2) == 0, .whole_word = below(4) == 0};
        auto as_regex = options;
        as_regex.regex = true;
        const auto found = run(query, options);
        const auto expected = run(regex::escape(query), as_regex);
        ASSERT_FALSE(expected.error_text) << query;
        EXPECT_EQ(described(found), described(expected))
            << "query '" << query << "' case " << options.case_sensitive << " word " << options.whole_word;
    }
}

}  // namespace
}  // namespace orv::workspace::project_search
