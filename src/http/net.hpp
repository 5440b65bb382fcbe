// The engine's short names for Asio and Beast. Only the engine's own files
// include this; the front door (http.hpp) stays free of both.
#pragma once

#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vandrel::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

inline bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

}  // namespace vandrel::http
