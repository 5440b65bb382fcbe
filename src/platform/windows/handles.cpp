// HANDLEs for files, SOCKETs for sockets: two kinds that close differently.
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include "platform/handles.hpp"
#include "platform/windows/files.hpp"

namespace vandrel::platform {

NativeFile NoFile() { return INVALID_HANDLE_VALUE; }
NativeSocket NoSocket() { return INVALID_SOCKET; }

std::error_code FileHandle::Close() {
    if (!IsOpen()) return {};
    if (!::CloseHandle(Release())) return LastFileError();
    return {};
}

std::error_code SocketHandle::Close() {
    if (!IsOpen()) return {};
    if (::closesocket(Release()) != 0) return {::WSAGetLastError(), std::system_category()};
    return {};
}

}  // namespace vandrel::platform
