/*
 * Tests the file that carries open windows across an update restart: its JSON form, the capture of
 * windows, writing and rewriting, the shell helper that starts the new program, and the restore.
 * The fixture gives a test its own recovery folder, named by an environment variable, and opens
 * workspace windows in a test app. Capture tests compare a one-line summary of a window. Restore
 * tests write a session by hand or save a real one, call restore_path, and let the app settle
 * before reading the windows. Refusals are checked by listing the folder before and after.
 */
#include "updater/session/session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "about/about.h"
#include "application/app_fixture.h"
#include "support/scoped_env.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "updater/release/release.h"
#include "workspace/loading/loading.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

namespace orv::updater::session {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace pane = orv::workspace::pane;
using workspace::Workspace;
using workspace::WorkspaceCx;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives empty text and no
// error, so tests that depend on existence check it separately.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Everything in the folder with its content, to show that a refused restore changed nothing.
std::map<std::string, std::string> listing(const fs::path& folder)
{
    // A sorted map makes two listings comparable whatever order the system returns the entries in.
    // Folders are marked, not entered.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return out;
}

// Windows opened as the program opens them, over a recovery folder of the test's own.
struct Sessions : test::AppFixture {
    // Declared before env, as members are initialised in declaration order and the variable takes
    // its value from this path.
    fs::path recovery = folder("recovery");
    test::ScopedEnv env{"ORV_RECOVERY_DIR", recovery.string()};

    Sessions()
    {
        ::chmod(recovery.c_str(), 0700);
        auto& services = app.set_global(workspace::WorkspaceServices{});
        services.windows = std::make_shared<WorkspaceWindows>();
        services.workspaces = [](const fw::App& a) {
            std::vector<fw::Entity<Workspace>> out;
            for (const auto* window : a.windows())
                if (auto found = workspace_of(window->id(), a))
                    out.push_back(std::move(*found));
            return out;
        };
    }

    fw::WindowId open(std::optional<fs::path> root, std::vector<fs::path> files = {},
                      std::optional<workspace::GitTrustScope> trust = std::nullopt)
    {
        // The scope is worked out before root is moved into the call on the next line. An explicit
        // trust replaces the default completely.
        auto scope = trust ? *trust : default_trust(root);
        auto opened = open_workspace_window_with_focus(std::move(root), files, std::nullopt, scope, true, app);
        app.run_until_parked();
        return opened.value();
    }
    fw::Entity<Workspace> workspace(fw::WindowId window) const { return *workspace_of(window, app); }
    // Runs f inside an update of the window's workspace, then lets the app settle, so that work
    // queued by f is done when this returns.
    template <class F>
    void with(fw::WindowId window, F f)
    {
        workspace(window).update(app, [&](Workspace& state, WorkspaceCx& cx) { f(state, *app.window(window), cx); });
        app.run_until_parked();
    }
    fw::Entity<editor::Editor> active_editor(fw::WindowId window) const
    {
        return *workspace(window).read(app).active_editor(app);
    }
    void type(const fw::Entity<editor::Editor>& editor, std::string_view text)
    {
        editor.update(app, [&](editor::Editor& state, editor::Editor::Cx& cx) { state.insert(text, cx); });
        app.run_until_parked();
    }
    fw::Entity<editor::Editor> new_file(fw::WindowId window)
    {
        std::optional<fw::Entity<editor::Editor>> made;
        with(window, [&](Workspace& state, fw::Window& w, WorkspaceCx& cx) { made = state.new_file(w, cx); });
        return *made;
    }
    void add_tab(fw::WindowId window, pane::ItemView view)
    {
        with(window, [&](Workspace& state, fw::Window&, WorkspaceCx& cx) {
            state.active_pane().update(cx, [&](workspace::Pane& p, workspace::Pane::Cx& pcx) {
                p.add_item(std::move(view), pane::Focus::Yes, pcx);
            });
        });
    }
    // A tab still reading its file, which never finishes.
    void add_loading(fw::WindowId window, const fs::path& path, std::optional<recovery::Snapshot> snapshot)
    {
        auto focus = app.window(window)->focus_handle();
        auto loading = app.new_entity<workspace::LoadingFile>([&](fw::Context<workspace::LoadingFile>&) {
            return workspace::LoadingFile(path, std::nullopt, std::move(snapshot), focus);
        });
        add_tab(window, pane::ItemView::create(pane::Item::of(pane::ItemKind::Loading, loading)));
    }
    // source names the editor being previewed, and reading tells capture whether the view takes
    // that editor's place or stands beside it. The last two capture cases use one value each.
    void add_preview(fw::WindowId window, const fw::Entity<editor::Editor>& source, bool reading)
    {
        auto focus = app.window(window)->focus_handle();
        pane::ItemFacts facts;
        facts.reading = reading;
        facts.source = source;
        auto view = app.new_entity<workspace::test::TestView>([&](auto&) {
            return workspace::test::TestView{"preview", focus, facts};
        });
        add_tab(window, pane::ItemView::create(pane::Item::of(pane::ItemKind::MarkdownPreview, view)));
    }
    SavedWindow captured(fw::WindowId window) const { return capture(workspace(window).read(app), app); }

