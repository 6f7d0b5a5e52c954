// Review comments and notes: where the comment editor anchors, the drafts and their rules, the
// notes document, and the view that writes, removes, settles, exports and sends them, driven
// through a window by the default keys and the row buttons.

#include "diff_view/comments.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "diff_view/drawn.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "keymap.h"
#include "settings.h"

namespace orv::diff_view {
namespace {

namespace act = orv::actions::review;
using review::gh::DraftComment;

// Keeps the order of `drafts()`, so comparing the result checks which drafts remain and also that
// they did not change places.
std::vector<std::string> bodies(const Comments& comments)
{
    std::vector<std::string> out;
    for (const auto& draft : comments.drafts())
        out.push_back(draft.body);
    return out;
}

DraftComment draft_at(std::string path, std::uint64_t line, std::string body, std::string side = "RIGHT")
{
    DraftComment draft;
    draft.path = std::move(path);
    draft.line = line;
    draft.side = std::move(side);
    draft.body = std::move(body);
    return draft;
}

// Every case starts from its own a, b, c at places 0, 1 and 2. The posted places refer to that
// list as it was before anything was removed: if places shifted during removal, {0, 1, 2} would
// take a, then c, then nothing, and leave b behind.
TEST(Comments, OnlyTheDraftsTheHostTookGo)
{
    using Bodies = std::vector<std::string>;
    // In {1, 1, 7} the second 1 must not act on the shortened list, where place 1 is already c.
    // The 7 has no draft and is passed over.
    const struct {
        std::vector<std::size_t> posted;
        Bodies left;
    } cases[] = {
        {{}, {"a", "b", "c"}},
        {{1}, {"a", "c"}},
        {{2, 0}, {"b"}},
        {{0, 1, 2}, {}},
        // A place given twice, or past the end, takes nothing else with it.
        {{1, 1, 7}, {"a", "c"}},
    };
    for (const auto& c : cases) {
        Comments comments;
        for (const auto* body : {"a", "b", "c"}) {
            review::gh::DraftComment draft;
            draft.body = body;
            comments.add_draft(std::move(draft));
        }
        comments.drop_posted(c.posted);
        // Printing the posted places tells a reader which case failed, since the cases have no
        // names.
        EXPECT_EQ(bodies(comments), c.left) << testing::PrintToString(c.posted);
    }
}

// A renamed file with a hunk that changes a line and a hunk of context alone.
constexpr std::string_view renamed_patch = "diff --git a/old.txt b/new.txt\n"
                                           "similarity index 80%\n"
                                           "rename from old.txt\n"
                                           "rename to new.txt\n"
                                           "--- a/old.txt\n"
                                           "+++ b/new.txt\n"
                                           "@@ -3,3 +5,3 @@ section\n"
                                           " three\n"
                                           "-four\n"
                                           "+FOUR\n"
                                           " five\n"
                                           "@@ -10,1 +12,1 @@\n"
                                           " ten\n";

std::shared_ptr<Loaded> renamed_load()
{
    auto loaded = std::make_shared<Loaded>();
    loaded->files = git::diff::parse_unified(renamed_patch);
    review::gh::ReviewComment comment;
    comment.id = 77;
    comment.path = "new.txt";
    comment.line = 5;
    comment.side = "RIGHT";
    comment.body = "why?";
    loaded->comments = {comment};
    return loaded;
}

// Follows one path for each kind of row: the row gives a target through `comment_target`, and the
// target with the typed text gives a draft through `make_draft`. Rows that have no line to comment
// on give no target, and such cases end there.
TEST(Comments, TheEditorAnchorsWhereTheActiveRowSays)
{
    const auto loaded = renamed_load();
    // The row lookup below reads `files[0]` without a check, so a patch that did not parse into
    // one file has to stop the test here.
    ASSERT_EQ(loaded->files.size(), 1u);
    RowInputs inputs;
    // `line_row` dereferences `left` for every line row it looks at. That relies on the unified
    // layout, where even the added line "FOUR" is found through `left`.
    inputs.unified = true;
    const auto rows = build_rows(loaded.get(), inputs);
    // Finds the row by the exact text of its line. A miss records a failure and returns
    // `rows.size()`, which `comment_target` answers with nothing, so the case using it fails
    // without reading past the rows.
    const auto line_row = [&](std::string_view text) -> std::size_t {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (const auto* line = std::get_if<row::Line>(&rows[i]);
                line && loaded->files[0].hunks[line->hunk].lines[*line->left].text == text)
                return i;
        ADD_FAILURE() << text;
        return rows.size();
    };
    // The row kind appears only as a template argument and in no parameter, so it can't be deduced
    // and callers have to spell out `operator()<...>`.
    const auto first = [&]<class R>(std::size_t from = 0) -> std::size_t {
        for (auto i = from; i < rows.size(); ++i)
            if (std::holds_alternative<R>(rows[i]))
                return i;
        ADD_FAILURE();
        return rows.size();
    };
    const auto first_hunk = first.operator()<row::HunkHeader>();
    // Starting one past the first header finds the second hunk, the one with "ten" as its only
    // line and nothing changed to anchor on.
    const auto context_hunk = first.operator()<row::HunkHeader>(first_hunk + 1);
    const auto thread = first.operator()<row::Shared<row::Thread>>();
    struct Expected {
        std::string side;
        std::uint64_t line;
        std::optional<std::uint64_t> reply_to;
        std::optional<std::uint64_t> other_line;
    };
    const struct {
        std::string_view name;
        std::size_t row;
        std::optional<Expected> expected;
    } cases[] = {
        {"added line", line_row("FOUR"), Expected{"RIGHT", 6, std::nullopt, std::nullopt}},
        {"deleted line", line_row("four"), Expected{"LEFT", 4, std::nullopt, std::nullopt}},
        {"context line", line_row("five"), Expected{"RIGHT", 7, std::nullopt, 5}},
        {"hunk header: its first changed line", first_hunk, Expected{"LEFT", 4, std::nullopt, std::nullopt}},
        {"hunk of context alone", context_hunk, std::nullopt},
        {"thread: a reply to its first comment", thread, Expected{"RIGHT", 5, 77, 3}},
        {"file header", 0, std::nullopt},
        {"past the rows", rows.size(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = comment_target(rows, c.row, *loaded);
        // Stops before `c.expected` is dereferenced below: once both sides agree, a present target
        // means a present expectation.
        ASSERT_EQ(target.has_value(), c.expected.has_value()) << c.name;
        if (!target)
            continue;
        EXPECT_EQ(target->anchor.path, "new.txt") << c.name;
        EXPECT_EQ(target->anchor.key, c.expected->side) << c.name;
        EXPECT_EQ(target->anchor.line, c.expected->line) << c.name;
        EXPECT_EQ(target->reply_to, c.expected->reply_to) << c.name;
        // The blanks and the line end around the text are there to be trimmed. Text that is
        // nothing but white space makes no draft at all, as the last check in the loop shows.
        const auto draft = make_draft(*target, "  Why?\n", loaded.get());
        ASSERT_TRUE(draft) << c.name;
        EXPECT_EQ(draft->body, "Why?");
        // The anchor knows only the new path. The old one comes from looking the file up in the
        // load, which is why `make_draft` takes the load as well.
        EXPECT_EQ(draft->old_path, "old.txt") << c.name;
        EXPECT_EQ(draft->other_line, c.expected->other_line) << c.name;
        EXPECT_EQ(draft->in_reply_to, c.expected->reply_to) << c.name;
        EXPECT_FALSE(make_draft(*target, " \n\t ", loaded.get()));
    }
    // A file that left the load keeps the anchor's own path and has no other line.
    const auto gone = make_draft(EditorAt{Anchor{"gone.txt", "RIGHT", 3}, std::nullopt}, "x", loaded.get());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->old_path, "gone.txt");
    EXPECT_EQ(gone->other_line, std::nullopt);
}

TEST(Comments, NotesAreOneMarkdownDocumentInPathLineAndWritingOrder)
{
    const auto loaded = renamed_load();
    // The mixed line ends check that a carriage return does not reach the document and that each
    // further line of a note is indented by two spaces, which keeps it inside its Markdown list
    // item.
    auto three_lines = draft_at("new.txt", 6, "First line\r\nsecond\nthird");
    const std::vector<DraftComment> drafts = {
        draft_at("new.txt", 7, "later line"),
        three_lines,
        draft_at("new.txt", 6, "same line, written after"),
        draft_at("new.txt", 4, "on the deletion", "LEFT"),
        draft_at("gone.txt", 2, "file left the load"),
        draft_at("B.txt", 1, "upper case sorts first"),
    };
    const std::vector<DraftComment> set_aside = {draft_at("new.txt", 6, "from the old revision")};
    EXPECT_EQ(notes_document("unstaged changes", drafts, set_aside, loaded.get()),
              "# Review notes on unstaged changes\n"
              "\n## B.txt\n\n"
              "- line 1: upper case sorts first\n"
              "\n## gone.txt\n\n"
              "- line 2: file left the load\n"
              "\n## new.txt\n\n"
              "- line 4: `four`\n  on the deletion\n"
              "- line 6: `FOUR`\n  First line\n  second\n  third\n"
              "- line 6: `FOUR`\n  same line, written after\n"
              "- line 7: `five`\n  later line\n"
              "\n## new.txt\n\n"
              "- line 6: from the old revision\n");
    // With no notes only the title is left, and a null load is accepted.
    EXPECT_EQ(notes_document("x", {}, {}, nullptr), "# Review notes on x\n");

    // A request is named by its forge's own word and sign, "!7" for GitLab and "#12" for GitHub.
    // Compared texts use the title they were given.
    const struct {
        DiffSource source;
        std::string subject;
    } subjects[] = {
        {source::Request{std::nullopt, std::nullopt, std::nullopt, 7, forge::Kind::GitLab}, "merge request !7"},
        {source::Request{std::nullopt, std::nullopt, std::nullopt, 12, forge::Kind::GitHub}, "pull request #12"},
        {source::Uncommitted{}, "uncommitted changes"},
        {source::Staging{false}, "unstaged changes"},
        {source::Staging{true}, "staged changes"},
        {source::SinceBaseline{}, "changes since the review baseline"},
        {source::Texts{"a.md", "Two texts", std::nullopt, std::nullopt}, "Two texts"},
    };
    for (const auto& c : subjects)
        EXPECT_EQ(notes_subject(c.source), c.subject);
    EXPECT_EQ(notes_copied(1), "Copied 1 note as Markdown");
    EXPECT_EQ(notes_copied(2), "Copied 2 notes as Markdown");
}

// The expected strings spell out the default bindings, so changing the default for e, c or
// Ctrl+Enter has to change them here along with the strokes the view tests send.
TEST(Comments, TextsNameTheKeysOfTheKeyMap)
{
    const config::Config defaults;
    EXPECT_EQ(note_saved(defaults), "Note saved; e copies every note as Markdown");
    EXPECT_EQ(no_notes_yet(defaults), "No notes yet; c adds one on the current line");
    EXPECT_EQ(comment_editor_hint(defaults), "Ctrl+Enter to add · Esc to cancel");
    // The count chooses the wording in two places: "comment was" against "comments were" for what
    // was written, and "was dropped" against "were dropped" for what went.
    EXPECT_EQ(drafts_dropped(1, defaults),
              "The request changed since your pending comment was written; 1 on lines of the old revision "
              "was dropped. Review the new changes and comment again. e still copies their text.");
    EXPECT_EQ(drafts_dropped(2, defaults),
              "The request changed since your pending comments were written; 2 on lines of the old "
              "revision were dropped. Review the new changes and comment again. e still copies their text.");
}

// Each call makes a new object, so two loads with the same head are equal in commits but not in
// address. The settling cases use that to show that the commits decide, not the pointer.
std::shared_ptr<const Loaded> request_load(std::string head)
{
    auto loaded = std::make_shared<Loaded>();
    loaded->detail = test::one_line_detail();
    loaded->detail->head_ref_oid = std::move(head);
    return loaded;
}

TEST(Comments, SettlingSetsAsideTheDraftsOnLinesOfAnOlderRevision)
{
    const auto before = request_load("head1");
    auto reply = draft_at("a.txt", 2, "reply");
    reply.in_reply_to = 5;
    const std::vector<DraftComment> written = {draft_at("a.txt", 2, "on a line"), reply,
                                               draft_at("a.txt", 0, "on the file"), draft_at("a.txt", 1, "another")};
    // Drafts move only when both heads are known and differ. Without a base, or with a base that
    // has no request detail, there is nothing to compare and they all stay.
    const struct {
        std::string_view name;
        std::shared_ptr<const Loaded> base;
        std::shared_ptr<const Loaded> now;
        std::size_t set_aside;
    } cases[] = {
        {"the same commits", before, request_load("head1"), 0},
        {"a force-push", before, request_load("head2"), 2},
        {"no request detail", std::make_shared<const Loaded>(), request_load("head2"), 0},
        {"no base", nullptr, request_load("head2"), 0},
    };
    for (const auto& c : cases) {
        Comments comments;
        for (const auto& draft : written)
            comments.add_draft(draft, c.base);
        // `settle` returns how many drafts it moved. The next two checks make sure that the kept
        // and the set-aside drafts still add up to all that were written, so none is lost.
        EXPECT_EQ(comments.settle(c.now), c.set_aside) << c.name;
        EXPECT_EQ(comments.drafts().size(), written.size() - c.set_aside) << c.name;
        EXPECT_EQ(comments.set_aside().size(), c.set_aside) << c.name;
        if (c.set_aside) {
            EXPECT_EQ(bodies(comments), (std::vector<std::string>{"reply", "on the file"}));
            EXPECT_EQ(comments.set_aside()[0].body, "on a line");
            // The new load becomes the base of the drafts that stay. Without that step a second
            // `settle` with the same load would see a changed head again.
            EXPECT_EQ(comments.base(), c.now);
            EXPECT_EQ(comments.settle(c.now), 0u) << "once";
        }
    }

    // The last draft removed takes the base with it; the next batch has a base of its own.
    Comments comments;
    comments.add_draft(written[0], before);
    comments.add_draft(written[1], request_load("other"));
    // The first draft fixes the base for the batch; the second came with another load and did not
    // replace it.
    EXPECT_EQ(comments.base(), before);
    // Two drafts hold places 0 and 1, so place 2 is past the end: nothing is removed and the call
    // says so.
    EXPECT_FALSE(comments.remove_draft(2));
    EXPECT_TRUE(comments.remove_draft(0));
    EXPECT_EQ(bodies(comments), std::vector<std::string>{"reply"});
    // Place 0 again, because removing the first draft moved the reply down to it.
    EXPECT_TRUE(comments.remove_draft(0));
    EXPECT_EQ(comments.base(), nullptr);
}

// ---- the view ----

namespace fw = orv::framework;

// A diff view drawn as the root of its own window and focused, with the default key map.
class CommentsView : public DiffViewTest {
protected:
    // Runs before each test, so each one gets its own settings and key map. The platform is fixed
    // to Linux so that the Ctrl strokes in the tests mean the same on whatever machine runs them.
    // `EXPECT_TRUE` is used because the fatal `ASSERT_` macros can't be used in a constructor.
    CommentsView()
    {
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install({}, m_app).empty());
    }

    // Returns once the first load has finished and been drawn. A test may call it only once per
    // view it wants to drive, since `m_shown` points at the window opened last.
    fw::Entity<DiffView> shown(DiffSource source, LoadHooks hooks = {})
    {
        // The view can only be made inside the callback, where its window exists, so the optional
        // carries it out. It is dereferenced as soon as the window is open.
        std::optional<fw::Entity<DiffView>> made;
        m_shown = &m_app.open_test_window({1000, 700}, [&](fw::Window& window, fw::App& app) {
            made = DiffView::with_trust(m_repo.root(), std::move(source), true, window, app, std::move(hooks));
            return fw::AnyView(*made);
        });
        const auto view = *made;
        // Subscribing before `run_until_parked` means that notices sent by the first load also
        // land in `m_notices`.
        m_subscriptions.push_back(m_app.subscribe(view, [this](const DiffViewEvent& event, fw::App&) {
            if (const auto* notice = std::get_if<event::Notice>(&event))
                m_notices.push_back(notice->text);
        }));
        // Key strokes go to what has the focus, so without this the default keys would not reach
        // the view.
        m_shown->focus(read(view).focus_handle());
        m_app.run_until_parked();
        return view;
    }
    fw::Entity<DiffView> shown_request()
    {
        m_repo.commit_file("a.txt", "keep\nold\n");
        // The hook reads `m_head` each time it is called, not when it is set. A test plays a
        // force-push by changing `m_head` and then calling `refresh`.
        m_host->review = [this] {
            auto detail = test::one_line_detail();
            detail.head_ref_oid = m_head;
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{std::move(detail), std::string(test::one_line_patch)});
        };
        return shown(source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub},
                     LoadHooks{test::hosts_of(m_host), {}});
    }
    // Waits until no work is left, so a check right after the strokes sees their full effect,
    // unless the test is holding background work back.
    void keys(std::string_view strokes)
    {
        m_app.simulate_keystrokes(*m_shown, strokes);
        m_app.run_until_parked();
    }
    // Sends an action without going through a key, and fails if nothing in the focused part of the
    // window handles it.
    template <class A>
    void dispatch()
    {
        EXPECT_TRUE(m_shown->dispatch_action(A{})) << A::action_name;
        m_app.run_until_parked();
    }
    // Opens the comment editor on the first row showing `text`, types `body` and saves it.
    void write_comment(const fw::Entity<DiffView>& view, std::string_view text, std::string_view body)
    {
        // The row is dereferenced unchecked, so `text` must be on show in the view.
        set_active(view, *row_with_text(view, text));
        keys("c");
        // A failure here leaves only this helper, not the calling test, which goes on without the
        // comment.
        ASSERT_TRUE(read(view).comments().editor()) << text;
        m_app.simulate_typing(*m_shown, body);
        keys("ctrl-enter");
    }
    // Returns "(closed)" when there is no editor, so a closed one can't be mistaken for one that
    // is open and empty.
    std::string editor_text(const fw::Entity<DiffView>& view) const
    {
        const auto& open = read(view).comments().editor();
        return open ? open->field.read(m_app).buffer().text().to_string() : std::string("(closed)");
    }
    std::string clipboard()
    {
        const auto item = m_app.test_platform().read_from_clipboard();
        return item ? item->text : std::string("(empty)");
    }

