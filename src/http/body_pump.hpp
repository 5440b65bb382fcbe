// Feeds a request body to its BodySink: read on the connection's event loop,
// handed to the sink on a worker in full pieces, the next piece read while a
// worker writes the last.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>

#include "http/http.hpp"
#include "http/net.hpp"
#include "http/request_body.hpp"
#include "http/worker_pool.hpp"

namespace vandrel::http {

// A body piece, not zero-filled: it is read into at once.
class PieceBuffer {
public:
    char* Data() { return data_.get(); }
    std::size_t Size() const { return size_; }
    // Room for `n` bytes, the first `keep` kept; false when memory ran out,
    // with the buffer as it was.
    bool Resize(std::size_t n, std::size_t keep);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// How pumping a body ended.
struct PumpEnd {
    // Clear when the whole body was read and the sink took every piece;
    // else why reading failed or what the sink returned.
    std::error_code ec;
    // The final piece, read but not given to the sink yet: it goes with the
    // sink's Finish, in one trip to a worker. Lives as long as the pump.
    std::string_view last;
    // Whether the sink took any bytes.
    bool fed = false;
    // No worker or no memory could be had.
    bool unavailable = false;
    // What escaped the sink's Consume.
    std::exception_ptr failure;
};

// A silent client holds only the bytes it sent: while it is silent, no
// worker and no second buffer are held for it.
class BodyPump {
public:
    BodyPump(WorkerPool& workers, RequestBody& body, BodySink& sink, const BodyPieces& pieces)
        : workers_(workers), body_(body), sink_(sink), pieces_(pieces), size_(pieces.first) {}
    BodyPump(const BodyPump&) = delete;
    BodyPump& operator=(const BodyPump&) = delete;

    net::awaitable<PumpEnd> Run();

private:
    bool stopped() const { return end_.ec || end_.unavailable || end_.failure; }
    net::awaitable<void> fill(bool once);
    net::awaitable<void> consume(std::string_view piece);
    std::string_view handOver();

    WorkerPool& workers_;
    RequestBody& body_;
    BodySink& sink_;
    const BodyPieces pieces_;
    PieceBuffer reading_, writing_;
    std::size_t size_;        // of the piece being read
    std::size_t filled_ = 0;  // bytes of it read so far
    bool ended_ = false;      // the body's last byte has been read
    bool fast_ = false;       // the client filled most of the last read at once
    PumpEnd end_;
};

}  // namespace vandrel::http
