#pragma once

#include <QString>
#include <optional>

// Where the record is kept, as named on the command line.
namespace lumacor::history {

struct StoreLocation {
    enum class Kind { kSqliteFile, kPostgres };
    Kind kind = Kind::kSqliteFile;
    QString path;  // SQLite file; for PostgreSQL the local file that holds records until sent
    // PostgreSQL only. No password: libpq's own means supply it (.pgpass, PGPASSFILE, a
    // service file), and TLS follows its sslmode (default prefer).
    QString user;
    QString host;
    int port = 5432;
    QString database;
    // The PostgreSQL schema the record lives in, so that it never shares a table name with
    // another program's; checked to be a plain lower-case identifier, and always quoted.
    QString schema = QString::fromLatin1(kDefaultSchema);

    static constexpr char kDefaultSchema[] = "lumacor";

    bool IsPostgres() const { return kind == Kind::kPostgres; }
    // "postgresql://USER@HOST:PORT/DB" ("?schema=NAME" after it when not the default) or the
    // file's path: safe to show, never a password.
    QString Display() const;
};

// The SQLite file in the application data folder: …/lumacor/history.sqlite.
QString DefaultStorePath();
// `path` names the default file (its folder is made, and kept private, by the program).
bool IsDefaultStorePath(const QString& path);
// Whether the file lies in the program's own data folder, beside the default record (the
// demo's record does): the program makes that folder and keeps it private.
bool IsInDefaultStoreFolder(const QString& path);

struct ParsedLocation {
    std::optional<StoreLocation> location;
    // Operator-facing (English, like the rest of the command line), if none; the caller names
    // the option it came with.
    QString error;
};

// "PATH" or "postgresql://USER@HOST[:PORT]/DB[?schema=NAME]". An empty text means the default
// file. A URL with a password, any other option or a missing part is refused, and the error
// never repeats a password. For PostgreSQL, `localPath` is the file that keeps records until the
// server has them (the default file unless told otherwise).
ParsedLocation ParseStoreLocation(const QString& text, const QString& localPath = {});

// A schema name the record may live in: lower-case letters, digits and '_', not starting with
// a digit or "pg_", at most 63 characters (the server's limit).
bool IsSchemaName(const QString& name);

}  // namespace lumacor::history
