#include "http/head_reader.hpp"

#include <cstdint>

namespace vandrel::http {
namespace {

// As much as one read asks for, as Beast's own head reader does.
constexpr std::size_t kReadStep = 64 * 1024;

}  // namespace

// Beast counts its limit over the bytes it has not consumed yet, so the lines
// it took from earlier reads (the request line above all) would escape it.
// The head is counted here; Beast's own limit, one byte above, can only fire
// on a head that is too long anyway.
net::awaitable<void> ReadHead(tcp::socket& sock, beast::flat_buffer& buffer, Parser& parser, std::size_t limit,
                              boost::system::error_code& ec) {
    parser.header_limit(static_cast<std::uint32_t>(limit + 1));
    // Beast's own put: the parser's private one takes body bytes.
    bhttp::basic_parser<true>& base = parser;
    std::size_t taken = 0;
    ec = {};
    for (;;) {
        if (buffer.size() > 0) {
            const std::size_t used = base.put(buffer.data(), ec);
            buffer.consume(used);
            taken += used;
            if (parser.is_header_done()) {
                if (taken > limit) ec = bhttp::error::header_limit;
                co_return;
            }
            if (ec != bhttp::error::need_more) co_return;
            // The head has not ended, so every byte received belongs to it.
            if (taken + buffer.size() > limit) {
                ec = bhttp::error::header_limit;
                co_return;
            }
        }
        const std::size_t size = beast::read_size(buffer, kReadStep);
        if (size == 0) {
            ec = bhttp::error::buffer_overflow;
            co_return;
        }
        // What has arrived is taken at once: awaited, a read completes only
        // after every handler its loop has queued by then, even with its
        // bytes waiting, and the other connections' answers are among those.
        std::size_t n = 0;
        boost::system::error_code now;
        if (!sock.non_blocking()) sock.non_blocking(true, now);
        if (!now) n = sock.read_some(buffer.prepare(size), now);
        if (now && now != net::error::eof)
            n = co_await sock.async_read_some(buffer.prepare(size), net::redirect_error(net::use_awaitable, ec));
        else
            ec = now;
        buffer.commit(n);
        if (ec == net::error::eof) {
            ec = parser.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
            co_return;
        }
        if (ec) co_return;
    }
}

}  // namespace vandrel::http
