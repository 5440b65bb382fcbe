// Putting changes on stable storage (Windows): file data before the name
// that shows it. NTFS journals its directory changes, and a directory handle
// cannot be flushed, so a directory counts as synced once changed.
#include "platform/sync.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {
namespace {

std::atomic<const SyncCalls*> testCalls{nullptr};

// A test's call: 0, or -1 with errno set.
std::error_code testCall(int result) { return result == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()}; }

bool singleElement(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos && !NamesDevice(name);
}

}  // namespace

void SetSyncCalls(const SyncCalls* calls) { testCalls.store(calls, std::memory_order_release); }

// The host has no write-back hints; a test's table may still watch them.
std::error_code StartWriteBack(int fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->startWriteBack) return testCall(t->startWriteBack(fd, offset, length));
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code WaitWriteBack(int fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->waitWriteBack) return testCall(t->waitWriteBack(fd, offset, length));
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code SyncData(int fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->syncData) return testCall(t->syncData(fd));
    if (!FlushFileBuffers(HandleOf(fd))) return LastFileError();
    return {};
}

std::error_code SyncDirectory(int fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->syncDirectory) return testCall(t->syncDirectory(fd));
    return {};
}

std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed) {
    ChangeStep ignored;
    ChangeStep& step = failed ? *failed : ignored;
    step = ChangeStep::remove;
    if (!singleElement(name)) return std::make_error_code(std::errc::invalid_argument);

    std::error_code dirError, nameError;
    const std::wstring wdir = Widen(dir, dirError);
    const std::wstring wname = Widen(name, nameError);
    if (dirError || nameError) return std::make_error_code(std::errc::invalid_argument);
    if (wdir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // The directory itself, for the sync step, and so that a missing one
    // fails as missing.
    HANDLE dh = CreateFileW(wdir.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dh == INVALID_HANDLE_VALUE) return LastFileError();
    const int dirFd = _open_osfhandle(reinterpret_cast<intptr_t>(dh), _O_RDONLY | _O_BINARY);
    if (dirFd < 0) {
        CloseHandle(dh);
        return std::make_error_code(std::errc::too_many_files_open);
    }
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
        ec = SyncDirectory(dirFd);
    }
    _close(dirFd);
    return ec;
}

}  // namespace vandrel::platform
