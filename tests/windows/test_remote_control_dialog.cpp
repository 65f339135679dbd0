/*
 * Drives the remote-control window against a simulated unit and checks the two commands that one
 * press of the refresh button sends: the module switch, then the charge mode of the battery group.
 * The tests compare both the frames received and the unit's resulting state. One test leaves the
 * window at its defaults, one sets everything from the keyboard, and one quits the application
 * between the two commands. The handler pauses about a second between them while events are still
 * delivered, which is what lets the quit reach it.
 */
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "platform/message_box.h"
#include "resources/resource_ids.h"
#include "tests/windows/sim_on_com1.h"
#include "windows/remote_control_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using platform::ScopedMessageBoxRecorder;
using test::SimOnCom1;

namespace {

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

// Names count from 1 and list positions from 0, so module 15 is at index 14.
QStringList ModuleNames() {
    QStringList names;
    for (int module = 1; module <= 15; ++module) {
        names << QStringLiteral("模块%1").arg(module);
    }
    return names;
}

// Sets address and speed before showing the window, as the caller gets it already open. It keeps
// the window as a member, so the window closes with the test's scope, before cleanup() releases
// the simulator.
struct OpenWindow {
    explicit OpenWindow(const WindowContext& context) : dialog(context) {
        dialog.SetAddress(1);
        dialog.SetBaudIndex(test::kFastBaudIndex);
        dialog.show();
    }
    QComboBox* List(int id) const { return dialog.ControlAs<QComboBox>(id); }
    bool Checked(int id) const { return dialog.ControlAs<QRadioButton>(id)->isChecked(); }

    CRemoteCtrlDlg dialog;
};

// Sends the key to whatever has the focus, so the test follows the tab order as a user would.
// focusWidget() is null while no window is active, so wait for activation before the first call.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

}  // namespace

class TestRemoteControlDialog : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void freshWindowSendsModuleThenBattery();
    void keyboardOnlySwitchesModule15OffAndGroup2ToEqualise();
    void endingDuringThePauseLeavesTheSecondCommandUnsent();

  private:
    std::unique_ptr<SimOnCom1> sim_;
    std::unique_ptr<ScopedMessageBoxRecorder> boxes_;
};

void TestRemoteControlDialog::init() {
    sim_ = std::make_unique<SimOnCom1>();
    boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
}

void TestRemoteControlDialog::cleanup() {
    boxes_.reset();
    sim_.reset();
}

void TestRemoteControlDialog::freshWindowSendsModuleThenBattery() {
    (*sim_)->EditModel([](PanelModel& model) {
        // Starts the unit in the opposite of the window's defaults, so that both commands have to
        // change something for the final checks to pass.
        model.SetModuleOn(1, false);
        model.SetEqualising(BatteryGroup::kGroup1, true);
    });
    OpenWindow window(sim_->Context());
    // Each list holds its items once, in order, with the first selected.
    QCOMPARE(Items(window.List(ids::kBatteryList)),
             (QStringList{QStringLiteral("一组电池"), QStringLiteral("二组电池")}));
    QCOMPARE(Items(window.List(ids::kModuleList)), ModuleNames());
    QCOMPARE(window.List(ids::kBatteryList)->currentIndex(), 0);
    QCOMPARE(window.List(ids::kModuleList)->currentIndex(), 0);
    QVERIFY(window.Checked(ids::kFloatRadio) && !window.Checked(ids::kEqualiseRadio));
    QVERIFY(window.Checked(ids::kSwitchOnRadio) && !window.Checked(ids::kSwitchOffRadio));

    window.dialog.DeliverCommand(ids::kRefreshButton);
    QVERIFY((*sim_)->WaitForRequests(2, 2s));
    // The fourth byte names the target and the fifth the state: 01 FF is module 1 on, 10 00 is
    // group 1 to float charge.
    QCOMPARE(sim_->Frames(), (QStringList{QStringLiteral("01 0F 00 01 FF 00 45 FB"),
                                          QStringLiteral("01 0F 00 10 00 00 54 0E")}));
    // The pause is about a second; 950 leaves 50 ms for jitter in the arrival times.
    QVERIFY2(sim_->GapsMs().at(0) >= 950,
             qPrintable(QString("%1 ms apart").arg(sim_->GapsMs().at(0))));
    QVERIFY((*sim_)->Model().ModuleOn(1));
    QVERIFY(!(*sim_)->Model().Equalising(BatteryGroup::kGroup1));
    QVERIFY(boxes_->Boxes().isEmpty());
}

