// The time a run has taken and an estimate of the time it still needs: the
// frames left at the time per frame that the accepted ones took, counted
// from the start of the first frame. There is no estimate before the first
// frame is accepted.
#ifndef TORVI_RUN_TIMES_H
#define TORVI_RUN_TIMES_H

#include <QElapsedTimer>
#include <QString>

struct CDeviceRun;

class RunTimes {
public:
    void Start();
    // What the run's last event tells of its frames.
    void Take(const CDeviceRun& run);
    void Stop();

    double Elapsed() const;
    bool Estimated() const { return m_Estimated; }
    // Seconds, never below 0: the estimate at the last accepted frame,
    // counted down since.
    double Left() const;
    // "12.3 s elapsed, about 40 s left", without the estimate before there
    // is one and after the run.
    QString Text() const;

private:
    QElapsedTimer m_Clock;
    bool m_Running = false;
    double m_StoppedAt = 0;
    bool m_Paging = false;
    unsigned m_FirstPage = 0;
    double m_PagingSince = 0;
    unsigned m_Accepted = 0;
    bool m_Estimated = false;
    double m_EstimatedAt = 0;
    double m_Estimate = 0;
};

#endif
