/*
 * Pins down the lookups that turn a file path, a fence's info string or a grammar's capture name
 * into a language or theme key, and the per-language rows that spec() returns. The tests share no
 * state; the lookups run through tables of cases, with the failing input streamed into the
 * message. An unmatched path falls back to PlainText, while an unmatched fence name or a dropped
 * capture gives nullopt, so "no language" stays distinct from plain text.
 */
#include "syntax/language.h"

#include <gtest/gtest.h>

namespace syntax = orv::syntax;
using syntax::LanguageId;

// A whole file name is tried first, in exact case, then the lower-cased extension, then PlainText.
// "src/MAIN.RS" matches no name, so RS becomes rs and gives Rust. "Makefile.am" is not the name
// "Makefile", and am is unknown, so it ends as PlainText.
TEST(LanguageDetection, PathEdgeCases)
{
    const struct {
        std::string_view path;
        LanguageId language;
    } cases[] = {
        {"src/MAIN.RS", LanguageId::Rust},  // extension lower-cased
        {"lib/query.Sql", LanguageId::Sql},
        {"Dockerfile", LanguageId::Bash},       // extensionless names of their own
        {"dockerfile", LanguageId::PlainText},  // ... exact case only
        {"Makefile", LanguageId::Bash},
        {"justfile", LanguageId::Bash},
        {"Makefile.am", LanguageId::PlainText},  // unknown extension wins over the name
        {"Dockerfile.dev", LanguageId::PlainText},
        {"prod.env", LanguageId::Bash},
        {".env", LanguageId::PlainText},  // a leading dot is no extension
        {".bashrc", LanguageId::Bash},    // file names come before extensions
        {"home/.zprofile", LanguageId::Bash},
        {"go.mod", LanguageId::Go},
        {"Cargo.lock", LanguageId::Toml},
        {"Package.swift", LanguageId::Swift},
        {"package.swift", LanguageId::Swift},  // by extension
        {"README", LanguageId::Markdown},
        {"readme", LanguageId::PlainText},
        {"notes.", LanguageId::PlainText},  // empty extension
        {"Makefile.", LanguageId::PlainText},
        {"src/..", LanguageId::PlainText},  // parent-folder component
        {"/", LanguageId::PlainText},
        {"", LanguageId::PlainText},
        {"src/main.rs/", LanguageId::Rust},  // trailing separator
        {"archive.tar.gz", LanguageId::PlainText},
        {"component.TSX", LanguageId::Tsx},
        {"index.mjs", LanguageId::JavaScript},
        {"page.phtml", LanguageId::Php},
        {"view.erb", LanguageId::Ruby},
        {"Gemfile", LanguageId::Ruby},
        {"x.h", LanguageId::C},
        {"x.hpp", LanguageId::Cpp},
        {"a.zem", LanguageId::Zemlang},
        {"fix.patch", LanguageId::Diff},
        {"app.webmanifest", LanguageId::Json},
        {"caf\xC3\xA9.py", LanguageId::Python},
        {"bad\xFF.py", LanguageId::PlainText},  // not UTF-8: treated as absent
    };
    for (const auto& c : cases)
        EXPECT_EQ(syntax::language_for_path(std::string(c.path)), c.language) << c.path;
}

// Leading blanks are skipped, the first word is cut at a blank, comma or brace, and it is matched
// against aliases without regard to case. "py,linenums" is cut to "py" and gives Python; "{.rust}"
// leaves an empty word and gives nothing.
TEST(LanguageDetection, FenceNames)
{
    const struct {
        std::string_view info;
        std::optional<LanguageId> language;
    } cases[] = {
        {"  Rust {.numberLines}", LanguageId::Rust},
        {"py,linenums", LanguageId::Python},
        {"", std::nullopt},
        {" \t \u3000", std::nullopt},  // Unicode blanks only
        {"\u00A0rust\u2003", LanguageId::Rust},
        {"{.rust}", std::nullopt},  // a brace first names nothing
        {"JSON5", LanguageId::Json},
        {"phponly", std::nullopt},  // injection-only language has no alias
        {"C++", LanguageId::Cpp},
        {"golang", LanguageId::Go},
        {"objc", std::nullopt},  // neither extensions nor names count
        {"rs", LanguageId::Rust},
        {"Python", LanguageId::Python},
        {"shell-session", LanguageId::Bash},
        {"ts", LanguageId::TypeScript},
        {"tsx", LanguageId::Tsx},
        {"zem", LanguageId::Zemlang},
        {"diff", LanguageId::Diff},
        {"plain", LanguageId::PlainText},
        {"Plain Text", LanguageId::PlainText},  // the first word is the alias "plain"
        {"rust,ignore", LanguageId::Rust},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syntax::language_for_name(c.info), c.language) << c.info;
}

// Each language's row must be reachable through its own id. Adding a language means adding its row
// in enum order and updating the totals and the picker position checked here.
TEST(LanguageTable, RowsFollowIdOrder)
{
    ASSERT_EQ(syntax::LANGUAGES.size(), 24u);
    for (std::size_t value = 0; value < syntax::language_count; ++value) {
        const auto id = static_cast<LanguageId>(value);
        const auto& row = syntax::spec(id);
        // PhpOnly has no row of its own and gets the Plain Text row, whose id differs, so its name
        // is compared instead.
        if (id == LanguageId::PhpOnly)
            EXPECT_EQ(row.name, "Plain Text");
        else
            EXPECT_EQ(row.id, id) << syntax::debug_name(id);
    }
    EXPECT_EQ(syntax::spec(LanguageId::PlainText).name, "Plain Text");
    // Ids beyond the table must also yield Plain Text, which requires a bounds check before the 24
    // rows are indexed.
    EXPECT_EQ(syntax::spec(static_cast<LanguageId>(25)).name, "Plain Text");
    EXPECT_EQ(syntax::spec(static_cast<LanguageId>(200)).name, "Plain Text");
    EXPECT_EQ(syntax::spec(LanguageId::Bash).name, "Shell");
    EXPECT_EQ(syntax::spec(LanguageId::Diff).name, "Diff");
    EXPECT_EQ(syntax::debug_name(LanguageId::MarkdownInline), "MarkdownInline");

    const auto picker = syntax::picker_languages();
    // The 24 rows less Markdown Inline leave 23. PhpOnly can't appear, as it has no row.
    ASSERT_EQ(picker.size(), 23u);
    EXPECT_EQ(picker.front()->name, "Plain Text");
    EXPECT_EQ(picker[11]->name, "JSON");  // Markdown Inline skipped
    EXPECT_EQ(picker.back()->name, "Diff");
}

