// Private to the POSIX host layer: what a staged file keeps beyond its handles.
#pragma once

#include <string>

namespace vandrel::platform {

struct HostStaged {
    std::string hidden;  // its name in the directory, if it has one
};

}  // namespace vandrel::platform
