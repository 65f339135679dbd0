/*
 * Finds the process that keeps a device busy from three sources: the kernel's lock table, the
 * descriptors under /proc, and the lock files in /run/lock. Each lookup stops at its first match
 * and words it through DescribeProcess. An empty result means either no holder or none that could
 * be seen. Nothing is kept between calls, so an answer may be out of date as soon as it is
 * returned.
 */
#include "serial/device_holder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace lumacor {

namespace {

QString DescribeProcess(const QString& pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                             : QString();
    return name.isEmpty() ? QStringLiteral("进程 %1").arg(pid)
                          : QStringLiteral("进程 %1（%2）").arg(pid, name);
}

bool StatOf(const QString& path, struct stat& status) {
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace

QString DeviceLockHolder(const QString& path) {
    struct stat device {};
    if (!StatOf(path, device)) {
        return {};
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF": the file is named by the major and minor
    // of its file system (hex) and its inode; "->" lines are waiters, not holders.
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(major(device.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(device.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(device.st_ino);
    // A node on file system 0:5 with inode 89 is looked for as 00:05:89. The numbers come from
    // st_dev, where the node is stored, not from st_rdev, the device it stands for.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream lines(&locks);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const QStringList fields = line.split(space, Qt::SkipEmptyParts);
        // A waiter's line has "->" as field 1, which moves the lock type to field 2, so this test
        // passes over it.
        if (fields.size() >= 6 && fields[1] == QLatin1String("FLOCK") &&
            fields[5].compare(file, Qt::CaseInsensitive) == 0) {
            return DescribeProcess(fields[4]);
        }
    }
    return {};
}

QString DeviceOpener(const QString& path) {
    struct stat device {};
    if (!StatOf(path, device) || !S_ISCHR(device.st_mode)) {
        return {};
    }
    const uid_t user = ::getuid();
    const QDir proc(QStringLiteral("/proc"));
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        struct stat process {};
        if (!number.match(pid).hasMatch() || !StatOf(proc.filePath(pid), process) ||
            (user != 0 && process.st_uid != user)) {
            continue;
        }
        const QDir descriptors(proc.filePath(pid + QStringLiteral("/fd")));
        // QDir lists links that lead to device nodes only when System is in the filter.
        for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System)) {
            struct stat open {};
            // stat follows the descriptor's link, and comparing device numbers finds the device
            // even when it was opened under another name.
            if (StatOf(descriptors.filePath(fd), open) && S_ISCHR(open.st_mode) &&
                open.st_rdev == device.st_rdev) {
                return DescribeProcess(pid);
            }
        }
    }
    return {};
}

namespace {

constexpr const char* kLockFolder = "/run/lock";

// The names lock files give a device: below /dev without it, else the whole path, with '/' as
// '_' (pts_3, ttyS0, _tmp_line); and the device's own name alone.
QSet<QString> LockFileNames(const QStringList& paths) {
    QSet<QString> names;
    for (QString path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        names.insert(QStringLiteral("LCK..") + QFileInfo(path).fileName());
        if (path.startsWith(QLatin1String("/dev/"))) {
            path = path.mid(5);
        }
        // /dev/pts/3 gives LCK..3 above and LCK..pts_3 here; for /dev/ttyS0 both are the same and
        // the set keeps one.
        names.insert(QStringLiteral("LCK..") + path.replace(QLatin1Char('/'), QLatin1Char('_')));
    }
    return names;
}

bool IsRunning(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

QString DeviceLockFileHolder(const QString& given, const QString& path) {
    // canonicalFilePath is empty when the path does not exist, and LockFileNames skips empty
    // entries.
    for (const QString& name : LockFileNames({given, path, QFileInfo(path).canonicalFilePath()})) {
        QFile lock(QDir(QLatin1String(kLockFolder)).filePath(name));
        if (!lock.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The process number, in text, on the first line.
        bool number = false;
        const qint64 pid = lock.readLine(32).trimmed().toLongLong(&number);
        if (number && pid != ::getpid() && IsRunning(static_cast<pid_t>(pid))) {
            return DescribeProcess(QString::number(pid));
        }
    }
    return {};
}

}  // namespace lumacor
