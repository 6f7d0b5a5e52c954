/*
 * Emits events from editors and side views into a workspace window and checks what the window
 * makes of them. An event is emitted inside an entity's update, the app then runs until it is
 * idle, and the test reads texts, tabs, toasts and recorded calls. Files does this for editors,
 * emit_all for side views, whose place an Emitter takes. The first tests follow editors of one
 * file, which mirror each other when they share a recovery owner and otherwise meet when one is
 * saved. The later ones follow open requests through pending slots, and pull requests through the
 * checks on repository, code host and trust.
 */
#include "workspace/wiring.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "editor/clipboard.h"
#include "support/scoped_env.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using namespace std::chrono_literals;
using test::Record;
using test::WindowSetup;
using test::WorkspaceWindow;
using Editor = fw::Entity<editor::Editor>;
using Strings = std::vector<std::string>;

// Binary mode keeps line ends as they are on disk, so texts compare byte for byte. A file that
// cannot be opened gives an empty string, not a failure.
std::string disk(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A selection whose two ends are the same offset, counted from the start of the text: in
// "one\ntwo\nthree\n" the lines start at 0, 4 and 8, and 14 is the end.
text::Selection caret(std::uint64_t at) { return {std::nullopt, at, at}; }

// A side view that emits whatever the test asks, as the later views will.
template <class E>
struct Emitter {
    using Event = E;
    fw::Div render(fw::Window&, fw::Context<Emitter>&) const { return fw::div(); }
};

// Emits the whole list within one update, before the window gets to react. Events of one call
// therefore meet in the same frame, which the tests of the pending slots depend on. The app then
// runs until idle, so the caller can check at once.
template <class E>
void emit_all(WorkspaceWindow& w, const fw::Entity<Emitter<E>>& view, std::vector<E> events)
{
    view.update(w.app, [&](Emitter<E>&, fw::Context<Emitter<E>>& cx) {
        for (auto& event : events)
            cx.emit(std::move(event));
    });
    w.app.run_until_parked();
}

// Subscribes the window before handing the view out, so no event can be emitted ahead of the
// subscription.
template <class E>
fw::Entity<Emitter<E>> side_view(WorkspaceWindow& w)
{
    auto view = w.app.new_entity<Emitter<E>>([](auto&) { return Emitter<E>{}; });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { subscribe_side_view(ws, view, cx); });
    return view;
}

// Holds the window by reference, so it has to be declared after the window and must not outlive
// it.
struct Files {
    WorkspaceWindow& w;

    // Opens as the window opens any file: the active pane gets it, over a copy of another
    // pane's editor of the same file when there is one.
    Editor open(const std::filesystem::path& path)
    {
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx);
        });
        return *w.state().active_editor(w.app);
    }
    // An editor of the file loaded on its own, with an owner of its own, in the active pane.
    Editor load_apart(const std::filesystem::path& path)
    {
        // Reads the file into a new buffer and adds the tab by hand. Going through open_file_with
        // would copy the editor of the other pane, and with it the shared owner.
        auto item = w.with([&](Workspace& ws, WorkspaceCx& cx) {
            return ws.file_editor(*text::Buffer::from_file(path), std::nullopt, 0, *w.window, cx);
        });
        // Taken before the item is moved into its tab, since the item must not be read after that.
        auto editor = *item.as_editor();
        w.add(w.active(), pane::ItemView::create(std::move(item)));
        return editor;
    }
    template <class F>
    void edit(const Editor& editor, F f)
    {
        // The whole edit runs in one update, and siblings follow while the app runs afterwards.
        // Assertions placed after this call therefore see both sides settled.
        editor.update(w.app, [&](editor::Editor& state, editor::Editor::Cx& cx) { f(state, cx); });
        w.app.run_until_parked();
    }
    std::string text(const Editor& editor) const { return editor.read(w.app).buffer().text().to_string(); }
    bool modified(const Editor& editor) const { return editor.read(w.app).buffer().modified(); }
    std::size_t undo_steps(const Editor& editor) const { return editor.read(w.app).buffer().undo_stack().size(); }
    void save(const Editor& editor)
    {
        // A failed assertion leaves just the lambda, so the test is marked as failed but carries
        // on.
        edit(editor, [](editor::Editor& state, editor::Editor::Cx& cx) { ASSERT_TRUE(state.save(cx)); });
    }
};

