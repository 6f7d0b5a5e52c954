/*
 * Covers work that a window puts off until the update that asked for it is over: a palette command
 * meant for the editor behind the palette, a worktree opened in a new window, and request links
 * resolved by background jobs. The tests start the work inside an update, let the app or its test
 * dispatcher run, and then check the effect. Holding the background jobs lets a test withdraw
 * trust, switch the root or reverse the order of the answers while a link is still unresolved.
 */
#include <gtest/gtest.h>

#include "actions.h"
#include "support/git_fixture.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WorkspaceWindow;

TEST(DeferredSteps, APaletteCommandReachesTheEditorActiveBeforeThePalette)
{
    WorkspaceWindow w;
    // The extension matters: the "// " expected at the end is the line comment of Rust.
    const auto path = w.dir.write("main.rs", "let x = 1;\n");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx); });
    const auto editor = *w.state().active_editor(w.app);
    auto focus = w.window->focus_handle();
    const auto palette = w.app.new_entity<test::TestModal>([&](auto&) { return test::TestModal{"palette", focus}; });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(palette), *w.window, cx); });
    // If the palette had not taken the focus, the last check, that the editor has it again, would
    // prove nothing.
    ASSERT_FALSE(w.window->is_focused(editor.read(w.app).focus_handle()));
    // The palette closes itself and leaves its command, within one update.
    palette.update(w.app, [&](test::TestModal& modal, fw::Context<test::TestModal>& cx) {
        // Both calls run while the palette is still being updated. The command must nevertheless
        // reach the editor that was active before, and not be lost with the modal.
        modal.dismiss(cx);
        w.workspace->update(
            cx, [](Workspace& ws, WorkspaceCx& inner) { ws.run_palette_action(act::editor::ToggleComment{}, inner); });
    });
    w.app.run_until_parked();
    EXPECT_EQ(editor.read(w.app).buffer().text().to_string(), "// let x = 1;\n");
    EXPECT_TRUE(w.window->is_focused(editor.read(w.app).focus_handle()));
}

TEST(DeferredSteps, AWorktreeOpensInANewWindowByItsNormalPath)
{
    WorkspaceWindow w;
    // The expected path starts from the normalized temporary folder, since that may itself lie
    // behind a symbolic link, as it does on macOS.
    const auto real = normalize(w.dir.path()) / "tree";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, w.dir.path() / "link");
    // Drops the calls recorded while the window was set up, so the counts below belong to this
    // request alone.
    w.record->calls.clear();
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.open_worktree_in_new_window(w.dir.path() / "link", cx);
        // Not inside the update that asked.
        EXPECT_EQ(w.record->count("open_workspace_window_with_focus " + real.string()), 0u);
    });
    // Once the update is over the window has been asked for exactly once. The count looks for the
    // real folder, so opening it by the link's path would leave it at zero.
    EXPECT_EQ(w.record->count("open_workspace_window_with_focus " + real.string()), 1u);
}

using orv::forge::Kind;
using orv::forge::Request;

struct Case {
    const char* name;
    const char* origin;  // none: the repository has no remote
    // A link without a host is incomplete and has to be resolved against the repository; one with
    // a host is passed on as it is.
    Request link;
    bool missing_gh = false;
    // What happens while the resolution runs: "" nothing, "withdraw" the trust, "switch" the root.
    std::string_view meanwhile;
    // The request expected to wait for the next frame, or none when the resolution ends in an
    // error or its answer is discarded.
    std::optional<Request> pending;
    std::string toast;  // the start of the error toast, "" for none
};