    // Null until `shown` has run; `keys`, `dispatch` and `write_comment` all dereference it.
    fw::Window* m_shown = nullptr;
    std::shared_ptr<test::TestRequestHost> m_host = std::make_shared<test::TestRequestHost>();
    std::string m_head = "head1";
};

TEST_F(CommentsView, NotesAreWrittenWithTheKeysAndExported)
{
    m_repo.commit_file("a.txt", "one\ntwo\nthree\n");
    m_repo.write("a.txt", "one\nTWO\nthree\n");
    const auto view = shown(source::Uncommitted{});

    // With nothing to export the key gives a hint and leaves the clipboard as it was.
    keys("e");
    EXPECT_EQ(m_notices.back(), "No notes yet; c adds one on the current line");
    EXPECT_EQ(clipboard(), "(empty)");

    set_active(view, *row_with_text(view, "TWO"));
    keys("c");
    const auto& open = read(view).comments().editor();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->field.read(m_app).placeholder(), "Leave a comment…");
    EXPECT_TRUE(m_shown->is_focused(open->field.read(m_app).focus_handle()));
    // The extra word in the context is what keeps single-letter bindings such as e and c from
    // firing while text is typed. It must go again once the editor closes, which is checked after
    // the save.
    EXPECT_EQ(read(view).key_context(m_app), "DiffView editing");
    // The editor's row is among the rows, in its own key context.
    EXPECT_EQ(
        std::count_if(read(view).rows().begin(), read(view).rows().end(),
                      [](const Row& row) { return std::holds_alternative<row::Shared<row::CommentEditor>>(row); }),
        1);
    EXPECT_EQ(drawn_in(*m_shown, std::string("add-comment")), "Add review comment");
    // The editor has the height of its line.
    ASSERT_TRUE(m_shown->element_bounds("comment-editor"));
    EXPECT_GT(m_shown->element_bounds("comment-editor")->size.height, 20.f);

    // Single letters type: "a" does not mark the hunk reviewed.
    m_app.simulate_typing(*m_shown, "   ");
    keys("ctrl-enter");
    EXPECT_EQ(editor_text(view), "   ") << "blank text keeps the editor open";
    EXPECT_TRUE(read(view).comments().drafts().empty());
    // The three blanks are still in the field, so it now holds "   a fine line". The saved body
    // has lost them.
    m_app.simulate_typing(*m_shown, "a fine line");
    keys("ctrl-enter");
    EXPECT_EQ(editor_text(view), "(closed)");
    EXPECT_TRUE(read(view).review_progress().progress().hunks.empty());
    ASSERT_EQ(read(view).comments().drafts().size(), 1u);
    EXPECT_EQ(read(view).comments().drafts()[0].body, "a fine line");
    EXPECT_EQ(read(view).comments().drafts()[0].side, "RIGHT");
    EXPECT_EQ(read(view).comments().drafts()[0].line, 2u);
    EXPECT_EQ(m_notices.back(), "Note saved; e copies every note as Markdown");
    // Focus has to come back to the rows on saving, or the e pressed below would not export
    // anything.
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));
    EXPECT_EQ(read(view).key_context(m_app), "DiffView");
    // A pending draft is drawn as a thread in the row right under its line, hence the + 1 in the
    // element's name.
    EXPECT_EQ(drawn_in(*m_shown, "thread-" + std::to_string(*row_with_text(view, "TWO") + 1)),
              "icons/user.svg|you|pending|Pending|Delete|a fine line");

    keys("e");
    EXPECT_EQ(clipboard(), "# Review notes on uncommitted changes\n\n## a.txt\n\n- line 2: `TWO`\n  a fine line\n");
    EXPECT_EQ(m_notices.back(), "Copied 1 note as Markdown");

    // Escape closes an open editor and drops its text; with none open it does nothing.
    set_active(view, *row_with_text(view, "one"));
    keys("c");
    m_app.simulate_typing(*m_shown, "dropped");
    keys("escape");
    EXPECT_EQ(editor_text(view), "(closed)");
    EXPECT_EQ(read(view).comments().drafts().size(), 1u);
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));
    // Counting the notices shows that cancelling with no editor open says nothing, while
    // `dispatch` still expects the action to be handled.
    const auto notices = m_notices.size();
    dispatch<act::CancelComment>();
    EXPECT_EQ(m_notices.size(), notices);

    // The options menu exports too.
    const auto entries = read(view).options();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const OptionEntry& entry) {
        return entry.label == "Export notes" && entry.action == act::ExportNotes::action_name;
    }));
}