// Counts the events of one kind that an editor emits.
template <class K>
struct Counter {
    // Declared before the subscription, whose callback copies this pointer during construction;
    // the other way round it would copy a pointer not yet set. The counter is on the heap, so the
    // callback does not depend on where the Counter itself lives.
    std::shared_ptr<int> count = std::make_shared<int>(0);
    fw::Subscription subscription;
    Counter(fw::App& app, const Editor& editor)
        : subscription(app.subscribe(editor, [count = count](const editor::EditorEvent& event, fw::App&) {
              // Other kinds of the editor's events arrive here too and are passed over.
              if (std::holds_alternative<K>(event))
                  ++*count;
          }))
    {
    }
};

// ---- editors of one file ----

TEST(Wiring, TwoPanesOfOneFileMirrorEachOtherWithoutEcho)
{
    WorkspaceWindow w;
    Files f{w};
    const auto path = normalize(w.dir.write("a.txt", "one\ntwo\nthree\n"));
    const auto first = f.open(path);
    w.split_right(1);
    const auto second = f.open(path);
    ASSERT_NE(first, second);
    // The shared owner is what marks the two editors as copies of one buffer. Without it the edits
    // below would stay in their own pane.
    ASSERT_EQ(first.read(w.app).recovery_owner(), second.read(w.app).recovery_owner());
    const Counter<editor::event::EditsApplied> echoes(w.app, second);

    // Three carets typing at once: one change in the first, three single edits in the second.
    f.edit(first, [](editor::Editor& e, editor::Editor::Cx& cx) {
        // Each insert moves the text behind it: the old offsets 0, 4 and 8 end up at 0, 6 and 12.
        // Replaying the old offsets from front to back would put the later marks in the wrong
        // place.
        e.select({caret(0), caret(4), caret(8)}, 0, cx);
        e.insert("> ", cx);
    });
    EXPECT_EQ(f.text(first), "> one\n> two\n> three\n");
    EXPECT_EQ(f.text(second), f.text(first));
    EXPECT_EQ(f.undo_steps(first), 1u);
    EXPECT_EQ(f.undo_steps(second), 3u);
    // The second replayed without reporting back, so the first took nothing a second time.
    EXPECT_EQ(*echoes.count, 0);

    // Undo travels like any other edit. One step takes back all three marks in the first, and the
    // second follows although it holds them as three steps of its own.
    f.edit(first, [](editor::Editor& e, editor::Editor::Cx& cx) { e.undo(cx); });
    EXPECT_EQ(f.text(first), "one\ntwo\nthree\n");
    EXPECT_EQ(f.text(second), f.text(first));

    // A paste into the first, from a copy of its word "two".
    f.edit(first, [&](editor::Editor& e, editor::Editor::Cx& cx) {
        // Offsets 4 to 7 are the word "two". The caret then goes to 14, the end of the text, so
        // the paste follows the last line break.
        e.select({{std::nullopt, 4, 7}}, 0, cx);
        editor::copy(e, cx.app());
        e.select({caret(14)}, 0, cx);
        editor::paste(e, cx);
    });
    EXPECT_EQ(f.text(first), "one\ntwo\nthree\ntwo");
    EXPECT_EQ(f.text(second), f.text(first));
    EXPECT_EQ(*echoes.count, 0);

    // And back the other way: the second's typing reaches the first.
    f.edit(second, [](editor::Editor& e, editor::Editor::Cx& cx) {
        e.select({caret(0)}, 0, cx);
        e.insert("#", cx);
    });
    EXPECT_EQ(f.text(first), "#one\ntwo\nthree\ntwo");
    // The second's own typing is reported, once. This also shows that the counter works and that
    // the zeros above mean silence.
    EXPECT_EQ(*echoes.count, 1);
}

