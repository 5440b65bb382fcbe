// The real program on loopback: start-up, the access log on its standard
// output, and the route table as the program registers it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/harness.hpp"

namespace vandrel::test {
namespace {

TEST(Program, StartsAndLogsEachRequestOnStdout) {
    Server s;
    auto r = s.get("/api/getLocalUrls", {"X-Forwarded-For: 1.2.3.4"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(s.get("/favicon.ico").status, 404);
    EXPECT_EQ(s.get("/api/getLocalUrls/").status, 301);
    ASSERT_TRUE(s.wait_stdout("\"/favicon.ico\""));
    std::string out = s.stdout_text();
    std::regex line(R"(\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| +\S+ \|       127\.0\.0\.1 \| GET      "/api/getLocalUrls"\n)");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    EXPECT_EQ(out.find("1.2.3.4"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colours when standard output is a file";
    EXPECT_EQ(out.find("getLocalUrls/"), std::string::npos) << "redirects leave no line";
    EXPECT_NE(out.find("exec commad :[xdg-open http://localhost:" + std::to_string(s.port()) + "]\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(s.data_dir()));
}

TEST(Program, SecondServerTakesTheNextPort) {
    Server first;
    Server second({.args = {"-port", std::to_string(first.port())}});
    EXPECT_NE(second.port(), first.port());
    EXPECT_LE(std::abs(second.port() - first.port()), 2);
    EXPECT_EQ(second.get("/favicon.ico").status, 404);
}

}  // namespace
}  // namespace vandrel::test
