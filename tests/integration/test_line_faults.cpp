// The main window and a sub-window against the simulated unit on a pseudo-terminal while the
// line or the device misbehaves: a device that vanishes and comes back, a flood of garbage,
// damaged and split replies, a device another program holds.
//
// Where time matters (how often a box comes, whether ticks keep their rhythm, what a dead line
// costs in CPU) the window runs on its own 1 s ticks; elsewhere a test delivers each tick
// itself and stops the timers, so that no real tick races it.

#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include "app/monitor_dialog.h"
#include "app/settings_dialog.h"
#include "integration/process_usage.h"
#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/reopen_policy.h"
#include "sim/panel_simulator.h"
#include "support/hex.h"
#include "support/modal.h"
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::WhenModalOpens;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = CMonitorDlg::kPollPeriodMs;

// The simulated unit with the program's COM1 pointing at it (at its link when it has one, so
// that the name survives a dropped device), a recorder for the boxes, and the main window,
// opened on demand so that a test can prepare the line first.
struct Line {
    explicit Line(SimulatorOptions options = {}) : panel(std::move(options)) {
        panel.Start();
        ports.SetDevice(1, Com1());
    }
    ~Line() {
        window.reset();
        panel.Stop();
    }

    QString Com1() const {
        return QString::fromStdString(panel.LinkPath().empty() ? panel.DevicePath()
                                                               : panel.LinkPath());
    }

    CMonitorDlg& Open() {
        window = std::make_unique<CMonitorDlg>(WindowContext{.ports = &ports});
        window->show();
        return *window;
    }

    void StopTicks() {
        window->KillTimer(CMonitorDlg::kMeasurementTimer);
        window->KillTimer(CMonitorDlg::kStatusTimer);
    }

    // One poll by hand: the tick, then the timers stopped again, then waiting until the unit
    // has sent its whole reply and `bytes` of it have reached the window's buffer.
    bool PollByHand(int timerId, std::size_t bytes) {
        const SimulatorCounters before = panel.Counters();
        window->DeliverTimer(timerId);
        StopTicks();
        const auto sent = [&] {
            const SimulatorCounters now = panel.Counters();
            return now.replies + now.abortedReplies > before.replies + before.abortedReplies;
        };
        return QTest::qWaitFor(sent, 3000) &&
               QTest::qWaitFor([&] { return window->Buffer().ReceivedCount() >= bytes; }, 2000) &&
               window->Buffer().ReceivedCount() == bytes;
    }

    // Every display text as its control shows it.
    std::map<int, QString> Shown() const {
        std::map<int, QString> shown;
        for (const auto& [id, text] : window->Texts().All()) {
            shown[id] = window->ControlText(id);
        }
        return shown;
    }

    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel;
    ComPorts ports;
    std::unique_ptr<CMonitorDlg> window;
};

SimulatorOptions FastLine() {
    SimulatorOptions options;
    options.fixedBaud = 9600;  // replies in tens of milliseconds, whatever the window set
    options.faults.answerDelay = 0ms;
    return options;
}

SimulatorOptions OnLink(const QTemporaryDir& directory, SimulatorOptions options = {}) {
    options.linkPath = directory.filePath(QStringLiteral("com1")).toStdString();
    return options;
}

// What the window shows differs from what `texts` write: the first difference, or empty.
QString Difference(const Line& line, const FieldTexts& texts) {
    for (const FieldText& field : texts) {
        const QString wanted = QString::fromStdString(field.text);
        const QString shown = line.window->ControlText(field.controlId);
        if (shown != wanted || line.window->Texts().Text(field.controlId) != wanted) {
            return QStringLiteral("control %1 shows \"%2\", the unit's reply gives \"%3\"")
                .arg(field.controlId)
                .arg(shown, wanted);
        }
    }
    return {};
}

// The texts of the reply the unit has just sent for a poll of `timerId`: the model stands
// still between reads and advances at each measurement read, before the reply is built.
FieldTexts TextsOfLastReply(const Line& line, int timerId) {
    const PanelModel model = line.panel.Model();
    const std::uint8_t address = line.panel.Address();
    return timerId == CMonitorDlg::kMeasurementTimer
               ? DecodeMeasurementReply(model.MeasurementReply(address), line.window->Settings())
               : DecodeStatusReply(model.StatusReply(address), line.window->Settings());
}

