#pragma once
// What the framework needs of the operating system, behind interfaces so that a headless
// implementation can stand in for tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/action.h"
#include "framework/geometry.h"
#include "framework/input.h"
#include "framework/scene.h"
#include "framework/style.h"
#include "framework/text_system.h"

namespace orv::framework {

struct WindowOptions {
    std::string title = "Orv";
    Size size{1200, 800};
    std::optional<Size> minimum_size;
    std::optional<Point> position;
    bool focus = true;
    std::optional<std::string> icon;  // an asset path of a PNG
};

enum class Appearance { Light, Dark };

struct ClipboardItem {
    std::string text;
    std::optional<std::string> metadata;
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::optional<std::filesystem::path> directory;
};

struct MenuItem {
    std::string name;
    std::shared_ptr<const Action> action;  // none for a separator or a submenu
    std::vector<MenuItem> submenu;
    bool separator = false;
    bool enabled = true;                    // a disabled entry is shown greyed out and cannot be chosen
    std::optional<std::string> keystrokes;  // the action's binding, shown beside the name
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
    // The lower-case letter of the name that Alt opens the menu with where the window draws it;
    // none for a menu without one.
    std::optional<char> mnemonic;
};

// Files compiled into the program: SVG icons, images, themes.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<std::span<const std::byte>> load(std::string_view path) const = 0;
    virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

// The platform's side of one window.
class PlatformWindow {
public:
    struct Callbacks {
        std::function<void()> frame;               // draw now
        std::function<void(Size, float)> resized;  // content size, scale factor
        std::function<void(const PlatformInput&)> input;
        std::function<bool()> should_close;  // false keeps the window open
        std::function<void()> closed;
        std::function<void(bool)> active_changed;
        // Questions of the input method, answered by the focused input handler.
        std::function<std::optional<Bounds>()> input_method_cursor;
    };

    virtual ~PlatformWindow() = default;
    virtual void set_callbacks(Callbacks callbacks) = 0;
    virtual Size content_size() const = 0;
    virtual float scale_factor() const = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void request_frame() = 0;
    // Draws the scene; called from the frame callback.
    virtual void present(const Scene& scene) = 0;
    virtual void set_cursor(CursorStyle cursor) = 0;
    virtual void activate() = 0;
    virtual bool is_active() const = 0;
    virtual void minimize() = 0;
    // Sets the content size, as if the user had resized the window.
    virtual void resize(Size size) = 0;
    // What a double click on a title bar drawn by the program does: on Linux, maximise or restore.
    virtual void title_bar_double_click() = 0;
    virtual void close() = 0;
    // The desktop's character and emoji palette; picked characters arrive as typed text.
    virtual void show_character_palette() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    virtual std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) = 0;
    virtual TextSystem& text_system() = 0;
    virtual void set_asset_source(std::shared_ptr<const AssetSource> assets) = 0;

    // One text item with an optional metadata string.
    virtual void write_to_clipboard(const ClipboardItem& item) = 0;
    virtual std::optional<ClipboardItem> read_from_clipboard() = 0;

    virtual void prompt_for_paths(const PathPromptOptions& options,
                                  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
    virtual void prompt_for_new_path(const std::filesystem::path& directory,
                                     std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // The URL has been checked to be http, https, mailto or file.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Shows the file or folder selected in the desktop's file manager, or else opens the folder
    // it is in. The outcome is not reported: the desktop answers later, if at all.
    virtual void reveal_path(const std::filesystem::path& path) = 0;
    // Moves the file or folder (a symbolic link itself, not its target) into the desktop's Trash,
    // or fails with the Trash's own words and leaves it where it is.
    [[nodiscard]] virtual Result<void> move_to_trash(const std::filesystem::path& path);

    virtual Appearance appearance() const = 0;
    virtual void on_appearance_changed(std::function<void()> changed) = 0;
    virtual void set_menus(std::vector<Menu> menus, std::function<void(const Action&)> chosen) = 0;
    // Whether the desktop shows the menus set above in a menu bar of its own, outside the windows.
    virtual bool has_global_menu_bar() const { return false; }
    virtual void quit() = 0;
    // The icon of the application's windows, from the bytes of an image file.
    [[nodiscard]] virtual Result<void> set_application_icon(std::span<const std::byte> image);

    // Renders a scene to a PNG file, for tests and debugging.
    [[nodiscard]] virtual Result<void> save_png(const Scene& scene, Size size, float scale,
                                                const std::filesystem::path& path) = 0;
};

// Only http, https, mailto and file URLs are handed to the desktop.
bool is_openable_url(std::string_view url);

// Images of more pixels than this are not decoded.
inline constexpr std::int64_t max_image_pixels = 40'000'000;

// Decodes the regular file at the path (links followed) as PNG, JPEG, GIF, BMP, WebP or SVG by its
// content. It never waits on a FIFO or a device, never decodes more than `max_image_pixels`, and
// never draws an SVG that refers to anything outside itself. Safe on any thread.
[[nodiscard]] Result<std::shared_ptr<const DecodedImage>> decode_image_file(const std::filesystem::path& path);

}  // namespace orv::framework
