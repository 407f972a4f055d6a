/*
 * Takes the station from the form to a finished run and shows its progress in the table and the
 * summary line. Start checks what it can at once and hands a copy of the form's wishes to a
 * StationStart; when that ends, StartEnded takes over what it made, builds the ledger and the
 * StationRun, and connects the run's signals to the table. The form stays disabled from Start
 * until the refusal, the abandoning or the end of the run, which lets StartEnded read it again and
 * find the values the start was made with. All of this happens on the window's thread.
 */
#include "gui/StationView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QVBoxLayout>

#include "gui/ElidedLabel.h"
#include "gui/NameField.h"
#include "gui/StationForm.h"
#include "gui/StationRun.h"
#include "gui/StationSettings.h"
#include "gui/StationTable.h"
#include "station/ResultRecord.h"

namespace {

const char* const REFUSED_STYLE = "color: #c80000;";

}  // namespace

StationView::StationView(const QString& devices, QWidget* parent) : QWidget(parent)
{
    m_Form = new StationForm(m_Flasher, devices);
    m_Form->setObjectName(QStringLiteral("stationForm"));
    m_Table = new StationTable;
    m_Table->setObjectName(QStringLiteral("stationTable"));
    m_Summary = new ElidedLabel;
    m_Summary->setObjectName(QStringLiteral("stationSummary"));
    QFont bold = m_Summary->font();
    bold.setBold(true);
    m_Summary->setFont(bold);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(m_Form);
    layout->addWidget(ButtonRow());
    layout->addWidget(m_Table, 1);
    layout->addWidget(m_Summary);
    connect(m_Form, &StationForm::RescanWanted, this, &StationView::Rescan);

    QSettings settings(StationSettingsOrganization(), StationSettingsApplication());
    m_Form->Load(settings);
    // The form is scanned directly, since a busy check can be set only once the view exists.
    m_Form->Rescan();
    ShowRunning(false);
}

StationView::~StationView()
{
    // A start under way is abandoned; the run ends its workers before the
    // watch, the log and the store go.
    delete m_Starting;
    // Members are destroyed in reverse order of declaration, and m_Run is declared before the
    // watch, the log, the store and the ledger: left to itself it would go last.
    m_Run.reset();
}

QWidget* StationView::ButtonRow()
{
    m_Start = new QPushButton(tr("Start"));
    m_Start->setObjectName(QStringLiteral("stationStart"));
    m_Cancel = new QPushButton(tr("Cancel"));
    m_Cancel->setObjectName(QStringLiteral("stationCancel"));
    connect(m_Start, &QPushButton::clicked, this, &StationView::Start);
    connect(m_Cancel, &QPushButton::clicked, this, &StationView::Cancel);
    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_Start);
    layout->addWidget(m_Cancel);
    layout->addStretch(1);
    return row;
}

bool StationView::Running() const
{
    // A run that has ended stays in m_Run until the next Start, so the pointer alone does not
    // tell.
    return m_Run && m_Run->Running();
}

void StationView::Cancel()
{
    // After an abandoned start the next check returns, because Start has already dropped the
    // previous run.
    if (Starting())
        AbandonStart();
    if (!Running())
        return;
    m_Run->Cancel();
    // Cancel stays off until the next Start, while the form and Start come back through
    // ShowRunning once the run has ended.
    m_Cancel->setEnabled(false);
}

void StationView::KeepSettings() const
{
    QSettings settings(StationSettingsOrganization(), StationSettingsApplication());
    m_Form->Keep(settings);
}

void StationView::Rescan()
{
    // Without a busy check the port counts as free.
    QString busy = m_Busy ? m_Busy() : QString();
    if (!busy.isEmpty()) {
        Refuse(busy);
        return;
    }
    m_Form->Rescan();
}

