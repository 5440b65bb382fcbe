// The way every host can send a file region: read into memory, write out.
#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/region_sender.hpp"

namespace vandrel::platform {
namespace {

namespace net = boost::asio;

// Few system calls, little memory per connection.
constexpr std::size_t kCopyStep = 256 * 1024;

}  // namespace

// Sends `ahead` first, then the region, and returns how many bytes of the file went out; `ahead`
// is not counted. `failed` is set only when sending stops early, so it means something only then.
net::awaitable<std::uint64_t> RegionSender::copy(std::string& ahead, NativeFile file, std::uint64_t offset,
                                                 std::uint64_t count, SendSide& failed, std::error_code& ec) {
    ec.clear();
    boost::system::error_code wec;
    if (!ahead.empty()) {
        co_await net::async_write(socket_, net::buffer(ahead), net::redirect_error(net::use_awaitable, wec));
        if (wec) {
            failed = SendSide::socket;
            ec = wec;
            co_return 0;
        }
        // Cleared only once it is fully written.
        ahead.clear();
    }
    // One buffer serves every step. A region of 600000 bytes takes a buffer of 262144 and, with
    // full reads, goes out as 262144, 262144 and 75712.
    std::string step(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyStep)), '\0');
    std::uint64_t sent = 0;
    while (sent < count) {
        std::size_t n =
            ReadAt(file, step.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, step.size())),
                   offset + sent, ec);
        if (n == 0) {
            failed = SendSide::file;
            co_return sent;
        }
        co_await net::async_write(socket_, net::buffer(step.data(), n), net::redirect_error(net::use_awaitable, wec));
        if (wec) {
            failed = SendSide::socket;
            ec = wec;
            co_return sent;
        }
        // Advances by what was read, so after a short read the next one continues right behind it.
        sent += n;
    }
    co_return sent;
}

}  // namespace vandrel::platform
