#include "FlashWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "FlashForm.h"
#include "FlashLog.h"
#include "NameField.h"

namespace {

constexpr int FULL_PERCENT = 100;
constexpr int START_WIDTH = 640;
constexpr int START_HEIGHT = 480;

const char* const FLASHED_STYLE = "color: #1b7f1b; font-weight: bold;";
const char* const FAILED_STYLE = "color: #c80000; font-weight: bold;";

}  // namespace

FlashWindow::FlashWindow(CQtTorvi& flasher, const QString& settingsFile, QWidget* parent)
    : QMainWindow(parent), m_Flasher(flasher)
{
    setWindowTitle(tr("TORVI Flash"));
    Build();
    ConnectView();
    UseSettingsFile(settingsFile);
    m_Form->Show(m_Flasher);
    m_Form->Rescan();
    ShowRunning(false);
    statusBar()->showMessage(tr("Ready"));
    resize(START_WIDTH, START_HEIGHT);
}

// A name that does not fit leaves the flasher without a settings file.
void FlashWindow::UseSettingsFile(const QString& settingsFile)
{
    QByteArray name = QFile::encodeName(settingsFile);
    if (!NameRefusal(QString(), name, sizeof m_Flasher.m_IniFile).isEmpty())
        return;
    CopyName(name, m_Flasher.m_IniFile, sizeof m_Flasher.m_IniFile);
    m_Flasher.InitCTorvi();
}

void FlashWindow::Build()
{
    m_Form = new FlashForm(m_Flasher);
    m_Progress = new QProgressBar;
    m_Progress->setObjectName(QStringLiteral("progress"));
    m_Progress->setRange(0, FULL_PERCENT);
    m_Progress->setValue(0);
    m_Log = new FlashLog;
    m_Log->setObjectName(QStringLiteral("log"));

    QWidget* central = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->addWidget(m_Form);
    layout->addWidget(ButtonRow());
    layout->addWidget(m_Progress);
    layout->addWidget(m_Log, 1);
    setCentralWidget(central);
}

QWidget* FlashWindow::ButtonRow()
{
    m_FlashButton = new QPushButton(tr("Flash"));
    m_FlashButton->setObjectName(QStringLiteral("flash"));
    m_CancelButton = new QPushButton(tr("Cancel"));
    m_CancelButton->setObjectName(QStringLiteral("cancel"));
    m_Outcome = new QLabel;
    m_Outcome->setObjectName(QStringLiteral("outcome"));
    connect(m_FlashButton, &QPushButton::clicked, this, &FlashWindow::Flash);
    connect(m_CancelButton, &QPushButton::clicked, this, &FlashWindow::Cancel);

    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_FlashButton);
    layout->addWidget(m_CancelButton);
    layout->addStretch(1);
    layout->addWidget(m_Outcome);
    return row;
}

void FlashWindow::ConnectView()
{
    connect(&m_Flasher, &CQtTorvi::StatusShown, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    connect(&m_Flasher, &CQtTorvi::MessageShown, m_Log, &FlashLog::StartLine);
    connect(&m_Flasher, &CQtTorvi::SuccessShown, m_Log,
            [this](const QString& text) { m_Log->Continue(text, FlashLog::Tone::Success); });
    connect(&m_Flasher, &CQtTorvi::WarningShown, m_Log,
            [this](const QString& text) { m_Log->Continue(text, FlashLog::Tone::Warning); });
    connect(&m_Flasher, &CQtTorvi::ErrorShown, m_Log,
            [this](const QString& text) { m_Log->Continue(text, FlashLog::Tone::Error); });
    connect(&m_Flasher, &CQtTorvi::ProgressShown, m_Progress, &QProgressBar::setValue);
}

// The whole run happens here; the window's events are taken meanwhile by
// the view's pauses and updates. Flash is disabled until it ends, and the
// guard refuses a second run that an event might still ask for.
void FlashWindow::Flash()
{
    if (m_Running)
        return;
    QString refusal = m_Form->Take(m_Flasher);
    if (!refusal.isEmpty()) {
        Refuse(refusal);
        return;
    }
    m_Log->Restart();
    m_Outcome->clear();
    ShowRunning(true);
    m_Flasher.Programm();
    ShowRunning(false);
    ShowOutcome();
    emit RunFinished(m_Flasher.m_Flashed);
    if (m_CloseAfterRun)
        close();
}

// The flasher sees the request at its next poll and ends the run.
void FlashWindow::Cancel()
{
    if (!m_Running)
        return;
    m_Flasher.m_Cancel = true;
    m_CancelButton->setEnabled(false);
}

// The form stays disabled during a run as well: a scan would take the
// port from under the run, and a file dialog would hold the run up.
void FlashWindow::ShowRunning(bool running)
{
    m_Running = running;
    m_Form->setEnabled(!running);
    m_FlashButton->setEnabled(!running);
    m_CancelButton->setEnabled(running);
}

// A request to cancel is taken only during a run, and the flasher clears
// it when a run begins: after the run it tells a cancelled run.
void FlashWindow::ShowOutcome()
{
    if (m_Flasher.m_Flashed) {
        m_Outcome->setText(tr("Flashed: TORVI ready to start"));
        m_Outcome->setStyleSheet(QString::fromLatin1(FLASHED_STYLE));
    } else {
        m_Outcome->setText(m_Flasher.m_Cancel ? tr("Cancelled: not flashed")
                                              : tr("Failed: not flashed"));
        m_Outcome->setStyleSheet(QString::fromLatin1(FAILED_STYLE));
    }
}

void FlashWindow::Refuse(const QString& why)
{
    m_Log->Restart();
    m_Log->Continue(why, FlashLog::Tone::Error);
    m_Outcome->clear();
    statusBar()->showMessage(why);
}

void FlashWindow::closeEvent(QCloseEvent* event)
{
    if (m_Running) {
        m_CloseAfterRun = true;
        Cancel();
        statusBar()->showMessage(tr("Closing once the run has ended ..."));
        event->ignore();
        return;
    }
    // A name that does not fit leaves every field as the last run took it.
    // The names the form takes are the ones to keep for the next start.
    if (m_Form->Take(m_Flasher).isEmpty())
        m_Flasher.m_ParametersChecked = true;
    event->accept();
}
