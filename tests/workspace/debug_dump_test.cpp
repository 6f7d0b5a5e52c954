/*
 * Checks the JSON snapshot of a window's state that debug_dump_to writes to a file. Most tests
 * bring a window into a known state, dump it into a temporary folder and read the file back. Two
 * compare the whole text, which pins key order, indentation and escaping along with the values.
 * The others look at single parts of the dump: the branch line, a path that is not UTF-8, and the
 * target that the action takes from ORV_DEBUG_DUMP.
 */
#include "workspace/debug_dump.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions.h"
#include "base/json_name.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "workspace/git_host.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WorkspaceWindow;

// Binary mode keeps the bytes as they were written, which the exact comparisons below need. A file
// that cannot be opened gives an empty string and no error, so it shows up as a mismatch in the
// caller.
std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DebugDump, ColoursInTheirRecordForm)
{
    struct Case {
        theme::Hsla color;
        const char* text;
    };
    // Whole numbers keep a decimal point (2 becomes "2.0"), and a saturation of 2 is printed
    // without being clamped. The third hue needs the shortest digits that restore the float:
    // widened to double first, it would print as 0.3333333432674408.
    const Case cases[] = {
        {{0.6f, 0.1f, 0.12f, 1.0f}, "Hsla { h: 0.6, s: 0.1, l: 0.12, a: 1.0 }"},
        {{0, 0, 0, 0.5f}, "Hsla { h: 0.0, s: 0.0, l: 0.0, a: 0.5 }"},
        {{0.33333334f, 2, 0.125f, 0}, "Hsla { h: 0.33333334, s: 2.0, l: 0.125, a: 0.0 }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hsla_text(c.color), c.text);
}

// Holds the window by reference, so the window has to be declared first and outlive it. Each dump
// goes to the same dump.json, so a later call in a test must replace the earlier text.
struct Dumping {
    WorkspaceWindow& w;
    std::string dump()
    {
        const auto path = w.dir.path() / "dump.json";
        w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.debug_dump_to(path, *w.window, cx); });
        return read(path);
    }
    // The expected lines follow whatever theme the test window has, so a different default does
    // not break the comparisons. The name goes in without JSON escaping, so this holds only for
    // names without quotes or backslashes.
    std::string theme_lines() const
    {
        const auto& theme = *w.app.global<settings::Settings>().theme();
        return "  \"theme\": \"" + theme.name + "\",\n  \"theme_background\": \"" + hsla_text(theme.background) +
               "\",\n";
    }
};

TEST(DebugDump, AnEmptyPane)
{
    WorkspaceWindow w;
    Dumping d{w};
    // Fixes how absence is written: null for the active item, the modal's query, the branch and
    // the editor, empty arrays for the lists and an empty string for the update. No newline
    // follows the last brace.
    EXPECT_EQ(d.dump(), "{\n"
                        "  \"reviews\": [],\n"
                        "  \"requests\": [],\n" +
                            d.theme_lines() +
                            "  \"previews\": [],\n"
                            "  \"panes\": 1,\n"
                            "  \"items\": [],\n"
                            "  \"active\": null,\n"
                            "  \"modal_query\": null,\n"
                            "  \"sidebar\": true,\n"
                            "  \"branch\": null,\n"
                            "  \"editor\": null,\n"
                            "  \"toasts\": [],\n"
                            "  \"update\": \"\"\n"
                            "}");
    struct stat info {};
    // The dump can hold the text of unsaved editors, so only the owner may read or write the file.
    // The mask strips the file type bits that st_mode also carries.
    ASSERT_EQ(::stat((w.dir.path() / "dump.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DebugDump, AnUntitledEditorWithTwoSelectionsAToastAndAQuery)
{
    WorkspaceWindow w;
    Dumping d{w};
    w.fill(0, "A");
    const auto editor = w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.new_file(*w.window, cx); });
    editor.update(w.app, [](editor::Editor& state, editor::Editor::Cx& cx) {
        state.insert("one two\n", cx);
        // In "one two\n" the first selection covers "one" forwards and the second covers "two"
        // backwards, from 7 to 4. The dump must keep that direction; sorting the ends would turn
        // it into 4 and 7.
        state.select(std::vector<text::Selection>{{std::nullopt, 0, 3}, {std::nullopt, 7, 4}}, 1, cx);
    });
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("Saved \"x\"", false, cx); });
    EXPECT_EQ(d.dump(), "{\n"
                        "  \"reviews\": [],\n"
                        "  \"requests\": [],\n" +
                            d.theme_lines() +
                            "  \"previews\": [],\n"
                            "  \"panes\": 1,\n"
                            "  \"items\": [\n"
                            "    \"A\",\n"
                            "    \"untitled\"\n"
                            "  ],\n"
                            "  \"active\": \"untitled\",\n"
                            "  \"modal_query\": null,\n"
                            "  \"sidebar\": true,\n"
                            "  \"branch\": null,\n"
                            "  \"editor\": {\n"
                            "    \"text\": \"one two\\n\",\n"
                            "    \"selections\": [\n"
                            "      {\n"
                            "        \"anchor\": 0,\n"
                            "        \"head\": 3\n"
                            "      },\n"
                            "      {\n"
                            "        \"anchor\": 7,\n"
                            "        \"head\": 4\n"
                            "      }\n"
                            "    ],\n"
                            "    \"scroll_line\": 0,\n"
                            "    \"dirty\": true,\n"
                            "    \"search\": \"\",\n"
                            "    \"matches\": 0,\n"
                            "    \"focused\": true,\n"
                            "    \"path\": null\n"
                            "  },\n"
                            "  \"toasts\": [\n"
                            "    \"Saved \\\"x\\\"\"\n"
                            "  ],\n"
                            "  \"update\": \"\"\n"
                            "}");

    // The picker's query is the modal's; the editor behind it no longer has the focus.
    w.act(act::editor::GoToLine{});
    // The typed keys are meant for the picker, so the action that opens it has to come first;
    // otherwise they would land in the editor.
    w.app.simulate_typing(*w.window, "1:2");
    w.app.run_until_parked();
    const auto dump = d.dump();
    EXPECT_NE(dump.find("  \"modal_query\": \"1:2\",\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    \"focused\": false,\n"), std::string::npos) << dump;
}