// Two buffers of one file with different owners do not mirror each other's typing. What joins them
// is the file: a save by one is merged into the other.
TEST(Wiring, EditorsLoadedApartMeetOnlyWhenOneIsSaved)
{
    WorkspaceWindow w;
    Files f{w};
    const auto path = normalize(w.dir.write("a.txt", "one\ntwo\nthree\n"));
    const auto first = f.open(path);
    w.split_right(1);
    const auto second = f.load_apart(path);
    ASSERT_NE(first.read(w.app).recovery_owner(), second.read(w.app).recovery_owner());

    f.edit(first, [](editor::Editor& e, editor::Editor::Cx& cx) {
        e.select({caret(0)}, 0, cx);
        e.insert("1 ", cx);
    });
    f.edit(second, [](editor::Editor& e, editor::Editor::Cx& cx) {
        // Offset 14 is the end of the text in this buffer, which has not received the "1 " typed
        // into the first and so has not grown.
        e.select({caret(14)}, 0, cx);
        e.insert("four\n", cx);
    });
    EXPECT_EQ(f.text(second), "one\ntwo\nthree\nfour\n");

    // Saving the first merges the file into the second, which keeps its own change.
    f.save(first);
    // The file gets the first editor's text alone; "four" is still an unsaved change of the second
    // and must not reach the disk through this save.
    EXPECT_EQ(disk(path), "1 one\ntwo\nthree\n");
    // Both changes survive because they touch different places: "1 " comes from the file, "four"
    // from the buffer. The second stays modified, as its text still differs from the file.
    EXPECT_EQ(f.text(second), "1 one\ntwo\nthree\nfour\n");
    EXPECT_TRUE(f.modified(second));
    EXPECT_EQ(w.toast_texts(), Strings{"Merged 1 change from disk into a.txt"});

    // An untitled editor has no siblings: its typing goes nowhere else.
    const auto untitled = w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.new_file(*w.window, cx); });
    f.edit(untitled, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("x", cx); });
    EXPECT_EQ(f.text(first), "1 one\ntwo\nthree\n");
}

// For mirrored editors a save counts for both: the sibling turns clean, its saved text moves
// along, and the recovery snapshot of the buffer goes away.
TEST(Wiring, SavingOneOfTwoTabsOfABufferSavesBoth)
{
    // Folder and variable come before the window, so recovery files stay inside the test's own
    // folder for as long as the window lives.
    const orv::test::TempDir recovery_dir;
    const orv::test::ScopedEnv env("ORV_RECOVERY_DIR", recovery_dir.path().string());
    WorkspaceWindow w;
    Files f{w};
    const auto path = normalize(w.dir.write("a.txt", "a\n"));
    const auto first = f.open(path);
    w.split_right(1);
    const auto second = f.open(path);
    const Counter<editor::event::DiskState> disk_states(w.app, second);
    // The caret stands at the start of the new editor, so "b" goes before "a" and the file later
    // reads "ba".
    f.edit(first, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("b", cx); });
    ASSERT_TRUE(f.modified(second));

    // The recovery snapshot of the buffer, as hot exit writes it.
    const auto& state = first.read(w.app);
    // Key and owner are taken from the editor, because together they give the snapshot's file
    // name. With other values the save would look for a different file and this one would remain.
    recovery::Snapshot snapshot;
    snapshot.key = state.recovery_key();
    snapshot.owner = state.recovery_owner();
    snapshot.path = path;
    snapshot.text = f.text(first);
    snapshot.base = "a\n";
    ASSERT_TRUE(recovery::write_with_trace(snapshot, std::nullopt, recovery::take_ticket(), 0, std::nullopt));
    const auto file = recovery::file_for(snapshot.key, *snapshot.owner);
    ASSERT_TRUE(file && std::filesystem::exists(*file));

    w.record->calls.clear();
    // Read from the app's own dispatcher, the clock that the time of the save is compared with
    // below. The time need not advance during the save, hence the comparison that allows equality.
    const auto before = w.app.dispatcher().now();
    f.save(first);
    EXPECT_EQ(disk(path), "ba\n");
    EXPECT_FALSE(f.modified(second));
    // The saved text has to move along with the flag, as later edits are compared with it to tell
    // whether the buffer is modified.
    EXPECT_EQ(second.read(w.app).buffer().saved_text().to_string(), "ba\n");
    EXPECT_EQ(*disk_states.count, 1);
    EXPECT_GE(w.record->count("reconcile_file_watches"), 1u);
    // Asserted before the lookup by path, since at() throws when there is no entry.
    ASSERT_EQ(w.state().recent_saves().count(path), 1u);
    EXPECT_GE(w.state().recent_saves().at(path), before);
    EXPECT_FALSE(std::filesystem::exists(*file));

    // Saving again: the sibling is already clean and hears nothing.
    f.save(first);
    // Still one event from the first save; a second one would mean the window also notifies
    // siblings that have nothing to change.
    EXPECT_EQ(*disk_states.count, 1);
    EXPECT_TRUE(w.toast_texts().empty());
}

