// The station's devices, one row each: the name and its USB identity, its
// serial number when it was given one, a
// progress bar of the pages accepted, the page being sent, the marks of
// the tries (c: checksum, v: refused, t: no reply), the elapsed time and
// the outcome in colour: of a failure the head of its reason, the whole in
// the tooltip. A text that does not fit its cell ends in an ellipsis, and
// every cell's tooltip holds it whole. A device that comes again (a watched folder) gets
// a new row once its last run has ended.
#ifndef TORVI_STATION_TABLE_H
#define TORVI_STATION_TABLE_H

#include <QElapsedTimer>
#include <QString>
#include <QTableWidget>

#include <vector>

#include "station/DeviceRun.h"

// "0403:6001 serial A12" of the adapter, or empty when none is known.
QString IdentityText(const CUsbIdentity& usb);

class StationTable : public QTableWidget {
    Q_OBJECT
public:
    enum Column { DEVICE, SERIAL, PROGRESS, PAGE, MARKS, ELAPSED, OUTCOME, COLUMNS };

    explicit StationTable(QWidget* parent = nullptr);

    // A new run of `frames` page frames per device: the rows go.
    void Restart(unsigned frames);
    // A device given before the start waits in its row.
    void Waiting(const QString& device, const QString& identity);
    void Started(const CDeviceRun& run);
    void Changed(const CDeviceRun& run);
    void Finished(const CDeviceRun& run);
    // The elapsed times of the running devices.
    void Tick();

    unsigned Devices() const { return unsigned(m_Rows.size()); }
    unsigned Count(DeviceOutcome outcome) const;
    unsigned Running() const;

private:
    struct Row {
        QString device;
        QElapsedTimer clock;
        DeviceState state = DeviceState::Waiting;
        DeviceOutcome outcome = DeviceOutcome::Failed;
        unsigned tries = 0;
        unsigned marks[3] = {};  // c, v, t
    };

    int RowOf(const QString& device, bool forStart);
    int AddRow(const QString& device, const QString& identity);
    // `tip` empty: the tooltip is the text.
    void SetText(int row, Column column, const QString& text, const QString& tip = QString());
    void ShowProgress(int row, const CDeviceRun& run);
    void ShowMarks(int row, const CDeviceRun& run);
    void CountTry(Row& row, const CDeviceRun& run);
    void ShowOutcome(int row, const CDeviceRun& run);

    unsigned m_Frames = 1;
    std::vector<Row> m_Rows;
};

#endif
