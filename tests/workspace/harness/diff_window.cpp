// Opens one diff view over a repository in a real window, with the program's actions, keys, theme
// and Markdown bodies: `orv_diff_window [--staging | --next-commit | --request] FOLDER`. The view
// starts trusted and shows the uncommitted changes unless a staging tab is asked for; `--request`
// shows request #12 of a recorded code host, with a description and comments, over FOLDER's
// README.md. Used under Xvfb.

#include <cstdio>
#include <cstring>

#include "actions.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "diff_view/markdown/markdown.h"
#include "diff_view/request_host.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace fw = orv::framework;
using namespace orv;
namespace diff_view = orv::diff_view;

namespace {

constexpr std::string_view readme_patch = "diff --git a/README.md b/README.md\n"
                                          "index 1111111..2222222 100644\n"
                                          "--- a/README.md\n"
                                          "+++ b/README.md\n"
                                          "@@ -1,3 +1,3 @@\n"
                                          " # Sample\n"
                                          " \n"
                                          "-Reads the configuration once.\n"
                                          "+Reads the configuration again when it changes.\n";

// Builds one recorded comment on README.md, the single file of the patch. Without a line it also
// has no side, so it belongs to no row of the diff; without reply_to it answers no other comment.
review::gh::ReviewComment comment(std::uint64_t id, std::string login, std::string body,
                                  std::optional<std::uint64_t> line, std::optional<std::uint64_t> reply_to = {})
{
    review::gh::ReviewComment made;
    made.id = id;
    made.path = "README.md";
    made.line = line;
    made.side = line ? std::optional<std::string>("RIGHT") : std::nullopt;
    made.author.login = std::move(login);
    // Each comment gets the same time, so their order can't be told from it; the ids and the order
    // in the list are what differ.
    made.created_at = "2026-01-02T10:00:00Z";
    made.in_reply_to_id = reply_to;
    made.body = std::move(body);
    return made;
}

// A code host that answers one request with a description and a few comments in Markdown.
std::shared_ptr<const orv::test::TestRequestHost> recorded_host()
{
    auto host = std::make_shared<orv::test::TestRequestHost>();
    // Each call builds a fresh answer, starting from one_line_detail() and replacing the title,
    // author, body and file list. Fields not set here keep what that helper gave them. The patch
    // is returned in the same pair as the detail.
    host->review = [] {
        auto detail = orv::test::one_line_detail();
        detail.title = "Reload the configuration";
        detail.author.login = "ana";
        // The text covers a heading, bold text, a list, a request reference, a table with a
        // right-aligned column and a code block, so one request shows many kinds of Markdown body.
        detail.body = "## Why\n\nThe configuration was read **once**, so edits needed a restart.\n\n"
                      "- watch the folder\n- reload on change, see #12\n\n"
                      "| step | time |\n|:--|--:|\n| read | 2 ms |\n| parse | 5 ms |\n\n"
                      "```cpp\nwatch(folder, reload);\n```\n";
        detail.files = {{"README.md", 1, 1}};
        return orv::Result<std::pair<review::gh::PrDetail, std::string>>(
            std::pair{std::move(detail), std::string(readme_patch)});
    };
    host->comments = [] {
        return orv::Result<std::vector<review::gh::ReviewComment>>(std::vector<review::gh::ReviewComment>{
            comment(1, "ben", "Does this also cover `themes`?\n\n```toml\n[theme]\nname = \"dark\"\n```\n", 3),
            comment(2, "ana", "Yes: *every* file of the folder, fixed in #12.", 3, 1),
            comment(3, "cy", "- [x] read\n- [ ] documented\n", std::nullopt),
        });
    };
    return host;
}

}  // namespace

int main(int argc, char** argv)
{
    diff_view::DiffSource source = diff_view::source::Uncommitted{};
    diff_view::LoadHooks hooks;
    // Set for each source, not just for `--request`; the hosts are added only when a request is
    // asked for.
    hooks.markdown = diff_view::markdown_bodies();
    std::optional<std::filesystem::path> root;
    // Options may stand before or after the folder. When several sources are given the last one
    // wins, and the same goes for the folder.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--staging") == 0) {
            source = diff_view::source::Staging{false};
        } else if (std::strcmp(argv[i], "--next-commit") == 0) {
            source = diff_view::source::Staging{true};
        } else if (std::strcmp(argv[i], "--request") == 0) {
            // The host name and repository are placeholders: the request is answered by
            // recorded_host() through hooks.hosts, so both assignments belong together.
            source =
                diff_view::source::Request{std::nullopt, "code.example", "owner/repo", 12, orv::forge::Kind::GitHub};
            hooks.hosts = orv::test::hosts_of(recorded_host());
        } else {
            root = argv[i];
        }
    }
    // Checked before the event loop is made, so the usage text also appears where there is no
    // display.
    if (!root) {
        std::fputs("Usage: orv_diff_window [--staging | --next-commit | --request] FOLDER\n", stderr);
        return 2;
    }
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    app.set_key_platform(fw::KeyPlatform::Linux);
    actions::register_all(app.actions());
    for (const auto& problem : keymap::install(config::Config{}, app))
        std::fprintf(stderr, "%s\n", problem.c_str());
    app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));

    fw::WindowOptions options;
    options.title = "Orv diff";
    options.size = {1200, 700};
    // Empty until the callback of open_window has stored the view; the observer below copies the
    // entity out of it, so it has to be registered after the window is open.
    std::optional<fw::Entity<diff_view::DiffView>> shown;
    app.open_window(options, [&](fw::Window& window, fw::App& a) {
        shown = diff_view::DiffView::with_trust(*root, source, true, window, a, hooks);
        window.focus(shown->read(a).focus_handle());
        return fw::AnyView(*shown);
    });
    // Print what the view holds as it changes, so a script can wait for the load.
    auto last = std::make_shared<std::string>();
    // The state is compared as text with the line printed last, so a notification that leaves
    // debug_state() unchanged prints nothing. The shared string starts empty, which lets the first
    // state through.
    auto watch = app.observe(*shown, [entity = *shown, last](fw::App& a) {
        auto line = entity.read(a).debug_state().dump();
        if (line != *last) {
            *last = line;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    });
    return loop.run();
}