// A sibling may share the owner and still hold a different text. The save then has to merge the
// file into it, because marking it clean would hide a change that is on no disk.
TEST(Wiring, ASiblingThatDriftedIsMergedNotMarkedClean)
{
    WorkspaceWindow w;
    Files f{w};
    const auto path = normalize(w.dir.write("a.txt", "one\ntwo\n"));
    const auto first = f.open(path);
    w.split_right(1);
    const auto second = f.open(path);
    // The second changes without telling the first, as if an edit had slipped past the mirror.
    f.edit(second, [](editor::Editor& e, editor::Editor::Cx& cx) {
        // Holds back the event that mirroring listens to. The flag is cleared within the same
        // update; left on, it would silence the later edits of this editor as well.
        e.set_suppress_edits_event(true);
        e.select({caret(8)}, 0, cx);
        e.insert("three\n", cx);
        e.set_suppress_edits_event(false);
    });
    f.edit(first, [](editor::Editor& e, editor::Editor::Cx& cx) {
        // Offset 0 means the same place in both texts, so the mirrored insert fits although the
        // second is longer by "three\n".
        e.select({caret(0)}, 0, cx);
        e.insert("zero\n", cx);
    });
    ASSERT_EQ(f.text(first), "zero\none\ntwo\n");
    ASSERT_EQ(f.text(second), "zero\none\ntwo\nthree\n");

    f.save(first);
    // Still unsaved, with the file's text and its own: shown clean it would lose "three".
    EXPECT_TRUE(f.modified(second));
    EXPECT_EQ(f.text(second), "zero\none\ntwo\nthree\n");
    // The saved text is what the file now holds, without "three". The buffer differs from it by
    // exactly that line, which is why it counts as modified.
    EXPECT_EQ(second.read(w.app).buffer().saved_text().to_string(), "zero\none\ntwo\n");
}

// One edit must ask for one gutter refresh and one snapshot, in that order. An editor's status
// message becomes an error toast, and focus inside an editor picks the active pane.
TEST(Wiring, EditorMessagesChangesAndFocus)
{
    WorkspaceWindow w;
    Files f{w};
    const auto a = f.open(w.dir.write("a.json", "{\"a\": "));
    w.split_right(1);
    const auto b = f.open(w.dir.write("b.txt", "b\n"));
    ASSERT_EQ(w.active(), 1u);

    w.record->calls.clear();
    f.edit(b, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("x", cx); });
    // A copy, so the iterators taken from it below stay valid whatever is recorded later.
    const auto calls = w.record->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "schedule_gutter_refresh"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "schedule_snapshot"), 1);
    const auto gutter = std::find(calls.begin(), calls.end(), "schedule_gutter_refresh");
    EXPECT_LT(gutter, std::find(calls.begin(), calls.end(), "schedule_snapshot"));

    // The message is emitted directly, so the test does not depend on when the editor itself would
    // find the JSON broken.
    f.edit(a, [](editor::Editor&, editor::Editor::Cx& cx) { cx.emit(editor::event::Status{"Invalid JSON"}); });
    EXPECT_EQ(w.toast_texts(), Strings{"Invalid JSON"});
    EXPECT_TRUE(w.state().toasts().back().error);

    // Focus in an editor makes its pane the active one.
    w.window->focus(a.read(w.app).focus_handle());
    w.app.run_until_parked();
    EXPECT_EQ(w.active(), 0u);
}

