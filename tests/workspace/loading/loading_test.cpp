/*
 * Follows a file from the request to open it to the editor that takes the place of its loading
 * tab. A request either yields an editor at once, when the window already shows the file, or
 * leaves a loading tab while a background job reads the disk and the foreground completes the
 * result. Tests that must act in between hold the background queue, run its jobs by hand, change
 * the disk or the workspace, and then release the queue. The same means serve to check failed
 * reads, recovery snapshots, moves and trashing during a load, and the trace that one opening
 * leaves.
 */
#include "workspace/loading/loading.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "actions.h"
#include "diagnostics/trace.h"
#include "files/io.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;
using test::WindowSetup;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;
using Editor = fw::Entity<editor::Editor>;

// The key is derived from the path, so a snapshot for a moved file has to be built anew from the
// new path. The base is the text that the window's ready-made file "a" has on disk; a test whose
// file holds something else can overwrite it.
recovery::Snapshot snapshot_of(const std::filesystem::path& path, std::string owner, std::string text)
{
    recovery::Snapshot s;
    s.key = recovery::key_for(path);
    s.owner = std::move(owner);
    s.path = path;
    s.text = std::move(text);
    s.base = "text\n";
    return s;
}

std::string text_of(const Editor& editor, const fw::App& app)
{
    const auto& buffer = editor.read(app).buffer();
    return buffer.text_in(0, buffer.text().size());
}

// A byte offset, not a count of characters: the expected numbers below count bytes.
std::uint64_t caret_of(const Editor& editor, const fw::App& app)
{
    return editor.read(app).selections().primary().head;
}

// Sends requests to one window and looks up its tabs. It holds a reference, so the window must
// outlive it.
struct Opening {
    WorkspaceWindow& w;

    // Empty when no editor can be shown at once: for a folder, and for a file that first has to be
    // read. Unless the background is held, the read has ended when this returns, and the editor is
    // then found through editor().
    std::optional<Editor> open(const std::filesystem::path& path, std::optional<OpenTarget> target = std::nullopt,
                               std::optional<recovery::Snapshot> snapshot = std::nullopt)
    {
        return w.with([&](Workspace& ws, WorkspaceCx& cx) {
            return ws.open_file_with(path, std::move(target), std::move(snapshot), *w.window, cx);
        });
    }
    // The reference points into the pane's own list, so it should be looked up again after the
    // tabs change.
    const pane::Item& tab(std::size_t pane_index, std::size_t index) const
    {
        return w.pane(pane_index).read(w.app).items().at(index).item;
    }
    // The tab must hold an editor: the optional is dereferenced unchecked, so the load has to be
    // complete by now.
    Editor editor(std::size_t pane_index, std::size_t index) const { return *tab(pane_index, index).as_editor(); }
    // The counterpart of editor(): valid while the tab is still loading or shows a failed read.
    fw::Entity<LoadingFile> loading(std::size_t pane_index, std::size_t index) const
    {
        return *loading_of(tab(pane_index, index));
    }
    // Types at the caret. In an untouched editor that is the start, so "unsaved " over "text\n"
    // gives "unsaved text\n".
    void dirty(const Editor& editor, std::string_view typed)
    {
        editor.update(w.app, [&](editor::Editor& state, editor::Editor::Cx& cx) { state.insert(typed, cx); });
        w.app.run_until_parked();
    }
};

// ---- the outcomes of one request ----

