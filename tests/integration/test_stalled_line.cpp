// The main window on a line that stops taking data (output suspended, as a hung adapter or a
// flow-control stop leaves it), on a pseudo-terminal paced at 1200 bit/s like the unit's line.
// A send must never hold the window: before, each one waited 1 s for the line, so the window
// froze for a second at every tick and polls went out every 2 s.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app/monitor_dialog.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"

using namespace lumacor;

namespace {

constexpr int kTickMs = CMonitorDlg::kPollPeriodMs;

// Watches the window's event loop and its poll ticks while the test waits: the longest the
// loop went without running a 10 ms timer, and each tick (timer 1 and 2 take turns, so a tick
// shows as the other timer becoming the pending one).
class LoopWatch {
  public:
    explicit LoopWatch(const CMonitorDlg& window) : window_(window) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }

    qint64 LongestStallMs() const { return longestStall_; }
    int Ticks() const { return ticks_; }

  private:
    void Look() {
        const qint64 now = clock_.elapsed();
        longestStall_ = std::max(longestStall_, now - last_);
        last_ = now;
        const bool measurementNext = window_.IsTimerActive(CMonitorDlg::kMeasurementTimer);
        if (measurementNext != measurementNext_) {
            ++ticks_;
            measurementNext_ = measurementNext;
        }
    }

    const CMonitorDlg& window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longestStall_ = 0;
    int ticks_ = 0;
    bool measurementNext_ = true;
};

}  // namespace

class TestStalledLine : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }
    void lineThatStopsTakingDataKeepsTheRhythm();
};

void TestStalledLine::lineThatStopsTakingDataKeepsTheRhythm() {
    PanelSimulator panel;  // paced at the rate the window sets: 1200 bit/s
    panel.Start();
    const QString device = QString::fromStdString(panel.DevicePath());
    ComPorts ports;
    ports.SetDevice(1, device);
    // A descriptor of the test's own on the same line, opened before the window takes it
    // exclusively, to suspend and resume its output.
    const int line = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    platform::ScopedMessageBoxRecorder boxes;
    {
        CMonitorDlg window({.ports = &ports});
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(),
                                 4 * kTickMs);
        QVERIFY(boxes.Boxes().isEmpty());

        QCOMPARE(tcflow(line, TCOOFF), 0);
        panel.ClearRequestLog();
        {
            const LoopWatch watch(window);
            QTest::qWait(5 * kTickMs + 300);
            qInfo("output suspended: %d ticks in %d ms, the loop stalled %lld ms at most",
                  watch.Ticks(), 5 * kTickMs + 300, watch.LongestStallMs());
            QVERIFY2(watch.LongestStallMs() < 300,
                     qPrintable(QStringLiteral("stalled %1 ms").arg(watch.LongestStallMs())));
            QVERIFY2(watch.Ticks() >= 5, qPrintable(QString::number(watch.Ticks())));
        }
        QVERIFY(panel.RequestLog().empty());
        QCOMPARE(boxes.Boxes().size(), 1);
        const platform::RecordedMessageBox box = boxes.Boxes().first();
        qInfo("%s", qPrintable(box.text));
        QCOMPARE(box.icon, platform::MessageIcon::kStop);
        QVERIFY2(box.text.contains(device), qPrintable(box.text));
        QTRY_VERIFY_WITH_TIMEOUT(window.ShowsStaleValues(), 2 * kTickMs);

        // Once the line takes data again, polling resumes by itself, without another box.
        QCOMPARE(tcflow(line, TCOON), 0);
        QTRY_VERIFY_WITH_TIMEOUT(panel.RequestLog().size() >= 2, 4 * kTickMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.ShowsStaleValues(), 4 * kTickMs);
        QCOMPARE(boxes.Boxes().size(), 1);
    }
    ::close(line);
    panel.Stop();
}

QTEST_MAIN(TestStalledLine)
#include "test_stalled_line.moc"
