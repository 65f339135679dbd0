/*
 * Checks that a SerialError raised in a port window's handler ends in one stop box with the
 * error's text. Two tests call RunGuarded() directly, with a function that throws and one that
 * succeeds; the third goes through a PortDialog subclass whose button fails. Each test has its own
 * box recorder.
 */
#include <QTest>
#include <array>

#include "platform/message_box.h"
#include "serial/serial_error.h"
#include "windows/port_dialog.h"

using namespace lumacor;
using namespace lumacor::platform;

namespace {

constexpr std::array kControls = {
    ControlTemplate{7, ControlKind::kPushButton, "刷新", 4, 4, 40, 14},
};
constexpr DialogTemplate kTemplate{999, "端口窗口", 60, 30, "宋体", 9, kDialogNone, kControls};

// A window whose button 7 fails the way an unplugged device does, and whose tick succeeds.
class FailingPortDialog : public PortDialog {
  public:
    FailingPortDialog() : PortDialog(kTemplate) {}
    int ticks = 0;
    bool afterThrow = false;

  protected:
    // Fails for button 7 alone; other ids take the base class's normal path.
    void OnCommand(int id) override {
        if (id == 7) {
            throw SerialError(QStringLiteral("设备不存在"));
            afterThrow = true;
        }
        PortDialog::OnCommand(id);
    }
    void OnTimer(int) override { ++ticks; }
};

}  // namespace

class TestPortDialog : public QObject {
    Q_OBJECT

  private slots:
    void guardShowsOneStopBox();
    void guardPassesWithoutError();
    void handlerOfAPortWindowEndsInOneStopBox();
};

void TestPortDialog::guardShowsOneStopBox() {
    ScopedMessageBoxRecorder boxes;
    bool after = false;
    // The result tells whether the function ran to its end: false after a throw, true otherwise.
    const bool completed = RunGuarded(nullptr, [&after] {
        throw SerialError(QStringLiteral("COM1 does not exist"));
        after = true;
    });
    QVERIFY(!completed);
    QVERIFY(!after);
    QCOMPARE(boxes.Boxes(), (QList<RecordedMessageBox>{
                                {MessageIcon::kStop, MessageBoxCaption(), "COM1 does not exist"}}));
}

void TestPortDialog::guardPassesWithoutError() {
    ScopedMessageBoxRecorder boxes;
    int runs = 0;
    QVERIFY(RunGuarded(nullptr, [&runs] { ++runs; }));
    QCOMPARE(runs, 1);
    QVERIFY(boxes.Boxes().isEmpty());
}

void TestPortDialog::handlerOfAPortWindowEndsInOneStopBox() {
    ScopedMessageBoxRecorder boxes;
    FailingPortDialog dialog;
    // The error must not leave DeliverCommand(), or the test would stop here. The tick that
    // follows shows that the window still handles events after a failed command.
    dialog.DeliverCommand(7);
    dialog.DeliverTimer(1);
    QVERIFY(!dialog.afterThrow);
    QCOMPARE(dialog.ticks, 1);
    QCOMPARE(boxes.Boxes(), (QList<RecordedMessageBox>{
                                {MessageIcon::kStop, MessageBoxCaption(), "设备不存在"}}));
}

QTEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
