/*
 * Checks OpenSqliteConnection against real files in a temporary folder. Before each test and data
 * row, init() makes the database anew with one empty table, through a connection it then removes.
 * The tests open connections under names of their own and remove them by name, since Qt keeps
 * connections in a registry that outlives the function.
 */
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "history/sqlite_connection.h"

using namespace lumacor::history;

// Lets the enum travel through QTest's data table, which stores its values as QVariant.
Q_DECLARE_METATYPE(SqliteAccess)

// The connections every part of the record opens: a reader's never writes, and a failed opening
// leaves no connection behind for the retry to trip over.
class TestSqliteConnection : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("record.sqlite"));
        QFile::remove(path_);
        QVERIFY(OpenSqliteConnection(QStringLiteral("maker"), path_, SqliteAccess::kReadWrite));
        {
            // The query lives in its own block: removeDatabase() warns of a connection still in
            // use while a query or database handle on it exists.
            QSqlQuery make(QSqlDatabase::database(QStringLiteral("maker")));
            QVERIFY(make.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    }

    void writesOnlyWhenAskedTo_data() {
        QTest::addColumn<SqliteAccess>("access");
        QTest::addColumn<bool>("uri");
        QTest::addColumn<bool>("writes");
        QTest::newRow("writer") << SqliteAccess::kReadWrite << false << true;
        QTest::newRow("reader") << SqliteAccess::kReadOnly << false << false;
        QTest::newRow("reader of an immutable file") << SqliteAccess::kReadOnlyUri << true << false;
    }
    void writesOnlyWhenAskedTo() {
        QFETCH(SqliteAccess, access);
        QFETCH(bool, uri);
        QFETCH(bool, writes);
        QUrl url = QUrl::fromLocalFile(path_);
        // Reaches SQLite only in the row with uri set; the other rows open the plain path.
        url.setQuery(QStringLiteral("immutable=1"));
        const QString name = QStringLiteral("under-test");
        QVERIFY(OpenSqliteConnection(name, uri ? url.toString(QUrl::FullyEncoded) : path_, access));
        {
            QSqlQuery query(QSqlDatabase::database(name));
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM t")));
            QCOMPARE(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")), writes);
        }
        QSqlDatabase::removeDatabase(name);
    }

    void failedOpeningLeavesNoConnection() {
        const QString name = QStringLiteral("retried");
        // SQLite creates a missing file but not a missing folder, so this fails until mkdir()
        // below makes "later".
        const QString path = dir_.filePath(QStringLiteral("later/record.sqlite"));
        QSqlError error;
        QVERIFY(!OpenSqliteConnection(name, path, SqliteAccess::kReadWrite, &error));
        QVERIFY(!error.text().isEmpty());
        QVERIFY(!QSqlDatabase::contains(name));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("later")));
        QVERIFY(OpenSqliteConnection(name, path, SqliteAccess::kReadWrite, &error));
        QSqlDatabase::removeDatabase(name);
    }

  private:
    QTemporaryDir dir_;
    QString path_;
};

QTEST_GUILESS_MAIN(TestSqliteConnection)
#include "test_sqlite_connection.moc"
