#include "http/middleware.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/ascii.hpp"
#include "http/engine_error.hpp"
#include "http/log_format.hpp"
#include "platform/platform.hpp"

namespace vandrel::http {
namespace {

// The request head with each Authorization value hidden.
std::string masked_head(const Context& ctx) {
    std::string head = ctx.request_head();
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + pos, end - pos);
        auto colon = line.find(':');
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
        const AccessLogOptions* opts = shared.get();
        auto start = std::chrono::steady_clock::now();
        ctx.on_finish([opts, start](Context& c) {
            LogLine line;
            line.tag = opts->tag;
            line.end = std::chrono::system_clock::now();
            line.latency = std::chrono::steady_clock::now() - start;
            line.status = c.status();
            line.client_ip = c.remote_ip();
            line.method = c.method();
            line.path = c.path();
            line.raw_query = c.raw_query();
            line.color = opts->color;
            platform::WriteAll(opts->fd, format_log_line(line, c.errors()));
        });
        next(ctx);
    };
}

Middleware Recovery(int fd) {
    return [fd](Context& ctx, const Handler& next) {
        ctx.on_finish([fd](Context& c) {
            if (!isBrokenConnection(c.send_error())) return;
            auto now = std::chrono::system_clock::now();
            std::string report = "\n\n\x1b[31m" + report_time(now) + " " + c.send_error_text() + "\n" +
                                 masked_head(c) + std::string(reset_color) + "\n";
            platform::WriteAll(fd, report);
            c.add_error(c.send_error_text());
        });
        std::string failure;
        try {
            next(ctx);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        auto now = std::chrono::system_clock::now();
        std::string report = "\n\n\x1b[31m" + report_time(now) + " [Recovery] " + log_time(now) +
                             " panic recovered:\n" + failure + "\n" + platform::StackTrace(1) + std::string(reset_color) + "\n";
        platform::WriteAll(fd, report);
        if (!ctx.written()) ctx.set_status(500);
    };
}

}  // namespace vandrel::http
