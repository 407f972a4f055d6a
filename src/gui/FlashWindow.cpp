#include "gui/FlashWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/ElidedLabel.h"
#include "gui/FieldRow.h"
#include "gui/FlashForm.h"
#include "gui/FlashLog.h"
#include "gui/NameField.h"
#include "gui/PortFailureBox.h"
#include "gui/StationRun.h"
#include "gui/StationSettings.h"
#include "gui/StatusLine.h"

namespace {

constexpr int FULL_PERCENT = 100;
constexpr int START_WIDTH = 640;
constexpr int START_HEIGHT = 480;

// The group of the one-device view in the application's own settings.
const char* const SETTINGS_GROUP = "oneDevice";

const char* const FLASHED_STYLE = "color: #1b7f1b; font-weight: bold;";
const char* const FAILED_STYLE = "color: #c80000; font-weight: bold;";

// A failure text of the port on one line.
QString OneLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

}  // namespace

FlashWindow::Settings FlashWindow::Settings::Of(const CTorvi& flasher)
{
    return Settings {QByteArray(flasher.m_HexFile), QByteArray(flasher.m_Port),
                     flasher.m_ConnectTimeout, flasher.m_FlashTimeout, flasher.m_MaxTry};
}

bool FlashWindow::Settings::operator==(const Settings& other) const
{
    return hexFile == other.hexFile && port == other.port &&
           connectTimeout == other.connectTimeout && flashTimeout == other.flashTimeout &&
           maxTry == other.maxTry;
}

FlashWindow::FlashWindow(CQtTorvi& flasher, const QString& settingsFile, QWidget* parent)
    : QWidget(parent), m_Flasher(flasher)
{
    Build();
    ConnectView();
    UseSettingsFile(settingsFile);
    m_Form->Show(m_Flasher);
    QSettings kept(StationSettingsOrganization(), StationSettingsApplication());
    kept.beginGroup(QString::fromLatin1(SETTINGS_GROUP));
    m_Form->LoadBootCheck(kept);
    m_Form->Rescan();
    ShowRunning(false);
    ShowNames();
    statusBar()->showMessage(tr("Ready"));
    resize(START_WIDTH, START_HEIGHT);
}

// A run that is still going is cancelled, and its worker waited for.
FlashWindow::~FlashWindow()
{
    m_Run.reset();
}

bool FlashWindow::Running() const
{
    return m_Run && m_Run->Running();
}

// The flasher is told the settings file's name only when it is due to be
// written (KeepSettingsIfDue), so that it writes nothing otherwise. A name
// that does not fit leaves the flasher without a settings file.
void FlashWindow::UseSettingsFile(const QString& settingsFile)
{
    QByteArray name = QFile::encodeName(settingsFile);
    if (NameRefusal(QString(), name, sizeof m_Flasher.m_IniFile).isEmpty()) {
        m_SettingsFile = name;
        CopyName(name, m_Flasher.m_IniFile, sizeof m_Flasher.m_IniFile);
        m_Flasher.InitCTorvi();
        m_Flasher.m_IniFile[0] = '\0';
    }
    m_ReadSettings = Settings::Of(m_Flasher);
}

// The settings are the user's: they are written back only when the last
// run has checked them and they differ from what was read.
void FlashWindow::KeepSettingsIfDue()
{
    bool due = !m_SettingsFile.isEmpty() && m_Flasher.ParametersChecked() &&
               !(Settings::Of(m_Flasher) == m_ReadSettings);
    if (due)
        CopyName(m_SettingsFile, m_Flasher.m_IniFile, sizeof m_Flasher.m_IniFile);
    else
        m_Flasher.m_IniFile[0] = '\0';
}

