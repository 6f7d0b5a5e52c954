/*
 * Checks how fenced code becomes blocks: plain code, diagrams, or text read from a linked file,
 * with highlight spans attached. Most checks parse Markdown or call linked_code directly, then
 * flatten the block to one line with describe and compare strings. The cache tests look at span
 * lists instead, to see when parses share a list and when the cache drops its entries. The last
 * test lays out files, links and a FIFO around a root folder to fix which paths may be read.
 */
#include "markdown/code.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "markdown/parse.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One line per block: kind, then the fields that matter for it, paths relative to `base`.
std::string describe(const Block& block, const fs::path& base)
{
    // A null list and an empty one both print as "no-spans", so these strings can't tell the two
    // apart.
    const auto spans = [](const SharedSpans& list) { return list && !list->empty() ? " spans" : " no-spans"; };
    if (const auto* code = std::get_if<Code>(&block.value))
        return "code " + code->lang.value_or("-") + " [" + code->code + "]" + spans(code->highlights);
    if (const auto* mermaid = std::get_if<Mermaid>(&block.value))
        return "mermaid [" + mermaid->source + "]";
    const auto* linked = std::get_if<LinkedCode>(&block.value);
    if (linked == nullptr)
        return "other";
    std::string out = "linked " + linked->file;
    if (linked->range)
        out += " " + std::to_string(linked->range->first) + "-" + std::to_string(linked->range->second);
    out += " lang=" + linked->lang.value_or("-");
    // Printing the path relative to the temporary folder keeps the expected strings free of its
    // changing name; "-" means that the block carries no path.
    out += " path=" + (linked->path ? linked->path->lexically_relative(base).string() : std::string("-"));
    out += " [" + linked->text + "]";
    // The flags come in a fixed order, stale, missing, then spans, and the expected strings depend
    // on it.
    if (linked->stale)
        out += " stale";
    if (linked->missing)
        out += " missing";
    return out + spans(linked->highlights);
}

// Two roots, searched with "one" ahead of "two" in the list; only2.rs exists just in the second.
// The files cover numbered lines, CR LF breaks, loose words and bytes that can't occur in UTF-8.
struct Roots {
    TempDir base;
    std::vector<fs::path> roots;
    Roots()
    {
        base.write("one/lines.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n");
        base.write("one/crlf.txt", "a\r\nb\r\n\r\n");
        base.write("one/words.txt", "alpha beta\ngamma\n");
        base.write("one/bad.rs", "fn \xff\xfe() {}\n");
        base.write("two/only2.rs", "fn a() {}\n");
        roots = {base.path() / "one", base.path() / "two"};
    }
};

TEST(CodeBlocks, FencesIntoCodeDiagramsAndLinkedFiles)
{
    const Roots fixture;
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"lines= with a dash", "```text file=lines.txt lines=3-5\n```\n",
         "linked lines.txt 3-5 lang=text path=one/lines.txt [l3\nl4\nl5] no-spans"},
        {"lines= with a colon", "```text file=lines.txt lines=3:5\n```\n",
         "linked lines.txt 3-5 lang=text path=one/lines.txt [l3\nl4\nl5] no-spans"},
        {"L with a dash", "```text file=lines.txt L3-5\n```\n",
         "linked lines.txt 3-5 lang=text path=one/lines.txt [l3\nl4\nl5] no-spans"},
        {"one number", "```text file=lines.txt L7\n```\n",
         "linked lines.txt 7-7 lang=text path=one/lines.txt [l7] no-spans"},
        {"zero counts as the first line", "```text file=lines.txt L0-0\n```\n",
         "linked lines.txt 1-1 lang=text path=one/lines.txt [l1] no-spans"},
        {"a last line before the first", "```text file=lines.txt L9-2\n```\n",
         "linked lines.txt 9-9 lang=text path=one/lines.txt [l9] no-spans"},
        {"letters are no range", "```text file=lines.txt La-b\n```\n",
         "linked lines.txt lang=text path=one/lines.txt [l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9] no-spans"},
        {"a leading plus", "```text file=lines.txt L+3\n```\n",
         "linked lines.txt 3-3 lang=text path=one/lines.txt [l3] no-spans"},
        {"a number past 64 bits is no range, and an invalid spec keeps the earlier one",
         "```text file=lines.txt L2 L18446744073709551616\n```\n",
         "linked lines.txt 2-2 lang=text path=one/lines.txt [l2] no-spans"},
        {"a range past the end", "```text file=lines.txt L20-30\n```\n",
         "linked lines.txt 20-30 lang=text path=one/lines.txt [] no-spans"},
        {"a diagram in any case", "```MerMaid\ngraph TD\n```\n", "mermaid [graph TD]"},
        {"a diagram fence with a file key", "```MerMaid file=lines.txt L1\n```\n",
         "linked lines.txt 1-1 lang=MerMaid path=one/lines.txt [l1] no-spans"},
        {"a quoted file name", "```text file=\"lines.txt\" L1\n```\n",
         "linked lines.txt 1-1 lang=text path=one/lines.txt [l1] no-spans"},
        {"a missing absolute path", "```rust file=/orv-no-such-folder/x.rs\n```\n",
         "linked /orv-no-such-folder/x.rs lang=rust path=- [] missing no-spans"},
        {"found under the second root", "```rust file=only2.rs\n```\n",
         "linked only2.rs lang=rust path=two/only2.rs [fn a() {}] spans"},
        {"a body that differs only in spacing and breaks", "```text file=words.txt\n  alpha\n beta   gamma\n```\n",
         "linked words.txt lang=text path=one/words.txt [alpha beta\ngamma] no-spans"},
        {"a body with other words", "```text file=words.txt\nalpha beta delta\n```\n",
         "linked words.txt lang=text path=one/words.txt [alpha beta\ngamma] stale no-spans"},
        {"a body of white space only", "```text file=words.txt\n   \n\n```\n",
         "linked words.txt lang=text path=one/words.txt [alpha beta\ngamma] no-spans"},
        {"CR LF shown as LF, trailing breaks dropped", "```text file=crlf.txt\n```\n",
         "linked crlf.txt lang=text path=one/crlf.txt [a\nb] no-spans"},
        {"a fence without a language", "```\nx\n```\n", "code - [x] no-spans"},
        {"a highlighted fence", "```rust\nfn x() {}\n```\n", "code rust [fn x() {}] spans"},
    };
    for (const auto& c : cases) {
        // A new cache per case, so no span list carries over from an earlier one.
        const auto doc = parse_with_roots(c.source, std::make_shared<HighlightCache>(), fixture.roots);
        // Stops the test before blocks[0] is read from an empty document.
        ASSERT_EQ(doc.blocks.size(), 1u) << c.name;
        EXPECT_EQ(describe(doc.blocks[0], fixture.base.path()), c.expected) << c.name;
    }
}

