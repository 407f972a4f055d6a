// The Qt view of the flasher: its reports become signals that the window
// shows. The window's runs go on in a worker process, whose events the
// window hands to these calls, so that the log shows what a run in this
// process would have shown; the flasher itself holds the settings and
// writes the settings file.
#ifndef TORVI_QT_TORVI_H
#define TORVI_QT_TORVI_H

#include <QObject>
#include <QString>

#include "flasher/Torvi.h"

class CQtTorvi : public QObject, public CTorvi {
    Q_OBJECT
public:
    CQtTorvi() {}
    ~CQtTorvi() override {}

    void Status(char* text) override;
    void MessageText(char* text) override;
    void WarningText(char* text) override;
    void SuccessText(char* text) override;
    void ErrorText(char* text) override;
    void Progress(unsigned int value) override;
    void TimeWait(unsigned int milliseconds) override;
    void ReasonText(char* text) override;

    // Whether the last run opened its port and loaded its HEX file, so that
    // its settings are worth keeping.
    bool ParametersChecked() const { return m_ParametersChecked; }

signals:
    void StatusShown(const QString& text);
    // A message opens a new line of the log; the other texts continue it.
    void MessageShown(const QString& text);
    void WarningShown(const QString& text);
    void SuccessShown(const QString& text);
    void ErrorShown(const QString& text);
    // Why a step failed, in a line of its own.
    void ReasonShown(const QString& text);
    void ProgressShown(int percent);
};

#endif