TEST_F(CommentsView, TheRowButtonsOpenSaveCancelAndDelete)
{
    m_repo.commit_file("a.txt", "one\ntwo\nthree\n");
    m_repo.write("a.txt", "one\nTWO\nthree\n");
    const auto view = shown(source::Uncommitted{});
    const auto row = *row_with_text(view, "three");
    const auto id = "ln-" + std::to_string(row);

    // The add-note button shows only under the pointer; its press selects the row and stops there.
    EXPECT_FALSE(m_shown->element_bounds("addc-" + std::to_string(row)));
    const auto bounds = *m_shown->element_bounds(id);
    // A point a little inside the row is enough to hover it. The button has no bounds until the
    // view is drawn again, so the wait must come before the click.
    m_app.simulate_mouse_move(*m_shown, {bounds.left() + 40, bounds.top() + 4});
    m_app.run_until_parked();
    ASSERT_TRUE(m_shown->element_bounds("addc-" + std::to_string(row)));
    m_app.simulate_click(*m_shown, "addc-" + std::to_string(row));
    m_app.run_until_parked();
    EXPECT_EQ(read(view).active_row(), row);
    ASSERT_TRUE(read(view).comments().editor());
    EXPECT_EQ(read(view).comments().editor()->target.anchor.line, 3u);
    // The line under the button saw no press, which would have taken the focus to the rows.
    EXPECT_TRUE(m_shown->is_focused(read(view).comments().editor()->field.read(m_app).focus_handle()));
    EXPECT_EQ(read(view).comments().drafts().size(), 0u);

    m_app.simulate_click(*m_shown, "cancel-comment");
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).comments().editor());

    // The active hunk's "Note" opens it on the hunk's first changed line.
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    // The "Note" button belongs to the active hunk, so the view has to be drawn again after the
    // change of row before there is a button to click.
    m_app.run_until_parked();
    m_app.simulate_click(*m_shown, "hunk-note");
    m_app.run_until_parked();
    ASSERT_TRUE(read(view).comments().editor());
    // The hunk replaces "two" with "TWO" and the deletion comes first, so the note lands on the
    // old side.
    EXPECT_EQ(read(view).comments().editor()->target.anchor.key, "LEFT");
    m_app.simulate_typing(*m_shown, "old two");
    m_app.simulate_click(*m_shown, "add-comment");
    m_app.run_until_parked();
    ASSERT_EQ(read(view).comments().drafts().size(), 1u);
    EXPECT_EQ(read(view).comments().drafts()[0].body, "old two");

    m_app.simulate_click(*m_shown, "del-0");
    m_app.run_until_parked();
    EXPECT_TRUE(read(view).comments().drafts().empty());
}