std::size_t ReplyLength(int timerId) {
    return timerId == CMonitorDlg::kMeasurementTimer ? kMeasurementReplyLength : kStatusReplyLength;
}

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

class TestLineFaults : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }

    void deviceVanishesWhilePollingAndComesBack();
    void flappingDeviceNeverStacksBoxes();
    void garbageFloodLeavesTicksAndMemoryAlone();
    void splitRepliesAreDecoded_data();
    void splitRepliesAreDecoded();
    void strayByteSpoilsOnlyItsOwnPoll();
    void everyOtherReplyWithWrongCrcIsNeverShown();
    void deviceHeldByAnotherProgram_data();
    void deviceHeldByAnotherProgram();
    void deviceFreedByAnotherMonitorIsTakenAtTheNextPoll_data();
    void deviceFreedByAnotherMonitorIsTakenAtTheNextPoll();
    void setpointWindowFacingVanishedDevice();
    void commandWindowsReopenTheirPortAtEachPress_data();
    void commandWindowsReopenTheirPortAtEachPress();
    void batteryWindowsTakingThePortMidReplyShowTheirCells();
    void vanishedBarePseudoTerminalWaitsForAButton();
};

void TestLineFaults::deviceVanishesWhilePollingAndComesBack() {
    QTemporaryDir directory;
    Line line(OnLink(directory));
    CMonitorDlg& window = line.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 4000);
    QVERIFY(line.boxes.Boxes().isEmpty());

    // Gone just after a request reached it, while the window waits for the reply.
    const std::size_t requests = line.panel.RequestLog().size();
    QTRY_VERIFY_WITH_TIMEOUT(line.panel.RequestLog().size() > requests, 2000);
    line.panel.DropDevice();

    QTRY_COMPARE_WITH_TIMEOUT(line.boxes.Boxes().size(), 1, 3000);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(line.Com1()), qPrintable(box.text));

    // The ticks go on retrying quietly, without spinning in between.
    const test::CpuShare cpu;
    QTest::qWait(3 * kTickMs);
    const double share = cpu.Fraction();
    qInfo("CPU while the device is away: %.1f %% of wall time", share * 100);
    QVERIFY2(share < 0.20, qPrintable(QStringLiteral("CPU %1 % of wall time").arg(share * 100)));
    QCOMPARE(line.boxes.Boxes().size(), 1);
    QVERIFY(window.IsTimerActive(CMonitorDlg::kMeasurementTimer) ||
            window.IsTimerActive(CMonitorDlg::kStatusTimer));
    QTRY_VERIFY_WITH_TIMEOUT(window.ShowsStaleValues(), 2 * kTickMs + 500);

    line.panel.ClearRequestLog();
    const auto restored = Clock::now();
    line.panel.RestoreDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!line.panel.RequestLog().empty(), 3 * kTickMs);
    const long long resumedAfter = Ms(line.panel.RequestLog().front().received - restored);
    QVERIFY2(resumedAfter <= 2 * kTickMs + 100, qPrintable(QString::number(resumedAfter)));
    // Each kind of reply clears its own mark, so both must come back: two polls, and one more
    // should the first reply be cut by the reopening.
    QTRY_VERIFY_WITH_TIMEOUT(!window.ShowsStaleValues(), 4 * kTickMs);
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestLineFaults::flappingDeviceNeverStacksBoxes() {
    // The operator leaves the first box open for a while; meanwhile the ticks run inside its
    // loop and the device comes back for a moment and goes again (a loose cable).
    QTemporaryDir directory;
    Line line(OnLink(directory, FastLine()));
    int open = 0;
    int mostOpen = 0;
    bool flapped = false;
    bool backInTime = false;
    platform::ScopedMessageBoxRecorder boxes([&](const platform::RecordedMessageBox&) {
        mostOpen = std::max(mostOpen, ++open);
        if (!flapped) {
            flapped = true;
            line.panel.ClearRequestLog();
            line.panel.RestoreDevice();
            backInTime =
                QTest::qWaitFor([&] { return !line.panel.RequestLog().empty(); }, 3 * kTickMs);
            QTest::qWait(200);
            line.panel.DropDevice();
            QTest::qWait(3 * kTickMs);
        }
        --open;
    });
    CMonitorDlg& window = line.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 4000);
    line.panel.DropDevice();
    QTRY_VERIFY_WITH_TIMEOUT(flapped && open == 0, 10 * kTickMs);
    QVERIFY2(backInTime, "no poll reached the device while it was back");
    for (const QString& text : boxes.Texts()) {
        qInfo("%s", qPrintable(text));
    }
    QCOMPARE(mostOpen, 1);
}