TEST(DeferredSteps, ARequestLinkIsCompletedInTheBackground)
{
    const orv::test::GitConfigScope git_config;
    const auto repo = orv::test::Repo::init();
    const auto other = orv::test::Repo::init();
    const Request hosted{std::nullopt, "code.example", "o/r", 3, Kind::GitHub};
    // In the second case the repository's remote wins over the link: the link says x/y, origin is
    // o/r, and the pending request carries o/r with the address and host of origin. When the kind
    // of request does not fit the host, nothing is pending and a toast names both sides.
    const Case cases[] = {
        {"a link with a host needs nothing", "https://github.com/o/r.git", hosted, false, "", hosted, ""},
        {"a pull request on GitHub",
         "https://github.com/o/r.git",
         {std::nullopt, std::nullopt, "x/y", 7, Kind::GitHub},
         false,
         "",
         Request{"https://github.com/o/r.git", "github.com", "o/r", 7, Kind::GitHub},
         ""},
        {"a merge request on GitHub",
         "https://github.com/o/r.git",
         {std::nullopt, std::nullopt, std::nullopt, 7, Kind::GitLab},
         false,
         "",
         std::nullopt,
         "!7 names a GitLab merge request; this repository is on GitHub"},
        {"a pull request on GitLab",
         "https://gitlab.com/g/p.git",
         {std::nullopt, std::nullopt, std::nullopt, 7, Kind::GitHub},
         false,
         "",
         std::nullopt,
         "#7 names a GitHub pull request; this repository is on GitLab"},
        {"no gh to ask",
         nullptr,
         {std::nullopt, std::nullopt, std::nullopt, 7, Kind::GitHub},
         true,
         "",
         std::nullopt,
         "Could not tell the request's project: Could not run GitHub CLI"},
        {"trust withdrawn meanwhile",
         "https://github.com/o/r.git",
         {std::nullopt, std::nullopt, std::nullopt, 7, Kind::GitHub},
         false,
         "withdraw",
         std::nullopt,
         ""},
        {"root switched meanwhile",
         "https://github.com/o/r.git",
         {std::nullopt, std::nullopt, std::nullopt, 7, Kind::GitHub},
         false,
         "switch",
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        // All cases share the repository, so the remote of the previous one has to go. In the
        // first round there is none and git fails, hence the call that tolerates failure.
        repo.try_git({"remote", "remove", "origin"});
        if (c.origin)
            repo.git({"remote", "add", "origin", c.origin});
        orv::config::Config config;
        // A path to a file that does not exist makes starting gh fail on every machine, whether or
        // not it is installed.
        if (c.missing_gh)
            config.gh_path = (repo.root() / "no-such-gh").string();
        WorkspaceWindow w({.root = repo.root(), .config = config});
        w.record->repository = repo.root();
        const orv::test::ProcessRecorder recorder;
        auto& dispatcher = w.app.test_dispatcher();
        // Keeps the resolution queued, so that the change of trust or root below happens before
        // its answer arrives. In both of those cases the late answer must vanish without a pending
        // request or a toast.
        dispatcher.hold_background(true);
        w.workspace->update(w.app,
                            [&](Workspace& ws, WorkspaceCx& cx) { ws.open_pr_resolving(c.link, *w.window, cx); });
        if (c.meanwhile == "withdraw")
            w.workspace->update(w.app, [&](Workspace& ws, WorkspaceCx& cx) {
                ws.set_trust_scope({std::nullopt, true, false}, cx);
            });
        if (c.meanwhile == "switch")
            w.record->repository = other.root();
        dispatcher.hold_background(false);
        // Jobs only, no frame: the frame would take the pending request.
        dispatcher.run_until_parked();
        EXPECT_EQ(w.state().deferred().request, c.pending) << c.name;
        std::string toast;
        // All toasts are joined, so a case that expects none fails on any that appears. For the
        // others only the start is compared, which leaves the rest of the message open.
        for (const auto& shown : w.state().toasts())
            toast += shown.text;
        if (c.toast.empty())
            EXPECT_EQ(toast, "") << c.name;
        else
            EXPECT_TRUE(toast.starts_with(c.toast)) << c.name << ": " << toast;
        // Passing on a complete link must not start any process at all.
        if (c.link.host) {
            EXPECT_TRUE(recorder.invocations().empty()) << c.name;
        }
    }
}

TEST(DeferredSteps, OfTwoRequestLinksResolvedBeforeAFrameTheLaterOneOpens)
{
    const orv::test::GitConfigScope git_config;
    const auto repo = orv::test::Repo::init();
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    WorkspaceWindow w({.root = repo.root()});
    w.record->repository = repo.root();
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    for (const std::uint64_t number : {7, 8})
        w.workspace->update(w.app, [&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_pr_resolving({std::nullopt, std::nullopt, std::nullopt, number, Kind::GitHub}, *w.window, cx);
        });
    // Guards the indexes below: one job per link, in the order of the calls, so index 1 belongs to
    // request 8.
    ASSERT_EQ(dispatcher.queued_background(), 2U);
    // The second link's answer comes first.
    dispatcher.run_background_job(1);
    // Only one request can be pending. Request 8 is resolved first and 7 then replaces it, so
    // "later" means the later answer and not the later click: 7 opens and 8 does not.
    dispatcher.run_background_job(0);
    dispatcher.hold_background(false);
    w.record->calls.clear();
    w.app.run_until_parked();
    const auto root = repo.root().string();
    EXPECT_EQ(w.record->count("diff_view " + root + " 7 trusted"), 1U);
    EXPECT_EQ(w.record->count("diff_view " + root + " 8 trusted"), 0U);

    // A link resolved after the frame opens too.
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.open_pr_resolving({std::nullopt, std::nullopt, std::nullopt, 8, Kind::GitHub}, *w.window, cx);
    });
    // The record was not cleared in between, so a count of one also confirms that the earlier
    // frame did not open request 8.
    EXPECT_EQ(w.record->count("diff_view " + root + " 8 trusted"), 1U);
}

}  // namespace
}  // namespace orv::workspace
