#include "http/body_pump.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "http/offload.hpp"

namespace vandrel::http {

bool PieceBuffer::Resize(std::size_t n, std::size_t keep) {
    if (n == size_) return true;
    if (n == 0) {
        data_.reset();
        size_ = 0;
        return true;
    }
    std::unique_ptr<char[]> grown(new (std::nothrow) char[n]);
    if (!grown) return false;
    if (keep > 0) std::memcpy(grown.get(), data_.get(), std::min({keep, n, size_}));
    data_ = std::move(grown);
    size_ = n;
    return true;
}

net::awaitable<PumpEnd> BodyPump::Run() {
    using namespace net::experimental::awaitable_operators;
    end_.ec = co_await body_.StartAsync();
    while (!stopped() && !ended_) {
        if (filled_ == size_) {
            // The sink writes one piece while the client's next bytes are
            // read, as far as they have come.
            std::string_view piece = handOver();
            co_await (consume(piece) && fill(false));
        } else if (body_.Ready()) {
            co_await fill(false);
        } else {
            // A silent client: no worker is busy for it now, and while it
            // stays silent it holds only the bytes it sent.
            (void)writing_.Resize(0, 0);
            (void)reading_.Resize(filled_, filled_);  // kept as it is when memory is short
            co_await body_.WaitReadable();
            // Readable may mean the end, which Ready does not show.
            co_await fill(true);
        }
    }
    if (!stopped() && filled_ > 0) end_.last = std::string_view(reading_.Data(), filled_);
    co_return end_;
}

// Reads into the piece what the client has sent so far, until the piece is
// full, the body ends, or reading fails; `once` reads at least once.
net::awaitable<void> BodyPump::fill(bool once) {
    for (; !stopped() && !ended_ && filled_ < size_ && (once || body_.Ready()); once = false) {
        if (reading_.Size() < size_ && !reading_.Resize(size_, filled_)) {
            end_.unavailable = true;
            co_return;
        }
        const std::size_t room = size_ - filled_;
        std::size_t n = co_await body_.ReadAsync(reading_.Data() + filled_, room, end_.ec);
        filled_ += n;
        fast_ = n == room && room >= size_ / 2;
        if (n == 0 || body_.Complete()) ended_ = true;
    }
}

// The full piece leaves for the sink, and the next one starts, larger while
// the client keeps up.
std::string_view BodyPump::handOver() {
    std::swap(reading_, writing_);
    std::string_view piece(writing_.Data(), filled_);
    filled_ = 0;
    if (fast_) size_ = std::min(size_ * pieces_.growth, std::max(pieces_.largest, pieces_.first));
    return piece;
}

net::awaitable<void> BodyPump::consume(std::string_view piece) {
    std::error_code noWorker, taken;
    try {
        taken = co_await OnWorker(
            workers_, [this, piece] { return sink_.Consume(piece); }, noWorker);
    } catch (const std::bad_alloc&) {
        taken = std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
        end_.failure = std::current_exception();
    }
    if (noWorker) {
        end_.unavailable = true;
        co_return;
    }
    end_.fed = true;
    if (taken && !end_.ec) end_.ec = taken;
}

}  // namespace vandrel::http
