#include "platform/content_types.hpp"

#include "platform/windows/wide.hpp"

namespace vandrel::platform {

// The "Content Type" value of every ".ext" key under HKEY_CLASSES_ROOT; the
// registry is the host's word, so it wins over built-in rows.
ContentTypeRegistrations HostContentTypes() {
    ContentTypeRegistrations out;
    out.hostWins = true;
    HKEY root = HKEY_CLASSES_ROOT;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        LONG rc = RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || len == 0 || name[0] != L'.') continue;
        wchar_t value[256];
        DWORD size = sizeof value;
        if (RegGetValueW(root, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) continue;
        out.rows.emplace_back(Narrow(name), Narrow(value));
    }
    return out;
}

}  // namespace vandrel::platform
