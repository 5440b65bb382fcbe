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

using namespace std::chrono_literals;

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

// A lookup that counts its calls, answers `have` and fails with `next`.
struct RecentIpsTest : ::testing::Test {
    int lookups = 0;
    std::error_code next;
    std::vector<std::string> have{"192.168.1.7"};
    detail::LocalIps lookup = [this](std::error_code& ec) {
        ++lookups;
        ec = next;
        return have;
    };
};

TEST_F(RecentIpsTest, OneLookupASecondAndNoFailureKept) {
    detail::RecentIps recent;
    const auto t0 = detail::RecentIps::Clock::time_point{} + 1h;
    std::error_code ec;
    bool renew = false;
    next = std::make_error_code(std::errc::permission_denied);
    EXPECT_TRUE(recent.Get(lookup, t0, renew, ec).empty());
    EXPECT_EQ(ec, std::errc::permission_denied);
    next.clear();
    EXPECT_EQ(recent.Get(lookup, t0, renew, ec), have) << "the failure was not kept";
    EXPECT_FALSE(ec);
    EXPECT_FALSE(renew);
    have = {"10.0.0.2"};
    EXPECT_EQ(recent.Get(lookup, t0 + 999ms, renew, ec), std::vector<std::string>{"192.168.1.7"});
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(recent.Get(lookup, t0 + 1s, renew, ec), have) << "a second on: asked again";
    EXPECT_EQ(lookups, 3);
}

// While callers keep asking, one of them renews the list after its answer
// and none waits for a lookup; no list given is older than a second.
TEST_F(RecentIpsTest, RenewedAheadByOneCallerWhileAsked) {
    const std::vector<std::string> first{"192.168.1.7"}, second{"10.0.0.2"};
    detail::RecentIps recent;
    const auto t0 = detail::RecentIps::Clock::time_point{} + 1h;
    std::error_code ec;
    bool renew = true;
    EXPECT_EQ(recent.Get(lookup, t0, renew, ec), first);
    EXPECT_FALSE(renew);
    EXPECT_EQ(recent.Get(lookup, t0 + 499ms, renew, ec), first);
    EXPECT_FALSE(renew) << "still new";
    EXPECT_EQ(recent.Get(lookup, t0 + 500ms, renew, ec), first);
    EXPECT_TRUE(renew) << "this caller renews";
    EXPECT_EQ(recent.Get(lookup, t0 + 600ms, renew, ec), first);
    EXPECT_FALSE(renew) << "one renewal at a time";
    EXPECT_EQ(lookups, 1) << "nobody waited for a lookup";

    have = second;
    recent.Renew(lookup, t0 + 700ms);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(recent.Get(lookup, t0 + 1100ms, renew, ec), second) << "the renewed list";
    EXPECT_FALSE(renew) << "renewed at 700 ms: new again";

    // A failed renewal keeps the list until it runs out, and lets the next caller try.
    EXPECT_EQ(recent.Get(lookup, t0 + 1200ms, renew, ec), second);
    EXPECT_TRUE(renew);
    next = std::make_error_code(std::errc::permission_denied);
    recent.Renew(lookup, t0 + 1250ms);
    EXPECT_EQ(recent.Get(lookup, t0 + 1699ms, renew, ec), second) << "good until 1.7 s";
    EXPECT_FALSE(ec);
    EXPECT_TRUE(renew) << "the failed renewal gave its claim back";
    EXPECT_EQ(lookups, 3);
    next.clear();
    have = first;
    EXPECT_EQ(recent.Get(lookup, t0 + 1700ms, renew, ec), first) << "run out: looked up now";
    EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace vandrel::api