TEST(OpenFile, OutcomesByWhatTheWindowAlreadyShows)
{
    struct Case {
        const char* name;
        std::function<void(WorkspaceWindow&, Opening&)> run;
    };
    const Case cases[] = {
        {"a folder becomes the root and opens no tab",
         [](WorkspaceWindow& w, Opening& o) {
             const auto folder = normalize(w.dir.path()) / "project";
             std::filesystem::create_directories(folder);
             // The line target has no meaning for a folder and does not keep it from becoming the
             // root.
             EXPECT_FALSE(o.open(folder, target::Line{2, std::nullopt}));
             EXPECT_EQ(w.state().root(), folder);
             EXPECT_EQ(w.tabs(0), "");
         }},
        {"a tab of the active pane is activated, the snapshot applied before the target",
         [](WorkspaceWindow& w, Opening& o) {
             w.fill(0, "ab");
             const auto path = normalize(w.dir.path() / "a");
             const auto shown =
                 o.open(path, target::Line{3, std::nullopt}, snapshot_of(path, "owner-a", "x\ny\n  z\n"));
             ASSERT_TRUE(shown);
             EXPECT_EQ(w.tabs(0), "a* b");
             EXPECT_EQ(text_of(*shown, w.app), "x\ny\n  z\n");
             EXPECT_EQ(caret_of(*shown, w.app), 6u);  // line 3 of the snapshot's text, after its indent
             EXPECT_TRUE(w.window->is_focused(shown->read(w.app).focus_handle()));
         }},
        {"a second request while the file loads replaces the pending target",
         [](WorkspaceWindow& w, Opening& o) {
             const auto path = normalize(w.dir.write("f.txt", "one\ntwo\nthree\n"));
             // All three requests run in one callback, so the load cannot complete between them.
             w.with([&](Workspace& ws, WorkspaceCx& cx) {
                 EXPECT_FALSE(ws.open_file_with(path, target::Line{2, std::nullopt}, std::nullopt, *w.window, cx));
                 EXPECT_FALSE(ws.open_file_with(path, target::Line{3, std::nullopt}, std::nullopt, *w.window, cx));
                 EXPECT_FALSE(ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx));
             });
             EXPECT_EQ(w.tabs(0), "f.txt*");
             EXPECT_EQ(caret_of(o.editor(0, 0), w.app), 8u);
         }},
        {"a failed tab is replaced in place and keeps its target",
         [](WorkspaceWindow& w, Opening& o) {
             w.fill(0, "ab");
             // A new tab goes right after the active one. With "a" active it lands between the
             // two, where a replacement in place can be told from a tab added at the end.
             w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
             const auto path = normalize(w.dir.path()) / "late.txt";
             // The file does not exist yet, so the read fails and the tab stays with its error.
             o.open(path, target::Line{2, std::nullopt});
             EXPECT_EQ(w.tabs(0), "a late.txt* b");
             ASSERT_TRUE(o.loading(0, 1).read(w.app).error());
             w.dir.write("late.txt", "one\ntwo\n");
             // Leaves the failed tab first, so that the retry has to find it by its path and not
             // because it is active.
             w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(2, pane::Focus::Yes, cx); });
             o.open(path);
             EXPECT_EQ(w.tabs(0), "a late.txt* b");
             EXPECT_EQ(caret_of(o.editor(0, 1), w.app), 4u);
         }},
        {"a file shown in another pane opens at once over its unsaved text with its owner",
         [](WorkspaceWindow& w, Opening& o) {
             w.fill(0, "a");
             // Text that is in the buffer but not on disk: a second tab that read the file would
             // show "text\n".
             o.dirty(o.editor(0, 0), "unsaved ");
             w.split_right(1);
             const auto shown = o.open(normalize(w.dir.path() / "a"));
             ASSERT_TRUE(shown);
             EXPECT_EQ(w.layout(), (Strings{"a*", "a*"}));
             // Two editors over one buffer, each with a caret of its own, while text, owner and
             // modified state are shared.
             EXPECT_NE(*shown, o.editor(0, 0));
             EXPECT_EQ(text_of(*shown, w.app), "unsaved text\n");
             EXPECT_EQ(shown->read(w.app).recovery_owner(), "owner-a");
             EXPECT_TRUE(shown->read(w.app).buffer().modified());
         }},
        {"markdown-preview \"reading\" queues the reading view",
         [](WorkspaceWindow& w, Opening& o) {
             o.open(normalize(w.dir.write("notes.md", "# Notes\n")));
             ASSERT_TRUE(o.tab(0, 0).as_editor());
             // Applied by the next frame, the editor being focused.
             EXPECT_EQ(w.record->count("enter_reading_view"), 1u);
             // The queue must be empty again, or a later frame would enter the reading view a
             // second time.
             EXPECT_TRUE(w.state().deferred().preview_modes.empty());
         }},
        {"activate_open_path moves the zoom to the pane that shows the path",
         [](WorkspaceWindow& w, Opening&) {
             w.split_right(1);
             w.fill(1, "q");
             // Zooming acts on the active pane, so the first pane has to be made active before
             // zoom_pane.
             w.with([](Workspace& ws, WorkspaceCx& cx) { ws.set_active_pane(ws.center().panes().front(), cx); });
             w.with([](Workspace& ws, WorkspaceCx& cx) { ws.zoom_pane(cx); });
             ASSERT_EQ(w.state().zoomed(), w.pane(0));
             EXPECT_TRUE(
                 w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.activate_open_path(w.dir.path() / "q", cx); }));
             EXPECT_EQ(w.state().zoomed(), w.pane(1));
             EXPECT_EQ(w.active(), 1u);
             // No tab shows this path. The call reports false and does not start to open the file.
             EXPECT_FALSE(w.with(
                 [&](Workspace& ws, WorkspaceCx& cx) { return ws.activate_open_path(w.dir.path() / "missing", cx); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config::Config config;
        // Set for every case, though it matters to Markdown files alone; the other cases open
        // none.
        config.markdown_preview = config::MarkdownPreview::Reading;
        WorkspaceWindow w({.config = config});
        Opening o{w};
        c.run(w, o);
    }
}

// The window says once, as it opens, that a file is not UTF-8, and a save leaves the file alone.
TEST(OpenFile, AFileThatIsNotUtf8IsToldOnceAndASaveKeepsItsBytes)
{
    WorkspaceWindow w;
    Opening o{w};
    // The length is given because the bytes contain zeros: built from the pointer alone, the
    // string would end at the first one, after 8 of the 16 bytes.
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const auto binary = normalize(w.dir.write("image.png", png));
    // Valid UTF-8 beyond ASCII, to show that the message is about broken encoding and not about
    // bytes above 0x7F.
    const auto plain = normalize(w.dir.write("plain.txt", "caf\xC3\xA9\n"));
    o.open(plain);
    EXPECT_EQ(w.toast_texts(), Strings{});
    o.open(binary);
    const Strings told{editor::invalid_utf8_text(binary)};
    EXPECT_EQ(w.toast_texts(), told);
    w.split_right(1);
    ASSERT_TRUE(o.open(binary));  // a second tab over the same buffer
    EXPECT_EQ(w.toast_texts(), told);

    // Without an edit there would be nothing to save, and the refusal below would not be put to
    // the test.
    o.dirty(o.editor(1, 0), "typed");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.save(*w.window, cx); });
    // The first toast is still there, and the refused save adds its own with the same reason.
    EXPECT_EQ(w.toast_texts(), (Strings{told[0], "Save failed: " + told[0]}));
    EXPECT_EQ(*files::read_all(binary), png);
    // Nothing was written, so the buffer has to stay modified; otherwise the typed text could be
    // closed without a warning.
    EXPECT_TRUE(o.editor(1, 0).read(w.app).buffer().modified());
}

