/*
 * Lets the user edit the settings of a run and exchanges them with the flasher's fields. Show
 * remembers the bytes and the decoded text of both names, and Take compares against these to
 * return an unedited name unchanged. The boot check also has a path of its own to the
 * application's settings, where m_KeptBoot holds what was last loaded or kept. Show also fills the
 * boot check row, so LoadBootCheck has to come after it for the stored check to stay.
 */
#include "gui/FlashForm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>

#include <climits>
#include <cstdint>
#include <cstring>

#include "gui/BootCheckRow.h"
#include "gui/FieldRow.h"
#include "gui/NameField.h"

namespace {

// What the settings file holds for a name that was empty when it was
// written.
const char* const NO_HEX_FILE = "Hex Filename ";
const char* const NO_DEVICE = "Interface ";

// Pixels that Rescan adds to the widest label when it sets the list's least width.
constexpr int LABEL_MARGIN = 40;

// The settings file holds every signed 32-bit number, and the fields keep
// it as its unsigned bit pattern; a box shows it signed, as it is written.
QSpinBox* NewSpinBox(const char* name, const QString& suffix)
{
    QSpinBox* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(name));
    // The box's default range of 0 to 99 would clamp other values as soon as they are shown.
    box->setRange(INT_MIN, INT_MAX);
    box->setSuffix(suffix);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// The cast keeps the bit pattern: 4294967295 shows as -1, and TakeValue turns -1 back into
// 4294967295.
void ShowValue(QSpinBox* box, unsigned int value)
{
    box->setValue(int(int32_t(value)));
}

unsigned int TakeValue(const QSpinBox* box)
{
    return unsigned(box->value());
}

// The device list shows each port's label; choosing one puts its path into
// the field.
class PortLabels : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base fills in the item's own text, the path, so the label has to replace it
        // afterwards. Only the drawing changes: the item keeps its path, which is what the combo
        // box puts into the field.
        QStyledItemDelegate::initStyleOption(option, index);
        QString label = index.data(Qt::ToolTipRole).toString();
        if (!label.isEmpty())
            option->text = label;
    }
};

// Also with the carriage return that a file with CRLF line ends leaves.
bool IsPlaceholder(const char* name, const char* placeholder)
{
    // "Interface " followed by a carriage return matches, "Interface 2" does not. The byte after
    // the carriage return is read only once that return is found, so the test never reads past the
    // closing NUL.
    size_t length = strlen(placeholder);
    return strncmp(name, placeholder, length) == 0 &&
           (name[length] == '\0' || (name[length] == '\r' && name[length + 1] == '\0'));
}

}  // namespace

FlashForm::FlashForm(CTorvi& flasher, QWidget* parent) : QWidget(parent), m_Ports(flasher)
{
    Build();
    connect(m_Scan, &QPushButton::clicked, this, &FlashForm::Rescan);
    connect(m_Browse, &QPushButton::clicked, this, &FlashForm::Browse);
    // Both signals also fire when Show, Rescan or Browse changes the text, not just on typing.
    connect(m_Device, &QComboBox::editTextChanged, this, &FlashForm::NamesEdited);
    connect(m_HexFile, &QLineEdit::textChanged, this, &FlashForm::NamesEdited);
}

void FlashForm::Build()
{
    m_Device = new QComboBox;
    m_Device->setObjectName(QStringLiteral("device"));
    m_Device->setEditable(true);
    // Otherwise pressing Enter would add the typed text to the list of ports.
    m_Device->setInsertPolicy(QComboBox::NoInsert);
    // No completion: it would turn a typed /dev/ttyS1 into a listed
    // /dev/ttyS10.
    m_Device->setCompleter(nullptr);
    // The combo box does not take ownership of a delegate; as its child, the delegate is deleted
    // with it.
    m_Device->setItemDelegate(new PortLabels(m_Device));
    m_Device->lineEdit()->setPlaceholderText(tr("serial device, e.g. /dev/ttyUSB0"));
    m_Scan = new QPushButton(tr("Scan"));
    m_Scan->setObjectName(QStringLiteral("scan"));
    m_HexFile = new QLineEdit;
    m_HexFile->setObjectName(QStringLiteral("hexFile"));
    m_HexFile->setPlaceholderText(tr("Intel HEX file to flash"));
    m_Browse = new QPushButton(tr("Browse..."));
    m_Browse->setObjectName(QStringLiteral("browse"));
    m_ConnectTimeout = NewSpinBox("connectTimeout", tr(" s"));
    m_ReplyTimeout = NewSpinBox("replyTimeout", tr(" s"));
    m_Tries = NewSpinBox("tries", QString());
    m_Boot = new BootCheckRow("");

    QFormLayout* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Serial device:"), FieldRow(m_Device, m_Scan));
    layout->addRow(tr("HEX file:"), FieldRow(m_HexFile, m_Browse));
    layout->addRow(tr("Connect timeout:"), m_ConnectTimeout);
    layout->addRow(tr("Reply timeout:"), m_ReplyTimeout);
    layout->addRow(tr("Tries per page:"), m_Tries);
    layout->addRow(tr("Boot check:"), m_Boot);
}

// The bytes are kept for a placeholder too, so a field left empty gives the placeholder back to
// the flasher instead of an empty name.
FlashForm::ShownName FlashForm::Shown(const char* name, const char* placeholder)
{
    ShownName shown {QByteArray(name), QString()};
    if (!IsPlaceholder(name, placeholder))
        shown.text = QFile::decodeName(shown.bytes);
    return shown;
}

