// The request view over what the engine's parser read.
#pragma once

#include <string_view>

#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/url.hpp"

namespace vandrel::http {

// Views `parser`'s method, target and fields, which must outlive the request.
Request RequestOf(const Parser& parser, SplitTarget target, std::string_view remoteIp);

}  // namespace vandrel::http
