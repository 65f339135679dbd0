/*
 * Runs short scripts of status replies, acknowledgements and losses of communication through
 * AlarmStates and compares the resulting list and the number of raises. Run turns a script into
 * calls: reply bytes go through ActiveAlarms, which picks the active rows by the settings, and
 * from there into OnStatusReply. Describe writes the entries as text for the comparison. Further
 * tests take ActiveAlarms alone through the alarm tables and settings, and check that needless
 * acknowledgements report no change.
 */
#include <QTest>

#include <vector>

#include "alarms/alarm_states.h"
#include "panel/alarm_tables.h"
#include "support/field_writes.h"
#include "support/status_reply_text.h"

using namespace lumacor;
using lumacor::test::Settings;

namespace {

constexpr std::size_t kReplyLength = test::kStatusReplyBytes;

// Passes the length along because a string_view need not end in a nul.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<std::uint8_t> Reply(const QString& bytes) {
    return test::StatusReplyFromText(bytes);
}

// Runs the steps of a sequence, separated by " | ":
//   "3=10"      an intact status reply with these bytes, AC line 1, one battery group;
//   "two 4=01"  the same with two battery groups;  "-"  a reply without any alarm;
//   "ack"       acknowledge all;  "ack 3/10"  acknowledge the alarm of offset 3 mask 0x10;
//   "lost"      replies stop;  "back"  they come again.
// Counts the raises announced on the way.
AlarmStates Run(const QString& sequence, int& raises) {
    AlarmStates states;
    raises = 0;
    // Each step is a copy, since the "two " prefix is cut off it below.
    for (QString step : sequence.split(QStringLiteral(" | "))) {
        AlarmTransitions changes;
        if (step == "ack") {
            changes = states.AcknowledgeAll();
        } else if (step.startsWith("ack ")) {
            const QStringList bit = step.mid(4).split('/');
            // The key is the offset, read as decimal, shifted above the mask, read as hex: "3/10"
            // gives 3 << 8 | 0x10 = 0x310.
            changes = states.Acknowledge(
                static_cast<AlarmKey>(bit[0].toUInt() << 8 | bit[1].toUInt(nullptr, 16)));
        } else if (step == "lost" || step == "back") {
            changes = states.SetCommunicationLost(step == "lost");
        } else {
            // Settings takes the battery groups as an index: 0 for one group, 1 for two.
            int groups = 0;
            if (step.startsWith("two ")) {
                groups = 1;
                step = step.mid(4);
            }
            const std::vector<std::uint8_t> reply = Reply(step == "-" ? QString() : step);
            changes = states.OnStatusReply(ActiveAlarms(reply, Settings(1, groups)));
        }
        // An acknowledgement also comes back as a change, so Raised() decides what counts.
        for (const AlarmTransition& change : changes) {
            raises += change.Raised() ? 1 : 0;
        }
    }
    return states;
}

// An alarm back to normal has no entry, so an empty string means that nothing is left to show.
QString Describe(const AlarmStates& states) {
    QStringList out;
    for (const AlarmStates::Entry& entry : states.Entries()) {
        out << Text(entry.text) + '=' + Text(AlarmStateName(entry.state));
    }
    return out.join(' ');
}

}  // namespace

class TestAlarmStates : public QObject {
    Q_OBJECT

  private slots:
    void sequences_data();
    void sequences();
    void everyTableRowIsActiveByItsBitAlone_data();
    void everyTableRowIsActiveByItsBitAlone();
    void activeAlarmsFollowTheSettings();
    void acknowledgingWhatIsNotUnacknowledgedChangesNothing();
};

