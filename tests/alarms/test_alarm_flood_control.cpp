/*
 * Plays scripted raises and acknowledgements into AlarmFloodControl on a made-up clock and
 * compares the notifications it lets out with expected lists. Announced moves time on in tenths of
 * a second and turns what Release returns into strings; MostInAMinute then checks those strings
 * against the per-window limit. Time reaches the flood control as an argument, so minutes of
 * alarms run without waiting. A last test makes the same calls by hand to tie NextDue to the
 * moment Release gives something.
 */
#include <QTest>

#include <map>

#include "alarms/alarm_flood_control.h"

using namespace lumacor;
using namespace std::chrono_literals;
using Clock = AlarmFloodControl::Clock;

namespace {

// Raises, by tenths of a second from the start, of alarms named by a letter.
using Raises = std::multimap<int, char>;

// The first raise falls on firstTenth itself: Every('A', 0, 50, 36) runs from 0 to 1750, that is
// to 175.0 s.
Raises Every(char alarm, int firstTenth, int stepTenths, int count) {
    Raises raises;
    for (int i = 0; i < count; ++i) {
        raises.emplace(firstTenth + i * stepTenths, alarm);
    }
    return raises;
}

Raises Join(Raises a, const Raises& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Runs the raises in steps of a tenth of a second, releasing after each step (as the window's
// timer would), and writes what went out: "12.0:A" at 12 s, "60.0:A*" for a summary, "1.0:AB"
// for one notification naming two alarms. `acknowledged`: alarms acknowledged at that tenth.
QStringList Announced(const Raises& raises, int endTenth, const Raises& acknowledged = {}) {
    AlarmFloodControl flood;
    const Clock::time_point start{1h};
    QStringList out;
    for (int tenth = 0; tenth <= endTenth; ++tenth) {
        const Clock::time_point now = start + tenth * 100ms;
        // Raises of one tenth all go in before Release, so two at the same moment can share a
        // notification.
        for (auto [at, end] = raises.equal_range(tenth); at != end; ++at) {
            flood.OnRaise(static_cast<AlarmKey>(at->second), now);
        }
        for (auto [at, end] = acknowledged.equal_range(tenth); at != end; ++at) {
            flood.OnAcknowledged(static_cast<AlarmKey>(at->second));
        }
        // With no due time at all Release is still called, so anything it let out unasked would
        // show in the list.
        if (const auto due = flood.NextDue(); due && *due > now) {
            continue;  // nothing may go out yet; Release must agree
        }
        QString names;
        for (const AlarmFloodControl::Item& item : flood.Release(now)) {
            names += QChar(item.key) + QString(item.summary ? "*" : "");
        }
        if (!names.isEmpty()) {
            out << QString::number(tenth / 10.0, 'f', 1) + ':' + names;
        }
    }
    return out;
}

// The most notifications naming `alarm` in any window of a minute.
int MostInAMinute(const QStringList& announced, char alarm) {
    std::vector<double> times;
    for (const QString& line : announced) {
        if (line.section(':', 1).contains(QChar(alarm))) {
            times.push_back(line.section(':', 0, 0).toDouble());
        }
    }
    int most = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        int inWindow = 0;
        // The window is half-open: 0.0 and 60.0 do not share one. For 0.0, 5.0 and 60.0 the count
        // is 2 from the first and 2 from the second. Starting at notifications is enough, since a
        // fullest window can be slid to begin at one.
        for (std::size_t j = i; j < times.size() && times[j] - times[i] < 60.0; ++j) {
            ++inWindow;
        }
        most = std::max(most, inWindow);
    }
    return most;
}

}  // namespace

// addColumn and QFETCH need the type declared, at global scope; the alias also keeps the comma of
// multimap<int, char> out of the macro's argument.
Q_DECLARE_METATYPE(Raises)

class TestAlarmFloodControl : public QObject {
    Q_OBJECT