// The HEX file's name is checked at once; the rest of the start runs on
// a thread of its own (StationStart), while the view says it is starting
// and Cancel abandons it.
void StationView::Start()
{
    // A second start would overwrite m_Starting and lose hold of the first.
    if (Running() || Starting())
        return;
    QString busy = m_Busy ? m_Busy() : QString();
    if (!busy.isEmpty()) {
        Refuse(busy);
        return;
    }
    // Taken in the file system's encoding, because the flasher's buffer is measured in bytes: an
    // accented letter takes two in UTF-8.
    QByteArray name = QFile::encodeName(m_Form->HexFile());
    if (name.isEmpty()) {
        Refuse(tr("Name the HEX file to flash."));
        return;
    }
    QString refusal = NameRefusal(tr("The HEX file name"), name, sizeof m_Flasher.m_HexFile);
    if (!refusal.isEmpty()) {
        Refuse(refusal);
        return;
    }
    CopyName(name, m_Flasher.m_HexFile, sizeof m_Flasher.m_HexFile);
    // The run was handed pointers to the ledger, the log and the watch, and the ledger was built
    // on the store, so each goes before what it uses. The refusals above return earlier and leave
    // the last run's objects as they were.
    m_Run.reset();
    m_Ledger.reset();
    m_Store.reset();
    m_Log.reset();
    m_Watch.reset();
    m_Starting = new StationStart(Request(name), this);
    // The thread is already running, but Ended cannot be missed: it is queued to this thread and
    // waits until Start has returned to the event loop.
    connect(m_Starting, &StationStart::Ended, this, &StationView::StartEnded);
    ShowRunning(true);
    m_Summary->SetText(m_Form->Store().isEmpty()
                           ? tr("Starting: loading the HEX file...")
                           : tr("Starting: loading the HEX file and opening the run store..."));
    m_Summary->setStyleSheet(QString());
}

// What the form asks for, with its own refusals, which the start says in
// their turn.
StationRequest StationView::Request(const QByteArray& hexFile)
{
    StationRequest request;
    request.hexFile = hexFile;
    request.bootRefusal = m_Form->BootRefusal();
    request.watching = m_Form->Watching();
    request.watchFolder = m_Form->WatchFolder();
    // Watching needs a folder and no ticked device; otherwise at least one device must be ticked.
    if (request.watching ? request.watchFolder.isEmpty() : m_Form->Devices().isEmpty())
        request.devicesRefusal =
            request.watching ? tr("Name the folder to watch.") : tr("Tick the devices to flash.");
    request.productionLog = m_Form->ProductionLog();
    request.store = m_Form->Store();
    request.serialsTaken =
        m_Form->Serials(request.numbered, request.place, request.series, request.serialsRefusal);
    // Kept in the view because the request is gone when StartEnded builds the ledger, which is
    // given a pointer to m_Serial.
    m_Numbered = request.numbered;
    m_Serial = request.place;
    return request;
}

