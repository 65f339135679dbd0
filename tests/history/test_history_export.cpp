/*
 * Checks the CSV export of recorded measurements, events and commands, both by calling the library
 * in this process and by running the built program. Each test writes a history file through a
 * recorder, or a file that is no record at all, then reads it back and compares the text, the exit
 * code or the error message. The first tests share one file that the setup fills once and the
 * others only read; tests that need special content or file modes build their own in a temporary
 * folder. Times are compared as local text, so the zone is fixed in the environment of this
 * process and of every child it starts.
 */
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "history/csv_export.h"
#include "history/event_query.h"
#include "history/read_store.h"
#include "history/retention.h"
#include "panel/field_ids.h"
#include "panel/measurement_decoder.h"
#include "protocol/crc.h"
#include "history/trend_query.h"
#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;

namespace {

// 2026-03-01 10:00:00 in Shanghai (UTC+8, no daylight saving): every time below is local there.
constexpr TimeMs kBase = 1772330400000;

// Returns the CSV, or a text starting with "open failed" or "export failed", so a caller that
// compares the result sees the reason in the test's output instead of an empty string. The default
// range is the one ExportRange gives itself, under which the callers here expect every row.
QString Export(const QString& path, ExportKind kind, ExportRange range = {}) {
    StoreLocation location;
    location.path = path;
    QString error;
    std::optional<ReadStore> store = ReadStore::Open(location, &error);
    if (!store) {
        return QStringLiteral("open failed: ") + error;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!ExportCsv(*store, kind, range, out, &error)) {
        return QStringLiteral("export failed: ") + error;
    }
    return QString::fromUtf8(out.data());
}

struct Run {
    // Stays -1 when the program could not be started or did not end in time, which matches none of
    // the exit codes 0, 1 and 2 the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// The program run as a reader with no rights of its own: as root the tests drop to an account
// that owns nothing here, since root may write any file whatever its mode.
Run RunProgram(const QStringList& arguments, bool unprivileged = false,
               const QString& zone = QStringLiteral("Asia/Shanghai")) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child reads its zone from here, not from what the test process last set, so a test can
    // run the program in Berlin while this process stays in Shanghai.
    environment.insert(QStringLiteral("TZ"), zone);
    program.setProcessEnvironment(environment);
    // Without root the flag changes nothing: the test's own account is then the reader, and the
    // modes set on the files and folders are what limits it.
    if (unprivileged && geteuid() == 0) {
        // The "--" ends setpriv's own options, so the program's arguments, which also start with
        // dashes, reach the program untouched. The environment set above passes through setpriv as
        // well.
        program.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                  QStringLiteral(LUMACOR_BINARY)} +
                          arguments);
    } else {
        program.start(QStringLiteral(LUMACOR_BINARY), arguments);
    }
    // Twenty seconds at most. A false result also covers a program that failed to start, and
    // leaving the function then destroys the QProcess, which kills a child still running.
    if (!program.waitForFinished(20000)) {
        return {};
    }
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

}  // namespace

// Qt Test runs initTestCase first and then the other slots in the order they are declared; a slot
// ending in _data supplies the rows for the slot it is named after. Tests that use path_ must
// leave that file as they found it, because later ones compare its full content.
class TestHistoryExport : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void valuesAsTheWindowWritesThem();
    void everyValueReadsAsInTheWindow_data();
    void everyValueReadsAsInTheWindow();
    void eventsAndCommandsQuotedAsRfc4180();
    void rangeLimitsRows();
    void aggregatedRowsAddMinMax();
    void commandLine_data();
    void commandLine();
    void archiveThatCannotBeWritten_data();
    void archiveThatCannotBeWritten();
    void recordOfARunningMonitorOfAnotherUser();
    void notARecord_data();
    void notARecord();
    void refusedRanges_data();
    void refusedRanges();
    void clockThatRanAheadHidesNothing();
    void timesAcrossZoneChanges_data();
    void timesAcrossZoneChanges();

  private:
    // Deleted with everything in it when the test object goes, so files made under it need no
    // cleanup of their own.
    QTemporaryDir dir_;
    QString path_;
};

