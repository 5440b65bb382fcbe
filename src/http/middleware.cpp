/*
 * Provides the two middlewares that report on requests: one logs each finished request, the other
 * turns exceptions into a 500 and reports connections the client broke. Both register their hooks
 * on the context before calling next, so the hooks are in place even if the chain throws, and the
 * finish hooks run only after sending has ended. Because those run last registered first,
 * AccessLog has to wrap Recovery for the error text Recovery adds to reach the log line.
 */
#include "http/middleware.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/ascii.hpp"
#include "common/local_time.hpp"
#include "console/console.hpp"
#include "http/error.hpp"
#include "http/log_format.hpp"
#include "platform/console.hpp"

namespace vandrel::http {
namespace {

// The request head with each Authorization value hidden.
std::string maskedHead(const Context& ctx) {
    std::string head = ctx.RequestHead();
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + pos, end - pos);
        auto colon = line.find(':');
        // A line without a colon gets an empty name and is copied whole; a matching one keeps its
        // name as sent, "authorization: Basic x" becoming "authorization: *".
        std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        if (common::EqualsIgnoreCase(name, "authorization")) {
            out += std::string(line.substr(0, colon)) + ": *";
        } else {
            out += line;
        }
        out += "\r\n";
        pos = end + 2;
    }
    return out;
}

}  // namespace

bool ConsoleColors() {
    const char* term = std::getenv("TERM");
    return platform::IsTerminal(1) && !(term && std::string_view(term) == "dumb");
}

Middleware AccessLog(AccessLogOptions options) {
    // Shared by every request; the hook holds a plain pointer so that it
    // stays small enough to need no allocation of its own.
    auto shared = std::make_shared<const AccessLogOptions>(std::move(options));
    return [shared](Context& ctx, const Handler& next) {
        // The pointer stays valid only while this middleware lives, so the middleware must outlast
        // the finish hooks of its requests.
        const AccessLogOptions* opts = shared.get();
        // Taken before the chain runs and compared after sending, so the latency covers both; the
        // steady clock ignores changes to the system time.
        auto start = std::chrono::steady_clock::now();
        ctx.OnFinish([opts, start](Context& c) {
            LogLine line;
            line.tag = opts->tag;
            line.end = std::chrono::system_clock::now();
            line.latency = std::chrono::steady_clock::now() - start;
            line.status = c.Status();
            line.clientIp = c.RemoteIp();
            line.method = c.Method();
            line.path = c.Path();
            line.rawQuery = c.RawQuery();
            line.color = opts->color;
            console::Print(opts->fd, FormatLogLine(line, c.Errors()));
        });
        next(ctx);
    };
}

namespace {

std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A failure that escaped a handler or a body sink: reported, and answered
// 500 where the answer has not begun.
void recover(int fd, Context& ctx, std::exception_ptr failure) {
    auto now = std::chrono::system_clock::now();
    std::string report = "\n\n\x1b[31m" + common::ReportTime(now) + " [Recovery] " + LogTime(now) +
                         " panic recovered:\n" + failureText(failure) + "\n" + platform::StackTrace(2) +
                         std::string(kResetColor) + "\n";
    console::Print(fd, std::move(report));
    // An answer already written keeps its status. After a body sink's failure the answer has been
    // reset, so it becomes a 500.
    if (!ctx.Written()) ctx.SetStatus(500);
}

}  // namespace

Middleware Recovery(int fd) {
    return [fd](Context& ctx, const Handler& next) {
        ctx.OnFinish([fd](Context& c) {
            if (!IsBrokenConnection(c.SendError())) return;
            auto now = std::chrono::system_clock::now();
            std::string report = "\n\n\x1b[31m" + common::ReportTime(now) + " " + c.SendErrorText() + "\n" +
                                 maskedHead(c) + std::string(kResetColor) + "\n";
            console::Print(fd, std::move(report));
            c.AddError(c.SendErrorText());
        });
        // A body sink runs after next has returned, beyond the reach of the try block below, so
        // its exceptions arrive through this hook.
        ctx.OnFailure([fd](Context& c, std::exception_ptr failure) { recover(fd, c, failure); });
        try {
            next(ctx);
        } catch (...) {
            recover(fd, ctx, std::current_exception());
        }
    };
}

}  // namespace vandrel::http
