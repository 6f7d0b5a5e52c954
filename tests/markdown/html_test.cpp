/*
 * Checks the conversion of HTML to Markdown at three levels: whole fragments with their exact
 * blank lines, the attribute and entity helpers on their own, and a full parse in which the
 * converted text becomes blocks of the document.
 */
#include "markdown/html.h"

#include <gtest/gtest.h>

#include "markdown/dump.h"
#include "markdown/parse.h"

namespace orv::markdown {
namespace {

TEST(HtmlToMarkdown, ConvertsCommonTags)
{
    // No value means that the input was not converted, which differs from an empty result: an
    // image without a source converts to an empty string, plain text to no value.
    const struct {
        std::string_view html;
        std::optional<std::string_view> markdown;
    } cases[] = {
        {"<p>one</p><p>two</p>", "\n\none\n\ntwo\n\n"},
        {"<ul><li>a</li><li>b</li></ul>", "\n- a\n- b\n\n\n"},
        {"<ol><li>a<ol><li>b</li></ol></li></ol>", "\n1. a\n  1. b\n\n\n\n\n\n"},
        {"<a href=\"https://x.org/A\">site</a>", "[site](https://x.org/A)"},
        {"<a name=top>site</a>", "[site]"},
        {"<a href=u>one</a></a> <a>two", "[one](u)] [two"},
        {"<img src=\"p.png\" alt='A b'>", "![A b](p.png)"},
        {"<img src=p.png alt=A b>", "![A](p.png)"},
        {"<img alt=x>", ""},
        {"<img src=a.png></img src=b.png>", "![](a.png)![](b.png)"},
        {"<h6>deep</h6>", "\n\n##### deep\n\n"},
        {"<pre><code>x  \n</code></pre>", "\n\n```\nx\n```\n\n"},
        {"<b>B</b><EM>i</EM><code>c</code><br/>", "**B***i*`c`\n"},
        {"<!-- a --> text <!-- b -->", std::nullopt},
        {"<!-- a --><div>text</div><!-- b -->", "text"},
        {"<div>a &lt; b &amp;quot;", "a < b &quot;"},
        {"<div>a < b", "a < b"},
        {"<table><tr><th>h</th></tr><tr><td>1</td></tr></table>", "\n\n| h \n| 1 \n\n\n"},
        {"<details><summary>More</summary>body</details>", "\n\n\n\n**More**\n\nbody\n\n"},
        {"plain text", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
}

TEST(HtmlToMarkdown, AttributesAndEntities)
{
    EXPECT_EQ(attr_value("class=a HREF=\"Up/Case\"", "href"), "Up/Case");
    EXPECT_EQ(attr_value("data-href=x", "href"), "x");
    EXPECT_EQ(attr_value("href='unclosed", "href"), std::nullopt);
    // Nothing after the equals sign counts as no attribute, while a space before the value is
    // skipped.
    EXPECT_EQ(attr_value("href=", "href"), std::nullopt);
    EXPECT_EQ(attr_value("href= x", "href"), "x");
    EXPECT_EQ(attr_value("src=a", "href"), std::nullopt);
    // Entities are decoded once only: &amp;quot; becomes &quot; and does not go on to become a
    // quote mark.
    EXPECT_EQ(decode_entities("&amp;quot; &amp;lt; &nbsp;&#39;&quot;&gt;"), "&quot; &lt;  '\">");
}

TEST(HtmlToMarkdown, ConvertedBlocksTakeTheHtmlLine)
{
    const auto doc = parse_with_roots("intro\n\n<p>one</p><p>two <b>b</b></p>\n\n<ul><li>[x] done</li></ul>\n",
                                      std::make_shared<HighlightCache>(), {});
    EXPECT_EQ(test::dump(doc), "paragraph 0: \"intro\" (0,0)\n"
                               "paragraph 2: \"one\" (2,2)\n"
                               "paragraph 2: \"two \" b\"b\" (2,2)\n"
                               "list 4 bullet 1 (4,4)\n"
                               "  item 1 [x] from-html\n"
                               "    paragraph 1: \"done\"\n");
}

}  // namespace
}  // namespace orv::markdown
