// The engine's short names for Asio and Beast. Only the engine's own files
// include this; the front door (http.hpp) stays free of both.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/ascii.hpp"

namespace vandrel::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

using common::EqualsIgnoreCase;

}  // namespace vandrel::http
