// One application for all the window's tests, on the offscreen platform
// whatever the environment says, with Qt's own file dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication application(argc, argv);
    // A window that closes itself at the end of a test does not end the
    // event loops that the tests wait in.
    application.setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
