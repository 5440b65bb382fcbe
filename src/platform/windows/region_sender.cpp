// File regions on Windows: TransmitFile from the host's file cache, as an
// overlapped operation of the socket's own event loop.
#include <winsock2.h>

#include <mswsock.h>

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/write.hpp>

#include "platform/region_sender.hpp"
#include "platform/windows/files.hpp"

namespace vandrel::platform {
namespace {

namespace net = boost::asio;

// One TransmitFile moves at most this much: below the host's limit for a single call.
constexpr std::uint64_t transmitStep = 1u << 30;

// Starts one overlapped TransmitFile. On success it is pending (or already
// done) and completes through the socket's port with the bytes sent; on
// failure nothing is pending.
std::error_code startTransmit(SOCKET socket, HANDLE file, std::uint64_t offset, DWORD count, OVERLAPPED* ov) {
    if (file == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
    // The file is read at the OVERLAPPED's offset, never at the handle's own
    // position, so other readers of the same file do not disturb it.
    ov->Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov->OffsetHigh = static_cast<DWORD>(offset >> 32);
    // A completed call still posts its completion to the socket's port, like
    // a pending one: either way the event loop learns the bytes sent there.
    if (::TransmitFile(socket, file, count, 0, ov, nullptr, 0)) return {};
    int e = WSAGetLastError();
    switch (e) {
        case WSA_IO_PENDING: return {};
        case WSAEOPNOTSUPP:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_CALL_NOT_IMPLEMENTED: return std::make_error_code(std::errc::function_not_supported);
        default: return {e, std::system_category()};
    }
}

// One TransmitFile as an operation of the socket's event loop. When it cannot
// start, `startError` says why and the operation completes at once.
template <class Token>
auto asyncTransmit(net::ip::tcp::socket& sock, HANDLE file, std::uint64_t offset, DWORD count,
                   std::error_code& startError, Token&& token) {
    auto start = [&sock, file, offset, count, &startError](auto handler) {
        net::windows::overlapped_ptr op(sock.get_executor(), std::move(handler));
        startError = startTransmit(sock.native_handle(), file, offset, count, op.get());
        if (startError)
            op.complete(boost::system::error_code(startError), 0);
        else
            op.release();
    };
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(start, token);
}

}  // namespace

RegionSender::~RegionSender() = default;

// TransmitFile reads the file on the host's own threads and completes on the
// completion port: the event loop never waits for the device.
bool RegionSender::SmallRegionsToo() { return false; }

bool RegionSender::SendsWithoutWaiting(NativeFile, std::uint64_t, std::uint64_t) const { return !refused_; }

net::awaitable<std::uint64_t> RegionSender::Send(std::string& ahead, NativeFile file, std::uint64_t offset,
                                                 std::uint64_t count, bool /*last*/, SendSide& failed,
                                                 std::error_code& ec) {
    ec.clear();
    if (refused_) {
        failed = SendSide::refused;
        co_return 0;
    }
    // The head goes first in a write of its own: there is no cork to join it
    // to the file's segments.
    boost::system::error_code bec;
    if (!ahead.empty()) {
        co_await net::async_write(socket_, net::buffer(ahead), net::redirect_error(net::use_awaitable, bec));
        if (bec) {
            failed = SendSide::socket;
            ec = bec;
            co_return 0;
        }
        ahead.clear();
    }
    std::uint64_t sent = 0;
    while (sent < count) {
        auto step = static_cast<DWORD>(std::min<std::uint64_t>(count - sent, transmitStep));
        std::error_code startError;
        std::size_t n = co_await asyncTransmit(socket_, file, offset + sent, step, startError,
                                               net::redirect_error(net::use_awaitable, bec));
        if (startError == std::errc::function_not_supported ||
            (!startError && bec == net::error::operation_not_supported && n == 0)) {
            refused_ = true;
            failed = SendSide::refused;
            co_return sent;
        }
        if (startError || bec) {
            failed = SendSide::socket;
            // A connection the peer reset completes as a deleted network name;
            // told as the socket library tells its own sends' resets.
            if (startError)
                ec = startError;
            else if (bec.value() == ERROR_NETNAME_DELETED)
                ec = boost::system::error_code(net::error::connection_reset);
            else
                ec = bec;
            co_return sent;
        }
        if (n == 0) {
            failed = SendSide::file;  // the file ended early
            co_return sent;
        }
        sent += std::min<std::uint64_t>(n, count - sent);
    }
    co_return sent;
}

}  // namespace vandrel::platform
