// The Qt program: one flasher and its window, with the settings file
// TorviFl.ini in the working directory, as the console program has it. The
// flasher outlives the window and writes the settings file when it ends, if
// a run has made that due. The exit status tells the last one-device run's
// outcome. The window's second tab is the station view, whose settings are
// the application's own (QSettings).
#include <QApplication>
#include <QCommandLineParser>
#include <QObject>
#include <QString>
#include <QStringList>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "flasher/TorviVersion.h"
#include "gui/MainWindow.h"
#include "gui/QtTorvi.h"
#include "serial/TerminationSignals.h"

namespace {

constexpr int LAST_RUN_FAILED = 1;
constexpr int NO_DISPLAY = 2;

bool Set(const char* variable)
{
    const char* value = getenv(variable);
    return value && value[0] != '\0';
}

// Qt would abort with a hint to reinstall; without a platform chosen, the
// window needs an X11 or a Wayland display.
bool DisplayAtHand()
{
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

// --help and --version are answered before any display is needed, so that
// a script or a packager can ask without one. Every other argument is left
// to Qt, whose own options (-platform, -style, ...) begin with one dash.
bool AnsweredOptions(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("torviflash-gui"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVI_VERSION));
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Flashes firmware into the TORVI device from a window. It takes no "
                       "arguments of its own besides these; Qt's options are accepted."));
    // Qt's own help option would list --help-all, which only a running
    // application answers.
    QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits."));
    QCommandLineOption version(QStringList {QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // An option that is no one's here may be Qt's: it is not refused.
    (void)parser.parse(arguments);
    if (parser.isSet(help)) {
        // Without an application object the help has no program name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("torviflash-gui"));
        fputs(text.toLocal8Bit().constData(), stdout);
        return true;
    }
    if (parser.isSet(version)) {
        fputs("torviflash-gui (TORVI Flash) " TORVI_VERSION "\n", stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Standard error redirected into a file at its size limit: what Qt or
    // the settings writer says there is lost, and a run goes on to its end.
    signal(SIGXFSZ, SIG_IGN);
    if (AnsweredOptions(argc, argv))
        return 0;
    if (!DisplayAtHand()) {
        fprintf(stderr, "torviflash-gui: no display to show the window on "
                        "(neither DISPLAY nor WAYLAND_DISPLAY is set);\n"
                        "torviflash flashes from a console.\n");
        return NO_DISPLAY;
    }
    PutLineBackOnTermination(Serial);
    QApplication application(argc, argv);
    CQtTorvi flasher;
    int status = 0;
    {
        MainWindow window(flasher, QStringLiteral("TorviFl.ini"));
        QObject::connect(&window, &MainWindow::RunFinished,
                         [&status](bool flashed) { status = flashed ? 0 : LAST_RUN_FAILED; });
        window.show();
        int result = application.exec();
        if (result != 0)
            status = result;
    }
    return status;
}
