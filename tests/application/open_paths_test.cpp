/*
 * Checks how paths and file URLs handed to the program are turned into windows and tabs. One test
 * feeds URLs straight to the converter. The others use a fresh application held by the Routing
 * fixture and read the outcome back from its workspaces: window count, roots, tabs, toasts, trust
 * and which window is in front. Requests enter through open(), which calls open_from with an
 * explicit trust flag, or through handle(), which takes the request types of the instance
 * namespace. open() also drains the application's queue, so its effects can be read as soon as it
 * returns.
 */
#include "open_paths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "workspace/normalize.h"

namespace orv::open_paths {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

TEST(PathsFromUrls, OnlyLocalFileUrls)
{
    // Five of the fifteen entries survive, in input order, and the rest are dropped without
    // stopping the list. The scheme and localhost match in any letter case, %20 is decoded, and
    // the query and fragment are cut, so /q.txt?x=1#frag gives /q.txt. A remote host, a relative
    // path after file:, an encoded zero byte or another scheme yields no path.
    const std::vector<std::string> urls = {
        "file:///home/me/a%20b.txt",
        "file://localhost/etc/hosts",
        "FILE:///upper",
        "file://LocalHost/mixed",
        "file:///q.txt?x=1#frag",
        "file://server/share/x",
        "file://10.0.0.1/x",
        "https://example.com/a",
        "https://localhost/secret",
        "data:/x",
        "mailto:me@example.com",
        "/plain/path",
        "file:relative",
        "file:///nul%00here",
        "not a url",
    };
    EXPECT_EQ(paths_from_urls(urls),
              (std::vector<fs::path>{"/home/me/a b.txt", "/etc/hosts", "/upper", "/mixed", "/q.txt"}));
}

class Routing : public ::testing::Test {
protected:
    test::AppFixture fixture;
    fw::TestApp& app = fixture.app;

