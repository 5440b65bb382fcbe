// The LAN URLs answer over address lookups of the test's choosing: a failed
// enumeration fails the request, not the program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "api/data_dir.hpp"
#include "config/config.hpp"
#include "http/testing.hpp"

namespace vandrel::api {
namespace {

TEST(GetLocalUrls, AnswersTheUrlsOrTheLookupsFailure) {
    config::Init(config::Config{10001, "data"});
    struct Case {
        const char* name;
        std::vector<std::string> ips;
        std::error_code ec;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"in the lookup's order",
         {"192.168.1.7", "10.0.0.2"},
         {},
         200,
         R"({"urls":["http://192.168.1.7:10001","http://10.0.0.2:10001"]})"},
        {"no usable address", {}, {}, 200, R"({"urls":[]})"},
        {"enumeration fails",
         {"10.0.0.2"},
         std::make_error_code(std::errc::permission_denied),
         500,
         R"({"msg":"get interface addresses err:Permission denied"})"},
    };
    for (const Case& c : cases) {
        auto x = http::testing::Exchange::Of("GET", "/api/getLocalUrls");
        detail::GetLocalUrlsWith(x.Ctx(), [&c](std::error_code& ec) {
            ec = c.ec;
            return c.ips;
        });
        EXPECT_EQ(x.Ctx().Status(), c.status) << c.name;
        EXPECT_EQ(x.Ctx().ResponseHeader("Content-Type"), "application/json; charset=utf-8") << c.name;
        EXPECT_EQ(x.Sent().body, c.body) << c.name;
    }
}

TEST(RecentIps, OneLookupASecondAndNoFailureKept) {
    using namespace std::chrono_literals;
    int lookups = 0;
    std::error_code next;
    std::vector<std::string> have{"192.168.1.7"};
    auto lookup = [&](std::error_code& ec) {
        ++lookups;
        ec = next;
        return have;
    };
    detail::RecentIps recent;
    const auto t0 = detail::RecentIps::Clock::time_point{} + 1h;
    std::error_code ec;
    next = std::make_error_code(std::errc::permission_denied);
    EXPECT_TRUE(recent.Get(lookup, t0, ec).empty());
    EXPECT_EQ(ec, std::errc::permission_denied);
    next.clear();
    EXPECT_EQ(recent.Get(lookup, t0, ec), have) << "the failure was not kept";
    EXPECT_FALSE(ec);
    have = {"10.0.0.2"};
    EXPECT_EQ(recent.Get(lookup, t0 + 999ms, ec), std::vector<std::string>{"192.168.1.7"});
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(recent.Get(lookup, t0 + 1s, ec), have) << "a second on: asked again";
    EXPECT_EQ(lookups, 3);
}

}  // namespace
}  // namespace vandrel::api
