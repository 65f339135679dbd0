/*
 * Drives the monitor's main window against a simulated unit and checks what goes out on the line,
 * what reaches the controls and what the operator is told. Requests are compared byte for byte in
 * the simulator's log, replies by the texts, colours and signals of the window. Polling alternates
 * between a measurement and a status timer, and many cases deliver those ticks themselves instead
 * of waiting for them. Modal windows are handled by a callback set with WhenModalOpens before the
 * command that opens them. Replies arrive after the tick that asked for them, so the display is
 * mostly read through a retrying wait.
 */
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "app/about_dialog.h"
#include "app/monitor_dialog.h"
#include "app/settings_dialog.h"
#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "platform/system_menu.h"
#include "records/record_windows.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "support/hex.h"
#include "support/modal.h"
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::ToHex;
using lumacor::test::WhenModalOpens;

namespace {

QString Hex(const RequestFrame& frame) {
    return ToHex(frame);
}

// The simulated unit on a pty standing for COM1, a recorder for the boxes, and a main window
// that is opened (its initialisation runs) but whose timers tests drive by hand where time
// adds nothing.
struct Fixture {
    // The unit is started before its device path is read, and the path stands in ports before
    // show(), because showing the window already opens the port.
    explicit Fixture(SimulatorOptions options = {}) : panel(std::move(options)) {
        panel.Start();
        ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
        window.show();
    }

    // Delivers a tick and waits until the unit has answered and the reply is decoded.
    bool Poll(int timerId) {
        // The count is taken before the tick, so a request that arrives at once is not missed:
        // with one request logged, the wait is for two. False means that none came within two
        // seconds. Callers that read the display wait for the text as well.
        const std::size_t before = panel.RequestLog().size();
        window.DeliverTimer(timerId);
        return panel.WaitForRequests(before + 1, 2s);
    }

    QString Shown(int id) const { return window.ControlText(id); }

    // Members are destroyed in reverse order: the window goes first, while the ports it points to
    // and the unit behind them still exist. The recorder is made first and goes last, so it covers
    // the window's whole life.
    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel;
    ComPorts ports;
    CMonitorDlg window{WindowContext{.ports = &ports}};
};

// A field the decoder left out gives a marker instead of an empty string. An empty control would
// otherwise compare equal to a missing field and hide the difference.
QString ExpectedText(const FieldTexts& texts, int id) {
    for (const FieldText& field : texts) {
        if (field.controlId == id) {
            return QString::fromStdString(field.text);
        }
    }
    return QStringLiteral("<not written>");
}

}  // namespace

// Qt Test runs the slots in the order declared, after initTestCase. Each builds its own simulator
// and window, so apart from the registered strings nothing carries over from one to the next. A
// slot ending in _data supplies the rows for the slot of the same name.
class TestMonitorDialog : public QObject {
    Q_OBJECT

  private slots:
    // The string table is registered once, ahead of the first window.
    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }

    void opensEmptyWithFocusOnRemoteControl();
    void firstPollsAlternateOncePerSecond();
    void tickSendsAddressedRequestAndSwapsTimers();
    void polledRepliesReachTheControls();
    void unchangedReplyLeavesTheWindowAlone();
    void damagedRepliesLeaveTheDisplayAlone();
    void settingsAddressTakesEffectInNextPoll();
    void settingsCancelStillReopensPort();
    void settingsDialogRefusesAddressOutOfRange();
    void pollingGoesOnBehindSettingsOpenedInPhaseTwo();
    void bitRateAndCellCountReachLaterWindows();
    void secondBatteryWithOneGroupOnlyWarns();
    void subWindowHoldsThePortAlone();
    void aboutBoxFromSystemCommand();
    void contextMenuShowsKeysAndAlarmSound();
    void escapeAndEnterClose();
    void staleMarkingFollowsEachKindOfReply_data();
    void staleMarkingFollowsEachKindOfReply();
    void everyShownFieldFollowsOneKindOfReply();
    void missingDeviceIsReportedOnceAndPollingResumes();
};

