// One application for all the window's tests, on the offscreen platform
// whatever the environment says, with Qt's own file dialog, and the
// application's settings in a folder of the tests' own, never the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "TempDir.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    qunsetenv("QT_QPA_PLATFORMTHEME");
    TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
    QApplication application(argc, argv);
    // A window that closes itself at the end of a test does not end the
    // event loops that the tests wait in.
    application.setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
