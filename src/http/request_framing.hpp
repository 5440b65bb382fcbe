// Whether the engine can tell where a request's body ends.
#pragma once

#include "http/request_parser.hpp"

namespace vandrel::http {

// 0 when the body's length is known by the rules of RFC 9112 section 6, else
// the status to refuse the request with: 400 when the length cannot be known,
// 501 for a transfer coding the engine does not implement. A refused request
// ends its connection, as its body cannot be told from a next request.
int RequestFramingRefusal(const Parser& parser);

}  // namespace vandrel::http
