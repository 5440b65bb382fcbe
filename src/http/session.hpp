// One connection, from its first request head to its close.
#pragma once

#include <atomic>
#include <cstddef>

#include "http/http.hpp"
#include "http/net.hpp"
#include "http/route_table.hpp"
#include "http/worker_pool.hpp"

namespace vandrel::http {

// What the connections of one engine share: complete before serving starts
// and read without locks afterwards (the worker pool locks for itself).
struct Dispatch {
    RouteTable routes;
    Handler notFound;  // the middleware around the not-found answer
    // The guard's test, and the middleware around its refusal; empty without a guard.
    std::function<bool(const Context&)> admit;
    Handler refused;
    WorkerPool workers;
};

// What answers a request whose route cannot get a worker thread or memory:
// the route's own answer, else a plain-text 503.
Handler UnavailableAnswer(const RouteOptions& options);

// Reads each request, runs what answers it and sends the answer, until the
// client or the answer ends the connection. `busy` counts, for the loop's
// share of new connections, the requests whose handlers run on the loop now.
net::awaitable<void> ServeConnection(Dispatch& dispatch, tcp::socket sock, std::atomic<std::size_t>& busy);

}  // namespace vandrel::http
