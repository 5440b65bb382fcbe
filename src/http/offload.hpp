// The engine's one way to run blocking work (the disk, a handler that may
// block) off an event loop: a coroutine awaits it and resumes on its own loop.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "http/net.hpp"
#include "http/worker_pool.hpp"

namespace vandrel::http {
namespace offload_detail {

template <class R>
struct Outcome {
    using Signature = void(std::exception_ptr, R);
};
template <>
struct Outcome<void> {
    using Signature = void(std::exception_ptr);
};

// One job's journey: made on the loop, run on a worker, and its completion
// posted back to the awaiting coroutine's executor. The executor's work is
// tracked meanwhile, so a loop that runs out of other work still waits for
// the answer.
template <class Fn, class Handler>
class Job {
public:
    using R = std::invoke_result_t<Fn&>;

    Job(Fn fn, Handler handler)
        : fn_(std::move(fn)),
          handler_(std::move(handler)),
          work_(net::prefer(net::get_associated_executor(handler_), net::execution::outstanding_work.tracked)) {}

    void Run() noexcept {
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            try {
                fn_();
            } catch (...) {
                failure = std::current_exception();
            }
            complete(failure);
        } else {
            std::optional<R> result;
            try {
                result.emplace(fn_());
            } catch (...) {
                failure = std::current_exception();
            }
            if (!result) result.emplace();
            complete(failure, std::move(*result));
        }
    }

    // No worker took the job: it completes at once, with nothing run.
    void Refuse() noexcept {
        if constexpr (std::is_void_v<R>) {
            complete(nullptr);
        } else {
            complete(nullptr, R{});
        }
    }

private:
    template <class... Args>
    void complete(Args&&... args) {
        net::post(work_, [h = std::move(handler_), ... a = std::forward<Args>(args)]() mutable {
            std::move(h)(std::move(a)...);
        });
    }

    Fn fn_;
    Handler handler_;
    std::decay_t<decltype(net::prefer(std::declval<net::associated_executor_t<Handler>>(),
                                      net::execution::outstanding_work.tracked))>
        work_;
};

}  // namespace offload_detail

// Runs `fn` on a worker; the awaiting coroutine resumes on its own executor
// with fn's result, or with fn's exception rethrown. When no worker can be had,
// `ec` is set and a value-initialised result is returned.
//
// What `fn` refers to must outlive the job: the engine's Stop waits for every
// job before a connection's state is destroyed.
template <class Fn>
net::awaitable<std::invoke_result_t<Fn&>> OnWorker(WorkerPool& workers, Fn fn, std::error_code& ec) {
    using R = std::invoke_result_t<Fn&>;
    using Signature = typename offload_detail::Outcome<R>::Signature;
    ec.clear();
    return net::async_initiate<const net::use_awaitable_t<>&, Signature>(
        [&workers, &ec](auto handler, Fn f) {
            using Job = offload_detail::Job<Fn, decltype(handler)>;
            auto job = std::make_shared<Job>(std::move(f), std::move(handler));
            ec = workers.Submit([job] { job->Run(); });
            if (ec) job->Refuse();
        },
        net::use_awaitable, std::move(fn));
}

}  // namespace vandrel::http
