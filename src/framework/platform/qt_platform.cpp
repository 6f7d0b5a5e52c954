/*
 * Connects the framework's platform interface to Qt on a Linux desktop: windows, input, clipboard,
 * dialogs, menus and light or dark appearance. Qt events enter through the window class, are
 * translated into framework input values by the free helpers and leave through a set of callbacks;
 * scenes come back through present, are rasterised into a retained image and are copied to the
 * window on paint. Frames are built on demand: a request sets a flag, and the next update event
 * clears it and runs the frame callback. The platform object owns the text system and the current
 * asset source, which it hands to the windows it opens. The Qt application object must exist
 * before the platform is made, because the constructor installs an event filter on it.
 */
#include "framework/platform/qt_platform.h"

#include <cmath>

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QRasterWindow>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include "framework/key_text.h"
#include "framework/platform/qt_painter.h"
#include "framework/platform/qt_text_system.h"
#include "framework/platform/raster.h"

namespace orv::framework::platform {

namespace {

// Private clipboard format that travels beside the plain text. Writing and reading must use the
// same string, or metadata is lost on paste.
constexpr auto metadata_mime = "application/x-orv-clipboard-metadata";

Modifiers modifiers_of(Qt::KeyboardModifiers flags)
{
    Modifiers modifiers;
    modifiers.control = flags.testFlag(Qt::ControlModifier);
    modifiers.alt = flags.testFlag(Qt::AltModifier);
    modifiers.shift = flags.testFlag(Qt::ShiftModifier);
    modifiers.platform = flags.testFlag(Qt::MetaModifier);
    return modifiers;
}

// Maps keys that have a fixed name, whatever text they produce. An empty result tells keystroke_of
// to derive the name from the letter or the text instead.
std::optional<std::string> named_key(int key)
{
    switch (key) {
    case Qt::Key_Left:
        return "left";
    case Qt::Key_Right:
        return "right";
    case Qt::Key_Up:
        return "up";
    case Qt::Key_Down:
        return "down";
    case Qt::Key_Home:
        return "home";
    case Qt::Key_End:
        return "end";
    case Qt::Key_PageUp:
        return "pageup";
    case Qt::Key_PageDown:
        return "pagedown";
    case Qt::Key_Backspace:
        return "backspace";
    case Qt::Key_Delete:
        return "delete";
    case Qt::Key_Insert:
        return "insert";
    case Qt::Key_Escape:
        return "escape";
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "enter";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return "tab";
    case Qt::Key_Space:
        return "space";
    case Qt::Key_Menu:
        return "menu";
    default:
        break;
    }
    // Relies on Qt numbering the function keys consecutively: Key_F5 - Key_F1 + 1 is 5, which
    // gives "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) {
        // Appended rather than prefixed: GCC 12 takes the prefix for an overlapping copy.
        std::string name = "f";
        return name.append(std::to_string(key - Qt::Key_F1 + 1));
    }
    return std::nullopt;
}

// Builds a keystroke from two sources: key names the key for shortcuts, while key_char holds the
// text it would type and stays empty when there is none. Key presses and releases both go through
// here, so the two agree on names.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event)
{
    const int key = event.key();
    // A modifier pressed alone is no keystroke; it shows up in the modifiers of the key pressed
    // with it.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_unknown)
        return std::nullopt;
    Keystroke stroke;
    stroke.modifiers = modifiers_of(event.modifiers());
    // Qt reports Shift+Tab as Key_Backtab, which named_key also calls "tab". Setting shift here
    // keeps the two apart even if the event's flags lack it.
    if (key == Qt::Key_Backtab)
        stroke.modifiers.shift = true;
    const auto text = event.text();
    // With Ctrl held, the text is often a control character: Ctrl+A gives code 1, which does not
    // print and so must not become key_char.
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    if (auto name = named_key(key)) {
        stroke.key = *name;
        // Other named keys get no key_char, even those whose event carries text; a space is the
        // one that types something.
        if (key == Qt::Key_Space && printable)
            stroke.key_char = " ";
        return stroke;
    }
    // Letters come from the key code, so Ctrl+C still gives "c" (Key_C - Key_A is 2) though its
    // text is unprintable. Other keys use their lower-cased text, and those without printable text
    // fall back to Qt's own name for the key.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        stroke.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    else if (printable)
        stroke.key = text.toLower().toStdString();
    else
        stroke.key = QKeySequence(key).toString().toLower().toStdString();
    // Keeps the case that key drops: Shift+A gives key "a" and key_char "A".
    if (printable)
        stroke.key_char = text.toStdString();
    return stroke;
}

Qt::CursorShape cursor_shape(CursorStyle cursor)
{
    switch (cursor) {
    case CursorStyle::Arrow:
        return Qt::ArrowCursor;
    case CursorStyle::IBeam:
        return Qt::IBeamCursor;
    case CursorStyle::PointingHand:
        return Qt::PointingHandCursor;
    case CursorStyle::ResizeLeftRight:
        return Qt::SizeHorCursor;
    case CursorStyle::ResizeUpDown:
        return Qt::SizeVerCursor;
    case CursorStyle::OpenHand:
        return Qt::OpenHandCursor;
    case CursorStyle::ClosedHand:
        return Qt::ClosedHandCursor;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so that
    // compilers can warn when a new style is not handled.
    return Qt::ArrowCursor;
}

MouseButton button_of(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    default:
        return MouseButton::Left;
    }
}

// The portal's change signal reaches a slot by name, so it needs an object of its own.
class AppearanceWatcher final : public QObject {
    Q_OBJECT
public:
    // Shared by both sources of change, the portal's signal and Qt's palette event. It carries no
    // value: the receiver reads the appearance again.
    std::function<void()> changed;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Installed on the application object, this filter sees the events of the application's
        // other objects too, so it only observes. Returning true would swallow the event.
        if (event->type() == QEvent::ApplicationPaletteChange && changed)
            changed();
        return false;
    }
public slots:
    void setting_changed(const QString& name_space, const QString& key, const QDBusVariant&)
    {
        // The portal sends this signal for other settings as well; without the test each of them
        // would cause a blocking read of the appearance.
        if (name_space == "org.freedesktop.appearance" && key == "color-scheme" && changed)
            changed();
    }
};

