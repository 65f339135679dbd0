/*
 * Checks reports along their whole path: splitting a period into slots, formatting values,
 * querying a record, building the document, and writing or printing it from code, the command line
 * and the trend window. Most tests write the same ReportDay into a fresh RecordFile, open that for
 * reading and compare the outcome with figures known beforehand. Finished PDFs are read back
 * through the poppler tools and compared as lines of text. The expected hours hold only in the
 * time zone that main sets before anything else. Command line parsing is tested on its own,
 * without starting the program.
 */
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/command_line.h"
#include "history/report_query.h"
#include "history/rollup.h"
#include "platform/message_box.h"
#include "records/record_access.h"
#include "records/reports/report_document.h"
#include "records/reports/report_making.h"
#include "records/reports/report_pages.h"
#include "records/trend_window.h"
#include "report_fixture.h"
#include "support/modal.h"
#include "support/module_free_copy.h"

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::ReportDay;

namespace {

// One number serves two purposes: it indexes the values of a report part and tells
// FormatReportValue which reply's format to use.
constexpr int kClosingBus1 = 8;
constexpr int kBatteryCurrent1 = 6;

// No source is given, so the query picks the panel itself. A failed query ends the whole run
// through qFatal, since a function returning a value cannot use QVERIFY.
ReportData Query(const QSqlDatabase& db, ReportKind kind, const QDate& date) {
    QString error;
    const std::optional<ReportData> data = QueryReport(db, {kind, date, std::nullopt}, &error);
    if (!data) {
        qFatal("report query failed: %s", qPrintable(error));
    }
    return *data;
}

// The output of a poppler tool, or a failed test.
QString Poppler(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    // A tool that cannot be started, takes longer than 30 seconds or exits with a code other than
    // 0 leaves a warning and an empty string. The test itself fails only through the caller's
    // check of what came back.
    if (!process.waitForFinished(30'000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A page's text as pdftotext lays it out, each line's runs of blanks made one space.
QStringList PageLines(const QString& pdf, int page) {
    // The same number as first and last page limits the output to that page, and the closing "-"
    // sends it to standard output, where Poppler collects it.
    const QString text =
        Poppler(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                 QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Without Unicode properties switched on, \s matches ASCII blanks only, so the ideographic
        // space U+3000 is listed by its code. The form feed that pdftotext puts at the end of a
        // page is covered by \s and trimmed away with the rest.
        line.replace(QRegularExpression(QStringLiteral("[\\s\\x{3000}]+")), QStringLiteral(" "));
        lines << line.trimmed();
    }
    return lines;
}

// With LUMACOR_KEEP_REPORTS=DIR the PDFs written are kept there (docs/take-report-picture.sh
// draws the README's picture from them).
void Keep(const QString& pdf) {
    const QString dir = qEnvironmentVariable("LUMACOR_KEEP_REPORTS");
    if (!dir.isEmpty()) {
        const QString kept = dir + QLatin1Char('/') + QFileInfo(pdf).fileName();
        // QFile::copy does not overwrite, so a PDF kept from an earlier run has to go first.
        // Neither result is checked: keeping a copy has no say in whether the test passes.
        QFile::remove(kept);
        QFile::copy(pdf, kept);
    }
}

// Gives 0 when pdfinfo fails or prints no page count; ReadPdf then reads no page and returns an
// empty list.
int PageCount(const QString& pdf) {
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(Poppler(QStringLiteral("pdfinfo"), {pdf}));
    return pages.hasMatch() ? pages.captured(1).toInt() : 0;
}

// Every line of every page, and a check that each page carries its number.
QStringList ReadPdf(const QString& pdf) {
    const int pages = PageCount(pdf);
    QStringList lines;
    for (int page = 1; page <= pages; ++page) {
        const QStringList text = PageLines(pdf, page);
        // pdftotext keeps the blanks of "第 1 页 / 共 2 页" only now and then.
        const QString number = QStringLiteral("第%1页/共%2页").arg(page).arg(pages);
        // Only spaces are removed, so the line breaks survive and the page number must still be a
        // line of its own. On page 1 of 2, "第 1 页 / 共 2 页" is squeezed to "第1页/共2页" and found.
        const QString squeezed = text.join(QLatin1Char('\n')).remove(QLatin1Char(' '));
        if (!squeezed.split(QLatin1Char('\n')).contains(number)) {
            qWarning("page %d lacks \"%s\"", page, qPrintable(number));
            // The pages read so far are dropped too, so a caller needs only one check for an empty
            // list to notice a missing page number.
            return {};
        }
        lines << text;
    }
    return lines;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and each function ending in _data
// supplies the rows for its namesake. The tests keep no state in the class; each builds its own
// record and output folder.
class TestReports : public QObject {
    Q_OBJECT

  private slots:
    // 19,800 seconds are 5 hours 30 minutes. If the zone had not taken effect, the hour figures
    // further down would fail in ways much harder to read.
    void initTestCase() {
        // main() set the zone; the day's hours must be India's, half an hour off UTC's.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(ReportDay().start).offsetFromUtc(), 19'800);
    }

    void periodParts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QDate>("first");
        const int day = static_cast<int>(ReportKind::kDay);
        const int month = static_cast<int>(ReportKind::kMonth);
        QTest::newRow("a day's hours") << day << QDate(2027, 1, 3) << 24 << QDate(2027, 1, 3);
        // The date asked for may be any day of the month: 17 January still has to give slots from
        // the 1st on.
        QTest::newRow("January's days") << month << QDate(2027, 1, 17) << 31 << QDate(2027, 1, 1);
        QTest::newRow("a leap February") << month << QDate(2028, 2, 29) << 29 << QDate(2028, 2, 1);
        QTest::newRow("December to the new year")
            << month << QDate(2026, 12, 5) << 31 << QDate(2026, 12, 1);
    }
    void periodParts() {
        QFETCH(int, kind);
        QFETCH(QDate, date);
        QFETCH(int, parts);
        QFETCH(QDate, first);
        const std::vector<ReportSlot> slotsOf = ReportSlots(static_cast<ReportKind>(kind), date);
        QCOMPARE(static_cast<int>(slotsOf.size()), parts);
        QCOMPARE(slotsOf.front().fromMs, first.startOfDay().toMSecsSinceEpoch());
        // Each slot must begin where the one before ended. Together with the checks of the first
        // start and the last end, this shows that the slots cover the period exactly.
        for (std::size_t i = 1; i < slotsOf.size(); ++i) {
            QCOMPARE(slotsOf[i].fromMs, slotsOf[i - 1].toMs);  // no gap, no overlap
        }
        // The expected end is the local midnight after the period. For December 2026, first is
        // 2026-12-01 and one month later is 2027-01-01, so the step into the new year is tested
        // too.
        const QDate after =
            kind == static_cast<int>(ReportKind::kDay) ? date.addDays(1) : first.addMonths(1);
        QCOMPARE(slotsOf.back().toMs, after.startOfDay().toMSecsSinceEpoch());
    }

    void formatsAsTheMainWindowWrites_data() {
        QTest::addColumn<int>("reply");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole volts, mean rounded") << kClosingBus1 << 242.227 << "242";
        QTest::newRow("whole volts, half up") << kClosingBus1 << 229.5 << "230";
        // 12.25 is exact in binary and so a true tie: rounding half to even would give 12.2, but
        // 12.3 is expected.
        QTest::newRow("tenths of an ampere") << 10 << 12.25 << "12.3";
        QTest::newRow("discharge") << kBatteryCurrent1 << -1.5 << "-1.5";
        // Rounding -0.04 to tenths gives a negative zero, which plain number formatting would
        // write as "-0.0"; the sign must be dropped here, but kept for -1.5.
        QTest::newRow("a mean that rounds to nothing") << kBatteryCurrent1 << -0.04 << "0.0";
        QTest::newRow("charge") << kBatteryCurrent1 << 0.5 << "0.5";
        QTest::newRow("temperature") << 16 << 25.0 << "25";
    }
    void formatsAsTheMainWindowWrites() {
        QFETCH(int, reply);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(reports::FormatReportValue(reply, value), text);
    }

    // The same figures whether the day is read from its replies, from its replies and the
    // minutes rolled from them, or from the minutes alone once the replies were pruned.
    void hourFigures_data() {
        QTest::addColumn<int>("stage");
        QTest::newRow("replies") << 0;
        QTest::newRow("replies and minutes") << 1;
        QTest::newRow("minutes only") << 2;
    }
    // The stages build on one another: stage 2 also goes through the rollup of stage 1. The
    // minutes are made from the replies, so the rollup has to run before the pruning takes the
    // replies away.
    void hourFigures() {
        QFETCH(int, stage);
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        if (stage >= 1) {
            Rollup(file.Database()).RunToEnd(day.end + test::kHourMs);
        }
        if (stage == 2) {
            file.Prune(day.end + 3 * test::kDay, 1);
            // Makes sure that no reply from before the day's end is left. Otherwise the last stage
            // could pass by reading replies and prove nothing about the minutes.
            QSqlQuery left(file.Database());
            QVERIFY(left.exec(
                QStringLiteral("SELECT COUNT(*) FROM measurement WHERE t < %1").arg(day.end)));
            QVERIFY(left.next());
            QCOMPARE(left.value(0).toInt(), 0);
        }
        const history::ReadStore store = file.OpenForReading();
        const ReportData data = Query(store.Database(), ReportKind::kDay, day.date);

        QVERIFY(data.panel);
        QCOMPARE(data.panel->device, day.panel.device);
        // The loop indexes all 24 hours, so the count has to be right before it starts.
        QCOMPARE(data.parts.size(), std::size_t{24});
        // The closing bus value follows the hour: at 05:00 the minimum is 225, the mean 235 and
        // the maximum 245. A slot shifted by one hour would therefore show up as a wrong figure,
        // and a silent hour must have no value at all rather than a zero.
        for (int hour = 0; hour < 24; ++hour) {
            const auto& closing = data.parts[static_cast<std::size_t>(hour)].values[kClosingBus1];
            QCOMPARE(closing.has_value(), !ReportDay::Silent(hour));
            if (closing) {
                // The other panel's 999 V at 06:00 stays in its own report.
                QCOMPARE(closing->min, 220.0 + hour);
                QCOMPARE(closing->mean, 230.0 + hour);
                QCOMPARE(closing->max, 240.0 + hour);
            }
        }
        // Hour 5 runs from -1.5 to 0.5, across zero, so this catches a lost sign and a minimum or
        // maximum that starts out from 0.
        const auto& current = data.parts[5].values[kBatteryCurrent1];
        QVERIFY(current);
        QCOMPARE(current->min, -1.5);
        QCOMPARE(current->mean, -0.5);
        QCOMPARE(current->max, 0.5);
        // The minimum comes from hour 0 and the maximum from hour 23, 240 + 23 = 263. For the
        // mean, the hours 0 to 23 add up to 276, or 269 without 3 and 4; 269 / 22 is 12.227, which
        // makes 242.227 and prints as 242.
        const auto& whole = data.whole.values[kClosingBus1];
        QVERIFY(whole);
        QCOMPARE(whole->min, 220.0);
        QCOMPARE(whole->max, 263.0);
        // 22 hours of 230+h, hours 3 and 4 silent.
        QCOMPARE(reports::FormatReportValue(kClosingBus1, whole->mean), QStringLiteral("242"));
    }

    void alarmsAndOperationsOfTheDay() {
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        const history::ReadStore store = file.OpenForReading();
        const ReportData data = Query(store.Database(), ReportKind::kDay, day.date);

        // An empty end alone is ambiguous: the alarm was either still on when the period ended or
        // its end was never learned. The unknown flag tells the two apart, so both are compared.
        struct Expected {
            qint64 start;
            std::optional<qint64> end;
            bool unknown;
            EventKind kind;
            const char* detail;
        };
        // At counts from the day's local midnight and may run past either end: At(-2) is 22:00 on
        // 2 January, At(1, 30) is 01:30 on the 3rd. The entries stand in order of their start, and
        // the report has to list them in that order.
        const std::vector<Expected> expected{
            // On since the day before, cleared in the night.
            {day.At(-2), day.At(1, 30), false, EventKind::kAlarmRaised, "一段合母过压"},
            {day.At(3), day.At(5), false, EventKind::kCommLost, "测量数据"},
            // The program started anew while it was on: how long it lasted is not known.
            {day.At(12), std::nullopt, true, EventKind::kAlarmRaised, "交流一路缺相"},
            // Still on when the day ended.
            {day.At(14, 15), std::nullopt, false, EventKind::kAlarmRaised, "二段绝缘故障"},
        };
        QCOMPARE(data.alarms.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ReportAlarm& alarm = data.alarms[i];
            QCOMPARE(alarm.detail, QString::fromUtf8(expected[i].detail));
            QCOMPARE(alarm.startMs, expected[i].start);
            QCOMPARE(alarm.endMs, expected[i].end);
            QCOMPARE(alarm.endUnknown, expected[i].unknown);
            QCOMPARE(alarm.kind, expected[i].kind);
        }
        // Comparing the details as one list checks their number and order along with their text,
        // so an operation from another day or panel would fail it as well.
        QStringList operations;
        for (const LogEntry& entry : data.operations) {
            operations << entry.detail;
        }
        QCOMPARE(operations,
                 (QStringList{QStringLiteral("均充电压 245 V"), QStringLiteral("告警确认（张工）"),
                              QStringLiteral("程序启动")}));
    }

    // With nothing recorded there is no panel to report on, yet the document must still be built
    // in full, with a row for each hour.
    void emptyRecordSaysNoData() {
        test::RecordFile file;
        const history::ReadStore store = file.OpenForReading();
        const ReportData data = Query(store.Database(), ReportKind::kDay, QDate(2027, 1, 3));
        QVERIFY(!data.panel);
        const reports::ReportDocument document = reports::BuildReportDocument(data, 0);
        const reports::ReportTable& first = document.tables.front();
        QCOMPARE(first.body.size(), std::size_t{25});  // 24 hours and the whole day
        for (const reports::ReportRow& row : first.body) {
            // A row without values holds just its label and one wide cell with the notice, in
            // place of a cell for each figure.
            QCOMPARE(row.size(), std::size_t{2});
            QCOMPARE(row[1].text, QStringLiteral("无数据"));
            QCOMPARE(row[1].span, 18);
        }
    }

    // The program itself, as a scheduled job runs it: no display, no port, a PDF whose text
    // pdftotext reads back value for value.
    void dailyReportFromTheCommandLine() {
        // Runs the built program as a separate process, so argument handling, query, layout and
        // writing are tested together. The result is judged only by its exit code and by what the
        // poppler tools find in the PDF.
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("day.pdf"));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM is removed along with the displays; if the test run itself had set it,
        // the child would inherit it and get by without a display for that reason alone.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        // The child reckons the day's hours in its own zone, which has to be the one the day was
        // recorded in.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(LUMACOR_BINARY),
                      {QStringLiteral("--report"), QStringLiteral("day"), QStringLiteral("--date"),
                       QStringLiteral("2027-01-03"), QStringLiteral("--history"), file.Path(),
                       QStringLiteral("--output"), pdf});
        QVERIFY(program.waitForFinished(30'000));
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        Keep(pdf);

        QVERIFY(Poppler(QStringLiteral("pdfinfo"), {pdf}).contains(QStringLiteral("(A4)")));
        QVERIFY(PageCount(pdf) >= 2);
        const QStringList lines = ReadPdf(pdf);
        // Empty here means that no page could be counted or that a page lacked its number, as
        // ReadPdf gives nothing in either case.
        QVERIFY(!lines.isEmpty());
        const QString text = lines.join(QLatin1Char('\n'));
        for (const char* fact : {"直流电源屏运行日报表", "2027年1月3日",
                                 "监控计算机：substation-7 端口：/dev/ttyUSB0 装置地址：3",
                                 "报表时段：2027年1月3日 00:00 至 2027年1月4日 00:00"}) {
            // These facts may stand anywhere within a line, so they are searched for in the joined
            // text, unlike the table rows below.
            QVERIFY2(text.contains(QString::fromUtf8(fact)), fact);
        }
        // Section 1 in its screen order: closing bus, control bus, battery voltage, control-bus
        // current, battery current; each as min, mean, max.
        for (const char* row :
             {"05:00 225 235 245 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5",
              "全天 220 242 263 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5",
              "03:00 无数据", "04:00 无数据",
              "2027/1/2 22:00:00 2027/1/3 01:30:00 告警 一段合母过压",
              "2027/1/3 03:00:00 2027/1/3 05:00:00 通讯中断 测量数据",
              "2027/1/3 14:15:00 至时段结束未消除 告警 二段绝缘故障",
              "2027/1/3 12:00:00 不详（程序重新启动） 告警 交流一路缺相",
              "2027/1/3 09:00:00 遥调 均充电压 245 V",
              "2027/1/3 10:20:00 告警确认 告警确认（张工）"}) {
            // The whole line has to match, so a missing, extra or misplaced cell fails the row.
            // This relies on PageLines having reduced the gaps between columns to single spaces.
            // In the 05:00 row the first three figures are 220, 230 and 240 plus the hour.
            QVERIFY2(lines.contains(QString::fromUtf8(row)), row);
        }
        // 无数据 once per value table, for each silent hour.
        QCOMPARE(lines.count(QStringLiteral("03:00 无数据")), 3);
        // None of these may appear on any page. 999 is the other panel's reading, so finding it
        // would mean that two panels had been mixed in one report.
        for (const char* foreign : {"别的屏的告警", "前日已消除告警", "浮充电压 230 V", "999"}) {
            QVERIFY2(!text.contains(QString::fromUtf8(foreign)), foreign);
        }

        // The pages render, with something drawn on them.
        const QString prefix = out.filePath(QStringLiteral("page"));
        // The picture goes into a file and the returned text is of no interest; if the tool fails,
        // the image loaded below is null and the test stops there.
        Poppler(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"),
                 QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                 QStringLiteral("1"), pdf, prefix});
        // pdftoppm appends the page number, padded to the digits of the page count. The name with
        // a plain "-1" therefore holds for a report of fewer than ten pages.
        const QImage page(prefix + QStringLiteral("-1.png"));
        QVERIFY(!page.isNull());
        // 297 mm by 210 mm is a ratio of 1.414, which gives 141; the same sheet lying on its side
        // would give 71.
        QCOMPARE(qRound(page.height() * 100.0 / page.width()), 141);  // A4 upright
        // Counts the pixels darker than mid-grey, of which there must be more than one in a
        // hundred. On a page of 414 by 585 pixels that is more than 2421, so a blank page or one
        // with a few stray marks fails.
        int dark = 0;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        QVERIFY2(dark > page.width() * page.height() / 100, qPrintable(QString::number(dark)));
    }

    // A record that is not there, or a file that cannot be written: said once, in Chinese, exit
    // code 1, and no file (nor a part of one) left behind.
    void commandLineFailuresAreSaid_data() {
        QTest::addColumn<bool>("recordThere");
        QTest::addColumn<QString>("output");  // relative to a fresh folder
        QTest::addColumn<QString>("said");
        QTest::newRow("no record") << false << "day.pdf"
                                   << "不存在";
        QTest::newRow("a folder that is not there") << true << "no/such/folder/day.pdf"
                                                    << "无法写入";
    }
    // Each row breaks one end of the path, the record read or the file written, and leaves the
    // other in order, so the reason given can be tied to its cause.
    void commandLineFailuresAreSaid() {
        QFETCH(bool, recordThere);
        QFETCH(QString, output);
        QFETCH(QString, said);
        test::RecordFile file;
        QTemporaryDir out;
        const QString history =
            recordThere ? file.Path() : out.filePath(QStringLiteral("missing.sqlite"));
        QProcess program;
        program.start(QStringLiteral(LUMACOR_BINARY),
                      {QStringLiteral("--report"), QStringLiteral("day"), QStringLiteral("--date"),
                       QStringLiteral("2027-01-03"), QStringLiteral("--history"), history,
                       QStringLiteral("--output"), out.filePath(output)});
        QVERIFY(program.waitForFinished(30'000));
        QCOMPARE(program.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(program.readAllStandardError());
        // The message needs both its fixed opening and the row's own reason; an error from
        // elsewhere that happened to exit with 1 would not pass.
        QVERIFY2(error.contains(QStringLiteral("报表没有生成：")) && error.contains(said),
                 qPrintable(error));
        QVERIFY(!QFile::exists(out.filePath(output)));
        // SQLite by default creates a database that is opened but not there, so a report on a
        // missing record could leave an empty one behind.
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("missing.sqlite"))));
    }

    // A month: a row a day, and a long operations record that runs on over pages with its
    // heading and header again on each.
    void monthlyReportRunsOverPages() {
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        // A report covers one panel, so the source is set to the day's panel before the additional
        // operations are written.
        file.SetSource(day.panel);
        // At(30) is 06:00 on 4 January, and the entries follow a minute apart, so number 149 falls
        // at 08:29. Both ends are looked for in the PDF below.
        for (int i = 0; i < 150; ++i) {
            file.Write(OperationRecord{day.At(30) + i * test::kMinute,
                                       CommandKind::kSettings,
                                       QStringLiteral("设置第%1次").arg(i),
                                       {},
                                       {}});
        }
        const history::ReadStore store = file.OpenForReading();
        // The 20th has no records of its own; it only names the month, and the report must reach
        // back to the 3rd.
        const ReportData data = Query(store.Database(), ReportKind::kMonth, QDate(2027, 1, 20));
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("month.pdf"));
        QString error;
        QVERIFY2(reports::WriteReportPdf(reports::BuildReportDocument(data, day.end), pdf, &error),
                 qPrintable(error));
        Keep(pdf);

        const QStringList lines = ReadPdf(pdf);
        QVERIFY(!lines.isEmpty());
        for (const char* row :
             {"直流电源屏运行月报表", "1日 无数据", "2日 无数据", "31日 无数据",
              "3日 220 242 263 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5",
              "全月 220 242 263 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5",
              "2027/1/4 06:00:00 设置 设置第0次", "2027/1/4 08:29:00 设置 设置第149次"}) {
            // Only the 3rd has figures, so its row and the row for the whole month must show the
            // same numbers.
            QVERIFY2(lines.contains(QString::fromUtf8(row)), row);
        }
        // The operations come last in the report and are long enough to reach the final page, so
        // that page must open them again with the heading marked as continued and the column
        // header.
        const int pages = PageCount(pdf);
        const QStringList last = PageLines(pdf, pages);
        QVERIFY(last.contains(QStringLiteral("操作记录（续）")));
        QVERIFY(last.contains(QStringLiteral("时间 类别 内容")));
        // Every entry once, none lost or doubled at a page break.
        for (int i = 0; i < 150; ++i) {
            // The number has to match in full: 设置第1次 is not found in 设置第10次 or 设置第11次, so each
            // entry is counted for itself.
            QCOMPARE(lines.filter(QRegularExpression(QStringLiteral(" 设置第%1次$").arg(i))).size(),
                     1);
        }
    }

    // The print dialog is the printing module's, loaded at the first print and not before; a
    // dialog cancelled prints nothing and says nothing.
    void printingLoadsItsModuleAtTheFirstPrint() {
#ifndef Q_OS_LINUX
        QSKIP("the mapped libraries are read from /proc");
#else
        // Looks for the module's name among the files mapped into this process. If the list cannot
        // be opened the answer is false, which the second call, expecting true, would turn into a
        // failure.
        const auto mapped = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) &&
                   maps.readAll().contains("lumacor-report-printing");
        };
        // A loaded module may stay mapped for the rest of the process, so a test that calls
        // PrintReport here must not be declared before this one.
        QVERIFY(!mapped());
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        const history::ReadStore store = file.OpenForReading();
        const reports::ReportDocument document = reports::BuildReportDocument(
            Query(store.Database(), ReportKind::kDay, day.date), day.end);
        platform::ScopedMessageBoxRecorder boxes;
        QString title;
        // The handler has to be set up before PrintReport is called, because the modal dialog
        // holds that call until it is closed.
        test::WhenModalOpens<QDialog>([&title](QDialog* dialog) {
            title = dialog->windowTitle();
            dialog->reject();
        });
        reports::PrintReport(nullptr, document);
        // The title is filled only by the handler, so this also fails if no dialog opened.
        QCOMPARE(title, QStringLiteral("打印%1").arg(document.title));
        QVERIFY(mapped());
        QVERIFY(boxes.Boxes().isEmpty());
#endif
    }