void TestMonitorDialog::opensEmptyWithFocusOnRemoteControl() {
    Fixture f;
    // Both the text the window keeps for a field and the text its control displays must be empty,
    // and a failure names the control id.
    for (const auto& [id, text] : f.window.Texts().All()) {
        QVERIFY2(text.isEmpty(), qPrintable(QString::number(id)));
        QVERIFY2(f.Shown(id).isEmpty(), qPrintable(QString::number(id)));
    }
    // The loop above would pass on an empty collection, so the number of fields is pinned too. A
    // field added to the window needs this count raised.
    QCOMPARE(f.window.Texts().All().size(), std::size_t{22});
    QCOMPARE(f.window.focusWidget(), f.window.Control(ids::kRemoteControlButton));
    // A window of the task bar, transient for nothing.
    QCOMPARE(f.window.windowType(), Qt::Window);
    // windowHandle() is null until the native window exists, so this line depends on show() having
    // run in the fixture.
    QCOMPARE(f.window.windowHandle()->transientParent(), nullptr);
    QVERIFY(f.window.Port().PortOpen());
    // Only the measurement timer runs at first, which makes the first request a measurement poll.
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    QVERIFY(f.boxes.Boxes().isEmpty());
}

void TestMonitorDialog::firstPollsAlternateOncePerSecond() {
    Fixture f;
    const auto opened = std::chrono::steady_clock::now();
    // At one poll a second the third request is due after about three seconds, so four leave a
    // second to spare.
    QTRY_VERIFY_WITH_TIMEOUT(f.panel.RequestLog().size() >= 3, 4000);
    const auto log = f.panel.RequestLog();
    // The first byte is the unit's address and the last two change with it. Compare the frames for
    // address 2 in settingsAddressTakesEffectInNextPoll, where the bytes between stay the same.
    QCOMPARE(Hex(log[0].frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));
    QCOMPARE(Hex(log[1].frame), QStringLiteral("01 02 01 00 00 10 78 3A"));
    QCOMPARE(Hex(log[2].frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));
    const auto first =
        std::chrono::duration_cast<std::chrono::milliseconds>(log[0].received - opened);
    // The clock is read after the fixture has shown the window, so the timer already had a head
    // start. The limit therefore lies a little below the full second.
    QVERIFY2(first >= 900ms, qPrintable(QString::number(first.count())));
    // Two gaps are measured, request 0 to 1 and request 1 to 2, so both directions of the
    // alternation are held to the period.
    for (std::size_t i = 1; i < 3; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(log[i].received -
                                                                               log[i - 1].received);
        QVERIFY2(gap >= 950ms, qPrintable(QString::number(gap.count())));
    }
}

void TestMonitorDialog::tickSendsAddressedRequestAndSwapsTimers() {
    Fixture f;
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    // A tick stops its own timer and starts the other, so exactly one is pending after each poll.
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    const auto log = f.panel.RequestLog();
    QCOMPARE(Hex(log.at(0).frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));
    QCOMPARE(Hex(log.at(1).frame), QStringLiteral("01 02 01 00 00 10 78 3A"));

    // Any other id changes nothing.
    f.window.DeliverTimer(3);
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    // Two requests are logged by now and a third must not come. The wait is far shorter than the
    // poll period, so the tick of the pending timer does not fall into it.
    QVERIFY(!f.panel.WaitForRequests(3, 200ms));
}

void TestMonitorDialog::polledRepliesReachTheControls() {
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    Fixture f(options);
    f.panel.EditModel([](PanelModel& model) {
        model.Measurements().temperature = 27;
        model.Measurements().sections[0].batteryCurrentTenths = -12;
        model.SetModuleFault(2, true);
    });
    // A copy taken after the edit and before any poll. It serves for the status reply only, as a
    // measurement read alters the live model.
    const PanelModel model = f.panel.Model();
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QTRY_VERIFY(!f.Shown(ids::kAlarmList).isEmpty());
    // The expected texts come from the same decoder the application has, which checks the way from
    // the line to the control. The literal texts that follow check the decoding itself.
    const FieldTexts status = DecodeStatusReply(model.StatusReply(1), f.window.Settings());
    QCOMPARE(f.window.Texts().Text(ids::kAlarmList), ExpectedText(status, ids::kAlarmList));
    QVERIFY(f.window.Texts().Text(ids::kAlarmList).contains(QStringLiteral("2#模块故障")));
    QCOMPARE(f.Shown(ids::kAcLine1State), QStringLiteral("工作"));
    QCOMPARE(f.Shown(ids::kSection1ChargeState), QStringLiteral("浮充"));

    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    QTRY_VERIFY(!f.Shown(ids::kAmbientTemperature).isEmpty());
    // The model drifts at each measurement read; what it holds now is what it just sent.
    const FieldTexts measurement =
        DecodeMeasurementReply(f.panel.Model().MeasurementReply(1), f.window.Settings());
    // Every field the decoder yields is compared, so a field added to the decoder is covered here
    // without a change.
    for (const FieldText& field : measurement) {
        QCOMPARE(f.Shown(field.controlId), QString::fromStdString(field.text));
    }
    // The model was given -12 tenths, that is -1.2. The digits were compared in the loop above, so
    // here only the sign has to survive.
    QVERIFY(f.Shown(ids::kSection1BatteryCurrent).startsWith(QLatin1Char('-')));

    // A screen reader hears the value itself, with the field's caption and section beside it.
    QAccessibleInterface* current =
        QAccessible::queryAccessibleInterface(f.window.Control(ids::kSection1BatteryCurrent));
    // The query may return null, and the lines below dereference the result.
    QVERIFY(current);
    QCOMPARE(current->text(QAccessible::Name), f.Shown(ids::kSection1BatteryCurrent));
    QCOMPARE(current->text(QAccessible::Description),
             QStringLiteral("直流参数 一段 电池电流（安）"));
    // Line 2 and section 2 are not fitted with the initial settings.
    QVERIFY(f.Shown(ids::kLine2PhaseA).isEmpty());
    QVERIFY(f.Shown(ids::kSection2BatteryVoltage).isEmpty());
}