void TestAlarmStates::sequences_data() {
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("states");  // every alarm not normal, first raised first
    QTest::addColumn<int>("raises");

    QTest::newRow("no alarm") << "-"
                              << "" << 0;
    QTest::newRow("raised") << "3=10"
                            << "控母过压=unacknowledged" << 1;
    QTest::newRow("still there is no second raise") << "3=10 | 3=10 | 3=10"
                                                    << "控母过压=unacknowledged" << 1;
    // An alarm that goes before it is acknowledged stays listed; it takes both the return and the
    // acknowledgement, in either order, to remove it.
    QTest::newRow("gone unseen") << "3=10 | -"
                                 << "控母过压=returned-unacknowledged" << 1;
    QTest::newRow("seen") << "3=10 | ack"
                          << "控母过压=acknowledged" << 1;
    QTest::newRow("seen, stays seen while present") << "3=10 | ack | 3=10"
                                                    << "控母过压=acknowledged" << 1;
    QTest::newRow("seen, then gone") << "3=10 | ack | -"
                                     << "" << 1;
    QTest::newRow("gone, then seen") << "3=10 | - | ack"
                                     << "" << 1;
    // Coming back is a new raise even while the earlier one is still unacknowledged: steps 1 and 3
    // make 2.
    QTest::newRow("gone unseen, back: raised again") << "3=10 | - | 3=10"
                                                     << "控母过压=unacknowledged" << 2;
    QTest::newRow("seen, gone, back: raised again") << "3=10 | ack | - | 3=10"
                                                    << "控母过压=unacknowledged" << 2;
    // 0x30 is 0x10 and 0x20 together: the first bit was seen and stays so, the second is new.
    QTest::newRow("new alarm beside a seen one")
        << "3=10 | ack | 3=30"
        << "控母过压=acknowledged 控母欠压=unacknowledged" << 2;
    // Offset 9 was raised one reply earlier, so it stays ahead of offset 3.
    QTest::newRow("first raised first, not table order")
        << "9=10 | 9=10 3=01"
        << "K38跳闸=unacknowledged 交流一路过压=unacknowledged" << 2;
    QTest::newRow("acknowledge one of two") << "3=30 | ack 3/20"
                                            << "控母过压=unacknowledged 控母欠压=acknowledged" << 2;
    QTest::newRow("acknowledge all") << "3=30 4=80 | ack"
                                     << "控母过压=acknowledged 控母欠压=acknowledged "
                                        "K1跳闸=acknowledged"
                                     << 3;
    QTest::newRow("module bits raise nothing") << "11=01 15=01"
                                               << "" << 0;
    QTest::newRow("bit of an absent AC line raises nothing") << "3=04"
                                                             << "" << 0;
    // An alarm is known by offset and mask, not by its text: bit 4/01 stays active across the
    // change, so the text is replaced without a second raise.
    QTest::newRow("same bit, new text after the settings change")
        << "4=01 | two 4=01"
        << "(1)单过压=unacknowledged" << 1;
    // The bit is still set in the second reply, but with one group ActiveAlarms no longer reports
    // it, which counts as the alarm going away.
    QTest::newRow("group 2 alarm gone when the settings drop the group")
        << "two 10=01 | 10=01"
        << "(2)组欠压=returned-unacknowledged" << 1;

    QTest::newRow("communication lost") << "lost"
                                        << "通讯中断=unacknowledged" << 1;
    QTest::newRow("communication back unseen") << "lost | back"
                                               << "通讯中断=returned-unacknowledged" << 1;
    QTest::newRow("communication lost, seen, back") << "lost | ack | back"
                                                    << "" << 1;
    QTest::newRow("communication lost twice") << "lost | back | lost"
                                              << "通讯中断=unacknowledged" << 2;
    // Losing and regaining communication leaves the reply's alarms alone: 3/10 is neither returned
    // nor raised again, and the second raise is the loss itself.
    QTest::newRow("alarms keep their states while communication is lost")
        << "3=10 | lost | back"
        << "控母过压=unacknowledged 通讯中断=returned-unacknowledged" << 2;
    // SetCommunicationLost(false) ends this alarm, not the arrival of a reply, so a caller has to
    // report the recovery itself.
    QTest::newRow("a reply after the loss does not clear the loss alarm")
        << "lost | -"
        << "通讯中断=unacknowledged" << 1;
}