void TestHistoryExport::initTestCase() {
    // Set before the first export, since the expected texts carry +08:00 whatever zone the machine
    // uses.
    qputenv("TZ", "Asia/Shanghai");
    path_ = dir_.filePath(QStringLiteral("export.sqlite"));
    HistoryOptions options = FileOptions(path_, 36500);  // nothing is pruned here
    HistoryRecorder recorder(options);
    MeasurementRecord m = Measurement(kBase + 123);
    // The 17 values stand in register order, not column order. Element 6 is the first battery
    // current: bit 15 is the sign and the rest counts tenths, so 0x8000 | 25 is exported as -2.5.
    // Element 10, 105, becomes 10.5, and element 11, 7, becomes the second battery current 0.7.
    // The voltages are written as they are.
    m.registers = {231, 232, 233, 0,   0,   65535, 0x8000 | 25, 221, 240,
                   219, 105, 7,   225, 241, 218,   0,           30};
    recorder.RecordMeasurement(m);
    recorder.RecordEvent(EventRecord{kBase + 1000, EventKind::kAlarmRaised, "K1跳闸"});
    // The detail holds a comma, double quotes and a CRLF together, the characters that force a CSV
    // field into quotes.
    recorder.RecordEvent(
        EventRecord{kBase + 2000, EventKind::kRecordingGap, "he said \"full\", then\r\nstopped"});
    // The empty fourth member is the user and the last holds the frame's bytes; the length 4 is
    // given explicitly. The export is expected to append the frame in hexadecimal to the text.
    recorder.RecordOperation(OperationRecord{kBase + 3000,
                                             CommandKind::kSetPoint,
                                             "均充电压 245 V",
                                             {},
                                             QByteArray("\x01\x06\xab\xcd", 4)});
    // The opposite case to the record before: a user and no frame, so the two optional parts of a
    // command's detail are each seen alone.
    recorder.RecordOperation(
        OperationRecord{kBase + 4000, CommandKind::kAcknowledge, "K1跳闸", "张三", {}});
    recorder.RecordMeasurement(Measurement(kBase + 60000));  // in time order, as a run records
    // The rows must have reached the file before any test opens it through a reader of its own.
    QVERIFY(recorder.Flush());
}

void TestHistoryExport::valuesAsTheWindowWritesThem() {
    const QString csv = Export(path_, ExportKind::kValues);
    // Splitting at CRLF works here because no value column can hold a line break; the events test
    // compares the whole text instead, since one of its details does.
    const QStringList lines = csv.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4);  // header, two rows, and the empty text after the last CRLF
    QCOMPARE(lines[0],
             QStringLiteral("time,line1_a,line1_b,line1_c,line2_a,line2_b,line2_c,"
                            "s1_closing_bus_v,s1_control_bus_v,s1_battery_v,s1_control_bus_a,"
                            "s1_battery_a,s2_closing_bus_v,s2_control_bus_v,s2_battery_v,"
                            "s2_control_bus_a,s2_battery_a,temperature"));
    // Register order differs from the column order: closing bus before control bus, battery
    // current last in each section; every value shown whatever the settings hide.
    QCOMPARE(lines[1], QStringLiteral("2026-03-01T10:00:00.123+08:00,231,232,233,0,0,65535,"
                                      "240,221,219,10.5,-2.5,241,225,218,0.0,0.7,30"));
    // This row comes from the fixture's unchanged measurement, whose first register is 220. Its
    // time shows that zero milliseconds are still written with three digits.
    QVERIFY(lines[2].startsWith(QStringLiteral("2026-03-01T10:01:00.000+08:00,220,")));
    QCOMPARE(lines[3], QString());
}

// Each raw word is put in all registers at once. The currents are sign and magnitude, not two's
// complement: 0xFFFF has the sign bit set and 0x7FFF = 32767 tenths, hence -3276.7, where two's
// complement would give -0.1. The rows cover both signs of zero, the smallest negative step and
// both ends of the range.
void TestHistoryExport::everyValueReadsAsInTheWindow_data() {
    QTest::addColumn<quint16>("raw");
    QTest::addColumn<QString>("batteryCurrent");  // the window's text, for the signed values
    QTest::newRow("0x0000") << quint16{0x0000} << "0.0";
    QTest::newRow("0x7FFF") << quint16{0x7FFF} << "3276.7";
    QTest::newRow("0x8000") << quint16{0x8000} << "-0.0";  // the sign bit alone
    QTest::newRow("0x8001") << quint16{0x8001} << "-0.1";
    QTest::newRow("0xFFFF") << quint16{0xFFFF} << "-3276.7";
    QTest::newRow("0x00FF") << quint16{0x00FF} << "25.5";
}

