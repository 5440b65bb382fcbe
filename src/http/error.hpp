// The engine's own failures, and how it tells a connection the client broke.
#pragma once

#include <system_error>

namespace vandrel::http {

enum class Errc {
    // The file or stream behind a body piece gave fewer bytes than the head promised.
    bodyEndedEarly = 1,
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

// The client closed or reset the connection under a write: EPIPE or
// ECONNRESET (on Windows also WSAECONNABORTED), whichever category carries it.
bool IsBrokenConnection(const std::error_code& ec);

}  // namespace vandrel::http

template <>
struct std::is_error_code_enum<vandrel::http::Errc> : std::true_type {};