// Decoding a file name can lose bytes that are not valid in its encoding, and encoding the text
// again would not restore them. The comparison is by text, so a name that was changed and then
// typed back also returns its first bytes.
QByteArray FlashForm::Taken(const QString& text, const ShownName& shown)
{
    return text == shown.text ? shown.bytes : QFile::encodeName(text);
}

void FlashForm::Show(const CTorvi& flasher)
{
    m_ShownPort = Shown(flasher.m_Port, NO_DEVICE);
    m_ShownHexFile = Shown(flasher.m_HexFile, NO_HEX_FILE);
    m_Device->setEditText(m_ShownPort.text);
    m_HexFile->setText(m_ShownHexFile.text);
    ShowValue(m_ConnectTimeout, flasher.m_ConnectTimeout);
    ShowValue(m_ReplyTimeout, flasher.m_FlashTimeout);
    ShowValue(m_Tries, flasher.m_MaxTry);
    m_Boot->Show(flasher.m_BootCheck);
}

QString FlashForm::Take(CTorvi& flasher) const
{
    QByteArray port = Taken(m_Device->currentText(), m_ShownPort);
    QByteArray hex = Taken(m_HexFile->text(), m_ShownHexFile);
    // Each check runs only while nothing has been refused, so the user gets the first reason.
    QString refusal = NameRefusal(tr("Serial device name"), port, sizeof flasher.m_Port);
    if (refusal.isEmpty())
        refusal = NameRefusal(tr("HEX file path"), hex, sizeof flasher.m_HexFile);
    // The row writes into a local check, and the flasher's fields are touched only after the last
    // refusal is past.
    CBootCheck boot;
    if (refusal.isEmpty())
        refusal = m_Boot->Take(boot);
    if (!refusal.isEmpty())
        return refusal;
    flasher.m_BootCheck = boot;
    CopyName(port, flasher.m_Port, sizeof flasher.m_Port);
    CopyName(hex, flasher.m_HexFile, sizeof flasher.m_HexFile);
    flasher.m_ConnectTimeout = TakeValue(m_ConnectTimeout);
    flasher.m_FlashTimeout = TakeValue(m_ReplyTimeout);
    flasher.m_MaxTry = TakeValue(m_Tries);
    return QString();
}

namespace {

bool SameBootCheck(const CBootCheck& one, const CBootCheck& other)
{
    // Compares the text up to its NUL; what the array holds behind it does not count.
    return strcmp(one.expect, other.expect) == 0 && one.waitSeconds == other.waitSeconds &&
           one.baud == other.baud;
}

}  // namespace

void FlashForm::LoadBootCheck(QSettings& settings)
{
    m_Boot->Load(settings);
    // Reads the check back from the widgets instead of the settings, so a wait that was clamped or
    // a speed that fell back does not later count as the user's change.
    m_Boot->Take(m_KeptBoot);
}

void FlashForm::KeepBootCheck(QSettings& settings)
{
    CBootCheck shown;
    // A boot text too long to take is not stored either: the settings and m_KeptBoot stay as they
    // were.
    if (!m_Boot->Take(shown).isEmpty() || SameBootCheck(shown, m_KeptBoot))
        return;
    m_Boot->Keep(settings);
    m_KeptBoot = shown;
}

bool FlashForm::Complete() const
{
    // Blanks alone do not count as a name, but trimming is for this test only: Take passes the
    // text on with its blanks.
    return !Device().trimmed().isEmpty() && !HexFile().trimmed().isEmpty();
}

QString FlashForm::Device() const
{
    return m_Device->currentText();
}

QString FlashForm::HexFile() const
{
    return m_HexFile->text();
}

void FlashForm::Rescan()
{
    // Clearing the list empties the edit field as well, so its text is saved here and put back at
    // the end. As the text comes back the same, Take still recognises a name that was not edited.
    QString chosen = m_Device->currentText();
    m_Device->clear();
    int widest = 0;
    QFontMetrics metrics(m_Device->view()->font());
    for (const PortChoice& choice : m_Ports.Scan()) {
        m_Device->addItem(choice.path);
        // This role serves twice: as the entry's tooltip and as the text that PortLabels draws.
        m_Device->setItemData(m_Device->count() - 1, choice.Label(), Qt::ToolTipRole);
        widest = qMax(widest, metrics.horizontalAdvance(choice.Label()));
    }
    // The labels can be wider than the combo box, which is sized without regard to them.
    m_Device->view()->setMinimumWidth(widest + LABEL_MARGIN);
    // The first item added to an empty combo box becomes the current one and puts its path into
    // the field. Deselecting it first keeps a port the user did not choose from staying selected
    // behind the restored text.
    m_Device->setCurrentIndex(-1);
    m_Device->setEditText(chosen);
}

void FlashForm::ScanIn(const QString& devices)
{
    m_Ports.SetFolder(devices);
    Rescan();
}

void FlashForm::Browse()
{
    QString chosen = QFileDialog::getOpenFileName(
        this, tr("Choose the HEX file"), m_HexFile->text(),
        tr("Firmware files (*.hex *.ihx *.elf *.srec *.s19 *.s28 *.s37);;All files (*)"));
    // A dialog that was cancelled returns an empty name, and the field keeps its text.
    if (!chosen.isEmpty())
        m_HexFile->setText(chosen);
}