// The native window. It holds the last rendered frame in m_raster, so an expose can be answered by
// copying pixels without building a frame. Callbacks are set after the window is shown, and events
// can arrive before that, which is why each callback is tested before it is called.
class QtWindow final : public QRasterWindow {
public:
    QtWindow(const QtTextSystem& text_system, const std::shared_ptr<const AssetSource>& assets)
        : m_raster(text_system), m_assets(assets)
    {
    }

    PlatformWindow::Callbacks callbacks;

    // The frame is built on the next update request; the window then flushes what it damaged.
    void request_frame()
    {
        // requestUpdate alone is not enough: update requests also arrive for plain repaints, and
        // the flag tells event() that a new frame is wanted. Several requests before the next
        // update collapse into one frame.
        m_frame_requested = true;
        requestUpdate();
    }

    // Rasterises only what differs from the last frame into the back buffer, and marks just
    // that for the window to copy and flush.
    void present(const Scene& scene)
    {
        // The scene is laid out in logical units and rasterised at the device pixel ratio; the
        // damage comes back in device pixels.
        const auto& damage = m_raster.draw(scene, {static_cast<float>(width()), static_cast<float>(height())},
                                           static_cast<float>(devicePixelRatio()), m_assets.get());
        // During paintEvent the paint under way copies the image itself, so asking for an update
        // would only schedule another paint. Without damage there is nothing to flush.
        if (m_painting || damage.rects.empty())
            return;
        const auto ratio = devicePixelRatio();
        QRegion logical;
        // Damage is divided back to logical units and rounded outwards, so partly covered pixels
        // are included. At ratio 1.5 a rectangle with x 10 and width 10 spans 6.67 to 13.33 and
        // becomes x 6, width 8.
        for (const auto& rect : damage.rects)
            logical +=
                QRectF(rect.x() / ratio, rect.y() / ratio, rect.width() / ratio, rect.height() / ratio).toAlignedRect();
        update(logical);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The size in device pixels that the back buffer must have, rounded up: 801 logical units
        // at ratio 1.25 are 1001.25, so 1002 pixels.
        const QSize pixels(static_cast<int>(std::ceil(width() * devicePixelRatio())),
                           static_cast<int>(std::ceil(height() * devicePixelRatio())));
        // An expose or a resize before any frame of this size: draw one now.
        if (m_raster.image().size() != pixels && callbacks.frame) {
            // Builds the frame synchronously. m_painting stops present from scheduling an update,
            // and clearing m_frame_requested means a request still pending does not build the same
            // frame again.
            m_painting = true;
            m_frame_requested = false;
            callbacks.frame();
            m_painting = false;
        }
        QPainter painter(this);
        // Source mode overwrites the window's pixels instead of blending them with what was there
        // before.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Still no matching image, as when the callbacks are not set yet: white is shown rather
        // than a frame stretched from another size.
        if (m_raster.image().size() != pixels) {
            painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
            return;
        }
        const auto& image = m_raster.image();
        const auto ratio = devicePixelRatio();
        // Copies just the exposed parts. The target is in logical units and the source in device
        // pixels: at ratio 2, a target of 10, 20, 30 by 40 reads from 20, 40, 60 by 80.
        for (const auto& rect : event->region()) {
            const QRectF source(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio);
            painter.drawImage(QRectF(rect), image, source);
        }
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (callbacks.resized)
            callbacks.resized({static_cast<float>(width()), static_cast<float>(height())},
                              static_cast<float>(devicePixelRatio()));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        send(MouseDownEvent{point(event->position()), button_of(event->button()), modifiers_of(event->modifiers()), 1});
    }
    // Qt sends the second press of a double click as well; the window counts clicks itself.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        send(MouseUpEvent{point(event->position()), button_of(event->button()), modifiers_of(event->modifiers()), 1});
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        std::optional<MouseButton> pressed;
        // Left wins when it is held together with other buttons; with none held, pressed stays
        // empty and the move is a plain hover.
        if (event->buttons() != Qt::NoButton)
            pressed = button_of(event->buttons().testFlag(Qt::LeftButton) ? Qt::LeftButton : Qt::RightButton);
        send(MouseMoveEvent{point(event->position()), pressed, modifiers_of(event->modifiers())});
    }
    void wheelEvent(QWheelEvent* event) override
    {
        const auto pixels = event->pixelDelta();
        const auto angle = event->angleDelta();
        // Touchpads usually give exact pixel deltas, which are used as they are. Wheels give
        // angles, where 120 is one notch: a notch scrolls 48 units and a half notch of 60 scrolls
        // 24.
        const Point delta = !pixels.isNull() ? Point{static_cast<float>(pixels.x()), static_cast<float>(pixels.y())}
                                             : Point{angle.x() / 120.f * 48, angle.y() / 120.f * 48};
        send(ScrollWheelEvent{point(event->position()), delta, modifiers_of(event->modifiers())});
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Keys that keystroke_of rejects send nothing. The event is not passed to the base class
        // in either case.
        if (auto stroke = keystroke_of(*event))
            send(KeyDownEvent{std::move(*stroke), event->isAutoRepeat()});
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (auto stroke = keystroke_of(*event))
            send(KeyUpEvent{std::move(*stroke), event->isAutoRepeat()});
    }
    // Handles the events that have no virtual handler of their own here. Cases that break go on to
    // the base class, which must see them: it performs the flush for an update request and
    // dispatches to the mouse, key, paint and resize handlers above. Cases that return true are
    // finished.
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::UpdateRequest:
            // Builds the frame, whose present marks the damage that the base class then flushes.
            if (std::exchange(m_frame_requested, false) && callbacks.frame)
                callbacks.frame();
            break;
        case QEvent::Leave:
            send(MouseExitEvent{});
            break;
        case QEvent::InputMethod: {
            const auto* ime = static_cast<QInputMethodEvent*>(event);
            // The commit goes out before the new composition, since one event can carry both: the
            // finished text must be inserted before the next preedit starts.
            if (!ime->commitString().isEmpty())
                send(ImeCommitEvent{ime->commitString().toStdString(), std::nullopt});
            std::optional<std::pair<std::size_t, std::size_t>> cursor;
            // The caret is passed on as an empty range, with the attribute's start as both ends.
            // Without a cursor attribute it stays unset.
            for (const auto& attribute : ime->attributes()) {
                if (attribute.type == QInputMethodEvent::Cursor)
                    cursor =
                        std::pair{static_cast<std::size_t>(attribute.start), static_cast<std::size_t>(attribute.start)};
            }
            // An event with neither text still sends an empty composition, which tells the
            // receiver that the preedit was cancelled. A commit with no new preedit sends the
            // commit alone.
            if (!ime->preeditString().isEmpty() || ime->commitString().isEmpty())
                send(ImeComposeEvent{ime->preeditString().toStdString(), std::nullopt, cursor});
            event->accept();
            return true;
        }
        case QEvent::InputMethodQuery: {
            auto* query = static_cast<QInputMethodQueryEvent*>(event);
            // Tells the input method that this window takes text; the answer does not depend on
            // what has focus inside it.
            if (query->queries().testFlag(Qt::ImEnabled))
                query->setValue(Qt::ImEnabled, true);
            if (query->queries().testFlag(Qt::ImCursorRectangle) && callbacks.input_method_cursor) {
                // With no rectangle from the callback the query stays unanswered for that
                // property. Otherwise it lets the input method place its candidate window near the
                // caret.
                if (const auto rect = callbacks.input_method_cursor())
                    query->setValue(Qt::ImCursorRectangle,
                                    QRectF(rect->left(), rect->top(), rect->size.width, rect->size.height));
            }
            query->accept();
            return true;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            if (callbacks.active_changed)
                callbacks.active_changed(isActive());
            break;
        case QEvent::Close:
            // A refusal must both ignore the event and skip the base class, or the window would
            // close anyway.
            if (callbacks.should_close && !callbacks.should_close()) {
                event->ignore();
                return true;
            }
            // Runs on a later turn of the event loop, so that the owner may destroy this window
            // without doing so inside its own event handler. The callback is copied into the
            // lambda and does not depend on the window still existing.
            if (callbacks.closed)
                QTimer::singleShot(0, [closed = callbacks.closed] { closed(); });
            break;
        default:
            break;
        }
        return QRasterWindow::event(event);
    }