void TestLineFaults::garbageFloodLeavesTicksAndMemoryAlone() {
    SimulatorOptions options;
    options.fixedBaud = 1'000'000;  // the flood as fast as the unit can push it into the pty
    Line line(options);
    CMonitorDlg& window = line.Open();
    std::size_t mostStored = 0;
    std::uint64_t receiveEvents = 0;
    connect(&window.Port(), &CMSComm::OnComm, this, [&] {
        mostStored = std::max(mostStored, window.Buffer().Bytes().size());
        ++receiveEvents;
    });
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 4000);
    const long residentBefore = test::ResidentKiB();

    line.panel.ClearRequestLog();
    SimulatorFaults faults = line.panel.Faults();
    faults.flood = true;
    line.panel.SetFaults(faults);
    QTest::qWait(6 * kTickMs);
    faults.flood = false;
    line.panel.SetFaults(faults);
    const long residentAfter = test::ResidentKiB();
    const std::vector<RequestRecord> log = line.panel.RequestLog();
    qInfo("flood: %llu bytes, %llu receive events, RSS %ld -> %ld KiB",
          static_cast<unsigned long long>(line.panel.Counters().floodBytes),
          static_cast<unsigned long long>(receiveEvents), residentBefore, residentAfter);

    QVERIFY2(line.panel.Counters().floodBytes > 100'000,
             qPrintable(QString::number(line.panel.Counters().floodBytes)));
    QVERIFY2(receiveEvents > 100, qPrintable(QString::number(receiveEvents)));
    QVERIFY(line.boxes.Boxes().isEmpty());
    QVERIFY2(log.size() >= 5, qPrintable(QString::number(log.size())));
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < log.size(); ++i) {
        gaps.push_back(Ms(log[i].received - log[i - 1].received));
    }
    const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
    qInfo("gaps between polls during the flood: %lld to %lld ms", *shortest, *longest);
    QVERIFY2(*shortest >= 950 && *longest <= 1100,
             qPrintable(QStringLiteral("gaps %1 to %2 ms").arg(*shortest).arg(*longest)));
    QVERIFY2(mostStored <= kMeasurementReplyLength, qPrintable(QString::number(mostStored)));
    QVERIFY2(residentAfter - residentBefore < 4096,
             qPrintable(QStringLiteral("%1 -> %2 KiB").arg(residentBefore).arg(residentAfter)));

    // Once the line is quiet again, the next polls are answered and shown.
    QVERIFY(window.ShowsStaleValues());
    QTRY_VERIFY_WITH_TIMEOUT(!window.ShowsStaleValues(), 4 * kTickMs);
}

void TestLineFaults::splitRepliesAreDecoded_data() {
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("20 + 19") << 20;
    // The measurement reply passes 21 bytes: tested as a status reply and refused by its CRC.
    QTest::newRow("21 + 18") << 21;
}