// The default configuration, against the "reading" case above. The two counts are added, so a sum
// of 0 means that neither kind of view was opened.
TEST(OpenFile, MarkdownOffQueuesNothing)
{
    WorkspaceWindow w;
    Opening o{w};
    o.open(normalize(w.dir.write("notes.md", "# Notes\n")));
    ASSERT_TRUE(o.tab(0, 0).as_editor());
    EXPECT_TRUE(w.state().deferred().preview_modes.empty());
    EXPECT_EQ(w.record->count("enter_reading_view") + w.record->count("open_preview_for"), 0u);
}

TEST(OpenFile, AFileOpenOnlyInAnotherWindowIsReadAgain)
{
    WorkspaceWindow w;
    Opening o{w};
    w.fill(0, "a");
    o.dirty(o.editor(0, 0), "unsaved ");

    // Optional because the workspace can be created only inside the callback, once its window
    // exists.
    std::optional<fw::Entity<Workspace>> other;
    auto& second = w.app.open_test_window({800, 500}, [&](fw::Window& window, fw::App& app) {
        other = app.new_entity<Workspace>([&](WorkspaceCx& cx) { return Workspace::create(std::nullopt, window, cx); });
        return fw::AnyView(*other);
    });
    w.app.run_until_parked();
    const auto path = normalize(w.dir.path() / "a");
    const auto at_once = other->update(w.app, [&](Workspace& ws, WorkspaceCx& cx) {
        // The request needs the second workspace's own window; *w.window belongs to the first.
        return ws.open_file_with(path, std::nullopt, std::nullopt, second, cx);
    });
    // Buffers are shared within a window and not between windows, so this request has to read the
    // disk.
    EXPECT_FALSE(at_once);
    w.app.run_until_parked();
    const auto pane = other->read(w.app).active_pane();
    const auto editor = pane.read(w.app).items().at(0).item.as_editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(text_of(*editor, w.app), "text\n");
    // Two buffers with different texts must not go by one owner, or the recovery data of one could
    // be taken for the other's.
    EXPECT_NE(editor->read(w.app).recovery_owner(), "owner-a");
}

