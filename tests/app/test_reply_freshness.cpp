#include <QTest>

#include "app/reply_freshness.h"

using namespace lumacor;

namespace {

// Runs a script of cycle events against a fresh tracker and writes down the changes it
// reported. Events: "pM"/"pS" a poll of that kind is due, "rM"/"rS" an intact reply of that
// kind, "x" another window takes the port. Changes: "M+" measurement went stale, "S-" status
// fresh again; a "!" marks the change that also lost or restored communication as a whole.
QString Run(const QString& script) {
    ReplyFreshness freshness;
    QStringList changes;
    for (const QString& event : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const ReplyKind kind =
            event.endsWith(QLatin1Char('M')) ? ReplyKind::kMeasurement : ReplyKind::kStatus;
        std::optional<FreshnessChange> change;
        if (event.startsWith(QLatin1Char('p'))) {
            change = freshness.OnPoll(kind);
        } else if (event.startsWith(QLatin1Char('r'))) {
            change = freshness.OnReply(kind);
        } else {
            freshness.OnPollingSuspended();
        }
        if (change) {
            QString text =
                change->kind == ReplyKind::kMeasurement ? QStringLiteral("M") : QStringLiteral("S");
            text += change->stale ? QLatin1Char('+') : QLatin1Char('-');
            if (change->communicationChanged) {
                text += QLatin1Char('!');
            }
            if (freshness.IsStale(change->kind) != change->stale) {
                text += QLatin1Char('?');  // reported one thing, holds another
            }
            changes << text;
        }
    }
    return changes.join(QLatin1Char(' '));
}

}  // namespace

class TestReplyFreshness : public QObject {
    Q_OBJECT

  private slots:
    void changesFollowEachKindOnItsOwn_data();
    void changesFollowEachKindOnItsOwn();
    void eachKindOwnsItsFields();
};

void TestReplyFreshness::changesFollowEachKindOnItsOwn_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("changes");

    QTest::newRow("every poll answered") << "pM rM pS rS pM rM pS rS pM"
                                         << "";
    // The fault of one shared count: status replies alone kept the measured values black.
    QTest::newRow("measurement missed twice while status is answered")
        << "pM rM pS rS pM pS rS pM pS rS"
        << "M+!";
    QTest::newRow("status missed twice while measurement is answered") << "pM rM pS pM rM pS pM rM"
                                                                       << "S+!";
    QTest::newRow("one miss is not enough") << "pM pS rS pM rM pS rS pM pS"
                                            << "";
    QTest::newRow("misses must be in a row") << "pM pS rS pM rM pS pM pS rS pM"
                                             << "";
    QTest::newRow("next reply of its kind restores") << "pM pS pM pS rS pM rM"
                                                     << "M+! M-!";
    QTest::newRow("the other kind does not restore") << "pM pS pM pS rS pM pS rS"
                                                     << "M+!";
    QTest::newRow("a late reply of its kind still restores") << "pM pS pM pS rM"
                                                             << "M+! M-!";
    // The link is lost with the first kind to go and restored with the last to come back.
    QTest::newRow("both lost, both back") << "pM pS pM pS pM rM pS rS"
                                          << "M+! S+ M- S-!";
    QTest::newRow("both lost, status back first") << "pM pS pM pS pM pS rS pM rM"
                                                  << "M+! S+ S- M-!";
    // Suspension cuts the poll in flight short: it is not the unit's miss.
    QTest::newRow("poll cut short by a window is not missed") << "pM x pM pS"
                                                              << "";
    QTest::newRow("the same poll not cut short is missed") << "pM pM pS"
                                                           << "M+!";
    QTest::newRow("misses before a window still count") << "pM pS x pM pS"
                                                        << "M+!";
}

void TestReplyFreshness::changesFollowEachKindOnItsOwn() {
    QFETCH(QString, script);
    QFETCH(QString, changes);
    QCOMPARE(Run(script), changes);
}

void TestReplyFreshness::eachKindOwnsItsFields() {
    const std::span<const int> measured = FieldsOf(ReplyKind::kMeasurement);
    const std::span<const int> status = FieldsOf(ReplyKind::kStatus);
    QCOMPARE(measured.size(), std::size_t{17});
    QCOMPARE(status.size(), std::size_t{5});
    for (const int id : measured) {
        QVERIFY2(std::find(status.begin(), status.end(), id) == status.end(),
                 qPrintable(QString::number(id)));
    }
}

QTEST_APPLESS_MAIN(TestReplyFreshness)
#include "test_reply_freshness.moc"
