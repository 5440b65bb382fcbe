// The two layers every route runs inside: the access log and the recovery
// layer that turns a failing handler into a 500 answer.
#pragma once

#include <string>

#include "http/http.hpp"

namespace vandrel::http {

struct AccessLogOptions {
    std::string tag = "VANDREL";
    bool color = false;  // decided once, when the engine is built
    int fd = 1;          // standard output
};

// Queues one line per request for the console, written whole, after the
// answer was sent; a console that takes nothing never holds the request.
Middleware AccessLog(AccessLogOptions options);

// Catches what escapes the handler: a report on standard error, and a 500
// with an empty body when nothing was written yet. A connection that broke
// while the answer was sent is reported and recorded on the request.
Middleware Recovery(int fd = 2);

// Colours in the access log: standard output is a console and TERM is not "dumb".
bool ConsoleColors();

}  // namespace vandrel::http