// The export writes each value with the text the main window shows for the same reply: the
// window's field of each column is named here, by hand, so that a column exported under the
// wrong value fails as well as a value formatted another way.
void TestHistoryExport::everyValueReadsAsInTheWindow() {
    QFETCH(quint16, raw);
    QFETCH(QString, batteryCurrent);
    using namespace lumacor::ids;
    // Pairs each CSV column with the window's control id. A new measured value needs a line here,
    // or the size checks below fail.
    const std::vector<std::pair<QString, int>> columns{
        {"line1_a", kLine1PhaseA},
        {"line1_b", kLine1PhaseB},
        {"line1_c", kLine1PhaseC},
        {"line2_a", kLine2PhaseA},
        {"line2_b", kLine2PhaseB},
        {"line2_c", kLine2PhaseC},
        {"s1_closing_bus_v", kSection1ClosingBusVoltage},
        {"s1_control_bus_v", kSection1ControlBusVoltage},
        {"s1_battery_v", kSection1BatteryVoltage},
        {"s1_control_bus_a", kSection1ControlBusCurrent},
        {"s1_battery_a", kSection1BatteryCurrent},
        {"s2_closing_bus_v", kSection2ClosingBusVoltage},
        {"s2_control_bus_v", kSection2ControlBusVoltage},
        {"s2_battery_v", kSection2BatteryVoltage},
        {"s2_control_bus_a", kSection2ControlBusCurrent},
        {"s2_battery_a", kSection2BatteryCurrent},
        {"temperature", kAmbientTemperature},
    };
    // One reply with every register at `raw`, and a panel on which every value is shown.
    std::vector<std::uint8_t> reply(lumacor::kMeasurementReplyLength);
    reply[0] = 1;
    reply[1] = 0x03;
    // The byte count: 17 registers of two bytes each.
    reply[2] = 34;
    // Fills the registers high byte first from offset 3, after the three header bytes. The
    // condition stops before the last two bytes, which are left for the CRC.
    for (std::size_t at = 3; at + 2 < reply.size(); at += 2) {
        reply[at] = static_cast<std::uint8_t>(raw >> 8);
        reply[at + 1] = static_cast<std::uint8_t>(raw & 0xFF);
    }
    // Has to follow the loop, because the CRC covers the register bytes just written.
    lumacor::SetFrameCrc(reply);
    lumacor::SessionSettings settings;
    // With both supply lines and the second battery group in use the decoder returns a text for
    // all 17 values; a narrower setting would leave columns with nothing to compare against.
    settings.acSupplyMode = lumacor::AcSupplyMode::Both;
    settings.batteryGroupIndex = 1;
    std::map<int, QString> window;
    for (const lumacor::FieldText& field : lumacor::DecodeMeasurementReply(reply, settings)) {
        window[field.controlId] = QString::fromStdString(field.text);
    }
    // The map is keyed by control id, so a repeated id would collapse into one entry. Equal sizes
    // mean the decoder returned 17 different fields.
    QCOMPARE(window.size(), columns.size());
    // Ties the window's own text to the value written by hand in the table, so the window and the
    // export cannot both drift to the same wrong format unnoticed.
    QCOMPARE(window[kSection1BatteryCurrent], batteryCurrent);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.sqlite"));
    {
        // The inner block ends the recorder's life before the export opens the file.
        HistoryRecorder recorder(FileOptions(path, 36500));
        MeasurementRecord record = Measurement(kBase);
        record.registers.fill(raw);
        recorder.RecordMeasurement(record);
        QVERIFY(recorder.Flush());
    }
    const QStringList lines = Export(path, ExportKind::kValues).split(QStringLiteral("\r\n"));
    // The header, the single row, and the empty text after the last CRLF.
    QCOMPARE(lines.size(), 3);
    const QStringList header = lines[0].split(QLatin1Char(','));
    const QStringList row = lines[1].split(QLatin1Char(','));
    QCOMPARE(header.size(), 1 + static_cast<qsizetype>(columns.size()));
    QCOMPARE(row.size(), header.size());
    for (const auto& [column, field] : columns) {
        const qsizetype at = header.indexOf(column);
        // Greater than zero rejects both -1, a column that is missing, and 0, the place of the
        // time column.
        QVERIFY2(at > 0, qPrintable(column));
        QCOMPARE(row[at], window[field]);
    }
}

// Compares the full text, line ends included. The field with a comma, quotes and a CRLF is wrapped
// in quotes, its inner quotes are doubled and its line break is kept; the plain fields stay
// unquoted. In the commands the frame or the user follows the text in full-width brackets.
void TestHistoryExport::eventsAndCommandsQuotedAsRfc4180() {
    QCOMPARE(Export(path_, ExportKind::kEvents),
             QStringLiteral("time,kind,detail\r\n"
                            "2026-03-01T10:00:01.000+08:00,告警,K1跳闸\r\n"
                            "2026-03-01T10:00:02.000+08:00,记录中断,\"he said \"\"full\"\", "
                            "then\r\nstopped\"\r\n"));
    QCOMPARE(
        Export(path_, ExportKind::kCommands),
        QStringLiteral("time,kind,detail\r\n"
                       "2026-03-01T10:00:03.000+08:00,遥调,均充电压 245 V（帧 01 06 AB CD）\r\n"
                       "2026-03-01T10:00:04.000+08:00,告警确认,K1跳闸（用户 张三）\r\n"));
}

void TestHistoryExport::rangeLimitsRows() {
    const QString csv = Export(path_, ExportKind::kEvents, {kBase + 1500, kBase + 2500});
    // Counts line breaks followed by the year, which marks the start of a row. Counting CRLF alone
    // would also count the one inside the quoted detail. Of the events at +1000 and +2000 ms only
    // the second lies within 1500 to 2500.
    QCOMPARE(csv.count(QStringLiteral("\r\n2026")), 1);
    QVERIFY(csv.contains(QStringLiteral("记录中断")));
    const QString both = Export(path_, ExportKind::kEvents, {kBase + 1000, kBase + 2000});
    QCOMPARE(both.count(QStringLiteral("\r\n2026")), 2);  // both ends included
}

