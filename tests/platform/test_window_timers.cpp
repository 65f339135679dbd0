/*
 * Checks timers that are known by an integer id: they repeat until killed, an id has one timer,
 * and killing one id leaves another running. Most cases give WindowTimers a callback that collects
 * ids, while the last goes through a dialog's OnTimer. Ticks need a running event loop, which
 * QTRY_VERIFY and qWait provide while they wait.
 */
#include <QTest>
#include <QTimer>

#include "platform/template_dialog.h"
#include "platform/window_timers.h"

using namespace lumacor::platform;

namespace {

constexpr DialogTemplate kEmpty{102, "Lumacor", 100, 50, "宋体", 9, kSystemMenu, {}};

// The shape of the polling cycle: each tick stops its own timer and starts the other one.
class AlternatingDialog : public TemplateDialog {
  public:
    AlternatingDialog() : TemplateDialog(kEmpty) {}
    QList<int> ticks;

  protected:
    void OnTimer(int id) override {
        ticks.append(id);
        KillTimer(id);
        // Id 1 starts 2 and id 2 starts 1, so ticks reads 1, 2, 1, 2 from a start with 1.
        SetTimer(id == 1 ? 2 : 1, 5);
    }
};

}  // namespace

class TestWindowTimers : public QObject {
    Q_OBJECT

  private slots:
    void preciseAndRepeating();
    void killStopsOnlyItsId();
    void setAgainRestarts();
    void killUnknownIdIsHarmless();
    void ticksReachOnTimerWithTheirId();
};

void TestWindowTimers::preciseAndRepeating() {
    QList<int> ticks;
    WindowTimers timers([&ticks](int id) { ticks.append(id); });
    QCOMPARE(timers.Timer(1), nullptr);
    timers.SetTimer(1, 10);
    QVERIFY(timers.Timer(1) != nullptr);
    QCOMPARE(timers.Timer(1)->timerType(), Qt::PreciseTimer);
    QVERIFY(!timers.Timer(1)->isSingleShot());
    QCOMPARE(timers.Timer(1)->interval(), 10);
    QTRY_VERIFY(ticks.size() >= 3);  // repeats until killed
    // The expected list takes its length from ticks, so the number of ticks that came during the
    // wait does not matter.
    QCOMPARE(ticks, QList<int>(ticks.size(), 1));
}

void TestWindowTimers::killStopsOnlyItsId() {
    QList<int> ticks;
    WindowTimers timers([&ticks](int id) { ticks.append(id); });
    timers.SetTimer(1, 10);
    timers.SetTimer(2, 10);
    QVERIFY(timers.IsTimerActive(1));
    QVERIFY(timers.IsTimerActive(2));
    timers.KillTimer(1);
    QVERIFY(!timers.IsTimerActive(1));
    QVERIFY(timers.IsTimerActive(2));
    ticks.clear();
    QTRY_VERIFY(ticks.size() >= 3);
    QVERIFY(!ticks.contains(1));
    timers.KillTimer(2);
    ticks.clear();
    // The wait is four intervals long, so a timer left running would have ticked.
    QTest::qWait(40);
    QVERIFY(ticks.isEmpty());
}

void TestWindowTimers::setAgainRestarts() {
    WindowTimers timers([](int) {});
    timers.SetTimer(1, 1000);
    const QTimer* first = timers.Timer(1);
    timers.SetTimer(1, 20);
    QCOMPARE(timers.Timer(1), first);  // one timer per id
    QCOMPARE(first->interval(), 20);
    QVERIFY(first->isActive());
    // The first call's count would still have nearly 1000 ms left, so this holds because the
    // second call restarted it.
    QVERIFY(first->remainingTime() <= 20);
    timers.KillTimer(1);
    timers.SetTimer(1, 30);  // a killed id can be set again
    QVERIFY(timers.IsTimerActive(1));
}

void TestWindowTimers::killUnknownIdIsHarmless() {
    WindowTimers timers([](int) {});
    timers.KillTimer(7);
    QVERIFY(!timers.IsTimerActive(7));
}

void TestWindowTimers::ticksReachOnTimerWithTheirId() {
    AlternatingDialog dialog;
    dialog.SetTimer(1, 5);
    QTRY_VERIFY(dialog.ticks.size() >= 4);
    // Either timer may be the pending one when the wait ends, so both are killed.
    dialog.KillTimer(1);
    dialog.KillTimer(2);
    for (qsizetype i = 0; i < dialog.ticks.size(); ++i) {
        QCOMPARE(dialog.ticks[i], i % 2 == 0 ? 1 : 2);
    }
    // Timer still returns the object of a killed id.
    QCOMPARE(dialog.Timers().Timer(2)->timerType(), Qt::PreciseTimer);
}

QTEST_MAIN(TestWindowTimers)
#include "test_window_timers.moc"
