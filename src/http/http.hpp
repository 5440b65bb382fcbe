// The HTTP engine's front door: the request context that handlers see, the
// handler and middleware types, and the engine itself. Nothing here exposes
// Beast or Asio; those stay inside the engine's own .cpp files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "http/answer.hpp"
#include "http/request.hpp"

namespace vandrel::http {

class Context;

using Handler = std::function<void(Context&)>;

// Takes a request body piece by piece (see Context::TakeBody), the only way
// a handler reads a body. The engine reads the body on its event loop and
// calls the sink on a worker thread, one call at a time, so the sink may
// write to disk but never waits on the client: a client that stalls holds no
// thread. What escapes Consume or Finish is handled as what escapes a handler
// (see Context::OnFailure).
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

// One request on its way through the handler chain: the request as received,
// the answer the chain describes (sent by the engine once the chain has
// returned; handlers never touch sockets), and the engine's bookkeeping
// around them. The short members forward to the request or the answer.
class Context {
public:
    // `ends` names the connection's ends ("local->remote") in failure texts
    // and outlives the context.
    explicit Context(http::Request request, std::string_view ends = {}) : request_(std::move(request)), ends_(ends) {}

    const http::Request& Request() const { return request_; }
    http::Answer& Answer() { return answer_; }
    const http::Answer& Answer() const { return answer_; }

    // --- the request ---
    std::string_view Method() const { return request_.Method(); }
    std::string_view Target() const { return request_.Target(); }
    std::string_view Path() const { return request_.Path(); }
    std::string_view RawQuery() const { return request_.RawQuery(); }
    int Version() const { return request_.Version(); }
    std::optional<std::string_view> Header(std::string_view name) const { return request_.Header(name); }
    std::string_view RemoteIp() const { return request_.RemoteIp(); }
    std::string RequestHead() const { return request_.Head(); }

    // Hands the request body to `sink` once the handler chain has returned
    // without an answer: the engine reads the body without a thread waiting
    // on the client, and the sink writes the answer when it ends.
    void TakeBody(std::unique_ptr<BodySink> sink) { sink_ = std::move(sink); }
    // Finishes the answer on a worker thread: once the handler chain has
    // returned, the engine runs `rest` there, as it runs a route with
    // `RouteOptions::mayBlock`, then sends the answer. For a handler that
    // answers on the event loop what it can do there without waiting and
    // hands on the rest (a file that is not in memory). A context that no
    // engine serves (a test's) runs `rest` at once.
    void ContinueOnWorker(Handler rest);

    // --- the answer ---
    // To HEAD the engine sends the head of this answer and no body, so a
    // handler describes the answer a GET would get: with the body (not
    // sent), or without it and with its Content-Length.
    void SetStatus(int code) { answer_.SetStatus(code); }
    int Status() const { return answer_.Status(); }
    void SetHeader(std::string_view name, std::string value) { answer_.SetHeader(name, std::move(value)); }
    void RemoveHeader(std::string_view name) { answer_.RemoveHeader(name); }
    std::optional<std::string_view> ResponseHeader(std::string_view name) const { return answer_.Header(name); }
    void Write(std::string_view bytes) { answer_.Write(bytes); }
    void WritePiece(Piece piece) { answer_.WritePiece(std::move(piece)); }
    bool Written() const { return answer_.Written(); }

    // --- bookkeeping of the middleware ---
    // Errors recorded on the request, listed by the access log.
    void AddError(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const { return errors_; }
    // Runs after the answer has been sent (or sending failed), last registered first.
    void OnFinish(std::function<void(Context&)> fn) { finish_.push_back(std::move(fn)); }
    // Runs, last registered first, when an exception escapes the request's
    // body sink after the handler chain returned, with the answer described
    // so far forgotten; the recovery layer reports it there as it reports a
    // handler's. Without any, the answer is a 500.
    void OnFailure(std::function<void(Context&, std::exception_ptr)> fn) { failure_.push_back(std::move(fn)); }
    // The failure of sending the answer, if any (set before the OnFinish hooks run).
    std::error_code SendError() const { return sendError_; }
    const std::string& SendErrorText() const { return sendErrorText_; }

    // --- for the engine ---
    // The sink the handler chain handed the body to, if any, and no answer yet.
    std::unique_ptr<BodySink> TakeSink() { return answer_.Written() ? nullptr : std::move(sink_); }
    // Handlers' ContinueOnWorker is kept for a worker from now on.
    void ServedByEngine() { served_ = true; }
    // What the handler chain left to a worker, if anything.
    Handler TakeRest() { return std::exchange(rest_, nullptr); }
    // Forgets the answer described so far, for an answer that replaces it.
    void ResetAnswer() { answer_.Reset(); }
    // "local->remote", for failure texts.
    std::string_view Ends() const { return ends_; }
    // Why sending the answer stopped, and the text a report shows for it.
    void SetSendError(std::error_code ec, std::string text);
    // The route's answer is a transfer (RouteOptions::transfer).
    void SetTransfer(bool transfer) { transfer_ = transfer; }
    // What escaped the body sink: the answer so far forgotten, then the
    // failure hooks, or a plain 500 without any.
    void Fail(std::exception_ptr failure);
    // Once the answer is sent (or sending failed).
    void RunFinishHooks();

private:
    http::Request request_;
    http::Answer answer_;
    std::string_view ends_;
    bool transfer_ = false;
    std::vector<std::string> errors_;
    std::unique_ptr<BodySink> sink_;
    Handler rest_;
    bool served_ = false;
    boost::container::small_vector<std::function<void(Context&)>, 4> finish_;
    boost::container::small_vector<std::function<void(Context&, std::exception_ptr)>, 2> failure_;
    std::error_code sendError_;
    std::string sendErrorText_;
};

using Middleware = std::function<void(Context&, const Handler& next)>;

// How the engine cuts a request body into the pieces a BodySink takes. A
// piece starts at `first` bytes and grows `growth`-fold, up to `largest`,
// while the client fills each one at once: a slow upload holds little memory
// and a fast one still makes large disk writes. Every piece but the last is
// full.
struct BodyPieces {
    std::size_t first = 16 * 1024;
    std::size_t largest = 1u << 20;
    std::size_t growth = 2;
};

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
    // The pieces of a body the handler hands to a BodySink.
    BodyPieces bodyPieces;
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