void TestHistoryExport::aggregatedRowsAddMinMax() {
    const QString path = dir_.filePath(QStringLiteral("aggregated.sqlite"));
    const TimeMs now = NowMs();
    // A hundred days back is past the 90 days given to Retention below, while the measurement at
    // now is not. Rounding to the minute puts this time and the one a second later in the same
    // minute, so they merge into one row.
    const TimeMs old = MinuteOf(now - 100 * Retention::kDayMs);
    {
        // The long retention keeps the recorder itself from condensing the old rows, so the run
        // below does it at a known point.
        HistoryRecorder recorder(FileOptions(path, 36500));
        MeasurementRecord a = Measurement(old);
        a.registers[6] = 0x8000 | 30;  // -3.0 A
        MeasurementRecord b = Measurement(old + 1000);
        b.registers[6] = 10;  // +1.0 A
        recorder.RecordMeasurement(a);
        recorder.RecordMeasurement(b);
        recorder.RecordMeasurement(Measurement(now));
        QVERIFY(recorder.Flush());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "aggregate");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // Run on a connection of its own after the recorder has gone, with `now` passed in so the
        // 90-day limit is measured from the same instant as the rows.
        Retention(db, 90).RunToEnd(now);
        db.close();
    }
    // Qt requires every QSqlDatabase object of a connection to be gone before the connection is
    // removed, which is why the block above closes first.
    QSqlDatabase::removeDatabase("aggregate");
    const QStringList lines = Export(path, ExportKind::kValues).split(QStringLiteral("\r\n"));
    // The header, the condensed minute, the raw row, and the empty text after the last CRLF: two
    // of the three measurements have become one row.
    QCOMPARE(lines.size(), 4);
    // The extra columns follow the 17 plain ones as a minimum and maximum pair for each, in the
    // same order. The index arithmetic below depends on that layout.
    QVERIFY(
        lines[0].endsWith(QStringLiteral(",temperature,line1_a_min,line1_a_max,line1_b_min,"
                                         "line1_b_max,line1_c_min,line1_c_max,line2_a_min,"
                                         "line2_a_max,line2_b_min,line2_b_max,line2_c_min,"
                                         "line2_c_max,s1_closing_bus_v_min,"
                                         "s1_closing_bus_v_max,s1_control_bus_v_min,"
                                         "s1_control_bus_v_max,s1_battery_v_min,"
                                         "s1_battery_v_max,s1_control_bus_a_min,"
                                         "s1_control_bus_a_max,s1_battery_a_min,"
                                         "s1_battery_a_max,s2_closing_bus_v_min,"
                                         "s2_closing_bus_v_max,s2_control_bus_v_min,"
                                         "s2_control_bus_v_max,s2_battery_v_min,"
                                         "s2_battery_v_max,s2_control_bus_a_min,"
                                         "s2_control_bus_a_max,s2_battery_a_min,"
                                         "s2_battery_a_max,temperature_min,temperature_max")));
    const QStringList minute = lines[1].split(QLatin1Char(','));
    // The time, then 17 means, then 17 pairs: 52 fields.
    QCOMPARE(minute.size(), 1 + 17 * 3);
    // Field 0 is the time, so the eleventh measured value is at 11. The mean of -3.0 and 1.0 is
    // -1.0, which comes out right only if the sign bit is applied before averaging.
    QCOMPARE(minute[11], QStringLiteral("-1.0"));              // s1_battery_a mean
    // The pairs begin at 18, after the time and 17 means. The battery current is value 10 counted
    // from zero, so its minimum is at 18 + 20 = 38 and its maximum at 39.
    QCOMPARE(minute[18 + 2 * 10], QStringLiteral("-3.0"));     // its minimum
    QCOMPARE(minute[18 + 2 * 10 + 1], QStringLiteral("1.0"));  // its maximum
    const QStringList raw = lines[2].split(QLatin1Char(','));
    // A raw row is as wide as a condensed one, with its extra fields left empty, so the columns
    // line up through the whole file.
    QCOMPARE(raw.size(), 1 + 17 * 3);
    QCOMPARE(raw.last(), QString());  // a raw row has no minimum or maximum
}

