#include "framework/platform/event_loop.h"

#include <thread>

#include "base/result.h"

#include <QApplication>
#include <QMetaObject>
#include <QProxyStyle>
#include <QTimer>

namespace orv::framework::platform {

namespace {

class QtDispatcher final : public Dispatcher {
public:
    QtDispatcher(QObject& receiver, std::size_t background_threads) : m_receiver(receiver), m_pool(background_threads)
    {
    }

    void dispatch_main(Runnable job) override
    {
        QMetaObject::invokeMethod(&m_receiver, std::move(job), Qt::QueuedConnection);
    }

    void dispatch_background(Runnable job) override { m_pool.post(std::move(job)); }

    void dispatch_after(Clock::duration delay, Runnable job) override
    {
        verify(is_main_thread(), "timer started off the main thread");
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        QTimer::singleShot(std::chrono::milliseconds(std::max<long long>(ms, 0)), &m_receiver, std::move(job));
    }

    Clock::time_point now() const override { return Clock::now(); }
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

private:
    QObject& m_receiver;
    ThreadPool m_pool;
    std::thread::id m_main_thread = std::this_thread::get_id();
};

// The desktop's style without the icon of an overflowing menu bar's button. Reading that icon's
// file asks every image-format plugin whether it reads the file, which loads them all (and their
// libraries) before the first window; the window-less menu bar never shows the button.
class Style final : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return {};
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

}  // namespace

struct EventLoop::Impl {
    Impl(int& argc, char** argv) : application(argc, argv) { QApplication::setStyle(new Style); }
    QApplication application;
    QObject receiver;  // lives on the main thread: queued jobs run there
};

EventLoop::EventLoop(int& argc, char** argv) : m_impl(std::make_unique<Impl>(argc, argv)) {}

EventLoop::~EventLoop() = default;

std::unique_ptr<Dispatcher> EventLoop::make_dispatcher(std::size_t background_threads) const
{
    return std::make_unique<QtDispatcher>(m_impl->receiver, background_threads);
}

void EventLoop::set_application_id(const std::string& id)
{
    QGuiApplication::setDesktopFileName(QString::fromStdString(id));
}

int EventLoop::run() { return QApplication::exec(); }

void EventLoop::quit(int exit_code) { QApplication::exit(exit_code); }

}  // namespace orv::framework::platform