TEST(CodeBlocks, LinkedFileNotUtf8IsMissingWithItsPathAndLanguage)
{
    const Roots fixture;
    HighlightCache cache;
    // No language is passed, so "rust" has to come from the file name. The file is found but can't
    // be decoded, so the block keeps its path and language with empty text.
    const auto block = linked_code(fixture.roots, &cache, std::nullopt, "bad.rs", std::nullopt, "", 4);
    EXPECT_EQ(describe({block}, fixture.base.path()), "linked bad.rs lang=rust path=one/bad.rs [] missing no-spans");
    // The last argument comes back as the block's line.
    EXPECT_EQ(block.line, 4u);
    const auto found = linked_code(fixture.roots, &cache, std::nullopt, "only2.rs", std::nullopt, "", 0);
    EXPECT_EQ(describe({found}, fixture.base.path()), "linked only2.rs lang=rust path=two/only2.rs [fn a() {}] spans");
}

TEST(CodeBlocks, PhpWithoutMarkupIsHighlightedAsPhpCode)
{
    // Lists spans as "key@start", which pins both the kind and the offset. The null cache means
    // that the spans are worked out without being stored.
    const auto keys = [](std::string_view code) {
        const auto spans = highlight(nullptr, "php", code);
        std::string out;
        for (const auto& span : *spans)
            out += std::string(span.key) + "@" + std::to_string(span.start) + " ";
        return out;
    };
    EXPECT_EQ(keys("$x = 1;"), "operator@0 variable@1 number@5 ");
    // Two leading spaces move each offset by two, so offsets refer to the code as given, not to a
    // trimmed or wrapped copy.
    EXPECT_EQ(keys("  $x = 1;"), "operator@2 variable@3 number@7 ");
    // Code that starts with markup is a template: outside "<?php" the same words are text.
    EXPECT_EQ(keys("<b>$x</b> <?php $y;").find("variable@4"), std::string::npos);
    // In this text the x of "$x" is at offset 4, ahead of "<?php", and the y of "$y" is at 17,
    // after it.
    EXPECT_NE(keys("<b>$x</b> <?php $y;").find("variable@17"), std::string::npos);
}

TEST(HighlightCache, UnchangedCodeSharesItsSpanList)
{
    auto cache = std::make_shared<HighlightCache>();
    // Block 0 is the paragraph, block 1 the Rust fence and block 2 the plain one. The second parse
    // changes just the paragraph.
    const auto first = parse_with_roots("Intro.\n\n```rust\nfn x() {}\n```\n\n```\nplain\n```\n", cache, {});
    const auto again = parse_with_roots("Intro edited.\n\n```rust\nfn x() {}\n```\n\n```\nplain\n```\n", cache, {});
    const auto& a = std::get<Code>(first.blocks[1].value);
    const auto& b = std::get<Code>(again.blocks[1].value);
    // Without this check, two blocks sharing an empty list would pass the pointer comparison too.
    ASSERT_FALSE(a.highlights->empty());
    // Compares addresses, not contents: the second parse must reuse the very list that the first
    // one stored.
    EXPECT_EQ(a.highlights.get(), b.highlights.get());
    // Only the highlighted block is stored, not the fence without a language.
    EXPECT_EQ(cache->spans.size(), 1u);
}