TEST(LanguageTable, EditingColumns)
{
    // Joining the opening characters into one string checks both the set and its order in a single
    // comparison.
    const auto opens = [](LanguageId id) {
        std::string text;
        for (const auto& pair : syntax::spec(id).pairs)
            text += pair.open;
        return text;
    };
    const auto triggers = [](LanguageId id) {
        std::string text;
        // The ~ closes each trigger, which makes spaces and boundaries visible: " do~" shows that
        // the leading space belongs to the trigger. A language without triggers gives an empty
        // string.
        for (const auto trigger : syntax::spec(id).indent_triggers)
            text += std::string(trigger) + "~";
        return text;
    };
    // The apostrophe pairs in Rust, Tsx and Html but not in Plain Text or Markdown, and Markdown
    // pairs its emphasis marks instead of double quotes.
    EXPECT_EQ(opens(LanguageId::PlainText), "([{\"");
    EXPECT_EQ(opens(LanguageId::Rust), "([{\"'");
    EXPECT_EQ(opens(LanguageId::Tsx), "([{\"'`");
    EXPECT_EQ(opens(LanguageId::Markdown), "([{`*_");
    EXPECT_EQ(opens(LanguageId::Html), "([{\"'<");
    EXPECT_EQ(syntax::spec(LanguageId::Html).pairs.back().close, ">");
    EXPECT_EQ(triggers(LanguageId::Ruby), "{~(~[~ do~|~ then~else~begin~rescue~ensure~");
    EXPECT_EQ(triggers(LanguageId::Zemlang), "{~(~[~|~ then~else~begin~rescue~ensure~");
    EXPECT_EQ(triggers(LanguageId::Python), ":~{~(~[~");
    EXPECT_EQ(triggers(LanguageId::Bash), "{~(~ do~ then~else~");
    EXPECT_EQ(triggers(LanguageId::Diff), "");
    // The trailing space is part of the stored marker.
    EXPECT_EQ(syntax::spec(LanguageId::Sql).line_comment, "-- ");
    // nullopt means the language has no line comment, which differs from an empty marker.
    EXPECT_EQ(syntax::spec(LanguageId::Markdown).line_comment, std::nullopt);
    EXPECT_EQ(syntax::spec(LanguageId::Python).block_comment->open, "\"\"\"");
    EXPECT_EQ(syntax::spec(LanguageId::Ruby).block_comment->close, "=end");
    EXPECT_FALSE(syntax::spec(LanguageId::Zemlang).block_comment);
    EXPECT_FALSE(syntax::spec(LanguageId::Diff).line_comment);
}

// A capture's key can depend on the language: "float" becomes "number" for Sql but stays "float"
// for Rust. Others are renamed for more than one language, as "escape" is, and "keyword.function"
// passes through unchanged. nullopt means the capture has no theme key; "localvar" shows that this
// covers names that merely begin with "local", with no dot needed.
TEST(ThemeKeys, CaptureNames)
{
    const struct {
        LanguageId language;
        std::string_view capture;
        std::optional<std::string_view> key;
    } cases[] = {
        {LanguageId::Sql, "float", "number"},
        {LanguageId::Rust, "float", "float"},
        {LanguageId::Sql, "field", "property"},
        {LanguageId::Sql, "parameter", "variable.parameter"},
        {LanguageId::Sql, "conditional", "keyword.conditional"},
        {LanguageId::Sql, "storageclass", "keyword.storage"},
        {LanguageId::Go, "field", "field"},
        {LanguageId::Rust, "injection.content", std::nullopt},
        {LanguageId::Rust, "local.scope", std::nullopt},
        {LanguageId::Rust, "localvar", std::nullopt},
        {LanguageId::Rust, "spell", std::nullopt},
        {LanguageId::Markdown, "none", std::nullopt},
        {LanguageId::Rust, "conceal", std::nullopt},
        {LanguageId::Rust, "text.literal", "text.literal"},
        {LanguageId::Rust, "escape", "string.escape"},
        {LanguageId::Sql, "escape", "string.escape"},
        {LanguageId::Go, "string.special.regex", "string.regex"},
        {LanguageId::Rust, "variable.member", "property"},
        {LanguageId::Rust, "comment.documentation", "comment.doc"},
        {LanguageId::Markdown, "text.uri", "link_uri"},
        {LanguageId::MarkdownInline, "text.strong", "emphasis.strong"},
        {LanguageId::Css, "keyframes", "keyword"},
        {LanguageId::Rust, "keyword.function", "keyword.function"},
    };
    // The message carries the language as well as the capture, because the same capture appears in
    // several rows with different results.
    for (const auto& c : cases)
        EXPECT_EQ(syntax::theme_key_for_capture(c.language, c.capture), c.key)
            << syntax::debug_name(c.language) << " " << c.capture;
}
