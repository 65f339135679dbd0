/*
 * Opens the two battery windows against a simulated unit and checks which cell voltages appear,
 * what a damaged or split reply does, and how often the window asks. Before each test the
 * simulator's model gets a different value for each cell and group, so a field filled from the
 * wrong place shows up in the comparison. A test sets its faults first, builds the window with
 * MakeWindow(), and only then shows it, because showing starts the traffic. The window works from
 * the event loop, so the tests wait with that loop running. One test swaps the simulator for a
 * bare pseudo-terminal and writes the reply itself.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "platform/message_box.h"
#include "protocol/crc.h"
#include "resources/resource_ids.h"
#include "support/pty_pair.h"
#include "tests/windows/sim_on_com1.h"
#include "windows/battery_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using platform::ScopedMessageBoxRecorder;
using test::SimOnCom1;

namespace {

// Cell n of group 1 reads 10.n volts (byte 100 + n), of group 2 12.n volts (120 + n), so a
// value shows which cell and which group it came from.
void NameTheCells(PanelModel& model) {
    // Index 0 is cell 1, hence the start at 101 and 121; cell 19, at index 18, gets 119 and 139.
    for (std::size_t i = 0; i < kCellsPerReply; ++i) {
        model.Cells(BatteryGroup::kGroup1)[i] = static_cast<std::uint8_t>(101 + i);
        model.Cells(BatteryGroup::kGroup2)[i] = static_cast<std::uint8_t>(121 + i);
    }
}

// Works in whole tenths, so no rounding enters: cell 19 of group 2 is 120 + 19 = 139, which splits
// into 13 and 9 and gives "13.9".
QString NamedCellText(BatteryGroup group, int cell) {
    const int tenths = (group == BatteryGroup::kGroup1 ? 100 : 120) + cell;
    return QString::number(tenths / 10) + '.' + QString::number(tenths % 10);
}

// Returns the window hidden, so a caller can attach a spy or read a colour before show() starts
// the exchange. Index 0, 1 or 2 stands for 17, 18 or 19 cells. The context points at the caller's
// port table, so the table has to outlive the window.
std::unique_ptr<CBatteryDlg> MakeWindow(const WindowContext& context, BatteryGroup group,
                                        int cellCountIndex) {
    std::unique_ptr<CBatteryDlg> dialog;
    if (group == BatteryGroup::kGroup1) {
        dialog = std::make_unique<CBattery1Dlg>(context);
    } else {
        dialog = std::make_unique<CBattery2Dlg>(context);
    }
    dialog->SetCellCountIndex(cellCountIndex);
    dialog->SetAddress(1);
    dialog->SetBaudIndex(test::kFastBaudIndex);
    return dialog;
}

// What the 19 value fields show on screen.
QStringList Shown(const CBatteryDlg& dialog) {
    // Entry 0 is cell 1, and fields without a value stay in the list as empty strings, so the
    // position still tells the cell.
    QStringList shown;
    for (int cell = 1; cell <= CBatteryDlg::kCells; ++cell) {
        shown << dialog.ControlText(dialog.CellControlId(cell));
    }
    return shown;
}

// One empty string per field, to match the length of what Shown() returns; an empty list would not
// compare equal.
const QStringList kAllEmpty(CBatteryDlg::kCells, QString());

}  // namespace

// Stands outside the namespaces with the qualified name because the macro specialises a Qt
// template. The group column of the data table is carried as a value of this metatype.
Q_DECLARE_METATYPE(lumacor::BatteryGroup)

class TestBatteryDialog : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs init() and cleanup() around each data row as well, so a row starts with an
    // empty request log and no faults left from the row before.
    void init();
    void cleanup();

    void showsTheCellsOfTheSetCount_data();
    void showsTheCellsOfTheSetCount();
    void damagedReplyLeavesAllEmpty_data();
    void damagedReplyLeavesAllEmpty();
    void replyInPiecesIsShown();
    void laterBytesLeaveTheShownValues();
    void asksAgainUntilTheUnitAnswers_data();
    void asksAgainUntilTheUnitAnswers();

  private:
    // laterBytesLeaveTheShownValues() releases this early; the reset in cleanup() then acts on a
    // null pointer, which does nothing.
    std::unique_ptr<SimOnCom1> sim_;
    std::unique_ptr<ScopedMessageBoxRecorder> boxes_;
};

void TestBatteryDialog::init() {
    sim_ = std::make_unique<SimOnCom1>();
    (*sim_)->EditModel(NameTheCells);
    boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
}

void TestBatteryDialog::cleanup() {
    boxes_.reset();
    sim_.reset();
}

void TestBatteryDialog::showsTheCellsOfTheSetCount_data() {
    QTest::addColumn<BatteryGroup>("group");
    QTest::addColumn<int>("cellCountIndex");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("cells");

    // The expected frame depends on the group alone: the rows for 17, 18 and 19 cells share it, so
    // the cell count decides what is shown and not what is asked.
    const QString group1 = QStringLiteral("01 04 00 00 00 13 B1 C7");
    const QString group2 = QStringLiteral("01 05 00 00 00 13 8C 07");
    QTest::newRow("group 1, 17 cells") << BatteryGroup::kGroup1 << 0 << group1 << 17;
    QTest::newRow("group 1, 18 cells") << BatteryGroup::kGroup1 << 1 << group1 << 18;
    QTest::newRow("group 1, 19 cells") << BatteryGroup::kGroup1 << 2 << group1 << 19;
    QTest::newRow("group 2, 17 cells") << BatteryGroup::kGroup2 << 0 << group2 << 17;
    QTest::newRow("group 2, 19 cells") << BatteryGroup::kGroup2 << 2 << group2 << 19;
}

void TestBatteryDialog::showsTheCellsOfTheSetCount() {
    QFETCH(BatteryGroup, group);
    QFETCH(int, cellCountIndex);
    QFETCH(QString, request);
    QFETCH(int, cells);

    QStringList expected;
    for (int cell = 1; cell <= CBatteryDlg::kCells; ++cell) {
        // With 17 cells set, fields 18 and 19 must stay empty although the model holds values for
        // them too.
        expected << (cell <= cells ? NamedCellText(group, cell) : QString());
    }
    const auto dialog = MakeWindow(sim_->Context(), group, cellCountIndex);
    dialog->show();
    QTRY_COMPARE(Shown(*dialog), expected);
    QCOMPARE(dialog->CellText(cells), NamedCellText(group, cells));
    // One request per opening: nothing follows the reply.
    QVERIFY(sim_->StaysQuiet(200ms, 1));
    QCOMPARE(sim_->Frames(), QStringList{request});
    QVERIFY(boxes_->Boxes().isEmpty());
}

void TestBatteryDialog::damagedReplyLeavesAllEmpty_data() {
    QTest::addColumn<SimulatorFaults>("faults");
    QTest::addColumn<int>("received");

    // A good reply has 24 bytes. A spoilt CRC keeps that length, while one stray byte makes it 25.
    SimulatorFaults badCrc;
    badCrc.badCrcEvery = 1;
    QTest::newRow("bad CRC") << badCrc << 24;
    SimulatorFaults strayByte;
    strayByte.strayByteRate = 1.0;
    QTest::newRow("stray byte ahead: 25 bytes") << strayByte << 25;
}

void TestBatteryDialog::damagedReplyLeavesAllEmpty() {
    QFETCH(SimulatorFaults, faults);
    QFETCH(int, received);
    (*sim_)->SetFaults(faults);
    const auto dialog = MakeWindow(sim_->Context(), BatteryGroup::kGroup1, 2);
    dialog->show();
    // The fields are empty before a reply too, so the test first makes sure that the whole damaged
    // reply has arrived.
    QTRY_COMPARE(int(dialog->Buffer().ReceivedCount()), received);
    // Long enough for a surplus byte to show, yet far below the 900 ms after which a repeated
    // request could bring in another reply.
    QTest::qWait(50);
    QCOMPARE(int(dialog->Buffer().ReceivedCount()), received);
    QCOMPARE(Shown(*dialog), kAllEmpty);
    QVERIFY(boxes_->Boxes().isEmpty());
}

void TestBatteryDialog::replyInPiecesIsShown() {
    SimulatorFaults faults;
    // Cuts the 24 bytes into 7 + 7 + 7 + 3. Cell 19 sits at offset 21, in the last piece, so its
    // value can appear only once all the pieces are joined.
    faults.splitChunk = 7;
    faults.splitGap = 40ms;
    (*sim_)->SetFaults(faults);
    const auto dialog = MakeWindow(sim_->Context(), BatteryGroup::kGroup2, 2);
    // Attached before show(), so the first receive event is counted as well.
    QSignalSpy events(&dialog->Port(), &CMSComm::OnComm);
    dialog->show();
    QTRY_COMPARE(dialog->CellText(19), NamedCellText(BatteryGroup::kGroup2, 19));
    // Asks for two events and not four, since pieces may be merged on their way; one event would
    // mean the reply was not split at all.
    QVERIFY2(events.count() >= 2, qPrintable(QString("%1 events").arg(events.count())));
    QCOMPARE(Shown(*dialog).first(), NamedCellText(BatteryGroup::kGroup2, 1));
}

void TestBatteryDialog::laterBytesLeaveTheShownValues() {
    // A far end of our own, to send what the unit never would: a second burst after the reply.
    sim_.reset();
    // Declared before the port table and the window, so it is destroyed last and the line stays
    // open while the window exists.
    test::PtyPair line;
    ComPorts ports;
    ports.SetDevice(1, line.SlavePath());
    const auto dialog = MakeWindow({.ports = &ports}, BatteryGroup::kGroup1, 2);
    dialog->show();
    // The request leaves from the window's own loop once the line is quiet.
    QByteArray request;
    // Read() blocks the thread, so each call gets 1 ms only and qWaitFor() runs the event loop in
    // between. One long Read() would hold up the very loop the request is sent from. Bytes of a
    // partial request are kept, and only the rest of the 8 is asked for.
    QVERIFY(QTest::qWaitFor(
        [&] {
            request += line.Read(8 - int(request.size()), 1);
            return request.size() >= 8;
        },
        2000));
    QCOMPARE(QString::fromLatin1(request.toHex(' ').toUpper()),
             QStringLiteral("01 04 00 00 00 13 B1 C7"));

    std::vector<std::uint8_t> reply(kCellVoltageReplyLength, 0);
    reply[0] = 0xEE;  // the header is not examined
    for (int cell = 1; cell <= CBatteryDlg::kCells; ++cell) {
        // Three header bytes come first, so cell 1 is at offset 3 with 201 (20.1 V) and cell 19 at
        // offset 21 with 219 (21.9 V). The last two of the 24 bytes are left for the CRC.
        reply[static_cast<std::size_t>(2 + cell)] = static_cast<std::uint8_t>(200 + cell);
    }
    // Has to follow the last change to the bytes, as the CRC covers them.
    SetFrameCrc(reply);
    line.Write(QByteArray(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size())));
    QTRY_COMPARE(dialog->CellText(19), QStringLiteral("21.9"));
    const QStringList shown = Shown(*dialog);

    line.Write(QByteArray(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size())));
    // The count runs on over both bursts, 24 + 24; reaching 48 shows that the second one was read
    // before the fields are compared.
    QTRY_COMPARE(int(dialog->Buffer().ReceivedCount()), 48);
    QCOMPARE(Shown(*dialog), shown);
}

void TestBatteryDialog::asksAgainUntilTheUnitAnswers_data() {
    QTest::addColumn<SimulatorFaults>("faults");
    SimulatorFaults silent;
    silent.silent = true;
    QTest::newRow("silent unit") << silent;
    SimulatorFaults badCrc;
    badCrc.badCrcEvery = 1;
    QTest::newRow("every reply spoilt") << badCrc;
}

// Opened while the unit was silent, the window sent its one request and stayed empty for ever,
// even once the unit answered again.
void TestBatteryDialog::asksAgainUntilTheUnitAnswers() {
    QFETCH(SimulatorFaults, faults);
    (*sim_)->SetFaults(faults);
    const auto dialog = MakeWindow(sim_->Context(), BatteryGroup::kGroup1, 1);
    QWidget* cell = dialog->Control(dialog->CellControlId(1));
    // Taken before the window is shown, as the reference for both the changed colour and its
    // return.
    const QColor normal = cell->palette().color(QPalette::Text);
    dialog->show();
    // The window sends from its own loop: waited for with the loop running.
    const auto asked = [&] { return (*sim_)->RequestLog().size(); };
    QTRY_VERIFY_WITH_TIMEOUT(asked() >= 1, 2000);
    // One unanswered request does not make the window stale yet; by the third it must be.
    QVERIFY(!dialog->ShowsStale());
    // At the poll rhythm, not faster.
    QTRY_VERIFY_WITH_TIMEOUT(asked() >= 3, 3000);
    for (const long long gap : sim_->GapsMs()) {
        QVERIFY2(gap >= 900 && gap <= 1500, qPrintable(QString::number(gap)));
    }
    QVERIFY(dialog->ShowsStale());
    QVERIFY(cell->palette().color(QPalette::Text) != normal);
    QCOMPARE(Shown(*dialog), kAllEmpty);

    (*sim_)->SetFaults({});
    // The next request at the poll rhythm is the first to get a good answer, so recovery takes one
    // interval and not a reopened window.
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->CellText(18), NamedCellText(BatteryGroup::kGroup1, 18), 3000);
    QVERIFY2(back.elapsed() < 3000, qPrintable(QString::number(back.elapsed())));
    QVERIFY(!dialog->ShowsStale());
    QCOMPARE(cell->palette().color(QPalette::Text), normal);
    // Answered: it asks no more.
    const std::size_t before = asked();
    // As long as the largest gap allowed above, so a window that still polled would have sent
    // another request by then.
    QTest::qWait(1500);
    QCOMPARE(asked(), before);
    QVERIFY(boxes_->Boxes().isEmpty());
}

QTEST_MAIN(TestBatteryDialog)
#include "test_battery_dialog.moc"
