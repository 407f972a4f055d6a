/*
 * Shows the devices of a station run as table rows and keeps a matching list, m_Rows, of what each
 * row stands for. Rows are added at the end and go all at once in Restart, so an index into m_Rows
 * is also the row number in the widget. Restart comes first, then Waiting for the devices known in
 * advance; after that a run's Started, Changed and Finished reports are matched to a row by device
 * name through RowOf. The state kept per row decides which row a report reaches, whether Tick
 * moves its clock and how the counts come out.
 */
#include "gui/StationTable.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QHeaderView>
#include <QProgressBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>

#include <cstring>

namespace {

const QColor FLASHED_COLOUR(0x1b, 0x7f, 0x1b);
const QColor FAILED_COLOUR(0xc8, 0x00, 0x00);
const QColor CANCELLED_COLOUR(0xb3, 0x6b, 0x00);
constexpr int NAME_WIDTH = 300;

// For the text in the run's char arrays; device names go through QFile::decodeName instead, as
// file names do.
QString Local(const char* text)
{
    return QString::fromLocal8Bit(text);
}

// Long device names keep their end, which tells the devices apart.
class KeepTheEnd : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Set after the base call, so that it overrides the ElideRight the table sets for its
        // other columns.
        option->textElideMode = Qt::ElideLeft;
    }
};

// What a reason says first: the flasher's last status, before the causes
// behind it.
QString ReasonHead(const QString& reason)
{
    // "no reply; port closed" gives "no reply"; a reason without "; " is its own head.
    int end = reason.indexOf(QStringLiteral("; "));
    return end < 0 ? reason : reason.left(end);
}

}  // namespace

QString IdentityText(const CUsbIdentity& usb)
{
    if (!usb.Known())
        return QString();
    QString text = Local(usb.vendor) + QLatin1Char(':') + Local(usb.model);
    // Without a serial number the text stops at the ids, as in "0403:6001".
    if (usb.serial[0] != '\0')
        text += QStringLiteral(" serial ") + Local(usb.serial);
    return text;
}

