// The HTTP engine's front door: the request context that handlers see, the
// handler and middleware types, and the engine itself. Nothing here exposes
// Beast or Asio; those stay inside the engine's own .cpp files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/handles.hpp"

namespace vandrel::http {

// A source of body bytes that is neither in memory nor in a file descriptor
// (an embedded asset, say). Read() returns the bytes read and 0 at the end;
// on failure it returns 0 with `ec` set. It never throws.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::size_t Read(char* buf, std::size_t n, std::error_code& ec) = 0;
};

class Context;

// Takes a request body piece by piece (see Context::TakeBody). The engine
// reads the body on its event loop and calls the sink on a worker thread,
// one call at a time, so the sink may write to disk but never waits on the
// client: a client that stalls holds no thread.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The next bytes of the body. An error stops the reading; Finish follows
    // with it.
    virtual std::error_code Consume(std::string_view bytes) = 0;
    // The end: `ec` is clear when the whole body arrived, else the error
    // Consume returned or why reading failed (the client went away, a
    // malformed chunk). Describes the answer on `ctx`. Runs on the event loop
    // instead when Consume was never called, so it must not block before the
    // first piece has come. The sink is destroyed once the answer is sent.
    virtual void Finish(Context& ctx, std::error_code ec) = 0;
};

// A region of an open file, sent with the kernel's zero-copy path where it can.
// `owner` keeps the file open until the engine has sent the region.
struct FilePiece {
    platform::NativeFile file{};
    std::shared_ptr<void> owner;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct StreamPiece {
    std::shared_ptr<ByteStream> stream;
    std::uint64_t length = 0;
};

// One piece of an answer body; the engine sends the pieces in order.
using Piece = std::variant<std::string, FilePiece, StreamPiece>;

// Everything a handler knows of its request and its answer. The answer is a
// description (status, header fields, body pieces) that the engine sends once
// the handler chain has returned; handlers never touch sockets.
class Context {
public:
    virtual ~Context() = default;

    // --- the request ---
    virtual std::string_view Method() const = 0;
    virtual std::string_view Target() const = 0;    // as received
    virtual std::string_view Path() const = 0;      // percent-decoded
    virtual std::string_view RawQuery() const = 0;  // after "?", undecoded
    virtual int Version() const = 0;                // 10 or 11
    // First value of a request header field (names compare case-insensitively).
    virtual std::optional<std::string_view> Header(std::string_view name) const = 0;
    virtual std::string_view RemoteIp() const = 0;  // IPv4-mapped written as IPv4
    // The request line and header lines as received, for reports.
    virtual std::string RequestHead() const = 0;

    // Reads the next piece of the request body; 0 at its end. The first call
    // answers "Expect: 100-continue". Only routes registered with
    // `RouteOptions::mayBlock` may call it; it blocks their worker thread
    // for as long as the client is silent, so a handler that takes a large
    // body gives it to a BodySink instead.
    virtual std::size_t ReadBody(char* buf, std::size_t n, std::error_code& ec) = 0;
    // Hands the request body to `sink` once the handler chain has returned
    // without an answer: the engine reads the body without a thread waiting
    // on the client, and the sink writes the answer when it ends.
    virtual void TakeBody(std::unique_ptr<BodySink> sink) = 0;

    // --- the answer ---
    virtual void SetStatus(int code) = 0;
    virtual int Status() const = 0;  // 200 until set
    // Replaces every field of that name; an empty name list is not allowed.
    virtual void SetHeader(std::string_view name, std::string value) = 0;
    virtual void RemoveHeader(std::string_view name) = 0;
    virtual std::optional<std::string_view> ResponseHeader(std::string_view name) const = 0;
    virtual void Write(std::string_view bytes) = 0;
    virtual void WritePiece(Piece piece) = 0;
    // Sends the answer without Content-Length: chunked to HTTP/1.1 clients, and
    // to HTTP/1.0 clients followed by closing the connection.
    virtual void Flush() = 0;
    // True once the header is committed: a body was written or Flush() called.
    virtual bool Written() const = 0;

    // --- bookkeeping of the middleware ---
    // Errors recorded on the request, listed by the access log.
    virtual void AddError(std::string text) = 0;
    virtual const std::vector<std::string>& Errors() const = 0;
    // Runs after the answer has been sent (or sending failed), last registered first.
    virtual void OnFinish(std::function<void(Context&)> fn) = 0;
    // The failure of sending the answer, if any (set before the OnFinish hooks run).
    virtual std::error_code SendError() const = 0;
    virtual std::string SendErrorText() const = 0;
};

using Handler = std::function<void(Context&)>;
using Middleware = std::function<void(Context&, const Handler& next)>;

struct RouteOptions {
    // The handler may block for long (it reads the request body, waits for the
    // disk to sync or reads a whole directory): it runs on a worker thread
    // instead of the connection's event-loop thread, always, so a handler
    // waiting for the disk never holds up other connections.
    bool mayBlock = false;
    // Answers when what the request needs (a worker thread, memory) cannot
    // be had; empty for a plain-text 503. The server goes on serving.
    Handler unavailable;
    // The answer is a transfer (a download): the client may leave at any
    // point, which ends it and is no failure, so a connection the client
    // broke is not recorded as the answer's send error.
    bool transfer = false;
};

// Screens every request before it is routed (Engine::Guard).
struct RequestGuard {
    // False refuses the request. Runs on the event loop: it must not wait.
    std::function<bool(const Context&)> admit;
    // Answers a refused request, inside the middleware.
    Handler refuse;
};

// The engine: a route table plus a server. Routes are literal paths, or
// mounts that match the mount path followed by "/" and any remainder.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Middleware wraps every route and the not-found answer, outermost first.
    void Use(Middleware m);
    void Handle(std::string method, std::string path, Handler h, RouteOptions opts = {});
    void Mount(std::string method, std::string mountPath, Handler h, RouteOptions opts = {});
    // A request the guard refuses is answered by its `refuse`, within the
    // middleware, and reaches no route, trailing-slash redirect or not-found
    // answer.
    void Guard(RequestGuard guard);

    // Listens on every address of the host at `port` (dual-stack where the
    // host has IPv6) and serves until listening or accepting fails for good.
    std::error_code Serve(std::uint16_t port);

    // For tests: listen on an ephemeral loopback port and serve on background
    // threads until Stop(). Returns the port.
    std::uint16_t StartBackground();
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Remainder of the decoded path after a mount path ("/data/a.txt" -> "/a.txt").
std::string_view MountRemainder(const Context& ctx, std::string_view mountPath);

}  // namespace vandrel::http
