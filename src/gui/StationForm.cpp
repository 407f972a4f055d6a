/*
 * Builds the widgets in which an operator chooses an image, devices and run options, and turns
 * their contents into the values a run takes. The row builders create the fields in the
 * constructor, and the getters, Serials, Load and Keep rely on them from then on. The port list
 * starts empty until Rescan fills it; m_Ticked carries the ticks from Load or an earlier scan over
 * to the new rows. Typed serial and boot check fields are judged when Serials, Timings or
 * BootRefusal is called, not while typing.
 */
#include "gui/StationForm.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include "flasher/LinkTimings.h"
#include "gui/BootCheckRow.h"
#include "gui/FieldRow.h"
#include "gui/StationTable.h"
#include "station/ResultRecord.h"
#include "station/UsbIdentity.h"

namespace {

const char* const GROUP = "station";
// Room for about six ports; the table below takes the rest.
constexpr int LIST_MIN_HEIGHT = 70;
constexpr int LIST_MAX_HEIGHT = 130;

// The ranges and defaults of LinkTimings.h, which torvi-station takes too.
QSpinBox* NewSpinBox(const char* name, int low, int high, int value, const QString& suffix)
{
    QSpinBox* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(name));
    // The range goes first: a new QSpinBox holds 0 to 99, and setValue would cut a larger default
    // down to that.
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QPushButton* NewButton(const QString& text, const char* name)
{
    QPushButton* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLineEdit* NewField(const char* name)
{
    QLineEdit* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    return field;
}

}  // namespace

StationForm::StationForm(CTorvi& flasher, const QString& devices, QWidget* parent)
    : QWidget(parent), m_Ports(flasher, devices)
{
    QFormLayout* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("HEX file"), HexRow());
    layout->addRow(tr("Devices"), DeviceBox());
    layout->addRow(tr("Timings"), TimingRow());
    m_Boot = new BootCheckRow("station");
    layout->addRow(tr("Boot check"), m_Boot);
    layout->addRow(tr("Production log"), LogRow());
    layout->addRow(tr("Run store"), StoreRow());
    layout->addRow(tr("Serial numbers"), SerialRow());
    layout->addRow(tr("Station"), StationRow());
    // Runs once the rows exist, because it reaches into the fields of DeviceBox. No toggled signal
    // has set their enabled states yet.
    ShowSource();
}

QWidget* StationForm::HexRow()
{
    m_HexFile = NewField("stationHexFile");
    QPushButton* browse = NewButton(tr("Browse..."), "stationBrowseHex");
    connect(browse, &QPushButton::clicked, this, [this] {
        QString file = QFileDialog::getOpenFileName(
            this, tr("HEX file"), m_HexFile->text(),
            tr("Firmware files (*.hex *.ihx *.elf *.srec *.s19 *.s28 *.s37);;All files (*)"));
        if (!file.isEmpty())
            m_HexFile->setText(file);
    });
    return FieldRow(m_HexFile, browse);
}

