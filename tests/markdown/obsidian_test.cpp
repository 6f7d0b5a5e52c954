/*
 * Checks the note syntax that goes beyond ordinary Markdown: callouts, wikilinks, embeds, marks,
 * tags and comments. Source text is parsed and dumped to a string, which is compared whole, so run
 * boundaries, link targets and line ranges are all covered. Image embeds are tested against real
 * files in temporary folders passed as roots.
 */
#include "markdown/obsidian.h"

#include <gtest/gtest.h>

#include "markdown/dump.h"
#include "markdown/parse.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

// Every call gets its own highlight cache, so no case can depend on an earlier one. Without roots
// there is no folder to search for an embed.
std::string parsed(std::string_view source, std::span<const std::filesystem::path> roots = {})
{
    return test::dump(parse_with_roots(source, std::make_shared<HighlightCache>(), roots));
}

TEST(NoteSyntax, CalloutsWikilinksMarksTagsAndComments)
{
    // The pairs in parentheses are first and last source lines, counted from 0. A callout type may
    // not start with a digit, and a bold marker leaves a plain quote. A blank alias falls back to
    // the target's name. Removing a comment keeps the spaces on both sides. A tag cannot begin
    // inside a word, and digits alone make a request reference, which a mark suppresses.
    const struct {
        std::string_view source, expected;
    } cases[] = {
        {"> [!NOTE] Read this\n> and more\n", "callout 0 note \"Read this\" (0,1)\n  paragraph 0: \"and more\"\n"},
        {"> [!tip]\n>\n> body\n", "callout 0 tip \"\" (0,2)\n  paragraph 2: \"body\"\n"},
        {"> [!warning]-\n", "callout 0 warning \"\" (0,0)\n"},
        {"> [!my_type]+  Title  \n", "callout 0 my_type \"Title\" (0,0)\n"},
        {"> **[!NOTE]** bold\n", "quote 0 (0,0)\n  paragraph 0: b\"[!NOTE]\" \" bold\"\n"},
        {"> [!1x] digits first\n", "quote 0 (0,0)\n  paragraph 0: \"[!1x] digits first\"\n"},
        {"see [[Note#Part]]", "paragraph 0: \"see \" \"Note \u203A Part\"->wiki:Note#Part (0,0)\n"},
        {"see [[Note#Part|see it]]", "paragraph 0: \"see \" \"see it\"->wiki:Note#Part (0,0)\n"},
        {"[[ Note | ]]", "paragraph 0: \"Note\"->wiki:Note (0,0)\n"},
        {"a ![[Other note]] b", "paragraph 0: \"a \" \"Other note\"->wiki:Other note \" b\" (0,0)\n"},
        {"*in [[Note]] it*", "paragraph 0: i\"in \" i\"Note\"->wiki:Note i\" it\" (0,0)\n"},
        {"a %%one\ntwo%% b", "paragraph 0: \"a  b\" (0,1)\n"},
        {"==marked #12== and ==x==", "paragraph 0: m\"marked #12\" \" and \" m\"x\" (0,0)\n"},
        {"#tag a#no (#yes) #n\u00e4me/sub-1",
         "paragraph 0: t\"#tag\" \" a#no (\" t\"#yes\" \") \" t\"#n\u00e4me/sub-1\" (0,0)\n"},
        {"#12 is a request", "paragraph 0: \"#12\"{pr 12} \" is a request\" (0,0)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.source), c.expected) << c.source;
}

TEST(NoteSyntax, ImageEmbedsAreFoundInTheRootsAndTheirFolders)
{
    const orv::test::TempDir first;
    const orv::test::TempDir second;
    first.write("notes.md", "");
    const auto in_assets = second.write("assets/pic.PNG", "png");
    const auto at_root = first.write("shot.jpeg", "jpeg");
    const std::vector<std::filesystem::path> roots = {first.path(), second.path()};
    // An embed becomes an image only when it stands alone in its paragraph and names an image
    // type; otherwise it becomes a wiki link. The width after the bar is dropped, and an image
    // that is not found keeps its written name as the path.
    const struct {
        std::string_view source;
        std::string expected;
    } cases[] = {
        {"![[pic.PNG]]", "image 0 " + in_assets.string() + " \"pic.PNG\" (0,0)\n"},
        {"  ![[shot.jpeg|300]]  ", "image 0 " + at_root.string() + " \"shot.jpeg\" (0,0)\n"},
        {"![[missing.svg]]", "image 0 missing.svg \"missing.svg\" (0,0)\n"},
        {"![[notes.md]]", "paragraph 0: \"notes.md\"->wiki:notes.md (0,0)\n"},
        {"see ![[pic.PNG]]", "paragraph 0: \"see \" \"pic.PNG\"->wiki:pic.PNG (0,0)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.source, roots), c.expected) << c.source;

    // Spaces around the name are trimmed and a file's full path resolves to itself, but a folder
    // of the right name is no match.
    EXPECT_EQ(resolve_embed(roots, " pic.PNG "), in_assets);
    EXPECT_EQ(resolve_embed(roots, at_root.string()), at_root);
    EXPECT_EQ(resolve_embed({}, "pic.PNG"), std::nullopt);
    EXPECT_EQ(resolve_embed(roots, "assets"), std::nullopt);
}

}  // namespace
}  // namespace orv::markdown
