// The outlets of the window's thread fed from an annunciation on another thread.
#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <memory>

#include "alarms/desktop_alarm_outlets.h"

using namespace lumacor;

namespace {

// What reached an outlet, and on which thread.
struct OutletLog {
    QStringList calls;
    QList<QThread*> threads;
    bool ended = false;
    QThread* endedOn = nullptr;
};

// Writes its calls down. Like the tray icon, it holds an object of the window's thread with an
// event still to be delivered: its end takes Qt's lock of the posted events.
class LoggingOutlet : public AlarmOutlet {
  public:
    explicit LoggingOutlet(OutletLog& log) : log_(log) {
        QCoreApplication::postEvent(&pending_, new QEvent(QEvent::User));
    }
    ~LoggingOutlet() override {
        log_.ended = true;
        log_.endedOn = QThread::currentThread();
    }
    void Announce(const AlarmNotice& notice) override {
        Log(QStringLiteral("announce ") + notice.summary);
    }
    void Withdraw(int noticeId) override { Log(QStringLiteral("withdraw %1").arg(noticeId)); }
    void Show(const AlarmOverview& overview) override {
        Log(QStringLiteral("show ") + overview.activeTexts.join(QLatin1Char(',')));
    }

  private:
    void Log(const QString& call) {
        log_.calls << call;
        log_.threads << QThread::currentThread();
    }
    OutletLog& log_;
    QObject pending_;
};

// The annunciation's side: a thread of its own that uses the outlet and then lets it go, as
// the acquisition's thread does at its end.
void UseOnAnotherThread(std::unique_ptr<AlarmOutlet> outlet) {
    std::unique_ptr<QThread> thread(QThread::create([outlet = std::move(outlet)]() mutable {
        AlarmNotice notice;
        notice.summary = QStringLiteral("控母过压");
        outlet->Announce(notice);
        AlarmOverview overview;
        overview.activeTexts = {QStringLiteral("控母过压")};
        outlet->Show(overview);
        outlet->Withdraw(3);
        outlet.reset();
    }));
    thread->start();
    QVERIFY(thread->wait(5000));
}

}  // namespace

class TestWindowThreadOutlet : public QObject {
    Q_OBJECT

  private slots:
    // Every call runs on the window's thread, in the order it was made.
    void callsRunOnTheWindowThread() {
        OutletLog log;  // outlives the window, whose end ends the outlet that writes to it
        QWidget window;
        UseOnAnotherThread(OnWindowThread(std::make_unique<LoggingOutlet>(log), &window));
        QTRY_COMPARE(log.calls.size(), 3);
        QCOMPARE(log.calls,
                 (QStringList{QStringLiteral("announce 控母过压"), QStringLiteral("show 控母过压"),
                              QStringLiteral("withdraw 3")}));
        for (QThread* thread : log.threads) {
            QCOMPARE(thread, QThread::currentThread());
        }
        QVERIFY(!log.ended);  // the annunciation let go of it; the window still has it
    }

    // The outlet ends with its window, on the window's thread, even when the event loop never
    // ran again after the annunciation's thread ended (the main window's close): left to the
    // application's end, a tray icon's end hangs the program. Calls still on their way are
    // dropped with it.
    void outletEndsWithItsWindow() {
        auto window = std::make_unique<QWidget>();
        OutletLog log;
        UseOnAnotherThread(OnWindowThread(std::make_unique<LoggingOutlet>(log), window.get()));
        QVERIFY(!log.ended);
        window.reset();
        QVERIFY(log.ended);
        QCOMPARE(log.endedOn, QThread::currentThread());
        QCoreApplication::processEvents();
        QVERIFY(log.calls.isEmpty());
    }
};

QTEST_MAIN(TestWindowThreadOutlet)
#include "test_window_thread_outlet.moc"
