// File regions on POSIX hosts without Linux's calls: read and write through
// memory. macOS and the BSDs have a sendfile of their own, with another
// signature and other partial-send rules; it is not used.
#include <boost/asio/use_awaitable.hpp>

#include "platform/region_sender.hpp"

namespace vandrel::platform {

RegionSender::~RegionSender() = default;

boost::asio::awaitable<std::uint64_t> RegionSender::Send(std::string& ahead, NativeFile file, std::uint64_t offset,
                                                         std::uint64_t count, SendSide& failed, std::error_code& ec) {
    co_return co_await copy(ahead, file, offset, count, failed, ec);
}

}  // namespace vandrel::platform