StationTable::StationTable(QWidget* parent) : QTableWidget(0, COLUMNS, parent)
{
    setHorizontalHeaderLabels({tr("Device"), tr("Serial"), tr("Progress"), tr("Page"), tr("Marks"),
                               tr("Elapsed"), tr("Outcome")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // The view does not own a delegate, so the table is made its parent to delete it.
    setItemDelegateForColumn(DEVICE, new KeepTheEnd(this));
    verticalHeader()->hide();
    // This call sets every column, so the two exceptions must follow it. A width can be set for
    // DEVICE because its section is Interactive.
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(DEVICE, QHeaderView::Interactive);
    horizontalHeader()->setSectionResizeMode(OUTCOME, QHeaderView::Stretch);
    setColumnWidth(DEVICE, NAME_WIDTH);
}

void StationTable::Restart(unsigned frames)
{
    // At least 1, because a progress bar with the range 0 to 0 shows a busy indicator instead of a
    // value.
    m_Frames = frames > 0 ? frames : 1;
    m_Rows.clear();
    setRowCount(0);
}

void StationTable::Waiting(const QString& device, const QString& identity)
{
    int row = AddRow(device, identity);
    SetText(row, OUTCOME, tr("Waiting"));
}

int StationTable::AddRow(const QString& device, const QString& identity)
{
    // The row is inserted in the widget and appended to m_Rows together; code that did one without
    // the other would send later reports to the wrong row.
    int row = rowCount();
    insertRow(row);
    Row added;
    added.device = device;
    m_Rows.push_back(added);
    QString name = identity.isEmpty() ? device : device + QStringLiteral("  ") + identity;
    SetText(row, DEVICE, name);
    QProgressBar* bar = new QProgressBar;
    bar->setRange(0, int(m_Frames));
    bar->setValue(0);
    setCellWidget(row, PROGRESS, bar);
    for (int column : {SERIAL, PAGE, MARKS, ELAPSED, OUTCOME})
        SetText(row, Column(column), QString());
    return row;
}

// The row of a device: the one waiting, or the running one; for a start
// (or an end without a start) a new row when the device has none waiting.
int StationTable::RowOf(const QString& device, bool forStart)
{
    // Searched from the newest row back, since a device that came again has several. With row 0
    // Done and row 3 Running for the same device, a change goes to row 3.
    for (int row = int(m_Rows.size()) - 1; row >= 0; --row) {
        const Row& known = m_Rows[size_t(row)];
        if (known.device != device)
            continue;
        if (known.state == DeviceState::Waiting)
            return row;
        if (known.state == DeviceState::Running && !forStart)
            return row;
        // The device's newest row has ended, or is running when a start comes: older rows are not
        // looked at, and a new one is added.
        break;
    }
    return AddRow(device, QString());
}

void StationTable::SetText(int row, Column column, const QString& text, const QString& tip)
{
    QTableWidgetItem* cell = item(row, column);
    // A cell has no item until its first text; the table owns the item from setItem on.
    if (!cell) {
        cell = new QTableWidgetItem;
        setItem(row, column, cell);
    }
    cell->setText(text);
    cell->setToolTip(tip.isEmpty() ? text : tip);
}

void StationTable::Started(const CDeviceRun& run)
{
    int row = RowOf(QFile::decodeName(run.device), true);
    // Taken after RowOf, which may append to m_Rows and so move its elements.
    Row& started = m_Rows[size_t(row)];
    // The state is set before Changed is called, so that Changed finds this same row as the
    // running one and shows the status in it.
    started.state = DeviceState::Running;
    started.clock.start();
    SetText(row, OUTCOME, tr("Running"));
    Changed(run);
}

void StationTable::Changed(const CDeviceRun& run)
{
    int row = RowOf(QFile::decodeName(run.device), false);
    QString identity = IdentityText(run.usb);
    // An unknown identity leaves the cell alone, so that the one given to Waiting stays.
    if (!identity.isEmpty()) {
        QString name = QFile::decodeName(run.device) + QStringLiteral("  ") + identity;
        SetText(row, DEVICE, name);
    }
    if (run.numbered)
        SetText(row, SERIAL, QString::number(run.serial));
    ShowProgress(row, run);
    if (run.paging)
        SetText(row, PAGE, QString::asprintf("page %03u of %03u", run.page, run.lastPage));
    CountTry(m_Rows[size_t(row)], run);
    ShowMarks(row, run);
    // A row still waiting keeps its text, and an empty status leaves the last one standing.
    if (run.status[0] != '\0' && m_Rows[size_t(row)].state == DeviceState::Running)
        SetText(row, OUTCOME, Local(run.status).trimmed());
}

// A try adds one mark to the page's marks: its letter is the last one.
void StationTable::CountTry(Row& row, const CDeviceRun& run)
{
    // Changed also comes without a new try; comparing the counters keeps the same mark from being
    // counted twice. When tries goes from 4 to 5 with the marks "cct", the last letter adds one to
    // t.
    if (run.tries == row.tries)
        return;
    row.tries = run.tries;
    size_t length = strlen(run.marks);
    if (length == 0)
        return;
    const char* letters = "cvt";
    const char* letter = strchr(letters, run.marks[length - 1]);
    // The letter's place in "cvt" is its index in marks: c 0, v 1, t 2. Finished and ShowMarks
    // keep to the same order.
    if (letter)
        ++row.marks[letter - letters];
}

void StationTable::ShowProgress(int row, const CDeviceRun& run)
{
    auto* bar = qobject_cast<QProgressBar*>(cellWidget(row, PROGRESS));
    // Held to the bar's maximum, because QProgressBar ignores a value outside its range and would
    // stay where it was.
    if (bar)
        bar->setValue(int(run.pages < m_Frames ? run.pages : m_Frames));
}

void StationTable::ShowMarks(int row, const CDeviceRun& run)
{
    const unsigned* marks = m_Rows[size_t(row)].marks;
    SetText(row, MARKS, QString::asprintf("c %u  v %u  t %u", marks[0], marks[1], marks[2]),
            tr("This page: %1").arg(Local(run.marks)));
}

void StationTable::Finished(const CDeviceRun& run)
{
    int row = RowOf(QFile::decodeName(run.device), false);
    Row& finished = m_Rows[size_t(row)];
    // From here on RowOf passes this row over and Tick leaves its time alone, so the run's own
    // seconds stay in the cell.
    finished.state = DeviceState::Done;
    finished.outcome = run.outcome;
    // The run's totals replace what CountTry has added up from the changes.
    finished.marks[0] = run.checksums;
    finished.marks[1] = run.rejects;
    finished.marks[2] = run.timeouts;
    if (run.numbered)
        SetText(row, SERIAL, QString::number(run.serial));
    ShowProgress(row, run);
    ShowMarks(row, run);
    SetText(row, ELAPSED, QString::asprintf("%.1f s", run.seconds));
    ShowOutcome(row, run);
}

void StationTable::ShowOutcome(int row, const CDeviceRun& run)
{
    QString text;
    QString tip;
    QColor colour;
    switch (run.outcome) {
    case DeviceOutcome::Flashed:
        text = tr("Flashed");
        colour = FLASHED_COLOUR;
        break;
    case DeviceOutcome::Failed:
        text = tr("Failed: %1").arg(ReasonHead(Local(run.reason)));
        tip = tr("Failed: %1").arg(Local(run.reason));
        colour = FAILED_COLOUR;
        break;
    case DeviceOutcome::Cancelled:
        text = tr("Cancelled");
        tip = Local(run.reason);
        colour = CANCELLED_COLOUR;
        break;
    }
    // An empty tip, as for Flashed, makes the text its own tooltip. SetText also makes sure that
    // the item used below exists.
    SetText(row, OUTCOME, text, tip);
    item(row, OUTCOME)->setForeground(QBrush(colour));
    QFont bold = item(row, OUTCOME)->font();
    bold.setBold(true);
    item(row, OUTCOME)->setFont(bold);
}

void StationTable::Tick()
{
    // Rows not running are skipped: a waiting row's clock has not been started, and a finished row
    // shows its final time. The clock counts milliseconds, so 12345 shows as "12.3 s".
    for (size_t row = 0; row < m_Rows.size(); ++row)
        if (m_Rows[row].state == DeviceState::Running)
            SetText(int(row), ELAPSED,
                    QString::asprintf("%.1f s", double(m_Rows[row].clock.elapsed()) / 1000));
}

unsigned StationTable::Count(DeviceOutcome outcome) const
{
    unsigned count = 0;
    for (const Row& row : m_Rows)
        count += row.state == DeviceState::Done && row.outcome == outcome;
    return count;
}

unsigned StationTable::Running() const
{
    unsigned count = 0;
    for (const Row& row : m_Rows)
        count += row.state == DeviceState::Running;
    return count;
}