TEST(OpenFile, PathsThatDifferByADoubledSeparatorAreOneFile)
{
    WorkspaceWindow w;
    w.fill(0, "a");
    // Joined as strings, because the path operator would put a single separator here.
    const auto doubled = std::filesystem::path(w.dir.path().string() + "//a");
    const auto& state = w.state();
    EXPECT_EQ(state.editors_for_path(doubled, w.app).size(), 1u);
    EXPECT_TRUE(state.has_open_path(doubled, w.app));
    const auto editor = *w.pane(0).read(w.app).items()[0].item.as_editor();
    // An editor is not its own sibling: the list is empty until the split adds a second tab for
    // the file.
    EXPECT_TRUE(state.siblings_of(editor, w.app).empty());
    w.split_right(1);
    Opening o{w};
    const auto second = o.open(w.dir.path() / "a");
    ASSERT_TRUE(second);
    // The path is given here with a single separator, and the new editor still counts as a sibling
    // of the first.
    EXPECT_EQ(w.state().siblings_of(editor, w.app), std::vector<Editor>{*second});
}

TEST(OpenFile, TheOpenPanelsPickFilesOrOneFolderAndOpenThemInOrder)
{
    WorkspaceWindow w;
    auto& platform = w.app.test_platform();
    const auto folder = normalize(w.dir.path());
    w.dir.write("one.txt", "1\n");
    w.dir.write("two.txt", "2\n");
    std::filesystem::create_directories(folder / "sub");

    // The answer is queued before the action, which asks as soon as it runs. It mixes files and a
    // folder on purpose: the folder becomes the root, while the files around it open in the order
    // given, the last one active.
    platform.answer_path_prompt(
        std::vector<std::filesystem::path>{folder / "one.txt", folder / "sub", folder / "two.txt"});
    w.act(actions::workspace::Open{});
    ASSERT_EQ(platform.path_prompts().size(), 1u);
    EXPECT_TRUE(platform.path_prompts()[0].files && platform.path_prompts()[0].multiple);
    EXPECT_FALSE(platform.path_prompts()[0].directories);
    EXPECT_EQ(w.tabs(0), "one.txt two.txt*");
    EXPECT_EQ(w.state().root(), folder / "sub");

    platform.answer_path_prompt(std::nullopt);  // cancelled
    w.act(actions::workspace::OpenFolder{});
    ASSERT_EQ(platform.path_prompts().size(), 2u);
    EXPECT_TRUE(platform.path_prompts()[1].directories && !platform.path_prompts()[1].files);
    EXPECT_FALSE(platform.path_prompts()[1].multiple);
    // A cancelled panel changes neither the tabs nor the root.
    EXPECT_EQ(w.tabs(0), "one.txt two.txt*");
    EXPECT_EQ(w.state().root(), folder / "sub");
}

// ---- loading real files ----

