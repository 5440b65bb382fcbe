// Reading a request head, with its size limit counted over the whole head.
#pragma once

#include <cstddef>

#include "http/net.hpp"
#include "http/request_parser.hpp"

namespace vandrel::http {

// Reads one request head into `parser`, leaving what follows it in `buffer`.
// A head (request line to blank line) longer than `limit` bytes fails with
// bhttp::error::header_limit, however its bytes arrive; a client that ends
// the connection first gives end_of_stream (nothing sent) or partial_message.
net::awaitable<void> ReadHead(tcp::socket& sock, beast::flat_buffer& buffer, Parser& parser, std::size_t limit,
                              boost::system::error_code& ec);

}  // namespace vandrel::http