// The start has ended: refused, or the run begins with what it made.
void StationView::StartEnded()
{
    StationReady& ready = m_Starting->Ready();
    // Deleted later, not now: this is called from the start's own signal, and `ready` refers to
    // what it holds until this function is through.
    m_Starting->deleteLater();
    m_Starting = nullptr;
    // Whatever a refused start had opened is not taken over and goes with it.
    if (!ready.refusal.isEmpty()) {
        ShowRunning(false);
        Refuse(ready.refusal);
        return;
    }
    m_Watch = std::move(ready.watch);
    m_Log = std::move(ready.log);
    m_Store = std::move(ready.store);
    if (m_Store)
        m_Ledger.reset(new CRunLedger(*m_Store, ready.hex, m_Numbered ? &m_Serial : nullptr));
    // Saved once the start has succeeded, so that a refused or abandoned one does not save its
    // values here.
    KeepSettings();
    SetStationName(m_Form->StationName().toUtf8().constData());

    // When a folder is watched, ticked devices are left out and no row waits in advance.
    QStringList devices = m_Form->Watching() ? QStringList() : m_Form->Devices();
    CStationSettings settings;
    settings.run = m_Form->Timings();
    settings.ledger = m_Ledger.get();
    m_Run.reset(
        new StationRun(m_Flasher, ready.image, settings, ready.hex, m_Watch.get(), m_Log.get()));
    // The rows are made and the signals connected before the run starts, so that its first Started
    // finds the waiting row and no signal goes unheard.
    m_Table->Restart(m_Run->Frames());
    for (const QString& device : devices)
        m_Table->Waiting(device, m_Form->Identity(device));
    m_LogFailure.clear();
    connect(m_Run.get(), &StationRun::Started, this, [this](const CDeviceRun& run) {
        // The table comes first, because the summary takes its counts from it.
        m_Table->Started(run);
        ShowSummary();
    });
    connect(m_Run.get(), &StationRun::Changed, m_Table, &StationTable::Changed);
    connect(m_Run.get(), &StationRun::Finished, this, [this](const CDeviceRun& run) {
        m_Table->Finished(run);
        ShowSummary();
    });
    connect(m_Run.get(), &StationRun::LogFailed, this,
            [this](const QString& device, const QString& why) {
                // Kept for the next ShowSummary, which adds it below the counts; a later failure
                // replaces it.
                m_LogFailure =
                    tr("The result of %1 is not in the production log: %2").arg(device, why);
            });
    connect(m_Run.get(), &StationRun::Ticked, m_Table, &StationTable::Tick);
    connect(m_Run.get(), &StationRun::Ended, this, &StationView::Ended);
    ShowSummary();
    m_Run->Start(devices);
}

// A start abandoned: its thread ends by itself, and nothing of it comes
// back.
void StationView::AbandonStart()
{
    // Deleted at once, unlike in StartEnded, since no signal of the start is being handled here.
    // Nothing has been taken from it yet, so the view is left without a run, a log or a store.
    delete m_Starting;
    m_Starting = nullptr;
    ShowRunning(false);
    m_Summary->SetText(tr("Start cancelled: no device was touched."));
    m_Summary->setStyleSheet(QString());
}

void StationView::Refuse(const QString& why)
{
    m_Summary->SetText(why);
    // Whoever writes the summary sets its style as well; otherwise the red of a refusal would stay
    // on the next text.
    m_Summary->setStyleSheet(QString::fromLatin1(REFUSED_STYLE));
}

void StationView::ShowRunning(bool running)
{
    m_Form->setEnabled(!running);
    m_Start->setEnabled(!running);
    m_Cancel->setEnabled(running);
    emit RunningChanged(running);
}

// "2 of 3 flashed", and what became of the others.
void StationView::ShowSummary()
{
    // With five devices, two flashed, one failed and one running, the line reads "2 of 5 flashed,
    // 1 failed, 1 running"; the fifth, still waiting, shows only in the total.
    QString line =
        tr("%1 of %2 flashed").arg(m_Table->Count(DeviceOutcome::Flashed)).arg(m_Table->Devices());
    unsigned failed = m_Table->Count(DeviceOutcome::Failed);
    unsigned cancelled = m_Table->Count(DeviceOutcome::Cancelled);
    unsigned running = m_Table->Running();
    if (failed > 0)
        line += tr(", %1 failed").arg(failed);
    if (cancelled > 0)
        line += tr(", %1 cancelled").arg(cancelled);
    if (running > 0)
        line += tr(", %1 running").arg(running);
    if (!m_LogFailure.isEmpty())
        line += QStringLiteral("\n") + m_LogFailure;
    m_Summary->SetText(line);
    m_Summary->setStyleSheet(m_LogFailure.isEmpty() ? QString()
                                                    : QString::fromLatin1(REFUSED_STYLE));
}

void StationView::Ended()
{
    // The run is the sender of this signal and must not be deleted here; it stays, with its log
    // and store, until the next Start or the view's end.
    ShowRunning(false);
    ShowSummary();
}
