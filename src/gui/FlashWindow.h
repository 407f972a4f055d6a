// The view of the one flasher, a plain widget that is a window of its own or
// the one-device tab of the program's window: the form, Flash and Cancel,
// the progress with the run's times, the log, the outcome and its status
// bar. A run is a
// one-device station: a worker process flashes the device, and its events
// come in through the window's event loop, which is never held; the box of
// a failure of the port holds the worker until it is closed. The settings
// file is read when the window is made, and the flasher writes it when it
// ends only if a run has checked settings that differ from the file's.
#ifndef TORVI_FLASH_WINDOW_H
#define TORVI_FLASH_WINDOW_H

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

#include "gui/QtTorvi.h"
#include "gui/RunTimes.h"
#include "station/StationTorvi.h"

class ElidedLabel;
class FlashForm;
class FlashLog;
class PortFailureBox;
class QCloseEvent;
class QProgressBar;
class QPushButton;
class StationRun;
class StatusLine;
struct CDeviceRun;
struct CEvent;

class FlashWindow : public QWidget {
    Q_OBJECT
public:
    // `settingsFile` names the flasher's settings file; it is read now when
    // present.
    FlashWindow(CQtTorvi& flasher, const QString& settingsFile, QWidget* parent = nullptr);
    ~FlashWindow() override;

    bool Running() const;
    // The view's own status bar, below its log, in a window or in a tab.
    StatusLine* statusBar() const { return m_StatusBar; }

signals:
    void RunFinished(bool flashed);

protected:
    // During a run the window stays: the run is cancelled, and the window
    // closes once the run has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    // The five settings as the flasher holds them.
    struct Settings {
        QByteArray hexFile;
        QByteArray port;
        unsigned connectTimeout;
        unsigned flashTimeout;
        unsigned maxTry;

        static Settings Of(const CTorvi& flasher);
        bool operator==(const Settings& other) const;
    };

    void UseSettingsFile(const QString& settingsFile);
    void KeepSettingsIfDue();
    void Build();
    QWidget* ButtonRow();
    QWidget* ProgressRow();
    void ConnectView();
    void Flash();
    void StartRun();
    void TakeEvent(const CDeviceRun& run, const CEvent& event);
    void TakeViewText(const CEvent& event);
    void TakeEnd(const CDeviceRun& run);
    void ShowTimes();
    void RunEnded();
    void Cancel();
    void ShowRunning(bool running);
    void ShowNames();
    void ShowOutcome();
    QString FailureCause() const;
    QString WithReason(const QString& headline) const;
    void Refuse(const QString& why);
    void PortFailed(const char* text, const char* reason, bool again);
    QString PortFailureLine(const char* text, const char* reason);

    CQtTorvi& m_Flasher;
    QByteArray m_SettingsFile;
    Settings m_ReadSettings {};
    FlashForm* m_Form = nullptr;
    QPushButton* m_FlashButton = nullptr;
    QPushButton* m_CancelButton = nullptr;
    ElidedLabel* m_Outcome = nullptr;
    QProgressBar* m_Progress = nullptr;
    ElidedLabel* m_Times = nullptr;
    FlashLog* m_Log = nullptr;
    StatusLine* m_StatusBar = nullptr;
    // The flasher that the run's worker is forked with, and the run.
    CStationTorvi m_Worker;
    std::unique_ptr<StationRun> m_Run;
    RunTimes m_RunTimes;
    // The port's last failure box of the run, for Cancel to answer.
    std::unique_ptr<PortFailureBox> m_Box;
    // Of the current run: the last failure of the port, the last error text
    // of the flasher and the last reason line, of the flasher or the port.
    QString m_LastPortFailure;
    QString m_LastError;
    QString m_LastReason;
};

#endif