void FlashWindow::Build()
{
    m_Form = new FlashForm(m_Flasher);
    m_Form->setObjectName(QStringLiteral("form"));
    m_Progress = new QProgressBar;
    m_Progress->setObjectName(QStringLiteral("progress"));
    m_Progress->setRange(0, FULL_PERCENT);
    m_Progress->setValue(0);
    m_Times = new ElidedLabel;
    m_Times->setObjectName(QStringLiteral("times"));
    m_Log = new FlashLog;
    m_Log->setObjectName(QStringLiteral("log"));

    m_StatusBar = new StatusLine;
    m_StatusBar->setObjectName(QStringLiteral("status"));

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(m_Form);
    layout->addWidget(ButtonRow());
    layout->addWidget(ProgressRow());
    layout->addWidget(m_Log, 1);
    layout->addWidget(m_StatusBar);
    connect(m_Form, &FlashForm::NamesEdited, this, &FlashWindow::ShowNames);
}

QWidget* FlashWindow::ButtonRow()
{
    m_FlashButton = new QPushButton(tr("Flash"));
    m_FlashButton->setObjectName(QStringLiteral("flash"));
    m_CancelButton = new QPushButton(tr("Cancel"));
    m_CancelButton->setObjectName(QStringLiteral("cancel"));
    m_Outcome = new ElidedLabel;
    m_Outcome->setObjectName(QStringLiteral("outcome"));
    m_Outcome->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_FlashButton, &QPushButton::clicked, this, &FlashWindow::Flash);
    connect(m_CancelButton, &QPushButton::clicked, this, &FlashWindow::Cancel);

    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_FlashButton);
    layout->addWidget(m_CancelButton);
    layout->addWidget(m_Outcome, 1);
    return row;
}

// The bar takes what the times leave; they take the room of their longest
// text, so that the bar keeps its width during a run.
QWidget* FlashWindow::ProgressRow()
{
    m_Times->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_Times->setMinimumWidth(
        m_Times->fontMetrics().horizontalAdvance(tr("9999.9 s elapsed, about 9999 s left")));
    return FieldRow(m_Progress, m_Times);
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
    connect(&m_Flasher, &CQtTorvi::ErrorShown, m_Log, [this](const QString& text) {
        m_Log->Continue(text, FlashLog::Tone::Error);
        m_LastError = text.trimmed();
    });
    connect(&m_Flasher, &CQtTorvi::ReasonShown, m_Log, [this](const QString& text) {
        m_Log->Note(text);
        m_LastReason = OneLine(text);
    });
    connect(&m_Flasher, &CQtTorvi::ProgressShown, m_Progress, &QProgressBar::setValue);
    // The console prints a dot for each step of the progress.
    connect(&m_Flasher, &CQtTorvi::ProgressShown, m_Log,
            [this] { m_Log->Continue(QStringLiteral("."), FlashLog::Tone::Plain); });
}

// The run starts here and goes on in its worker; Flash is disabled until it
// ends.
void FlashWindow::Flash()
{
    if (!m_Form->Complete())
        return;
    QString refusal = m_Form->Take(m_Flasher);
    if (!refusal.isEmpty()) {
        Refuse(refusal);
        return;
    }
    QSettings kept(StationSettingsOrganization(), StationSettingsApplication());
    kept.beginGroup(QString::fromLatin1(SETTINGS_GROUP));
    m_Form->KeepBootCheck(kept);
    m_Log->Restart();
    m_Outcome->SetText(QString());
    m_LastPortFailure.clear();
    m_LastError.clear();
    m_LastReason.clear();
    m_Flasher.m_Cancel = false;
    m_Flasher.m_ParametersChecked = false;
    m_Flasher.m_Outcome = RunOutcome::NotRun;
    StartRun();
    ShowRunning(true);
}