    // The session file as the restart leaves it: written, kept, named in the recovery folder.
    fs::path saved_session()
    {
        // keep() is what makes the file outlive its handle. Without it the file would be deleted
        // when the handle goes out of scope, before a test could restore it.
        auto file = save(app);
        EXPECT_TRUE(file.has_value()) << file.error().message;
        return file->keep();
    }
    // Writes a session made by hand instead of a captured one. The default name begins with the
    // prefix that restore_path asks for, and the file lies directly in the recovery folder, which
    // is its other condition.
    fs::path session_file(const SavedSession& session, const std::string& name = ".orv-update-session-test01")
    {
        const auto path = recovery / name;
        write_file(path, to_json(session).value());
        return path;
    }
    std::size_t window_count() const { return workspaces().size(); }
    std::vector<fw::Entity<Workspace>> workspaces() const
    {
        return app.global<workspace::WorkspaceServices>().workspaces(app);
    }
    // Every editor's text in the window, in pane and tab order, with its title.
    std::vector<std::string> texts(fw::WindowId window) const
    {
        std::vector<std::string> out;
        for (const auto& p : workspace(window).read(app).panes())
            for (const auto& tab : p.read(app).items())
                if (const auto editor = tab.item.file_editor(app))
                    out.push_back(editor->read(app).title() + "=" + editor->read(app).buffer().text().to_string());
        return out;
    }
};

// "files=a.txt snapshots=untitled:''@null clean=1": what the session says of a window.
std::string summary(const SavedWindow& window)
{
    // Only the last part of each path is kept, so the expected strings do not depend on where the
    // temporary folder is. Clean buffers are given as a number only.
    std::string out = "files=";
    for (std::size_t i = 0; i < window.files.size(); ++i)
        out += (i ? "," : "") + window.files[i].filename().string();
    out += " snapshots=";
    for (std::size_t i = 0; i < window.snapshots.size(); ++i) {
        const auto& s = window.snapshots[i];
        out += (i ? "," : "") + (s.path ? s.path->filename().string() : std::string("untitled")) + ":'" + s.text +
               "'@" + (s.project_root ? s.project_root->filename().string() : std::string("null"));
    }
    out += " clean=" + std::to_string(window.clean_buffers.size());
    return out;
}

// The two fixed values at the end are crlf and base, false and empty text, as the JSON test below
// shows. An owner of nullopt makes a snapshot that is known by its key alone.
recovery::Snapshot snapshot(std::string key, std::optional<std::string> owner, std::string text,
                            std::optional<fs::path> path = std::nullopt,
                            std::optional<fs::path> project_root = std::nullopt)
{
    return {std::move(key), std::move(owner), std::move(path), std::move(project_root), std::move(text), false, ""};
}

// ---- the records ----

TEST(RequestedPath, TakesTheValueOfTheFirstOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> path;
    };
    // The first option wins, so /t.json is ignored. What follows the option is taken as it stands:
    // in the last case "--foreground" becomes the path though it looks like an option. No option
    // at all is success with no path, not an error.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"a", "b"}, std::nullopt},
        {{"--restore-update-session", "/s.json", "--restore-update-session", "/t.json"}, "/s.json"},
        {{"a", "--restore-update-session", "--foreground"}, "--foreground"},
    };
    for (const auto& c : cases) {
        const auto path = requested_path(c.arguments);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, c.path);
    }
}

TEST(RequestedPath, AFinalOptionLacksItsPath)
{
    // Differs from an absent option: here the call itself fails, so a caller can tell the two
    // apart.
    const auto path = requested_path({"a", "--restore-update-session"});
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message, "Missing update session path");
}

TEST(SessionJson, IsCompactInTheFixedOrderAndReadsBack)
{
    SavedSession session;
    SavedWindow window;
    // The names hold what can go wrong in writing: a space, a tab and quotes that JSON has to
    // escape, and a leading dash.
    window.root = "/p/q r";
    window.files = {"/p/q r/a\t\"b\".txt", "/p/q r/-c"};
    window.snapshots = {snapshot("k1", "o1", "unsaved\n", "/p/q r/-c", "/p/q r"), snapshot("k2", std::nullopt, "x")};
    window.git_trust_required = true;
    window.trusted_git_root = "/p";
    window.trusted_git_root_exact = true;
    window.clean_buffers = {{"k3", "o3"}};
    // The empty second window shows that absent values are written as null and empty lists as [],
    // so no key is left out of the output.
    session.windows = {window, SavedWindow{}};
    session.release_notes = ReleaseNotes{"0.13", "# New\n"};
    const auto json = to_json(session);
    ASSERT_TRUE(json.has_value()) << json.error().message;
    EXPECT_EQ(
        *json,
        R"({"windows":[{"root":"/p/q r","files":["/p/q r/a\t\"b\".txt","/p/q r/-c"],"snapshots":[)"
        R"({"key":"k1","owner":"o1","path":"/p/q r/-c","project_root":"/p/q r","text":"unsaved\n","crlf":false,"base":""},)"
        R"({"key":"k2","owner":null,"path":null,"project_root":null,"text":"x","crlf":false,"base":""}],)"
        R"("git_trust_required":true,"trusted_git_root":"/p","trusted_git_root_exact":true,)"
        R"("clean_buffers":[{"key":"k3","owner":"o3"}]},)"
        R"({"root":null,"files":[],"snapshots":[],"git_trust_required":false,"trusted_git_root":null,)"
        R"("trusted_git_root_exact":false,"clean_buffers":[]}],"release_notes":{"version":"0.13","markdown":"# New\n"}})");
    const auto read = parse(*json);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, session);
}

