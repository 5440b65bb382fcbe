// A request's body, from the session's side: read on the event loop for a
// BodySink, and what was left unread dropped after the answer, so that the
// connection can serve its next request.
#pragma once

#include <cstdint>
#include <system_error>

#include "http/net.hpp"
#include "http/request_parser.hpp"

namespace vandrel::http {

// One read of bytes the engine drops (a body the handler left unread, what a
// refused client still sends); on the heap, as a coroutine's locals live as
// long as its connection.
constexpr std::size_t kDropStep = 16 * 1024;

class RequestBody {
public:
    RequestBody(tcp::socket& sock, beast::flat_buffer& buffer, Parser& parser)
        : sock_(sock), buffer_(buffer), parser_(parser) {}

    // Read on the event loop only, where no thread waits on the client.
    // Answers "Expect: 100-continue" if it is due; call once, before reading.
    net::awaitable<std::error_code> StartAsync();
    // True when a read would find bytes at once (or the end, or an error).
    bool Ready() const;
    // Waits until the client sends more, holding no buffer meanwhile.
    net::awaitable<void> WaitReadable();
    net::awaitable<std::size_t> ReadAsync(char* buf, std::size_t n, std::error_code& ec);

    bool Complete() const { return direct_ ? directLeft_ == 0 : parser_.is_done(); }
    // Reading failed: the client went away or sent a malformed body.
    bool Broken() const { return broken_; }
    // Whether the rest, if any, may be read and dropped after the answer. Not
    // when it bypassed the parser, nor when the client still waits for its
    // "100 Continue" before sending it.
    bool Droppable() const;
    // Reads and drops the rest of the body, up to a bound; false when the
    // connection must close instead.
    net::awaitable<bool> DropRest();

private:
    bool expectsContinue() const;
    void chooseDirect();
    net::awaitable<std::size_t> readDirect(char* buf, std::size_t n, std::error_code& ec);
    net::awaitable<std::size_t> readParsed(char* buf, std::size_t n, std::error_code& ec);

    tcp::socket& sock_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    bool continueSent_ = false;
    // Reading straight from the socket, past the parser.
    bool direct_ = false;
    std::uint64_t directLeft_ = 0;
    bool broken_ = false;
};

}  // namespace vandrel::http