// A reply the same as the last of its kind would change nothing on the window: its thread is
// not woken for it. One that changes is shown, and so is the next measurement reply.
void TestMonitorDialog::unchangedReplyLeavesTheWindowAlone() {
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    Fixture f(options);
    QList<qsizetype> handed;  // the length of each reply handed to the window
    // The window is the context object, so the lambda runs in the window's thread even if the
    // signal is emitted in another, and the list needs no lock.
    connect(&f.window.Acquisition(), &PanelAcquisition::replyReceived, &f.window,
            [&](const QByteArray& frame) { handed << frame.size(); });
    const qsizetype status = kStatusReplyLength;
    const qsizetype measurement = kMeasurementReplyLength;
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QTRY_COMPARE(handed.size(), 1);
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));  // the same reply again
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    // The measurement reply marks the end of the wait. Had the repeated status reply been handed
    // on, it would stand second in the list and the comparison below would fail.
    QTRY_COMPARE(handed.size(), 2);
    QCOMPARE(handed, (QList<qsizetype>{status, measurement}));

    f.panel.EditModel([](PanelModel& model) { model.SetModuleFault(2, true); });
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QTRY_VERIFY(f.Shown(ids::kAlarmList).contains(QStringLiteral("2#模块故障")));
    // This brings the unit back to its first state, but the reply is still shown: it is compared
    // with the last one of its kind, not with any earlier one. The expected list therefore ends
    // with two more status entries.
    f.panel.EditModel([](PanelModel& model) { model.SetModuleFault(2, false); });
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QTRY_VERIFY(!f.Shown(ids::kAlarmList).contains(QStringLiteral("2#模块故障")));
    QCOMPARE(handed, (QList<qsizetype>{status, measurement, status, status}));
}

void TestMonitorDialog::damagedRepliesLeaveTheDisplayAlone() {
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    Fixture f(options);
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    QTRY_VERIFY(!f.Shown(ids::kAmbientTemperature).isEmpty());
    const QString shown = f.Shown(ids::kAmbientTemperature);

    // The current faults are read, changed and set again, so the zero answer delay chosen above
    // stays in force.
    SimulatorFaults faults = f.panel.Faults();
    // One in every one, so each reply from here on carries a bad check value.
    faults.badCrcEvery = 1;
    f.panel.SetFaults(faults);
    // The value has to differ from the one on display, or a damaged reply taken as good would go
    // unnoticed.
    f.panel.EditModel([](PanelModel& model) { model.Measurements().temperature = 99; });
    QVERIFY(f.Poll(CMonitorDlg::kStatusTimer));
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    QTRY_COMPARE(f.window.Buffer().ReceivedCount(), kMeasurementReplyLength);
    // The full length has arrived at this point. The extra 50 ms give a wrongly accepted reply
    // time to reach the controls before they are read.
    QTest::qWait(50);
    QCOMPARE(f.Shown(ids::kAmbientTemperature), shown);
    // No intact status reply ever came in this run, so the list must still be as empty as at the
    // start.
    QVERIFY(f.Shown(ids::kAlarmList).isEmpty());
}