QWidget* StationForm::DeviceBox()
{
    m_FromList = new QRadioButton(tr("The ticked devices"));
    m_FromList->setObjectName(QStringLiteral("stationFromList"));
    // Checked before toggled is connected: ShowSource would otherwise run here while the widgets
    // created below are still null.
    m_FromList->setChecked(true);
    m_FromFolder = new QRadioButton(tr("Every device that appears in"));
    m_FromFolder->setObjectName(QStringLiteral("stationFromFolder"));
    m_Devices = new QListWidget;
    m_Devices->setObjectName(QStringLiteral("stationDevices"));
    m_Devices->setMinimumHeight(LIST_MIN_HEIGHT);
    m_Devices->setMaximumHeight(LIST_MAX_HEIGHT);
    // A long label loses its beginning and keeps its end, where Rescan puts the USB identity. The
    // tooltip has the whole label.
    m_Devices->setTextElideMode(Qt::ElideLeft);
    m_Rescan = NewButton(tr("Scan"), "stationScan");
    m_Names = NewField("stationNames");
    m_Names->setPlaceholderText(tr("and these: rfc2217://HOST:PORT socket://HOST:PORT /dev/..."));
    m_Names->setToolTip(
        tr("More devices by name, separated by blanks: ports behind a serial server "
           "(rfc2217://HOST:PORT, socket://HOST:PORT) or paths"));
    m_WatchFolder = NewField("stationWatchFolder");
    m_WatchFolder->setPlaceholderText(QStringLiteral("/dev/serial/by-id"));
    m_BrowseFolder = NewButton(tr("Browse..."), "stationBrowseFolder");
    // Both buttons end up in the same parent widget, where Qt makes them exclusive. Choosing
    // either one toggles m_FromList, so one connection covers both directions.
    connect(m_FromList, &QRadioButton::toggled, this, &StationForm::ShowSource);
    connect(m_Rescan, &QPushButton::clicked, this, &StationForm::RescanWanted);
    connect(m_BrowseFolder, &QPushButton::clicked, this, [this] {
        QString folder =
            QFileDialog::getExistingDirectory(this, tr("Folder to watch"), m_WatchFolder->text());
        if (!folder.isEmpty())
            m_WatchFolder->setText(folder);
    });

    QWidget* box = new QWidget;
    QGridLayout* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_FromList, 0, 0);
    layout->addWidget(m_Rescan, 0, 1, Qt::AlignRight);
    layout->addWidget(m_Devices, 1, 0, 1, 2);
    layout->addWidget(m_Names, 2, 0, 1, 2);
    layout->addWidget(m_FromFolder, 3, 0, 1, 2);
    layout->addWidget(FieldRow(m_WatchFolder, m_BrowseFolder), 4, 0, 1, 2);
    return box;
}

QWidget* StationForm::TimingRow()
{
    m_ConnectTimeout =
        NewSpinBox("stationConnectTimeout", CONNECT_TIMEOUT_LEAST, CONNECT_TIMEOUT_MOST,
                   CONNECT_TIMEOUT_DEFAULT, tr(" s to connect"));
    m_ReplyTimeout = NewSpinBox("stationReplyTimeout", REPLY_TIMEOUT_LEAST, REPLY_TIMEOUT_MOST,
                                REPLY_TIMEOUT_DEFAULT, tr(" s per reply"));
    m_Tries =
        NewSpinBox("stationTries", TRIES_LEAST, TRIES_MOST, TRIES_DEFAULT, tr(" tries per page"));
    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ConnectTimeout);
    layout->addWidget(m_ReplyTimeout);
    layout->addWidget(m_Tries);
    layout->addStretch(1);
    return row;
}

QWidget* StationForm::LogRow()
{
    m_Log = NewField("stationLog");
    m_Log->setPlaceholderText(tr("none: the results are only shown"));
    QPushButton* browse = NewButton(tr("Browse..."), "stationBrowseLog");
    connect(browse, &QPushButton::clicked, this, [this] {
        // An existing log may be picked, and StationRun appends to it, so the dialog does not ask
        // about overwriting.
        QString file =
            QFileDialog::getSaveFileName(this, tr("Production log"), m_Log->text(), QString(),
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty())
            m_Log->setText(file);
    });
    return FieldRow(m_Log, browse);
}

QWidget* StationForm::StoreRow()
{
    m_Store = NewField("stationStore");
    m_Store->setPlaceholderText(tr("none: an SQLite file, or postgresql://host/database"));
    QPushButton* browse = NewButton(tr("Browse..."), "stationBrowseStore");
    connect(browse, &QPushButton::clicked, this, [this] {
        QString file =
            QFileDialog::getSaveFileName(this, tr("Run store"), m_Store->text(), QString(), nullptr,
                                         QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty())
            m_Store->setText(file);
    });
    return FieldRow(m_Store, browse);
}

QWidget* StationForm::StationRow()
{
    m_StationName = NewField("stationName");
    m_StationName->setMaxLength(int(STATION_NAME_SIZE) - 1);
    m_StationName->setPlaceholderText(tr("the host name, or a name of its own"));
    return m_StationName;
}

