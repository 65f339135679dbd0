/*
 * Builds pairs of status replies that differ in chosen bits and checks which events
 * StatusChangeEvents derives from them, and in what order, under given battery and AC settings.
 * Reply makes the bytes and Texts turns the resulting events into strings that can be compared as
 * a list. Two cases cover a missing previous reply and a current one of the wrong length.
 * SettingsChangeText is tested separately, on two copies of the session settings.
 */
#include <QTest>
#include <array>
#include <vector>

#include "app/panel_events.h"
#include "app/panel_recording.h"

using namespace lumacor;
using history::EventKind;

namespace {

// A status reply with the given bits set, as "offset:mask" pairs. The CRC is not looked at.
using Bits = QList<QPair<int, int>>;

// Masks are ORed in, so several entries may name the same offset and their bits add up. An offset
// must be below 21, as the index is unchecked.
std::vector<std::uint8_t> Reply(const Bits& bits) {
    std::vector<std::uint8_t> reply(21, 0);
    reply[0] = 1;
    reply[1] = 3;
    reply[2] = 16;
    for (const auto& [offset, mask] : bits) {
        reply[static_cast<std::size_t>(offset)] |= static_cast<std::uint8_t>(mask);
    }
    return reply;
}

QStringList Texts(const std::vector<PanelEvent>& events) {
    QStringList texts;
    for (const PanelEvent& event : events) {
        // Passing both texts to one arg() call substitutes them in a single pass, so a percent
        // sign in the detail is not taken for a placeholder.
        texts << QStringLiteral("%1 %2").arg(
            QString::fromUtf8(history::EventKindText(static_cast<int>(event.kind)).data()),
            QString::fromStdString(event.detail));
    }
    return texts;
}

// A full-length reply with no bits set, which is not the same as an empty vector: that one stands
// for no previous reply at all.
const Bits kNone{};
// Module 1 listed (offset 11), on (13), fault (15).
const QPair<int, int> kListed1{11, 0x01};
const QPair<int, int> kOn1{13, 0x01};
const QPair<int, int> kFault1{15, 0x01};

}  // namespace

class TestPanelEvents : public QObject {
    Q_OBJECT

  private slots:
    void statusChanges_data();
    void statusChanges();
    void noPreviousReplyRaisesOnlyTheActiveAlarms();
    void notAStatusReplyGivesNothing();
    void settingsChangeText();
};

