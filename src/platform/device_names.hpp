// Path elements that name a device of the host (device_names.cpp, with the
// host's own answer in dir_reader.cpp).
#pragma once

#include <string_view>

namespace vandrel::platform {

// True when a path element names a device of the host in every directory
// (CON, NUL, COM1, ... on Windows, where the host resolves it to a device
// path); never on other hosts.
bool NamesDevice(std::string_view element);

// The first half of that decision, the same on every host: the element's
// part before the first "." (trailing blanks dropped, as Windows drops them)
// is CON, PRN, AUX, NUL, or COM or LPT with one digit 1-9 (or the
// superscripts 1-3 Windows also reserves), in any letter case.
bool ReservedDeviceStem(std::string_view element);

}  // namespace vandrel::platform
