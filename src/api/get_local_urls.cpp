// The LAN URLs, one per usable IPv4 address of the host, in GetLocalIps' order.
#include <mutex>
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

std::vector<std::string> RecentIps::Get(const LocalIps& lookup, Clock::time_point now, std::error_code& ec) {
    ec.clear();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (have_ && now - at_ < kFor) return ips_;
    }
    // Looked up without the lock: another thread asking meanwhile looks up too.
    std::vector<std::string> ips = lookup(ec);
    if (ec) return {};
    std::lock_guard<std::mutex> lock(mu_);
    have_ = true;
    at_ = now;
    ips_ = ips;
    return ips;
}

}  // namespace detail

void GetLocalUrls(http::Context& c) {
    static detail::RecentIps recent;
    detail::GetLocalUrlsWith(
        c, [](std::error_code& ec) { return recent.Get(startup::GetLocalIps, detail::RecentIps::Clock::now(), ec); });
}

}  // namespace vandrel::api
