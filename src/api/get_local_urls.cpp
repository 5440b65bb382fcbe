// The LAN URLs, one per usable IPv4 address of the host, in GetLocalIps' order.
#include <string>

#include "api/api.hpp"
#include "startup/startup.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "http/json.hpp"

namespace vandrel::api {
namespace json = http::json;

void GetLocalUrls(http::Context& c) {
    json::Array urls;
    const std::string port = std::to_string(config::config.ServerPort);
    for (const std::string& ip : startup::GetLocalIps()) urls.push_back("http://" + ip + ":" + port);
    json::Object body;
    body.emplace("urls", std::move(urls));
    json::answer(c, 200, body);
}

}  // namespace vandrel::api