// A one-device station on the form's device and file. The worker loads the
// file itself, and shows its failures as the console does: the run's bound
// is that of the largest image, whatever the file holds.
void FlashWindow::StartRun()
{
    snprintf(m_Worker.m_HexFile, sizeof m_Worker.m_HexFile, "%s", m_Flasher.m_HexFile);
    // The worker loads the file: the image stands only for the bound.
    CDeviceImage largest;
    largest.startPage = 0;
    largest.endPage = LAST_PAGE;
    CStationSettings settings;
    settings.run.connectTimeout = m_Flasher.m_ConnectTimeout;
    settings.run.replyTimeout = m_Flasher.m_FlashTimeout;
    settings.run.tries = m_Flasher.m_MaxTry;
    settings.run.boot = m_Flasher.m_BootCheck;
    settings.run.viewText = true;
    settings.jobs = 1;
    m_Box.reset();
    // The last run may still be on its way out of its own signal.
    if (m_Run)
        m_Run.release()->deleteLater();
    m_Run.reset(new StationRun(m_Worker, largest, settings, CHexFile(), nullptr, nullptr));
    connect(m_Run.get(), &StationRun::WorkerEvent, this, &FlashWindow::TakeEvent);
    connect(m_Run.get(), &StationRun::Started, this, [this](const CDeviceRun& run) {
        m_RunTimes.Take(run);
        ShowTimes();
    });
    connect(m_Run.get(), &StationRun::Changed, this, [this](const CDeviceRun& run) {
        m_RunTimes.Take(run);
        ShowTimes();
    });
    connect(m_Run.get(), &StationRun::Ticked, this, &FlashWindow::ShowTimes);
    connect(m_Run.get(), &StationRun::Finished, this, &FlashWindow::TakeEnd);
    connect(m_Run.get(), &StationRun::Ended, this, &FlashWindow::RunEnded);
    m_RunTimes.Start();
    ShowTimes();
    m_Run->StartOne(QByteArray(m_Flasher.m_Port));
}

// The worker's events as the flasher of this program would have shown them.
void FlashWindow::TakeEvent(const CDeviceRun& run, const CEvent& event)
{
    (void)run;
    QByteArray text(event.texts[0]);
    switch (event.kind) {
    case EventKind::Status:
        m_Flasher.Status(text.data());
        break;
    case EventKind::ViewText:
        TakeViewText(event);
        break;
    case EventKind::Progress:
        m_Flasher.Progress(unsigned(event.numbers[0]));
        break;
    case EventKind::PortFailure:
        PortFailed(event.texts[0], event.texts[1], event.numbers[0] != 0);
        break;
    case EventKind::Checked:
        m_Flasher.m_ParametersChecked = event.numbers[0] != 0;
        break;
    case EventKind::Result:
        m_Flasher.m_Outcome = RunOutcome(event.numbers[0]);
        break;
    default:
        break;
    }
}

void FlashWindow::TakeViewText(const CEvent& event)
{
    QByteArray text(event.texts[0]);
    switch (ViewTextKind(event.numbers[0])) {
    case ViewTextKind::Message:
        m_Flasher.MessageText(text.data());
        break;
    case ViewTextKind::Warning:
        m_Flasher.WarningText(text.data());
        break;
    case ViewTextKind::Success:
        m_Flasher.SuccessText(text.data());
        break;
    case ViewTextKind::Error:
        m_Flasher.ErrorText(text.data());
        break;
    case ViewTextKind::Reason:
        m_Flasher.ReasonText(text.data());
        break;
    }
}

// A worker that ended without its result (it crashed, or ran past its
// bound) leaves the outcome NotRun: a failure, with the station's reason.
void FlashWindow::TakeEnd(const CDeviceRun& run)
{
    if (m_Flasher.m_Outcome == RunOutcome::NotRun && run.reason[0] != '\0')
        m_LastReason = OneLine(QString::fromLocal8Bit(run.reason));
}

void FlashWindow::ShowTimes()
{
    m_Times->SetText(m_RunTimes.Text());
}

void FlashWindow::RunEnded()
{
    if (m_Box)
        m_Box->Answer();
    m_RunTimes.Stop();
    ShowTimes();
    ShowRunning(false);
    KeepSettingsIfDue();
    ShowOutcome();
    emit RunFinished(m_Flasher.m_Outcome == RunOutcome::Flashed);
}

// The worker sees the request at its next poll and ends the run; a box that
// holds it is closed.
void FlashWindow::Cancel()
{
    if (!Running())
        return;
    m_Flasher.m_Cancel = true;
    m_CancelButton->setEnabled(false);
    m_Run->Cancel();
    if (m_Box)
        m_Box->Answer();
}

// The form stays disabled during a run as well: a scan would take the
// port from under the run, and a file dialog would hold the run up.
void FlashWindow::ShowRunning(bool running)
{
    m_Form->setEnabled(!running);
    m_FlashButton->setEnabled(!running && m_Form->Complete());
    m_CancelButton->setEnabled(running);
}