// Conflicts decide the wording: with none, the toast counts the merged changes and is no error;
// with one or more, it names the keys for settling them and is an error. Singular and plural are
// both covered.
TEST(Wiring, MergedWithDiskToastsNameTheKeysOfTheKeyMap)
{
    struct Case {
        std::uint64_t conflicts;
        std::uint64_t changes;
        // Whether the user's own configuration binds F8 to the jump to the next conflict.
        bool user_key;
        std::string text;
        bool error;
    };
    // In the last case the three merged changes go unmentioned, since the conflicts come first. F8
    // replaces Ctrl+Alt+M there, while the two keys that were not rebound keep their defaults.
    const std::vector<Case> cases{
        {0, 1, false, "Merged 1 change from disk into a.txt", false},
        {0, 2, false, "Merged 2 changes from disk into a.txt", false},
        {1, 0, false,
         "1 conflict with changes on disk in a.txt. Ctrl+Alt+M jumps to the next; Ctrl+Alt+Y keeps yours, Ctrl+Alt+T "
         "takes the disk version.",
         true},
        {2, 3, true,
         "2 conflicts with changes on disk in a.txt. F8 jumps to the next; Ctrl+Alt+Y keeps yours, Ctrl+Alt+T takes "
         "the disk version.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The binding has to be in the setup before the window is built, because the setup is
        // moved into it.
        WindowSetup setup;
        if (c.user_key)
            setup.config.keys["f8"] = "editor::NextConflict";
        WorkspaceWindow w(std::move(setup));
        Files f{w};
        const auto a = f.open(w.dir.write("a.txt", "a\n"));
        f.edit(a, [&](editor::Editor&, editor::Editor::Cx& cx) {
            // Emitting the event directly sets both numbers freely, with no real conflict on disk.
            cx.emit(editor::event::MergedWithDisk{c.conflicts, c.changes});
        });
        ASSERT_EQ(w.toast_texts(), Strings{c.text});
        EXPECT_EQ(w.state().toasts().back().error, c.error);
    }
}

// ---- pending slots ----

TEST(Wiring, PendingSlotsKeepTheLastLocationAndEveryOpenInOrder)
{
    WorkspaceWindow w;
    const auto trace = side_view<TraceEvent>(w);
    // Both arrive before the frame: the slot keeps the second.
    emit_all<TraceEvent>(
        w, trace,
        {trace_event::OpenLocation{"/x/first", 3, std::nullopt}, trace_event::OpenLocation{"/x/second", 7, 2}});
    EXPECT_EQ(w.layout(), Strings{"second*"});
    const auto loading = loading_of(w.pane(0).read(w.app).items()[0].item);
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->read(w.app).target(), OpenTarget(target::Line{7, 2}));

    // The tree's opens all open, in order; several side opens split the active pane once.
    const auto& tree = static_cast<const test::TestSidebarTree&>(*w.state().file_tree());
    // All five are emitted in one update, so the three side opens meet in one frame. They share
    // the single new pane; a split for each would have given three.
    tree.view.update(w.app, [](test::TestTree&, fw::Context<test::TestTree>& cx) {
        cx.emit(FileTreeEvent{tree_event::Open{"/x/a"}});
        cx.emit(FileTreeEvent{tree_event::Open{"/x/b"}});
        cx.emit(FileTreeEvent{tree_event::OpenInSplit{"/x/c"}});
        cx.emit(FileTreeEvent{tree_event::OpenInSplit{"/x/d"}});
        cx.emit(FileTreeEvent{tree_event::OpenInSplit{"/x/e"}});
    });
    w.app.run_until_parked();
    // The plain opens went behind "second" in the pane that was active then. The new pane took the
    // rest and is now the active one.
    EXPECT_EQ(w.layout(), (Strings{"second a b*", "c d e*"}));

    // A match open and a dismissal: the range, then the focus back on the active tab.
    const auto search = side_view<ProjectSearchEvent>(w);
    // Two slots are filled in the same frame. The match goes to the active pane, by now the right
    // one, where it becomes the fourth tab.
    emit_all<ProjectSearchEvent>(w, search, {search_event::OpenMatch{"/x/m", 4, 9}, search_event::Dismissed{}});
    EXPECT_EQ(w.tabs(1), "c d e m*");
    EXPECT_EQ(loading_of(w.pane(1).read(w.app).items()[3].item)->read(w.app).target(), OpenTarget(target::Range{4, 9}));
    // The frame has taken the request for focus out of its slot; left there, it would pull the
    // focus back on a later frame.
    EXPECT_FALSE(w.state().deferred().focus);
}

