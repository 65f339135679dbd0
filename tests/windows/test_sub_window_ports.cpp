/*
 * Runs the battery, set-point and remote-control windows against a simulated unit on COM1 and
 * checks how each treats its serial port. The tests are table-driven: a data slot lists the
 * windows, MakeWindow builds the one a row names, PortOf reads its port and Use makes it act again
 * after opening. A fresh simulator and message box recorder surround each row, so box counts start
 * at zero. The cases cover normal opening and release, a line held elsewhere, a device that does
 * not exist and one that vanishes while the window is open.
 */
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "platform/message_box.h"
#include "resources/resource_ids.h"
#include "serial/port_operations.h"
#include "serial/serial_error.h"
#include "tests/windows/sim_on_com1.h"
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using platform::MessageIcon;
using platform::ScopedMessageBoxRecorder;
using platform::TemplateDialog;
using test::SimOnCom1;

namespace {

// What the four sub-windows have in common: each opens COM1 through its own port when it is
// shown and lets it go when it is destroyed.
enum class Window { kBattery1, kBattery2, kSetpoint, kRemoteControl };

// The window comes back configured but not shown, because the port settings must be in place
// first: a battery window, for one, opens its port and builds its request from them in
// OnInitDialog. The caller owns it and decides when showing, and with it opening, happens.
std::unique_ptr<TemplateDialog> MakeWindow(Window window, const WindowContext& context) {
    const int baud = test::kFastBaudIndex;
    switch (window) {
        case Window::kBattery1:
        case Window::kBattery2: {
            std::unique_ptr<CBatteryDlg> dialog;
            if (window == Window::kBattery1) {
                dialog = std::make_unique<CBattery1Dlg>(context);
            } else {
                dialog = std::make_unique<CBattery2Dlg>(context);
            }
            // Index 2 stands for 19 cells, the full set the window has fields for.
            dialog->SetCellCountIndex(2);
            dialog->SetAddress(1);
            dialog->SetBaudIndex(baud);
            return dialog;
        }
        case Window::kSetpoint: {
            auto dialog = std::make_unique<CSetpointDlg>(context);
            dialog->SetAddress(1);
            dialog->SetBaudIndex(baud);
            return dialog;
        }
        case Window::kRemoteControl: {
            auto dialog = std::make_unique<CRemoteCtrlDlg>(context);
            dialog->SetAddress(1);
            dialog->SetBaudIndex(baud);
            return dialog;
        }
    }
    // Each enumerator returns inside the switch, so this is reached just for a value outside the
    // enumeration; the tests dereference the result without checking it.
    return nullptr;
}

// The pointer casts give null for another type and so fall through to the next try. The last cast
// is to a reference, so a dialog of none of the three types throws std::bad_cast instead of
// yielding a port. The reference returned lives no longer than the dialog.
const CMSComm& PortOf(const TemplateDialog& dialog) {
    if (const auto* battery = dynamic_cast<const CBatteryDlg*>(&dialog)) {
        return battery->Port();
    }
    if (const auto* setpoint = dynamic_cast<const CSetpointDlg*>(&dialog)) {
        return setpoint->Port();
    }
    return dynamic_cast<const CRemoteCtrlDlg&>(dialog).Port();
}

// What the operator can make the window do after it opened: "刷新" where there is one, and a
// receive event for the battery windows, which have no button of their own.
void Use(TemplateDialog& dialog) {
    if (auto* battery = dynamic_cast<CBatteryDlg*>(&dialog)) {
        battery->OnComm();
    } else {
        dialog.DeliverCommand(ids::kRefreshButton);
    }
}

// The caller must have added the "window" column first, since Qt Test needs the columns before any
// row is filled.
void AddWindowRows(const char* suffix = "") {
    QTest::newRow(qPrintable(QString("battery 1") + suffix)) << Window::kBattery1;
    QTest::newRow(qPrintable(QString("battery 2") + suffix)) << Window::kBattery2;
    QTest::newRow(qPrintable(QString("set points") + suffix)) << Window::kSetpoint;
    QTest::newRow(qPrintable(QString("remote control") + suffix)) << Window::kRemoteControl;
}

// QFAIL returns from this lambda alone: the failure is recorded, but the code that reported the
// message carries on.
const MessageSink kNoMessages = [](const QString& text) {
    QFAIL(qPrintable("unexpected message: " + text));
};

}  // namespace

// Lets the data tables store a Window as a QVariant-style value for addColumn and QFETCH. It
// stands outside the unnamed namespace because the macro specialises a Qt template at global
// scope.
Q_DECLARE_METATYPE(Window)

