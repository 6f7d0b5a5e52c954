/*
 * Checks the parser for typed line and column positions, the go-to-line picker built on it and the
 * language picker. The parser is tested with plain strings. The pickers are driven by typing into
 * a real test window, and the results are read back from the editor's selection, the picker's
 * notice and the window's modal. The helper Pickers opens files, sends keys and reads the caret
 * for these tests.
 */
#include "workspace/goto_line.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WorkspaceWindow;
using Editor = fw::Entity<editor::Editor>;

TEST(ParseLineCol, AcceptedAndAbsentForms)
{
    struct Case {
        const char* text;
        std::optional<LineColumn> expected;
    };
    const Case cases[] = {
        {"42", LineColumn{42, std::nullopt}},
        {"  42 \t", LineColumn{42, std::nullopt}},
        {"+42", LineColumn{42, std::nullopt}},
        {"42:7", LineColumn{42, 7}},
        {"42 : 7", LineColumn{42, 7}},
        {"42:", LineColumn{42, std::nullopt}},
        {"42:x", LineColumn{42, std::nullopt}},
        {"42:7:9", LineColumn{42, 7}},
        {"42:-1", LineColumn{42, std::nullopt}},
        {"42:99999999999999999999999", LineColumn{42, std::nullopt}},
        {"0", LineColumn{0, std::nullopt}},
        {"\u300042\u3000", LineColumn{42, std::nullopt}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {":7", std::nullopt},
        {"x", std::nullopt},
        {"-3", std::nullopt},
        {"4 2", std::nullopt},
        {"+", std::nullopt},
        {"++4", std::nullopt},
        {"+-4", std::nullopt},
        {"4x", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_line_col(c.text), c.expected) << '"' << c.text << '"';
}

struct Pickers {
    WorkspaceWindow& w;

    Editor open(const std::string& name, std::string_view text)
    {
        // The file is written to the window's own folder and opened through the workspace, so it
        // is the active editor afterwards; the result is taken without a check.
        const auto path = w.dir.write(name, text);
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx);
        });
        return *w.state().active_editor(w.app);
    }
    const picker::Picker* shown() const
    {
        // Null when no modal is open and also when the modal is not a picker.
        const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
        return modal ? &modal->view().read(w.app) : nullptr;
    }
    // Needs an open picker, since shown() is used unchecked.
    std::string placeholder() const { return shown()->query_editor().read(w.app).placeholder().value_or(""); }
    text::Selection selection(const Editor& editor) const { return editor.read(w.app).selections().primary(); }
    // The caret as 1-based line and byte column.
    std::pair<std::uint64_t, std::uint64_t> caret(const Editor& editor) const
    {
        const auto& rope = editor.read(w.app).buffer().text();
        const auto point = rope.offset_to_point(selection(editor).head);
        // Points count from zero, so one is added to both parts.
        return {point.row + 1, point.column + 1};
    }
    void type(std::string_view text)
    {
        w.app.simulate_typing(*w.window, text);
        w.app.run_until_parked();
    }
    void keys(std::string_view keys)
    {
        w.app.simulate_keystrokes(*w.window, keys);
        w.app.run_until_parked();
    }
};

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "    line " + std::to_string(i) + "\n";
    return text;
}

TEST(GoToLine, TheCaretFollowsTheQueryAndComesBackWhenItStopsParsing)
{
    WorkspaceWindow w;
    Pickers p{w};
    const auto editor = p.open("a.txt", numbered_lines(120));
    editor.update(w.app, [](editor::Editor& state, auto&) {
        state.set_selections({text::Selection{std::nullopt, 20, 23}}, 0);
        state.view().top_line = 1;
    });
    w.act(act::editor::GoToLine{});
    ASSERT_TRUE(p.shown());
    // 120 lines and the empty one after the last break.
    EXPECT_EQ(p.placeholder(), "Go to line (1\u2013121) or line:column");
    EXPECT_EQ(p.shown()->notice(), "Line 3, column 2");

    p.type("12:5");
    EXPECT_EQ(p.caret(editor), (std::pair<std::uint64_t, std::uint64_t>{12, 5}));
    p.keys("backspace backspace");
    EXPECT_EQ(p.caret(editor), (std::pair<std::uint64_t, std::uint64_t>{12, 5}));  // "12" goes to its first non-blank
    // The query is now empty and no longer parses, which restores the whole selection and the
    // scroll position from before the picker opened.
    p.keys("backspace backspace");
    EXPECT_EQ(p.selection(editor), (text::Selection{std::nullopt, 20, 23}));
    EXPECT_EQ(editor.read(w.app).view().top_line, 1u);

    // "x" does not parse: Enter moves nothing and closes the picker.
    p.type("x");
    p.keys("enter");
    EXPECT_FALSE(p.shown());
    EXPECT_EQ(p.selection(editor), (text::Selection{std::nullopt, 20, 23}));

    // A line past the end goes to the last; Enter keeps the place.
    w.act(act::editor::GoToLine{});
    p.type("500");
    p.keys("enter");
    EXPECT_FALSE(p.shown());
    EXPECT_EQ(p.caret(editor).first, 121u);
}

TEST(GoToLine, TogglesAndCountsTheLineAfterAFinalBreak)
{
    WorkspaceWindow w;
    Pickers p{w};
    // Nothing to do without an editor.
    w.act(act::editor::GoToLine{});
    EXPECT_FALSE(p.shown());

    p.open("ten.txt", numbered_lines(10));
    w.act(act::editor::GoToLine{});
    EXPECT_EQ(p.placeholder(), "Go to line (1\u201311) or line:column");
    // The empty list says nothing: the notice is the hint.
    EXPECT_EQ(w.window->dump_layout("picker").find("No matches"), std::string::npos);
    // The same action closes the picker that it opened.
    w.act(act::editor::GoToLine{});
    EXPECT_FALSE(p.shown());

    // Over the language picker it closes that picker and opens nothing.
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.language_picker(*w.window, cx); });
    ASSERT_TRUE(p.shown());
    w.act(act::editor::GoToLine{});
    EXPECT_FALSE(p.shown());
}

TEST(LanguagePicker, ListsTheLanguagesAndSetsTheEditorsOwn)
{
    WorkspaceWindow w;
    Pickers p{w};
    const auto editor = p.open("notes.txt", "# title\n");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.language_picker(*w.window, cx); });
    ASSERT_TRUE(p.shown());
    EXPECT_EQ(p.placeholder(), "Select language");
    const auto& items = p.shown()->items();
    ASSERT_EQ(items.size(), 23u);
    std::vector<std::string> current;
    for (const auto& item : items) {
        // The inline grammar is no choice for a file, so it must not be offered.
        EXPECT_NE(item.label, "Markdown Inline");
        if (item.detail == "current")
            current.push_back(item.label);
    }
    // Exactly one row is marked as current, and for a .txt file it is plain text.
    EXPECT_EQ(current, std::vector<std::string>{std::string(syntax::spec(syntax::LanguageId::PlainText).name)});
    EXPECT_EQ(items[0].icon, "lang-txt");

    p.type("Markdown");
    p.keys("enter");
    EXPECT_FALSE(p.shown());
    EXPECT_EQ(editor.read(w.app).language(), syntax::LanguageId::Markdown);
    EXPECT_EQ(editor.read(w.app).buffer().path(), normalize(w.dir.path() / "notes.txt"));
    // Choosing a language changes neither the path nor the text, so the buffer does not count as
    // modified.
    EXPECT_FALSE(editor.read(w.app).buffer().modified());
}

}  // namespace
}  // namespace orv::workspace