  private slots:
    void announcements_data();
    void announcements();
    void dueTimeSaysWhenTheNextGoesOut();
};

void TestAlarmFloodControl::announcements_data() {
    QTest::addColumn<Raises>("raises");
    QTest::addColumn<Raises>("acknowledged");
    QTest::addColumn<int>("endTenth");
    QTest::addColumn<QStringList>("announced");

    QTest::newRow("one raise goes out at once")
        << Raises{{0, 'A'}} << Raises{} << 100 << QStringList{"0.0:A"};
    QTest::newRow("raised again a while later: announced again")
        << Raises{{0, 'A'}, {200, 'A'}} << Raises{} << 300 << QStringList{"0.0:A", "20.0:A"};
    QTest::newRow("a third raise within the minute is not, without chattering")
        << Every('A', 0, 100, 3) << Raises{} << 300 << QStringList{"0.0:A", "10.0:A"};
    // 70 s is exactly a minute after the notification at 10 s, which is enough for it to have left
    // the window.
    QTest::newRow("after a minute the budget is back")
        << Raises{{0, 'A'}, {100, 'A'}, {200, 'A'}, {700, 'A'}} << Raises{} << 800
        << QStringList{"0.0:A", "10.0:A", "70.0:A"};
    // Every 5 s for three minutes: announced twice, then summarised once the first
    // notification has left its minute, then silent while it chatters.
    QTest::newRow("chattering for three minutes")
        << Every('A', 0, 50, 36) << Raises{} << 1800 << QStringList{"0.0:A", "5.0:A", "60.0:A*"};
    // The raises stop at 35 s, yet the summary still comes at 60 s; by 100 s it is the one
    // notification left in the window.
    QTest::newRow("chattering, quiet for a minute, then a plain raise")
        << Join(Every('A', 0, 50, 8), Raises{{1000, 'A'}}) << Raises{} << 1100
        << QStringList{"0.0:A", "5.0:A", "60.0:A*", "100.0:A"};
    QTest::newRow("a quick chatter: two within the spacing, then the summary")
        << Every('A', 0, 5, 8) << Raises{} << 700 << QStringList{"0.0:A", "1.0:A", "60.0:A*"};
    // The raises at 0.2 to 0.7 s wait for the one-second spacing. By 1.0 s A chatters, so what was
    // waiting goes out as the summary, and none follows at 60 s.
    QTest::newRow("chattering before its second went out: that one is the summary")
        << Join(Raises{{0, 'A'}}, Every('A', 2, 1, 6)) << Raises{} << 700
        << QStringList{"0.0:A", "1.0:A*"};
    QTest::newRow("raised together: one notification")
        << Raises{{0, 'A'}, {0, 'B'}} << Raises{} << 20 << QStringList{"0.0:AB"};
    // B and C, held back from 0.3 and 0.6 s, share the slot at 1.0 s; D, raised at 1.2 s, has to
    // wait for 2.0 s.
    QTest::newRow("at most one a second overall")
        << Raises{{0, 'A'}, {3, 'B'}, {6, 'C'}, {12, 'D'}} << Raises{} << 40
        << QStringList{"0.0:A", "1.0:BC", "2.0:D"};
    QTest::newRow("acknowledged before its turn: not announced")
        << Raises{{0, 'A'}, {3, 'B'}} << Raises{{5, 'B'}} << 40 << QStringList{"0.0:A"};
    QTest::newRow("one alarm chattering does not silence another")
        << Join(Every('A', 0, 20, 30), Raises{{300, 'B'}}) << Raises{} << 700
        << QStringList{"0.0:A", "2.0:A", "30.0:B", "60.0:A*"};
}

void TestAlarmFloodControl::announcements() {
    QFETCH(Raises, raises);
    QFETCH(Raises, acknowledged);
    QFETCH(int, endTenth);
    QFETCH(QStringList, announced);
    const QStringList out = Announced(raises, endTenth, acknowledged);
    QCOMPARE(out, announced);
    for (const char alarm : {'A', 'B', 'C', 'D'}) {
        QVERIFY(MostInAMinute(out, alarm) <= AlarmFloodControl::kNotificationsPerWindow);
    }
}

void TestAlarmFloodControl::dueTimeSaysWhenTheNextGoesOut() {
    AlarmFloodControl flood;
    const Clock::time_point t0{1h};
    QVERIFY(!flood.NextDue());
    flood.OnRaise('A', t0);
    QVERIFY(flood.NextDue() && *flood.NextDue() <= t0);
    QCOMPARE(flood.Release(t0).size(), 1U);
    QVERIFY(!flood.NextDue());
    flood.OnRaise('B', t0 + 200ms);
    QCOMPARE(*flood.NextDue(), t0 + 1s);
    // A call before the due time returns nothing and keeps B pending for the next one.
    QVERIFY(flood.Release(t0 + 999ms).empty());
    QCOMPARE(flood.Release(t0 + 1s).size(), 1U);
    flood.OnRaise('A', t0 + 2s);
    QCOMPARE(flood.Release(t0 + 2s).size(), 1U);
    // Raises at 4, 6, 8, 10 and 12 s with no Release between: A's two notifications are already
    // out, so these make it chatter and leave a summary pending.
    for (int i = 2; i <= 6; ++i) {
        flood.OnRaise('A', t0 + i * 2s);
    }
    QVERIFY(flood.Chattering('A'));
    QVERIFY(!flood.Chattering('B'));
    // Its second notification went out at 2 s: the summary waits for the first to leave.
    QCOMPARE(*flood.NextDue(), t0 + 60s);
    QVERIFY(flood.Release(t0 + 59s).empty());
    const auto summary = flood.Release(t0 + 60s);
    QCOMPARE(summary.size(), 1U);
    QVERIFY(summary.front().summary);
}

QTEST_APPLESS_MAIN(TestAlarmFloodControl)
#include "test_alarm_flood_control.moc"