class TestSubWindowPorts : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    // Qt Test pairs slots by name: the one ending in _data fills the table and its partner then
    // runs once per row.
    void titleAndFirstFocus_data();
    void titleAndFirstFocus();
    void holdsItsOwnPortUntilDestroyed_data();
    void holdsItsOwnPortUntilDestroyed();
    void failedOpeningSendsNothing_data();
    void failedOpeningSendsNothing();
    void missingDeviceIsShown_data();
    void missingDeviceIsShown();
    void deviceLostMidWindowIsShownAtEachPress_data();
    void deviceLostMidWindowIsShownAtEachPress();

  private:
    std::unique_ptr<SimOnCom1> sim_;
    std::unique_ptr<ScopedMessageBoxRecorder> boxes_;
};

// Qt Test calls this before each data row, not once per test function, so no row inherits an open
// port or a recorded box.
void TestSubWindowPorts::init() {
    sim_ = std::make_unique<SimOnCom1>();
    boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
}

void TestSubWindowPorts::cleanup() {
    boxes_.reset();
    sim_.reset();
}

// The remote control window is the odd one out: its focus starts in the battery list, not on the
// OK button.
void TestSubWindowPorts::titleAndFirstFocus_data() {
    QTest::addColumn<Window>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("firstFocus");
    QTest::newRow("battery 1") << Window::kBattery1 << "第一组电池单体电压" << ids::kOk;
    QTest::newRow("battery 2") << Window::kBattery2 << "第二组电池单体电压" << ids::kOk;
    QTest::newRow("set points") << Window::kSetpoint << "遥调参数" << ids::kOk;
    QTest::newRow("remote control") << Window::kRemoteControl << "遥控参数" << ids::kBatteryList;
}

void TestSubWindowPorts::titleAndFirstFocus() {
    QFETCH(Window, window);
    QFETCH(QString, title);
    QFETCH(int, firstFocus);
    const auto dialog = MakeWindow(window, sim_->Context());
    QCOMPARE(dialog->windowTitle(), title);
    dialog->show();
    // Without an active window QApplication::focusWidget() is null, so activation is awaited
    // first; the comparison below then retries because focus arrives through the event loop.
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QTRY_COMPARE(QApplication::focusWidget(), dialog->Control(firstFocus));
}

void TestSubWindowPorts::holdsItsOwnPortUntilDestroyed_data() {
    QTest::addColumn<Window>("window");
    AddWindowRows();
}

void TestSubWindowPorts::holdsItsOwnPortUntilDestroyed() {
    QFETCH(Window, window);
    auto dialog = MakeWindow(window, sim_->Context());
    dialog->show();
    // No event loop runs between show() and this check, so the port has to be open by the time
    // show() returns.
    QVERIFY(PortOf(*dialog).PortOpen());
    QCOMPARE(PortOf(*dialog).Device(), sim_->Device());
    QCOMPARE(PortOf(*dialog).Settings(), QStringLiteral("9600,m,8,1"));

    CMSComm other(&sim_->Ports());
    try {
        // Passing kNoMessages makes the expected failure arrive as a SerialError alone; a message
        // sent to the sink would fail the test as well.
        OpenSerialPort(other, LineSettingsText(0), kNoMessages);
        QFAIL("a second port opened the device the window holds");
    } catch (const SerialError& error) {
        QVERIFY2(error.Description().contains(QStringLiteral("另一个程序占用")),
                 qPrintable(error.Description()));
    }
    // Destroying the window is what frees the device. The same CMSComm that was refused above must
    // now succeed, which also shows that a failed opening leaves it usable.
    dialog.reset();
    OpenSerialPort(other, LineSettingsText(0), kNoMessages);
    QVERIFY(other.PortOpen());
    QVERIFY(boxes_->Boxes().isEmpty());
}

// A receive event meets the window's first fault quietly; each press of "刷新" tries the
// port again and, failing, shows its own box.
static void AddWindowRowsWithBoxesPerUse() {
    QTest::addColumn<Window>("window");
    QTest::addColumn<int>("boxesPerUse");
    QTest::newRow("battery 1") << Window::kBattery1 << 0;
    QTest::newRow("battery 2") << Window::kBattery2 << 0;
    QTest::newRow("set points") << Window::kSetpoint << 1;
    QTest::newRow("remote control") << Window::kRemoteControl << 1;
}

void TestSubWindowPorts::failedOpeningSendsNothing_data() {
    AddWindowRowsWithBoxesPerUse();
}

