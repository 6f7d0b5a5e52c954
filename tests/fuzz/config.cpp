// config.toml: the whole reading of the file as Orv starts, what is made of the values (the
// indentation unit, the key bindings of the `keys` table), and the rewrite of the theme line when
// a theme is picked, which must leave a file that still reads and names the picked theme.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "actions.h"
#include "base/result.h"
#include "config.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "support/temp_dir.h"

namespace {

using namespace orv;

constexpr std::string_view picked = "picked \"theme\" # \\ \t";

const test::TempDir& config_folder()
{
    static const test::TempDir folder;
    static const bool set = ::setenv("ORV_CONFIG_DIR", folder.path().c_str(), 1) == 0;
    verify(set, "the configuration folder is set");
    return folder;
}

framework::TestApp& app()
{
    static framework::TestApp app;
    static const bool registered = (actions::register_all(app.actions()), true);
    (void)registered;
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& folder = config_folder();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = folder.path() / "config.toml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    const auto loaded = config::Config::load();
    if (loaded.message)
        return 0;
    const auto& config = loaded.config;
    config.indent_unit();
    // The default table alone is the same every time: bind only when the file has keys.
    if (!config.keys.empty()) {
        keymap::install(config, app());
        keymap::listing(config);
        for (const auto& [key, action] : config.keys)
            keymap::binding_for(config, action);
    }

    const auto appearance = size % 2 == 0 ? theme::Appearance::Dark : theme::Appearance::Light;
    if (!config::Config::write_theme(picked, appearance))
        return 0;
    const auto again = config::Config::load();
    verify(!again.message, "the file still reads after the theme line is rewritten");
    const auto& after = again.config;
    const bool follows_appearance = after.light_theme && after.dark_theme;
    const auto& named = !follows_appearance                      ? after.theme
                        : appearance == theme::Appearance::Light ? *after.light_theme
                                                                 : *after.dark_theme;
    verify(named == picked, "the rewritten file names the picked theme");
    return 0;
}