void TestLineFaults::splitRepliesAreDecoded() {
    QFETCH(int, chunk);
    SimulatorOptions options = FastLine();
    options.faults.splitChunk = chunk;
    options.faults.splitGap = 5ms;
    Line line(options);
    line.Open();
    line.StopTicks();
    for (int timerId : {CMonitorDlg::kMeasurementTimer, CMonitorDlg::kStatusTimer,
                        CMonitorDlg::kMeasurementTimer}) {
        QVERIFY(line.PollByHand(timerId, ReplyLength(timerId)));
        const QString difference = Difference(line, TextsOfLastReply(line, timerId));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    QVERIFY(line.boxes.Boxes().isEmpty());
}

void TestLineFaults::strayByteSpoilsOnlyItsOwnPoll() {
    Line line(FastLine());
    line.Open();
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    QVERIFY(line.PollByHand(CMonitorDlg::kStatusTimer, kStatusReplyLength));
    const std::map<int, QString> before = line.Shown();

    SimulatorFaults faults = line.panel.Faults();
    faults.strayByteRate = 1.0;
    line.panel.SetFaults(faults);
    line.panel.EditModel([](PanelModel& model) { model.Measurements().temperature = 61; });
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength + 1));
    QVERIFY(line.window->Buffer().Overrun());
    QCOMPARE(line.Shown(), before);

    faults.strayByteRate = 0.0;
    line.panel.SetFaults(faults);
    line.panel.EditModel([](PanelModel& model) { model.SetModuleFault(2, true); });
    for (int timerId : {CMonitorDlg::kStatusTimer, CMonitorDlg::kMeasurementTimer}) {
        QVERIFY(line.PollByHand(timerId, ReplyLength(timerId)));
        const QString difference = Difference(line, TextsOfLastReply(line, timerId));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    QVERIFY(line.Shown() != before);
    QVERIFY(line.window->Texts().Text(ids::kAlarmList).contains(QStringLiteral("2#模块故障")));
}

void TestLineFaults::everyOtherReplyWithWrongCrcIsNeverShown() {
    SimulatorOptions options = FastLine();
    options.faults.badCrcEvery = 2;
    Line line(options);
    line.Open();
    line.StopTicks();
    // Out of the usual alternation, so that both kinds of reply come through intact and damaged.
    constexpr std::array<int, 8> kTicks{1, 2, 2, 1, 1, 2, 2, 1};
    std::map<int, int> shownPolls;
    for (int poll = 0; poll < static_cast<int>(kTicks.size()); ++poll) {
        const int timerId = kTicks[static_cast<std::size_t>(poll)];
        // Something new in every reply, so a damaged one would show.
        line.panel.EditModel([poll](PanelModel& model) {
            model.Measurements().temperature = static_cast<std::uint16_t>(40 + poll);
            model.SetModuleFault(1 + poll % 4, true);
        });
        const std::map<int, QString> before = line.Shown();
        QVERIFY(line.PollByHand(timerId, ReplyLength(timerId)));
        // The unit's replies count from 1 and every second one carries a wrong CRC.
        const bool intact = line.panel.Counters().replies % 2 == 1;
        if (intact) {
            const QString difference = Difference(line, TextsOfLastReply(line, timerId));
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("poll %1: ").arg(poll) + difference));
            ++shownPolls[timerId];
        } else {
            QVERIFY2(line.Shown() == before, qPrintable(QString::number(poll)));
        }
    }
    QCOMPARE(shownPolls, (std::map<int, int>{{1, 2}, {2, 2}}));
    QVERIFY(line.boxes.Boxes().isEmpty());
}

void TestLineFaults::deviceHeldByAnotherProgram_data() {
    QTest::addColumn<bool>("holderUsesOtherName");
    QTest::newRow("held under the same name") << false;
    // A lock file goes by the name, so only the device's own exclusive hold can tell.
    QTest::newRow("held under another name") << true;
}

void TestLineFaults::deviceHeldByAnotherProgram() {
    QFETCH(bool, holderUsesOtherName);
    QTemporaryDir directory;
    Line line(OnLink(directory, FastLine()));
    ComPorts holderPorts;
    holderPorts.SetDevice(
        1, holderUsesOtherName ? QString::fromStdString(line.panel.DevicePath()) : line.Com1());
    CMSComm holder(&holderPorts);
    holder.SetPortOpen(true);
    QVERIFY(holder.PortOpen());

    CMonitorDlg& window = line.Open();
    QCOMPARE(line.boxes.Boxes().size(), 1);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(line.Com1()), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("另一个程序占用")), qPrintable(box.text));
    line.StopTicks();
    for (int timerId : {CMonitorDlg::kMeasurementTimer, CMonitorDlg::kStatusTimer}) {
        window.DeliverTimer(timerId);
        line.StopTicks();
    }
    QCOMPARE(line.boxes.Boxes().size(), 1);
    QVERIFY(line.panel.RequestLog().empty());

    holder.SetPortOpen(false);
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    const QString difference =
        Difference(line, TextsOfLastReply(line, CMonitorDlg::kMeasurementTimer));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestLineFaults::deviceFreedByAnotherMonitorIsTakenAtTheNextPoll_data() {
    QTest::addColumn<bool>("link");
    QTest::newRow("through a link") << true;
    // The terminal was there all along, only held: its bare name is tried again too.
    QTest::newRow("the pty itself") << false;
}

