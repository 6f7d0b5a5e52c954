#pragma once
// A headless platform for tests: windows without a screen, an in-memory clipboard, scripted
// panels, and the real text shaper on Qt's offscreen platform.

#include <deque>
#include <memory>

#include "framework/platform/platform.h"

namespace orv::framework::platform {

class TestPlatform;

// What a rasterize repainted, in device pixels.
struct RasterStats {
    std::int64_t pixels = 0;
    int rows = 0;  // pixel rows touched
    bool full = false;
};

class TestPlatformWindow final : public PlatformWindow {
public:
    TestPlatformWindow(TestPlatform& platform, const WindowOptions& options)
        : m_platform(platform), m_size(options.size), m_options(options)
    {
    }
    ~TestPlatformWindow() override;

    void set_callbacks(Callbacks callbacks) override { m_callbacks = std::move(callbacks); }
    Size content_size() const override { return m_size; }
    float scale_factor() const override { return 1; }
    void set_title(std::string_view title) override { m_title = std::string(title); }
    void request_frame() override { m_frame_requested = true; }
    void present(const Scene&) override { ++m_presented; }
    void set_cursor(CursorStyle cursor) override { m_cursor = cursor; }
    // Like a desktop, one window is active at a time.
    void activate() override;
    bool is_active() const override { return m_active; }
    void minimize() override { m_minimized = true; }
    bool minimized() const { return m_minimized; }
    void title_bar_double_click() override { m_maximized = !m_maximized; }
    bool maximized() const { return m_maximized; }
    // The close button: the window closes unless its should-close answer keeps it.
    bool request_close()
    {
        if (m_callbacks.should_close && !m_callbacks.should_close())
            return false;
        close();
        return true;
    }
    void show_character_palette() override { ++m_palette_requests; }
    int palette_requests() const { return m_palette_requests; }
    void close() override
    {
        if (m_callbacks.closed)
            m_callbacks.closed();
    }

    void resize(Size size) override
    {
        m_size = size;
        if (m_callbacks.resized)
            m_callbacks.resized(size, 1);
    }
    const std::string& title() const { return m_title; }
    // What the window was opened with.
    const WindowOptions& options() const { return m_options; }
    // Tells the window when the state changes, as a desktop does.
    void set_active(bool active)
    {
        if (std::exchange(m_active, active) != active && m_callbacks.active_changed)
            m_callbacks.active_changed(active);
    }
    CursorStyle cursor() const { return m_cursor; }
    int presented() const { return m_presented; }
    bool take_frame_request() { return std::exchange(m_frame_requested, false); }

private:
    TestPlatform& m_platform;
    Callbacks m_callbacks;
    Size m_size;
    WindowOptions m_options;
    std::string m_title;
    CursorStyle m_cursor = CursorStyle::Arrow;
    bool m_frame_requested = false;
    bool m_active = true;
    bool m_minimized = false;
    bool m_maximized = false;
    int m_presented = 0;
    int m_palette_requests = 0;
};

class TestPlatform final : public Platform {
public:
    TestPlatform();
    ~TestPlatform() override;

    std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) override;
    TextSystem& text_system() override;
    void set_asset_source(std::shared_ptr<const AssetSource> assets) override { m_assets = std::move(assets); }
    void write_to_clipboard(const ClipboardItem& item) override { m_clipboard = item; }
    std::optional<ClipboardItem> read_from_clipboard() override { return m_clipboard; }
    void prompt_for_paths(const PathPromptOptions& options,
                          std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
    void prompt_for_new_path(const std::filesystem::path& directory,
                             std::function<void(std::optional<std::filesystem::path>)> done) override;
    Result<void> open_url(std::string_view url) override;
    void reveal_path(const std::filesystem::path& path) override { m_revealed_paths.push_back(path); }
    // The desktop's Trash, unless a refusal was set: then that message and nothing moves.
    Result<void> move_to_trash(const std::filesystem::path& path) override
    {
        if (m_trash_refusal)
            return fail(*m_trash_refusal);
        return Platform::move_to_trash(path);
    }
    void set_trash_refusal(std::optional<std::string> message) { m_trash_refusal = std::move(message); }
    Appearance appearance() const override { return m_appearance; }
    void on_appearance_changed(std::function<void()> changed) override { m_appearance_changed = std::move(changed); }
    void set_menus(std::vector<Menu> menus, std::function<void(const Action&)> chosen) override;
    void quit() override { ++m_quit_requests; }
    Result<void> set_application_icon(std::span<const std::byte> image) override
    {
        m_icon_bytes = image.size();
        return {};
    }
    // The size of the last application icon's image; 0 before one is set.
    std::size_t icon_bytes() const { return m_icon_bytes; }
    Result<void> save_png(const Scene& scene, Size size, float scale, const std::filesystem::path& path) override;

    // Draws the scene into an offscreen image with the raster backend, as a window would: into
    // the image kept from the last call, repainting only what differs from the last scene.
    void rasterize(const Scene& scene, Size size, float scale);
    RasterStats last_raster() const;
    // The colour (0xrrggbb) of a device pixel of the last rasterised image.
    std::uint32_t pixel(int x, int y) const;

    // ---- what tests script and inspect ----
    std::vector<TestPlatformWindow*> windows() const { return m_windows; }
    // Where answers of panels are delivered: on a later turn, as on a desktop.
    void set_defer(std::function<void(std::function<void()>)> defer) { m_defer = std::move(defer); }
    void forget_window(TestPlatformWindow* window);
    // The answer the next path prompt gives (nothing: the user cancelled).
    void answer_path_prompt(std::optional<std::vector<std::filesystem::path>> answer)
    {
        m_path_answers.push_back(std::move(answer));
    }
    void answer_new_path_prompt(std::optional<std::filesystem::path> answer)
    {
        m_new_path_answers.push_back(std::move(answer));
    }
    const std::vector<PathPromptOptions>& path_prompts() const { return m_path_prompts; }
    // The folder each save panel was asked to start in.
    const std::vector<std::filesystem::path>& new_path_prompts() const { return m_new_path_prompts; }
    const std::vector<std::string>& opened_urls() const { return m_opened_urls; }
    const std::vector<std::filesystem::path>& revealed_paths() const { return m_revealed_paths; }
    void set_appearance(Appearance appearance);
    const std::vector<Menu>& menus() const { return m_menus; }
    void choose_menu_action(const Action& action)
    {
        if (m_menu_chosen)
            m_menu_chosen(action);
    }
    int quit_requests() const { return m_quit_requests; }
    const AssetSource* assets() const { return m_assets.get(); }

private:
    // Hands a panel's answer back through the defer hook, or at once without one.
    void deliver(std::function<void()> answer);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<TestPlatformWindow*> m_windows;
    std::function<void(std::function<void()>)> m_defer;
    std::shared_ptr<const AssetSource> m_assets;
    std::optional<ClipboardItem> m_clipboard;
    std::deque<std::optional<std::vector<std::filesystem::path>>> m_path_answers;
    std::deque<std::optional<std::filesystem::path>> m_new_path_answers;
    std::vector<PathPromptOptions> m_path_prompts;
    std::vector<std::filesystem::path> m_new_path_prompts;
    std::vector<std::string> m_opened_urls;
    std::vector<std::filesystem::path> m_revealed_paths;
    std::optional<std::string> m_trash_refusal;
    Appearance m_appearance = Appearance::Light;
    std::function<void()> m_appearance_changed;
    std::vector<Menu> m_menus;
    std::function<void(const Action&)> m_menu_chosen;
    int m_quit_requests = 0;
    std::size_t m_icon_bytes = 0;
};

}  // namespace orv::framework::platform