TEST(Loading, AWriteDuringTheReadIsReadAgainAndTheNewerTextShown)
{
    // The file changes after its text was read but before the foreground has taken the result, the
    // moment at which an outdated text could be shown.
    WorkspaceWindow w;
    Opening o{w};
    const auto path = normalize(w.dir.write("log.txt", "old\n"));
    auto& dispatcher = w.app.test_dispatcher();
    // Must come before the request, or the read would be over when open returns.
    dispatcher.hold_background(true);
    o.open(path, target::Line{2, std::nullopt});
    ASSERT_EQ(dispatcher.queued_background(), 1u);
    dispatcher.run_background_job(0);  // reads "old"
    w.dir.write("log.txt", "new\nnewer\n");
    // Writing the file is not enough: the workspace learns of the change from this list, which has
    // to be filled before the foreground runs again.
    w.record->changes = {path};
    dispatcher.hold_background(false);
    // Runs the completion of the first read, which finds the path among the changes, and then the
    // second read it asks for.
    w.app.run_until_parked();
    const auto editor = o.editor(0, 0);
    EXPECT_EQ(text_of(editor, w.app), "new\nnewer\n");
    EXPECT_EQ(caret_of(editor, w.app), 4u);  // the target waited through the second read
}

TEST(Loading, AFileThatKeepsChangingIsReadAtMostThreeMoreTimes)
{
    WorkspaceWindow w;
    Opening o{w};
    const auto path = normalize(w.dir.write("busy.txt", "0\n"));
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    o.open(path);
    int reads = 0;
    // The bound of 10 lets a load that rereads without end fail the test instead of hanging it.
    while (dispatcher.queued_background() > 0 && reads < 10) {
        // Each round writes its own number before the read. The rounds write 0, 1, 2 and 3, so the
        // fourth read, the last allowed, finds "3\n", and that text is shown although one more
        // change is reported after it.
        w.dir.write("busy.txt", std::to_string(reads) + "\n");
        dispatcher.run_background_job(0);
        ++reads;
        w.record->changes = {path};
        w.app.run_until_parked();
    }
    dispatcher.hold_background(false);
    // The first read plus max_rereads more, 1 + 3 = 4.
    EXPECT_EQ(reads, 1 + max_rereads);
    EXPECT_EQ(text_of(o.editor(0, 0), w.app), "3\n");
}

TEST(Loading, ClosingTheTabDuringTheReadLeavesNoEditorAndNoMessage)
{
    WorkspaceWindow w;
    Opening o{w};
    const auto path = normalize(w.dir.write("big.log", std::string(1 << 20, 'x')));
    auto& dispatcher = w.app.test_dispatcher();
    // One window serves both rounds, so the first has to leave the pane empty for index 0 to mean
    // the new tab in the second. In the first round the job has not run; in the second it has, but
    // its result still waits for the foreground.
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "read running" : "read queued");
        dispatcher.hold_background(true);
        o.open(path);
        if (started)
            dispatcher.run_background_job(0);
        // Taken before the tab closes, since afterwards no tab leads to the loading file. The flag
        // is shared with the job and can still be read.
        const auto cancel = o.loading(0, 0).read(w.app).cancel_flag();
        w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.close_item(0, cx); });
        w.app.run_until_parked();
        EXPECT_TRUE(cancel->load());  // a read not yet begun is skipped
        dispatcher.hold_background(false);
        // Lets the leftover job or completion run. It must notice that its tab is gone and add
        // neither an editor nor a toast.
        w.app.run_until_parked();
        EXPECT_EQ(w.tabs(0), "");
        EXPECT_TRUE(w.state().editors_for_path(path, w.app).empty());
        EXPECT_TRUE(w.toast_texts().empty());
    }
}

