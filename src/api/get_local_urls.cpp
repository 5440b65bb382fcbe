// The LAN URLs, one per usable IPv4 address of the host, in GetLocalIps' order.
#include <string>

#include "api/api.hpp"
#include "api/data_dir.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "startup/startup.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace detail {

void GetLocalUrlsWith(http::Context& c, const LocalIps& getLocalIps) {
    std::error_code ec;
    const std::vector<std::string> ips = getLocalIps(ec);
    // The request fails; the program, and every other request, goes on.
    if (ec) return AnswerFailure(c, "get interface addresses", ec.message());
    json::Array urls;
    const std::string port = std::to_string(config::config.ServerPort);
    for (const std::string& ip : ips) urls.push_back("http://" + ip + ":" + port);
    json::Object body;
    body.emplace("urls", std::move(urls));
    json::Answer(c, 200, body);
}

}  // namespace detail

void GetLocalUrls(http::Context& c) { detail::GetLocalUrlsWith(c, startup::GetLocalIps); }

}  // namespace vandrel::api
