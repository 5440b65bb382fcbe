// The one place where a failure to open or examine a name becomes an HTTP
// status, for every source the responder serves from.
#pragma once

#include <string_view>
#include <system_error>

namespace vandrel::files {

struct ErrorAnswer {
    int status;
    std::string_view text;  // the body, before its line break
};

// 404 for "no such file" (also a plain file where a directory should be),
// 403 for "permission denied", 500 for anything else. Codes are read by the
// generic condition they stand for, so the host's errors, files::Errc and a
// source's own codes that declare such a condition all meet here.
ErrorAnswer ErrorAnswerFor(const std::error_code& ec);

}  // namespace vandrel::files