TEST(SessionJson, ReadsWhatItMustAndRefusesTheRest)
{
    const std::string window = R"({"files":[],"snapshots":[]})";
    struct Case {
        std::string json;
        std::optional<std::string> error;  // none: it reads
    };
    // In the array form fields go by position. The nested example unpacks as the session, its
    // windows, then one window with root null, files ["/a"] and its snapshots, where the seven
    // values are key, owner, path, project_root, text, crlf and base. A null crlf is accepted
    // there. A repeated key is refused even when both values agree, as with the two null
    // release_notes.
    const Case cases[] = {
        // Unknown keys at every level, keys left out, the array form.
        {R"({"extra":{"a":[1,{"b":null}]},"windows":[{"files":["/a"],"snapshots":[{"key":"k","text":"t","base":"",)"
         R"("more":1}],"clean_buffers":[{"key":"k2","owner":"o","why":0}],"x":true}],"release_notes":null})",
         std::nullopt},
        {R"({"windows":[]})", std::nullopt},
        {R"([[[null,["/a"],[["k",null,null,null,"t",null,""]]]]])", std::nullopt},
        {"{\"windows\":[]} \t\r\n", std::nullopt},
        {R"({"release_notes":null})", "missing field `windows`"},
        {R"({"windows":[{"snapshots":[]}]})", "missing field `files`"},
        {R"({"windows":[{"files":[]}]})", "missing field `snapshots`"},
        {R"({"windows":[{"files":[],"snapshots":[{"key":"k","base":""}]}]})", "missing field `text`"},
        {R"({"windows":[{"files":[],"snapshots":[],"clean_buffers":[{"key":"k"}]}]})", "missing field `owner`"},
        {R"({"windows":[],"release_notes":{"version":"0.12"}})", "missing field `markdown`"},
        {R"({"windows":[],"windows":[]})", "duplicate field `windows`"},
        {"{\"windows\":[" + window + "],\"release_notes\":null,\"release_notes\":null}",
         "duplicate field `release_notes`"},
        {R"({"windows":[{"files":[],"files":[],"snapshots":[]}]})", "duplicate field `files`"},
        {R"({"windows":[{"files":[],"snapshots":[{"key":"k","text":"t","text":"u","base":""}]}]})",
         "duplicate field `text`"},
        {R"({"windows":[]} x)", "more text follows the value"},
        {R"({"windows":[{"files":[1],"snapshots":[]}]})", "expected a string"},
    };
    for (const auto& c : cases) {
        const auto read = parse(c.json);
        if (!c.error) {
            EXPECT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
            continue;
        }
        ASSERT_FALSE(read.has_value()) << c.json;
        EXPECT_NE(read.error().message.find(*c.error), std::string::npos) << c.json << ": " << read.error().message;
    }
}

TEST(SessionJson, AHostileFileIsRefusedWithoutExhaustingTheStack)
{
    // A million open brackets would need a million nested calls in a parser that recurses without
    // a limit. They are placed as the whole text, as the value of windows, under an unknown key of
    // the session and under an unknown key of a window, so values that are skipped must be bounded
    // too.
    const std::string nested(1'000'000, '[');
    for (const auto& json : {nested, R"({"windows":)" + nested, R"({"windows":[],"extra":)" + nested,
                             R"({"windows":[{"files":[],"snapshots":[],"extra":)" + nested}) {
        const auto read = parse(json);
        EXPECT_FALSE(read.has_value()) << json.substr(0, 60);
    }
    // The brackets are never closed, so a plain syntax error would also be a refusal. The message
    // proves that the depth stopped the reading.
    const auto unknown = parse(R"({"windows":[],"extra":)" + nested);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().message.find("nests deeper"), std::string::npos) << unknown.error().message;
    // A session just longer than the limit, whatever follows its object, is not read.
    std::string padded = R"({"windows":[]})";
    // One byte over the limit is refused and the exact limit is read. The padding is only spaces,
    // which parse accepts after the object, so length alone makes the difference.
    padded.resize(max_bytes + 1, ' ');
    EXPECT_FALSE(parse(padded).has_value());
    padded.resize(max_bytes);
    EXPECT_TRUE(parse(padded).has_value());
}

// ---- capturing windows ----

