#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {

namespace {

std::optional<std::wstring> wideEnvironmentValue(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

// A regular file (no directory) that exists.
bool isFile(const std::string& path) {
    std::error_code ec;
    std::wstring w = Widen(path, ec);
    if (ec) return false;
    DWORD attrs = GetFileAttributesW(w.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::string_view OsName() { return "windows"; }

std::optional<std::string> EnvironmentValue(std::string_view name) {
    std::error_code ec;
    std::wstring w = Widen(name, ec);
    if (ec) return std::nullopt;
    auto v = wideEnvironmentValue(w.c_str());
    if (!v) return std::nullopt;
    return Narrow(*v);
}

std::string LookPath(std::string_view name, std::string_view searchPath, std::error_code& ec) {
    ec.clear();
    auto pathExt = wideEnvironmentValue(L"PATHEXT");
    for (const auto& file : WindowsSearchCandidates(name, searchPath, pathExt ? Narrow(*pathExt) : "")) {
        if (isFile(file)) return file;
    }
    ec = {ERROR_FILE_NOT_FOUND, std::system_category()};
    return {};
}

std::error_code SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
    std::error_code ec;
    std::wstring app = Widen(path, ec);
    if (ec) return ec;
    std::string quoted = QuoteCommandLine(argv, ec);
    if (ec) return ec;
    std::wstring line = Widen(quoted, ec);
    if (ec) return ec;

    // The null device for all three standard handles, the one handle the
    // child inherits: the list below keeps every other inheritable handle of
    // ours (a listener, an upload in progress) out of it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE) return LastError();

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<char[]>(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return LastError();
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attrsOwner(
        attrs, DeleteProcThreadAttributeList);
    HANDLE handles[] = {nul.get()};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                   nullptr))
        return LastError();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = nul.get();
    si.StartupInfo.hStdError = nul.get();
    // No console window flashes up for a console program such as cmd, and in a
    // group of its own the console's interrupt for the server does not reach it.
    DWORD flags =
        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo,
                        &pi))
        return LastError();
    // Never waited for: Windows keeps no remains of an ended child once its
    // handles are closed.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

void ExitNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace vandrel::platform
