// Descriptors on POSIX hosts, for files and sockets alike.
#include <unistd.h>

#include <cerrno>

#include "platform/handles.hpp"

namespace vandrel::platform {
namespace {

// EINTR still closes the descriptor (Linux, and POSIX 2024): retrying could
// close another thread's new one.
std::error_code closeDescriptor(int fd) {
    if (::close(fd) != 0 && errno != EINTR) return {errno, std::system_category()};
    return {};
}

}  // namespace

NativeFile NoFile() { return -1; }
NativeSocket NoSocket() { return -1; }

std::error_code FileHandle::Close() {
    if (!IsOpen()) return {};
    return closeDescriptor(Release());
}

std::error_code SocketHandle::Close() {
    if (!IsOpen()) return {};
    return closeDescriptor(Release());
}

}  // namespace vandrel::platform
