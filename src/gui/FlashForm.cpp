#include "FlashForm.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "NameField.h"
#include "PortList.h"

namespace {

constexpr int MAX_CONNECT_SECONDS = 3600;
constexpr int MAX_REPLY_SECONDS = 3600;
constexpr int MAX_TRIES = 1000;

QSpinBox* NewSpinBox(const char* name, int minimum, int maximum, const QString& suffix)
{
    QSpinBox* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setSuffix(suffix);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// A value of the settings file beyond the box's range shows as its limit.
void ShowValue(QSpinBox* box, unsigned int value)
{
    box->setValue(value > unsigned(box->maximum()) ? box->maximum() : int(value));
}

QWidget* Row(QWidget* field, QWidget* button)
{
    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

}  // namespace

FlashForm::FlashForm(CTorvi& flasher, QWidget* parent) : QWidget(parent), m_Flasher(flasher)
{
    Build();
    connect(m_Scan, &QPushButton::clicked, this, &FlashForm::Rescan);
    connect(m_Browse, &QPushButton::clicked, this, &FlashForm::Browse);
}

void FlashForm::Build()
{
    m_Device = new QComboBox;
    m_Device->setObjectName(QStringLiteral("device"));
    m_Device->setEditable(true);
    m_Device->setInsertPolicy(QComboBox::NoInsert);
    // No completion: it would turn a typed /dev/ttyS1 into a listed
    // /dev/ttyS10.
    m_Device->setCompleter(nullptr);
    m_Scan = new QPushButton(tr("Scan"));
    m_Scan->setObjectName(QStringLiteral("scan"));
    m_HexFile = new QLineEdit;
    m_HexFile->setObjectName(QStringLiteral("hexFile"));
    m_Browse = new QPushButton(tr("Browse..."));
    m_Browse->setObjectName(QStringLiteral("browse"));
    m_ConnectTimeout = NewSpinBox("connectTimeout", 1, MAX_CONNECT_SECONDS, tr(" s"));
    m_ReplyTimeout = NewSpinBox("replyTimeout", 0, MAX_REPLY_SECONDS, tr(" s"));
    m_Tries = NewSpinBox("tries", 1, MAX_TRIES, QString());

    QFormLayout* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Serial device:"), Row(m_Device, m_Scan));
    layout->addRow(tr("HEX file:"), Row(m_HexFile, m_Browse));
    layout->addRow(tr("Connect timeout:"), m_ConnectTimeout);
    layout->addRow(tr("Reply timeout:"), m_ReplyTimeout);
    layout->addRow(tr("Tries per page:"), m_Tries);
}

void FlashForm::Show(const CTorvi& flasher)
{
    m_Device->setEditText(QFile::decodeName(flasher.m_Port));
    m_HexFile->setText(QFile::decodeName(flasher.m_HexFile));
    ShowValue(m_ConnectTimeout, flasher.m_ConnectTimeout);
    ShowValue(m_ReplyTimeout, flasher.m_FlashTimeout);
    ShowValue(m_Tries, flasher.m_MaxTry);
}

QString FlashForm::Take(CTorvi& flasher) const
{
    QByteArray port = QFile::encodeName(m_Device->currentText());
    QByteArray hex = QFile::encodeName(m_HexFile->text());
    QString refusal = NameRefusal(tr("Serial device name"), port, sizeof flasher.m_Port);
    if (refusal.isEmpty())
        refusal = NameRefusal(tr("HEX file path"), hex, sizeof flasher.m_HexFile);
    if (!refusal.isEmpty())
        return refusal;
    CopyName(port, flasher.m_Port, sizeof flasher.m_Port);
    CopyName(hex, flasher.m_HexFile, sizeof flasher.m_HexFile);
    flasher.m_ConnectTimeout = unsigned(m_ConnectTimeout->value());
    flasher.m_FlashTimeout = unsigned(m_ReplyTimeout->value());
    flasher.m_MaxTry = unsigned(m_Tries->value());
    return QString();
}

// With nothing chosen yet, the first device found is offered.
void FlashForm::Rescan()
{
    QString chosen = m_Device->currentText();
    m_Device->clear();
    m_Device->addItems(ScanPorts(m_Flasher));
    if (!chosen.isEmpty())
        m_Device->setEditText(chosen);
}

void FlashForm::Browse()
{
    QString chosen = QFileDialog::getOpenFileName(this, tr("Choose the HEX file"),
                                                  m_HexFile->text(), tr("Intel HEX files (*.hex)"));
    if (!chosen.isEmpty())
        m_HexFile->setText(chosen);
}