void FlashWindow::ShowNames()
{
    QStringList title {tr("TORVI Flash")};
    if (!m_Form->Device().trimmed().isEmpty())
        title << m_Form->Device();
    if (!m_Form->HexFile().trimmed().isEmpty())
        title << QFileInfo(m_Form->HexFile()).fileName();
    setWindowTitle(title.join(QStringLiteral(" - ")));
    m_FlashButton->setEnabled(!Running() && m_Form->Complete());
}

// The outcome is the run's own: a cancel request that came after the run's
// last poll leaves the run's own outcome. The flasher's last status names
// the phase that ended the run; when the cancel request ended it, the
// status bar says so, as the outcome does. A failure's outcome and status
// carry the reason behind it, so that the window tells why without the log.
void FlashWindow::ShowOutcome()
{
    switch (m_Flasher.m_Outcome) {
    case RunOutcome::Flashed:
        m_Outcome->SetText(tr("Flashed: TORVI ready to start"));
        m_Outcome->setStyleSheet(QString::fromLatin1(FLASHED_STYLE));
        return;
    case RunOutcome::Cancelled:
        m_Outcome->SetText(tr("Cancelled: not flashed"));
        statusBar()->showMessage(m_Outcome->text());
        break;
    case RunOutcome::NoBoot:
        m_Outcome->SetText(WithReason(tr("Failed: the application was not heard to start")));
        statusBar()->showMessage(WithReason(statusBar()->currentMessage()));
        break;
    default:
        m_Outcome->SetText(WithReason(FailureCause()));
        statusBar()->showMessage(WithReason(statusBar()->currentMessage()));
        break;
    }
    m_Outcome->setStyleSheet(QString::fromLatin1(FAILED_STYLE));
}

// What the outcome label says of a failed run: the port's own failure when
// the port did not open, else the flasher's last error text.
QString FlashWindow::FailureCause() const
{
    QString cause = m_LastError;
    if (m_Flasher.m_Outcome == RunOutcome::PortNotOpened && !m_LastPortFailure.isEmpty())
        cause = m_LastPortFailure;
    if (cause.isEmpty())
        return tr("Failed: not flashed");
    return tr("Failed: %1").arg(cause);
}

// The last reason line of the run after `headline`, as the log joins a
// port's failure and its reason.
QString FlashWindow::WithReason(const QString& headline) const
{
    if (m_LastReason.isEmpty())
        return headline;
    return headline + QStringLiteral(" \u2014 ") + m_LastReason;
}

void FlashWindow::Refuse(const QString& why)
{
    m_Log->Restart();
    m_Log->Continue(why, FlashLog::Tone::Error);
    m_Outcome->SetText(QString());
    m_Times->SetText(QString());
    statusBar()->showMessage(why);
}

// Every failure stays in the log with its cause; the port shows a failure
// once in a run, so that a device gone in the middle of a transfer does not
// stack one box per try, and the log counts its repeats. The box holds the
// run until it is closed, but not the window: Cancel answers it, and after
// a cancel request the log alone takes the failures.
void FlashWindow::PortFailed(const char* text, const char* reason, bool again)
{
    m_Log->PortFailure(PortFailureLine(text, reason));
    if (again || m_Flasher.m_Cancel)
        return;
    m_Box.reset(new PortFailureBox(text, reason, this));
    m_Box->Open([this] {
        if (m_Run)
            m_Run->Answer();
    });
}

QString FlashWindow::PortFailureLine(const char* text, const char* reason)
{
    m_LastPortFailure = OneLine(QString::fromLocal8Bit(text));
    QString line = m_LastPortFailure;
    if (reason[0] != '\0') {
        m_LastReason = OneLine(QString::fromLocal8Bit(reason));
        line += QStringLiteral(" \u2014 ") + QString::fromLocal8Bit(reason);
    }
    return line;
}

void FlashWindow::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        Cancel();
        statusBar()->showMessage(tr("Closing once the run has ended ..."));
        connect(m_Run.get(), &StationRun::Ended, this, &QWidget::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        event->ignore();
        return;
    }
    event->accept();
}