// At, format, series, first and last, as torvi-station takes them.
QWidget* StationForm::SerialRow()
{
    m_SerialAt = NewField("stationSerialAt");
    m_SerialAt->setPlaceholderText(tr("at: none"));
    m_SerialAt->setToolTip(tr("The address in the image, such as 0x1F00; empty: no numbers"));
    m_SerialFormat = new QComboBox;
    m_SerialFormat->setObjectName(QStringLiteral("stationSerialFormat"));
    // The list holds suggestions: another format, such as ascii:12, can be typed, and Serials
    // judges the text with ParseSerialFormat.
    m_SerialFormat->setEditable(true);
    m_SerialFormat->addItems({QStringLiteral("u32le"), QStringLiteral("u16le"),
                              QStringLiteral("u64le"), QStringLiteral("u32be"),
                              QStringLiteral("ascii:8")});
    m_SerialFormat->setToolTip(tr("u16le, u32le, u64le, u32be, or ascii:N for N digits"));
    m_SerialSeries = NewField("stationSerialSeries");
    m_SerialSeries->setPlaceholderText(tr("series"));
    m_SerialFirst = NewField("stationSerialFirst");
    m_SerialFirst->setPlaceholderText(tr("first: as stored"));
    m_SerialLast = NewField("stationSerialLast");
    m_SerialLast->setPlaceholderText(tr("last: none"));
    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* field : std::initializer_list<QWidget*> {
             m_SerialAt, m_SerialFormat, m_SerialSeries, m_SerialFirst, m_SerialLast})
        layout->addWidget(field);
    return row;
}

void StationForm::ShowSource()
{
    // A disabled field keeps its content, so switching the source back and forth loses nothing,
    // and Keep stores both sides.
    bool list = m_FromList->isChecked();
    m_Devices->setEnabled(list);
    m_Names->setEnabled(list);
    m_Rescan->setEnabled(list);
    m_WatchFolder->setEnabled(!list);
    m_BrowseFolder->setEnabled(!list);
}

QString StationForm::HexFile() const
{
    return m_HexFile->text().trimmed();
}

bool StationForm::Watching() const
{
    return m_FromFolder->isChecked();
}

QString StationForm::WatchFolder() const
{
    return m_WatchFolder->text().trimmed();
}

QStringList StationForm::Devices() const
{
    // With /dev/ttyUSB0 ticked and "/dev/ttyUSB0 /dev/ttyS1 /dev/ttyS1" typed, the result is
    // /dev/ttyUSB0, /dev/ttyS1: the test looks at the growing list, so it also drops a name typed
    // twice. Names are compared as text, so two different paths to one port both stay. The chosen
    // source is not considered here; callers ask Watching for that.
    QStringList ticked = TickedDevices();
    for (const QString& name : TypedNames())
        if (!ticked.contains(name))
            ticked << name;
    return ticked;
}

QStringList StationForm::TickedDevices() const
{
    QStringList ticked;
    for (int row = 0; row < m_Devices->count(); ++row) {
        QListWidgetItem* item = m_Devices->item(row);
        // A row that Rescan barred has no check state, which reads as unchecked. The path comes
        // from the item's data, because the visible label may carry more than the path.
        if (item->checkState() == Qt::Checked)
            ticked << item->data(Qt::UserRole).toString();
    }
    return ticked;
}

