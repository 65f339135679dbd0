/*
 * Checks what is read back from the history record: the conditions still on, the merged log of
 * events and operations, and the cell voltages of a battery group. Conditions are worked out
 * twice, by applying entries in memory and by querying a temporary record file, and both ways must
 * agree. Records are written first and then read through a separate read-only store. Written times
 * are small offsets from kNow, so the expected order can be read from the offsets.
 */
#include <QTest>

#include "history/cell_query.h"
#include "history/event_query.h"
#include "record_fixture.h"

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kNow;

namespace {

using Origin = LogEntry::Origin;

// The source is left at its default, as it is in the table's expected conditions, so the two
// compare equal before a record gives them a panel.
LogEntry Event(qint64 t, EventKind kind, const QString& detail) {
    return {t, Origin::kEvent, static_cast<int>(kind), detail};
}

// The kind is a plain number whose meaning depends on the origin: here it is a CommandKind, in
// Event() an EventKind. Read one without the other and it may be taken for something else.
LogEntry Start(qint64 t) {
    return {t, Origin::kCommand, static_cast<int>(CommandKind::kStart), QStringLiteral("启动")};
}

}  // namespace

// The macro specialises a Qt template, so it stands outside every namespace and spells out the
// full type.
Q_DECLARE_METATYPE(std::vector<lumacor::history::LogEntry>)
Q_DECLARE_METATYPE(std::vector<lumacor::history::ActiveCondition>)

