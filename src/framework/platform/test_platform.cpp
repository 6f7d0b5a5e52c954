/*
 * Stands in for a desktop: windows, panels, menus and drawing work in memory, so a test can script
 * input and inspect the results. The platform keeps plain pointers to the windows it opened, and a
 * window takes itself off that list when destroyed, so the platform must outlive its windows. Text
 * and raster parts are made on first use and then kept, which lets a second rasterize repaint just
 * the differences. Panel answers are queued beforehand and go back through one delivery hook.
 */
#include "framework/platform/test_platform.h"

#include <cmath>
#include <cstdlib>

#include <QGuiApplication>

#include "framework/platform/qt_painter.h"
#include "framework/platform/qt_text_system.h"
#include "framework/platform/raster.h"

namespace orv::framework::platform {

namespace {

// Qt's font machinery needs an application object; tests get one on the offscreen platform.
void ensure_application()
{
    if (QCoreApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QGuiApplication keeps references to argc and argv, so they are static and live as long as
    // the application does.
    static int argc = 1;
    static char name[] = "orv-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down during static destruction crashes at exit. Made again when
    // another test's own application has come and gone.
    (void)std::make_unique<QGuiApplication>(argc, argv).release();
}

// The next scripted answer of a panel; nothing (a cancel) once the script runs out.
template <class T>
std::optional<T> take_answer(std::deque<std::optional<T>>& answers)
{
    std::optional<T> answer;
    // A queued cancel and an empty queue give the same result; the difference is that the queued
    // one is used up.
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

}  // namespace

struct TestPlatform::Impl {
    // The raster holds a reference to the text system. Members are destroyed in reverse order, so
    // the raster must stay declared after it.
    std::unique_ptr<QtTextSystem> text_system;
    std::unique_ptr<RetainedRaster> raster;
};

TestPlatform::TestPlatform() : m_impl(std::make_unique<Impl>()) {}
TestPlatform::~TestPlatform() = default;

TestPlatformWindow::~TestPlatformWindow() { m_platform.forget_window(this); }

std::unique_ptr<PlatformWindow> TestPlatform::open_window(const WindowOptions& options)
{
    auto window = std::make_unique<TestPlatformWindow>(*this, options);
    window->set_title(options.title);
    // A window starts out active, so an unfocused one has to be switched off here. It has no
    // callbacks yet, so neither branch notifies the new window itself.
    if (options.focus)
        window->activate();
    else
        window->set_active(false);
    m_windows.push_back(window.get());
    return window;
}

void TestPlatformWindow::activate()
{
    // The others are switched off first, so their callbacks run before this window reports that it
    // is active.
    for (auto* other : m_platform.windows()) {
        if (other != this)
            other->set_active(false);
    }
    set_active(true);
}

void TestPlatform::forget_window(TestPlatformWindow* window) { std::erase(m_windows, window); }

TextSystem& TestPlatform::text_system()
{
    if (!m_impl->text_system) {
        ensure_application();
        m_impl->text_system = std::make_unique<QtTextSystem>();
    }
    return *m_impl->text_system;
}

void TestPlatform::prompt_for_paths(const PathPromptOptions& options,
                                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done)
{
    m_path_prompts.push_back(options);
    // The answer is taken when the panel is asked for, not when it is delivered, so deferred
    // prompts still get their answers in the order of asking.
    deliver([done = std::move(done), answer = take_answer(m_path_answers)]() mutable { done(std::move(answer)); });
}

void TestPlatform::prompt_for_new_path(const std::filesystem::path& directory,
                                       std::function<void(std::optional<std::filesystem::path>)> done)
{
    m_new_path_prompts.push_back(directory);
    deliver([done = std::move(done), answer = take_answer(m_new_path_answers)]() mutable { done(std::move(answer)); });
}

void TestPlatform::deliver(std::function<void()> answer)
{
    if (m_defer)
        m_defer(std::move(answer));
    else
        answer();
}

Result<void> TestPlatform::open_url(std::string_view url)
{
    m_opened_urls.emplace_back(url);
    return {};
}

void TestPlatform::set_appearance(Appearance appearance)
{
    if (appearance == m_appearance)
        return;
    // Stored before the callback runs, so a listener that reads the appearance sees the new one.
    m_appearance = appearance;
    if (m_appearance_changed)
        m_appearance_changed();
}

void TestPlatform::set_menus(std::vector<Menu> menus, std::function<void(const Action&)> chosen)
{
    m_menus = std::move(menus);
    m_menu_chosen = std::move(chosen);
}

void TestPlatform::rasterize(const Scene& scene, Size size, float scale)
{
    if (!m_impl->raster)
        m_impl->raster = std::make_unique<RetainedRaster>(static_cast<QtTextSystem&>(text_system()));
    m_impl->raster->draw(scene, size, scale, m_assets.get());
}

RasterStats TestPlatform::last_raster() const
{
    if (!m_impl->raster)
        return {};
    const auto& damage = m_impl->raster->damage();
    return {damage.pixels, damage.rows, damage.full};
}

std::uint32_t TestPlatform::pixel(int x, int y) const
{
    verify(m_impl->raster && m_impl->raster->image().valid(x, y), "pixel outside the rasterised image");
    // The mask drops the alpha byte: 0xff336699 becomes 0x336699.
    return m_impl->raster->image().pixel(x, y) & 0xffffff;
}

Result<void> TestPlatform::save_png(const Scene& scene, Size size, float scale, const std::filesystem::path& path)
{
    // Leaves the retained raster alone, so pixel and last_raster still describe the last rasterize
    // call.
    return save_scene_png(scene, size, scale, static_cast<QtTextSystem&>(text_system()), m_assets.get(), path);
}

}  // namespace orv::framework::platform
