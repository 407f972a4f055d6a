// The view of the one flasher, a plain widget that is a window of its own or
// the one-device tab of the program's window: the form, Flash and Cancel,
// the progress, the log, the outcome and its status bar. A run goes on inside the Flash
// click, on the program's one thread; the view's pauses keep the window
// live meanwhile. The settings file is read when the window is made, and
// the flasher writes it when it ends only if a run has checked settings
// that differ from the file's.
#ifndef TORVI_FLASH_WINDOW_H
#define TORVI_FLASH_WINDOW_H

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "gui/QtTorvi.h"
#include "serial/PortFailure.h"

class ElidedLabel;
class FlashForm;
class FlashLog;
class PortFailureBox;
class QCloseEvent;
class QProgressBar;
class QPushButton;
class QStatusBar;

class FlashWindow : public QWidget, private CPortFailureHandler {
    Q_OBJECT
public:
    // `settingsFile` names the flasher's settings file; it is read now when
    // present.
    FlashWindow(CQtTorvi& flasher, const QString& settingsFile, QWidget* parent = nullptr);
    ~FlashWindow() override;

    bool Running() const { return m_Running; }
    // The view's own status bar, below its log, in a window or in a tab.
    QStatusBar* statusBar() const { return m_StatusBar; }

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
    void ConnectView();
    void Flash();
    void Cancel();
    void ShowRunning(bool running);
    void ShowNames();
    void ShowOutcome();
    QString FailureCause() const;
    QString WithReason(const QString& headline) const;
    void Refuse(const QString& why);
    void PortFailed(const char* text, const char* reason) override;
    void PortFailedAgain(const char* text, const char* reason) override;
    QString PortFailureLine(const char* text, const char* reason);

    CQtTorvi& m_Flasher;
    QByteArray m_SettingsFile;
    Settings m_ReadSettings {};
    FlashForm* m_Form = nullptr;
    QPushButton* m_FlashButton = nullptr;
    QPushButton* m_CancelButton = nullptr;
    ElidedLabel* m_Outcome = nullptr;
    QProgressBar* m_Progress = nullptr;
    FlashLog* m_Log = nullptr;
    QStatusBar* m_StatusBar = nullptr;
    bool m_Running = false;
    bool m_CloseAfterRun = false;
    // The port's failure box while it is open, for Cancel to answer.
    PortFailureBox* m_OpenBox = nullptr;
    // Of the current run: the last failure of the port, the last error text
    // of the flasher and the last reason line, of the flasher or the port.
    QString m_LastPortFailure;
    QString m_LastError;
    QString m_LastReason;
};

#endif