void TestMonitorDialog::settingsAddressTakesEffectInNextPoll() {
    Fixture f;
    // The callback has to be in place before DeliverCommand, which returns only when the dialog
    // has closed. The dialog is therefore filled in and confirmed from inside its own modal loop.
    WhenModalOpens<CSettingsDlg>([](CSettingsDlg* dialog) {
        dialog->SetControlText(ids::kAddressEdit, QStringLiteral("2"));
        dialog->DeliverCommand(ids::kOk);
    });
    f.window.DeliverCommand(ids::kSettingsButton);
    // The address is kept both as a number for the frames and as the text typed, and OK must
    // update the two together.
    QCOMPARE(f.window.Settings().address, std::uint8_t{2});
    QCOMPARE(f.window.Settings().addressText, std::string("2"));
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));

    f.panel.ClearRequestLog();
    // Both ticks are delivered without waiting for a reply in between, and both requests must
    // still go out, in this order.
    f.window.DeliverTimer(CMonitorDlg::kMeasurementTimer);
    f.window.DeliverTimer(CMonitorDlg::kStatusTimer);
    QVERIFY(f.panel.WaitForRequests(2, 2s));
    const auto log = f.panel.RequestLog();
    QCOMPARE(Hex(log[0].frame), QStringLiteral("02 03 00 00 00 22 C5 E0"));
    QCOMPARE(Hex(log[1].frame), QStringLiteral("02 02 01 00 00 10 78 09"));
}

void TestMonitorDialog::settingsCancelStillReopensPort() {
    Fixture f;
    // A copy, so that the whole settings object can be compared after the dialog is gone.
    const SessionSettings before = f.window.Settings();
    QStringList shownWhenOpened;
    WhenModalOpens<CSettingsDlg>([&](CSettingsDlg* dialog) {
        for (int id : {ids::kAddressEdit, ids::kBaudList, ids::kAcSupplyList,
                       ids::kBatteryGroupList, ids::kCellCountList}) {
            shownWhenOpened << dialog->ControlText(id);
        }
        // A changed field followed by Cancel shows that the edit is dropped. Without it the
        // comparison of settings would prove nothing.
        dialog->SetControlText(ids::kAddressEdit, QStringLiteral("9"));
        dialog->DeliverCommand(ids::kCancel);
    });
    f.window.DeliverCommand(ids::kSettingsButton);
    // The texts stand in the order of the ids in the loop above and are the initial settings.
    QCOMPARE(shownWhenOpened, (QStringList{"1", "1200", "第一路", "一", "18节"}));
    QCOMPARE(f.window.Settings(), before);
    QVERIFY(f.window.Port().PortOpen());
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
}

void TestMonitorDialog::settingsDialogRefusesAddressOutOfRange() {
    Fixture f;
    QStringList boxes;
    WhenModalOpens<CSettingsDlg>([&](CSettingsDlg* dialog) {
        // One text above the range and one with no number at all. Each is refused with a box and
        // leaves the dialog open for the next attempt.
        for (const char* text : {"300", ""}) {
            dialog->SetControlText(ids::kAddressEdit, QString::fromLatin1(text));
            dialog->DeliverCommand(ids::kOk);
        }
        QVERIFY(dialog->isVisible());
        dialog->SetControlText(ids::kAddressEdit, QStringLiteral("007"));
        dialog->DeliverCommand(ids::kOk);
    });
    f.window.DeliverCommand(ids::kSettingsButton);
    // Exactly two boxes for three attempts, so "007" was accepted without a warning.
    QCOMPARE(f.boxes.Texts(),
             (QStringList{"通讯地址设置范围为：0－－255!", "通讯地址设置范围为：0－－255!"}));
    QCOMPARE(f.window.Settings().address, std::uint8_t{7});
    // Leading zeros survive in the text, while the number used for polling is plain 7.
    QCOMPARE(f.window.Settings().addressText, std::string("007"));
}

void TestMonitorDialog::pollingGoesOnBehindSettingsOpenedInPhaseTwo() {
    Fixture f;
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));  // now timer 2 is pending
    f.panel.ClearRequestLog();
    std::vector<RequestRecord> duringDialog;
    WhenModalOpens<CSettingsDlg>([&](CSettingsDlg* dialog) {
        QTest::qWait(2300);  // the dialog stays open over two poll periods
        // The log is copied while the dialog is still open, since polls after it closes would mix
        // in. With ticks about one and two seconds after opening, 2.3 seconds catch two and stop
        // short of the third.
        duringDialog = f.panel.RequestLog();
        dialog->DeliverCommand(ids::kCancel);
    });
    f.window.DeliverCommand(ids::kSettingsButton);
    QCOMPARE(duringDialog.size(), std::size_t{2});
    // The status poll comes first because the status timer was the pending one when the dialog
    // opened.
    QCOMPARE(Hex(duringDialog[0].frame), QStringLiteral("01 02 01 00 00 10 78 3A"));
    QCOMPARE(Hex(duringDialog[1].frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));

    // Afterwards both timers may be pending for a moment; they fall back into one alternation.
    f.panel.ClearRequestLog();
    QTest::qWait(2300);
    const auto after = f.panel.RequestLog();
    QCOMPARE(after.size(), std::size_t{2});
    // Which kind comes first is left open. Two requests of different kinds in 2.3 seconds are
    // enough to show a single alternation instead of two timers running side by side.
    QVERIFY(Hex(after[0].frame) != Hex(after[1].frame));
}

