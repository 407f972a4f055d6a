// What the user sets for a run: the serial device (one of the listed ports,
// or any path typed in), the HEX file, the three timings of the link, and
// the boot check after the end frame.
// It exchanges them with the flasher's fields: shown as the flasher holds
// them, and taken back unchanged where the user changed nothing.
#ifndef TORVI_FLASH_FORM_H
#define TORVI_FLASH_FORM_H

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "flasher/Torvi.h"
#include "gui/PortList.h"

class BootCheckRow;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSettings;
class QSpinBox;

class FlashForm : public QWidget {
    Q_OBJECT
public:
    FlashForm(CTorvi& flasher, QWidget* parent = nullptr);

    // The flasher's fields into the widgets, every value as it is; the
    // placeholders that stand for no name show as empty fields.
    void Show(const CTorvi& flasher);
    // The widgets into the flasher's fields, all or none: empty when taken,
    // else why not. A name not edited since Show goes back byte for byte.
    QString Take(CTorvi& flasher) const;
    // The boot check is no line of the flasher's settings file: it is kept
    // in the application's own settings, in their current group, and only
    // once it differs from what was loaded (or kept last), so that a run
    // that changed nothing writes nothing.
    void LoadBootCheck(QSettings& settings);
    void KeepBootCheck(QSettings& settings);
    // Whether both the device and the HEX file name something.
    bool Complete() const;
    QString Device() const;
    QString HexFile() const;
    // Lists the ports anew; a device typed or chosen before stays.
    void Rescan();
    // Looks for the ports in `devices` instead of the system's folder.
    void ScanIn(const QString& devices);

signals:
    // The device or the HEX file was edited.
    void NamesEdited();

private:
    // A name as Show put it into its field.
    struct ShownName {
        QByteArray bytes;
        QString text;
    };

    void Build();
    void Browse();
    static ShownName Shown(const char* name, const char* placeholder);
    static QByteArray Taken(const QString& text, const ShownName& shown);

    PortList m_Ports;
    ShownName m_ShownPort;
    ShownName m_ShownHexFile;
    QComboBox* m_Device = nullptr;
    QPushButton* m_Scan = nullptr;
    QLineEdit* m_HexFile = nullptr;
    QPushButton* m_Browse = nullptr;
    QSpinBox* m_ConnectTimeout = nullptr;
    QSpinBox* m_ReplyTimeout = nullptr;
    QSpinBox* m_Tries = nullptr;
    BootCheckRow* m_Boot = nullptr;
    CBootCheck m_KeptBoot;
};

#endif
