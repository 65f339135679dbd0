#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "../history/store_fixture.h"
#include "app/monitor_dialog.h"
#include "app/panel_recording.h"
#include "history/event_query.h"
#include "history/read_store.h"
#include "history/record_blobs.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "protocol/value_format.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using history::test::Peek;

namespace {

constexpr int kBadCrcEvery = 4;

// The simulated unit on COM1 (every fourth reply with a wrong CRC), a recorder on a file of
// the test's own handed to the windows, and the main window, whose ticks the test delivers.
struct Fixture {
    // `withWindow` false: the port is left to the sub-windows a test opens.
    explicit Fixture(bool withWindow = true)
        : panel(Options()), recorder(history::test::FileOptions(dir.filePath("run.sqlite"))) {
        panel.Start();
        ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
        if (withWindow) {
            window.emplace(Context());
            window->show();
        }
    }
    WindowContext Context() { return {.ports = &ports, .recorder = &recorder}; }
    static SimulatorOptions Options() {
        SimulatorOptions options;
        options.faults.badCrcEvery = kBadCrcEvery;
        return options;
    }
    // Delivers a tick and waits until the unit's reply to it is written in full.
    bool Poll(int timerId) {
        const std::uint64_t before = panel.Counters().replies;
        window->DeliverTimer(timerId);
        for (int waited = 0; waited < 2000; waited += 10) {
            if (panel.Counters().replies > before) {
                QTest::qWait(30);  // the last bytes reach the window
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

    platform::ScopedMessageBoxRecorder boxes;
    QTemporaryDir dir;
    PanelSimulator panel;
    history::HistoryRecorder recorder;
    ComPorts ports;
    std::optional<CMonitorDlg> window;
};

}  // namespace

class TestRecording : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }
    void recordsExactlyTheIntactReplies();
    void alarmRaisedAndClearedBecomeEvents();
    void everyFrameSentIsInTheOperationsRecord();
    void aReplyIsRecordedOnceWhenTheDeviceGoesRightAfter_data();
    void aReplyIsRecordedOnceWhenTheDeviceGoesRightAfter();
    void aStartTakesUpTheAlarmsTheRecordHoldsOpen();
};

void TestRecording::recordsExactlyTheIntactReplies() {
    Fixture f;
    QSignalSpy measured(&f.recorder, &history::HistoryRecorder::measurementRecorded);
    int polls = 0;
    // Even turns ask for measurements and odd ones for status, so both tables receive rows.
    for (int i = 0; i < 12; ++i) {
        const int before = measured.count();
        QVERIFY(f.Poll(i % 2 == 0 ? CMonitorDlg::kMeasurementTimer : CMonitorDlg::kStatusTimer));
        ++polls;
        // A status poll or a spoilt reply adds no measurement, and then there is nothing new to
        // compare with the window.
        if (measured.count() > before) {
            // What the record keeps reads as the window shows it.
            const auto record = measured.last().front().value<history::MeasurementRecord>();
            QCOMPARE(f.window->ControlText(ids::kLine1PhaseA),
                     QString::fromStdString(FormatWhole(record.registers[0])));
            QCOMPARE(f.window->ControlText(ids::kSection1BatteryCurrent),
                     QString::fromStdString(
                         FormatSignedTenths(record.registers[6] >> 8, record.registers[6] & 0xFF)));
        }
    }
    // One more tick ends the last poll: a spoilt reply counts when its poll ends.
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    const std::uint64_t replies = f.panel.Counters().replies;
    // Twelve polls and the closing one give 13 replies; equality also shows that nothing but the
    // delivered ticks drew a reply.
    QCOMPARE(replies, std::uint64_t(polls + 1));
    QVERIFY(f.recorder.Flush());
    Peek peek(f.dir.filePath("run.sqlite"));
    // Integer division counts the spoilt replies: 13 / 4 = 3, which leaves 10 intact ones to be
    // found across both tables.
    const int intact = static_cast<int>(replies - replies / kBadCrcEvery);
    QCOMPARE(peek.Value("SELECT (SELECT count(*) FROM measurement) + (SELECT count(*) FROM status)")
                 .toInt(),
             intact);
    // Twelve polls hold 12 / 4 = 3 spoilt replies. The coalesce turns the NULL sum of an empty
    // table into 0.
    QCOMPARE(peek.Value("SELECT coalesce(sum(n), 0) FROM rejects").toInt(), polls / kBadCrcEvery);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), measured.count());
}

