// What the station view flashes and how: the HEX file, the devices (those
// ticked in the port list and those typed by name, or every one that
// appears in a watched folder), the three timings, the boot check, the
// production log, the run store and where each device's serial number goes,
// and the station's name in its records. The form keeps its values in the
// application's own settings (QSettings), never in the flasher's
// settings file.
#ifndef TORVI_STATION_FORM_H
#define TORVI_STATION_FORM_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "gui/PortList.h"
#include "station/SerialPlace.h"
#include "station/Worker.h"
#include "store/RunStore.h"

class BootCheckRow;
class QLineEdit;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSettings;
class QSpinBox;

class StationForm : public QWidget {
    Q_OBJECT
public:
    // The port list looks in `devices` (the system's folder by default).
    StationForm(CTorvi& flasher, const QString& devices, QWidget* parent = nullptr);

    QString HexFile() const;
    bool Watching() const;
    QString WatchFolder() const;
    // The ticked devices, in the list's order, then the names typed in the
    // names field (paths, rfc2217://HOST:PORT, socket://HOST:PORT), which
    // are separated by blanks.
    QStringList Devices() const;
    // The USB identity that the list shows for a device, if any.
    QString Identity(const QString& device) const;
    // The timings and the boot check; a boot check that cannot be taken
    // (BootRefusal) is left out.
    CRunSettings Timings() const;
    // Why the boot check's fields cannot be taken; empty when they can.
    QString BootRefusal() const;
    QString ProductionLog() const;
    // The run store: an SQLite file or a postgresql:// URL; empty for none.
    QString Store() const;
    // The station's name in its records; empty: the host name.
    QString StationName() const;
    // The serial numbers asked for: `numbered` when an address is given,
    // and then its place and series. False with `refusal` when a field is
    // wrong.
    bool Serials(bool& numbered, CSerialPlace& place, CSeriesRequest& series,
                 QString& refusal) const;

    // Lists the ports anew; a device ticked before stays ticked.
    void Rescan();
    void Load(QSettings& settings);
    void Keep(QSettings& settings) const;

signals:
    // Rescan is asked for: the view decides whether a scan may run now.
    void RescanWanted();

private:
    QWidget* HexRow();
    QWidget* DeviceBox();
    QWidget* TimingRow();
    QWidget* LogRow();
    QWidget* StoreRow();
    QWidget* StationRow();
    QWidget* SerialRow();
    void ShowSource();
    void Tick(const QStringList& devices);
    QStringList TickedDevices() const;
    QStringList TypedNames() const;

    PortList m_Ports;
    QLineEdit* m_HexFile = nullptr;
    QRadioButton* m_FromList = nullptr;
    QRadioButton* m_FromFolder = nullptr;
    QListWidget* m_Devices = nullptr;
    QPushButton* m_Rescan = nullptr;
    QLineEdit* m_Names = nullptr;
    QLineEdit* m_WatchFolder = nullptr;
    QPushButton* m_BrowseFolder = nullptr;
    QSpinBox* m_ConnectTimeout = nullptr;
    QSpinBox* m_ReplyTimeout = nullptr;
    QSpinBox* m_Tries = nullptr;
    BootCheckRow* m_Boot = nullptr;
    QLineEdit* m_Log = nullptr;
    QLineEdit* m_Store = nullptr;
    QLineEdit* m_StationName = nullptr;
    QLineEdit* m_SerialAt = nullptr;
    QComboBox* m_SerialFormat = nullptr;
    QLineEdit* m_SerialSeries = nullptr;
    QLineEdit* m_SerialFirst = nullptr;
    QLineEdit* m_SerialLast = nullptr;
    QMap<QString, QString> m_Identities;
    // The devices ticked when the list was last filled or loaded.
    QStringList m_Ticked;
};

#endif
