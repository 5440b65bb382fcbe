// For tests of handlers: a real request context made from the text of a
// request head, and the answer as the engine would put it on the wire. No
// connection, no engine.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"

namespace vandrel::http::testing {

class Exchange {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // `head` is a whole request head ("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
    // read by the engine's own parser; a head the engine would refuse throws
    // std::invalid_argument.
    explicit Exchange(std::string_view head, std::string remoteIp = "127.0.0.1");
    // An HTTP/1.1 request for `path` (decoded; encoded here as a client would).
    static Exchange Of(std::string_view method, std::string_view path, const Fields& fields = {},
                       std::string_view rawQuery = {});

    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    Context& Ctx();
    const Context& Ctx() const;

    struct Wire {
        std::string head;  // status line to the blank line
        std::string body;  // the bytes after it, framing included
    };
    // What the engine sends for the answer, with `date` in the Date field it
    // adds. File and stream pieces are read from their sources (a stream can
    // be read once); one that ends early throws std::runtime_error.
    Wire Sent(std::string_view date = "Mon, 02 Jan 2006 15:04:05 GMT") const;
    // The answer's body pieces as bytes, whatever the method and framing.
    std::string Body() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vandrel::http::testing
