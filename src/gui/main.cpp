// The Qt program: one flasher and its window, with the settings file
// TorviFl.ini in the working directory, as the console program has it. The
// flasher outlives the window and writes the settings file when it ends.
#include <QApplication>
#include <QString>

#include "FlashWindow.h"
#include "QtTorvi.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CQtTorvi flasher;
    FlashWindow window(flasher, QStringLiteral("TorviFl.ini"));
    window.show();
    return application.exec();
}
