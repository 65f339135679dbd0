#pragma once

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a cluster in a temporary folder, listening on a free
// loopback port and a socket in that folder, with password (SCRAM) authentication for its one
// role. It runs as an unprivileged user (the server refuses to run as root) and is stopped by
// the destructor, whatever the test's outcome.
namespace lumacor::history::test {

class PostgresServer {
  public:
    static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";
    static constexpr char kRole[] = "lumacor";
    static constexpr char kDatabase[] = "record";
    static constexpr char kPassword[] = "Pw-for-the-test-only";

    static bool Installed() { return QFile::exists(QStringLiteral("%1/initdb").arg(kBin)); }

    ~PostgresServer() { Stop(); }

    // Creates the cluster and the database, and starts it. Returns the error, if any.
    QString Start() {
        if (!dir_.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        QTcpServer probe;  // a free loopback port, closed again for the server to take
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return QStringLiteral("no free port");
        }
        port_ = probe.serverPort();
        probe.close();
        QFile password(dir_.filePath(QStringLiteral("pw")));
        if (!password.open(QIODevice::WriteOnly)) {
            return QStringLiteral("cannot write the password file");
        }
        password.write(kPassword);
        password.close();
        // The pass file libpq reads for the program under test.
        QFile pass(PassFile());
        if (!pass.open(QIODevice::WriteOnly)) {
            return QStringLiteral("cannot write the pass file");
        }
        pass.write(
            QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(port_).arg(kRole, kPassword).toUtf8());
        pass.close();
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        if (::geteuid() == 0) {
            // The server's user must reach its folder; the pass file stays root's.
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("nobody"), dir_.path(), password.fileName()});
        }
        QString error =
            Run(QStringLiteral("initdb"),
                {QStringLiteral("-D"), Data(), QStringLiteral("-U"), QLatin1String(kRole),
                 QStringLiteral("--pwfile"), password.fileName(),
                 QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--auth-local=trust"),
                 QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")});
        if (!error.isEmpty()) {
            return error;
        }
        if (error = Resume(); !error.isEmpty()) {
            return error;
        }
        return Run(QStringLiteral("createdb"),
                   {QStringLiteral("-h"), dir_.path(), QStringLiteral("-p"), QString::number(port_),
                    QStringLiteral("-U"), QLatin1String(kRole), QLatin1String(kDatabase)});
    }

    // Starts the cluster again after Pause().
    QString Resume() {
        return Run(
            QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), Data(), QStringLiteral("-l"),
             dir_.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("-o"),
             QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                 .arg(port_)
                 .arg(dir_.path()),
             QStringLiteral("start")});
    }

    QString Pause() {
        return Run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), Data(), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")});
    }

    void Stop() {
        if (port_ != 0 && QFile::exists(Data() + QStringLiteral("/postmaster.pid"))) {
            Pause();
        }
    }

    // Runs `sql` as the server's superuser (psql on the server's socket), in `database`;
    // returns its output (rows as lines, columns split by '|'), or "ERROR: …" on failure.
    QString Psql(const QString& sql, const QString& database = QLatin1String(kDatabase)) {
        QString output;
        const QString error = Run(
            QStringLiteral("psql"),
            {QStringLiteral("-h"), dir_.path(), QStringLiteral("-p"), QString::number(port_),
             QStringLiteral("-U"), QLatin1String(kRole), QStringLiteral("-d"), database,
             QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-q"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
            &output);
        return error.isEmpty() ? output.trimmed() : QStringLiteral("ERROR: ") + error;
    }

    // A login role with `password`, its line added to the pass file; `grants` run after it.
    QString AddRole(const QString& role, const QString& password, const QString& grants = {}) {
        QString result = Psql(
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'; %3").arg(role, password, grants));
        if (result.startsWith(QLatin1String("ERROR"))) {
            return result;
        }
        QFile pass(PassFile());
        if (!pass.open(QIODevice::Append)) {
            return QStringLiteral("cannot write the pass file");
        }
        pass.write(
            QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(port_).arg(role, password).toUtf8());
        return {};
    }

    // The server's processes (postmaster and backends): stopped with SIGSTOP they keep their
    // sockets open and answer nothing, as a host that hung would.
    QList<qint64> Processes() const {
        QList<qint64> pids;
        QFile pidFile(Data() + QStringLiteral("/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly)) {
            return pids;
        }
        const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
        pids << postmaster;
        // Its children, by the parent named in /proc/PID/stat (after the command in brackets).
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toLongLong() == postmaster) {
                pids << entry.toLongLong();
            }
        }
        return pids;
    }

    int Port() const { return port_; }
    QString PassFile() const { return dir_.filePath(QStringLiteral("pgpass")); }
    QString Url() const {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
            .arg(kRole)
            .arg(port_)
            .arg(kDatabase);
    }
    QString Log() const {
        QFile log(dir_.filePath(QStringLiteral("log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

  private:
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }

    // Runs a server tool as the server's user; returns its complaint on failure.
    QString Run(const QString& tool, const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        const QString program = QStringLiteral("%1/%2").arg(kBin, tool);
        if (::geteuid() == 0) {
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                      QStringLiteral("--"), program} +
                              arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            process.kill();
            return tool + QStringLiteral(": ") +
                   QString::fromLocal8Bit(process.readAllStandardError()) +
                   QString::fromLocal8Bit(process.readAllStandardOutput());
        }
        if (output) {
            *output = QString::fromUtf8(process.readAllStandardOutput());
        }
        return {};
    }

    QTemporaryDir dir_;
    int port_ = 0;
};

}  // namespace lumacor::history::test