// One view goes through the whole life of its drafts, and each step starts from what the last one
// left: a review that fails halfway, removal of the last draft, a force-push, and a review that
// goes through. Moving a step changes the counts and places expected after it.
TEST_F(CommentsView, RequestDraftsSettleExportAndGoUpWithTheReview)
{
    auto view = shown_request();
    ASSERT_TRUE(read(view).loaded());
    ASSERT_FALSE(read(view).error());
    write_comment(view, "new", "Why?");
    EXPECT_EQ(m_notices.back(), "Comment saved as pending; submit your review to publish");
    write_comment(view, "keep", "Context");
    ASSERT_EQ(read(view).comments().drafts().size(), 2u);
    EXPECT_EQ(read(view).comments().drafts()[1].other_line, 1u);

    // While a review goes up a comment is refused and keeps its text.
    m_app.test_dispatcher().hold_background(true);
    update(view, [](DiffView& v, DiffView::Cx& cx) { v.submit_review("COMMENT", cx); });
    set_active(view, *row_with_text(view, "new"));
    keys("c");
    m_app.simulate_typing(*m_shown, "Later");
    keys("ctrl-enter");
    EXPECT_EQ(m_notices.back(), "A review is going up; save the comment once it is through");
    EXPECT_EQ(editor_text(view), "Later");
    EXPECT_EQ(read(view).comments().drafts().size(), 2u);
    // The host took the first draft and the summary, then a reply failed; the approval stands.
    m_host->submit = [] {
        return tl::expected<void, review::gh::Partial>(tl::unexpect,
                                                       review::gh::Partial{"GitHub: reply failed", {0}, true, true});
    };
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    // The editor with "Later" has been open since the refusal. Closing it drops that text, so it
    // never counts among the drafts.
    keys("escape");
    EXPECT_EQ(m_notices.back(), "GitHub: reply failed");
    EXPECT_EQ(read(view).comments().drafts().size(), 1u);
    EXPECT_EQ(read(view).comments().drafts()[0].body, "Context");
    EXPECT_TRUE(read(view).submit_state().verdict_up());

    // Removing the last draft forgets the standing verdict: the next review may approve again.
    update(view, [](DiffView& v, DiffView::Cx& cx) { v.remove_draft(0, cx); });
    EXPECT_FALSE(read(view).submit_state().verdict_up());
    EXPECT_EQ(read(view).comments().base(), nullptr);

    // A force-push sets aside the drafts on lines and keeps replies and file notes.
    write_comment(view, "new", "On the line");
    write_comment(view, "keep", "Also on a line");
    // Only the head changes; the host serves the same patch again. The drafts are set aside
    // because the commit differs, even though their lines still read the same.
    m_head = "head2";
    refresh(view);
    EXPECT_EQ(m_notices.back(),
              "The request changed since your pending comments were written; 2 on lines of the old "
              "revision were dropped. Review the new changes and comment again. e still copies their text.");
    EXPECT_TRUE(read(view).comments().drafts().empty());
    keys("e");
    // The order is by line, so the note written second comes first. Set-aside notes are exported
    // without quoting their line, unlike pending ones.
    EXPECT_EQ(clipboard(), "# Review notes on pull request #12\n\n## a.txt\n\n- line 1: Also on a line\n"
                           "- line 2: On the line\n");
    EXPECT_EQ(m_notices.back(), "Copied 2 notes as Markdown");
    // Set aside, they are never sent.
    write_comment(view, "new", "Fresh");
    m_host->submit = [] { return tl::expected<void, review::gh::Partial>(); };
    // Opens the panel with the focus in the summary, so the typing that follows becomes the body
    // of the review.
    keys("ctrl-shift-enter");
    m_app.simulate_typing(*m_shown, "Summary");
    dispatch<act::RequestChanges>();
    EXPECT_EQ(m_notices.back(), "Review submitted (request changes)");
    ASSERT_FALSE(m_host->submitted.empty());
    EXPECT_EQ(m_host->submitted.back().event, "REQUEST_CHANGES");
    EXPECT_EQ(m_host->submitted.back().body, "Summary");
    ASSERT_EQ(m_host->submitted.back().drafts.size(), 1u);
    EXPECT_EQ(m_host->submitted.back().drafts[0].body, "Fresh");
    // After a review that went through completely, the drafts, the panel and the summary text are
    // all cleared, so nothing is sent a second time with the next one.
    EXPECT_TRUE(read(view).comments().drafts().empty());
    EXPECT_FALSE(read(view).submit_state().panel_open());
    EXPECT_EQ(read(view).summary_editor().read(m_app).buffer().text().to_string(), "");
}

