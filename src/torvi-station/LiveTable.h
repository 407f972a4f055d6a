// The live table on a terminal: a row per running device, with its
// progress bar, page n of N, the marks of its page, its time and its
// status, redrawn in place at most a few times a second. A device that
// ends leaves the table as its finished line, which stays above it.
#ifndef TORVI_STATION_LIVE_TABLE_H
#define TORVI_STATION_LIVE_TABLE_H

#include <string>
#include <vector>

#include "station/DeviceRun.h"

class CLiveTable {
public:
    // `frames`: the page frames of a whole transfer.
    explicit CLiveTable(unsigned frames) : m_Frames(frames) {}
    void Finished(const CDeviceRun& run);
    void Draw(const std::vector<const CDeviceRun*>& running, bool force = false);
    // Takes the table off the screen, leaving the finished lines.
    void Clear();

private:
    void Row(std::string& screen, const CDeviceRun& run, double now) const;
    void Erase(std::string& screen);

    unsigned m_Frames;
    unsigned m_Drawn = 0;
    double m_LastDraw = 0;
    std::string m_Finished;
};

#endif
