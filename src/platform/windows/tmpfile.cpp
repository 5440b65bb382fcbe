// A file written under a hidden name inside its final directory and put in
// place with one rename (Windows), so readers see the old file or the whole
// new one, never a part, and a failed write leaves nothing behind.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/handles.hpp"
#include "platform/staged_file.hpp"
#include "platform/staged_state.hpp"
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {
namespace {

// Windows 10 1607 and later. The tool chain's headers hide the name behind a
// version no build selects, so it is spelt by its value.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Hidden by its attribute and by the leading "." other hosts hide.
std::string hiddenName() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name = ".vandrel-upload-";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
    for (int i = 0; i < 12; ++i) name.push_back(kChars[pick(rng)]);
    return name;
}

// The directory's path in the form free of the length limit of plain paths:
// "\\?\C:\dir" or "\\?\UNC\host\share\dir". The host resolves it from the
// open directory; a file system that cannot tell has the path made absolute
// as written.
std::wstring longPathOf(HANDLE dir, const std::string& written, std::error_code& ec) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(dir, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) break;
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
    std::wstring wide = Widen(written, ec);
    if (ec) return {};
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n == 0 ? 0 : GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        ec = LastFileError();
        return {};
    }
    full.resize(n);
    if (full.starts_with(L"\\\\?\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring inDir(const std::string& dirPath, std::string_view name) {
    std::error_code ignored;
    std::wstring path = Widen(dirPath, ignored);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + Widen(name, ignored);
}

// A rename of the open file `h` to the full path `target`, by `how`.
bool renameByHandle(HANDLE h, const std::wstring& target, FILE_INFO_BY_HANDLE_CLASS how, DWORD flags) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> buf((sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(std::uint64_t)) /
                                   sizeof(std::uint64_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    if (how == kFileRenameInfoEx)
        info->Flags = flags;
    else
        info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(h, how, info, static_cast<DWORD>(buf.size() * sizeof(std::uint64_t)));
}

// Marks the open file to be deleted when its last handle closes, or takes the
// mark back. Marked, the file goes with the process even when the program is
// ended mid-upload (Ctrl+C, the console closed, the process killed), where no
// clean-up of ours runs.
bool markForDeletion(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The host does not know this way of renaming (an older Windows, a file
// system without it): the next one is tried.
bool unknownWay(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
           code == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

// There are no unnamed files here: every staged file takes a hidden name.
bool StagedFile::CanBeUnnamed() { return false; }

StagedFile StagedFile::Create(const std::string& dir, std::error_code& ec, bool) {
    ec.clear();
    StagedFile f;
    f.state_ = std::make_unique<State>();
    State& st = *f.state_;
    st.dir = OpenDirectoryForChanges(dir, ec);
    if (!st.dir.IsOpen()) {
        f.Discard();
        return f;
    }
    std::wstring wdir = longPathOf(st.dir.Native(), dir, ec);
    if (ec) {
        f.Discard();
        return f;
    }
    st.host.dirPath = Narrow(wdir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName();
        // DELETE, to rename it by its handle; readers may look, never write.
        FileHandle h(CreateFileW(inDir(st.host.dirPath, name).c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                 nullptr));
        if (h.IsOpen()) {
            st.host.hidden = std::move(name);
            // A file system without the mark still has the delete by name.
            st.host.markedForDeletion = markForDeletion(h.Native(), true);
            st.file = std::move(h);
            return f;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    ec = LastFileError();
    f.Discard();
    return f;
}

std::error_code StagedFile::Write(std::string_view bytes) {
    if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    State& st = *state_;
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(st.file.Native(), bytes.data(), want, &n, nullptr)) return LastFileError();
        bytes.remove_prefix(n);
        st.written += n;
    }
    st.WriteBack();
    return {};
}

std::error_code StagedFile::State::Commit(const std::string& name, ChangeStep& step) {
    if (!SingleElement(name)) return std::make_error_code(std::errc::invalid_argument);
    std::error_code ec;
    Widen(name, ec);
    if (ec) return std::make_error_code(std::errc::invalid_argument);

    // The name must never show data that a power cut could still take away.
    step = ChangeStep::syncData;
    if (writeBackError) return writeBackError;
    if ((ec = SyncData(file.Native()))) return ec;
    step = ChangeStep::putInPlace;

    HANDLE h = file.Native();
    // The file must outlive its handle now; a file marked for deletion cannot
    // be renamed either.
    if (host.markedForDeletion) {
        if (!markForDeletion(h, false)) return LastFileError();
        host.markedForDeletion = false;
    }
    // A saved file is a plain one: neither hidden nor read-only. Zero times
    // leave the times alone.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return LastFileError();

    // The path in the host's own form ("\??\C:\dir\name"), which renaming by
    // handle needs; the final path's "\\?\" becomes "\??\".
    std::wstring target = inDir(host.dirPath, name);
    if (target.starts_with(L"\\\\?\\")) target[1] = L'?';

    // POSIX semantics replace a file that is open for reading, as a download
    // keeps it (readers go on reading the old bytes); the plain replacing
    // rename and MoveFileEx are for hosts without them. A directory of that
    // name is never replaced: each of the three refuses.
    bool done = renameByHandle(h, target, kFileRenameInfoEx,
                               FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS);
    if (!done && unknownWay(GetLastError())) done = renameByHandle(h, target, FileRenameInfo, 0);
    if (!done && !unknownWay(GetLastError())) return LastFileError();
    (void)file.Close();
    if (!done) {
        const std::wstring from = inDir(host.dirPath, host.hidden), to = inDir(host.dirPath, name);
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return LastFileError();
    }
    host.hidden.clear();

    step = ChangeStep::syncDirectory;
    ec = SyncDirectory(dir.Native());
    (void)dir.Close();
    return ec;
}

StagedFile::State::~State() {
    host.markedForDeletion = false;
    (void)file.Close();
    if (!host.hidden.empty() && !host.dirPath.empty()) DeleteFileW(inDir(host.dirPath, host.hidden).c_str());
}

}  // namespace vandrel::platform