TEST(DebugDump, AFilePathThatIsNotUtf8ReadsBackExactly)
{
    WorkspaceWindow w;
    Dumping d{w};
    // In UTF-8 the byte E9 must be followed by continuation bytes, but here a dot follows, so the
    // name is not valid text. The JSON parser rejects such bytes, so the dump has to carry an
    // encoded form that name_from_json turns back.
    w.add(0, w.editor_tab("caf\xE9.txt"));
    const auto dump = nlohmann::json::parse(d.dump());
    EXPECT_EQ(name_from_json(dump["editor"]["path"].get<std::string>()), (w.dir.path() / "caf\xE9.txt").string());
}

// The branch is the one the status bar shows, from the window's own repository refresh.
TEST(DebugDump, TheBranchOfTheWindowsRepository)
{
    const orv::test::GitConfigScope git_config;
    const auto repo = orv::test::Repo::init();
    repo.commit_file("a.txt", "one\n");
    const orv::test::TempDir outside;
    struct Case {
        const char* name;
        std::filesystem::path root;
        std::vector<std::string> checkout;
        const char* line;
    };
    // The cases share one repository and build on each other: the first creates "topic", the
    // second detaches the head from there. A detached head gives null, just as a folder without a
    // repository does.
    const Case cases[] = {
        {"on a branch", repo.root(), {"checkout", "-q", "-b", "topic"}, "  \"branch\": \"topic\",\n"},
        {"detached", repo.root(), {"checkout", "-q", "--detach"}, "  \"branch\": null,\n"},
        {"no repository", outside.path(), {}, "  \"branch\": null,\n"},
    };
    for (const auto& c : cases) {
        if (!c.checkout.empty())
            repo.git(c.checkout);
        test::GitWindow window(c.root, {c.root, false, false});
        // Written outside the repository, so that in the first two cases the dump does not become
        // an untracked file in it.
        const auto path = outside.path() / "dump.json";
        window.with([&](Workspace& ws, WorkspaceCx& cx) { ws.debug_dump_to(path, *window.window, cx); });
        const auto dump = read(path);
        EXPECT_NE(dump.find(c.line), std::string::npos) << c.name << "\n" << dump;
    }
}

TEST(DebugDump, TheActionWritesWhereTheEnvironmentSaysAndNowhereElse)
{
    WorkspaceWindow w;
    {
        // The parent folder does not exist. The action must neither create it nor raise a toast
        // about the failed write.
        const orv::test::ScopedEnv env("ORV_DEBUG_DUMP", (w.dir.path() / "missing" / "dump.json").string());
        w.act(act::app::DebugDump{});
        EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "missing"));
        EXPECT_TRUE(w.toast_texts().empty());
    }
    {
        const orv::test::ScopedEnv env("ORV_DEBUG_DUMP", (w.dir.path() / "dump.json").string());
        w.act(act::app::DebugDump{});
        // The opening bytes are enough to show that the dump went to this path; the full text is
        // compared in the tests above.
        EXPECT_TRUE(read(w.dir.path() / "dump.json").starts_with("{\n  \"reviews\": []"));
    }
    // Covers a variable inherited from the shell that runs the tests: it has to be unset here, or
    // the action would write to that path.
    const orv::test::ScopedEnv env("ORV_DEBUG_DUMP");
    env.unset();
    w.act(act::app::DebugDump{});
    // The single entry is the dump.json of the second block, so neither the failed write nor the
    // action without a variable left anything in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.dir.path()), {}), 1);
}

}  // namespace
}  // namespace orv::workspace
