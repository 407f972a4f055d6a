/*
 * Builds the three boot check fields and carries their values to and from a CBootCheck or a group
 * of the application's settings. The widgets hold the only copy of the values: Show and Load write
 * them, Take and Keep read them. The speed travels as the number behind each list entry, so the
 * entry's wording can be translated freely.
 */
#include "gui/BootCheckRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

#include <cstdio>

#include "serial/LineSpeed.h"

namespace {

QString Named(const char* prefix, const char* name)
{
    return QString::fromLatin1(prefix) + QString::fromLatin1(name);
}

}  // namespace

BootCheckRow::BootCheckRow(const char* prefix, QWidget* parent) : QWidget(parent)
{
    m_Expect = new QLineEdit;
    m_Expect->setObjectName(Named(prefix, "BootExpect"));
    m_Expect->setPlaceholderText(tr("text the application writes when it starts (none: no check)"));
    m_Expect->setToolTip(
        tr("After the end frame the board counts as flashed only once its application has "
           "written this text; if it does not come, the end frame is sent once more, which a "
           "running application gets as 67 bytes 0xFF"));
    m_Wait = new QSpinBox;
    m_Wait->setObjectName(Named(prefix, "BootWait"));
    m_Wait->setRange(int(BOOT_WAIT_LEAST), int(BOOT_WAIT_MOST));
    m_Wait->setValue(int(BOOT_WAIT_DEFAULT));
    m_Wait->setSuffix(tr(" s to start"));
    m_Baud = new QComboBox;
    m_Baud->setObjectName(Named(prefix, "BootBaud"));
    // Each entry carries its speed as an unsigned number, which findData looks up and currentData
    // gives back.
    for (const QString& baud : QString::fromLatin1(UsualBauds()).split(QStringLiteral(", ")))
        m_Baud->addItem(baud + tr(" baud"), baud.toUInt());
    // Needs the filled speed list above, since Show selects the speed by looking it up there.
    Show(CBootCheck());

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_Expect, 1);
    layout->addWidget(m_Wait);
    layout->addWidget(m_Baud);
}

void BootCheckRow::Show(const CBootCheck& check)
{
    m_Expect->setText(QString::fromUtf8(check.expect));
    m_Wait->setValue(int(check.waitSeconds));
    int baud = m_Baud->findData(check.baud);
    // A speed that is not in the list falls back to the boot loader's.
    m_Baud->setCurrentIndex(baud >= 0 ? baud : m_Baud->findData(BOOT_LOADER_BAUD));
}

QString BootCheckRow::Take(CBootCheck& check) const
{
    QByteArray expect = m_Expect->text().toUtf8();
    // Counts UTF-8 bytes, not characters ("é" takes two), and refuses a size equal to the array's
    // because the closing NUL needs a byte. Returning before the first write leaves `check`
    // untouched.
    if (expect.size() >= int(sizeof check.expect))
        return tr("The boot text is %1 bytes long; it may hold at most %2.")
            .arg(expect.size())
            .arg(sizeof check.expect - 1);
    snprintf(check.expect, sizeof check.expect, "%s", expect.constData());
    check.waitSeconds = unsigned(m_Wait->value());
    check.baud = m_Baud->currentData().toUInt();
    return QString();
}

void BootCheckRow::Load(QSettings& settings)
{
    m_Expect->setText(settings.value(QStringLiteral("bootExpect")).toString());
    // The box clamps a stored number outside its range.
    m_Wait->setValue(settings.value(QStringLiteral("bootWait"), BOOT_WAIT_DEFAULT).toInt());
    int baud =
        m_Baud->findData(settings.value(QStringLiteral("bootBaud"), BOOT_LOADER_BAUD).toUInt());
    m_Baud->setCurrentIndex(baud >= 0 ? baud : m_Baud->findData(BOOT_LOADER_BAUD));
}

void BootCheckRow::Keep(QSettings& settings) const
{
    settings.setValue(QStringLiteral("bootExpect"), m_Expect->text());
    settings.setValue(QStringLiteral("bootWait"), m_Wait->value());
    settings.setValue(QStringLiteral("bootBaud"), m_Baud->currentData().toUInt());
}