void TestLineFaults::deviceFreedByAnotherMonitorIsTakenAtTheNextPoll() {
    QFETCH(bool, link);
    QTemporaryDir directory;
    Line line(link ? OnLink(directory, FastLine()) : FastLine());
    // Another monitor, a program of its own, holds the line and polls it.
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral(LUMACOR_BINARY),
                 {QStringLiteral("--port"), line.Com1(), QStringLiteral("--no-history")});
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY(line.panel.WaitForRequests(1, 5s));

    CMonitorDlg& window = line.Open();  // on its own ticks
    QCOMPARE(line.boxes.Boxes().size(), 1);
    const QString text = line.boxes.Boxes().first().text;
    qInfo("%s", qPrintable(text));
    QVERIFY2(text.contains(line.Com1()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("另一个程序占用")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("进程 %1（lumacor）").arg(holder.processId())),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("不会自动重新打开")), qPrintable(text));

    // While it is held, each poll tries again, quietly.
    const int attempts = window.Port().OpeningAttempts();
    QTest::qWait(2 * kTickMs + kTickMs / 2);
    QVERIFY2(window.Port().OpeningAttempts() >= attempts + 2,
             qPrintable(QString::number(window.Port().OpeningAttempts() - attempts)));
    QVERIFY(!window.Port().PortOpen());
    QCOMPARE(line.boxes.Boxes().size(), 1);

    holder.terminate();
    QVERIFY(holder.waitForFinished(5000));
    line.panel.ClearRequestLog();
    const Clock::time_point freed = Clock::now();
    QVERIFY(QTest::qWaitFor([&] { return !line.panel.RequestLog().empty(); }, 3500));
    qInfo("the first poll came %lld ms after the holder ended", Ms(Clock::now() - freed));
    QVERIFY(window.Port().PortOpen());
    QTRY_VERIFY_WITH_TIMEOUT(window.Buffer().ReceivedCount() > 0, 2000);
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestLineFaults::setpointWindowFacingVanishedDevice() {
    QTemporaryDir directory;
    Line line(OnLink(directory, FastLine()));
    CMonitorDlg& window = line.Open();
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));

    qsizetype boxesAfterFirstPress = -1;
    qsizetype boxesAfterSecondPress = -1;
    bool windowStillOpen = false;
    WhenModalOpens<CSetpointDlg>([&](CSetpointDlg* dialog) {
        line.panel.DropDevice();
        dialog->DeliverCommand(ids::kRefreshButton);
        boxesAfterFirstPress = line.boxes.Boxes().size();
        dialog->DeliverCommand(ids::kRefreshButton);
        boxesAfterSecondPress = line.boxes.Boxes().size();
        windowStillOpen = dialog->isVisible();
        dialog->DeliverCommand(ids::kOk);
    });
    window.DeliverCommand(ids::kSetpointButton);
    // Each press meets the fault and says so: the operator must never believe a frame went out.
    QCOMPARE(boxesAfterFirstPress, 1);
    QCOMPARE(boxesAfterSecondPress, 2);
    QVERIFY(windowStillOpen);
    const platform::RecordedMessageBox inWindow = line.boxes.Boxes().first();
    QCOMPARE(inWindow.icon, platform::MessageIcon::kStop);
    QVERIFY2(inWindow.text.contains(line.Com1()), qPrintable(inWindow.text));

    // Back in the main window: taking the port back is an opening the operator asked for, so
    // its failure is told once more; polling goes on trying.
    for (const QString& text : line.boxes.Texts()) {
        qInfo("%s", qPrintable(text));
    }
    QCOMPARE(line.boxes.Boxes().size(), 3);
    QCOMPARE(line.boxes.Boxes().at(2).icon, platform::MessageIcon::kStop);
    QVERIFY2(line.boxes.Boxes().at(2).text.contains(line.Com1()),
             qPrintable(line.boxes.Boxes().at(2).text));
    QVERIFY(window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    line.StopTicks();
    window.DeliverTimer(CMonitorDlg::kMeasurementTimer);
    window.DeliverTimer(CMonitorDlg::kStatusTimer);
    line.StopTicks();
    QCOMPARE(line.boxes.Boxes().size(), 3);

    line.panel.RestoreDevice();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    const QString difference =
        Difference(line, TextsOfLastReply(line, CMonitorDlg::kMeasurementTimer));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(line.boxes.Boxes().size(), 3);
}

