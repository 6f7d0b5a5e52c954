// Shows the rows of one diff view in a real window over a change made for it in a new repository:
// a file with CR LF line ends, one indented with tabs, a rename, a binary file and mode changes.
// `orv_diff_rows_window [--unified] [FOLDER]` makes the repository in FOLDER (a new temporary folder
// without one) and prints its path. Used under Xvfb.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "actions.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "editor/editor.h"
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

// Replaces the whole file with the given bytes. Missing parent folders are created first, so
// src/tabs.c and notes/old_name.md can be written into a repository that has neither folder yet.
void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps each CR LF and NUL byte as given. The temporary stream is closed at the
    // end of the statement, so the bytes are written out before the next git command reads the
    // file.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool git(const std::filesystem::path& root, const std::string& args)
{
    // The quotes keep a root with spaces as one argument, while args is left for the shell to
    // split. Git's own output is dropped, so standard output holds just the path and the row
    // count.
    const auto command = "git -C '" + root.string() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The repository before and after the change; the change stays uncommitted.
bool make_change(const std::filesystem::path& root)
{
    // The folder must exist by now, as `git -C` does not create it. Name and email are set in this
    // repository alone, so the commit below works on a machine without a git identity.
    if (!git(root, "init -q") || !git(root, "config user.email rows@example.com") ||
        !git(root, "config user.name Rows"))
        return false;
    write(root / "windows.txt", "first line\r\nsecond line\r\nthird line\r\n");
    write(root / "src/tabs.c", "int main(void)\n{\n\tint x = 1;\n\tif (x) {\n\t\treturn x;\n\t}\n\treturn 0;\n}\n");
    write(root / "notes/old_name.md", "# Notes\n\nThe first note.\nThe second note.\n");
    // The length is given because the bytes contain NULs: built from the literal alone, the string
    // would end after 8 bytes instead of 16. The NULs are also what makes git treat the file as
    // binary.
    write(root / "image.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    write(root / "run.sh", "#!/bin/sh\necho run\n");
    if (!git(root, "add -A") || !git(root, "commit -q -m start"))
        return false;
    // Both versions end their lines in CR LF, so the diff holds one changed line and one added
    // line rather than the whole file.
    write(root / "windows.txt", "first line\r\nsecond line, changed\r\nthird line\r\nfourth line\r\n");
    write(root / "src/tabs.c",
          "int main(void)\n{\n\tint x = 2;\n\tif (x > 1) {\n\t\treturn x;\n\t}\n\t/* done */\n\treturn 0;\n}\n");
    if (!git(root, "mv notes/old_name.md notes/new_name.md"))
        return false;
    // Git pairs a rename by how much content the two files share. Three of the four lines stay as
    // they were; a larger edit here could turn the rename into a deletion and an addition.
    write(root / "notes/new_name.md", "# Notes\n\nThe first note.\nThe second note, longer.\n");
    write(root / "image.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x01\x02", 18));
    // The option adds the owner's execute bit and keeps the other bits. run.sh thus changes in
    // mode alone, while image.bin changes in both mode and content.
    for (const auto* name : {"run.sh", "image.bin"})
        std::filesystem::permissions(root / name, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    return git(root, "add -A");  // staged, so that the rename shows as one
}

}  // namespace

int main(int argc, char** argv)
{
    bool unified = false;
    std::optional<std::filesystem::path> root;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unified") == 0)
            unified = true;
        else
            root = argv[i];
    }
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and not a string literal.
    if (!root) {
        char folder[] = "/tmp/orv-rows-XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        root = folder;
    }
    if (!make_change(*root)) {
        std::fprintf(stderr, "Could not make the repository in %s\n", root->c_str());
        return 1;
    }
    // Flushed at once because a pipe is buffered and loop.run() does not return until the program
    // ends; a script would otherwise wait for the path.
    std::printf("%s\n", root->c_str());
    std::fflush(stdout);

    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    app.set_key_platform(fw::KeyPlatform::Linux);
    actions::register_all(app.actions());
    config::Config config;
    config.diff_layout = unified ? config::DiffLayout::Unified : config::DiffLayout::Split;
    for (const auto& problem : keymap::install(config, app))
        std::fprintf(stderr, "%s\n", problem.c_str());
    app.set_global(settings::Settings(config, std::nullopt, theme::Appearance::Dark));
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});

    fw::WindowOptions options;
    options.title = "Orv diff rows";
    options.size = {1300, 850};
    // Filled by the callback of open_window and dereferenced straight after that call, so the
    // callback has to run before open_window returns.
    std::optional<fw::Entity<diff_view::DiffView>> shown;
    app.open_window(options, [&](fw::Window& window, fw::App& a) {
        shown = diff_view::DiffView::with_trust(*root, diff_view::source::Uncommitted{}, true, window, a);
        window.focus(shown->read(a).focus_handle());
        return fw::AnyView(*shown);
    });
    // The view can notify many times. Notifications during loading are skipped, and `done`, kept
    // in the lambda's own state, limits the output to one line for the first finished load.
    auto watch = app.observe(*shown, [entity = *shown, done = false](fw::App& a) mutable {
        if (done || entity.read(a).loading())
            return;
        done = true;
        std::printf("loaded %zu rows\n", entity.read(a).rows().size());
        std::fflush(stdout);
    });
    return loop.run();
}
