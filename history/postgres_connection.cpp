#include "history/postgres_connection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <array>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace lumacor::history {

QSqlDatabase AddPostgresConnection(const StoreLocation& location, const QString& name,
                                   StatementLimit limit) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(location.host);
    db.setPort(location.port);
    db.setUserName(location.user);
    db.setDatabaseName(location.database);
    // PGSSLMODE, when set, wins over libpq's default of prefer. The statement timeout bounds a
    // server that is slow (a lock, a full disk); keep-alive and the user timeout bound a peer
    // that vanished without closing the connection. The schema is a checked identifier, and
    // quoted as well.
    QString options = QStringLiteral("-c search_path=%1").arg(QuotedIdentifier(location.schema));
    if (limit == StatementLimit::kBounded) {
        options += QStringLiteral(" -c statement_timeout=%1").arg(kStatementTimeoutMs);
    }
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                       "keepalives_count=2;tcp_user_timeout=5000;options='%2'")
            .arg(kConnectTimeoutS)
            .arg(options));
    return db;
}

QString QuotedIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

// SQLSTATE (or its class, two characters) -> what failed.
struct CodeReason {
    const char* code;
    const char* reason;
};
constexpr std::array<CodeReason, 14> kCodeReasons{{
    {"28P01", "口令认证失败（口令不对）"},
    {"28000", "认证失败（服务器不允许此用户或此主机登录）"},
    {"3D000", "数据库不存在"},
    {"42501", "权限不足"},
    {"42P01", "缺少表"},
    {"42703", "缺少列"},
    {"3F000", "缺少模式"},
    {"57014", "语句超时（服务器过忙或被锁住）"},
    {"25006", "数据库只读"},
    {"57P", "服务器正在关闭或重启"},
    {"53", "服务器资源不足（磁盘、内存或连接数）"},
    {"08", "连接中断"},
    {"40", "事务冲突"},
    {"23", "数据与库中已有的冲突"},
}};

// libpq's (and the server's) words for a connection that never opened -> what failed.
struct TextReason {
    const char* pattern;
    const char* reason;
};
constexpr std::array<TextReason, 12> kTextReasons{{
    {"password authentication failed", "口令认证失败（口令不对）"},
    {"no password supplied", "认证失败（没有口令）"},
    {"pg_hba\\.conf", "认证失败：服务器不接受此主机或此用户的连接（pg_hba.conf）"},
    {"role \".*\" does not exist", "认证失败：服务器上没有此用户"},
    {"database \".*\" does not exist", "数据库不存在"},
    {"Connection refused", "服务器拒绝连接（服务未运行，或地址、端口不对）"},
    {"timeout expired|timed out", "连接超时（服务器不响应）"},
    {"could not translate host name", "主机名无法解析"},
    {"No route to host|Network is unreachable", "网络不通"},
    {"starting up|shutting down|in recovery mode", "服务器正在启动或关闭"},
    {"too many clients|remaining connection slots", "服务器连接数已满"},
    {"server closed the connection|terminating connection|no connection to the server|"
     "connection to server was lost",
     "连接中断"},
}};

}  // namespace

QString FailureReason(const QSqlError& error, bool connecting) {
    const QString code = error.nativeErrorCode();
    for (const CodeReason& entry : kCodeReasons) {
        if (!code.isEmpty() && code.startsWith(QLatin1String(entry.code))) {
            return QString::fromUtf8(entry.reason);
        }
    }
    const QString words = error.databaseText();
    for (const TextReason& entry : kTextReasons) {
        if (words.contains(QRegularExpression(QLatin1String(entry.pattern)))) {
            return QString::fromUtf8(entry.reason);
        }
    }
    return connecting ? QStringLiteral("无法连接") : QStringLiteral("服务器出错");
}

QString IgnoredPassFile() {
#ifdef Q_OS_UNIX
    QString path = qEnvironmentVariable("PGPASSFILE");
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.pgpass");
    }
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        return QStringLiteral("口令文件 %1 不是普通文件，libpq 不读它").arg(path);
    }
    // libpq reads the file only when neither its group nor others have any access to it.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral(
                   "口令文件 %1 的权限为 %2，他人也可访问，libpq 因此不使用它（应为 0600：chmod "
                   "600 %1）")
            .arg(path)
            .arg(static_cast<uint>(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
    }
#endif
    return {};
}

QString PostgresFailure(const StoreLocation& location, const QSqlError& error, bool connecting) {
    QString reason = FailureReason(error, connecting);
    if (error.databaseText().contains(QLatin1String("no password supplied"))) {
        const QString ignored = IgnoredPassFile();
        reason += ignored.isEmpty()
                      ? QStringLiteral("（口令文件中没有此服务器、数据库和用户的一行）")
                      : QStringLiteral("：") + ignored;
    } else if (error.nativeErrorCode() == QLatin1String("42501")) {
        reason += QStringLiteral(
                      "（须由数据库管理员授予用户 %1 模式 %2 的 USAGE 权限和其中各表的 "
                      "SELECT、INSERT 权限）")
                      .arg(location.user, QuotedIdentifier(location.schema));
    }
    QString text =
        QStringLiteral("中心历史数据库 %1 %2：%3。")
            .arg(location.Display(),
                 connecting ? QStringLiteral("连接失败") : QStringLiteral("出错"), reason);
    if (const QString words = ServerWords(error); !words.isEmpty()) {
        text += QStringLiteral("\n服务器的答复：") + words;
    }
    return text;
}

QString ServerWords(const QSqlError& error) {
    // The driver puts the error's code in brackets after the words (empty for a connection);
    // the server's "LINE 1: …" that follows its message shows our statement, not the fault.
    static const QRegularExpression code(QStringLiteral("\\s*\\([0-9A-Z]*\\)$"));
    QString words = error.databaseText().remove(code);
    if (const qsizetype line = words.indexOf(QLatin1String("\nLINE ")); line >= 0) {
        words.truncate(line);
    }
    return words.trimmed();
}

}  // namespace lumacor::history