TEST(SessionCapture, EachWindowGivesItsFilesUnsavedAndCleanBuffers)
{
    struct Case {
        std::string name;
        std::function<fw::WindowId(Sessions&)> make;
        std::string expected;
    };
    const Case cases[] = {
        {"an untitled editor nobody typed into, without a root",
         [](Sessions& s) {
             // The empty buffer is still captured: it has no path among the files, so the snapshot
             // is what keeps the tab.
             const auto window = s.open(std::nullopt);
             s.new_file(window);
             return window;
         },
         "files= snapshots=untitled:''@null clean=0"},
        {"a clean file and an unsaved one under a root",
         [](Sessions& s) {
             // b.txt is opened last and so is the active one. Its content is "text" and a newline,
             // and typing goes in at the start, hence 'new text'. Both paths stay in files, and
             // a.txt makes up the one clean buffer.
             const auto window = s.open(s.folder("p"), {s.file("p/a.txt"), s.file("p/b.txt")});
             s.type(s.active_editor(window), "new ");
             return window;
         },
         "files=a.txt,b.txt snapshots=b.txt:'new text\n'@p clean=1"},
        {"one clean file in two panes",
         [](Sessions& s) {
             // The path is listed once, while both editors count as clean buffers, each with its
             // own entry.
             const auto window = s.open(s.folder("p"), {s.file("p/a.txt")});
             s.with(window, [&](Workspace& w, fw::Window& fw_window, WorkspaceCx& cx) {
                 w.split(w.active_pane(), pane::SplitDirection::Right, cx);
                 (void)w.open_file_with(s.file("p/a.txt"), std::nullopt, std::nullopt, fw_window, cx);
             });
             return window;
         },
         "files=a.txt snapshots= clean=2"},
        {"one unsaved file in two panes",
         [](Sessions& s) {
             // The edit shows once as a snapshot though two tabs have the file open, and the
             // second tab does not count as clean.
             const auto window = s.open(s.folder("p"), {s.file("p/a.txt")});
             s.type(s.active_editor(window), "x");
             s.with(window, [&](Workspace& w, fw::Window& fw_window, WorkspaceCx& cx) {
                 w.split(w.active_pane(), pane::SplitDirection::Right, cx);
                 (void)w.open_file_with(s.file("p/a.txt"), std::nullopt, std::nullopt, fw_window, cx);
             });
             return window;
         },
         "files=a.txt snapshots=a.txt:'xtext\n'@p clean=0"},
        {"a loading tab with a snapshot of its own, beside one of a clean editor's and one of an unsaved editor's",
         [](Sessions& s) {
             const auto window = s.open(s.folder("p"), {s.file("p/a.txt"), s.file("p/b.txt")});
             s.type(s.active_editor(window), "y");
             const auto& clean = s.workspace(window).read(s.app).panes()[0].read(s.app).items()[0];
             // Key and owner together name a buffer. The snapshot at d.txt has the identity of the
             // clean editor and the one at e.txt that of the unsaved editor, so the editors' own
             // state wins and both stale texts are dropped. The one at c.txt matches no editor and
             // is kept. All six paths remain in files.
             const auto a = clean.item.file_editor(s.app)->read(s.app).recovery_key();
             const auto a_owner = clean.item.file_editor(s.app)->read(s.app).recovery_owner();
             const auto b = s.active_editor(window).read(s.app).recovery_key();
             const auto b_owner = s.active_editor(window).read(s.app).recovery_owner();
             s.add_loading(window, s.file("p/c.txt"), snapshot("kc", "oc", "pending c", s.file("p/c.txt")));
             s.add_loading(window, s.file("p/d.txt"), snapshot(a, a_owner, "stale a"));
             s.add_loading(window, s.file("p/e.txt"), snapshot(b, b_owner, "stale b"));
             // The same key under another owner is another buffer.
             s.add_loading(window, s.file("p/f.txt"), snapshot(b, "other", "other b"));
             return window;
         },
         "files=a.txt,b.txt,c.txt,d.txt,e.txt,f.txt snapshots=b.txt:'ytext\n'@p,c.txt:'pending c'@null,"
         "untitled:'other b'@null clean=1"},
        {"a legacy snapshot of a loading tab matches a clean buffer by its owner name",
         [](Sessions& s) {
             const auto window = s.open(s.folder("p"), {s.file("p/a.txt")});
             // A snapshot without an owner is matched as if its owner were "legacy-" plus its key,
             // here "legacy-ka". It therefore meets the clean editor's identity, and "old" is
             // dropped.
             s.active_editor(window).update(s.app, [](editor::Editor& e, auto&) {
                 e.set_recovery_identity({"ka", "legacy-ka"});
             });
             s.add_loading(window, s.file("p/a.txt"), snapshot("ka", std::nullopt, "old"));
             return window;
         },
         "files=a.txt snapshots= clean=1"},
        {"a reading view stands for its unsaved editor",
         [](Sessions& s) {
             const auto window = s.open(std::nullopt);
             const auto editor = s.new_file(window);
             s.type(editor, "read me");
             // The editor's own tab is taken out first, so its text can reach the session only
             // through the preview's source. The local handle is what the preview is then given.
             s.with(window, [&](Workspace& w, fw::Window&, WorkspaceCx& cx) {
                 w.active_pane().update(
                     cx, [](workspace::Pane& p, workspace::Pane::Cx& pcx) { (void)p.take_item(p.active(), pcx); });
             });
             s.add_preview(window, editor, true);
             return window;
         },
         "files= snapshots=untitled:'read me'@null clean=0"},
        {"a preview beside its editor adds nothing",
         [](Sessions& s) {
             const auto window = s.open(s.folder("p"), {s.file("p/a.md")});
             // With reading false the editor's own tab accounts for the buffer, and the clean
             // count stays at 1 instead of 2.
             s.add_preview(window, s.active_editor(window), false);
             return window;
         },
         "files=a.md snapshots= clean=1"},
    };
    for (const auto& c : cases) {
        Sessions sessions;
        const auto window = c.make(sessions);
        EXPECT_EQ(summary(sessions.captured(window)), c.expected) << c.name;
    }
}

TEST(SessionCapture, TheWindowsTrustIsCopied)
{
    Sessions s;
    const auto root = s.folder("p");
    // The scope's values are the trusted folder, whether trust is still required, and whether it
    // is exact. The folder is "sub" below the root and not the root itself, so a capture that
    // copied the window's root instead would show.
    const auto window = s.open(root, {}, workspace::GitTrustScope{root / "sub", false, true});
    const auto saved = s.captured(window);
    EXPECT_EQ(saved.root, root);
    EXPECT_FALSE(saved.git_trust_required);
    EXPECT_EQ(saved.trusted_git_root, root / "sub");
    EXPECT_TRUE(saved.trusted_git_root_exact);
    const auto untrusted = s.captured(s.open(root, {}, workspace::GitTrustScope{std::nullopt, true, false}));
    EXPECT_TRUE(untrusted.git_trust_required);
    EXPECT_EQ(untrusted.trusted_git_root, std::nullopt);
}

// ---- writing the file ----

TEST(SessionSave, WithoutWorkspaceWindowsTheFileHoldsNoWindows)
{
    Sessions s;
    // The about window is open but has no workspace, so the app has one window and the session
    // none. Saving still succeeds and gives a complete file.
    about::open(s.app);
    s.app.run_until_parked();
    ASSERT_EQ(s.app.windows().size(), 1u);
    auto file = save(s.app);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(read_file(file->path()), R"({"windows":[],"release_notes":null})");
}

