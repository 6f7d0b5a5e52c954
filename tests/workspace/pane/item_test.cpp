/*
 * Checks what an Item reports for its tab: title, icon, path, dirty state and focus handle.
 * Item::of pairs a kind with a test view whose ItemFacts supply the data, while Item::editor wraps
 * an editor directly. The answers are read through the app at the time of the call, so an item
 * made earlier shows later changes to its editor.
 */
#include "workspace/pane/item.h"

#include <gtest/gtest.h>

#include "workspace/pane_host.h"

namespace orv::workspace::pane {
namespace {

using test::open_editor;
using test::PaneWindow;

TEST(Item, EachKindAnswersForItsTab)
{
    PaneWindow w(1);
    auto source = w.file_editor("notes.md");
    // An editor without a file, so the preview row built on it expects the title "Preview:
    // untitled" and no path.
    auto untitled = open_editor(w.app, *w.window, text::Buffer(""), syntax::LanguageId::Python, "o");
    // Facts that a row leaves out keep their defaults. Titles use the last path component, so
    // "/src/lib/parse.rs" gives "History: parse.rs" and "/", which has none, gives "History: "
    // with nothing after it. A history tab reports no path even though it has a history_path,
    // because a path marks a tab that stands for a file or its preview.
    const struct {
        ItemKind kind;
        ItemFacts facts;
        std::string title;
        std::string_view icon;
        std::optional<std::filesystem::path> path;
        bool dirty;
    } cases[] = {
        {ItemKind::Loading, {.loading_path = "/src/main.rs"}, "main.rs", "lang-rs", "/src/main.rs", false},
        {ItemKind::Loading,
         {.loading_path = "/src/main.rs", .recovered = RecoveredSnapshot{"k", "o"}},
         "main.rs",
         "lang-rs",
         "/src/main.rs",
         true},
        {ItemKind::MarkdownPreview,
         {.source = source},
         "Preview: notes.md",
         "preview",
         w.dir.path() / "notes.md",
         false},
        {ItemKind::MarkdownPreview,
         {.reading = true, .source = source},
         "Preview: notes.md",
         "book-open",
         w.dir.path() / "notes.md",
         false},
        {ItemKind::MarkdownPreview, {.source = untitled}, "Preview: untitled", "preview", std::nullopt, false},
        {ItemKind::DiffView, {.diff_title = "Uncommitted changes"}, "Uncommitted changes", "diff", std::nullopt, false},
        {ItemKind::RequestList, {}, "Pull Requests", "pr", std::nullopt, false},
        {ItemKind::RequestList, {.merge_requests = true}, "Merge Requests", "pr", std::nullopt, false},
        {ItemKind::KeymapView, {}, "Keymap", "keymap", std::nullopt, false},
        {ItemKind::ProjectSearch, {}, "Search", "search", std::nullopt, false},
        {ItemKind::Locations, {}, "Locations", "tree", std::nullopt, false},
        {ItemKind::Worktrees, {}, "Worktrees", "branch", std::nullopt, false},
        {ItemKind::FileHistory,
         {.history_path = "/src/lib/parse.rs"},
         "History: parse.rs",
         "clock",
         std::nullopt,
         false},
        {ItemKind::FileHistory, {.history_path = "/"}, "History: ", "clock", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto view = w.test_view("v", c.facts);
        const auto item = Item::of(c.kind, view);
        EXPECT_EQ(item.title(w.app), c.title);
        EXPECT_EQ(item.icon(w.app), c.icon) << c.title;
        EXPECT_EQ(item.path(w.app), c.path) << c.title;
        EXPECT_EQ(item.is_dirty(w.app), c.dirty) << c.title;
        // The item must hand out the handle of its own view, since focusing a tab goes through it.
        EXPECT_EQ(item.focus_handle(w.app).id(), view.read(w.app).focus.id()) << c.title;
    }
}

TEST(Item, EditorTabsFollowTheirEditor)
{
    PaneWindow w(1);
    const auto editor = w.file_editor("main.rs");
    const auto tab = Item::editor(editor);
    EXPECT_EQ(tab.title(w.app), "main.rs");
    EXPECT_EQ(tab.icon(w.app), "lang-rs");
    EXPECT_EQ(tab.path(w.app), w.dir.path() / "main.rs");
    EXPECT_FALSE(tab.is_dirty(w.app));
    EXPECT_EQ(tab.focus_handle(w.app).id(), editor.read(w.app).focus_handle().id());
    // The tab is const and was clean above, so the change to dirty shows that it asks the editor
    // on each call and stores no copy.
    w.dirty(editor);
    EXPECT_TRUE(tab.is_dirty(w.app));

    // A reading view is dirty while its editor is; a split preview never is.
    const auto reading = Item::of(ItemKind::MarkdownPreview, w.test_view("r", {.reading = true, .source = editor}));
    // Both previews share the editor dirtied above, so the reading flag alone makes the
    // difference.
    const auto split = Item::of(ItemKind::MarkdownPreview, w.test_view("s", {.source = editor}));
    EXPECT_TRUE(reading.is_dirty(w.app));
    EXPECT_FALSE(split.is_dirty(w.app));
}

TEST(Item, UntitledEditorsTakeTheIconOfTheirLanguage)
{
    PaneWindow w(1);
    const struct {
        syntax::LanguageId language;
        std::string_view icon;
    } cases[] = {
        {syntax::LanguageId::PlainText, "lang-txt"},     {syntax::LanguageId::PhpOnly, "lang-php"},
        {syntax::LanguageId::MarkdownInline, "lang-md"}, {syntax::LanguageId::Bash, "lang-sh"},
        {syntax::LanguageId::Diff, "lang-diff"},
    };
    for (const auto& c : cases) {
        // With no file name to go by, the icon has to come from the language given here.
        const auto tab = Item::editor(open_editor(w.app, *w.window, text::Buffer(""), c.language, "o"));
        EXPECT_EQ(tab.title(w.app), "untitled");
        EXPECT_EQ(tab.icon(w.app), c.icon);
        EXPECT_EQ(tab.path(w.app), std::nullopt);
    }
}

TEST(Item, IdsKeepIncreasing)
{
    PaneWindow w(1);
    const auto first = w.editor_tab("a");
    const auto second = w.editor_tab("b");
    // Panes find tabs by id when replacing or dropping them, so a later tab must not repeat an
    // earlier id.
    EXPECT_GT(second.id, first.id);
}

}  // namespace
}  // namespace orv::workspace::pane