// Previews ask for files by path and line and may name places outside the folder. A diff view's
// paths are held to the repository: a relative one is resolved against it, and one that leads out
// is refused.
TEST(Wiring, PreviewsAndDiffViewsOpenFilesAndRefresh)
{
    const orv::test::TempDir repo;
    auto record = std::make_shared<Record>();
    record->repository = normalize(repo.path());
    WorkspaceWindow w({.root = repo.path()}, record);
    const auto preview = side_view<PreviewEvent>(w);
    // Unlike the locations of a trace view, neither open replaces the other: both tabs appear, in
    // the order of the events.
    emit_all<PreviewEvent>(w, preview, {preview_event::OpenFile{"/x/p"}, preview_event::OpenFileAtLine{"/x/q", 5}});
    EXPECT_EQ(w.layout(), Strings{"p q*"});
    EXPECT_EQ(loading_of(w.pane(0).read(w.app).items()[1].item)->read(w.app).target(),
              OpenTarget(target::Line{5, std::nullopt}));

    const auto diff = side_view<DiffViewEvent>(w);
    record->calls.clear();
    // Four events in one frame. The notice ends as a toast, the others as one reload of the open
    // files and two git refreshes, and the reload has to come first.
    emit_all<DiffViewEvent>(w, diff,
                            {diff_event::Notice{"Staged", false}, diff_event::FilesChanged{},
                             diff_event::IndexChanged{}, diff_event::LayoutChanged{}});
    EXPECT_EQ(w.toast_texts().back(), "Staged");
    EXPECT_EQ(record->without_restores(), (Strings{"reload_open_files", "refresh_git", "refresh_git"}));

    // Inside the repository, by a relative or an absolute path, the file opens at the line.
    emit_all<DiffViewEvent>(w, diff, {diff_event::OpenFile{"src/r.txt", 9}});
    EXPECT_EQ(w.tabs(0), "p q r.txt*");
    const auto loading = loading_of(w.pane(0).read(w.app).items()[2].item);
    ASSERT_TRUE(loading);
    // The relative path was joined to the repository's root. The file need not exist for its tab
    // to open.
    EXPECT_EQ(loading->read(w.app).path(), normalize(repo.path() / "src/r.txt"));
    EXPECT_EQ(loading->read(w.app).target(), OpenTarget(target::Line{9, std::nullopt}));
    // A path that leads out, however it is written, is refused.
    for (const auto& outside : {std::filesystem::path("../escape.txt"), std::filesystem::path("/etc/passwd"),
                                repo.path() / "src/../../escape.txt"}) {
        // The last path begins with the repository's own folder, yet its two ".." steps lead to
        // the folder beside it. Comparing the paths as written would let it through, so they have
        // to be normalized first.
        SCOPED_TRACE(outside.string());
        emit_all<DiffViewEvent>(w, diff, {diff_event::OpenFile{outside, 1}});
        // The refused file leaves no tab behind, not even one that is loading.
        EXPECT_EQ(w.tabs(0), "p q r.txt*");
        EXPECT_EQ(w.toast_texts().back(), "File is outside the repository");
    }
}

