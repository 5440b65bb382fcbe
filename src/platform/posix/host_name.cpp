#include "platform/host_name.hpp"

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <unistd.h>

namespace vandrel::platform {

std::vector<std::string> HostNames(std::error_code& ec) {
    ec.clear();
#ifdef HOST_NAME_MAX
    char name[HOST_NAME_MAX + 1] = {};
#else
    char name[256] = {};
#endif
    // A name that fills the buffer may have been cut short without its NUL.
    if (::gethostname(name, sizeof name - 1) != 0) {
        ec = {errno, std::system_category()};
        return {};
    }
    std::string own(name, ::strnlen(name, sizeof name - 1));
    if (own.empty()) return {};
    return {own};
}

}  // namespace vandrel::platform