private:
    static Point point(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
    void send(const PlatformInput& input)
    {
        if (callbacks.input)
            callbacks.input(input);
    }

    RetainedRaster m_raster;
    std::shared_ptr<const AssetSource> m_assets;
    bool m_frame_requested = false;
    bool m_painting = false;
};

// Implements the framework's window interface by owning a QtWindow and forwarding to it. Sizes
// crossing this boundary are logical, not device pixels.
class QtPlatformWindow final : public PlatformWindow {
public:
    QtPlatformWindow(const WindowOptions& options, const QtTextSystem& text_system,
                     const std::shared_ptr<const AssetSource>& assets)
        : m_window(std::make_unique<QtWindow>(text_system, assets))
    {
        m_window->setTitle(QString::fromStdString(options.title));
        m_window->resize(static_cast<int>(options.size.width), static_cast<int>(options.size.height));
        if (options.minimum_size)
            m_window->setMinimumSize(
                QSize(static_cast<int>(options.minimum_size->width), static_cast<int>(options.minimum_size->height)));
        if (options.position)
            m_window->setPosition(static_cast<int>(options.position->x), static_cast<int>(options.position->y));
        if (options.icon && assets) {
            // The icon is optional: an asset that does not load or decode leaves the window
            // without one and does not stop it from opening.
            if (const auto bytes = assets->load(*options.icon)) {
                QImage image;
                if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size())))
                    m_window->setIcon(QIcon(QPixmap::fromImage(image)));
            }
        }
        m_window->show();
        if (options.focus)
            m_window->requestActivate();
    }

    // Replaces the whole set at once. The constructor has already shown the window, so until this
    // call input is dropped and paints are white.
    void set_callbacks(Callbacks callbacks) override { m_window->callbacks = std::move(callbacks); }
    Size content_size() const override
    {
        return {static_cast<float>(m_window->width()), static_cast<float>(m_window->height())};
    }
    float scale_factor() const override { return static_cast<float>(m_window->devicePixelRatio()); }
    void set_title(std::string_view title) override
    {
        m_window->setTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    }
    void request_frame() override { m_window->request_frame(); }
    void present(const Scene& scene) override { m_window->present(scene); }
    void set_cursor(CursorStyle cursor) override { m_window->setCursor(cursor_shape(cursor)); }
    void activate() override
    {
        m_window->raise();
        m_window->requestActivate();
    }
    bool is_active() const override { return m_window->isActive(); }
    // Linux desktops offer no palette that an application can open; input methods bring their own.
    void show_character_palette() override {}
    void minimize() override { m_window->showMinimized(); }
    void resize(Size size) override
    {
        // Rounds to the nearest unit: 800.6 becomes 801.
        m_window->resize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    }
    void title_bar_double_click() override
    {
        if (m_window->windowStates().testFlag(Qt::WindowMaximized))
            m_window->showNormal();
        else
            m_window->showMaximized();
    }
    // Goes through the Close event, so should_close can still refuse.
    void close() override { m_window->close(); }

