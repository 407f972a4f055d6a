#include "gui/StationView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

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
    m_Form->Rescan();
    ShowRunning(false);
}

StationView::~StationView()
{
    // The run ends its workers before the watch, the log and the store go.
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
    return m_Run && m_Run->Running();
}

void StationView::Cancel()
{
    if (!Running())
        return;
    m_Run->Cancel();
    m_Cancel->setEnabled(false);
}

void StationView::KeepSettings() const
{
    QSettings settings(StationSettingsOrganization(), StationSettingsApplication());
    m_Form->Keep(settings);
}

void StationView::Rescan()
{
    QString busy = m_Busy ? m_Busy() : QString();
    if (!busy.isEmpty()) {
        Refuse(busy);
        return;
    }
    m_Form->Rescan();
}

void StationView::Start()
{
    if (Running())
        return;
    QString busy = m_Busy ? m_Busy() : QString();
    if (!busy.isEmpty()) {
        Refuse(busy);
        return;
    }
    CHexFile hex;
    CDeviceImage image;
    m_Run.reset();
    m_Ledger.reset();
    m_Store.reset();
    if (!Prepare(hex, image) || !OpenWatchAndLog() || !OpenStore(hex, image))
        return;
    KeepSettings();
    SetStationName(m_Form->StationName().toUtf8().constData());

    QStringList devices = m_Form->Watching() ? QStringList() : m_Form->Devices();
    CStationSettings settings;
    settings.run = m_Form->Timings();
    settings.ledger = m_Ledger.get();
    m_Run.reset(new StationRun(m_Flasher, image, settings, hex, m_Watch.get(), m_Log.get()));
    m_Table->Restart(m_Run->Frames());
    for (const QString& device : devices)
        m_Table->Waiting(device, m_Form->Identity(device));
    m_LogFailure.clear();
    connect(m_Run.get(), &StationRun::Started, this, [this](const CDeviceRun& run) {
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
                m_LogFailure =
                    tr("The result of %1 is not in the production log: %2").arg(device, why);
            });
    connect(m_Run.get(), &StationRun::Ticked, m_Table, &StationTable::Tick);
    connect(m_Run.get(), &StationRun::Ended, this, &StationView::Ended);
    ShowRunning(true);
    ShowSummary();
    m_Run->Start(devices);
}

// The HEX file is read and loaded once, before any device is touched:
// every worker sends that image. The devices must be named.
bool StationView::Prepare(CHexFile& hex, CDeviceImage& image)
{
    QByteArray name = QFile::encodeName(m_Form->HexFile());
    if (name.isEmpty()) {
        Refuse(tr("Name the HEX file to flash."));
        return false;
    }
    QString refusal = NameRefusal(tr("The HEX file name"), name, sizeof m_Flasher.m_HexFile);
    if (!refusal.isEmpty()) {
        Refuse(refusal);
        return false;
    }
    CopyName(name, m_Flasher.m_HexFile, sizeof m_Flasher.m_HexFile);
    if (!m_Flasher.PinImage(hex, image)) {
        Refuse(tr("The HEX file is refused: %1").arg(QString::fromLocal8Bit(m_Flasher.Reason())));
        return false;
    }
    refusal = m_Form->BootRefusal();
    if (!refusal.isEmpty()) {
        Refuse(refusal);
        return false;
    }
    if (m_Form->Watching() ? m_Form->WatchFolder().isEmpty() : m_Form->Devices().isEmpty()) {
        Refuse(m_Form->Watching() ? tr("Name the folder to watch.")
                                  : tr("Tick the devices to flash."));
        return false;
    }
    return true;
}

bool StationView::OpenWatchAndLog()
{
    m_Watch.reset();
    m_Log.reset();
    if (m_Form->Watching()) {
        m_Watch.reset(new CDeviceWatch);
        QByteArray folder = QFile::encodeName(m_Form->WatchFolder());
        if (!m_Watch->Open(folder.constData())) {
            Refuse(tr("The folder %1 cannot be watched: %2")
                       .arg(m_Form->WatchFolder(), QString::fromLocal8Bit(strerror(errno))));
            m_Watch.reset();
            return false;
        }
    }
    if (!m_Form->ProductionLog().isEmpty()) {
        m_Log.reset(new CProductionLog);
        QByteArray path = QFile::encodeName(m_Form->ProductionLog());
        if (!m_Log->Open(path.constData())) {
            Refuse(tr("The production log %1 cannot be opened: %2")
                       .arg(m_Form->ProductionLog(), QString::fromLocal8Bit(m_Log->Why())));
            m_Log.reset();
            m_Watch.reset();
            return false;
        }
    }
    return true;
}

// The store reached and made ready, the serial numbers' place checked
// against the pinned image and their series with a number left, before any
// device is touched.
bool StationView::OpenStore(const CHexFile& hex, const CDeviceImage& image)
{
    m_Ledger.reset();
    m_Store.reset();
    bool numbered = false;
    CSeriesRequest series;
    QString refusal;
    if (!m_Form->Serials(numbered, m_Serial, series, refusal)) {
        Refuse(refusal);
        return false;
    }
    char why[1024] = {};
    if (numbered && !CheckSerialPlace(m_Serial, image, m_Flasher.Held(), why, sizeof why)) {
        Refuse(tr("The serial number's place is refused: %1").arg(QString::fromLocal8Bit(why)));
        return false;
    }
    if (m_Form->Store().isEmpty())
        return true;
    QByteArray where = QFile::encodeName(m_Form->Store());
    m_Store = ::OpenStore(where.constData(), why, sizeof why);
    if (!m_Store) {
        Refuse(tr("The run store cannot be used: %1").arg(QString::fromLocal8Bit(why)));
        return false;
    }
    AskForLayout(m_Serial, series);
    if (numbered && !m_Store->UseSeries(series)) {
        Refuse(
            tr("The serial numbers are refused: %1").arg(QString::fromLocal8Bit(m_Store->Why())));
        m_Store.reset();
        return false;
    }
    m_Ledger.reset(new CRunLedger(*m_Store, hex, numbered ? &m_Serial : nullptr));
    return true;
}

void StationView::Refuse(const QString& why)
{
    m_Summary->SetText(why);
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
    ShowRunning(false);
    ShowSummary();
}
