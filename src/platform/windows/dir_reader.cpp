// Files and directories read where they lie (Windows): opening, examining,
// reading and seeking, and one directory reader for both the listing API and
// the download tree.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/device_names.hpp"
#include "platform/dir_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {
namespace {

// Readers share every right, so an upload can rename over a file being
// downloaded and a delete need not wait for the download to end.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` following links; directories open too. The handle is not
// inherited by programs this one starts.
HANDLE openHandle(const std::string& path, DWORD access, std::error_code& ec) {
    std::wstring wide = Widen(path, ec);
    if (ec) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return INVALID_HANDLE_VALUE;
    }
    if (wide.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h =
        CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) ec = LastFileError();
    return h;
}

bool isDirectory(HANDLE h, std::error_code& ec) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        ec = LastFileError();
        return false;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A link (symbolic link or junction) rather than a file that merely carries
// a reparse tag, such as one kept in the cloud. `tag` is the entry's
// reparse tag, which the directory reports where its extended attributes'
// size would be.
bool isLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// The directory's own path, to examine an entry by name.
std::wstring pathOf(HANDLE dir, std::error_code& ec) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(dir, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) {
            ec = LastFileError();
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

// Examines the entry `name` of `dir` with links followed.
std::error_code examineFollowing(const std::wstring& dirPath, std::wstring_view name, FileFacts& out) {
    std::wstring path = dirPath;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += name;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFileError();
    BY_HANDLE_FILE_INFORMATION info;
    std::error_code ec = GetFileInformationByHandle(h, &info) ? std::error_code{} : LastFileError();
    CloseHandle(h);
    if (!ec) out = FactsOf(info);
    return ec;
}

// The handle just opened when it is a directory; not open, with `ec` set,
// otherwise (the handle closed).
FileHandle directoryHandle(FileHandle h, std::error_code& ec) {
    if (!h.IsOpen()) return {};
    // Opening a file here has no side effect, so the check can follow it.
    const bool dir = isDirectory(h.Native(), ec);
    if (ec || !dir) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return {};
    }
    return h;
}

}  // namespace

FileHandle OpenForReading(const std::string& path, std::error_code& ec) {
    FileHandle h(openHandle(path, GENERIC_READ, ec));
    if (h.IsOpen()) ec.clear();
    return h;
}

FileHandle OpenDirectory(const std::string& path, std::error_code& ec) {
    return directoryHandle(FileHandle(openHandle(path, GENERIC_READ, ec)), ec);
}

FileHandle OpenDirectoryForChanges(const std::string& path, std::error_code& ec) {
    FileHandle h(openHandle(path, GENERIC_READ | GENERIC_WRITE, ec));
    // Refused write access (or held by someone who shares no writing), the
    // directory can still be changed; only its flush is lost.
    if (!h.IsOpen() && ec == std::errc::permission_denied) h = FileHandle(openHandle(path, GENERIC_READ, ec));
    if (h.IsOpen()) ec.clear();
    return directoryHandle(std::move(h), ec);
}

std::error_code ExamineFile(NativeFile file, FileFacts& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return LastFileError();
    out = FactsOf(info);
    return {};
}

std::size_t ReadSome(NativeFile file, char* buf, std::size_t n, std::error_code& ec) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!ReadFile(file, buf, want, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
            ec.clear();
            return 0;
        }
        ec = HostError(code);
        return 0;
    }
    ec.clear();
    return got;
}

std::uint64_t SeekFile(NativeFile file, std::int64_t offset, int whence, std::error_code& ec) {
    DWORD method;
    switch (whence) {
        case SEEK_SET: method = FILE_BEGIN; break;
        case SEEK_CUR: method = FILE_CURRENT; break;
        case SEEK_END: method = FILE_END; break;
        default: ec = std::make_error_code(std::errc::invalid_argument); return 0;
    }
    LARGE_INTEGER distance, pos;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, &pos, method)) {
        ec = LastFileError();
        return 0;
    }
    ec.clear();
    return static_cast<std::uint64_t>(pos.QuadPart);
}

std::error_code ReadDirectory(NativeFile dir, EntryFacts what, const EntryVisitor& visit) {
    if (dir == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
    // 64 KiB of entries a call, aligned as the entries need.
    std::vector<std::uint64_t> buf(64 * 1024 / sizeof(std::uint64_t));
    const DWORD bufSize = static_cast<DWORD>(buf.size() * sizeof(std::uint64_t));
    std::wstring dirPath;  // looked up for the first link only
    DirEntryView view;
    std::string name;
    // The first call starts over, so the same descriptor can be read again.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, kind, buf.data(), bufSize)) {
            DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) return {};
            return HostError(code);
        }
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
        for (std::size_t at = 0;;) {
            const auto* ent = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
            std::wstring_view wname(ent->FileName, ent->FileNameLength / sizeof(wchar_t));
            if (wname != L"." && wname != L"..") {
                name = Narrow(wname);
                view.name = name;
                view.facts = {};
                view.examineError.clear();
                const bool link = isLink(ent->FileAttributes, ent->EaSize);
                if (link && what == EntryFacts::kind) {
                    // Links are followed, as opening a name follows them.
                    if (dirPath.empty()) dirPath = pathOf(dir, view.examineError);
                    if (!view.examineError) view.examineError = examineFollowing(dirPath, wname, view.facts);
                } else {
                    view.facts = FactsOf(ent->FileAttributes, static_cast<std::uint64_t>(ent->EndOfFile.QuadPart),
                                         static_cast<std::uint64_t>(ent->LastWriteTime.QuadPart));
                    // A link as a link: neither a directory nor a file with a size.
                    if (link) view.facts.isDir = false, view.facts.size = 0;
                }
                if (!visit(view)) return {};
            }
            if (ent->NextEntryOffset == 0) break;
            at += ent->NextEntryOffset;
        }
    }
}

// The host has the last word: the name counts as a device only when it
// resolves to a "\\.\" path.
bool NamesDevice(std::string_view element) {
    if (!ReservedDeviceStem(element)) return false;
    std::error_code ec;
    std::wstring wide = Widen(element, ec);
    if (ec) return false;
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    return n >= 4 && n < MAX_PATH && std::wstring_view(full, n).starts_with(L"\\\\.\\");
}

}  // namespace vandrel::platform