void TestMonitorDialog::bitRateAndCellCountReachLaterWindows() {
    Fixture f;
    WhenModalOpens<CSettingsDlg>([](CSettingsDlg* dialog) {
        // These are positions in the lists, not values: position 3 gives the 9600 checked below.
        // The second battery group has to be chosen as well, or the second battery button would
        // only warn.
        dialog->ControlAs<QComboBox>(ids::kBaudList)->setCurrentIndex(3);
        dialog->ControlAs<QComboBox>(ids::kBatteryGroupList)->setCurrentIndex(1);
        dialog->ControlAs<QComboBox>(ids::kCellCountList)->setCurrentIndex(2);
        dialog->DeliverCommand(ids::kOk);
    });
    f.window.DeliverCommand(ids::kSettingsButton);
    QCOMPARE(f.window.Port().Settings(), QStringLiteral("9600,m,8,1"));

    QString windowSettings;
    QStringList cells;
    WhenModalOpens<CBattery2Dlg>([&](CBattery2Dlg* dialog) {
        windowSettings = dialog->Port().Settings();
        // The texts are collected only once the highest cell has one, so that the loop does not
        // read a window still waiting for its reply.
        QTRY_VERIFY(!dialog->CellText(19).isEmpty());
        for (int n = 1; n <= 19; ++n) {
            cells << dialog->CellText(n);
        }
        dialog->DeliverCommand(ids::kOk);
    });
    f.window.DeliverCommand(ids::kBattery2Button);
    QCOMPARE(windowSettings, QStringLiteral("9600,m,8,1"));
    QCOMPARE(cells.size(), 19);
    QVERIFY(!cells.contains(QString()));
    // The main window's port must come back with the chosen rate after the battery window has used
    // the line.
    QCOMPARE(f.window.Port().Settings(), QStringLiteral("9600,m,8,1"));
    QVERIFY(f.boxes.Boxes().isEmpty());
}

void TestMonitorDialog::secondBatteryWithOneGroupOnlyWarns() {
    Fixture f;
    // This poll leaves the status timer pending. A sub-window that opened and closed would restart
    // the measurement timer instead, so the timer checks at the end show that the command returned
    // before touching the line.
    QVERIFY(f.Poll(CMonitorDlg::kMeasurementTimer));
    f.window.DeliverCommand(ids::kBattery2Button);
    QCOMPARE(f.boxes.Texts(), QStringList{QStringLiteral("第二组电池无效!")});
    QCOMPARE(f.boxes.Boxes().first().icon, platform::MessageIcon::kExclamation);
    QVERIFY(f.window.Port().PortOpen());
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
}

void TestMonitorDialog::subWindowHoldsThePortAlone() {
    Fixture f;
    bool mainPortClosedMeanwhile = false;
    bool timersStoppedMeanwhile = false;
    WhenModalOpens<CBattery1Dlg>([&](CBattery1Dlg* dialog) {
        // Port and timers are read inside the callback, because both are restored by the time
        // DeliverCommand returns.
        mainPortClosedMeanwhile = !f.window.Port().PortOpen();
        timersStoppedMeanwhile = !f.window.IsTimerActive(1) && !f.window.IsTimerActive(2);
        // The window's request goes out from its own loop, once the line is quiet.
        static_cast<void>(QTest::qWaitFor([&] { return !f.panel.RequestLog().empty(); }, 2000));
        // The dialog is closed whether or not a request came in, since the command below cannot
        // return while it is open.
        dialog->DeliverCommand(ids::kOk);
    });
    f.window.DeliverCommand(ids::kBattery1Button);
    QVERIFY(mainPortClosedMeanwhile);
    QVERIFY(timersStoppedMeanwhile);
    // This is the first entry of the log, so the main window sent nothing before it gave up the
    // port.
    QCOMPARE(Hex(f.panel.RequestLog().at(0).frame), QStringLiteral("01 04 00 00 00 13 B1 C7"));
    QVERIFY(f.window.Port().PortOpen());
    // Polling restarts with the measurement timer, whichever was pending before.
    QVERIFY(f.window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    QVERIFY(!f.window.IsTimerActive(CMonitorDlg::kStatusTimer));
    QVERIFY(f.boxes.Boxes().isEmpty());
}

void TestMonitorDialog::aboutBoxFromSystemCommand() {
    Fixture f;
    const auto& entries = f.window.SystemMenuEntries().Entries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.first().commandId, ids::kAboutCommand);
    QCOMPARE(entries.first().text, QStringLiteral("关于 Lumacor"));
    // The low four bits of a system command do not count: 0x10, 0x11 and 0x1F all open the box,
    // while 0x20 differs above them and is reported as not handled.
    for (int id : {0x10, 0x11, 0x1F}) {
        QString caption;
        bool closeBox = false;
        WhenModalOpens<CAboutDlg>([&](CAboutDlg* about) {
            // Title and flags are copied while the dialog exists, as it may be gone once the
            // command returns. The title has no space, unlike the menu entry.
            caption = about->windowTitle();
            closeBox = about->windowFlags().testFlag(Qt::WindowCloseButtonHint);
            about->DeliverCommand(ids::kOk);
        });
        QVERIFY(f.window.DeliverSysCommand(id));
        QCOMPARE(caption, QStringLiteral("关于Lumacor"));
        QVERIFY(closeBox);
    }
    QVERIFY(!f.window.DeliverSysCommand(0x20));
}

