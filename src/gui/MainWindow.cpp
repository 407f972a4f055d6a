/*
 * Joins the two flashing views as tabs of one window and keeps their runs apart. The station asks
 * a callback before it starts, while the one-device tab is disabled for as long as the station
 * runs. Closing is decided in closeEvent: a running view turns the event down, and the end of its
 * run closes the window again, so that a later pass finds both idle and accepts.
 */
#include "gui/MainWindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include "gui/FlashWindow.h"
#include "gui/StationView.h"

namespace {

constexpr int START_WIDTH = 860;
constexpr int START_HEIGHT = 640;

}  // namespace

MainWindow::MainWindow(CQtTorvi& flasher, const QString& settingsFile, const QString& devices,
                       QWidget* parent)
    : QMainWindow(parent)
{
    // Both views are made without a parent; addTab and setCentralWidget hand them to the window,
    // which deletes them.
    m_OneDevice = new FlashWindow(flasher, settingsFile);
    m_Station = new StationView(devices);
    m_Station->setObjectName(QStringLiteral("station"));
    m_Tabs = new QTabWidget;
    m_Tabs->setObjectName(QStringLiteral("views"));
    m_Tabs->addTab(m_OneDevice, tr("One device"));
    m_Tabs->addTab(m_Station, tr("Station"));
    setCentralWidget(m_Tabs);

    setWindowTitle(m_OneDevice->windowTitle());
    connect(m_OneDevice, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    connect(m_OneDevice, &FlashWindow::RunFinished, this, &MainWindow::RunFinished);
    // An empty text lets the station start; any other text is the reason it may not.
    m_Station->SetBusyCheck([this] {
        return m_OneDevice->Running() ? tr("The one-device view is flashing: the station starts "
                                           "once its run has ended.")
                                      : QString();
    });
    // The close waits for the event loop, so it does not run inside the station's own signal.
    connect(m_Station, &StationView::RunningChanged, this, [this](bool running) {
        m_Tabs->setTabEnabled(m_Tabs->indexOf(m_OneDevice), !running);
        if (!running && m_CloseAfterStationRun)
            QTimer::singleShot(0, this, &QWidget::close);
    });
    resize(START_WIDTH, START_HEIGHT);
}

void MainWindow::ShowStation()
{
    m_Tabs->setCurrentWidget(m_Station);
}

// The flashes of a station are many boards on a line: the window asks
// before it cancels them.
bool MainWindow::MayCloseDuringStationRun()
{
    QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("TORVI Flash"),
        tr("The station is flashing. Cancel every running flash and close the window?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_Station->Running()) {
        // Once the user has agreed, further attempts to close are ignored without a second
        // question.
        if (!m_CloseAfterStationRun && MayCloseDuringStationRun()) {
            // Set before Cancel, so that a run ending within that call still closes the window.
            m_CloseAfterStationRun = true;
            m_Station->Cancel();
        }
        event->ignore();
        return;
    }
    if (m_OneDevice->Running()) {
        // The one-device view cancels its run; the window closes once the
        // run has ended.
        connect(m_OneDevice, &FlashWindow::RunFinished, this, &QWidget::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        // A repeated attempt comes here again, but the unique connection stays single.
        m_OneDevice->close();
        event->ignore();
        return;
    }
    // A station start under way touched no device yet: it is abandoned.
    m_Station->Cancel();
    m_Station->KeepSettings();
    event->accept();
}
