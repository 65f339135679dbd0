/*
 * Drives the set-point window against a simulated unit: three voltages are typed as text, checked
 * against their ranges and sent one by one when the refresh button is pressed. A value out of
 * range brings up a warning box and is skipped, while the others still go out, about a second
 * apart. The tests compare the boxes, the frames, the unit's set points and the texts the window
 * hands back through Texts(). These follow the edit boxes at a refresh, whether or not the values
 * were accepted, and not while the user types.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "platform/message_box.h"
#include "resources/resource_ids.h"
#include "tests/windows/sim_on_com1.h"
#include "windows/setpoint_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using platform::MessageIcon;
using platform::ScopedMessageBoxRecorder;
using test::SimOnCom1;

namespace {

// Both ends of each range are accepted: the tests below send 198 and 290, and have 197 and 261
// refused.
const QString kControlBusMessage = QStringLiteral("控母输出电压设置范围为：198－－242!");
const QString kEqualiseMessage = QStringLiteral("均充电压设置范围为：220－－290!");
const QString kFloatMessage = QStringLiteral("浮充电压设置范围为：220－－260!");

// The frames of the set points at their initial values, for address 1.
const QString kControlBus230 = QStringLiteral("01 06 00 61 00 4B 98 23");
// The sixth byte is the voltage less 155: 230 gives 75 (4B), 255 gives 100 (64) and 242 gives 87
// (57).
const QString kEqualise255 = QStringLiteral("01 06 00 57 00 64 39 F1");
const QString kFloat242 = QStringLiteral("01 06 00 5D 00 57 59 E6");

// A set-point window as the main window opens it, shown on the simulated unit.
struct OpenWindow {
    // Without texts the defaults of SetpointTexts apply, which show as 230, 255 and 242. They are
    // set before show(), so the edit boxes open with them.
    explicit OpenWindow(const WindowContext& context, const SetpointTexts& texts = {})
        : dialog(context) {
        dialog.SetAddress(1);
        dialog.SetBaudIndex(test::kFastBaudIndex);
        dialog.SetTexts(texts);
        dialog.show();
    }
    // Replaces the whole text at once without key events, so input that typing would refuse can be
    // entered too.
    void Type(int editId, const QString& text) {
        dialog.ControlAs<QLineEdit>(editId)->setText(text);
    }
    // Returns when the handler has ended, pauses included, so boxes can be compared right after
    // it.
    void Refresh() { dialog.DeliverCommand(ids::kRefreshButton); }

    CSetpointDlg dialog;
};

}  // namespace

class TestSetpointDialog : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void freshWindowSendsAllThreeOneSecondApart();
    void rejectedValueDoesNotStopTheOthers();
    void boundsAcceptedThroughTheWindow();
    void refreshKeepsTypedTextsEvenRejected();
    void typingAloneChangesNothing();
    void endsAcceptedOrRejected_data();
    void endsAcceptedOrRejected();
    void endingDuringAPauseLeavesTheRestUnsent();

  private:
    std::unique_ptr<SimOnCom1> sim_;
    std::unique_ptr<ScopedMessageBoxRecorder> boxes_;
};

void TestSetpointDialog::init() {
    sim_ = std::make_unique<SimOnCom1>();
    boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
}

void TestSetpointDialog::cleanup() {
    boxes_.reset();
    sim_.reset();
}

void TestSetpointDialog::freshWindowSendsAllThreeOneSecondApart() {
    OpenWindow window(sim_->Context());
    QCOMPARE(window.dialog.ControlText(ids::kControlBusVoltageEdit), QStringLiteral("230"));
    QCOMPARE(window.dialog.ControlText(ids::kEqualiseVoltageEdit), QStringLiteral("255"));
    QCOMPARE(window.dialog.ControlText(ids::kFloatVoltageEdit), QStringLiteral("242"));

    window.Refresh();
    QVERIFY((*sim_)->WaitForRequests(3, 2s));
    QCOMPARE(sim_->Frames(), (QStringList{kControlBus230, kEqualise255, kFloat242}));
    for (const long long gap : sim_->GapsMs()) {
        // The pause is about a second; the 50 ms below it allow for jitter in the arrival times.
        QVERIFY2(gap >= 950, qPrintable(QString("frames %1 ms apart").arg(gap)));
    }
    QVERIFY(boxes_->Boxes().isEmpty());
    QCOMPARE(window.dialog.Texts(), SetpointTexts{});
}

void TestSetpointDialog::rejectedValueDoesNotStopTheOthers() {
    OpenWindow window(sim_->Context());
    window.Type(ids::kControlBusVoltageEdit, QStringLiteral("300"));
    window.Refresh();
    QCOMPARE(boxes_->Boxes(),
             (QList<platform::RecordedMessageBox>{
                 {MessageIcon::kExclamation, platform::MessageBoxCaption(), kControlBusMessage}}));
    QVERIFY((*sim_)->WaitForRequests(2, 2s));
    // Waits for a third frame, which would mean that the refused value was sent after all.
    QVERIFY(sim_->StaysQuiet(200ms, 2));
    QCOMPARE(sim_->Frames(), (QStringList{kEqualise255, kFloat242}));
    // The unit took the two that were sent and kept its control-bus set point.
    QCOMPARE((*sim_)->Model().SetPointVolts(SetPoint::kControlBusVoltage), 230);
    QCOMPARE(window.dialog.ControlText(ids::kControlBusVoltageEdit), QStringLiteral("300"));
}

void TestSetpointDialog::boundsAcceptedThroughTheWindow() {
    OpenWindow window(sim_->Context());
    // The lowest and the highest value still allowed, and then 261, one above the float limit of
    // 260.
    window.Type(ids::kControlBusVoltageEdit, QStringLiteral("198"));
    window.Type(ids::kEqualiseVoltageEdit, QStringLiteral("290"));
    window.Type(ids::kFloatVoltageEdit, QStringLiteral("261"));
    window.Refresh();
    QCOMPARE(boxes_->Texts(), QStringList{kFloatMessage});
    QVERIFY((*sim_)->WaitForRequests(2, 2s));
    QCOMPARE(sim_->Frames().size(), 2);
    const std::vector<RequestRecord> log = (*sim_)->RequestLog();
    // 198 - 155 = 43, and below it 290 - 155 = 135. The refused float voltage has no frame, so the
    // log holds just these two.
    QCOMPARE(int(log[0].frame[5]), 43);
    QCOMPARE(int(log[1].frame[5]), 135);
    QCOMPARE((*sim_)->Model().SetPointVolts(SetPoint::kControlBusVoltage), 198);
    QCOMPARE((*sim_)->Model().SetPointVolts(SetPoint::kEqualiseVoltage), 290);
    // Still the unit's initial value, since 261 was not sent.
    QCOMPARE((*sim_)->Model().SetPointVolts(SetPoint::kFloatVoltage), 242);
    QCOMPARE(window.dialog.Texts(), (SetpointTexts{"198", "290", "261"}));
}

void TestSetpointDialog::refreshKeepsTypedTextsEvenRejected() {
    // All three rejected: the press sends nothing and so never pauses.
    OpenWindow window(sim_->Context(), SetpointTexts{"240", "260", "250"});
    const QString tooLong(30, u'9');
    // Three ways to fail: one below the lower limit, no text at all, and 30 digits, more than a
    // 64-bit integer holds. Each must end in the range message.
    window.Type(ids::kControlBusVoltageEdit, QStringLiteral("197"));
    window.Type(ids::kEqualiseVoltageEdit, QString());
    window.Type(ids::kFloatVoltageEdit, tooLong);
    window.Refresh();
    QCOMPARE(boxes_->Texts(), (QStringList{kControlBusMessage, kEqualiseMessage, kFloatMessage}));
    for (const platform::RecordedMessageBox& box : boxes_->Boxes()) {
        QCOMPARE(box.icon, MessageIcon::kExclamation);
    }
    QCOMPARE(window.dialog.Texts(), (SetpointTexts{"197", "", tooLong}));
    QVERIFY(sim_->StaysQuiet(300ms));
}

void TestSetpointDialog::typingAloneChangesNothing() {
    const SetpointTexts given{"240", "260", "250"};
    OpenWindow window(sim_->Context(), given);
    QVERIFY(QTest::qWaitForWindowActive(&window.dialog));
    QLineEdit* edit = window.dialog.ControlAs<QLineEdit>(ids::kFloatVoltageEdit);
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    // Backspace turns 250 into 25, the 8 makes it 258, and the x adds nothing.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("8x"));  // the letter is refused
    QCOMPARE(edit->text(), QStringLiteral("258"));
    // The typed 258 is in the edit box only; without a refresh the window still hands back the
    // texts it was given.
    QCOMPARE(window.dialog.Texts(), given);
    // Enter in an edit box presses "退出": the window ends accepted with the texts it was given.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(window.dialog.result(), int(QDialog::Accepted));
    QVERIFY(!window.dialog.isVisible());
    QCOMPARE(window.dialog.Texts(), given);
    QVERIFY(sim_->StaysQuiet(300ms));
}

void TestSetpointDialog::endsAcceptedOrRejected_data() {
    // Key and result are stored as plain int, which spares the Qt enums a metatype; the test casts
    // the key back.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    // The focus starts on "退出", the first control of the tab order.
    QTest::newRow("Enter on exit") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Space on exit") << int(Qt::Key_Space) << int(QDialog::Accepted);
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestSetpointDialog::endsAcceptedOrRejected() {
    QFETCH(int, key);
    QFETCH(int, result);
    OpenWindow window(sim_->Context());
    QVERIFY(QTest::qWaitForWindowActive(&window.dialog));
    // The key goes to the focused widget, so the focus must have settled on the exit button first.
    QTRY_COMPARE(QApplication::focusWidget(), window.dialog.Control(ids::kOk));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(!window.dialog.isVisible());
    QCOMPARE(window.dialog.result(), result);
}

// The application is told to quit (SIGTERM) during the pause after the second set point: the
// handler ends at once and the third frame never goes out.
void TestSetpointDialog::endingDuringAPauseLeavesTheRestUnsent() {
    OpenWindow window(sim_->Context());
    QTimer::singleShot(0, [&] { window.Refresh(); });
    // The frames are due at about 0, 1000 and 2000 ms, so 1300 falls in the second pause, with two
    // sent and one to come.
    QTimer::singleShot(1300, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    // About 700 ms of the pause were left at the quit, so 1500 ms is long enough to catch a third
    // frame that was only delayed.
    QVERIFY(sim_->StaysQuiet(1500ms, 2));
    QCOMPARE(sim_->Frames(), (QStringList{kControlBus230, kEqualise255}));
}

QTEST_MAIN(TestSetpointDialog)
#include "test_setpoint_dialog.moc"
