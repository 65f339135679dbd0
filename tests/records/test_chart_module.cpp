#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <variant>

#include "platform/message_box.h"
#include "modules/module_loading.h"
#include "platform/resource_loading.h"
#include "record_fixture.h"
#include "records/record_windows.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"
#include "resources/string_table.h"

using namespace lumacor;

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool Mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        qFatal("cannot read /proc/self/maps");
    }
    return maps.readAll().contains(name);
}

// Set in the copy of this test that runs where no module lies beside it.
constexpr char kWithoutModule[] = "LUMACOR_TEST_WITHOUT_CHART_MODULE";

test::RecordFile& TwoSecondsRecord(test::RecordFile& file) {
    file.WriteMeasurements(
        {test::Measurement(test::kNow - 2'000, 240), test::Measurement(test::kNow - 1'000, 241)});
    return file;
}

}  // namespace

// The chart module: the chart libraries come in with the first trend chart and not before, and
// a module that cannot be loaded is named to the operator once while the windows keep working.
class TestChartModule : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }

    void chartLibrariesLoadWithTheFirstTrendWindow() {
        if (qEnvironmentVariableIsSet(kWithoutModule)) {
            QSKIP("the copy without the module checks only what the operator is told");
        }
#ifndef Q_OS_LINUX
        QSKIP("the mapped libraries are read from /proc");
#else
        test::RecordFile file;
        TwoSecondsRecord(file);
        QVERIFY(!Mapped("libQt6Charts"));
        QVERIFY(!Mapped("libQt6OpenGL"));
        RecordWindows windows(file.Location(), nullptr);
        windows.ShowEventLog();
        QVERIFY2(!Mapped("libQt6Charts"), "the event log needs no chart");
        QVERIFY2(!Mapped("libQt6OpenGL"), "the event log needs no chart");
        windows.ShowTrends();
        QVERIFY(Mapped("lumacor-trend-chart"));
        QVERIFY(Mapped("libQt6Charts"));
        // The chart is the module's, which draws what it is given (the stand-in draws nothing).
        TrendChart chart;
        ChartLine line;
        line.runs = {{{1'000, 5, 5, 5}, {2'000, 6, 6, 6}}};
        chart.SetTimeRange(0, 3'000);
        chart.SetLines({line});
        QCOMPARE(chart.PointCount(), std::size_t{2});
#endif
    }

    // What the operator reads when the module is missing or not this program's: the file and
    // the reason.
    void unloadableModuleIsNamed() {
        const QTemporaryDir empty;
        const auto missing =
            modules::ResolveModuleFunction(empty.path(), u"lumacor-trend-chart", "anything");
        QVERIFY(std::holds_alternative<QString>(missing));
        QVERIFY2(std::get<QString>(missing).contains(QStringLiteral("lumacor-trend-chart")),
                 qPrintable(std::get<QString>(missing)));

        if (qEnvironmentVariableIsSet(kWithoutModule)) {
            return;
        }
        const auto foreign = modules::ResolveModuleFunction(
            modules::ModuleDirectory(), u"lumacor-trend-chart", "lumacor_no_such_function");
        QVERIFY(std::holds_alternative<QString>(foreign));
        QVERIFY2(std::get<QString>(foreign).contains(QStringLiteral("lumacor_no_such_function")),
                 qPrintable(std::get<QString>(foreign)));

        const auto found = modules::ResolveModuleFunction(
            modules::ModuleDirectory(), u"lumacor-trend-chart", kMakeTrendChartEngineSymbol);
        QVERIFY(std::holds_alternative<modules::ModuleFunction>(found));
    }

    // Without the module the trend window still opens and reads the record; the operator is
    // told once, however many charts are made, and the chart says why in place of the lines.
    // A copy of this test run from a folder of its own has no module beside it.
    void missingModuleIsToldOnce() {
        if (!qEnvironmentVariableIsSet(kWithoutModule)) {
#ifndef Q_OS_LINUX
            QSKIP("a copy of the test would lack the libraries beside it");
#else
            const QTemporaryDir folder;
            const QString copy = folder.filePath(QStringLiteral("test_chart_module"));
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kWithoutModule), QStringLiteral("1"));
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::MergedChannels);
            run.start(copy, {QStringLiteral("missingModuleIsToldOnce")});
            QVERIFY(run.waitForFinished(60'000));
            const QByteArray output = run.readAll();
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     output.constData());
            QVERIFY2(output.contains("PASS   : TestChartModule::missingModuleIsToldOnce"),
                     output.constData());
            return;
#endif
        }
        platform::ScopedMessageBoxRecorder boxes;
        test::RecordFile file;
        TwoSecondsRecord(file);
        RecordWindows windows(file.Location(), nullptr);
        TrendWindow* trends = windows.ShowTrends();
        QVERIFY(trends->isVisible());
        trends->ShowRange(test::kNow - 60'000, test::kNow);
        QCOMPARE(trends->Shown().toMs, test::kNow);
        const TrendChart second;
        QCOMPARE(boxes.Boxes().size(), 1);
        const QString text = boxes.Boxes().first().text;
        QVERIFY2(text.startsWith(QStringLiteral("历史曲线无法显示：无法载入程序模块 ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("lumacor-trend-chart")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("请重新安装本程序。")), qPrintable(text));
        const auto* reason = trends->findChild<TrendChart*>()->findChild<QLabel*>();
        QVERIFY(reason != nullptr);
        QCOMPARE(reason->text(), text);
    }
};

QTEST_MAIN(TestChartModule)
#include "test_chart_module.moc"