void TestRemoteControlDialog::keyboardOnlySwitchesModule15OffAndGroup2ToEqualise() {
    (*sim_)->EditModel([](PanelModel& model) {
        // Module 15 starts listed and on, so finding it off at the end can only come from the
        // command.
        model.SetModuleListed(15, true);
        model.SetModuleOn(15, true);
    });
    OpenWindow window(sim_->Context());
    QVERIFY(QTest::qWaitForWindowActive(&window.dialog));
    // The focus starts on the battery list, the first control of the tab order.
    QTRY_COMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kBatteryList));
    Press(Qt::Key_Down);
    QCOMPARE(window.List(ids::kBatteryList)->currentIndex(), 1);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kModuleList));
    Press(Qt::Key_End);
    QCOMPARE(window.List(ids::kModuleList)->currentText(), QStringLiteral("模块15"));

    // Past "刷新" and "退出" into the charge-mode pair, where an arrow moves the check.
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kFloatRadio));
    Press(Qt::Key_Down);
    QVERIFY(window.Checked(ids::kEqualiseRadio) && !window.Checked(ids::kFloatRadio));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kSwitchOnRadio));
    Press(Qt::Key_Down);
    QVERIFY(window.Checked(ids::kSwitchOffRadio) && !window.Checked(ids::kSwitchOnRadio));
    // Each pair keeps its own check.
    QVERIFY(window.Checked(ids::kEqualiseRadio));

    // Back to "刷新" and press it with the space bar.
    for (int step = 0;
         step < 8 && QApplication::focusWidget() != window.dialog.Control(ids::kRefreshButton);
         ++step) {
        // The bound of 8 steps ends the loop if the button cannot be reached; the comparison after
        // it then reports the failure instead of the test hanging.
        Press(Qt::Key_Tab, Qt::ShiftModifier);
    }
    QCOMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kRefreshButton));
    Press(Qt::Key_Space);
    QVERIFY((*sim_)->WaitForRequests(2, 2s));
    QCOMPARE(sim_->Frames().size(), 2);
    const std::vector<RequestRecord> log = (*sim_)->RequestLog();
    // Offsets 3 and 4 hold target and state: 0F 00 is module 15 off, 11 FF is group 2 to
    // equalising charge.
    QCOMPARE(test::ToHex(std::span(log[0].frame).subspan(3, 2)), QStringLiteral("0F 00"));
    QCOMPARE(test::ToHex(std::span(log[1].frame).subspan(3, 2)), QStringLiteral("11 FF"));
    QVERIFY(!(*sim_)->Model().ModuleOn(15));
    QVERIFY((*sim_)->Model().Equalising(BatteryGroup::kGroup2));
    // Group 1 must be untouched, which shows that the list selection and not a default chose the
    // group.
    QVERIFY(!(*sim_)->Model().Equalising(BatteryGroup::kGroup1));

    Press(Qt::Key_Escape);
    QVERIFY(!window.dialog.isVisible());
}

// SIGTERM quits the application (as the program's handler does) while the window pauses after
// the module command: the battery command must not follow it.
void TestRemoteControlDialog::endingDuringThePauseLeavesTheSecondCommandUnsent() {
    OpenWindow window(sim_->Context());
    QElapsedTimer sinceQuit;
    qint64 handlerEndedAfter = -1;
    // Runs inside exec(), so that exit() has a loop to end. The value stays -1 if the handler
    // returned before the quit, which would mean that it did not pause.
    QTimer::singleShot(0, [&] {
        window.dialog.DeliverCommand(ids::kRefreshButton);
        handlerEndedAfter = sinceQuit.isValid() ? sinceQuit.elapsed() : -1;
    });
    // 300 ms is well inside the pause of about a second: the first command is out and the second
    // is not yet due.
    QTimer::singleShot(300, [&] {
        sinceQuit.start();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    // About 700 ms of the pause were left at the quit, so returning within 300 ms shows that the
    // pause was cut short and not waited out.
    QVERIFY2(handlerEndedAfter >= 0 && handlerEndedAfter < 300,
             qPrintable(QString::number(handlerEndedAfter)));
    // Longer than the whole pause, so a second command that was merely late would still be caught.
    QVERIFY(sim_->StaysQuiet(1500ms, 1));
    QCOMPARE(sim_->Frames(), QStringList{QStringLiteral("01 0F 00 01 FF 00 45 FB")});
    QVERIFY(boxes_->Boxes().isEmpty());
}

QTEST_MAIN(TestRemoteControlDialog)
#include "test_remote_control_dialog.moc"
