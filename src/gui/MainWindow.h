// The program's window: the one-device view (FlashWindow) and the station
// view as two tabs. While one of them flashes, the other cannot start: both
// would want the same ports. Closing the window during a station run asks
// first; during a one-device run that view's own rule holds.
#ifndef TORVI_MAIN_WINDOW_H
#define TORVI_MAIN_WINDOW_H

#include <QMainWindow>
#include <QString>

#include "gui/PortList.h"
#include "gui/QtTorvi.h"

class FlashWindow;
class QCloseEvent;
class QTabWidget;
class StationView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `settingsFile`: the one-device view's settings file; `devices`: where
    // the station view looks for ports.
    MainWindow(CQtTorvi& flasher, const QString& settingsFile,
               const QString& devices = PortList::SYSTEM_DEVICES, QWidget* parent = nullptr);

    FlashWindow* OneDevice() const { return m_OneDevice; }
    StationView* Station() const { return m_Station; }
    void ShowStation();

signals:
    // A run of the one-device view ended.
    void RunFinished(bool flashed);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool MayCloseDuringStationRun();

    QTabWidget* m_Tabs = nullptr;
    FlashWindow* m_OneDevice = nullptr;
    StationView* m_Station = nullptr;
    // The user agreed to cancel the station's run and close the window.
    bool m_CloseAfterStationRun = false;
};

#endif
