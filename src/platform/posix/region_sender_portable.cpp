// File regions on POSIX hosts without Linux's calls: none are sent by the
// host, the engine copies them through memory. macOS and the BSDs have a
// sendfile of their own, with another signature and other partial-send
// rules, and it would read missing pages in on the event loop; it is not used.
#include "platform/region_sender.hpp"

namespace vandrel::platform {

RegionSender::~RegionSender() = default;

bool RegionSender::SmallRegionsToo() { return false; }

bool RegionSender::SendsWithoutWaiting(NativeFile, std::uint64_t, std::uint64_t count) const { return count == 0; }

boost::asio::awaitable<std::uint64_t> RegionSender::Send(std::string&, NativeFile, std::uint64_t, std::uint64_t, bool,
                                                         SendSide& failed, std::error_code& ec) {
    ec.clear();
    failed = SendSide::refused;
    co_return 0;
}

}  // namespace vandrel::platform
