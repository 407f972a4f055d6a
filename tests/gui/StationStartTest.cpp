// The station view's start runs beside the window's event loop: while the
// run store does not answer (a PostgreSQL address whose listener accepts
// and never answers), the window keeps answering; the start then fails
// with the store's reason, or Cancel abandons it at once, and an abandoned
// start never comes back into the view.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <string>
#include <vector>

#include "HexWriter.h"
#include "NetworkServers.h"
#include "StationTest.h"
#include "gui/StationStart.h"

namespace {

constexpr const char* STORE_PASSWORD = "start-secret";
// The longest the event loop may stand still, for a busy machine.
constexpr qint64 LONGEST_STILL_MS = 1000;
constexpr int BEAT_MS = 100;

bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Counts the paint events of a widget.
class PaintCount : public QObject {
public:
    unsigned paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A timer of BEAT_MS that asks the view to repaint at each beat and notes
// when it fired.
class Heartbeat {
public:
    explicit Heartbeat(QWidget* view)
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this, view] {
            beats.push_back(clock.elapsed());
            view->update();
        });
        clock.start();
        m_Timer.start(BEAT_MS);
    }

    // The longest time between the start, the beats and now.
    qint64 LongestStill() const
    {
        qint64 longest = 0, last = 0;
        for (qint64 beat : beats) {
            longest = std::max(longest, beat - last);
            last = beat;
        }
        return std::max(longest, clock.elapsed() - last);
    }

    QElapsedTimer clock;
    std::vector<qint64> beats;

private:
    QTimer m_Timer;
};

class StationStartTest : public StationTest {
protected:
    // The view set to flash a good HEX file into a device typed by name,
    // with the silent server as its store.
    void OpenWithSilentStore(unsigned connectSeconds)
    {
        ASSERT_GT(silent.Port(), 0u);
        std::string hex = dir.Write("three.hex", ThreePageHex());
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(
            FillWithStore(hex, "postgresql://torvi:" + std::string(STORE_PASSWORD) +
                                   "@127.0.0.1:" + std::to_string(silent.Port()) +
                                   "/postgres?connect_timeout=" + std::to_string(connectSeconds)));
    }

    // Clicks Start, which must return at once with the view starting.
    void ClickStart()
    {
        QElapsedTimer click;
        click.start();
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_LT(click.elapsed(), LONGEST_STILL_MS);
        EXPECT_TRUE(view->Starting());
        EXPECT_FALSE(view->Running());
        EXPECT_FALSE(start->isEnabled());
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_TRUE(Holds(Summary(), "Starting: loading the HEX file and opening the run store"))
            << Summary();
    }

    // Until every start's thread has ended, the abandoned ones too.
    static bool AwaitNoStartThread()
    {
        return QTest::qWaitFor([] { return StationStart::ThreadsUnderWay() == 0; }, STATION_RUN_MS);
    }

    // Until the store's end has closed its connection to the server.
    bool AwaitHangUp()
    {
        return QTest::qWaitFor([this] { return silent.HungUp() >= 1; }, STATION_RUN_MS);
    }

    SilentServer silent;
};

// The start waits for the store's connect timeout beside the event loop: a
// timer of 100 ms fires at least once a second, the view repaints, and the
// start then fails with the store's reason, without its password, the view
// ready again and no device touched.
TEST_F(StationStartTest, TheWindowAnswersWhileTheStoreDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSilentStore(3));
    PaintCount painted;
    view->installEventFilter(&painted);
    Heartbeat heart(view);
    ClickStart();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->Starting(); }, STATION_RUN_MS));
    qint64 took = heart.clock.elapsed();

    EXPECT_TRUE(QTest::qWaitFor([this] { return silent.Accepted() >= 1; }, STATION_RUN_MS))
        << "the store was not asked";
    EXPECT_GE(took, 2000) << "the store's wait was not taken";
    EXPECT_LE(heart.LongestStill(), LONGEST_STILL_MS);
    EXPECT_GE(heart.beats.size(), 3u);
    EXPECT_GE(painted.paints, 2u);
    EXPECT_TRUE(Holds(Summary(), "The run store cannot be used: ")) << Summary();
    EXPECT_TRUE(Holds(Summary(), "timeout expired")) << Summary();
    EXPECT_FALSE(Holds(Summary(), STORE_PASSWORD)) << Summary();
    EXPECT_FALSE(view->Running());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(AwaitNoStartThread());
}

// Cancel, clicked while the store does not answer, is taken at once: the
// view is ready for the next start, and when the abandoned start's thread
// ends, nothing of it comes into the view.
TEST_F(StationStartTest, CancelAbandonsAStartThatWaitsForTheStore)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSilentStore(2));
    ClickStart();
    ASSERT_TRUE(QTest::qWaitFor([this] { return silent.Accepted() >= 1; }, STATION_RUN_MS));
    ASSERT_TRUE(view->Starting());

    QElapsedTimer click;
    click.start();
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_LT(click.elapsed(), LONGEST_STILL_MS);
    EXPECT_FALSE(view->Starting());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    const std::string cancelled = "Start cancelled: no device was touched.";
    EXPECT_EQ(Summary(), cancelled);

    ASSERT_TRUE(AwaitNoStartThread());
    EXPECT_TRUE(AwaitHangUp()) << "the store's connection was not closed";
    EXPECT_EQ(Summary(), cancelled);
    EXPECT_FALSE(view->Running());
    EXPECT_EQ(table->rowCount(), 0);
}

// The view destroyed during a start, as a closed window's is: its thread
// ends on its own once the store gives up, and touches nothing of the view.
TEST_F(StationStartTest, AViewDestroyedDuringAStartLeavesItsThreadToEndAlone)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithSilentStore(2));
    ClickStart();
    ASSERT_TRUE(QTest::qWaitFor([this] { return silent.Accepted() >= 1; }, STATION_RUN_MS));
    owned.reset();
    view = nullptr;
    EXPECT_GE(StationStart::ThreadsUnderWay(), 1u);
    ASSERT_TRUE(AwaitNoStartThread());
    EXPECT_TRUE(AwaitHangUp());
}

}  // namespace
