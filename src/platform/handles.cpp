// The parts of the handles that are the same on every host.
#include <utility>

#include "platform/handles.hpp"

namespace vandrel::platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        (void)Close();
        native_ = other.Release();
    }
    return *this;
}

NativeFile FileHandle::Release() { return std::exchange(native_, NoFile()); }

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        (void)Close();
        native_ = other.Release();
    }
    return *this;
}

NativeSocket SocketHandle::Release() { return std::exchange(native_, NoSocket()); }

}  // namespace vandrel::platform