TEST(SessionSave, CreatesAPrivateFileThatGoesWithItsHandleUnlessKept)
{
    Sessions s;
    // With the folder gone, save has to create it, and the mode 0700 checked below is then its own
    // doing and not the fixture's.
    fs::remove(s.recovery);
    s.open(std::nullopt);
    fs::path dropped;
    {
        auto file = save(s.app);
        ASSERT_TRUE(file.has_value()) << file.error().message;
        dropped = file->path();
        const auto name = dropped.filename().string();
        ASSERT_EQ(name.size(), std::string(name_prefix).size() + 6) << name;
        EXPECT_TRUE(name.starts_with(name_prefix)) << name;
        EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(c) != 0; })) << name;
        EXPECT_EQ(dropped.parent_path(), s.recovery);
        struct stat info {};
        ASSERT_EQ(::stat(dropped.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(s.recovery.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(fs::exists(dropped));
    // A handle moved away from deletes nothing; the one it moved to still owns the file.
    std::optional<SessionFile> holder;
    {
        auto file = save(s.app);
        ASSERT_TRUE(file.has_value()) << file.error().message;
        // The moved-from handle goes out of scope right after this, and that must not delete what
        // holder now owns.
        holder.emplace(std::move(*file));
    }
    EXPECT_TRUE(fs::exists(holder->path()));
    const auto held = holder->path();
    holder.reset();
    EXPECT_FALSE(fs::exists(held));
    const auto kept = s.saved_session();
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_NE(kept, dropped);
}

TEST(SessionSave, ARefusedPathFailsTheWrite)
{
    Sessions s;
    const auto root = s.folder("p");
    // The byte E9 followed by a dot is not valid UTF-8, though Linux accepts it in a name. JSON
    // text cannot carry it, so save fails as a whole instead of recording a path that would not
    // lead back to the file.
    const auto odd = root / "caf\xE9.txt";
    write_file(odd, "text\n");
    s.open(root, {odd});
    const auto file = save(s.app);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message, "path contains invalid UTF-8 characters");
}

TEST(SessionRewrite, PutsUnsavedBuffersInTheStoreAndDropsCleanOnesFiles)
{
    Sessions s;
    const auto root = s.folder("p");
    const auto window = s.open(root, {s.file("p/a.txt"), s.file("p/b.txt")});
    const auto& clean = *s.workspace(window).read(s.app).panes()[0].read(s.app).items()[0].item.file_editor(s.app);
    const auto& clean_state = clean.read(s.app);
    // The path of a recovery file follows from key and owner. A leftover file is put there for the
    // clean editor, and saving must remove it, or a later start could offer its old text as
    // unsaved work.
    const auto stale = recovery::file_for(clean_state.recovery_key(), clean_state.recovery_owner()).value();
    ASSERT_TRUE(recovery::write_with_trace(
        snapshot(clean_state.recovery_key(), clean_state.recovery_owner(), "left by a crash", s.file("p/a.txt"), root),
        std::nullopt, recovery::take_ticket(), 0, std::nullopt));
    ASSERT_TRUE(fs::exists(stale));
    s.type(s.active_editor(window), "unsaved ");
    const auto& unsaved = s.active_editor(window).read(s.app);
    const auto written = recovery::file_for(unsaved.recovery_key(), unsaved.recovery_owner()).value();
    // Typing may already have stored this buffer. Removing the file makes its presence after the
    // save the work of save alone.
    fs::remove(written);

    const auto session = s.saved_session();
    EXPECT_FALSE(fs::exists(stale));
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(recovery::parse(read_file(written)).value().text, "unsaved text\n");
    const auto read = parse(read_file(session)).value();
    ASSERT_EQ(read.windows.size(), 1u);
    EXPECT_EQ(read.windows[0].snapshots[0].text, "unsaved text\n");
}

TEST(SessionRewrite, ASecondShorterWriteLeavesExactlyItsOwnBytes)
{
    Sessions s;
    const auto window = s.open(std::nullopt);
    const auto editor = s.new_file(window);
    s.type(editor, std::string(100'000, 'x'));
    auto file = save(s.app);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    const auto first = fs::file_size(file->path());
    s.with(window, [](Workspace& w, fw::Window&, WorkspaceCx& cx) {
        // Taking the tab out leaves the window with nothing to save, so the second session is far
        // shorter than the first with its 100,000 letters.
        w.active_pane().update(
            cx, [](workspace::Pane& p, workspace::Pane::Cx& pcx) { (void)p.take_item(p.active(), pcx); });
    });
    const ReleaseNotes notes{"0.13", "Faster."};
    ASSERT_TRUE(rewrite(*file, notes, s.app).has_value());
    const auto bytes = read_file(file->path());
    EXPECT_LT(bytes.size(), first);
    // Comparing all bytes shows that no tail of the longer text is left behind, which would make
    // the JSON unreadable.
    EXPECT_EQ(bytes, to_json(SavedSession{{SavedWindow{}}, notes}).value());
}

TEST(SessionRewrite, TheLimitIsExactAndABiggerSessionStillReachesTheStore)
{
    Sessions s;
    const auto window = s.open(std::nullopt);
    const auto editor = s.new_file(window);
    s.type(editor, "a");
    auto file = save(s.app);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    // This size already counts the first "a". Adding max_bytes - small letters brings the file to
    // exactly max_bytes, and the next single letter goes over.
    const auto small = fs::file_size(file->path());
    // Plain letters are written as they are, so each one adds a byte.
    s.type(editor, std::string(max_bytes - small, 'a'));
    ASSERT_TRUE(rewrite(*file, std::nullopt, s.app).has_value());
    EXPECT_EQ(fs::file_size(file->path()), max_bytes);

    s.type(editor, "b");
    // The refusal concerns the session file alone: the buffer's text still goes to its recovery
    // file.
    const auto refused = rewrite(*file, std::nullopt, s.app);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Unsaved buffers are too large for an update restart. Save them first");
    const auto& state = editor.read(s.app);
    const auto stored = recovery::file_for(state.recovery_key(), state.recovery_owner()).value();
    const auto text = recovery::parse(read_file(stored)).value().text;
    // One letter at the start, max_bytes - small in the middle and the final "b" make max_bytes -
    // small + 2.
    EXPECT_EQ(text.size(), max_bytes - small + 2);
    EXPECT_TRUE(text.ends_with("ab"));
}

// ---- the restart helper ----

TEST(SessionLaunch, TheHelperArgumentsInTheirOrder)
{
    // With sh -c the word after the script is $0, so orv-restart is only a name and 4242 is $1.
    // The script shifts that away, polls with kill -0, which sends no signal, and then execs what
    // remains: the program, the option and the session path. The quotes around $@ keep "/opt/my
    // orv/src/orv" in one piece.
    const std::string script =
        R"(parent=$1; shift; while kill -0 "$parent" 2>/dev/null; do sleep 0.1; done; exec "$@")";
    EXPECT_EQ(script.size(), 84u);
    EXPECT_EQ(helper_arguments({}, 4242, "/opt/my orv/src/orv", "/r/.orv-update-session-abc123"),
              (std::vector<std::string>{"/bin/sh", "-c", script, "orv-restart", "4242", "/opt/my orv/src/orv",
                                        "--restore-update-session", "/r/.orv-update-session-abc123"}));
}

SessionFile session_in(const fs::path& folder)
{
    const auto path = folder / ".orv-update-session-launch";
    // The file stays empty, as the launch tests look only at its path and whether it exists. The
    // returned handle owns it and deletes it unless it is kept.
    files::UniqueFd descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(descriptor.valid());
    return SessionFile(std::move(descriptor), path);
}

TEST(SessionLaunch, TheHelperWaitsForTheQuittingProcessThenRunsTheNewProgram)
{
    test::TempDir temp;
    // The script below writes to a temporary name and renames it to this one, so once this file
    // exists it is complete. The script reads its stream targets before it redirects its own
    // output, otherwise the second would name the output file.
    const auto out = temp.path() / "ran";
    // The new program tells its arguments, its process group and where its streams go.
    const auto program = temp.write("new orv", R"(#!/bin/sh
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
{ printf '%s\n' "$@"; cut -d' ' -f5 /proc/$$/stat; echo "$streams"; } > "$0.tmp"
mv "$0.tmp" "$(dirname "$0")/ran"
)");
    fs::permissions(program, fs::perms(0755));
    std::vector<std::string> sleep_argv{"sleep", "60"};
    auto sleep_pointers = test::spawn_array(sleep_argv);
    pid_t quitting = 0;
    ASSERT_EQ(::posix_spawnp(&quitting, "sleep", nullptr, nullptr, sleep_pointers.data(), environ), 0);

    auto session = session_in(temp.path());
    const auto path = session.path();
    const auto launched = launch(program, std::move(session), {"/bin/sh", quitting});
    ASSERT_TRUE(launched.has_value()) << launched.error().message;
    EXPECT_EQ(*launched, path);
    EXPECT_TRUE(fs::exists(path));
    // The helper's own parent, this test, lives on; only the end of the quitting process counts.
    EXPECT_FALSE(fs::exists(out));
    ::kill(quitting, SIGKILL);
    ::waitpid(quitting, nullptr, 0);
    // Waits up to 30 seconds in steps of 10 ms, as the helper itself looks only every 0.1 s. The
    // waitpid above matters: a killed child that has not been reaped still answers kill -0, and
    // the helper would go on waiting.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(out));
    const auto lines = read_file(out);
    const auto group = std::to_string(::getpgrp()) + "\n";
    EXPECT_TRUE(lines.starts_with("--restore-update-session\n" + path.string() + "\n")) << lines;
    EXPECT_TRUE(lines.ends_with("/dev/null\n/dev/null\n/dev/null\n")) << lines;
    EXPECT_EQ(lines.find("\n" + group), std::string::npos) << "the helper shares this process group: " << lines;
}

TEST(SessionLaunch, AHelperThatCannotStartDeletesTheSession)
{
    test::TempDir temp;
    auto session = session_in(temp.path());
    const auto path = session.path();
    // The shell does not exist, so starting fails. The session was moved into launch, and its file
    // goes with the handle because no successor will read it.
    const auto launched = launch("/opt/orv/src/orv", std::move(session), {temp.path() / "no shell", std::nullopt});
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().outermost(), "Could not start the update restart helper");
    EXPECT_FALSE(fs::exists(path));
}

// ---- restoring ----

TEST(SessionTrust, ARestoredWindowAsksAgainOrTrustsWhatItTrusted)
{
    Sessions s;
    const auto t = s.folder("t");
    const auto r = s.folder("r");
    s.folder("t/x");
    struct Case {
        bool required;
        std::optional<fs::path> trusted;
        std::optional<fs::path> root;
        bool exact;
        workspace::GitTrustScope expected;
    };
    // Required trust wins over all else and gives an empty scope. Otherwise the trusted folder is
    // used, and failing that the window's root. Paths are resolved: t/./x/.. becomes t. The exact
    // flag carries over only with a trusted folder, so the row with r/../r and exact true still
    // yields the root with exact false.
    const Case cases[] = {
        {true, t, r, true, {std::nullopt, true, false}},
        {true, std::nullopt, std::nullopt, false, {std::nullopt, true, false}},
        {false, t / "." / "x" / "..", r, true, {t, false, true}},
        {false, t, std::nullopt, false, {t, false, false}},
        {false, std::nullopt, r / ".." / "r", true, {r, false, false}},
        {false, std::nullopt, std::nullopt, true, {std::nullopt, false, false}},
    };
    for (const auto& c : cases) {
        SavedWindow window;
        window.git_trust_required = c.required;
        window.trusted_git_root = c.trusted;
        window.root = c.root;
        window.trusted_git_root_exact = c.exact;
        EXPECT_EQ(trust_of(window), c.expected);
    }
}

TEST(SessionRestore, RefusesAPathThatIsNoSessionOfTheRecoveryFolder)
{
    Sessions s;
    const auto elsewhere = s.folder("elsewhere");
    // Each file misses one condition: this one has a good name in the wrong folder, the next lies
    // in the right folder under a wrong name.
    write_file(elsewhere / ".orv-update-session-abcdef", to_json({}).value());
    write_file(s.recovery / "session-abcdef", to_json({}).value());
    const auto before = listing(s.recovery);
    // A path ending in .. names a folder, even with a good session name before it, and "/" has no
    // file name at all.
    const fs::path paths[] = {
        elsewhere / ".orv-update-session-abcdef",
        s.recovery / "session-abcdef",
        s.recovery / "..",
        s.recovery / ".orv-update-session-abcdef" / "..",
        "/",
    };
    for (const auto& path : paths) {
        const auto restored = restore_path(path, false, s.app);
        ASSERT_FALSE(restored.has_value()) << path;
        EXPECT_EQ(restored.error().message, "Invalid update session path") << path;
    }
    EXPECT_EQ(listing(s.recovery), before);
    EXPECT_TRUE(fs::exists(elsewhere / ".orv-update-session-abcdef"));
    EXPECT_EQ(s.window_count(), 0u);
}

TEST(SessionRestore, RefusesAKeyThatIsNoFileNameBeforeTouchingAnything)
{
    // The DEL character and the b are joined from two pieces because a hex escape takes in all the
    // hex digits that follow it, and b is one of them.
    const std::string keys[] = {"..", "", "a/b", "a:b", "a\\b", "a\nb", std::string("a\x7f") + "b", "."};
    for (const auto& key : keys) {
        // The bad value goes in turn into a snapshot's key, a snapshot's owner, a clean buffer's
        // key and a clean buffer's owner.
        for (int place = 0; place < 4; ++place) {
            Sessions s;
            // This is the recovery file of the good snapshot k with owner o, which comes before
            // the bad entry. A restore that checked entries while writing them would have replaced
            // "held" before it reached the bad one.
            write_file(s.recovery / "k--o.json", "held");
            SavedWindow window;
            window.files = {s.file("a.txt")};
            window.snapshots = {snapshot("k", "o", "text")};
            window.clean_buffers = {{"k2", "o2"}};
            if (place == 0)
                window.snapshots.push_back(snapshot(key, "o", "text"));
            else if (place == 1)
                window.snapshots.push_back(snapshot("k3", key, "text"));
            else if (place == 2)
                window.clean_buffers.push_back({key, "o"});
            else
                window.clean_buffers.push_back({"k4", key});
            const auto path = s.session_file({{window}, std::nullopt});
            const auto before = listing(s.recovery);
            const auto restored = restore_path(path, false, s.app);
            ASSERT_FALSE(restored.has_value());
            EXPECT_EQ(restored.error().message, "Invalid update session: a draft key is not a file name");
            EXPECT_EQ(listing(s.recovery), before);
            EXPECT_EQ(s.window_count(), 0u);
        }
    }
}

TEST(SessionRestore, AFolderReachedThroughALinkIsTheRecoveryFolder)
{
    Sessions s;
    const auto link = s.root() / "link";
    // The two paths differ as text but lead to the same folder, so the restore must compare
    // resolved folders.
    fs::create_directory_symlink(s.recovery, link);
    const auto path = s.session_file({});
    const auto restored = restore_path(link / path.filename(), false, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    EXPECT_FALSE(fs::exists(path));
}

TEST(SessionRestore, ReopensTheSavedWindowsWithTheirBuffersAndTrust)
{
    Sessions s;
    const auto p = s.folder("p");
    const auto q = s.folder("q");
    const auto first = s.open(p, {s.file("p/a.txt"), s.file("p/b.txt")});
    s.type(s.active_editor(first), "unsaved ");
    s.new_file(first);
    // new_file has made the untitled tab the active one, so this text goes there and not into
    // b.txt.
    s.type(s.active_editor(first), "draft");
    const auto second = s.open(q, {s.file("q/c.txt")}, workspace::GitTrustScope{std::nullopt, true, false});
    const auto session = s.saved_session();
    // workspaces() returns its list by value, so closing windows does not disturb the loop. The
    // session was saved before, with the windows still open.
    for (const auto& workspace : s.workspaces())
        s.app.close_window(workspace.read(s.app).window_id());
    s.app.run_until_parked();
    ASSERT_EQ(s.window_count(), 0u);
    (void)second;

    const auto restored = restore_path(session, false, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    s.app.run_until_parked();
    EXPECT_FALSE(fs::exists(session));
    const auto windows = s.workspaces();
    ASSERT_EQ(windows.size(), 2u);
    // The id returned is that of the first saved window, and the windows come back in their saved
    // order.
    EXPECT_EQ(windows[0].read(s.app).window_id(), *restored);
    EXPECT_EQ(windows[0].read(s.app).root(), p);
    EXPECT_EQ(windows[1].read(s.app).root(), q);
    auto texts = s.texts(*restored);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"a.txt=text\n", "b.txt=unsaved text\n", "untitled=draft"}));
    EXPECT_EQ(s.texts(windows[1].read(s.app).window_id()), std::vector<std::string>{"c.txt=text\n"});
    EXPECT_EQ(windows[0].read(s.app).trust_scope(), (workspace::GitTrustScope{p, false, false}));
    EXPECT_EQ(windows[1].read(s.app).trust_scope(), (workspace::GitTrustScope{std::nullopt, true, false}));
}

TEST(SessionRestore, ARecoveryFileOfTheRootOutsideTheSessionIsOfferedOnce)
{
    Sessions s;
    const auto p = s.folder("p");
    const auto stray = snapshot("stray", "crashed", "from a crash", std::nullopt, p);
    ASSERT_TRUE(recovery::write_with_trace(stray, std::nullopt, recovery::take_ticket(), 0, std::nullopt));
    SavedWindow window;
    window.root = p;
    window.snapshots = {snapshot("mine", "me", "from the session", std::nullopt, p)};
    // The same window is saved twice. The session's own snapshot is expected in both and the stray
    // file in one only, which makes three texts in all.
    const auto path = s.session_file({{window, window}, std::nullopt});
    const auto restored = restore_path(path, false, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    s.app.run_until_parked();
    std::vector<std::string> texts;
    for (const auto& workspace : s.workspaces())
        for (const auto& text : s.texts(workspace.read(s.app).window_id()))
            texts.push_back(text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"untitled=from a crash", "untitled=from the session",
                                               "untitled=from the session"}));
}

