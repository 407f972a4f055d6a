// The boot check as a row of fields, the same in both views: the text the
// application writes when it starts (empty: no check), how long to wait
// for it, and the application's speed meanwhile.
#ifndef TORVI_BOOT_CHECK_ROW_H
#define TORVI_BOOT_CHECK_ROW_H

#include <QString>
#include <QWidget>

#include "flasher/BootCheck.h"

class QComboBox;
class QLineEdit;
class QSettings;
class QSpinBox;

class BootCheckRow : public QWidget {
    Q_OBJECT
public:
    // The fields are named `prefix` and BootExpect, BootWait, BootBaud.
    explicit BootCheckRow(const char* prefix, QWidget* parent = nullptr);

    void Show(const CBootCheck& check);
    // The fields into `check`, all or none: empty when taken, else why not.
    QString Take(CBootCheck& check) const;
    // In the settings' current group.
    void Load(QSettings& settings);
    void Keep(QSettings& settings) const;

private:
    QLineEdit* m_Expect = nullptr;
    QSpinBox* m_Wait = nullptr;
    QComboBox* m_Baud = nullptr;
};

#endif