// Switching a worktree moves this window to another root, while opening one in a new window leaves
// this one alone and asks the host for it.
TEST(Wiring, WorktreeEvents)
{
    const orv::test::TempDir other;
    WorkspaceWindow w({.root = "/repo"});
    const auto worktrees = side_view<WorktreeEvent>(w);
    emit_all<WorktreeEvent>(w, worktrees, {worktree_event::Switch{other.path()}});
    EXPECT_EQ(w.state().root(), other.path());
    // The scope is replaced along with the root and starts untrusted. The root keeps the path as
    // given; the scope holds it normalized, ready for comparison.
    EXPECT_EQ(w.state().trust_scope(), (GitTrustScope{normalize(other.path()), false, false}));
    EXPECT_EQ(w.toast_texts(), Strings{"Switched to " + other.path().string()});

    w.record->calls.clear();
    // The trailing "." shows that the path is normalized on the way: the recorded call names the
    // folder without it.
    emit_all<WorktreeEvent>(w, worktrees, {worktree_event::OpenInNewWindow{other.path() / "."}});
    EXPECT_EQ(w.record->count("open_workspace_window_with_focus " + normalize(other.path()).string()), 1u);

    // The branch picker runs at the next frame, through the repository rule.
    emit_all<WorktreeEvent>(w, worktrees, {worktree_event::PickBranch{}});
    // No repository is recorded for this window, so the request ends at the same message as the
    // action itself. That it arrives there shows the picker is not opened around the rule.
    EXPECT_EQ(w.toast_texts().back(), "Not a git repository");
}

// ---- requests ----

struct TestRequestList final : RepositoryRequestList {
    // Behind a pointer because rebind is const: it may still append to the strings, though it
    // could not change a plain member.
    std::shared_ptr<Strings> calls = std::make_shared<Strings>();
    std::optional<std::filesystem::path> repository(const fw::App&) const override { return std::nullopt; }
    bool trusted(const fw::App&) const override { return false; }
    void set_trusted(bool, bool, fw::AppContext&) const override {}
    void refresh(fw::AppContext&) const override {}
    void rebind(std::optional<std::filesystem::path> root, bool trusted, fw::AppContext&) const override
    {
        // One line per call, for example "rebind none untrusted" when there is no path.
        calls->push_back("rebind " + (root ? root->string() : std::string("none")) +
                         (trusted ? " trusted" : " untrusted"));
    }
};

// A request is opened only when the list's repository is the window's own. Otherwise the list
// itself is out of date, so it is pointed at the window's repository and the request is dropped
// with an error toast.
TEST(Wiring, ARequestListOfAnotherRepositoryIsRebound)
{
    const orv::test::TempDir repo;
    auto record = std::make_shared<Record>();
    record->repository = normalize(repo.path());
    WorkspaceWindow w({.root = repo.path()}, record);
    // The test keeps its share of the list, to read the calls after the window has used it.
    auto list = std::make_shared<TestRequestList>();
    const auto view = w.app.new_entity<Emitter<PrListEvent>>([](auto&) { return Emitter<PrListEvent>{}; });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { subscribe_request_list(ws, view, list, cx); });

    emit_all<PrListEvent>(w, view, {request_list_event::Notice{"3 open requests", false}});
    EXPECT_EQ(w.toast_texts(), Strings{"3 open requests"});
    EXPECT_FALSE(w.state().toasts().back().error);

    // The window's own repository, written another way: the request opens.
    record->calls.clear();
    // The path ends in "." and still counts as the window's repository, because both sides are
    // compared in normalized form.
    emit_all<PrListEvent>(
        w, view,
        {request_list_event::OpenPullRequest{repo.path() / ".", "origin", "host", "o/r", 5, forge::Kind::GitHub}});
    EXPECT_EQ(record->count("diff_view " + normalize(repo.path()).string() + " 5 trusted"), 1u);
    EXPECT_TRUE(list->calls->empty());

    // Another repository: the list is pointed at the window's, and nothing opens.
    record->calls.clear();
    emit_all<PrListEvent>(
        w, view,
        {request_list_event::OpenPullRequest{"/elsewhere", std::nullopt, "host", "o/r", 6, forge::Kind::GitHub}});
    // The list is given the window's repository and trust, not those of the request that revealed
    // the mismatch.
    EXPECT_EQ(*list->calls, Strings{"rebind " + normalize(repo.path()).string() + " trusted"});
    EXPECT_EQ(w.toast_texts().back(), "The request list was of another repository and has been refreshed");
    EXPECT_TRUE(w.state().toasts().back().error);
    EXPECT_EQ(record->count("diff_view " + normalize(repo.path()).string() + " 6 trusted"), 0u);

    // A window without a repository: no repository, untrusted.
    record->repository.reset();
    emit_all<PrListEvent>(
        w, view,
        {request_list_event::OpenPullRequest{repo.path(), std::nullopt, "host", "o/r", 7, forge::Kind::GitHub}});
    // The request names the window's own folder, but with no repository to compare it with it is
    // refused all the same. The last call is read because the rebind from above is still in the
    // list.
    EXPECT_EQ(list->calls->back(), "rebind none untrusted");
}

