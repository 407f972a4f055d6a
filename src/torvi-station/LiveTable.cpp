#include "torvi-station/LiveTable.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "serial/LineTime.h"
#include "station/SafeText.h"
#include "torvi-station/PlainLine.h"

namespace {

constexpr double REDRAW_SECONDS = 0.25;
constexpr unsigned BAR_WIDTH = 20;
constexpr size_t NAME_WIDTH = 40;

unsigned ScreenRows()
{
    // Falls back to 24 when output is no terminal or reports under 4 rows, so the subtraction in
    // Draw leaves room for at least 2 lines.
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 4)
        return 24;
    return size.ws_row;
}

// Long names keep their end, which tells them apart.
const char* NameEnd(const char* name)
{
    size_t length = strlen(name);
    return length > NAME_WIDTH ? name + length - NAME_WIDTH : name;
}

}  // namespace

void CLiveTable::Finished(const CDeviceRun& run)
{
    char line[PLAIN_LINE_SIZE];
    FinishedLine(line, sizeof line, run, true);
    m_Finished += line;
    if (run.outcome == DeviceOutcome::Flashed)
        ++m_Flashed;
    else if (run.outcome == DeviceOutcome::Failed)
        ++m_Failed;
}

void CLiveTable::Watching(const char* folder)
{
    char shown[PATH_SIZE * SAFE_TEXT_GROWTH];
    WriteTerminalText(shown, sizeof shown, folder);
    m_Folder = NameEnd(shown);
}

std::string CLiveTable::WaitingLine() const
{
    std::string line = "watching " + m_Folder + ", " + std::to_string(m_Flashed) + " flashed";
    if (m_Failed > 0)
        line += ", " + std::to_string(m_Failed) + " failed";
    return line + "\033[K\n";
}

void CLiveTable::Row(std::string& screen, const CDeviceRun& run, double now) const
{
    char name[PORT_NAME_SIZE * SAFE_TEXT_GROWTH];
    char status[64 * SAFE_TEXT_GROWTH];
    WriteTerminalText(name, sizeof name, run.device);
    const char* shown = NameEnd(name);
    char statusText[64];
    snprintf(statusText, sizeof statusText, "%.*s", int(sizeof statusText - 1), run.status);
    WriteTerminalText(status, sizeof status, statusText);

    unsigned filled = m_Frames ? run.pages * BAR_WIDTH / m_Frames : 0;
    if (filled > BAR_WIDTH)
        filled = BAR_WIDTH;
    char bar[BAR_WIDTH + 1];
    memset(bar, '#', filled);
    memset(bar + filled, '.', BAR_WIDTH - filled);
    bar[BAR_WIDTH] = '\0';
    char page[48] = "";
    if (run.paging)
        snprintf(page, sizeof page, "page %03u of %03u", run.page, run.lastPage);
    const char* marks = run.marks;
    size_t markCount = strlen(marks);
    if (markCount > 8)
        marks += markCount - 8;
    char row[PORT_NAME_SIZE * SAFE_TEXT_GROWTH + 512];
    snprintf(row, sizeof row, "%-*s [%s] %-15s %-8s %6.1f s  %s\033[K\n", int(NAME_WIDTH), shown,
             bar, page, marks, now - run.startedAt, status);
    screen += row;
}

void CLiveTable::Erase(std::string& screen)
{
    // Returning early matters: terminals take a move of 0 rows as 1, which would erase a line
    // above the table.
    if (m_Drawn == 0)
        return;
    char up[32];
    snprintf(up, sizeof up, "\r\033[%uA\033[J", m_Drawn);
    screen += up;
    m_Drawn = 0;
}

void CLiveTable::Draw(const std::vector<const CDeviceRun*>& running, bool force)
{
    double now = MonotonicSeconds();
    if (!force && (now - m_LastDraw < REDRAW_SECONDS || !m_Out.Idle()))
        return;
    // While it waits, the station's line is drawn once, and again only
    // when it says something new.
    bool waiting = running.empty() && !m_Folder.empty();
    if (waiting && m_Finished.empty() && WaitingLine() == m_WaitingShown)
        return;
    m_LastDraw = now;
    std::string screen;
    Erase(screen);
    screen += m_Finished;
    m_Finished.clear();
    m_WaitingShown.clear();
    if (waiting) {
        m_WaitingShown = WaitingLine();
        screen += m_WaitingShown;
        m_Drawn = 1;
        m_Out.WriteKept(screen.data(), screen.size());
        return;
    }
    unsigned room = ScreenRows() - 2;
    unsigned shown = 0;
    for (const CDeviceRun* run : running) {
        if (shown + 1 == room && running.size() > room) {
            char more[64];
            snprintf(more, sizeof more, "... and %zu more running\033[K\n", running.size() - shown);
            screen += more;
            ++shown;
            break;
        }
        Row(screen, *run, now);
        ++shown;
    }
    m_Drawn = shown;
    m_Out.WriteKept(screen.data(), screen.size());
}

void CLiveTable::Clear()
{
    std::string screen;
    Erase(screen);
    // Lines that no Draw has written yet go out here, so none is lost when the table is taken
    // away.
    screen += m_Finished;
    m_Finished.clear();
    m_Out.WriteKept(screen.data(), screen.size());
}