class TestEventQuery : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives entries in time order and the conditions still on after the last of them,
    // ordered by when they began.
    void activeConditions_data() {
        QTest::addColumn<std::vector<LogEntry>>("entries");
        QTest::addColumn<std::vector<ActiveCondition>>("active");
        const QString a = QStringLiteral("一段控母过压");
        const QString b = QStringLiteral("一段接地故障");
        const QString line = QStringLiteral("测量数据");
        QTest::newRow("raised and cleared") << std::vector{Event(1, EventKind::kAlarmRaised, a),
                                                           Event(2, EventKind::kAlarmCleared, a)}
                                            << std::vector<ActiveCondition>{};
        // The second raising at 5 neither adds a condition nor moves the start of the first, which
        // stays at 1.
        QTest::newRow("raised again keeps the first start")
            << std::vector{Event(1, EventKind::kAlarmRaised, a),
                           Event(5, EventKind::kAlarmRaised, a),
                           Event(6, EventKind::kAlarmRaised, b)}
            << std::vector<ActiveCondition>{{1, EventKind::kAlarmRaised, a},
                                            {6, EventKind::kAlarmRaised, b}};
        // Alarms are told apart by their text: the clear of a at 3 leaves b, on since 2.
        QTest::newRow("a clear ends only its own alarm")
            << std::vector{Event(1, EventKind::kAlarmRaised, a),
                           Event(2, EventKind::kAlarmRaised, b),
                           Event(3, EventKind::kAlarmCleared, a)}
            << std::vector<ActiveCondition>{{2, EventKind::kAlarmRaised, b}};
        // The clear carries the same text as the loss but is of the wrong kind, so the loss stays
        // on since 1.
        QTest::newRow("communication lost until restored")
            << std::vector{Event(1, EventKind::kCommLost, line),
                           Event(2, EventKind::kAlarmCleared, line)}
            << std::vector<ActiveCondition>{{1, EventKind::kCommLost, line}};
        // The panel's alarms outlive the program's stop; the program's own link does not.
        QTest::newRow("a start forgets communication, not alarms")
            << std::vector{Event(1, EventKind::kAlarmRaised, a),
                           Event(2, EventKind::kCommLost, line), Start(3),
                           Event(4, EventKind::kAlarmRaised, b)}
            << std::vector<ActiveCondition>{{1, EventKind::kAlarmRaised, a},
                                            {4, EventKind::kAlarmRaised, b}};
        // The start at 3 leaves both alarms on; the later entry then ends a alone, so this kind
        // must be matched by text just like an ordinary clear.
        QTest::newRow("gone while stopped, cleared at the next start")
            << std::vector{Event(1, EventKind::kAlarmRaised, a),
                           Event(2, EventKind::kAlarmRaised, b), Start(3),
                           Event(4, EventKind::kAlarmClearedAfterStop, a)}
            << std::vector<ActiveCondition>{{2, EventKind::kAlarmRaised, b}};
    }
    // Runs each row through ActiveConditions directly, then through a record file, so that the
    // query cannot drift from the in-memory rules.
    void activeConditions() {
        QFETCH(std::vector<LogEntry>, entries);
        QFETCH(std::vector<ActiveCondition>, active);
        ActiveConditions conditions;
        // The order matters: a start forgets only the communication losses applied before it.
        for (const LogEntry& entry : entries) {
            conditions.Apply(entry);
        }
        QCOMPARE(conditions.Now(), active);

        // The same read back from a record.
        test::RecordFile file;
        // Events and operations are different record types, so the origin decides which one an
        // entry is turned back into. Times move by kNow: an entry at 1 is written at kNow + 1.
        for (const LogEntry& entry : entries) {
            if (entry.origin == Origin::kEvent) {
                file.Write(EventRecord{kNow + entry.timeMs, static_cast<EventKind>(entry.kind),
                                       entry.detail});
            } else {
                file.Write(OperationRecord{kNow + entry.timeMs,
                                           static_cast<CommandKind>(entry.kind), entry.detail,
                                           QStringLiteral(""), QByteArray()});
            }
        }
        const ReadStore store = file.OpenForReading();
        QString error;
        // An empty optional means the query failed, with the reason in error; a record with
        // nothing active still gives a value, whose list is empty.
        const std::optional<ActiveConditions> read =
            QueryActiveConditions(store.Database(), &error);
        QVERIFY2(read, qPrintable(error));
        // The fixture's source is never changed here, so all the entries must fall under one
        // panel. Its id is given by the record and is looked up, not assumed.
        const std::optional<std::vector<PanelSource>> panels = QuerySources(store.Database());
        QCOMPARE(panels.value().size(), std::size_t{1});
        // The table's conditions are brought to what a record returns: a start at 1 becomes kNow +
        // 1, and the panel's id is filled in.
        std::vector<ActiveCondition> expected = active;
        for (ActiveCondition& condition : expected) {
            condition.sinceMs += kNow;
            condition.source = panels->front().id;  // the record knows its panel
        }
        QCOMPARE(read->Now(), expected);
    }

    // Both tables in one list, newest first, the user named beside what was done, and at most
    // the newest `limit` of them.
    void logMergesEventsAndOperations() {
        test::RecordFile file;
        file.Write(
            EventRecord{kNow + 1, EventKind::kAlarmRaised, QStringLiteral("模块故障")},
            OperationRecord{kNow + 2, CommandKind::kAcknowledge, QStringLiteral("告警确认"),
                            QStringLiteral("张工"), QByteArray()},
            EventRecord{kNow + 3, EventKind::kAlarmCleared, QStringLiteral("模块故障")},
            OperationRecord{kNow + 4, CommandKind::kSetPoint, QStringLiteral("均充电压 245 V"),
                            QStringLiteral(""), QByteArray("\x01\x06", 2)});
        const ReadStore store = file.OpenForReading();
        LogRequest request;
        // The range holds all four entries, at offsets 1 to 4, so only the limit set further down
        // can leave one out.
        request.fromMs = kNow;
        request.toMs = kNow + 10;
        const std::optional<std::vector<LogEntry>> log = QueryLog(store.Database(), request);
        QVERIFY(log);
        QCOMPARE(log->size(), std::size_t{4});
        // Newest first: the set point at offset 4 leads, and the alarm raised at 1 comes last.
        QCOMPARE(log->at(0).detail, QStringLiteral("均充电压 245 V"));
        QCOMPARE(LogKindText(log->at(0).origin, log->at(0).kind), QStringLiteral("遥调"));
        QCOMPARE(log->at(1).detail, QStringLiteral("模块故障"));
        // The user is joined to the detail in full-width brackets, so the log needs no separate
        // field for the name.
        QCOMPARE(log->at(2).detail, QStringLiteral("告警确认（张工）"));
        QCOMPARE(log->at(3).timeMs, kNow + 1);

        // With room for three of the four, the oldest at offset 1 is dropped and the list ends at
        // offset 2. A limit applied before sorting, or to each table by itself, could keep the
        // wrong ones.
        request.limit = 3;
        const std::optional<std::vector<LogEntry>> newest = QueryLog(store.Database(), request);
        QCOMPARE(newest->size(), std::size_t{3});
        QCOMPARE(newest->back().timeMs, kNow + 2);
        // A number that is no known event kind still gets a readable text with the number in it.
        QCOMPARE(LogKindText(Origin::kEvent, 99), QStringLiteral("未知（99）"));
    }

    // Two panels in one file: each one's entries and conditions apart, each condition since its
    // own panel's start (the other panel's later start does not end it), all of them together,
    // the same alarm on both panels twice.
    void logAndConditionsOfOnePanel() {
        test::RecordFile file;
        // The two panels share the host and differ in device and address, so the host alone cannot
        // tell them apart.
        const SourceKey first{QStringLiteral("host"), QStringLiteral("/dev/ttyUSB0"), 1};
        const SourceKey second{QStringLiteral("host"), QStringLiteral("/dev/ttyUSB1"), 2};
        file.SetSource(first);
        file.Write(OperationRecord{kNow, CommandKind::kStart, QStringLiteral("启动"),
                                   QStringLiteral(""), QByteArray()},
                   EventRecord{kNow + 10, EventKind::kAlarmRaised, QStringLiteral("模块故障")});
        // Records take the source in force when they are written, so this must come between the
        // two writes.
        file.SetSource(second);
        // The start at 15 comes before this panel's communication loss at 30, so it does not end
        // that loss.
        file.Write(OperationRecord{kNow + 15, CommandKind::kStart, QStringLiteral("启动"),
                                   QStringLiteral(""), QByteArray()},
                   EventRecord{kNow + 20, EventKind::kAlarmRaised, QStringLiteral("交流失电")},
                   EventRecord{kNow + 25, EventKind::kAlarmRaised, QStringLiteral("模块故障")},
                   EventRecord{kNow + 30, EventKind::kCommLost, QStringLiteral("无应答")});
        const ReadStore store = file.OpenForReading();
        QString error;
        const std::optional<std::vector<PanelSource>> sources =
            QuerySources(store.Database(), &error);
        QVERIFY2(sources, qPrintable(error));
        QCOMPARE(sources->size(), std::size_t{2});
        // The sources are expected in the order they were first written, which lets a and b below
        // stand for the first and second panel.
        QCOMPARE(sources->at(0).device, first.device);
        QCOMPARE(sources->at(1).address, 2);
        const int a = sources->at(0).id;
        const int b = sources->at(1).id;

        // Lists one panel's log, or with no source that of all panels. Each text begins with the
        // panel's id, so an entry given to the wrong panel shows even where the alarm text is the
        // same.
        const auto details = [&](std::optional<int> source) {
            LogRequest request;
            // The first panel's start lies exactly at kNow and is expected in the list, so the
            // lower bound is inclusive.
            request.fromMs = kNow;
            request.toMs = kNow + 100;
            request.source = source;
            const std::optional<std::vector<LogEntry>> log = QueryLog(store.Database(), request);
            QStringList texts;
            for (const LogEntry& entry : log.value()) {
                texts << QStringLiteral("%1 %2").arg(entry.source.value()).arg(entry.detail);
            }
            return texts;
        };
        const QString sa = QString::number(a);
        const QString sb = QString::number(b);
        QCOMPARE(details(a), (QStringList{sa + " 模块故障", sa + " 启动"}));
        // Newest first, at offsets 30, 25, 20 and 15.
        QCOMPARE(details(b),
                 (QStringList{sb + " 无应答", sb + " 模块故障", sb + " 交流失电", sb + " 启动"}));
        // Two entries of the first panel and four of the second: the alarm both of them raised is
        // not merged into one.
        QCOMPARE(details(std::nullopt).size(), 6);

        // Conditions come oldest first, the reverse of the log.
        const auto texts = [](const ActiveConditions& conditions) {
            QStringList texts;
            for (const ActiveCondition& on : conditions.Now()) {
                texts << QStringLiteral("%1 %2").arg(on.source.value()).arg(on.detail);
            }
            return texts;
        };
        // A failed query has no value, so value() throws here and does not pass for a panel with
        // nothing active.
        const auto active = [&](std::optional<int> source) {
            return QueryActiveConditions(store.Database(), &error, source).value();
        };
        QCOMPARE(texts(active(a)), QStringList{sa + " 模块故障"});
        QCOMPARE(texts(active(b)),
                 (QStringList{sb + " 交流失电", sb + " 模块故障", sb + " 无应答"}));
        // Kept as a changeable copy, since one more entry is applied to it below, as when a live
        // list continues from what was read.
        ActiveConditions all = active(std::nullopt);
        QCOMPARE(texts(all), (QStringList{sa + " 模块故障", sb + " 交流失电", sb + " 模块故障",
                                          sb + " 无应答"}));
        // A later start of one panel forgets that panel's communication only; its alarms and
        // the other panel's conditions stay.
        all.Apply({kNow + 40, LogEntry::Origin::kCommand, static_cast<int>(CommandKind::kStart),
                   QStringLiteral("启动"), b});
        // Only the second panel's loss from offset 30 is gone; the three alarms keep their order.
        QCOMPARE(texts(all), (QStringList{sa + " 模块故障", sb + " 交流失电", sb + " 模块故障"}));
    }

    // Voltages are given in tenths of a volt and the mean in volts; highest and lowest are indexes
    // counted from 0, not cell numbers.
    void cellSummary_data() {
        QTest::addColumn<int>("cellCount");
        QTest::addColumn<QList<int>>("tenths");
        QTest::addColumn<double>("mean");
        QTest::addColumn<int>("highest");
        QTest::addColumn<int>("lowest");
        // The tenths add up to 86, so the mean is 21.5 tenths or 2.15 V; the highest is 23 at
        // index 3, the lowest 19 at index 2.
        QTest::newRow("one weak cell") << 4 << QList<int>{22, 22, 19, 23} << 21.5 / 10 << 3 << 2;
        QTest::newRow("equal cells: the first of them")
            << 3 << QList<int>{22, 22, 22} << 2.2 << 0 << 0;
        // The two zeros lie beyond the cell count. Were they counted, the mean would fall to 1.1 V
        // and the lowest would be index 2.
        QTest::newRow("only the cells the group has")
            << 2 << QList<int>{21, 23, 0, 0} << 2.2 << 1 << 0;
    }
    void cellSummary() {
        QFETCH(int, cellCount);
        QFETCH(QList<int>, tenths);
        QFETCH(double, mean);
        QFETCH(int, highest);
        QFETCH(int, lowest);
        CellsRecord record;
        record.time = kNow;
        record.cellCount = cellCount;
        for (int i = 0; i < tenths.size(); ++i) {
            record.cells[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tenths[i]);
        }
        const std::optional<CellSummary> summary = SummariseCells(record);
        QVERIFY(summary);
        QCOMPARE(summary->volts.size(), std::size_t(cellCount));
        // A small tolerance, because values such as 2.15 have no exact binary form.
        QVERIFY(qAbs(summary->mean - mean) < 1e-9);
        QCOMPARE(int(summary->highest), highest);
        QCOMPARE(int(summary->lowest), lowest);
        // A deviation is the cell's voltage less the mean, so it is negative below the mean: 1.9 -
        // 2.15 gives -0.25 V in the first row.
        QVERIFY(qAbs(summary->DeviationOf(summary->lowest) -
                     (summary->volts[summary->lowest] - mean)) < 1e-9);

        // With no cells there is no mean and no extreme to point at, so the result is empty.
        record.cellCount = 0;
        QVERIFY(!SummariseCells(record));
    }

    void lastCellsPerGroup() {
        test::RecordFile file;
        const ReadStore empty = file.OpenForReading();
        const auto none = QueryLastCells(empty.Database(), 1);
        // Two layers: the outer optional says the query worked, the inner one whether the group
        // has a reading. An empty record is a success with nothing found.
        QVERIFY(none && !*none);
        // Groups alternate: group 1 gets readings at offsets 0 and 2, group 2 one at offset 1. The
        // fill value rises from 20 to 22, so each reading can be told by its voltage.
        for (int i = 0; i < 3; ++i) {
            CellsRecord record;
            record.time = kNow + i;
            record.group = 1 + i % 2;
            record.cellCount = 17;
            record.cells.fill(static_cast<std::uint8_t>(20 + i));
            file.Write(record);
        }
        const ReadStore store = file.OpenForReading();
        const auto group1 = QueryLastCells(store.Database(), 1);
        const auto group2 = QueryLastCells(store.Database(), 2);
        QVERIFY(group1 && *group1 && group2 && *group2);
        // The later of group 1's two readings wins, 22 tenths or 2.2 V; the first, at 2.0 V, must
        // not be returned or averaged in.
        QCOMPARE((*group1)->timeMs, kNow + 2);
        QCOMPARE((*group1)->mean, 2.2);
        QCOMPARE((*group2)->timeMs, kNow + 1);
        QCOMPARE((*group2)->volts.size(), std::size_t{17});
    }
};

// Qt's SQL drivers need an application object, but no window is shown, so a core application
// without a display is enough.
QTEST_GUILESS_MAIN(TestEventQuery)
#include "test_event_query.moc"