// A link in a preview has to fit in two ways: it was resolved in this repository, and its kind
// matches the code host. The host comes from the document if it names one, otherwise from the
// window's remote.
TEST(Wiring, RequestLinksOfPreviewsAreCheckedAgainstTheRepository)
{
    const orv::test::TempDir repo;
    auto record = std::make_shared<Record>();
    record->repository = normalize(repo.path());
    record->remote = "git@github.com:o/r.git";
    WorkspaceWindow w({.root = repo.path()}, record);
    const auto preview = side_view<PreviewEvent>(w);
    // The root is the repository in which the link was resolved, and document_kind the code host
    // pinned by the document; leaving either out means there is nothing to hold the link to on
    // that point. The remote is left empty in each link.
    const auto link = [&](std::uint64_t number, forge::Kind kind, std::optional<std::filesystem::path> root,
                          std::optional<forge::Kind> document_kind = std::nullopt) {
        return preview_event::OpenPullRequest{std::nullopt, "host",          "o/r",        number,
                                              kind,         std::move(root), document_kind};
    };

    emit_all<PreviewEvent>(w, preview, {link(12, forge::Kind::GitLab, repo.path())});
    // The sign follows the link's own kind: "!" before a GitLab merge request, "#" before a GitHub
    // pull request.
    EXPECT_EQ(w.toast_texts().back(), "!12 names a GitLab merge request; this repository is on GitHub");
    // Another repository is refused even when the kinds agree.
    emit_all<PreviewEvent>(w, preview, {link(3, forge::Kind::GitHub, "/elsewhere")});
    EXPECT_EQ(w.toast_texts().back(), "#3 was resolved in another repository; open it from there");
    // The document's own code host decides over the window's.
    emit_all<PreviewEvent>(w, preview, {link(4, forge::Kind::GitHub, repo.path(), forge::Kind::GitLab)});
    // The remote is on GitHub and would have accepted this link; the document's GitLab overrules
    // it, in the message too.
    EXPECT_EQ(w.toast_texts().back(), "#4 names a GitHub pull request; this repository is on GitLab");
    // A refused link leaves nothing in the slot, so no later frame can open it.
    EXPECT_FALSE(w.state().deferred().request);

    // A fitting link opens, with the repository's remote filled in.
    record->calls.clear();
    emit_all<PreviewEvent>(w, preview, {link(9, forge::Kind::GitHub, repo.path())});
    EXPECT_EQ(record->count("diff_view " + normalize(repo.path()).string() + " 9 trusted"), 1u);

    // Untrusted, nothing pinned and a remote that names no code host: the kind is not checked.
    record->remote = "/srv/git/r.git";
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_trust_scope({std::nullopt, true, false}, cx); });
    record->calls.clear();
    emit_all<PreviewEvent>(w, preview, {link(10, forge::Kind::GitLab, std::nullopt)});
    // With no host to compare against, the GitLab link passes. The missing trust then stops it,
    // and the prompt carries the number 10 so that the request is not lost.
    EXPECT_EQ(record->count("prompt_for_git_trust 10"), 1u);
}

}  // namespace
}  // namespace orv::workspace
