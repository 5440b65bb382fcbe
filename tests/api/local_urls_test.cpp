// The LAN URLs answer over address lookups of the test's choosing: a failed
// enumeration fails the request, not the program.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vandrel::api
