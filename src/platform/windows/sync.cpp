// Putting changes on stable storage (Windows): file data before the name
// that shows it, and the directory's entries before the answer, by flushing
// the directory's handle where the host can.
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/handles.hpp"
#include "platform/staged_file.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {
namespace {

std::atomic<const SyncCalls*> testCalls{nullptr};

// A test's call: 0, or -1 with errno set.
std::error_code testCall(int result) {
    return result == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()};
}

}  // namespace

void SetSyncCalls(const SyncCalls* calls) { testCalls.store(calls, std::memory_order_release); }

// The host has no write-back hints; a test's table may still watch them.
bool StagedFile::StartsWriteBackEarly() { return false; }

std::error_code StartWriteBack(NativeFile fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->startWriteBack) return testCall(t->startWriteBack(fd, offset, length));
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code WaitWriteBack(NativeFile fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->waitWriteBack) return testCall(t->waitWriteBack(fd, offset, length));
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code SyncData(NativeFile fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->syncData) return testCall(t->syncData(fd));
    if (!FlushFileBuffers(fd)) return LastFileError();
    return {};
}

// Flushing a directory takes a handle with write access and a file system
// and host that flush directories (NTFS on current Windows). Where one is
// missing the change is still journaled and reaches the disk in the host's
// own time: the directory counts as synced, as on other hosts that cannot
// sync one.
std::error_code SyncDirectory(NativeFile fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->syncDirectory) return testCall(t->syncDirectory(fd));
    if (FlushFileBuffers(fd)) return {};
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NOT_SUPPORTED: return {};
        default: return HostError(code);
    }
}

std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed) {
    ChangeStep ignored;
    ChangeStep& step = failed ? *failed : ignored;
    step = ChangeStep::remove;
    if (!SingleElement(name)) return std::make_error_code(std::errc::invalid_argument);

    std::error_code dirError, nameError;
    const std::wstring wdir = Widen(dir, dirError);
    const std::wstring wname = Widen(name, nameError);
    if (dirError || nameError) return std::make_error_code(std::errc::invalid_argument);
    if (wdir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // The directory itself, for the sync step, and so that a missing one
    // fails as missing.
    std::error_code openError;
    const FileHandle dirHandle = OpenDirectoryForChanges(dir, openError);
    if (!dirHandle.IsOpen()) return openError;
    std::wstring path = wdir;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += wname;
    std::error_code ec;
    if (!DeleteFileW(path.c_str())) {
        ec = LastFileError();
        // DeleteFile refuses directories; an empty one (or a link to one,
        // which goes as a link) is the directory call's.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ec = RemoveDirectoryW(path.c_str()) ? std::error_code{} : LastFileError();
        } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            // A file goes whatever its permissions, as on other hosts; the
            // mark comes back if it still cannot go.
            if (SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
                if (DeleteFileW(path.c_str())) {
                    ec.clear();
                } else {
                    ec = LastFileError();
                    SetFileAttributesW(path.c_str(), attributes);
                }
            }
        }
    }
    if (!ec) {
        step = ChangeStep::syncDirectory;
        ec = SyncDirectory(dirHandle.Native());
    }
    return ec;
}

}  // namespace vandrel::platform