TEST_F(CommentsView, VerdictsFromThePaletteActionsAndThePanel)
{
    auto view = shown_request();
    ASSERT_TRUE(read(view).loaded());

    // Escape in the summary editor closes the panel.
    keys("ctrl-shift-enter");
    ASSERT_TRUE(read(view).submit_state().panel_open());
    // The summary shows at the height of its line.
    ASSERT_TRUE(m_shown->element_bounds("review-summary"));
    EXPECT_GT(m_shown->element_bounds("review-summary")->size.height, 20.f);
    keys("escape");
    EXPECT_FALSE(read(view).submit_state().panel_open());
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));

    // After a partly failed approval, a second approval goes up as a comment.
    write_comment(view, "new", "Why?");
    // This failure took none of the drafts and not the summary, but the approval did go up. "Why?"
    // stays pending, and the view remembers the verdict for the next try.
    m_host->submit = [] {
        return tl::expected<void, review::gh::Partial>(tl::unexpect,
                                                       review::gh::Partial{"GitHub: comment failed", {}, false, true});
    };
    dispatch<act::Approve>();
    ASSERT_EQ(m_host->submitted.size(), 1u);
    EXPECT_EQ(m_host->submitted[0].event, "APPROVE");
    m_host->submit = [] { return tl::expected<void, review::gh::Partial>(); };
    keys("ctrl-shift-enter");
    // The press is on "approve", yet the event sent is COMMENT, because the earlier approval still
    // stands and only the comment is left to send.
    m_app.simulate_click(*m_shown, "approve");
    m_app.run_until_parked();
    ASSERT_EQ(m_host->submitted.size(), 2u);
    EXPECT_EQ(m_host->submitted[1].event, "COMMENT");
    EXPECT_EQ(m_notices.back(), "Review submitted (comment)");
    // The panel closed under the focus, which goes back to the rows.
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));

    // A repository name the host could not tell stops before anything is sent.
    m_host->repo = [] { return Result<std::string>(std::string()); };
    refresh(view);
    dispatch<act::Approve>();
    EXPECT_EQ(m_notices.back(), "Could not determine the GitHub repository");
    EXPECT_EQ(m_host->submitted.size(), 2u);
}