TEST(HighlightCache, EmptiesPastItsBoundWhileBlocksKeepTheirLists)
{
    auto cache = std::make_shared<HighlightCache>();
    std::string source;
    // The number makes each body different, so no fence can reuse another's entry and the cache
    // has to grow past its bound.
    for (int i = 0; i < 514; ++i)
        source += "```json\n[" + std::to_string(i) + "]\n```\n\n";
    const auto doc = parse_with_roots(source, cache, {});
    ASSERT_EQ(doc.blocks.size(), 514u);
    // One entry after 514 different bodies means that the cache was last emptied just before the
    // final one was stored.
    EXPECT_EQ(cache->spans.size(), 1u);
    const auto& first = std::get<Code>(doc.blocks[0].value);
    ASSERT_FALSE(first.highlights->empty());
    // The first block's list outlives its cache entry because the block shares ownership of it. It
    // is compared with spans computed afresh, without a cache.
    EXPECT_EQ(*first.highlights, *highlight(nullptr, "json", "[0]"));
}

TEST(HighlightCache, TwoThreadsHighlightingOneTextBothGetSpans)
{
    HighlightCache cache;
    const std::string code = "fn main() { let x = 1; }";
    SharedSpans a;
    SharedSpans b;
    // Both threads ask for the same language and text through one cache, and each writes its own
    // result variable.
    std::thread one([&] { a = highlight(&cache, "rust", code); });
    std::thread two([&] { b = highlight(&cache, "rust", code); });
    // The results and the cache's size are read after both joins, so these reads can't race with
    // the threads.
    one.join();
    two.join();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->empty());
    // Contents are compared, not pointers, so the test doesn't demand that both threads hold the
    // same list; the cache must still end with a single entry.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(cache.spans.size(), 1u);
}

// A document, or a request comment shown without roots, must not show files outside its roots.
TEST(LinkedCode, ReadsOnlyRegularFilesInsideTheRoots)
{
    TempDir base;
    const auto secret = base.write("outside/secret.txt", "secret\n");
    base.write("root/inside.txt", "inside\n");
    // Five mebibytes, which is past the size that linked_code will read.
    base.write("root/big.txt", std::string(5 * 1024 * 1024, 'a'));
    const auto root = base.path() / "root";
    // One link leads out of the root and one stays inside, so a path test on the link's name alone
    // could not tell them apart.
    fs::create_symlink(secret, root / "link.txt");
    fs::create_symlink(root / "inside.txt", root / "alias.txt");
    ASSERT_EQ(::mkfifo((root / "fifo.txt").c_str(), 0600), 0);
    const std::vector<fs::path> roots = {root};
    struct Case {
        const char* name;
        std::string file;
        std::vector<fs::path> roots;
        std::string expected;
    };
    // Two kinds of refusal show up here. A path that leads outside the roots, or is no regular
    // file, gives neither path nor language. A file inside that is merely too big keeps both and
    // is marked missing. An accepted link reports its own path, alias.txt, not its target's. With
    // an empty list of roots nothing can be read, not even by absolute path.
    const std::vector<Case> cases = {
        {"an absolute path outside the roots", secret.string(), roots,
         "linked " + secret.string() + " lang=- path=- [] missing no-spans"},
        {"a ../ escape", "../outside/secret.txt", roots,
         "linked ../outside/secret.txt lang=- path=- [] missing no-spans"},
        {"a link inside a root pointing out", "link.txt", roots, "linked link.txt lang=- path=- [] missing no-spans"},
        {"a FIFO", "fifo.txt", roots, "linked fifo.txt lang=- path=- [] missing no-spans"},
        {"a device", "/dev/zero", roots, "linked /dev/zero lang=- path=- [] missing no-spans"},
        {"a file over the size limit", "big.txt", roots,
         "linked big.txt lang=text path=root/big.txt [] missing no-spans"},
        {"no roots", "inside.txt", {}, "linked inside.txt lang=- path=- [] missing no-spans"},
        {"no roots, an absolute path",
         (root / "inside.txt").string(),
         {},
         "linked " + (root / "inside.txt").string() + " lang=- path=- [] missing no-spans"},
        {"an absolute path inside a root", (root / "inside.txt").string(), roots,
         "linked " + (root / "inside.txt").string() + " lang=text path=root/inside.txt [inside] no-spans"},
        {"a link that stays inside", "alias.txt", roots,
         "linked alias.txt lang=text path=root/alias.txt [inside] no-spans"},
    };
    for (const auto& c : cases) {
        // Opening a FIFO for reading normally blocks until a writer opens it, so a read that
        // wrongly opened this one could hang the test; the helper is given its path for that
        // reason.
        const auto block = test::read_without_waiting(root / "fifo.txt", [&] {
            return linked_code(c.roots, nullptr, std::nullopt, c.file, std::nullopt, "", 0);
        });
        EXPECT_EQ(describe({block}, base.path()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orv::markdown
