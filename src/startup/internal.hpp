// Seams of the host functions that tests drive without the real host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/net_addresses.hpp"
#include "platform/paths.hpp"

namespace vandrel::startup::detail {

// The program directory of `argv0`; `cwd` is asked only for a relative path.
// `windowsPaths` reads drive letters, network shares and a leading "\\" as
// Windows does.
std::string ProgramDirectory(std::string_view argv0, const std::function<std::string(std::error_code&)>& cwd,
                             std::error_code& ec, bool windowsPaths = platform::kWindowsPaths);

std::optional<std::int64_t> FindFreePortWith(std::int64_t start, const std::function<bool(std::int64_t)>& isFree);

// OpenUrl for a named operating system and port.
std::error_code OpenUrlOn(std::string_view os, std::int64_t port);

// Filters and orders enumerated addresses into address texts.
std::vector<std::string> GroupLocalIps(const std::vector<platform::InterfaceAddress>& addrs);

// GetLocalIps over an enumeration of the test's choosing.
using Enumerator = std::function<std::vector<platform::InterfaceAddress>(std::error_code&)>;
std::vector<std::string> LocalIpsWith(const Enumerator& enumerate, std::error_code& ec);

}  // namespace vandrel::startup::detail