// Runs more than a megabyte through the same path as a short note: field, draft, drawn thread and
// clipboard. Only the drawing may cut it short.
TEST_F(CommentsView, AHugeBodyWithControlsAndFencesSavesDrawsClippedAndExportsIntact)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.write("a.txt", "two\n");
    const auto view = shown(source::Uncommitted{});
    std::string body = "```\x01\x07\x1b[31m\n";
    while (body.size() < 1024 * 1024)
        body += "line with\ta tab and \x02 control ``` fence\n";
    // Ending in plain text, with neither blanks nor a line end, leaves nothing to trim, so the
    // saved body can be compared with the whole input.
    body += "end";
    set_active(view, *row_with_text(view, "two"));
    keys("c");
    // Puts the text straight into the buffer instead of simulating a megabyte of typing. Saving
    // still goes through the key.
    read(view).comments().editor()->field.update(
        m_app, [&](editor::Editor& field, editor::Editor::Cx&) { field.buffer_mut().set_text(body, {}); });
    keys("ctrl-enter");
    ASSERT_EQ(read(view).comments().drafts().size(), 1u);
    EXPECT_EQ(read(view).comments().drafts()[0].body, body);
    m_app.run_until_parked();
    const auto thread = *m_shown->element_bounds("thread-" + std::to_string(*row_with_text(view, "two") + 1));
    // The body has over 26,000 lines, while the row must stay below four times the window's height
    // of 700, so this fails if the thread is laid out in full.
    EXPECT_LT(thread.size.height, 700.f * 4);
    keys("e");
    const auto copied = clipboard();
    EXPECT_NE(copied.find("  line with\ta tab and \x02 control ``` fence\n"), std::string::npos);
    EXPECT_TRUE(copied.ends_with("  end\n"));
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), std::count(body.begin(), body.end(), '\n') + 6);
}

}  // namespace
}  // namespace orv::diff_view