namespace {

// The entries of the context menu as it opens now.
QList<QAction*> ContextMenuEntries(CMonitorDlg& window) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            window.mapToGlobal(QPoint(5, 5)));
    // The event is handled before sendEvent returns, and opening the menu must not block, since it
    // is read and closed right here.
    QApplication::sendEvent(&window, &event);
    QList<QAction*> entries;
    // With no menu open the result is an empty list, so callers that take last() rely on the menu
    // having opened.
    if (QMenu* menu = window.SystemMenuEntries().OpenMenu()) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                entries.append(action);
            }
        }
        // Callers still read and trigger the actions after this, so the actions must outlive the
        // closing of the menu. A changed check mark is seen only through a new call.
        menu->close();
    }
    return entries;
}

}  // namespace

// Each entry shows the keys that do the same, and exactly the keys the window answers to; the
// alarm sound entry is checked while the sound is off.
void TestMonitorDialog::contextMenuShowsKeysAndAlarmSound() {
    // Put together by hand and not with Fixture, because this window also needs the record
    // windows, set before it is shown.
    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel;
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    // Declared ahead of the window and the record windows, so the folder is removed only after
    // both are gone.
    QTemporaryDir folder;
    history::StoreLocation location;
    location.path = folder.filePath(QStringLiteral("record.sqlite"));
    CMonitorDlg window({.ports = &ports});
    RecordWindows windows(location, &window);
    window.SetRecordWindows(&windows);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QList<QAction*> entries = ContextMenuEntries(window);
    QStringList texts;
    QStringList shownKeys;
    for (const QAction* action : entries) {
        texts.append(action->text());
        // An entry carries its key after a tab: "历史曲线…\tCtrl+T" yields "Ctrl+T". Entries without a
        // tab have no key and are skipped.
        if (action->text().contains(QLatin1Char('\t'))) {
            shownKeys.append(action->text().section(QLatin1Char('\t'), 1));
        }
    }
    QCOMPARE(texts,
             (QStringList{QStringLiteral("关于 Lumacor"), QStringLiteral("历史曲线…\tCtrl+T"),
                          QStringLiteral("事件记录…\tCtrl+E"),
                          QStringLiteral("确认全部报警\tCtrl+K"), QStringLiteral("报警静音")}));
    QStringList installedKeys;
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        installedKeys.append(shortcut->key().toString(QKeySequence::NativeText));
    }
    // The menu and findChildren list the keys in different orders, so both are sorted. The
    // comparison then fails for a shortcut the menu does not show as well as for a shown key that
    // nothing answers to.
    installedKeys.sort();
    shownKeys.sort();
    QCOMPARE(shownKeys, installedKeys);

    const auto muted = [&window] {
        return window.InAlarms([](AlarmAnnunciation& alarms) { return alarms.Muted(); });
    };
    QVERIFY(entries.last()->isCheckable());
    QVERIFY(!entries.last()->isChecked());
    QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAlarmSoundCommand));
    QVERIFY(muted());
    QVERIFY(ContextMenuEntries(window).last()->isChecked());
    // Chosen from the menu: the sound comes back, and the mark goes with the next opening.
    ContextMenuEntries(window).last()->trigger();
    // Triggering the action may take effect only after a return to the event loop, so this is
    // retried, unlike the direct command above.
    QTRY_VERIFY(!muted());
    QVERIFY(!ContextMenuEntries(window).last()->isChecked());

    // The acknowledge entry does what Ctrl+K does.
    std::vector<std::uint8_t> alarm(kStatusReplyLength, 0);
    alarm[3] = 0x10;  // control-bus over-voltage
    // The reply is given straight to the alarms, so no poll is needed and the state does not
    // depend on the simulator.
    window.InAlarms(
        [&](AlarmAnnunciation& alarms) { alarms.OnStatusReply(alarm, window.Settings()); });
    const auto state = [&window] {
        return window.InAlarms(
            [](AlarmAnnunciation& alarms) { return alarms.States().StateOf(0x0310); });
    };
    // The alarm must not count as acknowledged yet, or the check after the command would pass
    // without it having done anything.
    QVERIFY(state() != AlarmState::kAcknowledged);
    QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAcknowledgeCommand));
    QCOMPARE(state(), AlarmState::kAcknowledged);
}

