// The real program on loopback: start-up, the access log on its standard
// output, and the route table as the program registers it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/harness.hpp"

namespace vandrel::test {
namespace {

// The 301 for the trailing slash is requested as well, to show that a redirect is answered without
// being logged.
TEST(Program, StartsAndLogsEachRequestOnStdout) {
    Server s;
    auto r = s.Get("/api/getLocalUrls", {"X-Forwarded-For: 1.2.3.4"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(s.Get("/favicon.ico").status, 404);
    EXPECT_EQ(s.Get("/api/getLocalUrls/").status, 301);
    // The log comes from another process, so the test waits for the later request's line before it
    // reads the text; reading at once could miss it.
    ASSERT_TRUE(s.WaitStdout("\"/favicon.ico\""));
    std::string out = s.StdoutText();
    std::regex line(
        R"(\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| +\S+ \|       127\.0\.0\.1 \| GET      "/api/getLocalUrls"\n)");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    EXPECT_EQ(out.find("1.2.3.4"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colours when standard output is a file";
    EXPECT_EQ(out.find("getLocalUrls/"), std::string::npos) << "redirects leave no line";
    EXPECT_NE(out.find("exec commad :[xdg-open http://localhost:" + std::to_string(s.Port()) + "]\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(s.DataDir()));
}

TEST(Program, SecondServerTakesTheNextPort) {
    Server first;
    // Asks for the port the first server holds, so the second has to move on; a gap of up to 2 is
    // accepted.
    Server second({.args = {"-port", std::to_string(first.Port())}});
    EXPECT_NE(second.Port(), first.Port());
    EXPECT_LE(std::abs(second.Port() - first.Port()), 2);
    EXPECT_EQ(second.Get("/favicon.ico").status, 404);
}

}  // namespace
}  // namespace vandrel::test
