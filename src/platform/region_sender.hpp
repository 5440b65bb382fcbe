// The engine's host calls on Asio's sockets: sending a region of an open file
// by the host's own way, and what the host's socket errors mean. A library of
// its own (platform_sender), so the rest of the host layer needs no Asio.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/handles.hpp"

namespace vandrel::platform {

// Which end of a region's journey failed; `refused`: neither, the host
// refused its zero-copy call for this file and socket, and the rest of the
// answer goes by copying.
enum class SendSide { file, socket, refused };

// Sends file regions on one connection, for one answer, by the host's own
// way: sendfile under a cork on Linux (the head and the file leave in full
// segments), TransmitFile on Windows. Other hosts have none, and a host that
// refuses its call for a pair has none from then on: the engine copies those
// regions through memory, reading them on a worker.
class RegionSender {
public:
    explicit RegionSender(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
    ~RegionSender();
    RegionSender(const RegionSender&) = delete;
    RegionSender& operator=(const RegionSender&) = delete;

    // Whether Send may move these bytes from an event loop without waiting
    // for the device: on Linux when every page is in memory (a miss goes by
    // copying, read on a worker), on Windows always (TransmitFile waits on
    // the completion port), elsewhere never.
    bool SendsWithoutWaiting(NativeFile file, std::uint64_t offset, std::uint64_t count) const;

    // Whether a small region costs less sent by Send than copied into the
    // write before it: on Linux, where sendfile takes the page cache's pages
    // and a copy makes the kernel allocate and fill new ones; not on Windows,
    // whose client editions run two TransmitFile calls at a time; never
    // where Send cannot send at all.
    static bool SmallRegionsToo();

    // Sends `ahead` (the head and any bytes gathered before the region; it is
    // emptied once sent), then `count` bytes of `file` from `offset`; `last`
    // when nothing of the answer follows them. Returns
    // the file's bytes sent: fewer than `count` when the file ended early
    // (`failed` is `file`, `ec` clear), a step failed (`ec` set, `failed`
    // tells the side) or the host refused its call (`failed` is `refused`).
    boost::asio::awaitable<std::uint64_t> Send(std::string& ahead, NativeFile file, std::uint64_t offset,
                                               std::uint64_t count, bool last, SendSide& failed, std::error_code& ec);

private:
    boost::asio::ip::tcp::socket& socket_;
    bool corked_ = false;
    bool refused_ = false;  // the host refused its zero-copy call: copying from now on
};

// The client closed or reset the connection under a write, whichever category
// carries the code (the host's, the generic one or the socket library's).
bool IsBrokenConnection(const std::error_code& ec);

}  // namespace vandrel::platform