private:
    std::unique_ptr<QtWindow> m_window;
};

class QtPlatform final : public Platform {
public:
    // Reads the appearance before anything else can ask for it, which may wait briefly on the
    // desktop portal.
    QtPlatform() { watch_appearance(); }

    std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) override
    {
        return std::make_unique<QtPlatformWindow>(options, m_text_system, m_assets);
    }
    TextSystem& text_system() override { return m_text_system; }
    // Applies to windows opened from now on and to PNG snapshots. Open windows keep the source
    // they were given, which their shared pointer keeps alive.
    void set_asset_source(std::shared_ptr<const AssetSource> assets) override { m_assets = std::move(assets); }

    void write_to_clipboard(const ClipboardItem& item) override
    {
        auto* data = new QMimeData;  // the clipboard takes ownership
        data->setText(QString::fromStdString(item.text));
        if (item.metadata)
            data->setData(metadata_mime, QByteArray::fromStdString(*item.metadata));
        QGuiApplication::clipboard()->setMimeData(data);
    }
    std::optional<ClipboardItem> read_from_clipboard() override
    {
        const auto* data = QGuiApplication::clipboard()->mimeData();
        // Metadata alone does not count: content without text, such as a bare image, reads as an
        // empty clipboard.
        if (!data || !data->hasText())
            return std::nullopt;
        ClipboardItem item{data->text().toStdString(), std::nullopt};
        // Text copied from another application lacks this format, so its metadata stays empty. A
        // new copy replaces the clipboard's whole content, so metadata found here belongs to the
        // text.
        if (data->hasFormat(metadata_mime))
            item.metadata = data->data(metadata_mime).toStdString();
        return item;
    }

    void prompt_for_paths(const PathPromptOptions& options,
                          std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override
    {
        // Shown on a later turn, so that the update that asked has finished.
        QTimer::singleShot(0, [options, done = std::move(done)] {
            const QString start = options.directory ? QString::fromStdString(options.directory->string()) : QString();
            QStringList chosen;
            // The folder dialog is used only when files are not wanted as well; with both flags
            // set, a file dialog opens. The multiple flag matters only for files.
            if (options.directories && !options.files) {
                const auto folder = QFileDialog::getExistingDirectory(nullptr, {}, start);
                if (!folder.isEmpty())
                    chosen.push_back(folder);
            } else if (options.multiple) {
                chosen = QFileDialog::getOpenFileNames(nullptr, {}, start);
            } else {
                const auto file = QFileDialog::getOpenFileName(nullptr, {}, start);
                if (!file.isEmpty())
                    chosen.push_back(file);
            }
            // Cancelling leaves the list empty in all three dialogs, and done gets an empty
            // optional. It is called once either way, so a caller can rely on an answer.
            if (chosen.isEmpty())
                return done(std::nullopt);
            std::vector<std::filesystem::path> paths;
            for (const auto& path : chosen)
                paths.emplace_back(path.toStdString());
            done(std::move(paths));
        });
    }
    void prompt_for_new_path(const std::filesystem::path& directory,
                             std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        QTimer::singleShot(0, [directory, done = std::move(done)] {
            const auto path = QFileDialog::getSaveFileName(nullptr, {}, QString::fromStdString(directory.string()));
            done(path.isEmpty() ? std::nullopt : std::optional<std::filesystem::path>(path.toStdString()));
        });
    }
    Result<void> open_url(std::string_view url) override
    {
        // Success means that the desktop accepted the request, not that the page has opened.
        if (!QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())))))
            return fail("The desktop could not open " + std::string(url));
        return {};
    }

    // The file manager's D-Bus service selects the item; without one, the folder it is in opens.
    // The call is asynchronous, so a service that is slow to start never holds up the window.
    void reveal_path(const std::filesystem::path& path) override
    {
        // Works from the path's native bytes through Qt's file-name decoding, and yields a file
        // URL, the form that both the D-Bus call and the folder fallback take.
        const auto url_of = [](const std::filesystem::path& p) {
            return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(p.native())));
        };
        const auto folder = url_of(path.parent_path());
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                      "org.freedesktop.FileManager1", "ShowItems");
        // The service takes a list of URIs, so the path is percent-encoded: a space becomes %20.
        message << QStringList{url_of(path).toString(QUrl::FullyEncoded)} << QString();
        // The application is the watcher's parent and cleans it up if no reply comes before exit;
        // otherwise it deletes itself in the handler below.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), QCoreApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
            // A desktop without this service also ends here, as the call then returns an error.
            if (done->isError())
                QDesktopServices::openUrl(folder);
            done->deleteLater();
        });
    }

    Appearance appearance() const override { return m_appearance; }
    void on_appearance_changed(std::function<void()> changed) override { m_appearance_changed = std::move(changed); }

    void set_menus(std::vector<Menu> menus, std::function<void(const Action&)> chosen) override
    {
        // A window-less menu bar: the desktop shows it where it has a global menu.
        m_menu_bar = std::make_unique<QMenuBar>(nullptr);
        m_menu_chosen = std::move(chosen);
        for (const auto& menu : menus)
            add_items(*m_menu_bar->addMenu(QString::fromStdString(menu.name)), menu.items);
    }
    bool has_global_menu_bar() const override { return m_menu_bar && m_menu_bar->isNativeMenuBar(); }
    void quit() override { QGuiApplication::quit(); }
    // Decoding a large icon takes longer than a first frame: it happens on the thread pool, which
    // the application waits for when it ends, and an image that does not decode changes nothing.
    Result<void> set_application_icon(std::span<const std::byte> image) override
    {
        // Copies the bytes, because the span need not outlive this call while the decoding runs
        // later on another thread.
        QByteArray bytes(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
        QThreadPool::globalInstance()->start([bytes = std::move(bytes)] {
            // Told the format, the reader decodes a PNG with its own handler; guessing, it would
            // first load every image-format plugin to ask each whether it reads the bytes.
            QBuffer buffer;
            buffer.setData(bytes);
            QImageReader reader(&buffer, "png");
            reader.setAutoDetectImageFormat(false);
            QImage decoded;
            // If the PNG reader fails, a second attempt lets Qt detect the format.
            if (!reader.read(&decoded) && !decoded.loadFromData(bytes))
                return;
            // QPixmap and the window icon belong to the GUI thread, so only the QImage is made on
            // the worker and the rest is queued to the application object.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [decoded = std::move(decoded)] { QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(decoded))); },
                Qt::QueuedConnection);
        });
        // Reports that the work was queued; a decoding failure is not returned to the caller.
        return {};
    }

    Result<void> save_png(const Scene& scene, Size size, float scale, const std::filesystem::path& path) override
    {
        return save_scene_png(scene, size, scale, m_text_system, m_assets.get(), path);
    }