void TestRecording::alarmRaisedAndClearedBecomeEvents() {
    Fixture f;
    QSignalSpy events(&f.recorder, &history::HistoryRecorder::eventRecorded);
    // Polls up to six times, since a reply may be spoilt and its status lost, and searches all
    // events seen so far for the text.
    const auto pollStatusUntil = [&](const QString& text) {
        for (int i = 0; i < 6; ++i) {
            f.Poll(CMonitorDlg::kStatusTimer);
            for (const QList<QVariant>& event : events) {
                if (event.front().value<history::EventRecord>().detail == text) {
                    return true;
                }
            }
        }
        return false;
    };
    f.panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });
    QVERIFY(pollStatusUntil(QStringLiteral("控母过压")));
    f.panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, false); });
    // `events.last()` needs a non-empty list, which the check above guarantees. If the clearing
    // never comes, the loop just ends and the comparison of stored rows fails.
    for (int i = 0; i < 6 && events.last().front().value<history::EventRecord>().kind !=
                                 history::EventKind::kAlarmCleared;
         ++i) {
        f.Poll(CMonitorDlg::kStatusTimer);
    }
    QVERIFY(f.recorder.Flush());
    Peek peek(f.dir.filePath("run.sqlite"));
    QCOMPARE(peek.Column("SELECT kind || ' ' || detail FROM event WHERE detail = '控母过压' "
                         "ORDER BY t"),
             (QVariantList{"1 控母过压", "2 控母过压"}));
}

void TestRecording::everyFrameSentIsInTheOperationsRecord() {
    Fixture f(false);
    {
        CSetpointDlg setpoints(f.Context());
        setpoints.SetAddress(1);
        setpoints.show();
        setpoints.ControlAs<QLineEdit>(ids::kEqualiseVoltageEdit)->setText(QStringLiteral("250"));
        setpoints.DeliverCommand(ids::kRefreshButton);
    }
    {
        CRemoteCtrlDlg remote(f.Context());
        remote.show();
        remote.DeliverCommand(ids::kRefreshButton);
    }
    QVERIFY(f.panel.WaitForRequests(5, 5s));
    QVERIFY(f.recorder.Flush());
    // What the unit received, in order, as hex; and what the record keeps.
    QStringList received;
    for (const RequestRecord& request : f.panel.RequestLog()) {
        if (request.outcome == RequestOutcome::kApplied) {
            received << QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(request.frame.data()),
                           static_cast<qsizetype>(request.frame.size()))
                    .toHex(' ')
                    .toUpper());
        }
    }
    Peek peek(f.dir.filePath("run.sqlite"));
    QStringList recorded;
    for (const QVariant& frame : peek.Column("SELECT hex(frame) FROM command WHERE frame IS NOT "
                                             "NULL ORDER BY t")) {
        recorded << QString::fromLatin1(
            QByteArray::fromHex(frame.toByteArray()).toHex(' ').toUpper());
    }
    QCOMPARE(recorded, received);
    QCOMPARE(peek.Column("SELECT detail FROM command WHERE frame IS NOT NULL ORDER BY t"),
             (QVariantList{"控母输出电压 230 V", "均充电压 250 V", "浮充电压 242 V", "1#模块 开机",
                           "一组电池 浮充"}));
}

void TestRecording::aReplyIsRecordedOnceWhenTheDeviceGoesRightAfter_data() {
    QTest::addColumn<int>("timer");
    QTest::addColumn<QString>("table");
    QTest::newRow("measurement") << int{CMonitorDlg::kMeasurementTimer} << "measurement";
    QTest::newRow("status") << int{CMonitorDlg::kStatusTimer} << "status";
}

