/*
 * Checks the desktop platform from make_qt_platform against real Qt state: the application's
 * palette for light and dark, and a trash directory redirected into a temporary home. Each test
 * first builds a TestPlatform and asks it for its text system, so that the application object
 * exists before the palette is set or the desktop platform is used. The trash test ends on the
 * TestPlatform's own move_to_trash, whose refusal the test sets itself.
 */
#include "framework/platform/qt_platform.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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

TEST(QtPlatform, MovesAPathToTheDesktopTrashOrLeavesItWhereItIs)
{
    orv::test::TempDir home;
    // The freedesktop trash lies in Trash under this directory, so the move stays inside the
    // temporary home and the paths below can be checked.
    orv::test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    const auto file = home.write("work/note.txt", "kept\n");
    platform::TestPlatform test_platform;
    test_platform.text_system();
    const auto qt = platform::make_qt_platform();

    ASSERT_TRUE(qt->move_to_trash(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "Trash" / "files" / "note.txt"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "Trash" / "info" / "note.txt.trashinfo"));

    const auto missing = qt->move_to_trash(home.path() / "work" / "gone.txt");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());

    const auto other = home.write("work/other.txt", "x");
    test_platform.set_trash_refusal("no Trash here");
    const auto refused = test_platform.move_to_trash(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no Trash here");
    EXPECT_TRUE(std::filesystem::exists(other));
}
