/*
 * Times one run: Start resets everything, Take feeds in page counts, Stop freezes the clock.
 * Elapsed is the time base of the other figures, and Text joins it with the countdown while the
 * run goes on.
 */
#include "gui/RunTimes.h"

#include <QCoreApplication>

#include <cmath>

#include "station/DeviceRun.h"

void RunTimes::Start()
{
    *this = RunTimes();
    m_Clock.start();
    m_Running = true;
}

void RunTimes::Take(const CDeviceRun& run)
{
    if (!m_Running || !run.paging)
        return;
    double now = Elapsed();
    if (!m_Paging) {
        m_Paging = true;
        m_FirstPage = run.page;
        m_PagingSince = now;
    }
    if (run.pages == m_Accepted || run.pages == 0)
        return;
    m_Accepted = run.pages;
    // Every page of the range and the one frame behind it.
    unsigned frames = run.lastPage >= m_FirstPage ? run.lastPage - m_FirstPage + 1 : 0;
    unsigned left = frames > m_Accepted ? frames - m_Accepted : 0;
    // First page 0, last page 9, 4 pages accepted 2 s after paging began: 10 frames, 6 left, 2 / 4
    // * 6 = 3 s.
    m_Estimate = (now - m_PagingSince) / m_Accepted * left;
    m_EstimatedAt = now;
    m_Estimated = true;
}

void RunTimes::Stop()
{
    if (!m_Running)
        return;
    // Read before m_Running is cleared, since Elapsed then returns m_StoppedAt itself.
    m_StoppedAt = Elapsed();
    m_Running = false;
}

double RunTimes::Elapsed() const
{
    if (!m_Running)
        return m_StoppedAt;
    return double(m_Clock.nsecsElapsed()) / 1e9;
}

double RunTimes::Left() const
{
    if (!m_Estimated)
        return 0;
    double left = m_Estimate - (Elapsed() - m_EstimatedAt);
    return left > 0 ? left : 0;
}

QString RunTimes::Text() const
{
    QString text =
        QCoreApplication::translate("RunTimes", "%1 s elapsed").arg(Elapsed(), 0, 'f', 1);
    if (m_Running && m_Estimated)
        text += QCoreApplication::translate("RunTimes", ", about %1 s left")
                    .arg(std::ceil(Left()), 0, 'f', 0);
    return text;
}