    // Without the printing module the operator is told, in one box, which file could not be
    // loaded; nothing else fails.
    void missingPrintingModuleIsNamed() {
        // The test runs in two processes. In the normal one it starts itself by name in a copy of
        // the program without modules and takes over that result; inside the copy it goes on to
        // the real check. The name passed below must stay the same as this function's, or the copy
        // would not run it.
        if (!test::InModuleFreeCopy()) {
            QByteArray output;
            QVERIFY2(test::PassesInModuleFreeCopy(QStringLiteral("missingPrintingModuleIsNamed"),
                                                  &output),
                     output.constData());
            return;
        }
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        const history::ReadStore store = file.OpenForReading();
        const reports::ReportDocument document = reports::BuildReportDocument(
            Query(store.Database(), ReportKind::kDay, day.date), day.end);
        // The recorder must be in place before printing starts, so that the box is recorded and
        // can be examined afterwards.
        platform::ScopedMessageBoxRecorder boxes;
        reports::PrintReport(nullptr, document);
        QCOMPARE(boxes.Boxes().size(), 1);
        const QString text = boxes.Boxes().first().text;
        // The start, the module's name and the end are checked separately, which leaves the text
        // between them free, such as the folder the file was looked for in.
        QVERIFY2(text.startsWith(QStringLiteral("报表无法打印：无法载入程序模块 ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("lumacor-report-printing")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("请重新安装本程序。")), qPrintable(text));
    }

    // What the print dialog hands over is a QPrinter: the same pages on it, here printing to
    // a PDF file as the dialog's "print to file" does.
    void printsOnAPrinter() {
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        const history::ReadStore store = file.OpenForReading();
        const reports::ReportDocument document = reports::BuildReportDocument(
            Query(store.Database(), ReportKind::kDay, day.date), day.end);
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("printed.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // Paper size and margins are set before the pages are laid out, since ReportPages is given
        // this printer to fit them to.
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        QString error;
        // The printer is handed over twice: once to lay the document out and once to paint it on.
        QVERIFY2(reports::ReportPages(document, printer).PaintAll(printer, &error),
                 qPrintable(error));
        const QStringList lines = ReadPdf(pdf);
        // The same row is expected in the PDF written from the command line, so both ways of
        // output have to agree on it. ReadPdf has also checked the page numbers by now.
        QVERIFY(lines.contains(QStringLiteral(
            "05:00 225 235 245 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5")));
        QVERIFY(Poppler(QStringLiteral("pdfinfo"), {pdf}).contains(QStringLiteral("(A4)")));
    }

    // The trend window's 报表 button: the day (month) the shown range ends in, written as the
    // command line writes it.
    void trendWindowReportsTheDayItShows() {
        const ReportDay day;
        test::RecordFile file;
        day.WriteTo(file);
        // The window gets only the record's location and reads it through its own access; no store
        // is opened here.
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        QStringList entries;
        for (QPushButton* candidate : window.findChildren<QPushButton*>()) {
            // The text alone does not single out the button, so it must also carry a menu. Were
            // there two such buttons, the entries would be listed twice and the comparison below
            // would fail.
            if (candidate->text() == QStringLiteral("报表") && candidate->menu() != nullptr) {
                for (const QAction* action : candidate->menu()->actions()) {
                    entries << action->text();
                }
            }
        }
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("打印日报表…"), QStringLiteral("日报表另存为PDF…"),
                              QStringLiteral("打印月报表…"), QStringLiteral("月报表另存为PDF…")}));

        // At(24) is the first instant of the 4th, but the end of a range does not belong to it.
        // Taking the date of the end as it stands would report the wrong day.
        window.ShowRange(day.At(6), day.At(24));  // up to midnight: still the 3rd
        QCOMPARE(window.ReportRequestFor(ReportKind::kDay).date, QDate(2027, 1, 3));
        // A request for a month carries its first day, whatever day the range ends on.
        QCOMPARE(window.ReportRequestFor(ReportKind::kMonth).date, QDate(2027, 1, 1));
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("window.pdf"));
        QVERIFY(window.SaveReport(ReportKind::kDay, pdf));
        const QStringList lines = ReadPdf(pdf);
        QVERIFY(lines.contains(QStringLiteral("2027年1月3日")));
        QVERIFY(lines.contains(QStringLiteral(
            "05:00 225 235 245 220 220 220 220 220 220 12.3 12.3 12.3 -1.5 -0.5 0.5")));

        // This range crosses midnight, from 20:00 on the 3rd to 06:00 on the 4th, and the day it
        // ends in is the one reported.
        window.ShowRange(day.At(20), day.At(30));
        QCOMPARE(window.ReportRequestFor(ReportKind::kDay).date, QDate(2027, 1, 4));
    }

