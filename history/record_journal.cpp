#include "history/record_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "history/journal_codec.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace lumacor::history {

QString JournalPrefix(const QString& recordPath) {
    return QFileInfo(recordPath).fileName() + QStringLiteral(".journal-");
}

#ifdef Q_OS_UNIX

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

bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

RecordJournal::RecordJournal(int fd, QString path)
    : fd_(fd), path_(std::move(path)), name_(QFileInfo(path_).fileName()) {}

std::unique_ptr<RecordJournal> RecordJournal::Create(const QString& recordPath, QString* why) {
    const QString folder = QFileInfo(recordPath).absolutePath();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = QDir(folder).filePath(
            JournalPrefix(recordPath) +
            QStringLiteral("%1-%2")
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // Private whatever the record's mode: it holds the same operations record.
        const int fd = ::open(Native(path).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            *why = ErrnoText();
            return nullptr;
        }
        // Another writer may have taken the fresh file for a dead one's between the open and
        // the lock, and removed it: then a new one is made.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path)) {
            return std::unique_ptr<RecordJournal>(new RecordJournal(fd, path));
        }
        ::close(fd);
    }
    *why = QStringLiteral("journal");
    return nullptr;
}

RecordJournal::~RecordJournal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordJournal::Append(std::span<const QueuedRecord> records, QString* why) {
    if (fd_ < 0) {
        *why = QStringLiteral("journal");
        return false;
    }
    QByteArray frames;
    std::uint64_t seq = seq_;
    for (const QueuedRecord& record : records) {
        AppendJournalFrame(++seq, record, &frames);
    }
    if (WriteAll(fd_, frames)) {
        size_ += frames.size();
        seq_ = seq;
        return true;
    }
    *why = ErrnoText();
    // A part written would hide every record after it from the replay.
    if (::ftruncate(fd_, size_) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

void RecordJournal::RestartIfLarge() {
    if (fd_ >= 0 && size_ >= kRestartBytes && ::ftruncate(fd_, 0) == 0) {
        size_ = 0;
    }
}

void RecordJournal::Remove() {
    if (fd_ >= 0) {
        ::unlink(Native(path_).constData());
        ::close(fd_);
        fd_ = -1;
    }
}

OrphanJournal::OrphanJournal(int fd, QString path)
    : fd_(fd), path_(std::move(path)), name_(QFileInfo(path_).fileName()) {}

OrphanJournal::~OrphanJournal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::unique_ptr<OrphanJournal>> OrphanJournal::Claim(const QString& recordPath) {
    std::vector<std::unique_ptr<OrphanJournal>> claimed;
    const QDir folder(QFileInfo(recordPath).absolutePath());
    const QString prefix = JournalPrefix(recordPath);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.startsWith(prefix)) {
            continue;
        }
        const QString path = folder.filePath(name);
        const int fd = ::open(Native(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // A live writer holds its lock; one that took it after a replay found the file gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path)) {
            claimed.push_back(std::unique_ptr<OrphanJournal>(new OrphanJournal(fd, path)));
        } else {
            ::close(fd);
        }
    }
    return claimed;
}

QByteArray OrphanJournal::ReadAll() const {
    QByteArray bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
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

void OrphanJournal::Remove() {
    if (fd_ >= 0) {
        ::unlink(Native(path_).constData());
        ::close(fd_);
        fd_ = -1;
    }
}

#else  // no flock: no journal, each batch is committed as it comes

RecordJournal::RecordJournal(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

std::unique_ptr<RecordJournal> RecordJournal::Create(const QString&, QString* why) {
    *why = QStringLiteral("no journal on this platform");
    return nullptr;
}

RecordJournal::~RecordJournal() = default;

bool RecordJournal::Append(std::span<const QueuedRecord>, QString* why) {
    *why = QStringLiteral("no journal on this platform");
    return false;
}

void RecordJournal::RestartIfLarge() {}

void RecordJournal::Remove() {}

OrphanJournal::OrphanJournal(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

OrphanJournal::~OrphanJournal() = default;

std::vector<std::unique_ptr<OrphanJournal>> OrphanJournal::Claim(const QString&) {
    return {};
}

QByteArray OrphanJournal::ReadAll() const {
    return {};
}

void OrphanJournal::Remove() {}

#endif

}  // namespace lumacor::history
