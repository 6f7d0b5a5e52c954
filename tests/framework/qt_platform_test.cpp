#include "framework/platform/qt_platform.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"

using namespace orv::framework;

// Tests make a QGuiApplication without widgets; the desktop platform must work on one too.
TEST(QtPlatform, FollowsThePaletteOfAGuiApplication)
{
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // a desktop's colour scheme setting would win over the palette
    platform::TestPlatform test_platform;
    test_platform.text_system();  // makes the application object
    QGuiApplication::setPalette(QPalette(Qt::white));
    const auto qt = platform::make_qt_platform();
    EXPECT_EQ(qt->appearance(), Appearance::Light);
    int changes = 0;
    qt->on_appearance_changed([&] { ++changes; });

    QGuiApplication::setPalette(QPalette(QColor(0x20, 0x20, 0x20)));
    EXPECT_EQ(qt->appearance(), Appearance::Dark);
    EXPECT_EQ(changes, 1);
}
