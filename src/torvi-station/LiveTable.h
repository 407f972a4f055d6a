// The live table on a terminal: a row per running device, with its
// progress bar, page n of N, the marks of its page, its time and its
// status, redrawn in place at most a few times a second. A device that
// ends leaves the table as its finished line, which stays above it. A
// station that watches a folder says once, while no device runs, what it
// is doing: "watching FOLDER, 2 flashed".
#ifndef TORVI_STATION_LIVE_TABLE_H
#define TORVI_STATION_LIVE_TABLE_H

#include <string>
#include <vector>

#include "station/DeviceRun.h"
#include "station/OutputQueue.h"

class CLiveTable {
public:
    // `frames`: the page frames of a whole transfer.
    CLiveTable(unsigned frames, COutputQueue& out) : m_Frames(frames), m_Out(out) {}
    void Finished(const CDeviceRun& run);
    // The station takes every device that appears in `folder`.
    void Watching(const char* folder);
    // A terminal that has not taken the last drawing yet (Ctrl-S, a slow
    // line) gets no new one until it has: the rows to erase stay known.
    void Draw(const std::vector<const CDeviceRun*>& running, bool force = false);
    // Takes the table off the screen, leaving the finished lines.
    void Clear();

private:
    void Row(std::string& screen, const CDeviceRun& run, double now) const;
    std::string WaitingLine() const;
    void Erase(std::string& screen);

    unsigned m_Frames;
    COutputQueue& m_Out;
    unsigned m_Drawn = 0;
    double m_LastDraw = 0;
    std::string m_Finished;
    // The watched folder as the terminal shows it; empty: no watch.
    std::string m_Folder;
    unsigned m_Flashed = 0;
    unsigned m_Failed = 0;
    // The waiting line on the screen now; empty: none.
    std::string m_WaitingShown;
};

#endif