// "@" stands for the path of the shared record, which is filled in when the row runs. The exit
// codes fall in three groups: 0 for an export, 1 for a record that cannot be read, 2 for arguments
// that are refused.
void TestHistoryExport::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // start of standard output, or of standard error
    // A time without an offset is local. 10:00:01.500 leaves out the alarm at 10:00:01, so the
    // first row is the recording gap at 10:00:02.
    QTest::newRow("events") << QStringList{"--export",  "events",
                                           "--from",    "2026-03-01T10:00:01.500",
                                           "--history", "@"}
                            << 0 << "time,kind,detail\r\n2026-03-01T10:00:02.000+08:00,记录中断,";
    // 02:00:03Z is 10:00:03 in Shanghai, exactly the time of the first command, which is kept
    // because the end of the range is included.
    QTest::newRow("offset given") << QStringList{"--export",  "commands",
                                                 "--to",      "2026-03-01T02:00:03Z",
                                                 "--history", "@"}
                                  << 0 << "time,kind,detail\r\n2026-03-01T10:00:03.000+08:00,遥调";
    QTest::newRow("date alone") << QStringList{"--export",   "values",    "--from",
                                               "2026-03-02", "--history", "@"}
                                << 0 << "time,line1_a";
    QTest::newRow("missing file") << QStringList{"--export", "values", "--history",
                                                 "/nonexistent/x.sqlite"}
                                  << 1 << "历史记录文件 /nonexistent/x.sqlite 不存在";
    QTest::newRow("bad time") << QStringList{"--export", "values", "--from", "yesterday"} << 2
                              << "--from: not an ISO 8601";
    QTest::newRow("bad kind") << QStringList{"--export", "alarms"} << 2 << "--export takes";
    QTest::newRow("password in URL")
        << QStringList{"--export", "values", "--history", "postgresql://u:hunter2@h/db"} << 2
        << "--history: a password does not belong";
    QTest::newRow("keep-days") << QStringList{"--keep-days", "0"} << 2 << "--keep-days takes";
}

void TestHistoryExport::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    // The pattern matches an argument that is "@" and nothing more, so the "@" inside the
    // PostgreSQL URL is left alone.
    arguments.replaceInStrings(QRegularExpression("^@$"), path_);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), exitCode);
    // Results are expected on standard output and complaints on standard error, so the exit code
    // decides which stream to compare.
    const QString text = QString::fromUtf8(exitCode == 0 ? program.readAllStandardOutput()
                                                         : program.readAllStandardError());
    QVERIFY2(text.startsWith(output), qPrintable(text));
    // Matters for the row with a password in its URL: the message has to refuse it without
    // repeating it.
    QVERIFY(!text.contains(QLatin1String("hunter2")));
    if (exitCode == 0) {
        // The day after holds the second measurement alone; otherwise only the header is
        // asserted above, and the row count here.
        QVERIFY(text.endsWith(QLatin1String("\r\n")));
    }
}

// An empty list means the record is copied after its recorder has closed; otherwise it is copied
// while the recorder runs, along with the files of the listed suffixes.
void TestHistoryExport::archiveThatCannotBeWritten_data() {
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QStringList>("copied");  // what lies beside the file in the archive
    QTest::newRow("read-only folder") << false << QStringList{};
    QTest::newRow("read-only file, writable folder") << true << QStringList{};
    // Copied off a running monitor: rows still in the log, with or without its index.
    QTest::newRow("log beside it") << false << QStringList{"-wal"};
    QTest::newRow("log and index beside it") << false << QStringList{"-wal", "-shm"};
}