void TestMonitorDialog::escapeAndEnterClose() {
    {
        // Right after the start, Enter presses the focused button: remote control.
        Fixture f;
        // Set only in the callback, so it tells that the key press really opened the window and
        // not merely that nothing failed.
        bool opened = false;
        WhenModalOpens<CRemoteCtrlDlg>([&](CRemoteCtrlDlg* dialog) {
            opened = true;
            dialog->DeliverCommand(ids::kOk);
        });
        QTest::keyClick(f.window.focusWidget(), Qt::Key_Return);
        QVERIFY(opened);
        QVERIFY(f.window.isVisible());
    }
    {
        Fixture f;
        QTest::keyClick(&f.window, Qt::Key_Escape);
        QVERIFY(!f.window.isVisible());
    }
    {
        Fixture f;
        // Enter goes to whatever has the focus. On the alarm list there is no button to press, so
        // the key closes the window.
        f.window.Control(ids::kAlarmList)->setFocus();
        QTest::keyClick(f.window.Control(ids::kAlarmList), Qt::Key_Return);
        QVERIFY(!f.window.isVisible());
    }
}

void TestMonitorDialog::staleMarkingFollowsEachKindOfReply_data() {
    QTest::addColumn<ReplyKind>("missing");
    QTest::newRow("measurement replies missing") << ReplyKind::kMeasurement;
    QTest::newRow("status replies missing") << ReplyKind::kStatus;
}

