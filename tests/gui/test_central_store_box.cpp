#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include "app/central_store_box.h"
#include "app/command_line.h"
#include "app/record_setup.h"
#include "history/postgres_server.h"

// The central store's one box: shown at the first fault, its text replaced as the reason
// changes, turned into the notice of the store's return; never a second box beside it.
using lumacor::CentralStoreBox;
using lumacor::history::test::PostgresServer;

namespace {

QList<QMessageBox*> VisibleBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

}  // namespace

class TestCentralStoreBox : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void oneBoxUpdatedThenTurnedIntoTheReturn();
    void serverRestartsLeaveOneBox();
};

void TestCentralStoreBox::oneBoxUpdatedThenTurnedIntoTheReturn() {
    CentralStoreBox central;
    central.ShowFault(QStringLiteral("中心历史数据库 … 连接中断。"));
    central.ShowFault(QStringLiteral("中心历史数据库 … 连接失败：服务器拒绝连接。"));
    QCOMPARE(VisibleBoxes().size(), 1);
    QCOMPARE(VisibleBoxes().front()->text(),
             QStringLiteral("中心历史数据库 … 连接失败：服务器拒绝连接。"));
    QVERIFY(!VisibleBoxes().front()->isModal());
    central.ShowRestored(QStringLiteral("中心库已恢复：…"));
    QCOMPARE(VisibleBoxes().size(), 1);
    QCOMPARE(VisibleBoxes().front()->text(), QStringLiteral("中心库已恢复：…"));
    QCOMPARE(VisibleBoxes().front()->icon(), QMessageBox::Information);

    // Closed by the operator: a return opens nothing, the next fault one box again.
    VisibleBoxes().front()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(VisibleBoxes().isEmpty());
    central.ShowRestored(QStringLiteral("中心库已恢复：…"));
    QVERIFY(VisibleBoxes().isEmpty());
    central.ShowFault(QStringLiteral("中心历史数据库 … 出错：权限不足。"));
    QCOMPARE(VisibleBoxes().size(), 1);
    QCOMPARE(VisibleBoxes().front()->icon(), QMessageBox::Warning);
}

void TestCentralStoreBox::serverRestartsLeaveOneBox() {
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    PostgresServer server;
    const QString started = server.Start();
    QVERIFY2(started.isEmpty(), qPrintable(started + server.Log()));
    qputenv("PGPASSFILE", server.PassFile().toLocal8Bit());
    const lumacor::CommandLine commandLine = lumacor::ParseCommandLine(
        {QStringLiteral("lumacor"), QStringLiteral("--history"), server.Url()});
    QCOMPARE(commandLine.action, lumacor::CommandLine::Action::kRun);
    // The record's local file goes into the test's own data folder, removed at the end.
    const auto removeLocal = qScopeGuard([] {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    });
    const lumacor::ComPorts ports;
    lumacor::RecordSession session(commandLine, ports);
    for (int restart = 0; restart < 3; ++restart) {
        QVERIFY2(server.Pause().isEmpty(), qPrintable(server.Log()));
        QTRY_COMPARE_WITH_TIMEOUT(VisibleBoxes().size(), 1, 15000);
        QTest::qWait(2500);  // a retry or two on the stopped server
        QCOMPARE(VisibleBoxes().size(), 1);
        QVERIFY(VisibleBoxes().front()->text().contains(server.Url()));
        QVERIFY2(server.Resume().isEmpty(), qPrintable(server.Log()));
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleBoxes().size() == 1 &&
                VisibleBoxes().front()->text().startsWith(QStringLiteral("中心库已恢复")),
            15000);
    }
    QCOMPARE(VisibleBoxes().size(), 1);
}

QTEST_MAIN(TestCentralStoreBox)
#include "test_central_store_box.moc"