    std::size_t window_count() const { return workspaces(app).size(); }
    // There is no check for an empty list, so a window must exist before this is called. The tests
    // rely on the first entry being the window in front.
    fw::WindowId front() const { return workspaces(app).front(); }
    void open(const std::vector<fs::path>& paths, bool trusted)
    {
        open_from(paths, trusted, app);
        app.run_until_parked();
    }
};

TEST_F(Routing, AFolderReusesItsWindowAndOnlyPathsLiftTrust)
{
    const auto project = fixture.folder("project");
    open({project}, false);
    ASSERT_EQ(window_count(), 1u);
    const auto window = front();
    EXPECT_EQ(fixture.root_of(window), project);
    EXPECT_EQ(workspace_of(window, app)->read(app).trust_scope(),
              (workspace::GitTrustScope{std::nullopt, true, false}));

    open({project}, false);
    EXPECT_EQ(window_count(), 1u);
    EXPECT_TRUE(workspace_of(window, app)->read(app).trust_scope().withdrawn);

    // The extra dot spells the same folder differently. The window is still found, and the
    // recorded path is the normalized one.
    open({project / "."}, true);
    EXPECT_EQ(window_count(), 1u);
    EXPECT_EQ(workspace_of(window, app)->read(app).trust_scope(),
              (workspace::GitTrustScope{workspace::normalize(project), false, false}));
}

TEST_F(Routing, AFileGoesToTheDeepestRootAndTiesToTheActiveWindow)
{
    const auto outer = fixture.folder("outer");
    const auto inner = fixture.folder("outer/inner");
    const auto file = fixture.file("outer/inner/f.txt");
    auto outer_window = *open_workspace_window(outer, {}, app);
    auto inner_window = *open_workspace_window(inner, {}, app);
    // The inner window was opened last, so the outer one is made active to show that depth decides
    // before activity does.
    app.window(outer_window)->activate();
    open({file}, true);
    EXPECT_EQ(fixture.tab_paths(inner_window), std::vector<fs::path>{file});
    EXPECT_TRUE(fixture.tab_paths(outer_window).empty());
    EXPECT_TRUE(app.window(inner_window)->is_active());

    // Two windows over one root: the active one takes the file.
    const auto other = fixture.file("outer/other.txt");
    auto second_outer = *open_workspace_window(outer, {}, app);
    // Each of the two equal windows is made active in turn, so a choice by order of opening could
    // not satisfy both checks.
    app.window(outer_window)->activate();
    open({other}, true);
    EXPECT_EQ(fixture.tab_paths(outer_window), std::vector<fs::path>{other});
    EXPECT_TRUE(fixture.tab_paths(second_outer).empty());
    app.window(second_outer)->activate();
    const auto third = fixture.file("outer/third.txt");
    open({third}, true);
    EXPECT_EQ(fixture.tab_paths(second_outer), std::vector<fs::path>{third});
}

TEST_F(Routing, AnOpenFileWinsOverADeeperRoot)
{
    const auto outer = fixture.folder("outer");
    const auto inner = fixture.folder("outer/inner");
    const auto file = fixture.file("outer/inner/f.txt");
    auto outer_window = *open_workspace_window(outer, {file}, app);
    auto inner_window = *open_workspace_window(inner, {}, app);
    // The windows were opened directly rather than through open(), so the queue is drained here to
    // have f.txt in its tab before it is requested again.
    app.run_until_parked();
    open({file}, true);
    EXPECT_EQ(fixture.tab_paths(outer_window), std::vector<fs::path>{file});
    EXPECT_TRUE(fixture.tab_paths(inner_window).empty());
    EXPECT_TRUE(app.window(outer_window)->is_active());
}

TEST_F(Routing, AMissingPathOpensItsParentAndCreatesNothing)
{
    const auto project = fixture.folder("project");
    open({project / "new.txt"}, true);
    ASSERT_EQ(window_count(), 1u);
    EXPECT_EQ(fixture.root_of(front()), project);
    EXPECT_TRUE(fixture.tab_paths(front()).empty());
    EXPECT_FALSE(fs::exists(project / "new.txt"));

    // Under a file there is nothing to open.
    const auto file = fixture.file("project/f.txt");
    open({file / "below"}, true);
    EXPECT_EQ(window_count(), 1u);
}

TEST_F(Routing, AMissingPathGoesToTheWindowWhoseFolderHoldsItWhichSaysSo)
{
    const auto project = fixture.folder("project");
    const auto inner = fixture.folder("project/inner");
    const auto file = fixture.file("project/f.txt");
    const auto project_window = *open_workspace_window(project, {}, app);
    const auto inner_window = *open_workspace_window(inner, {}, app);
    // With inner in front, the window expected in front changes on every case: project, then
    // inner, then project again. A request that left the order alone would fail the first one.
    app.window(inner_window)->activate();
    struct Case {
        fs::path path;
        fw::WindowId window;
        std::string told;
    };
    // The folder sub does not exist either, so the window is found by its root and not by an
    // existing parent. For the second path both roots match and the deeper one is taken. The third
    // differs because f.txt is a file, hence Not a directory.
    const Case cases[] = {
        {project / "sub" / "missing.txt", project_window,
         "Could not open " + (project / "sub" / "missing.txt").string() + ": No such file or directory"},
        {inner / "new.txt", inner_window,
         "Could not open " + (inner / "new.txt").string() + ": No such file or directory"},
        {file / "below", project_window, "Could not open " + (file / "below").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        open({c.path}, true);
        EXPECT_EQ(window_count(), 2u) << c.path;
        EXPECT_EQ(front(), c.window) << c.path;
        ASSERT_FALSE(fixture.toasts(c.window).empty()) << c.path;
        EXPECT_EQ(fixture.toasts(c.window).back(), c.told);
        EXPECT_TRUE(fixture.tab_paths(c.window).empty()) << c.path;
    }
    EXPECT_FALSE(fs::exists(project / "sub"));

    // Held by no window, its folder opens and says so too.
    const auto other = fixture.folder("other");
    open({other / "new.txt"}, true);
    ASSERT_EQ(window_count(), 3u);
    EXPECT_EQ(fixture.root_of(front()), other);
    EXPECT_EQ(fixture.toasts(front()), std::vector<std::string>{"Could not open " + (other / "new.txt").string() +
                                                                ": No such file or directory"});
}

TEST_F(Routing, APathThatIsNoFileIsToldInTheWindowThatWouldShowIt)
{
    const auto project = fixture.folder("project");
    const auto pipe = project / "pipe";
    // Opening a pipe for reading waits for a writer, and none exists here, so the path has to be
    // refused by its type before it is read as a file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto socket_path = project / "socket";
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one short of the array, which keeps a
    // terminating zero; the path must fit within that. Binding creates the socket's entry in the
    // folder, and the entry remains after the descriptor is closed.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
    const auto elsewhere = fixture.folder("elsewhere");
    const auto far_pipe = elsewhere / "pipe";
    ASSERT_EQ(::mkfifo(far_pipe.c_str(), 0600), 0);

    const auto window = *open_workspace_window(project, {}, app);
    open({pipe, socket_path}, true);
    EXPECT_EQ(window_count(), 1u);
    // The words of opening it from the file tree.
    EXPECT_EQ(fixture.toasts(window),
              (std::vector<std::string>{"Could not open " + pipe.string() + ": not a regular file",
                                        "Could not open " + socket_path.string() + ": not a regular file"}));
    EXPECT_TRUE(fixture.tab_paths(window).empty());

    open({far_pipe}, true);
    ASSERT_EQ(window_count(), 2u);
    EXPECT_EQ(fixture.root_of(front()), elsewhere);
    EXPECT_EQ(fixture.toasts(front()),
              std::vector<std::string>{"Could not open " + far_pipe.string() + ": not a regular file"});
    EXPECT_TRUE(fixture.tab_paths(front()).empty());
}

TEST_F(Routing, AFileAndItsLinkOpenOnce)
{
    const auto file = fixture.file("project/f.txt");
    const auto link = file.parent_path() / "link.txt";
    fs::create_symlink(file, link);
    // Three requests under two names reach one file: the tab keeps the first spelling, and neither
    // the link nor the repeat adds another.
    open({file, link, file}, true);
    ASSERT_EQ(window_count(), 1u);
    EXPECT_EQ(fixture.tab_paths(front()), std::vector<fs::path>{file});
    EXPECT_EQ(fixture.root_of(front()), file.parent_path());
}

TEST_F(Routing, TheLastFolderOrAFileOutsideTheRootEndsInFront)
{
    const auto a = fixture.folder("a");
    const auto b = fixture.folder("b");
    open({a, b}, true);
    ASSERT_EQ(window_count(), 2u);
    EXPECT_EQ(fixture.root_of(front()), b);

    // Only files, no window: the first file's folder roots a new window, a file elsewhere gets
    // its own window, which ends in front.
    const auto c = fixture.file("c/one.txt");
    const auto c2 = fixture.file("c/two.txt");
    const auto d = fixture.file("d/three.txt");
    open({c, c2, d}, true);
    // Two folder windows were open already. The files c and c2 share one new window and d gets
    // another, which makes four.
    ASSERT_EQ(window_count(), 4u);
    EXPECT_EQ(fixture.root_of(front()), d.parent_path());
    EXPECT_EQ(fixture.tab_paths(front()), std::vector<fs::path>{d});
    for (const auto window : workspaces(app)) {
        if (fixture.root_of(window) == c.parent_path()) {
            EXPECT_EQ(fixture.tab_paths(window), (std::vector<fs::path>{c, c2}));
        }
    }
}

TEST_F(Routing, AnEmptyRequestActivatesOrOpensOneWindow)
{
    handle(instance::Paths{}, app);
    app.run_until_parked();
    ASSERT_EQ(window_count(), 1u);
    const auto first = front();
    fixture.folder("x");
    // The window made by the empty request takes the folder: the count stays at one and the same
    // id is still in front at the end.
    open({fixture.folder("x")}, true);
    EXPECT_EQ(window_count(), 1u);
    handle(instance::Documents{}, app);
    EXPECT_EQ(window_count(), 1u);
    EXPECT_EQ(front(), first);
}

TEST_F(Routing, DocumentsNeverTrust)
{
    const auto project = fixture.folder("project");
    handle(instance::Documents{{project.string()}}, app);
    app.run_until_parked();
    EXPECT_TRUE(workspace_of(front(), app)->read(app).trust_scope().withdrawn);
    // From here on the queue is not drained, so the trust has to be settled by the time handle
    // returns. Repeating a document leaves it withdrawn; the same folder sent as a path restores
    // it.
    handle(instance::Documents{{project.string()}}, app);
    EXPECT_TRUE(workspace_of(front(), app)->read(app).trust_scope().withdrawn);
    handle(instance::Paths{{project.string()}}, app);
    EXPECT_FALSE(workspace_of(front(), app)->read(app).trust_scope().withdrawn);
}

TEST_F(Routing, AnUpdateSessionThatCannotBeRestoredSaysSo)
{
    // The file exists but holds only an empty object, which cannot be restored, so a single window
    // opens to carry the message.
    const auto session = fixture.file("session.json", "{}");
    handle(instance::RestoreSession{session.string(), std::nullopt}, app);
    app.run_until_parked();
    ASSERT_EQ(window_count(), 1u);
    const auto& toasts = workspace_of(front(), app)->read(app).toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "Could not reopen the update session. Recovery files have been kept.");

    // A session file that is gone only brings a window forward.
    handle(instance::RestoreSession{(fixture.root() / "gone.json").string(), std::nullopt}, app);
    EXPECT_EQ(window_count(), 1u);
}

}  // namespace
}  // namespace orv::open_paths
