// Private to the Windows host layer: what a staged file keeps beyond its handles.
#pragma once

#include <string>

namespace vandrel::platform {

struct HostStaged {
    std::string hidden;              // its name in the directory
    std::string dirPath;             // the directory, where the host renames by path
    bool markedForDeletion = false;  // the host deletes it when its last handle closes
};

}  // namespace vandrel::platform
