#include <signal.h>
#include <sys/types.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#include "sim/panel_simulator.h"
#include "support/notification_service.h"
#include "support/private_session_bus.h"

using namespace lumacor;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// An X server of the test's own: Xvfb on the first free display, ended with the test.
class VirtualDisplay {
  public:
    VirtualDisplay() {
#ifdef Q_OS_LINUX
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForStarted(5000)) {
            return;
        }
        while (!server_.canReadLine() && server_.waitForReadyRead(10000)) {
        }
        const QString number = QString::fromLatin1(server_.readLine()).trimmed();
        if (!number.isEmpty()) {
            display_ = QLatin1Char(':') + number;
        }
    }
    ~VirtualDisplay() {
        Continue();
        server_.terminate();
        if (!server_.waitForFinished(3000)) {
            server_.kill();
            server_.waitForFinished(3000);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    static bool Installed() {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }
    const QString& Display() const {
        return display_;
    }
    // As a server that stops reading its clients (hung, swapped out, stopped in a debugger).
    bool Stop() {
        return ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP) == 0;
    }
    bool Continue() {
        return server_.state() == QProcess::NotRunning ||
               ::kill(static_cast<pid_t>(server_.processId()), SIGCONT) == 0;
    }

  private:
    QProcess server_;
    QString display_;
};

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// The monitor on a real X server that stops answering.
class TestStalledDisplay : public QObject {
    Q_OBJECT

  private slots:
    void pollsAndRecordsWhileTheDisplayIsStopped();
};

// While the X server did not read, the unit saw no request and nothing was recorded: the poll
// cycle waited on the window's drawing.
void TestStalledDisplay::pollsAndRecordsWhileTheDisplayIsStopped() {
    if (!VirtualDisplay::Installed()) {
        QSKIP("Xvfb is not installed (Debian: xvfb; scripts/install-deps installs it)");
    }
    if (!test::PrivateSessionBus::Installed()) {
        QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
    }
    VirtualDisplay display;
    QVERIFY2(!display.Display().isEmpty(), "Xvfb did not start");
    // The desktop's notification service, which must hear of an alarm while the display is out.
    test::PrivateSessionBus bus;
    QVERIFY2(!bus.Address().isEmpty(), "dbus-daemon did not start");
    test::NotificationService notifications(bus.Address());
    QVERIFY(notifications.Start());
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    PanelSimulator panel(options);
    panel.Start();
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("run.sqlite"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.Display());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY),
                  {QStringLiteral("--port"), QString::fromStdString(panel.DevicePath()),
                   QStringLiteral("--history"), record});
    QVERIFY(program.waitForStarted(5000));
    // A loaded machine may take seconds to start the program on a new display.
    QTRY_VERIFY_WITH_TIMEOUT(panel.RequestLog().size() >= 3 ||
                                 program.state() == QProcess::NotRunning,
                             20000);
    QVERIFY2(panel.RequestLog().size() >= 3,
             program.readAllStandardError().constData());

    const Clock::time_point stopped = Clock::now();
    const qint64 stoppedWall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(display.Stop());
    QTest::qWait(5000);
    // An alarm raised while nothing is drawn is announced all the same, within a poll or two.
    panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });  // 控母过压
    QTRY_COMPARE_WITH_TIMEOUT(notifications.notifies.size(), qsizetype{1}, 4000);
    QCOMPARE(notifications.notifies.first().summary, QStringLiteral("控母过压"));
    QTest::qWait(static_cast<int>(20'000 - Ms(Clock::now() - stopped)));
    const Clock::time_point resumed = Clock::now();
    const qint64 resumedWall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(display.Continue());
    QTest::qWait(2000);

    // The window catches up: it still ends as asked, at once.
    program.terminate();
    QVERIFY(program.waitForFinished(10'000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Every poll on time, from before the stop to after it.
    std::vector<Clock::time_point> polls;
    for (const RequestRecord& request : panel.RequestLog()) {
        polls.push_back(request.received);
    }
    QStringList late;
    int during = 0;
    for (std::size_t i = 1; i < polls.size(); ++i) {
        if (polls[i] < stopped || polls[i - 1] > resumed) {
            continue;
        }
        const long long gap = Ms(polls[i] - polls[i - 1]);
        if (gap > 1500) {
            late << QStringLiteral("%1 ms at %2 s").arg(gap).arg(Ms(polls[i] - stopped) / 1000.0);
        }
        during += polls[i] <= resumed ? 1 : 0;
    }
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QStringLiteral(", "))));
    QVERIFY2(during >= 19, qPrintable(QString::number(during)));

    // And the record holds the reply to each of them: the polls of the stop, less the last
    // second (whose replies are still on the line at its end).
    int asked = 0;
    for (const Clock::time_point poll : polls) {
        asked += poll >= stopped && poll < resumed - 1s ? 1 : 0;
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("run"));
        db.setDatabaseName(record);
        QVERIFY(db.open());
        QSqlQuery rows(db);
        rows.prepare(QStringLiteral(
            "SELECT (SELECT count(*) FROM measurement WHERE coalesce(clock, t) BETWEEN "
            ":from AND :to) + (SELECT count(*) FROM status WHERE coalesce(clock, t) "
            "BETWEEN :from AND :to)"));
        rows.bindValue(QStringLiteral(":from"), stoppedWall);
        rows.bindValue(QStringLiteral(":to"), resumedWall);
        QVERIFY(rows.exec() && rows.next());
        const int recorded = rows.value(0).toInt();
        QVERIFY2(
            recorded >= asked,
            qPrintable(QStringLiteral("%1 replies recorded of %2 polls").arg(recorded).arg(asked)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("run"));
}

QTEST_GUILESS_MAIN(TestStalledDisplay)
#include "test_stalled_display.moc"
