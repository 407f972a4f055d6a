// The window of the one flasher: the form, Flash and Cancel, the progress,
// the log, the outcome and the status bar. A run goes on inside the Flash
// click, on the program's one thread; the view's pauses keep the window
// live meanwhile. The settings file is read when the window is made; the
// form's values go into the flasher when the window closes, and the
// flasher writes them when it ends.
#ifndef TORVI_FLASH_WINDOW_H
#define TORVI_FLASH_WINDOW_H

#include <QMainWindow>
#include <QString>

#include "QtTorvi.h"

class FlashForm;
class FlashLog;
class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

class FlashWindow : public QMainWindow {
    Q_OBJECT
public:
    // `settingsFile` names the flasher's settings file; it is read now when
    // present.
    FlashWindow(CQtTorvi& flasher, const QString& settingsFile, QWidget* parent = nullptr);

    bool Running() const { return m_Running; }

signals:
    void RunFinished(bool flashed);

protected:
    // During a run the window stays: the run is cancelled, and the window
    // closes once the run has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void UseSettingsFile(const QString& settingsFile);
    void Build();
    QWidget* ButtonRow();
    void ConnectView();
    void Flash();
    void Cancel();
    void ShowRunning(bool running);
    void ShowOutcome();
    void Refuse(const QString& why);

    CQtTorvi& m_Flasher;
    FlashForm* m_Form = nullptr;
    QPushButton* m_FlashButton = nullptr;
    QPushButton* m_CancelButton = nullptr;
    QLabel* m_Outcome = nullptr;
    QProgressBar* m_Progress = nullptr;
    FlashLog* m_Log = nullptr;
    bool m_Running = false;
    bool m_CloseAfterRun = false;
};

#endif
