// Private to the Windows host layer: what the file concerns share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/device_names.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"

namespace vandrel::platform {

// The host's file errors as the portable conditions the rest of the program
// decides on ("no such file" is a 404 whichever host said it). Codes without
// a portable meaning stay the host's.
inline std::error_code HostError(DWORD code) {
    auto portable = [](std::errc e) { return std::make_error_code(e); };
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return portable(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return portable(std::errc::permission_denied);
        case ERROR_DIRECTORY: return portable(std::errc::not_a_directory);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return portable(std::errc::file_exists);
        case ERROR_DIR_NOT_EMPTY: return portable(std::errc::directory_not_empty);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return portable(std::errc::no_space_on_device);
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK: return portable(std::errc::invalid_argument);
        case ERROR_FILENAME_EXCED_RANGE: return portable(std::errc::filename_too_long);
        case ERROR_INVALID_HANDLE: return portable(std::errc::bad_file_descriptor);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return portable(std::errc::not_enough_memory);
        case ERROR_WRITE_PROTECT: return portable(std::errc::read_only_file_system);
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: return portable(std::errc::function_not_supported);
        default: return {static_cast<int>(code), std::system_category()};
    }
}

// The calling thread's last host error, as above.
inline std::error_code LastFileError() { return HostError(GetLastError()); }

// A FILETIME (100 ns ticks since 1601) as Unix seconds, rounded down, and the
// nanoseconds within that second.
inline void UnixTimeOfFileTime(std::uint64_t ticks, std::int64_t& sec, std::int32_t& nsec) {
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;  // 1601 to 1970
    const std::int64_t t = static_cast<std::int64_t>(ticks) - kEpochTicks;
    sec = t / kTicksPerSecond;
    std::int64_t rest = t % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    nsec = static_cast<std::int32_t>(rest * 100);
}

inline std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// What examining tells, from the host's attributes, size and write time.
inline FileFacts FactsOf(DWORD attributes, std::uint64_t size, std::uint64_t writeTicks) {
    FileFacts f;
    f.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.size = f.isDir ? 0 : size;
    UnixTimeOfFileTime(writeTicks, f.mtimeSec, f.mtimeNsec);
    return f;
}

inline FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FactsOf(info.dwFileAttributes, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                   Ticks(info.ftLastWriteTime));
}

// A name that stays one file inside its directory: no separator, no stream
// (":"), no device.
inline bool SingleElement(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos && !NamesDevice(name);
}

// Opens a directory whose entries this program changes, with write access
// where the host grants it, so SyncDirectory can flush it; read access
// otherwise. Not open, with `ec` set, on failure.
FileHandle OpenDirectoryForChanges(const std::string& path, std::error_code& ec);

}  // namespace vandrel::platform
