#pragma once
// The user's configuration file, config.toml: its keys and defaults, where it lives, how it is
// read (all or nothing), the default file written on request, and the rewrite of the theme line.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/keymap.h"
#include "theme.h"

namespace orv::config {

struct Loaded;

// The choices of the text keys that take one of a few words. A word the key does not know acts as
// the choice that the key's rule falls back to, and the log says where it was written.
enum class Indent { Spaces, Tabs };                  // "tabs" in any letter case, else spaces
enum class ShowWhitespace { None, All, Selection };  // "none", "all", "selection"; else none
enum class MarkdownPreview { Off, Split, Reading };  // "off", "split", "reading"; else off
enum class DiffLayout { Split, Unified };            // only "unified" selects unified

// The release feed the build was given; `update-feed` replaces it.
std::string_view default_update_feed();

struct Config {
    std::string theme = "one-dark";
    std::optional<std::string> light_theme;
    std::optional<std::string> dark_theme;
    std::string font_family = "Menlo";
    float font_size = 14;
    std::string ui_font_family = ".SystemUIFont";
    float ui_font_size = 13;
    float line_height = 1.5f;
    std::uint64_t tab_size = 4;
    Indent indent = Indent::Spaces;
    bool soft_wrap = false;
    bool line_numbers = true;
    bool relative_line_numbers = false;
    bool cursor_blink = true;
    bool scroll_beyond_last_line = false;
    ShowWhitespace show_whitespace = ShowWhitespace::Selection;
    bool indent_guides = true;
    bool trim_trailing_whitespace_on_save = true;
    bool ensure_final_newline_on_save = true;
    bool format_on_save = false;
    bool autosave_on_focus_change = false;
    MarkdownPreview markdown_preview = MarkdownPreview::Off;
    bool hot_exit = true;
    bool auto_update = true;
    std::string update_feed{default_update_feed()};
    std::optional<std::string> update_signing_key;  // an armoured key file in place of the built-in one
    std::optional<std::string> update_feed_ca;      // PEM authorities in place of the system's
    DiffLayout diff_layout = DiffLayout::Split;
    std::uint64_t diff_context = 3;
    float sidebar_width = 240;
    bool show_sidebar = true;
    std::optional<std::string> plan_file;
    std::optional<std::string> gh_path;
    std::optional<std::string> glab_path;
    std::optional<std::string> code_host;
    std::map<std::string, std::string> keys;  // keystrokes to action names, in byte order

    friend bool operator==(const Config&, const Config&) = default;

    // The configuration folder, from the environment on every call.
    static std::filesystem::path dir();
    // Never fails: an unreadable file gives the defaults silently, a faulty one the defaults
    // and a message naming the file and the problem.
    static Loaded load();
    // The path of config.toml, writing the documented default file when there is none.
    [[nodiscard]] static Result<std::filesystem::path> ensure_exists();
    // Stores a picked theme in the file; `appearance` is the theme's own. A file that does not
    // parse, or where the key is a table, is left as it was and the error says why.
    [[nodiscard]] static Result<void> write_theme(std::string_view name, theme::Appearance appearance);

    bool indent_with_tabs() const;
    // One level of indentation: a tab, or tab-size spaces (at least one).
    std::string indent_unit() const;
};

struct Loaded {
    Config config;
    std::optional<std::string> message;
};

// What Config::dir reads, so that the folder rule can be checked without touching the process.
struct DirSources {
    std::optional<std::string> orv_config_dir;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> user_database_home;  // the home folder of the current user's record
};

std::filesystem::path dir_from(const DirSources& sources);

// The documented default file, as --init-config writes it, naming keys as on the platform.
std::string default_file_text(framework::KeyPlatform platform = framework::host_key_platform);

}  // namespace orv::config
