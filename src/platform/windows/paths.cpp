// The program's own path and the paths start-up examines and makes (Windows).
#include <windows.h>

#include <shellapi.h>

#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {

// Splits the process's wide command line again, since `argv` may have lost characters outside the
// code page; `argv` serves only when the split fails.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(Narrow(wide[i]));
    // The pointer array and its strings are one allocation, so a single free, after the copies,
    // releases them all.
    LocalFree(wide);
    return out;
}

std::string WorkingDirectory(std::error_code& ec) {
    ec.clear();
    std::wstring buf(MAX_PATH, L'\0');
    // Repeats because another thread may move to a longer directory between two calls, making the
    // size just learned too small again.
    for (;;) {
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) {
            ec = LastFileError();
            return {};
        }
        // Too small, `n` is the size needed, its terminator included.
        if (n < buf.size()) {
            // On success `n` leaves the terminator out: "C:\src" gives 6, and the 260-character
            // buffer shrinks to that.
            buf.resize(n);
            return Narrow(buf);
        }
        buf.resize(n);
    }
}

// `out` is written only on success; on failure the caller's facts stay as they were.
std::error_code ExaminePath(const std::string& path, FileFacts& out) {
    std::error_code ec;
    std::wstring wide = Widen(path, ec);
    if (ec) return std::make_error_code(std::errc::invalid_argument);
    if (wide.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // Opening follows links, as examining a path does on other hosts.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFileError();
    BY_HANDLE_FILE_INFORMATION info;
    // The error is taken before CloseHandle, which may overwrite the thread's last error.
    ec = GetFileInformationByHandle(h, &info) ? std::error_code{} : LastFileError();
    CloseHandle(h);
    if (ec) return ec;
    out = FactsOf(info);
    return {};
}

// Makes one level only: a missing parent comes back as no_such_file_or_directory, an existing name
// as file_exists.
std::error_code MakeDirectory(const std::string& path) {
    std::error_code ec;
    std::wstring wide = Widen(path, ec);
    if (ec) return std::make_error_code(std::errc::invalid_argument);
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return LastFileError();
    return {};
}

std::error_code SetModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec) {
    if (nsec < 0 || nsec >= 1'000'000'000) return std::make_error_code(std::errc::invalid_argument);
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;  // 1601 to 1970
    // Ticks are 100 ns, so the last two digits of `nsec` are dropped: 1 s and 250 ns give
    // 10'000'000 + 2 ticks past the epoch.
    const std::int64_t ticks = sec * kTicksPerSecond + nsec / 100 + kEpochTicks;
    // Below zero lies before 1601, where FILETIME begins; the unsigned casts below would turn it
    // into a huge value.
    if (ticks < 0) return std::make_error_code(std::errc::invalid_argument);
    std::error_code ec;
    std::wstring wide = Widen(path, ec);
    if (ec) return std::make_error_code(std::errc::invalid_argument);
    // Backup semantics opens directories too, which _wutime cannot.
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFileError();
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    // The null arguments leave the creation and last access times unchanged.
    ec = SetFileTime(h, nullptr, nullptr, &ft) ? std::error_code{} : LastFileError();
    CloseHandle(h);
    return ec;
}

}  // namespace vandrel::platform
