#include <unistd.h>

#include "platform/platform.hpp"

namespace vandrel::platform {

bool IsConsole(int fd) { return ::isatty(fd) == 1; }

}  // namespace vandrel::platform