private:
    // Fills a menu recursively. The order of the tests decides: separator first, then submenu,
    // then action. An item that is none of these adds no entry.
    void add_items(QMenu& menu, const std::vector<MenuItem>& items)
    {
        for (const auto& item : items) {
            if (item.separator) {
                menu.addSeparator();
            } else if (!item.submenu.empty()) {
                add_items(*menu.addMenu(QString::fromStdString(item.name)), item.submenu);
            } else if (item.action) {
                // Text after a tab is drawn as the entry's shortcut.
                const auto text = item.keystrokes ? item.name + "\t" + pretty_keys(*item.keystrokes) : item.name;
                auto* qaction = menu.addAction(QString::fromStdString(text));
                qaction->setEnabled(item.enabled);
                // The action is copied into the handler, so the menu description need not outlive
                // set_menus. The callback is looked up when the entry is chosen.
                QObject::connect(qaction, &QAction::triggered, [this, action = item.action] {
                    if (m_menu_chosen)
                        m_menu_chosen(*action);
                });
            }
        }
    }

    // Asks the desktop portal first and falls back to the palette when there is no bus, no valid
    // reply or no stated preference. The call blocks, and it runs at start-up and again on each
    // reported change.
    Appearance read_appearance() const
    {
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", bus);
            // Bounds the wait to 500 milliseconds, so a portal that does not answer delays the
            // window instead of hanging it.
            portal.setTimeout(500);
            const QDBusReply<QDBusVariant> reply = portal.call("Read", "org.freedesktop.appearance", "color-scheme");
            if (reply.isValid()) {
                auto value = reply.value().variant();
                // The portal's Read method wraps its value in a second variant; a value that
                // arrives unwrapped is used as it is.
                if (value.canConvert<QDBusVariant>())
                    value = value.value<QDBusVariant>().variant();
                const auto scheme = value.toUInt();
                if (scheme == 1)
                    return Appearance::Dark;
                if (scheme == 2)
                    return Appearance::Light;
            }
        }
        // Lightness runs from 0 to 255, so a window background of 40 counts as dark and one of 239
        // as light.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark
                                                                                    : Appearance::Light;
    }

    void watch_appearance()
    {
        m_appearance = read_appearance();
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            // The slot is matched by this string at run time: renaming setting_changed or changing
            // its parameters still compiles but loses the signal.
            bus.connect("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.portal.Settings", "SettingChanged", &m_watcher,
                        SLOT(setting_changed(QString, QString, QDBusVariant)));
        }
        m_watcher.changed = [this] { appearance_may_have_changed(); };
        // The application may be a plain QGuiApplication: tests make one without widgets.
        QGuiApplication::instance()->installEventFilter(&m_watcher);
    }

    void appearance_may_have_changed()
    {
        // One theme switch can be reported by both the signal and the palette event. The first
        // report updates m_appearance and notifies; a second that reads the same value stops here.
        const auto now = read_appearance();
        if (now == m_appearance)
            return;
        // Stored before the callback runs, so that a listener calling appearance() gets the new
        // value.
        m_appearance = now;
        if (m_appearance_changed)
            m_appearance_changed();
    }

    QtTextSystem m_text_system;
    std::shared_ptr<const AssetSource> m_assets;
    Appearance m_appearance = Appearance::Light;
    std::function<void()> m_appearance_changed;
    std::unique_ptr<QMenuBar> m_menu_bar;
    std::function<void(const Action&)> m_menu_chosen;
    // Declared last and so destroyed first: its callback captures the platform, and must not fire
    // once the members above are gone.
    AppearanceWatcher m_watcher;
};

}  // namespace

std::unique_ptr<Platform> make_qt_platform() { return std::make_unique<QtPlatform>(); }

}  // namespace orv::framework::platform

#include "qt_platform.moc"