TEST(Loading, AFailedReadShowsItsMessageAndARetryKeepsThePlace)
{
    struct Case {
        const char* name;
        // Prepares the obstacle in the folder and returns the path to open; for the missing file
        // there is nothing to prepare.
        std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
        std::string why;
    };
    const Case cases[] = {
        {"missing", [](const std::filesystem::path& folder) { return folder / "gone.txt"; },
         "No such file or directory"},
        // A FIFO would block a reader that opened it plainly: it is refused without waiting.
        {"a FIFO",
         [](const std::filesystem::path& folder) {
             const auto path = folder / "pipe";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceWindow w;
        Opening o{w};
        w.fill(0, "ab");
        w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
        const auto path = c.make(normalize(w.dir.path()));
        o.open(path);
        // One text for both places, the failed tab and the toast.
        const auto message = "Could not open " + path.string() + ": " + c.why;
        EXPECT_EQ(o.loading(0, 1).read(w.app).error(), message);
        EXPECT_EQ(w.toast_texts(), Strings{message});
        EXPECT_EQ(w.tabs(0), "a " + path.filename().string() + "* b");

        // A FIFO has to go before a regular file can take its name. For the missing file this does
        // nothing, as remove does not throw when there is nothing to remove.
        std::filesystem::remove(path);
        w.dir.write(path.filename(), "here\n");
        // Moves away from the failed tab, so that the retry must find it and replace it where it
        // stands.
        w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
        o.open(path);
        EXPECT_EQ(w.tabs(0), "a " + path.filename().string() + "* b");
        EXPECT_EQ(text_of(o.editor(0, 1), w.app), "here\n");
    }
}

// While a file with a snapshot loads, another tab for it may appear. The completion then joins
// that tab's buffer and must decide about the snapshot by its owner and by unsaved edits: the same
// owner means the buffer already stands for it, another owner with unsaved edits means neither
// text may be lost, and a clean buffer can simply take the snapshot.
TEST(Loading, SnapshotOwnersDecideWhatTheSharedTabRestores)
{
    struct Case {
        const char* name;
        const char* snapshot_owner;
        bool shared_dirty;
        std::string shown;
        std::size_t recovery_windows;
        std::string owners;  // of both tabs after the load
    };
    const Case cases[] = {
        {"the same owner's snapshot is not restored twice", "owner-a", true, "edited text\n", 0, "owner-a"},
        {"another owner's, over unsaved edits, goes to a window of its own", "other", true, "edited text\n", 1,
         "owner-a"},
        {"another owner's, over a clean editor, is restored and taken by every tab", "other", false, "from snapshot\n",
         0, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceWindow w;
        Opening o{w};
        w.split_right(1);
        // Not in any pane yet, so the request below cannot find it and starts a load.
        const auto shared = w.file_editor("a");
        if (c.shared_dirty)
            o.dirty(shared, "edited ");
        const auto path = normalize(w.dir.path() / "a");
        // The other tab appears while the file loads, so that the completion finds it.
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            // Has to come before add_item: with the shared editor already in a pane, the request
            // would be answered at once and no load would complete.
            ws.open_file_with(path, std::nullopt, snapshot_of(path, c.snapshot_owner, "from snapshot\n"), *w.window,
                              cx);
            // A snapshot that waits in a loading tab already counts as taken; otherwise it could
            // be offered for recovery a second time.
            EXPECT_EQ(ws.pending_recovery_owners(path, cx.app()), Strings{c.snapshot_owner});
            ws.center().panes().front().update(cx, [&](Pane& p, Pane::Cx& pane_cx) {
                p.add_item(pane::ItemView::create(pane::Item::editor(shared)), pane::Focus::No, pane_cx);
            });
        });
        const auto loaded = o.editor(1, 0);
        EXPECT_EQ(text_of(loaded, w.app), c.shown);
        EXPECT_EQ(w.record->recovery_windows.size(), c.recovery_windows);
        if (c.recovery_windows) {
            // The separate window gets the snapshot that was turned away, under its own owner.
            EXPECT_EQ(w.record->recovery_windows[0].at(0).owner, std::optional<std::string>(c.snapshot_owner));
        }
        EXPECT_EQ(loaded.read(w.app).recovery_owner(), c.owners);
        // Both tabs show one buffer, so the owner has to change for both or for neither.
        EXPECT_EQ(shared.read(w.app).recovery_owner(), c.owners);
        EXPECT_TRUE(w.state().pending_recovery_owners(path, w.app).empty());
    }
}

TEST(Loading, TheBenchmarkCaretStaysInsideTheTextAndOnACharacter)
{
    struct Case {
        std::string text;
        std::uint64_t caret;
    };
    // The wanted offset is byte 3. "abcdef" has room for it, "ab" ends at 2, and in the third text
    // byte 3 lies inside the three-byte character that starts at 2, so the caret goes back to 2.
    const Case cases[] = {{"abcdef", 3}, {"ab", 2}, {"ab\xe2\x82\xac!", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WorkspaceWindow w;
        // Installed before the request, since the opening fills in its editor and opened fields.
        w.app.set_global(benchmark::Probe{});
        Opening o{w};
        o.open(normalize(w.dir.write("bench.txt", c.text)));
        const auto editor = o.editor(0, 0);
        EXPECT_EQ(caret_of(editor, w.app), c.caret);
        const auto& probe = w.app.global<benchmark::Probe>();
        EXPECT_EQ(probe.editor, editor.id());
        EXPECT_TRUE(probe.opened);
    }
}

// ---- file operations that reach a loading tab ----

TEST(Relocation, AMoveWhileLoadingReadsTheFileFromItsNewPlace)
{
    // Either a parent folder moves, and the rest of the path is kept ("dir" to "renamed" turns
    // dir/f.txt into renamed/f.txt), or the file itself gets a new name.
    struct Case {
        const char* name;
        std::filesystem::path moved;   // relative to the folder
        std::filesystem::path target;  // relative to the folder
        std::filesystem::path now;     // the file's new place, relative
    };
    const Case cases[] = {
        {"the folder is renamed", "dir", "renamed", "renamed/f.txt"},
        {"the file itself is renamed", "dir/f.txt", "dir/g.txt", "dir/g.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceWindow w;
        Opening o{w};
        const auto folder = normalize(w.dir.path());
        const auto path = normalize(w.dir.write("dir/f.txt", "at the old place\n"));
        auto& dispatcher = w.app.test_dispatcher();
        dispatcher.hold_background(true);
        // The snapshot is still tied to the old path; the move has to exchange it for the record
        // made for the new one.
        o.open(path, std::nullopt, snapshot_of(path, "kept", "unsaved\n"));
        dispatcher.run_background_job(0);  // the read of the old place has finished
        std::filesystem::rename(folder / c.moved, folder / c.target);
        // Gives the file another text, so that the finished read is outdated and its result must
        // not be used.
        w.dir.write(c.now, "at the new place\n");
        // The same owner, "kept", is what links this record to the waiting snapshot. Its text
        // differs, to show which of the two is restored.
        auto moved_snapshot = snapshot_of(folder / c.now, "kept", "unsaved, moved\n");
        // The base has to match what the new place holds, as snapshot_of fills in the text of
        // another file.
        moved_snapshot.base = "at the new place\n";
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.relocate_loading(folder / c.moved, folder / c.target, {moved_snapshot}, cx);
        });
        // The background is still held, so the tab must have changed its path and title while
        // loading, without waiting for a read.
        const auto loading = o.loading(0, 0);
        EXPECT_EQ(loading.read(w.app).path(), folder / c.now);
        EXPECT_EQ(w.tabs(0), c.now.filename().string() + "*");
        EXPECT_EQ(loading.read(w.app).snapshot(), moved_snapshot);
        dispatcher.hold_background(false);
        w.app.run_until_parked();
        const auto editor = o.editor(0, 0);
        EXPECT_EQ(editor.read(w.app).buffer().path(), folder / c.now);
        EXPECT_EQ(text_of(editor, w.app), "unsaved, moved\n");
    }
}

TEST(Relocation, AMoveDropsASnapshotThatNoRecordMatches)
{
    WorkspaceWindow w;
    Opening o{w};
    const auto folder = normalize(w.dir.path());
    const auto path = normalize(w.dir.write("f.txt", "disk\n"));
    // Request, rename and relocation share one callback, so the load cannot complete before the
    // move is known.
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.open_file_with(path, std::nullopt, snapshot_of(path, "kept", "unsaved\n"), *w.window, cx);
        std::filesystem::rename(path, folder / "g.txt");
        // The record is for the right path but belongs to "someone else", not to "kept". Neither
        // snapshot may be restored then: the editor shows the disk's text and is unmodified.
        ws.relocate_loading(path, folder / "g.txt", {snapshot_of(folder / "g.txt", "someone else", "x\n")}, cx);
    });
    EXPECT_EQ(text_of(o.editor(0, 0), w.app), "disk\n");
    EXPECT_FALSE(o.editor(0, 0).read(w.app).buffer().modified());
}