QStringList StationForm::TypedNames() const
{
    // Several blanks in a row yield no empty names. A path that itself contains a blank is split
    // into two names.
    return m_Names->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString StationForm::Identity(const QString& device) const
{
    // A name that the last scan did not list, such as a typed one, gives an empty string.
    return m_Identities.value(device);
}

CRunSettings StationForm::Timings() const
{
    CRunSettings timings;
    timings.connectTimeout = unsigned(m_ConnectTimeout->value());
    timings.replyTimeout = unsigned(m_ReplyTimeout->value());
    timings.tries = unsigned(m_Tries->value());
    // A non-empty answer from Take is a refusal. The default check then replaces whatever Take
    // left in the settings, and BootRefusal gives the caller the reason.
    if (!m_Boot->Take(timings.boot).isEmpty())
        timings.boot = CBootCheck();
    return timings;
}

QString StationForm::BootRefusal() const
{
    CBootCheck check;
    return m_Boot->Take(check);
}

QString StationForm::ProductionLog() const
{
    return m_Log->text().trimmed();
}

QString StationForm::Store() const
{
    return m_Store->text().trimmed();
}

QString StationForm::StationName() const
{
    return m_StationName->text().trimmed();
}

namespace {

// A number of the series: empty for none, else whole and decimal.
bool TakeNumber(const QString& text, bool& given, unsigned long long& number)
{
    given = !text.isEmpty();
    if (!given)
        return true;
    bool whole = false;
    number = text.toULongLong(&whole, 10);
    // The caller passes trimmed text. "12" is taken and "12a" leaves whole false, as does a number
    // too large for the type. The digit test refuses a leading sign, such as "+12", that the
    // conversion would accept. It may look at the first character because empty text has returned
    // above.
    return whole && text.at(0).isDigit() && number <= STORE_NUMBER_LIMIT;
}

}  // namespace

bool StationForm::Serials(bool& numbered, CSerialPlace& place, CSeriesRequest& series,
                          QString& refusal) const
{
    // The address decides whether there is anything to check: without it the answer is true, place
    // and series stay untouched and the other serial fields are ignored. The checks below stop at
    // the first wrong field, so after a refusal place and series may be partly filled and must not
    // be used.
    QString at = m_SerialAt->text().trimmed();
    numbered = !at.isEmpty();
    if (!numbered)
        return true;
    if (!ParseSerialAddress(at.toLatin1().constData(), place.address)) {
        refusal = tr("The serial number's address %1 is none in the image: decimal, or 0x and "
                     "hex digits, below %2.")
                      .arg(at)
                      .arg(IMAGE_SIZE);
        return false;
    }
    QString format = m_SerialFormat->currentText().trimmed();
    if (!ParseSerialFormat(format.toLatin1().constData(), place.format)) {
        refusal = tr("The serial format %1 is none of u16le, u32le, u64le, u32be or ascii:N "
                     "(N from 1 to %2).")
                      .arg(format)
                      .arg(SERIAL_ASCII_DIGITS);
        return false;
    }
    series.name = m_SerialSeries->text().trimmed().toStdString();
    if (series.name.empty()) {
        refusal = tr("Name the series the serial numbers are taken from.");
        return false;
    }
    // An empty field is accepted and recorded as not given, in hasFirst or hasLast. If the first
    // number is refused the last is not parsed; one message serves both.
    if (!TakeNumber(m_SerialFirst->text().trimmed(), series.hasFirst, series.first) ||
        !TakeNumber(m_SerialLast->text().trimmed(), series.hasLast, series.last)) {
        refusal = tr("The first and last serial numbers are whole numbers from 0 to %1.")
                      .arg(STORE_NUMBER_LIMIT);
        return false;
    }
    // Tested only when numbers are asked for, since a run without them needs no store. This sees
    // whether the field is filled, not whether the store can be opened.
    if (Store().isEmpty()) {
        refusal = tr("Serial numbers need a run store, where the numbers given are kept.");
        return false;
    }
    return true;
}

// Each port with the USB identity of its adapter; one that cannot be
// opened is shown with its problem and cannot be ticked.
void StationForm::Rescan()
{
    // The ticks are read before clear() removes the rows that hold them. An empty list has none to
    // tell, and reading it would wipe the devices that Load put into m_Ticked before the first
    // scan.
    if (m_Devices->count() > 0)
        m_Ticked = TickedDevices();
    m_Devices->clear();
    m_Identities.clear();
    for (const PortChoice& port : m_Ports.Scan()) {
        CUsbIdentity usb;
        QString identity;
        // Without a USB identity the string stays empty, and the label gets no brackets.
        if (ReadUsbIdentity(QFile::encodeName(port.path).constData(), usb))
            identity = IdentityText(usb);
        m_Identities[port.path] = identity;
        QString label = port.Label();
        if (!identity.isEmpty())
            label += QStringLiteral("  [") + identity + QLatin1Char(']');
        QListWidgetItem* item = new QListWidgetItem(label, m_Devices);
        item->setData(Qt::UserRole, port.path);
        item->setToolTip(label);
        // Setting a check state is what gives a row its box, so a port with a problem gets none
        // and is disabled besides.
        if (port.problem.isEmpty())
            item->setCheckState(m_Ticked.contains(port.path) ? Qt::Checked : Qt::Unchecked);
        else
            item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    }
}

void StationForm::Tick(const QStringList& devices)
{
    // Remembered even for devices without a row now, so that the next Rescan can tick them when
    // they appear.
    m_Ticked = devices;
    for (int row = 0; row < m_Devices->count(); ++row) {
        QListWidgetItem* item = m_Devices->item(row);
        // Rows barred by Rescan are passed over; setting a state would give them a box.
        if (item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(devices.contains(item->data(Qt::UserRole).toString())
                                    ? Qt::Checked
                                    : Qt::Unchecked);
    }
}

void StationForm::Load(QSettings& settings)
{
    settings.beginGroup(QString::fromLatin1(GROUP));
    m_HexFile->setText(settings.value(QStringLiteral("hexFile")).toString());
    Tick(settings.value(QStringLiteral("devices")).toStringList());
    m_Names->setText(settings.value(QStringLiteral("names")).toString());
    // Checking one button unchecks the other, and a change of source runs ShowSource through the
    // toggled signal.
    bool watch = settings.value(QStringLiteral("watch"), false).toBool();
    (watch ? m_FromFolder : m_FromList)->setChecked(true);
    m_WatchFolder->setText(settings.value(QStringLiteral("watchFolder")).toString());
    CRunSettings defaults;
    // A missing key falls back to the value a new CRunSettings has. The spin box then pulls a
    // stored number outside its range to the nearest limit; text that is no number becomes 0 first
    // and is treated the same way.
    m_ConnectTimeout->setValue(
        settings.value(QStringLiteral("connectTimeout"), defaults.connectTimeout).toInt());
    m_ReplyTimeout->setValue(
        settings.value(QStringLiteral("replyTimeout"), defaults.replyTimeout).toInt());
    m_Tries->setValue(settings.value(QStringLiteral("tries"), defaults.tries).toInt());
    m_Boot->Load(settings);
    m_Log->setText(settings.value(QStringLiteral("productionLog")).toString());
    m_Store->setText(settings.value(QStringLiteral("store")).toString());
    m_StationName->setText(settings.value(QStringLiteral("stationName")).toString());
    m_SerialAt->setText(settings.value(QStringLiteral("serialAt")).toString());
    // The edit text is set rather than a list entry chosen, so a typed format that is not in the
    // list comes back too.
    m_SerialFormat->setEditText(
        settings.value(QStringLiteral("serialFormat"), QStringLiteral("u32le")).toString());
    m_SerialSeries->setText(settings.value(QStringLiteral("serialSeries")).toString());
    m_SerialFirst->setText(settings.value(QStringLiteral("serialFirst")).toString());
    m_SerialLast->setText(settings.value(QStringLiteral("serialLast")).toString());
    settings.endGroup();
}

void StationForm::Keep(QSettings& settings) const
{
    settings.beginGroup(QString::fromLatin1(GROUP));
    settings.setValue(QStringLiteral("hexFile"), HexFile());
    // TickedDevices, not Devices: the typed names have their own key, and Load hands this list to
    // Tick.
    settings.setValue(QStringLiteral("devices"), TickedDevices());
    settings.setValue(QStringLiteral("names"), m_Names->text().trimmed());
    settings.setValue(QStringLiteral("watch"), Watching());
    settings.setValue(QStringLiteral("watchFolder"), WatchFolder());
    settings.setValue(QStringLiteral("connectTimeout"), m_ConnectTimeout->value());
    settings.setValue(QStringLiteral("replyTimeout"), m_ReplyTimeout->value());
    settings.setValue(QStringLiteral("tries"), m_Tries->value());
    // Called inside the group, as in Load, so both sides see the settings under the same prefix.
    m_Boot->Keep(settings);
    settings.setValue(QStringLiteral("productionLog"), ProductionLog());
    settings.setValue(QStringLiteral("store"), Store());
    settings.setValue(QStringLiteral("stationName"), StationName());
    settings.setValue(QStringLiteral("serialAt"), m_SerialAt->text().trimmed());
    settings.setValue(QStringLiteral("serialFormat"), m_SerialFormat->currentText().trimmed());
    settings.setValue(QStringLiteral("serialSeries"), m_SerialSeries->text().trimmed());
    settings.setValue(QStringLiteral("serialFirst"), m_SerialFirst->text().trimmed());
    settings.setValue(QStringLiteral("serialLast"), m_SerialLast->text().trimmed());
    settings.endGroup();
    // Writes the values out at once instead of leaving it to QSettings to do so later.
    settings.sync();
}