// The reply stays in the buffer until the next poll; the event of the device going away ran
// the reply collection again and recorded that reply a second time.
void TestRecording::aReplyIsRecordedOnceWhenTheDeviceGoesRightAfter() {
    QFETCH(int, timer);
    QFETCH(QString, table);
    QTemporaryDir links;
    SimulatorOptions options;
    options.linkPath = links.filePath(QStringLiteral("panel")).toStdString();
    options.faults.answerDelay = 0ms;
    platform::ScopedMessageBoxRecorder boxes;
    QTemporaryDir dir;
    PanelSimulator panel(options);
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(options.linkPath));
    history::HistoryRecorder recorder(history::test::FileOptions(dir.filePath("run.sqlite")));
    // What shares the replies beyond the window (the Modbus server) sees each one once too.
    std::mutex observedMutex;
    std::vector<PanelAcquisition::IntactReply> observed;
    {
        CMonitorDlg window({.ports = &ports, .recorder = &recorder});
        window.Acquisition().AddReplyObserver([&](const PanelAcquisition::IntactReply& reply) {
            const std::lock_guard lock(observedMutex);
            observed.push_back(reply);
        });
        window.show();
        // Only the poll this test sends: the window's own cycle would add replies of its own
        // while a loaded machine makes the waits below long.
        window.KillTimer(CMonitorDlg::kMeasurementTimer);
        window.KillTimer(CMonitorDlg::kStatusTimer);
        const std::uint64_t before = panel.Counters().replies;
        window.DeliverTimer(timer);
        window.KillTimer(CMonitorDlg::kMeasurementTimer + CMonitorDlg::kStatusTimer - timer);
        QTRY_VERIFY(panel.Counters().replies > before);
        QTRY_VERIFY(window.Buffer().ReceivedCount() > 0 &&
                    RecogniseReply(window.Buffer(),
                                   std::array{kMeasurementReplyLength, kStatusReplyLength}));
        panel.DropDevice();
        QTRY_VERIFY(!window.Port().PortOpen());
        // Whatever else the port raises now finds the same reply in the buffer.
        window.OnComm();
        QTest::qWait(100);
        QCOMPARE(boxes.Boxes().size(), 1);
        const std::lock_guard lock(observedMutex);
        QStringList seen;
        for (const PanelAcquisition::IntactReply& reply : observed) {
            seen << QStringLiteral("%1 bytes at %2").arg(reply.frame.size()).arg(reply.timeMs);
        }
        QVERIFY2(observed.size() == 1, qPrintable(seen.join(QStringLiteral(", "))));
        QCOMPARE(observed.front().kind, timer == CMonitorDlg::kMeasurementTimer
                                            ? ReplyKind::kMeasurement
                                            : ReplyKind::kStatus);
        const auto kept =
            window.Buffer().Bytes().first(static_cast<std::size_t>(observed.front().frame.size()));
        QCOMPARE(observed.front().frame, QByteArray(reinterpret_cast<const char*>(kept.data()),
                                                    static_cast<qsizetype>(kept.size())));
        QVERIFY(qAbs(observed.front().timeMs - QDateTime::currentMSecsSinceEpoch()) < 5000);
    }
    QVERIFY(recorder.Flush());
    Peek peek(dir.filePath("run.sqlite"));
    QCOMPARE(peek.Value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(), 1);
}

// An alarm that ended while the monitor was stopped was never cleared in the record, and one
// still on at the restart was raised a second time.
void TestRecording::aStartTakesUpTheAlarmsTheRecordHoldsOpen() {
    platform::ScopedMessageBoxRecorder boxes;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.sqlite"));
    PanelSimulator panel;
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    // One run of the monitor, as the program makes it: a start, a status poll, a stop.
    const auto run = [&](const std::function<void(PanelModel&)>& edit) {
        panel.EditModel(edit);
        history::HistoryRecorder recorder(history::test::FileOptions(path));
        recorder.SetSource(ports.Device(1), 1);
        recorder.RecordOperation(history::CommandKind::kStart, QStringLiteral("启动"));
        QSignalSpy status(&recorder, &history::HistoryRecorder::statusRecorded);
        {
            CMonitorDlg window({.ports = &ports, .recorder = &recorder});
            window.show();
            window.DeliverTimer(CMonitorDlg::kStatusTimer);
            QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 3000);
        }
        recorder.RecordOperation(history::CommandKind::kStop, QStringLiteral("退出"));
        QVERIFY(recorder.Flush());
    };
    run([](PanelModel& model) {
        model.SetStatusBit(3, 0x10, true);  // 控母过压
        model.SetStatusBit(9, 0x20, true);  // 1#RD熔断
    });
    run([](PanelModel& model) {
        model.SetStatusBit(9, 0x20, false);
        model.SetStatusBit(5, 0x01, true);  // K2跳闸
    });
    QVERIFY2(boxes.Boxes().isEmpty(), qPrintable(boxes.Texts().join(QLatin1Char('\n'))));
    {
        Peek peek(path);
        QCOMPARE(peek.Column("SELECT kind || ' ' || detail FROM event WHERE kind IN (1, 2, 15) "
                             "ORDER BY t"),
                 (QVariantList{"1 控母过压", "1 1#RD熔断", "1 K2跳闸", "15 1#RD熔断"}));
    }
    // The event log's list of what is on now reads the same record the same way.
    history::StoreLocation file;
    file.path = path;
    QString error;
    std::optional<history::ReadStore> store = history::ReadStore::Open(file, &error);
    QVERIFY2(store, qPrintable(error));
    const std::optional<history::ActiveConditions> active =
        history::QueryActiveConditions(store->Database(), &error);
    QVERIFY2(active, qPrintable(error));
    QStringList on;
    for (const history::ActiveCondition& condition : active->Now()) {
        on << condition.detail;
    }
    QCOMPARE(on, (QStringList{"控母过压", "K2跳闸"}));
}

QTEST_MAIN(TestRecording)
#include "test_recording.moc"
