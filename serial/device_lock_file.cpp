#include "serial/device_lock_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "serial/device_holder.h"

namespace lumacor {

namespace {

constexpr const char* kLockFolder = "/run/lock";
constexpr const char* kThisProgram = "lumacor";

// The name QSerialPort and ser2net give: below /dev without it, else the whole path, with '/'
// as '_' (pts_3, ttyS0, _tmp_line).
QString LockFileName(QString path) {
    if (path.startsWith(QLatin1String("/dev/"))) {
        path = path.mid(5);
    }
    return QStringLiteral("LCK..") + path.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Every name a lock file may give one of `paths`: the one above, and the device's own name
// alone (the UUCP tools).
QSet<QString> LockFileNames(const QStringList& paths) {
    QSet<QString> names;
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            names.insert(LockFileName(path));
            names.insert(QStringLiteral("LCK..") + QFileInfo(path).fileName());
        }
    }
    return names;
}

QString InLockFolder(const QString& name) {
    return QDir(QLatin1String(kLockFolder)).filePath(name);
}

bool IsRunning(qint64 pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

QString DeviceLockFileHolder(const QString& given, const QString& path) {
    for (const QString& name : LockFileNames({given, path, QFileInfo(path).canonicalFilePath()})) {
        QFile lock(InLockFolder(name));
        if (!lock.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The process number, in text, on the first line; QSerialPort's files (and ours) name
        // the program on the second.
        bool number = false;
        const qint64 pid = lock.readLine(32).trimmed().toLongLong(&number);
        const QByteArray program = lock.readLine(64).trimmed();
        if (number && pid != ::getpid() && program != kThisProgram && IsRunning(pid)) {
            return DescribeProcess(QString::number(pid));
        }
    }
    return {};
}

DeviceLockFile::DeviceLockFile(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = InLockFolder(LockFileName(canonical.isEmpty() ? path : canonical));
    const QByteArray encoded = QFile::encodeName(name);
    const QByteArray contents = QByteArray::number(::getpid()) + '\n' + kThisProgram + '\n' +
                                QSysInfo::machineHostName().toUtf8() + '\n';
    // A file left there is nobody's by now (DeviceLockFileHolder said so): it is replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int file = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file >= 0) {
            const bool written = ::write(file, contents.constData(),
                                         static_cast<size_t>(contents.size())) == contents.size();
            ::close(file);
            if (written) {
                fileName_ = name;
            } else {
                ::unlink(encoded.constData());
            }
            return;
        }
        if (errno != EEXIST || ::unlink(encoded.constData()) != 0) {
            return;
        }
    }
}

DeviceLockFile::~DeviceLockFile() {
    if (fileName_.isEmpty()) {
        return;
    }
    // Only while it is still this process's own.
    QFile lock(fileName_);
    if (lock.open(QIODevice::ReadOnly) &&
        lock.readLine(32).trimmed() == QByteArray::number(::getpid())) {
        lock.close();
        QFile::remove(fileName_);
    }
}

}  // namespace lumacor
