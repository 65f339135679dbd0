#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "history/journal_file.h"

namespace lumacor::history {

namespace {

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The descriptor still names the file at `path`: no one removed or replaced it between the
// open and the lock.
bool StillNamed(int fd, const QString& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           ::stat(Native(path).constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Locked and still the file at `path`: a live writer holds its lock, and one that took the lock
// after a replay finds the file gone.
bool Hold(int fd, const QString& path) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path);
}

}  // namespace

JournalFile::Created JournalFile::CreateNew(const QString& path, QString* why) {
    Close();
    // Private whatever the record's mode: it holds the same operations record.
    const int fd =
        ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Created::kInUse;
        }
        *why = ErrnoText();
        return Created::kFailed;
    }
    // Another writer may have taken the fresh file for a dead one's between the open and the
    // lock, and removed it.
    if (!Hold(fd, path)) {
        ::close(fd);
        return Created::kInUse;
    }
    handle_ = fd;
    path_ = path;
    return Created::kHeld;
}

bool JournalFile::OpenFree(const QString& path) {
    Close();
    const int fd = ::open(Native(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (!Hold(fd, path)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    path_ = path;
    return true;
}

bool JournalFile::Append(const QByteArray& bytes, QString* why) {
    const int fd = static_cast<int>(handle_);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *why = n < 0 ? ErrnoText() : QStringLiteral("write");
            return false;
        }
        done += n;
    }
    return true;
}

bool JournalFile::Truncate(qint64 size) {
    return ::ftruncate(static_cast<int>(handle_), size) == 0;
}

QByteArray JournalFile::ReadAll() const {
    QByteArray bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, n);
        at += n;
    }
}

void JournalFile::Remove() {
    if (IsOpen()) {
        ::unlink(Native(path_).constData());
        Close();
    }
}

void JournalFile::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle_));
        handle_ = kNone;
    }
}

}  // namespace lumacor::history