    // Error texts are compared whole, including the line break at their end, so rewording a
    // message in the parser means changing its row here.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::addColumn<QDate>("date");
        const QString out = QStringLiteral("--output=r.pdf");
        QTest::newRow("day") << QStringList{"--report", "day", "--date", "2027-01-03", out}
                             << QString() << QDate(2027, 1, 3);
        QTest::newRow("month") << QStringList{"--report", "month", "--month", "2027-02", out}
                               << QString() << QDate(2027, 2, 1);
        // Without a date the command line is still accepted and the date stays null; the parser
        // leaves the choice of day to whoever carries out the report.
        QTest::newRow("the last whole day")
            << QStringList{"--report", "day", out} << QString() << QDate();
        QTest::newRow("no output")
            << QStringList{"--report", "day"} << "--report needs --output FILE.pdf.\n"
            << QDate();
        QTest::newRow("week") << QStringList{"--report", "week", out}
                              << "--report takes day or month.\n"
                              << QDate();
        // 2027-02-30 has the right form but is no day of the calendar, so checking the pattern
        // alone would not be enough. The same goes for month 13 below.
        QTest::newRow("bad date") << QStringList{"--report", "day", "--date", "2027-02-30", out}
                                  << "--date: not a date of the form YYYY-MM-DD: 2027-02-30\n"
                                  << QDate();
        QTest::newRow("bad month") << QStringList{"--report", "month", "--month", "2027-13", out}
                                   << "--month: not a month of the form YYYY-MM: 2027-13\n"
                                   << QDate();
        QTest::newRow("month for a day")
            << QStringList{"--report", "day", "--month", "2027-01", out}
            << "--month goes with --report month.\n"
            << QDate();
        QTest::newRow("date alone") << QStringList{"--date", "2027-01-03"}
                                    << "--date, --month and --output go with --report.\n"
                                    << QDate();
        QTest::newRow("with --export") << QStringList{"--report", "day", "--export", "values", out}
                                       << "--report excludes --export and --no-history.\n"
                                       << QDate();
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(QDate, date);
        // The parser expects the program's name first, as in argv, so it is put in front of the
        // row's arguments.
        const CommandLine parsed =
            ParseCommandLine(QStringList{QStringLiteral("lumacor")} + arguments);
        // For a refused command line only the action and the message count. The date in such a row
        // is a filler, hence the return before the report's fields are compared.
        if (!error.isEmpty()) {
            QCOMPARE(parsed.action, CommandLine::Action::kError);
            QCOMPARE(parsed.text, error);
            return;
        }
        QCOMPARE(parsed.action, CommandLine::Action::kReport);
        QCOMPARE(parsed.reportDate, date);
        QCOMPARE(parsed.reportOutput, QStringLiteral("r.pdf"));
    }
};

// Written out in place of QTEST_MAIN, because the zone has to be set before the first local time
// is worked out. Programs started by the tests inherit it. The result of qExec becomes the exit
// code, which is 0 only if no test failed.
int main(int argc, char** argv) {
    // Local hours half an hour off UTC's: a report that summed UTC hours would be wrong here.
    qputenv("TZ", "Asia/Kolkata");
    QApplication application(argc, argv);
    TestReports test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_reports.moc"