void TestAlarmStates::sequences() {
    QFETCH(QString, sequence);
    QFETCH(QString, states);
    QFETCH(int, raises);
    int raised = 0;
    const AlarmStates result = Run(sequence, raised);
    QCOMPARE(Describe(result), states);
    QCOMPARE(raised, raises);
}

void TestAlarmStates::everyTableRowIsActiveByItsBitAlone_data() {
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("text");
    // Tables A and C run under both group settings; the group count in the row name keeps their
    // rows apart.
    for (const int groups : {0, 1}) {
        for (const auto table : {AlarmTableA(), BatteryAlarmBlock(groups), AlarmTableC()}) {
            for (const AlarmRow& row : table) {
                // The temporary UTF-8 text lives until the end of the statement, long enough for
                // addRow to format the name.
                QTest::addRow("%d groups %s", groups + 1, Text(row.text).toUtf8().constData())
                    << groups << static_cast<int>(row.offset) << static_cast<int>(row.mask)
                    << Text(row.text);
            }
        }
    }
}

void TestAlarmStates::everyTableRowIsActiveByItsBitAlone() {
    QFETCH(int, groups);
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(QString, text);
    std::vector<std::uint8_t> reply(kReplyLength, 0);
    reply[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(mask);
    // AC setting 3 lets all of table A count, so no row is missed because its line is not fitted.
    const std::vector<AlarmRow> active = ActiveAlarms(reply, Settings(3, groups));
    // Two rows sharing a bit would give 2 here.
    QCOMPARE(active.size(), 1U);
    QCOMPARE(Text(active.front().text), text);
}

void TestAlarmStates::activeAlarmsFollowTheSettings() {
    std::vector<std::uint8_t> all(kReplyLength, 0xFF);
    // Every alarm row of the fitted tables, in the alarm list's order.
    QCOMPARE(ActiveAlarms(all, Settings(3, 1)).size(),
             AlarmTableA().size() + AlarmTableB1().size() + AlarmTableC().size());
    // AC setting 0 leaves out table A altogether, and group setting 0 picks B0 in place of B1.
    QCOMPARE(ActiveAlarms(all, Settings(0, 0)).size(),
             AlarmTableB0().size() + AlarmTableC().size());
    // With AC setting 2 the first line's rows are skipped, so the list begins with the second
    // line's over-voltage.
    QCOMPARE(Text(ActiveAlarms(all, Settings(2, 0)).front().text), QStringLiteral("交流二路过压"));
    // A group setting outside its list names no battery block.
    QCOMPARE(ActiveAlarms(all, Settings(0, 7)).size(), AlarmTableC().size());
    // Anything but a whole status reply raises nothing.
    all.pop_back();
    QVERIFY(ActiveAlarms(all, Settings(3, 1)).empty());
    QVERIFY(ActiveAlarms({}, Settings(3, 1)).empty());
}

void TestAlarmStates::acknowledgingWhatIsNotUnacknowledgedChangesNothing() {
    AlarmStates states;
    QVERIFY(states.AcknowledgeAll().empty());
    // This key has not been raised yet, so there is nothing to change.
    QVERIFY(states.Acknowledge(kCommunicationLostKey).empty());
    states.SetCommunicationLost(true);
    QCOMPARE(states.AcknowledgeAll().size(), 1U);
    QVERIFY(states.AcknowledgeAll().empty());
    // Acknowledging marks the loss as seen but does not end it: it still holds while nothing is
    // left unacknowledged.
    QVERIFY(states.CommunicationLost());
    QVERIFY(!states.AnyUnacknowledged());
}

QTEST_APPLESS_MAIN(TestAlarmStates)
#include "test_alarm_states.moc"