// One count for every reply kept the measured values black as long as status replies came, and
// never greyed the alarm list. Each kind now follows its own replies only.
void TestMonitorDialog::staleMarkingFollowsEachKindOfReply() {
    QFETCH(ReplyKind, missing);
    const ReplyKind other =
        missing == ReplyKind::kMeasurement ? ReplyKind::kStatus : ReplyKind::kMeasurement;
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    Fixture f(options);
    // Attached before the first poll, so the counts below cover every change since the start.
    QSignalSpy changes(&f.window, &CMonitorDlg::replyFreshnessChanged);
    const auto kindOf = [](int timer) {
        return timer == CMonitorDlg::kMeasurementTimer ? ReplyKind::kMeasurement
                                                       : ReplyKind::kStatus;
    };
    // Polls in turn; only the replies of the missing kind are held back by the unit.
    int timer = CMonitorDlg::kMeasurementTimer;
    const auto poll = [&](bool hold) {
        SimulatorFaults faults = f.panel.Faults();
        // The faults are set anew for each poll, since the silence must cover only the turn of the
        // missing kind. A silent unit still logs the request, so Poll succeeds either way.
        faults.silent = hold && kindOf(timer) == missing;
        f.panel.SetFaults(faults);
        const bool answered = !faults.silent;
        const std::size_t length =
            timer == CMonitorDlg::kMeasurementTimer ? kMeasurementReplyLength : kStatusReplyLength;
        if (!f.Poll(timer)) {
            return false;
        }
        // The turn passes on only after a successful poll. The length above was chosen before
        // this, for the kind just asked.
        timer = timer == CMonitorDlg::kMeasurementTimer ? CMonitorDlg::kStatusTimer
                                                        : CMonitorDlg::kMeasurementTimer;
        // A poll held back has no reply to wait for. Otherwise the buffer must reach the exact
        // length of this kind before the next poll.
        return !answered ||
               QTest::qWaitFor([&] { return f.window.Buffer().Bytes().size() == length; }, 2000);
    };
    QVERIFY(poll(false));
    QVERIFY(poll(false));
    QVERIFY(!f.Shown(ids::kAmbientTemperature).isEmpty());
    const QString alarms = f.Shown(ids::kAlarmList);
    // Taken while every value is fresh, as the reference for both the greyed and the restored
    // fields.
    const QColor black =
        f.window.Control(ids::kAmbientTemperature)->palette().color(QPalette::Text);

    // The first miss is noticed when the next poll goes out, the second a round later.
    int misses = 0;
    // With measurements missing, the loop polls measurement, status, measurement. With status
    // missing it takes four polls, as the measurement turn comes first. Nothing may be marked
    // before each of them.
    while (misses < 2) {
        QVERIFY(!f.window.ShowsStaleValues());
        misses += kindOf(timer) == missing ? 1 : 0;
        QVERIFY(poll(true));
    }
    QVERIFY(poll(true));
    QVERIFY(f.window.ShowsStale(missing));
    QVERIFY(!f.window.ShowsStale(other));
    // One signal for the whole kind, not one for each field or each miss.
    QCOMPARE(changes.size(), 1);
    const auto lost = changes.at(0).at(0).value<FreshnessChange>();
    QCOMPARE(lost, (FreshnessChange{missing, true, true}));
    for (const int id : FieldsOf(missing)) {
        QVERIFY2(f.window.Control(id)->palette().color(QPalette::Text) != black,
                 qPrintable(QString::number(id)));
    }
    for (const int id : FieldsOf(other)) {
        QVERIFY2(f.window.Control(id)->palette().color(QPalette::Text) == black,
                 qPrintable(QString::number(id)));
    }
    // Greyed, the alarm list still holds its text and lets the operator select and copy it.
    auto* list = qobject_cast<QPlainTextEdit*>(f.window.Control(ids::kAlarmList));
    QVERIFY(list);
    QVERIFY(!alarms.isEmpty());
    QCOMPARE(f.Shown(ids::kAlarmList), alarms);
    QVERIFY(list->isEnabled());
    QVERIFY(list->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The next intact reply of the missing kind restores its fields.
    while (kindOf(timer) != missing) {
        QVERIFY(poll(false));
    }
    QVERIFY(poll(false));
    QVERIFY(!f.window.ShowsStaleValues());
    QCOMPARE(changes.size(), 2);
    // Against the first change only the second member differs: true when the replies were lost,
    // false now that they are back.
    QCOMPARE(changes.at(1).at(0).value<FreshnessChange>(), (FreshnessChange{missing, false, true}));
    for (const int id : FieldsOf(missing)) {
        QCOMPARE(f.window.Control(id)->palette().color(QPalette::Text), black);
    }
}

void TestMonitorDialog::everyShownFieldFollowsOneKindOfReply() {
    Fixture f;
    for (const auto& [id, text] : f.window.Texts().All()) {
        // A count of 0 would be a field that never greys, 2 one that greys when either kind is
        // missing.
        int kinds = 0;
        for (const ReplyKind kind : kReplyKinds) {
            const std::span<const int> fields = FieldsOf(kind);
            kinds += static_cast<int>(std::count(fields.begin(), fields.end(), id));
        }
        QVERIFY2(kinds == 1, qPrintable(QString::number(id)));
    }
}

void TestMonitorDialog::missingDeviceIsReportedOnceAndPollingResumes() {
    QTemporaryDir directory;
    SimulatorOptions options;
    // The port is given a link in a temporary folder, so its name stays the same while the device
    // behind it is dropped and restored.
    options.linkPath = directory.filePath(QStringLiteral("panel")).toStdString();
    options.faults.answerDelay = 0ms;
    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel(options);
    panel.Start();
    panel.DropDevice();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(options.linkPath));

    CMonitorDlg window({.ports = &ports});
    window.show();
    // Showing the window tries the port at once, so the report is there before any tick.
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes().first().icon, platform::MessageIcon::kStop);
    QVERIFY(boxes.Texts().first().contains(QString::fromStdString(options.linkPath)));
    // The timer runs although the port could not be opened. Without that, polling could not resume
    // by itself.
    QVERIFY(window.IsTimerActive(CMonitorDlg::kMeasurementTimer));
    for (int tick = 0; tick < 4; ++tick) {
        // Timer ids 1, 2, 1, 2: each tick finds the device still missing and must not add another
        // box.
        window.DeliverTimer(tick % 2 == 0 ? 1 : 2);
    }
    QCOMPARE(boxes.Boxes().size(), 1);

    panel.RestoreDevice();
    window.DeliverTimer(1);
    // No request could reach the unit before, so the first one in the log proves that a single
    // tick opened the port again and polled.
    QVERIFY(panel.WaitForRequests(1, 2s));
    QTRY_VERIFY(!window.ControlText(ids::kAmbientTemperature).isEmpty());
    QCOMPARE(boxes.Boxes().size(), 1);
}

QTEST_MAIN(TestMonitorDialog)
#include "test_monitor_dialog.moc"
