// Private to the Windows host layer: the program speaks UTF-8, the host's
// wide-character calls speak UTF-16. Every name crosses here, so a Chinese
// file name arrives on disk as it was typed.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace vandrel::platform {

// UTF-8 to UTF-16; invalid UTF-8 fails with `ec` rather than being replaced,
// so two different names can never map to one file.
inline std::wstring Widen(std::string_view s, std::error_code& ec) {
    ec.clear();
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        ec = {static_cast<int>(GetLastError()), std::system_category()};
        return {};
    }
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The calling thread's last host error as an error code.
inline std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace vandrel::platform