TEST(SessionRestore, ALaterLaunchLeavesTheFilesOpenEditorsHold)
{
    Sessions s;
    const auto p = s.folder("p");
    const auto held = snapshot("held", "editor", "the editor's own", std::nullopt, p);
    ASSERT_TRUE(recovery::write_with_trace(held, std::nullopt, recovery::take_ticket(), 0, std::nullopt));
    // Stands for the file of a clean buffer held by an open editor; claiming it by hand takes the
    // place of that editor. The session below lists the same key and owner as clean, and the file
    // must survive that.
    write_file(s.recovery / "clean--editor.json", "a clean buffer's file");
    recovery::claim(s.recovery / "clean--editor.json");
    // The window takes the held snapshot over, which claims its file.
    s.open(p);
    const auto held_file = recovery::file_for("held", "editor").value();
    ASSERT_TRUE(recovery::is_claimed("held", "editor"));
    const auto held_bytes = read_file(held_file);

    SavedWindow window;
    window.root = p;
    window.snapshots = {snapshot("held", "editor", "the session's copy", std::nullopt, p)};
    window.clean_buffers = {{"clean", "editor"}};
    const auto path = s.session_file({{window}, std::nullopt});
    const auto restored = restore_path(path, true, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    s.app.run_until_parked();
    // The open editor's file is not overwritten. The session's text is stored under the same key
    // with another owner, in a second file whose name also starts with held--, so both texts
    // survive.
    EXPECT_EQ(read_file(held_file), held_bytes);
    EXPECT_TRUE(fs::exists(s.recovery / "clean--editor.json"));
    std::vector<std::string> copies;
    for (const auto& [name, text] : listing(s.recovery))
        if (name.starts_with("held--") && name != "held--editor.json")
            copies.push_back(recovery::parse(text).value().text);
    EXPECT_EQ(copies, std::vector<std::string>{"the session's copy"});
    EXPECT_EQ(s.texts(*restored), std::vector<std::string>{"untitled=the session's copy"});
}

TEST(SessionRestore, ASnapshotThatCannotBeWrittenOpensNothingAndKeepsTheFile)
{
    Sessions s;
    // A folder with content stands where the snapshot's file should go. It can be neither opened
    // for writing nor replaced by renaming a file over it, so the write fails.
    fs::create_directory(s.recovery / "k--o.json");
    write_file(s.recovery / "k--o.json" / "inside", "");
    SavedWindow window;
    window.snapshots = {snapshot("k", "o", "text")};
    const auto path = s.session_file({{window}, std::nullopt});
    const auto restored = restore_path(path, false, s.app);
    EXPECT_FALSE(restored.has_value());
    EXPECT_EQ(s.app.windows().size(), 0u);
    // The session file still holds the text that could not be stored elsewhere, so it must not be
    // deleted.
    EXPECT_TRUE(fs::exists(path));
}

TEST(SessionRestore, ReleaseNotesOfThisVersionShowOnceInTheFirstWindow)
{
    const std::string version(release::program_version);
    struct Case {
        ReleaseNotes notes;
        bool shown;
    };
    // The version is compared as exact text, so the program's own version with ".0" added does not
    // match. Notes made of whitespace alone are not shown either.
    const Case cases[] = {
        {{version, "# What is new\n"}, true},
        {{"0.99", "# What is new\n"}, false},
        {{version + ".0", "# What is new\n"}, false},
        {{version, " \n\t\r\n"}, false},
    };
    for (const auto& c : cases) {
        Sessions s;
        // A session without windows still opens one window, whether or not there are notes to show
        // in it.
        const auto path = s.session_file({{}, c.notes});
        const auto restored = restore_path(path, false, s.app);
        ASSERT_TRUE(restored.has_value()) << restored.error().message;
        s.app.run_until_parked();
        ASSERT_EQ(s.window_count(), 1u);
        const auto texts = s.texts(*restored);
        if (c.shown)
            EXPECT_EQ(texts, std::vector<std::string>{"Orv " + version + " release notes=# What is new\n"});
        else
            EXPECT_TRUE(texts.empty()) << c.notes.version;
    }
}

// Opens windows as the program does and, after the first, puts a folder with content where the
// session file was, so that the file can no longer be deleted.
class BlockingWindows final : public workspace::WindowOpener {
public:
    explicit BlockingWindows(fs::path session) : m_session(std::move(session)) {}
    void open_recovery_window_in_background(std::optional<fs::path>, workspace::GitTrustScope,
                                            std::vector<recovery::Snapshot>, fw::App&) override
    {
    }
    Result<fw::WindowId> open_window(std::optional<fs::path> root, const std::vector<fs::path>& files,
                                     std::optional<std::vector<recovery::Snapshot>> snapshots,
                                     workspace::GitTrustScope trust, bool focus, fw::App& app) override
    {
        // The swap is made before the window opens, so it is in place when restore_path comes to
        // delete the session. One call per object is assumed: remove throws on a folder that has
        // content, which is what a second call would find.
        fs::remove(m_session);
        fs::create_directory(m_session);
        write_file(m_session / "inside", "");
        return m_windows.open_window(std::move(root), files, std::move(snapshots), std::move(trust), focus, app);
    }

private:
    fs::path m_session;
    WorkspaceWindows m_windows;
};

TEST(SessionRestore, ASessionFileThatStaysDoesNotFailTheOpenWindows)
{
    Sessions s;
    SavedWindow window;
    window.root = s.folder("p");
    const auto path = s.session_file({{window}, ReleaseNotes{std::string(release::program_version), "Notes"}});
    s.app.global<workspace::WorkspaceServices>().windows = std::make_shared<BlockingWindows>(path);
    const auto restored = restore_path(path, false, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    s.app.run_until_parked();
    EXPECT_EQ(s.window_count(), 1u);
    // The window was saved without files or snapshots, so the one text is the release notes, shown
    // although the session could not be deleted.
    EXPECT_EQ(s.texts(*restored).size(), 1u);
}

TEST(SessionRestore, ASessionRestoredOnceOnlyBringsAWindowForward)
{
    Sessions s;
    SavedWindow window;
    window.root = s.folder("p");
    window.snapshots = {snapshot("k", "o", "once")};
    const auto path = s.session_file({{window}, std::nullopt});
    const auto bytes = read_file(path);
    const auto restored = restore_path(path, false, s.app);
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    s.app.run_until_parked();
    ASSERT_FALSE(fs::exists(path));
    // As the restart's second successor finds it when the first could not delete it.
    write_file(path, bytes);
    const auto again = restore_path(path, true, s.app);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    s.app.run_until_parked();
    // The second restore gives the id of the window that is already open and adds neither a window
    // nor a tab, so the text "once" is not doubled.
    EXPECT_EQ(*again, *restored);
    EXPECT_EQ(s.window_count(), 1u);
    EXPECT_EQ(s.texts(*restored), std::vector<std::string>{"untitled=once"});
}

}  // namespace
}  // namespace orv::updater::session
