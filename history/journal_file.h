#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The file of a journal, open and held by this process: while it lives no other writer can
// claim the file, and the hold ends with the process however it ends (a kill, a crash), so the
// next writer can. On POSIX the hold is an exclusive flock(2); on Windows it is the handle
// itself, which shares neither reading, writing nor deletion with any other. The journal's
// logic (names, frames, when to cut back) is RecordJournal's; only this differs per platform.
namespace lumacor::history {

class JournalFile {
  public:
    enum class Created {
        kHeld,    // made and held
        kInUse,   // the name is taken, or was claimed before it could be held: try another
        kFailed,  // the folder refuses it (the reason is in `why`)
    };

    JournalFile() = default;
    ~JournalFile() { Close(); }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // A new, empty file at `path`, private to this user (mode 0600 on POSIX; on Windows it
    // takes the access of its folder, the user's own).
    Created CreateNew(const QString& path, QString* why);
    // An existing file that no live writer holds. False when one does, or it is gone.
    bool OpenFree(const QString& path);

    bool IsOpen() const { return handle_ != kNone; }
    // Appends all of `bytes` at the end (as far as this handle knows it: it is the only writer).
    bool Append(const QByteArray& bytes, QString* why);
    // Cuts the file to `size` bytes; the next Append follows them.
    bool Truncate(qint64 size);
    QByteArray ReadAll() const;
    // Removes the file while still holding it, so that no other writer claims it in between,
    // then lets it go.
    void Remove();
    void Close();

  private:
    static constexpr std::intptr_t kNone = -1;  // also Windows' INVALID_HANDLE_VALUE

    std::intptr_t handle_ = kNone;  // a descriptor, or a Windows HANDLE
    QString path_;
};

}  // namespace lumacor::history
