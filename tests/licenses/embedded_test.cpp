// The catalogue the build embeds: it loads, and names every library the program loads and every
// npm package it builds from.

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions.h"
#include "framework/platform/test_platform.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "licenses/catalog.h"
#include "licenses/licenses.h"
#include "settings.h"

namespace orv::licenses {
namespace {

namespace fw = orv::framework;

// Runs the command through popen and returns what it writes to standard output. A pipe that can't
// be opened gives an empty string, and the command's exit status is dropped, so callers see a
// failed command just as missing text.
std::string run(const std::string& command)
{
    std::string out;
    // pclose is the deleter, so both the stream and the child process are released on return;
    // unique_ptr skips the deleter when popen gave null.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop; a short read appends just the
    // bytes that arrived.
    while (const auto read = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, read);
    return out;
}

// "source version" of the Debian package that ships the library the program loads.
std::set<std::string> loaded_library_sources()
{
    std::set<std::string> out;
    // grep keeps the part of a line from its first slash up to the next space, so entries that ldd
    // prints without a path drop out here.
    const auto libraries = run("ldd " ORV_PROGRAM " | grep -o '/[^ ]*' ");
    std::size_t start = 0;
    while (start < libraries.size()) {
        const auto end = libraries.find('\n', start);
        const auto path = libraries.substr(start, end - start);
        // The last line may lack a newline; find then gives npos, substr takes the rest, and start
        // is set to the size so that the loop ends.
        start = end == std::string::npos ? libraries.size() : end + 1;
        if (path.empty())
            continue;
        // dpkg is asked for the resolved path first and, failing that, for the path without its
        // /usr prefix, as "/usr/lib/x" may be recorded as "/lib/x".
        auto owner = run("p=$(realpath '" + path + "'); dpkg -S \"$p\" 2>/dev/null || dpkg -S \"${p#/usr}\" | head -1");
        // The answer looks like "libc6:amd64: /path", and cutting at the first colon leaves
        // "libc6". Where several packages are listed, the cut at the comma below takes the first.
        owner = owner.substr(0, owner.find(':'));
        const auto described =
            run("dpkg-query -W -f='${source:Package} ${source:Version}' '" + owner.substr(0, owner.find(',')) + "'");
        // Libraries built from one source package give the same string, and the set keeps it once.
        out.insert(described);
    }
    return out;
}

TEST(EmbeddedCatalog, LoadsAndNamesEveryLoadedLibraryAndNpmPackage)
{
    const auto& loaded = catalog();
    ASSERT_FALSE(loaded.components.empty());
    std::set<std::string> sources;
    for (const auto& component : loaded.components)
        sources.insert(component.source);
    const auto libraries = loaded_library_sources();
    // A failing tool yields empty text, which would leave the loop below with nothing real to
    // check; asking for more than ten distinct entries rules that out.
    ASSERT_GT(libraries.size(), 10u);
    for (const auto& library : libraries) {
        const auto space = library.find(' ');
        const auto version = library.substr(space + 1);
        // The epoch is cut off: "zlib 1:1.3-1" becomes ".../src/zlib/1.3-1/". Without a colon,
        // find gives npos, and npos + 1 wraps to 0, so the version is kept whole.
        const auto expected = "https://sources.debian.org/src/" + library.substr(0, space) + "/" +
                              version.substr(version.find(':') + 1) + "/";
        EXPECT_TRUE(sources.contains(expected)) << library;
    }
    std::ifstream manifest(ORV_PACKAGE_JSON);
    const auto pinned = nlohmann::json::parse(manifest)["dependencies"];
    for (const auto& [name, version] : pinned.items()) {
        // Versions are compared as plain strings, so the manifest must spell a version exactly as
        // the catalogue does.
        const auto found = std::find_if(loaded.components.begin(), loaded.components.end(), [&](const Component& c) {
            return c.name == name && c.version == version.get<std::string>();
        });
        EXPECT_NE(found, loaded.components.end()) << name;
    }
    EXPECT_FALSE(projects().empty());
}

struct AppHost {
    fw::TestApp app;
    AppHost()
    {
        app.set_key_platform(fw::KeyPlatform::Linux);
        actions::register_all(app.actions());
        keymap::install({}, app);
        app.set_global(settings::Settings({}, std::nullopt, theme::Appearance::Dark));
    }
    // Looks for the active window that has drawn "licenses". A licences window behind another one
    // gives nullptr, so comparing the result also proves that the window came to the front.
    fw::Window* licenses_window() const
    {
        for (auto* window : app.windows())
            if (window->platform_window().is_active() && window->element_bounds("licenses"))
                return window;
        return nullptr;
    }
};

// A plain second window that must survive when the licences window is closed.
struct Other {
    fw::FocusHandle focus;
    fw::Div render(fw::Window&, fw::Context<Other>&) { return fw::div().id("other").track_focus(focus).size_full(); }
};

TEST(LicensesWindowOpen, EscapeOrCtrlWClosesOnlyItAndOpeningAgainKeepsItsState)
{
    for (const std::string_view keys : {"escape", "ctrl-w"}) {
        AppHost host;
        host.app.open_test_window({400, 300}, [](fw::Window& window, fw::App& app) {
            return fw::AnyView(app.new_entity<Other>([&](auto&) { return Other{window.focus_handle()}; }));
        });
        open(host.app);
        host.app.run_until_parked();
        auto* window = host.licenses_window();
        ASSERT_NE(window, nullptr);
        host.app.simulate_typing(*window, "tree");
        host.app.run_until_parked();
        // Asking again brings the same window forward, its search and list as they were.
        open(host.app);
        host.app.run_until_parked();
        ASSERT_EQ(host.app.windows().size(), 2u);
        ASSERT_EQ(host.licenses_window(), window);
        const auto matches = matching_projects(catalog(), projects(), "tree").size();
        // The filter must drop at least one project, or a reset search would show the same footer
        // count and go unnoticed.
        ASSERT_LT(matches, projects().size());
        EXPECT_NE(window->dump_layout("licenses").find("license-footer"), std::string::npos);
        std::string footer;
        for (std::size_t i = 0; i < window->elements().size(); ++i)
            if (window->elements()[i].id == "license-footer")
                footer = window->elements()[i + 1].text;
        EXPECT_EQ(footer, std::to_string(matches) + " projects") << "the filter was reset";
        host.app.simulate_keystrokes(*window, keys);
        host.app.run_until_parked();
        ASSERT_EQ(host.app.windows().size(), 1u) << keys;
        // The window left over has to be the other one, not the licences window.
        EXPECT_TRUE(host.app.windows().front()->element_bounds("other").has_value());
    }
}

}  // namespace
}  // namespace orv::licenses
