// Sending the answer that a handler chain described on its context.
#pragma once

#include <string>

#include "http/http.hpp"
#include "http/net.hpp"
#include "http/worker_pool.hpp"

namespace vandrel::http {

// Writes the status line, the header fields and the body pieces. `close`
// comes in as the session's intent and goes out true when the connection
// must close after this answer. Returns false when the answer could not be
// sent whole; the reason is on ctx.SendError().
//
// A body piece whose file or stream ends before its stated length, or fails
// to read, stops the answer at once: what was gathered goes out, then the
// connection closes, so the client sees fewer bytes than the head promised.
//
// Reads that may wait for the device (a file region not in memory, a stream
// not in memory) go to `workers`; the event loop only writes.
net::awaitable<bool> WriteAnswer(Context& ctx, tcp::socket& sock, WorkerPool& workers, bool head, bool& close);

// A complete plain-text answer that refuses a request before any handler
// sees it (400, 431); the connection closes after it.
std::string Refusal(int code);

}  // namespace vandrel::http