void TestPanelEvents::statusChanges_data() {
    QTest::addColumn<Bits>("previous");
    QTest::addColumn<Bits>("current");
    QTest::addColumn<int>("groups");  // battery group index
    QTest::addColumn<int>("ac");      // AC supply mode
    QTest::addColumn<QStringList>("events");

    // An alarm active in both replies is not reported again; a change of the bit is what counts.
    QTest::newRow("nothing changes")
        << Bits{{3, 0x10}} << Bits{{3, 0x10}} << 0 << 1 << QStringList{};
    QTest::newRow("alarm raised") << kNone << Bits{{3, 0x10}} << 0 << 1
                                  << QStringList{"告警 控母过压"};
    QTest::newRow("alarm cleared")
        << Bits{{3, 0x10}} << kNone << 0 << 1 << QStringList{"告警消除 控母过压"};
    // The raised alarm comes first although its bit lies in the later byte, 5 against 4, so raised
    // alarms are listed ahead of cleared ones.
    QTest::newRow("raised and cleared in one reply")
        << Bits{{4, 0x80}} << Bits{{5, 0x01}} << 0 << 1
        << QStringList{"告警 K2跳闸", "告警消除 K1跳闸"};
    QTest::newRow("battery alarm text follows the group setting")
        << kNone << Bits{{4, 0x01}} << 1 << 1 << QStringList{"告警 (1)单过压"};
    // With AC mode 1 this bit yields no event.
    QTest::newRow("alarm of an AC line the panel lacks")
        << kNone << Bits{{3, 0x04}} << 0 << 1 << QStringList{};
    QTest::newRow("module switched off")
        << Bits{kListed1, kOn1} << Bits{kListed1} << 0 << 1 << QStringList{"模块关机 1#模块关机"};
    QTest::newRow("module switched on")
        << Bits{kListed1} << Bits{kListed1, kOn1} << 0 << 1 << QStringList{"模块开机 1#模块开机"};
    // The on bit is set in both replies and just the fault bit is new, so one fault event is
    // expected and no switching event.
    QTest::newRow("module fault wins over on")
        << Bits{kListed1, kOn1} << Bits{kListed1, kOn1, kFault1} << 0 << 1
        << QStringList{"模块故障 1#模块故障"};
    // The on bit does go from 0 to 1, but the module was not listed before, so there is no earlier
    // state to have switched from.
    QTest::newRow("module appearing in the list is no switch")
        << kNone << Bits{kListed1, kOn1} << 0 << 1 << QStringList{};
    QTest::newRow("AC line 1 to standby")
        << Bits{{17, 0x01}} << kNone << 0 << 1 << QStringList{"交流状态 一路交流 工作→备用"};
    // The same two replies as in the next row; the AC mode, 1 here and 3 there, decides whether
    // the bit counts.
    QTest::newRow("AC line 2 counted only when fitted")
        << kNone << Bits{{17, 0x02}} << 0 << 1 << QStringList{};
    QTest::newRow("AC line 2 with both lines")
        << kNone << Bits{{17, 0x02}} << 0 << 3 << QStringList{"交流状态 二路交流 备用→工作"};
    QTest::newRow("section 1 to equalise")
        << kNone << Bits{{17, 0x04}} << 0 << 1 << QStringList{"充电状态 一段 浮充→均充"};
    QTest::newRow("section 2 only with two groups")
        << kNone << Bits{{17, 0x08}} << 0 << 1 << QStringList{};
    // A set bit means equalise and a clear one float, so clearing 0x08 reads as a return to float.
    // Group index 1 is what makes section 2 count.
    QTest::newRow("section 2 back to float")
        << Bits{{17, 0x08}} << kNone << 1 << 1 << QStringList{"充电状态 二段 均充→浮充"};
}

void TestPanelEvents::statusChanges() {
    QFETCH(Bits, previous);
    QFETCH(Bits, current);
    QFETCH(int, groups);
    QFETCH(int, ac);
    QFETCH(QStringList, events);
    SessionSettings settings;
    settings.batteryGroupIndex = groups;
    settings.acSupplyMode = static_cast<AcSupplyMode>(ac);
    QCOMPARE(Texts(StatusChangeEvents(Reply(previous), Reply(current), settings)), events);
}

void TestPanelEvents::noPreviousReplyRaisesOnlyTheActiveAlarms() {
    const SessionSettings settings;
    // Three things are set: an alarm, a listed module and section 1 on equalise. Without an
    // earlier reply there is no transition to report for the last two, while an active alarm is
    // worth raising at once.
    QCOMPARE(Texts(StatusChangeEvents({}, Reply({{3, 0x20}, kListed1, {17, 0x04}}), settings)),
             QStringList{"告警 控母欠压"});
}

void TestPanelEvents::notAStatusReplyGivesNothing() {
    const SessionSettings settings;
    std::vector<std::uint8_t> cut = Reply({{3, 0x10}});
    // Leaves 20 bytes that still carry an alarm bit. At full length that bit would raise an event,
    // so the empty result is due to the length.
    cut.pop_back();
    QVERIFY(StatusChangeEvents(Reply(kNone), cut, settings).empty());
}

void TestPanelEvents::settingsChangeText() {
    SessionSettings before;
    // Starts as an exact copy, so the first comparison has no differences and must give an empty
    // text. The changes below are then the only ones.
    SessionSettings after = before;
    QCOMPARE(SettingsChangeText(before, after), QString());
    after.addressText.assign(1, '2');  // (assigning a literal trips a false GCC 12 warning)
    // The address is held both as text and as a number; both are changed together and give a
    // single entry in the result.
    after.address = 2;
    after.acSupplyMode = AcSupplyMode::Both;
    // The text shows the cell count behind the index, so index 2 appears as 19. The battery group
    // was not touched and is left out.
    after.cellCountIndex = 2;
    QCOMPARE(SettingsChangeText(before, after),
             QStringLiteral("地址 1→2，交流 一路→两路，电池节数 18→19"));
}

QTEST_GUILESS_MAIN(TestPanelEvents)
#include "test_panel_events.moc"