// With the file gone, the snapshot is the last copy of the unsaved text, so the loading tab turns
// into an editor at once instead of waiting for a read that cannot succeed.
TEST(Relocation, TrashingALoadingFileKeepsItsSnapshotInAModifiedEditor)
{
    WorkspaceWindow w;
    Opening o{w};
    const auto path = normalize(w.dir.write("notes.txt", "on disk\n"));
    const auto other = normalize(w.dir.write("plain.txt", "on disk\n"));
    auto kept = snapshot_of(path, "kept", "unsaved words\n");
    auto& dispatcher = w.app.test_dispatcher();
    // Keeps both tabs loading until the files are gone and the workspace has been told.
    dispatcher.hold_background(true);
    o.open(path, std::nullopt, kept);
    o.open(other);  // no snapshot: left as it is
    std::filesystem::remove(path);
    std::filesystem::remove(other);
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        // No new path means that the file was trashed.
        ws.relocate_loading(path, std::nullopt, {kept}, cx);
        // The same record is passed for the second file, but its tab has no snapshot, so nothing
        // is to be saved and it stays a loading tab.
        ws.relocate_loading(other, std::nullopt, {kept}, cx);
    });
    const auto editor = o.editor(0, 0);
    EXPECT_EQ(w.tabs(0), "notes.txt (trashed) plain.txt*");
    EXPECT_EQ(text_of(editor, w.app), "unsaved words\n");
    EXPECT_TRUE(editor.read(w.app).buffer().modified());
    EXPECT_EQ(o.tab(0, 1).kind(), pane::ItemKind::Loading);
    // Lets the held reads run against the missing files; their outcome must not touch the editor
    // made from the snapshot.
    dispatcher.hold_background(false);
    w.app.run_until_parked();
    EXPECT_EQ(text_of(editor, w.app), "unsaved words\n");
}