void TestSubWindowPorts::failedOpeningSendsNothing() {
    QFETCH(Window, window);
    QFETCH(int, boxesPerUse);
    // Another program holds the unit's line, so the window's opening fails.
    CMSComm holder(&sim_->Ports());
    OpenSerialPort(holder, LineSettingsText(test::kFastBaudIndex), kNoMessages);
    const auto dialog = MakeWindow(window, sim_->Context());
    dialog->show();
    QCOMPARE(boxes_->Boxes().size(), 1);
    // A copy is kept because further boxes may be recorded below, and their text is compared with
    // this first one.
    const platform::RecordedMessageBox box = boxes_->Boxes().first();
    QCOMPARE(box.icon, MessageIcon::kStop);
    QVERIFY2(box.text.contains(sim_->Device()), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("另一个程序占用")), qPrintable(box.text));
    QVERIFY(!PortOf(*dialog).PortOpen());

    Use(*dialog);
    Use(*dialog);
    // The opening accounts for one box and the two uses for the rest: 1 + 2 * 0 = 1 for a battery
    // window, 1 + 2 * 1 = 3 for the other two.
    QCOMPARE(boxes_->Boxes().size(), 1 + 2 * boxesPerUse);
    QCOMPARE(boxes_->Boxes().last().text, box.text);
    // The simulated unit must receive nothing, neither from the failed opening nor from the two
    // uses after it.
    QVERIFY(sim_->StaysQuiet(300ms));
    // Once the line is free, a new window gets it.
    holder.SetPortOpen(false);
    // The first window still exists here without a port, so the new one has to open the line by
    // itself, and without adding a box.
    const auto next = MakeWindow(window, sim_->Context());
    next->show();
    QVERIFY(PortOf(*next).PortOpen());
    QCOMPARE(boxes_->Boxes().size(), 1 + 2 * boxesPerUse);
}

void TestSubWindowPorts::missingDeviceIsShown_data() {
    AddWindowRowsWithBoxesPerUse();
}

void TestSubWindowPorts::missingDeviceIsShown() {
    QFETCH(Window, window);
    QFETCH(int, boxesPerUse);
    const QString missing = QStringLiteral("/dev/lumacor-no-such-device");
    // COM1 is pointed at a path with no device before the window is built, so its very first
    // opening fails.
    sim_->Ports().SetDevice(1, missing);
    const auto dialog = MakeWindow(window, sim_->Context());
    dialog->show();
    QCOMPARE(boxes_->Boxes().size(), 1);
    QCOMPARE(boxes_->Boxes().first().icon, MessageIcon::kStop);
    QVERIFY2(boxes_->Texts().first().contains(missing), qPrintable(boxes_->Texts().first()));
    Use(*dialog);
    QCOMPARE(boxes_->Boxes().size(), 1 + boxesPerUse);
    QVERIFY2(boxes_->Texts().last().contains(missing), qPrintable(boxes_->Texts().last()));
    QVERIFY(dialog->isVisible());
}

// The battery windows are left out because this test counts one box per press, and they have no
// button to press.
void TestSubWindowPorts::deviceLostMidWindowIsShownAtEachPress_data() {
    QTest::addColumn<Window>("window");
    QTest::newRow("set points") << Window::kSetpoint;
    QTest::newRow("remote control") << Window::kRemoteControl;
}

void TestSubWindowPorts::deviceLostMidWindowIsShownAtEachPress() {
    QFETCH(Window, window);
    // COM1 names a link to the unit: the second press opens that name again, and a bare pty
    // number, once gone, may already belong to another program's terminal.
    QTemporaryDir directory;
    SimulatorOptions options;
    options.linkPath = directory.filePath(QStringLiteral("com1")).toStdString();
    // Replaces the simulator from init(), whose options name no link. SetDevice and Context below
    // must use the new object, so this comes before both.
    sim_ = std::make_unique<SimOnCom1>(options);
    const QString device = QString::fromStdString(options.linkPath);
    sim_->Ports().SetDevice(1, device);
    const auto dialog = MakeWindow(window, sim_->Context());
    dialog->show();
    QVERIFY(PortOf(*dialog).PortOpen());
    (*sim_)->DropDevice();
    Use(*dialog);
    // The window opened without a box, so this single one belongs to the press that met the lost
    // device.
    QCOMPARE(boxes_->Boxes().size(), 1);
    QCOMPARE(boxes_->Boxes().first().icon, MessageIcon::kStop);
    QVERIFY2(boxes_->Texts().first().contains(device), qPrintable(boxes_->Texts().first()));
    // The press before found the port gone; this one tries to open it again and fails too.
    Use(*dialog);
    QCOMPARE(boxes_->Boxes().size(), 2);
    QCOMPARE(boxes_->Boxes().last().icon, MessageIcon::kStop);
    QVERIFY2(boxes_->Texts().last().contains(device), qPrintable(boxes_->Texts().last()));
    QVERIFY(dialog->isVisible());
}

// Supplies main() with an application object and runs the slots. The .moc include after it is
// needed because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSubWindowPorts)
#include "test_sub_window_ports.moc"
