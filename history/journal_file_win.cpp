#include <windows.h>

#include <QDir>
#include <algorithm>
#include <string>

#include "history/journal_file.h"

// The hold is the handle itself: opened with no sharing, no other handle (of this process or
// another) can open the file while it is open, so a live writer's journal is never claimed.
// Windows closes every handle of a process that ends, however it ends, and the file is then
// free for the next writer. Made with CREATE_NEW and no sharing, a new journal is held from its
// first moment: no other writer can take it between its making and its hold.
namespace lumacor::history {

namespace {

std::wstring Native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

QString LastErrorText() {
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0
                          ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                          : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

// Read, written and removed through this handle alone. Not inherited by child processes.
HANDLE OpenUnshared(const QString& path, DWORD disposition) {
    return ::CreateFileW(Native(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         /*dwShareMode=*/0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

JournalFile::Created JournalFile::CreateNew(const QString& path, QString* why) {
    Close();
    const HANDLE handle = OpenUnshared(path, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
            code == ERROR_SHARING_VIOLATION) {
            return Created::kInUse;
        }
        *why = LastErrorText();
        return Created::kFailed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = path;
    return Created::kHeld;
}

bool JournalFile::OpenFree(const QString& path) {
    Close();
    // A live writer's handle refuses this one (a sharing violation); a file being removed
    // refuses it too.
    const HANDLE handle = OpenUnshared(path, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = path;
    return true;
}

bool JournalFile::Append(const QByteArray& bytes, QString* why) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!::WriteFile(AsHandle(handle_), bytes.constData() + done, chunk, &written, nullptr) ||
            written == 0) {
            *why = LastErrorText();
            return false;
        }
        done += written;
    }
    return true;
}

bool JournalFile::Truncate(qint64 size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return ::SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(AsHandle(handle_));
}

QByteArray JournalFile::ReadAll() const {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        // At the offset read so far: the handle's own position is left to Append.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(bytes.size());
        at.OffsetHigh = static_cast<DWORD>(static_cast<quint64>(bytes.size()) >> 32);
        DWORD read = 0;
        if (!::ReadFile(AsHandle(handle_), buffer, sizeof buffer, &read, &at) || read == 0) {
            return bytes;
        }
        bytes.append(buffer, read);
    }
}

void JournalFile::Remove() {
    if (!IsOpen()) {
        return;
    }
    // Marked for removal through the handle, the file goes when it closes, with no moment in
    // which another writer could open it.
    FILE_DISPOSITION_INFO removal{};
    removal.DeleteFile = TRUE;
    const bool marked = ::SetFileInformationByHandle(AsHandle(handle_), FileDispositionInfo,
                                                     &removal, sizeof removal);
    Close();
    if (!marked) {
        // A writer that claims it in between finds everything in the record already.
        ::DeleteFileW(Native(path_).c_str());
    }
}

void JournalFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kNone;
    }
}

}  // namespace lumacor::history
