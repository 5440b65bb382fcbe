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

std::vector<std::string> RecentIps::Get(const LocalIps& lookup, Clock::time_point now, bool& renew,
                                        std::error_code& ec) {
    ec.clear();
    renew = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (have_ && now - at_ < kFor) {
            if (!renewing_ && now - at_ >= kRenewAfter) renew = renewing_ = true;
            return ips_;
        }
    }
    // Looked up without the lock: another thread asking meanwhile looks up too.
    std::vector<std::string> ips = lookup(ec);
    if (ec) return {};
    keep(ips, now);
    return ips;
}

void RecentIps::Renew(const LocalIps& lookup, Clock::time_point now) {
    std::error_code ec;
    std::vector<std::string> ips = lookup(ec);
    if (ec) {
        std::lock_guard<std::mutex> lock(mu_);
        renewing_ = false;
        return;
    }
    keep(std::move(ips), now);
}

// The newest lookup wins. Any lookup ends the claim to renew, so a claim
// whose renewal never ran (its connection gone first) lasts only until the
// list runs out and is looked up again.
void RecentIps::keep(std::vector<std::string> ips, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mu_);
    renewing_ = false;
    if (have_ && at < at_) return;
    have_ = true;
    at_ = at;
    ips_ = std::move(ips);
}

}  // namespace detail

void GetLocalUrls(http::Context& c) {
    using Clock = detail::RecentIps::Clock;
    static detail::RecentIps recent;
    bool renew = false;
    detail::GetLocalUrlsWith(
        c, [&renew](std::error_code& ec) { return recent.Get(startup::GetLocalIps, Clock::now(), renew, ec); });
    // After the answer is out, so this request does not wait for it.
    if (renew) c.OnFinish([](http::Context&) { recent.Renew(startup::GetLocalIps, Clock::now()); });
}

}  // namespace vandrel::api
