// How an answer's body is delimited and whether its connection stays open,
// decided from facts alone so every combination can be tested as a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vandrel::http {

struct FramingFacts {
    int status = 200;
    int version = 11;           // 10 or 11
    bool head = false;          // the request's method is HEAD
    bool flushed = false;       // the handler asked for the answer without a length
    bool lengthStated = false;  // the handler set Content-Length itself
    std::uint64_t length = 0;   // the bytes of the body pieces
    bool close = false;         // the session means to close after this answer
};

enum class BodyFraming {
    none,        // no body bytes follow the head
    length,      // Content-Length bytes
    chunked,     // chunks, ended by the last chunk
    untilClose,  // the end of the body is the end of the connection
};

struct Framing {
    BodyFraming body = BodyFraming::none;
    // The status allows a body. A HEAD answer to such a status describes the
    // body it does not send.
    bool bodyAllowed = false;
    // Content-Length to set; nothing leaves the handler's field (or none) alone.
    std::optional<std::uint64_t> contentLength;
    bool dropContentLength = false;  // a length the handler stated must not go out
    bool chunkedField = false;       // Transfer-Encoding: chunked
    std::string_view connection;     // the Connection field's value, or empty for none
    bool close = false;              // the connection closes after this answer
};

// RFC 9112 section 6 and RFC 9110 sections 6.4.1 and 9.3.2: 1xx, 204 and 304
// answers and answers to HEAD carry no body, a HEAD answer with the length
// its GET answer would state; a flushed answer is chunked to
// HTTP/1.1 and delimited by closing to HTTP/1.0; HTTP/1.0 keeps a connection
// only when told "keep-alive" (RFC 9112 section 9.3).
Framing DecideFraming(const FramingFacts& facts);

}  // namespace vandrel::http