void TestLineFaults::commandWindowsReopenTheirPortAtEachPress_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("frames");
    QTest::newRow("set points") << ids::kSetpointButton
                                << QStringList{"01 06 00 61 00 4B 98 23", "01 06 00 57 00 64 39 F1",
                                               "01 06 00 5D 00 57 59 E6"};
    QTest::newRow("remote control")
        << ids::kRemoteControlButton
        << QStringList{"01 0F 00 01 FF 00 45 FB", "01 0F 00 10 00 00 54 0E"};
}

void TestLineFaults::commandWindowsReopenTheirPortAtEachPress() {
    QFETCH(int, button);
    QFETCH(QStringList, frames);
    // The device is removed and comes back while the window stays open; COM1 names its link.
    QTemporaryDir directory;
    Line line(OnLink(directory, FastLine()));
    CMonitorDlg& window = line.Open();
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    line.panel.ClearRequestLog();

    std::vector<qsizetype> boxesAfterPress;
    std::size_t framesWhileGone = 0;
    QStringList framesAfterReturn;
    const auto operate = [&](platform::TemplateDialog* dialog) {
        line.panel.DropDevice();
        for (int press = 0; press < 2; ++press) {
            dialog->DeliverCommand(ids::kRefreshButton);
            boxesAfterPress.push_back(line.boxes.Boxes().size());
        }
        framesWhileGone = line.panel.RequestLog().size();
        line.panel.RestoreDevice();
        dialog->DeliverCommand(ids::kRefreshButton);
        boxesAfterPress.push_back(line.boxes.Boxes().size());
        static_cast<void>(QTest::qWaitFor(
            [&] { return line.panel.RequestLog().size() >= std::size_t(frames.size()); }, 2000));
        for (const RequestRecord& record : line.panel.RequestLog()) {
            framesAfterReturn << test::ToHex(record.frame);
        }
        dialog->DeliverCommand(ids::kOk);
    };
    if (button == ids::kSetpointButton) {
        WhenModalOpens<CSetpointDlg>([&](CSetpointDlg* dialog) { operate(dialog); });
    } else {
        WhenModalOpens<CRemoteCtrlDlg>([&](CRemoteCtrlDlg* dialog) { operate(dialog); });
    }
    window.DeliverCommand(button);

    QCOMPARE(boxesAfterPress, (std::vector<qsizetype>{1, 2, 2}));
    for (const platform::RecordedMessageBox& box : line.boxes.Boxes()) {
        QCOMPARE(box.icon, platform::MessageIcon::kStop);
        QVERIFY2(box.text.contains(line.Com1()), qPrintable(box.text));
    }
    QCOMPARE(framesWhileGone, std::size_t{0});
    QCOMPARE(framesAfterReturn, frames);
    // The main window takes the device back as usual.
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    QCOMPARE(line.boxes.Boxes().size(), 2);
}

