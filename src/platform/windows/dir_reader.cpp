// Files and directories read where they lie (Windows).
#include "platform/platform.hpp"

#include <windows.h>

namespace vandrel::platform {

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 before the first "." name devices in
// every directory of a Windows host, whatever the letter case.
bool reservedDeviceStem(std::string_view elem) {
    std::string u(elem.substr(0, elem.find('.')));
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
    return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

}  // namespace

// The host has the last word: the name counts as a device only when it
// resolves to a "\\.\" path.
bool NamesDevice(std::string_view element) {
    if (!reservedDeviceStem(element)) return false;
    std::string narrow(element);
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(narrow.c_str(), MAX_PATH, full, nullptr);
    return n >= 4 && std::string_view(full, n).starts_with("\\\\.\\");
}

}  // namespace vandrel::platform
