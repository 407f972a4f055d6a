// What the user sets for a run: the serial device (the scanned ones, or any
// path typed in), the HEX file, and the three timings of the link. It
// exchanges them with the flasher's fields.
#ifndef TORVI_FLASH_FORM_H
#define TORVI_FLASH_FORM_H

#include <QString>
#include <QWidget>

#include "flasher/Torvi.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class FlashForm : public QWidget {
    Q_OBJECT
public:
    FlashForm(CTorvi& flasher, QWidget* parent = nullptr);

    // The flasher's fields into the widgets.
    void Show(const CTorvi& flasher);
    // The widgets into the flasher's fields, all or none: empty when taken,
    // else why not.
    QString Take(CTorvi& flasher) const;
    // Fills the device list anew; a device typed or chosen before stays.
    void Rescan();

private:
    void Build();
    void Browse();

    CTorvi& m_Flasher;
    QComboBox* m_Device = nullptr;
    QPushButton* m_Scan = nullptr;
    QLineEdit* m_HexFile = nullptr;
    QPushButton* m_Browse = nullptr;
    QSpinBox* m_ConnectTimeout = nullptr;
    QSpinBox* m_ReplyTimeout = nullptr;
    QSpinBox* m_Tries = nullptr;
};

#endif