void TestLineFaults::batteryWindowsTakingThePortMidReplyShowTheirCells() {
    // The unit's usual line, paced at 1200 bit/s: a measurement reply is a third of a second
    // on the line, so a battery window opened at a random moment of a poll often takes the
    // port while the main window's reply is still arriving. Its tail must not spoil the
    // window's own reply. The polls are delivered by hand, each followed by the press at a
    // random moment of the span its request and reply take.
    Line line;
    CMonitorDlg& window = line.Open();
    QCOMPARE(window.Port().Settings(), QStringLiteral("1200,m,8,1"));
    line.StopTicks();
    const int cells = CellCountForIndex(window.Settings().cellCountIndex);
    constexpr int kTrials = 20;
    // From the request to the end of the longer reply: 20 ms answer time and 358 ms of reply.
    constexpr int kPollSpanMs = 420;
    QRandomGenerator random(20261222);
    QStringList blank;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int timerId =
            trial % 2 == 0 ? CMonitorDlg::kMeasurementTimer : CMonitorDlg::kStatusTimer;
        const int pressedAfterMs = static_cast<int>(random.bounded(kPollSpanMs));
        window.DeliverTimer(timerId);
        line.StopTicks();
        QTest::qWait(pressedAfterMs);
        QStringList shown;
        WhenModalOpens<CBattery1Dlg>([&](CBattery1Dlg* dialog) {
            // Whether they come is judged below, with every cell.
            static_cast<void>(
                QTest::qWaitFor([&] { return !dialog->CellText(cells).isEmpty(); }, 1500));
            for (int cell = 1; cell <= cells; ++cell) {
                shown << dialog->CellText(cell);
            }
            dialog->DeliverCommand(ids::kOk);
        });
        window.DeliverCommand(ids::kBattery1Button);
        line.StopTicks();
        // In the cycle the next poll comes a second after the main window took the port back;
        // here it comes sooner, but not before the unit has seen the port held again (it looks
        // every 25 ms while no one holds it), so that it answers in its usual time.
        QTest::qWait(100);
        if (shown.size() != cells || shown.contains(QString())) {
            blank << QStringLiteral("%1 poll, pressed after %2 ms")
                         .arg(timerId == CMonitorDlg::kMeasurementTimer ? "measurement" : "status")
                         .arg(pressedAfterMs);
        }
    }
    QVERIFY2(blank.isEmpty(), qPrintable(QStringLiteral("%1 of %2 windows stayed blank: %3")
                                             .arg(blank.size())
                                             .arg(kTrials)
                                             .arg(blank.join(QStringLiteral("; ")))));
    QVERIFY(line.boxes.Boxes().isEmpty());
}

void TestLineFaults::vanishedBarePseudoTerminalWaitsForAButton() {
    // COM1 names the unit's pty itself, no link. Once it has gone, its number may be given to
    // any terminal opened later, so the ticks must not open that name again by themselves.
    // (Devices given by a link are taken back: deviceVanishesWhilePollingAndComesBack.)
    Line line(FastLine());
    CMonitorDlg& window = line.Open();
    QVERIFY2(IsBarePseudoTerminal(line.Com1()), qPrintable(line.Com1()));
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));

    line.panel.DropDevice();
    QTRY_COMPARE(line.boxes.Boxes().size(), 1);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(line.Com1()), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("不会自动重新打开")), qPrintable(box.text));

    // The unit comes back as a new terminal, under whatever number the system gives it; the
    // old name may meanwhile stand for a terminal of some other program.
    const int attempts = window.Port().OpeningAttempts();
    line.panel.RestoreDevice();
    for (int tick = 0; tick < 3; ++tick) {
        window.DeliverTimer(CMonitorDlg::kMeasurementTimer);
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        line.StopTicks();
    }
    QCOMPARE(window.Port().OpeningAttempts(), attempts);
    QVERIFY(!window.Port().PortOpen());
    QCOMPARE(line.boxes.Boxes().size(), 1);

    // A button takes the port back as usual. The operator has given the unit's new name, so
    // that this test never opens a number that may be another program's.
    line.ports.SetDevice(1, QString::fromStdString(line.panel.DevicePath()));
    WhenModalOpens<CSettingsDlg>(
        [](CSettingsDlg* dialog) { dialog->DeliverCommand(ids::kCancel); });
    window.DeliverCommand(ids::kSettingsButton);
    QCOMPARE(window.Port().OpeningAttempts(), attempts + 1);
    QVERIFY(window.Port().PortOpen());
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer, kMeasurementReplyLength));
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

QTEST_MAIN(TestLineFaults)
#include "test_line_faults.moc"