// ---- tracing ----

TEST(Loading, OneOpeningTracesItsSixSpansInOrder)
{
    WorkspaceWindow w;
    Opening o{w};
    const auto path = normalize(w.dir.write("traced.txt", "traced\n"));
    // Recording has to be on before the request, whose first span starts inside open.
    trace::install(trace::make_fixtures(path, std::nullopt), trace::Clock::now());
    o.open(path);
    const auto report = trace::finish();
    ASSERT_TRUE(o.tab(0, 0).as_editor());

    // The request itself may be recorded before the load has a stream, so the load is identified
    // by its queue span, whose stream then picks out the rest.
    const auto queued = std::find_if(report.events.begin(), report.events.end(),
                                     [](const trace::Event& e) { return e.stage == "file.worker_queue"; });
    ASSERT_NE(queued, report.events.end());
    const auto stream = queued->stream;
    EXPECT_NE(stream, 0u);
    std::vector<trace::Event> ours;
    for (const auto& event : report.events) {
        // Stream 0 stands for events without a stream; of these, the request span alone belongs to
        // this opening.
        if (event.stream == stream || (event.stream == 0 && event.stage == "file.open_request"))
            ours.push_back(event);
    }
    // Spans need not be reported in the order in which they began. The stable sort keeps the
    // reported order where two start times are equal.
    std::stable_sort(ours.begin(), ours.end(),
                     [](const trace::Event& a, const trace::Event& b) { return a.started_ms < b.started_ms; });
    Strings stages;
    for (const auto& event : ours) {
        // Left out of the sequence because they lie inside file.prepare; they are checked on their
        // own below.
        if (event.stage != "file.read" && event.stage != "file.decode" && event.stage != "file.rope")
            stages.emplace_back(event.stage);
    }
    EXPECT_EQ(stages, (Strings{"file.open_request", "file.worker_queue", "file.prepare", "file.foreground_wait",
                               "file.complete", "file.editor"}));
    // The buffer's own stages fall inside the read, on the same stream.
    const auto prepare =
        std::find_if(ours.begin(), ours.end(), [](const auto& e) { return e.stage == "file.prepare"; });
    for (const auto* inner : {"file.read", "file.decode", "file.rope"}) {
        const auto found = std::find_if(ours.begin(), ours.end(), [&](const auto& e) { return e.stage == inner; });
        ASSERT_NE(found, ours.end()) << inner;
        EXPECT_GE(found->started_ms, prepare->started_ms) << inner;
    }
}

}  // namespace
}  // namespace orv::workspace