// A record copied off a substation PC into a folder the reader may not write, the file made
// read-only: every row the live file holds, and nothing written beside it.
void TestHistoryExport::archiveThatCannotBeWritten() {
    QFETCH(bool, folderWritable);
    QFETCH(QStringList, copied);
    QTemporaryDir dir;
    // A temporary folder starts out open to its owner alone. The other account needs to pass
    // through it to reach the archive and the source.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    const QString source = dir.filePath(QStringLiteral("live.sqlite"));
    const QString archive = dir.filePath(QStringLiteral("archive"));
    const QString copy = archive + QStringLiteral("/history.sqlite");
    QVERIFY(QDir().mkpath(archive));
    {
        HistoryRecorder recorder(FileOptions(source, 36500));
        for (int i = 0; i < 50; ++i) {
            // Each row carries its own number, so a lost or repeated row changes the output.
            recorder.RecordMeasurement(
                Measurement(kBase + i * 1000, static_cast<std::uint16_t>(i)));
        }
        recorder.RecordEvent(EventRecord{kBase + 500, EventKind::kAlarmRaised, "K1跳闸"});
        QVERIFY(recorder.Flush());
        if (!copied.isEmpty()) {  // while it runs, the rows are in its log
            // Proves the case is the intended one: if the log were empty, the main file would hold
            // everything and the copy without it would pass for the wrong reason.
            QVERIFY(QFileInfo(source + "-wal").size() > 0);
            QVERIFY(QFile::copy(source, copy));
            for (const QString& suffix : copied) {
                QVERIFY(QFile::copy(source + suffix, copy + suffix));
            }
        }
    }
    // By now the recorder has closed. SQLite normally moves the log into the main file when the
    // last connection closes, so that file is complete on its own.
    if (copied.isEmpty()) {
        QVERIFY(QFile::copy(source, copy));
    }
    // Taken before the program reads the copy and compared at the end: a log, index or journal
    // created beside it by the reader would change the list.
    const QStringList names = QDir(archive).entryList(QDir::Files);
    for (const QString& name : names) {
        QVERIFY(QFile::setPermissions(archive + '/' + name,
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    const QFile::Permissions folder =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
        (folderWritable ? QFile::WriteOwner | QFile::WriteOther : QFile::Permissions());
    // Follows the copying, which needs a folder that can be written.
    QVERIFY(QFile::setPermissions(archive, folder));
    for (const QString& kind : {QStringLiteral("values"), QStringLiteral("events")}) {
        // The reference is the source read by the test's own account; the copy read with fewer
        // rights has to give the same bytes.
        const Run live = RunProgram({"--export", kind, "--history", source});
        const Run read = RunProgram({"--export", kind, "--history", copy}, true);
        // Checked before the exit code so that a failure prints the program's own message. It also
        // demands that a read-only archive causes no warning.
        QCOMPARE(read.err, QString());
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(live.exitCode, 0);
        QCOMPARE(read.out, live.out);
    }
    // Fifty rows and the header. Without this count two equally incomplete outputs would compare
    // as equal.
    QCOMPARE(Export(source, ExportKind::kValues).count(QStringLiteral("\r\n")), 51);
    QCOMPARE(QDir(archive).entryList(QDir::Files), names);
    // Gives the owner write access back, which QTemporaryDir needs to delete the archive's files.
    QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A monitor of another account records into a file the reader may read but not write, in a
// folder the reader may not write: the reader follows it through its index, read-only, and
// sees what it has committed.
void TestHistoryExport::recordOfARunningMonitorOfAnotherUser() {
    QTemporaryDir dir;
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), readable));
    const QString path = dir.filePath(QStringLiteral("shared.sqlite"));
    // Declared without an inner block so that it stays alive to the end of the test; the log and
    // index below exist while it has the database open.
    HistoryRecorder recorder(FileOptions(path, 36500));
    for (int i = 0; i < 20; ++i) {
        recorder.RecordMeasurement(Measurement(kBase + i * 1000, static_cast<std::uint16_t>(i)));
    }
    QVERIFY(recorder.Flush());
    // The reader needs the log for the newest rows and the index to find them, so all three files
    // are opened for reading, and for writing by their owner alone.
    for (const QString& file : {path, path + "-wal", path + "-shm"}) {
        QVERIFY(QFile::setPermissions(
            file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    const Run owner = RunProgram({"--export", "values", "--history", path});
    const Run reader = RunProgram({"--export", "values", "--history", path}, true);
    QCOMPARE(reader.err, QString());
    QCOMPARE(reader.exitCode, 0);
    QCOMPARE(reader.out, owner.out);
    // Twenty rows and the header, which also shows that the matching outputs were not both short.
    QCOMPARE(reader.out.count(QStringLiteral("\r\n")), 21);
    recorder.RecordMeasurement(Measurement(kBase + 60000, 99));  // still recording
    QVERIFY(recorder.Flush());
    // A new process started after the commit has to see the added row, though the recorder has not
    // closed: 21 line breaks become 22.
    const Run later = RunProgram({"--export", "values", "--history", path}, true);
    QCOMPARE(later.out.count(QStringLiteral("\r\n")), 22);
}

// Contents that are not a record, each with the sentence the user should read. An empty database
// gets the same words as a file of zero bytes, while a foreign table and plain bytes each have
// their own.
void TestHistoryExport::notARecord_data() {
    QTest::addColumn<QByteArray>("content");  // of the file; "@table" makes a foreign database
    QTest::addColumn<QString>("message");
    QTest::newRow("zero bytes") << QByteArray() << "是空文件，其中没有任何记录。";
    QTest::newRow("database without tables") << QByteArray("@") << "是空文件，其中没有任何记录。";
    QTest::newRow("another program's database")
        << QByteArray("@table") << "不是本程序的历史记录文件。";
    QTest::newRow("not a database") << QByteArray(4096, 'x') << "已损坏或不是数据库文件。";
}

// One sentence, whatever the file holds instead of a record, and no SQL in it.
void TestHistoryExport::notARecord() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("given.sqlite"));
    if (content.startsWith('@')) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Writing the version number makes SQLite put its header into the file, so this case
            // is a real database and not another file of zero bytes.
            QVERIFY(query.exec("PRAGMA user_version = 1"));  // a database, with no table
            if (content == "@table") {
                QVERIFY(query.exec("CREATE TABLE minute (t INTEGER, reading REAL)"));
            }
        }
        // Comes after the block because both the query and the database object must be destroyed
        // before the connection is removed.
        QSqlDatabase::removeDatabase("foreign");
    } else {
        // The file is closed, and its bytes written out, when this object leaves the branch,
        // before the program opens the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const Run run = RunProgram({"--export", "values", "--history", path});
    QCOMPARE(run.exitCode, 1);
    // The whole of standard error, so an added SQL or driver message would fail the test. Giving
    // both texts to one arg call keeps a percent sign in the path from being taken for a
    // placeholder.
    QCOMPARE(run.err, QStringLiteral("历史记录文件 %1 %2\n").arg(path, message));
    QCOMPARE(run.out, QString());
}

// Ranges and option pairs the program must turn down, with the exact message. The texts repeat the
// times as the user typed them, not converted.
void TestHistoryExport::refusedRanges_data() {
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("--to before --from")
        << "Asia/Shanghai"
        << QStringList{"--export", "values", "--from", "2026-03-02", "--to", "2026-03-01T23:59"}
        << "--to 2026-03-01T23:59 早于 --from 2026-03-02：导出范围为空，请检查这两个时间。\n";
    // The two times carry different offsets, so they have to be compared as instants: 01:59Z is
    // 09:59 at +08:00, one minute before the start.
    QTest::newRow("--to before --from, offsets")
        << "Asia/Shanghai"
        << QStringList{"--export", "events",           "--from", "2026-03-01T10:00+08:00",
                       "--to",     "2026-03-01T01:59Z"}
        << "--to 2026-03-01T01:59Z 早于 --from "
           "2026-03-01T10:00+08:00：导出范围为空，请检查这两个时间。\n";
    // Berlin skips 02:00 to 03:00 on 2026-03-29.
    QTest::newRow("skipped hour")
        << "Europe/Berlin" << QStringList{"--export", "values", "--from", "2026-03-29T02:30"}
        << "--from: 本地时间 2026-03-29T02:30 不存在（夏令时开始时时钟跳过了这段时间），"
           "请换一个时间或写明时差，如 2026-03-29T02:30+01:00。\n";
    QTest::newRow("viewer and export together")
        << "Asia/Shanghai"
        << QStringList{"--view-history", "/tmp/other.sqlite", "--export", "values"}
        << "--view-history 与 --export 不能同时使用；导出别的记录请用 --export … --history "
           "PATH。\n";
}

// Refused before any record is opened, with exit 2 like every other command-line error.
void TestHistoryExport::refusedRanges() {
    QFETCH(QString, zone);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // A valid record is named in every row, so the refusal can come from the arguments alone and
    // not from a missing file.
    const Run run = RunProgram(arguments + QStringList{"--history", path_}, false, zone);
    QCOMPARE(run.err, message);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
}

// The PC's date was a year ahead for one reply, then put right before the next start. The
// replies after it take keys past that one, yet the export, the viewer's window, the event log
// and the trends find them at the times the clock showed, and the start says what happened.
void TestHistoryExport::clockThatRanAheadHidesNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ahead.sqlite"));
    const TimeMs now = NowMs();
    const TimeMs ahead = now + 365 * Retention::kDayMs;
    {
        HistoryRecorder wrong(FileOptions(path, 36500));
        // Two minutes back: outside the one-minute window exported below but inside the hour used
        // for the trend, so the two checks expect different counts.
        wrong.RecordMeasurement(Measurement(now - 120000, 1));
        wrong.RecordMeasurement(Measurement(ahead, 2));
        QVERIFY(wrong.Flush());
    }
    {
        // Opening the file a second time is the start that notices its newest reading lies in the
        // future and records the clock adjustment looked for below.
        HistoryRecorder putRight(FileOptions(path, 36500));
        for (int i = 0; i < 5; ++i) {
            // Five replies from five seconds to one second before `now`. Their first registers run
            // 10, 11, 12, which is the text searched for in the export.
            putRight.RecordMeasurement(Measurement(now - 5000 + i * 1000, 10));
        }
        putRight.RecordEvent(EventRecord{now - 500, EventKind::kAlarmRaised, "K1跳闸"});
        QVERIFY(putRight.Flush());
    }
    const ExportRange around{now - 60000, now + 60000};
    const QString values = Export(path, ExportKind::kValues, around);
    QCOMPARE(values.count(QStringLiteral(",10,11,12,")), 5);  // each reply after it
    // The header and the five replies; the reading two minutes earlier and the one a year ahead
    // are both outside the window.
    QCOMPARE(values.count(QStringLiteral("\r\n")), 1 + 5);
    const QString events = Export(path, ExportKind::kEvents, around);
    QVERIFY2(events.contains(QStringLiteral(",告警,K1跳闸")), qPrintable(events));
    // The detail starts with the time the clock was wrongly showing, in local form; the part after
    // the arrow is left out of the comparison because it is not known in advance.
    const QString adjusted =
        QStringLiteral(",时钟调整,%1 → ")
            .arg(QDateTime::fromMSecsSinceEpoch(ahead).toString("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(events.contains(adjusted), qPrintable(events));
    // The year-ahead reply stays at its own reading.
    QCOMPARE(Export(path, ExportKind::kValues, {ahead, ahead}).count(QStringLiteral("\r\n")), 2);

    StoreLocation location;
    location.path = path;
    QString error;
    const std::optional<ReadStore> store = ReadStore::Open(location, &error);
    QVERIFY2(store, qPrintable(error));
    const std::optional<qint64> newest = NewestMeasurementMs(store->Database());
    QVERIFY(newest);
    QCOMPARE(*newest, now - 1000);  // the viewer's last hour ends at the present
    LogRequest lastHour;
    lastHour.fromMs = now - 3600000;
    // Reaches a minute past `now`, leaving room for an event stamped while the test was already
    // running.
    lastHour.toMs = now + 60000;
    const auto log = QueryLog(store->Database(), lastHour);
    QVERIFY(log);
    QCOMPARE(log->size(), std::size_t{2});  // newest first: the adjustment at the start, the alarm
    QCOMPARE(log->at(0).kind, static_cast<int>(EventKind::kClockAdjusted));
    QCOMPARE(log->at(1).timeMs, now - 500);
    TrendRequest trend;
    trend.fromMs = *newest - 3600000;
    // One millisecond past the newest reading, so that reading lies strictly before the end of the
    // request.
    trend.toMs = *newest + 1;
    trend.columns = 3600;
    trend.series = {SeriesKey{SeriesKey::Kind::kMeasurement, 3}};
    const auto series = QueryTrend(store->Database(), trend, &error);
    QVERIFY2(series, qPrintable(error));
    // Adds up the counts of all buckets, so the result does not depend on how the samples fall
    // into them.
    qint64 samples = 0;
    for (const TrendBucket& bucket : series->series.front().buckets) {
        samples += bucket.count;
    }
    QCOMPARE(samples, 6);  // the reply two minutes before and the five after it
}

// Berlin is tried on both sides of each change, down to the last millisecond before it. In October
// two different instants share the local hour from 02:00, and the offset is all that tells them
// apart: 00:30Z is 02:30+02:00, while 01:00Z is 02:00+01:00.
void TestHistoryExport::timesAcrossZoneChanges_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("local");
    QTest::newRow("Shanghai") << QByteArray("Asia/Shanghai") << "2026-03-01T02:00:00.123Z"
                              << "2026-03-01T10:00:00.123+08:00";
    QTest::newRow("Berlin, before the hour skipped")
        << QByteArray("Europe/Berlin") << "2026-03-29T00:59:59.999Z"
        << "2026-03-29T01:59:59.999+01:00";
    QTest::newRow("Berlin, after it") << QByteArray("Europe/Berlin") << "2026-03-29T01:00:00.000Z"
                                      << "2026-03-29T03:00:00.000+02:00";
    QTest::newRow("Berlin, the hour twice, first")
        << QByteArray("Europe/Berlin") << "2026-10-25T00:59:59.999Z"
        << "2026-10-25T02:59:59.999+02:00";
    QTest::newRow("Berlin, the hour twice, second")
        << QByteArray("Europe/Berlin") << "2026-10-25T01:00:00.000Z"
        << "2026-10-25T02:00:00.000+01:00";
    QTest::newRow("Berlin, back in the first")
        << QByteArray("Europe/Berlin") << "2026-10-25T00:30:00.000Z"
        << "2026-10-25T02:30:00.000+02:00";
    QTest::newRow("half-hour offset")
        << QByteArray("America/St_Johns") << "2026-01-15T12:00:00.000Z"
        << "2026-01-15T08:30:00.000-03:30";
    // One millisecond before the epoch is -1, so seconds and milliseconds must be rounded down to
    // give 59.999. UTC is written as +00:00, not as Z.
    QTest::newRow("before 1970") << QByteArray("UTC") << "1969-12-31T23:59:59.999Z"
                                 << "1969-12-31T23:59:59.999+00:00";
    QTest::newRow("leap day") << QByteArray("Asia/Shanghai") << "2028-02-28T16:00:00.000Z"
                              << "2028-02-29T00:00:00.000+08:00";
}

// The export's times, worked out once per stretch between changes of the zone's offset, in
// the order an export meets them (the rows run on, and back, across each change).
void TestHistoryExport::timesAcrossZoneChanges() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, utc);
    QFETCH(QString, local);
    const QByteArray saved = qgetenv("TZ");
    // All rows run in one process, so whatever CsvTime keeps from an earlier row must not be
    // applied to the next zone.
    qputenv("TZ", zone);
    // The text ends in Z, so the instant does not depend on the zone just set.
    const TimeMs time = QDateTime::fromString(utc, Qt::ISODateWithMs).toMSecsSinceEpoch();
    // For the row at 01:00Z in March the hour before lies at +01:00 and the time itself at +02:00,
    // so the second call has to notice the change between them. The length is the same on both
    // sides, which is all that is compared here.
    QCOMPARE(CsvTime(time - 3600000).size(), local.size());  // an hour earlier, looked up first
    QCOMPARE(CsvTime(time), local);
    qputenv("TZ", saved);
}

// Runs the tests on a core application, so no display is needed. The class is defined in a source
// file, so moc's output for it has to be included after it.
QTEST_GUILESS_MAIN(TestHistoryExport)
#include "test_history_export.moc"
