// The Host check through the real program on loopback: every kind of route
// (the page, an asset, the download tree, the four API routes, a
// trailing-slash redirect and a not-found answer) under names that are
// served and names that are refused, and the files those requests could
// change.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/host_name.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRefused =
    "403 Forbidden: this host name is not allowed here. Open the address shown by the page's QR code.\n";
const Form kForm("hostcheckboundary4k2Jd");

// The first of the names the host gives itself, which the program serves.
std::string ownHostName() {
    std::error_code ec;
    const std::vector<std::string> names = platform::HostNames(ec);
    return names.empty() ? std::string() : names.front();
}

struct Route {
    const char* label;
    std::string method;
    std::string target;
    int status;  // under a served name
};

class HostCheck : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(server_.DataDir() + "/a.txt", "a content");
        // An asset of the page that is embedded: the first script the document loads.
        Response page = server_.Get("/");
        ASSERT_EQ(page.status, 200);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(/static/[a-z]+/[A-Za-z0-9._-]+)"))) << page.body;
        asset_ = m.str();
    }

    // One request under `host` (nullptr: no Host field), on a fresh
    // connection. Writes carry the Origin that a page under that name sends.
    Response send(const Route& r, const char* host, int version = 11) {
        std::string req = r.method + " " + r.target + " HTTP/1." + std::to_string(version % 10) + "\r\n";
        if (host) req += std::string("Host: ") + host + "\r\n";
        req += "Connection: close\r\n";
        std::string body;
        if (r.method == "POST") {
            body = kForm.Upload("victim.txt", "replaced");
            req += kForm.Header() + "\r\n";
            req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        if ((r.method == "POST" || r.method == "DELETE") && host) req += std::string("Origin: http://") + host + "\r\n";
        return server_.Raw(req + "\r\n" + body, r.method == "HEAD");
    }

    std::vector<Route> routes() const {
        return {
            {"page", "GET", "/", 200},
            {"asset", "GET", asset_, 200},
            {"asset head", "HEAD", asset_, 200},
            {"download tree", "GET", "/data/", 200},
            {"download", "GET", "/data/a.txt", 200},
            {"listing", "GET", "/api/getPageListFile?pageIndex=1&pageSize=10&key=", 200},
            {"addresses", "GET", "/api/getLocalUrls", 200},
            {"upload", "POST", "/api/uploadFile", 200},
            {"delete", "DELETE", "/api/deleteFile?fileName=victim.txt", 200},
            {"trailing-slash redirect", "GET", "/api/getLocalUrls/", 301},
            {"not found", "GET", "/favicon.ico", 404},
        };
    }

    std::string victim() const { return server_.DataDir() + "/victim.txt"; }

    Server server_;
    std::string asset_;
};

TEST_F(HostCheck, ServedNamesReachEveryRoute) {
    const std::string port = ":" + std::to_string(server_.Port());
    const std::string own = ownHostName();
    ASSERT_FALSE(own.empty());
    const std::vector<std::string> names = {
        "127.0.0.1" + port,
        "127.0.0.1",
        "192.168.1.23:9999",
        "[::1]" + port,
        "[::1]",
        "localhost" + port,
        "LOCALHOST",
        "app.localhost" + port,
        "mypc" + port,
        "MyPC",
        "mypc.local" + port,
        "nas.lan" + port,
        "router.home" + port,
        "box.home.arpa" + port,
        "svc.internal" + port,
        "pc.localdomain" + port,
        own + port,
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        WriteFile(victim(), "original");
        for (const Route& r : routes()) {
            Response got = send(r, name.c_str());
            EXPECT_EQ(got.status, r.status) << r.label << ": " << got.body;
            EXPECT_NE(got.body, kRefused) << r.label;
        }
        // The upload replaced the file and the delete removed it.
        EXPECT_FALSE(fs::exists(victim()));
    }
}

TEST_F(HostCheck, OtherNamesAreRefusedBeforeAnyRoute) {
    const std::string port = ":" + std::to_string(server_.Port());
    const std::vector<std::string> names = {
        "evil.example" + port,
        "evil.example",
        "EVIL.EXAMPLE" + port,
        "localhost.evil.example" + port,
        "mypc.local.evil.example" + port,
        "127.0.0.1.nip.io" + port,
        "localhost." + port,
        "user@127.0.0.1" + port,
        "[::1" + port,
    };
    WriteFile(victim(), "original");
    const std::string before = server_.StdoutText();
    std::size_t refused = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        for (const Route& r : routes()) {
            Response got = send(r, name.c_str());
            EXPECT_EQ(got.status, 403) << r.label;
            EXPECT_EQ(got.Header("Content-Type").value_or(""), "text/plain; charset=utf-8") << r.label;
            EXPECT_EQ(got.Header("X-Content-Type-Options").value_or(""), "nosniff") << r.label;
            EXPECT_EQ(got.body, r.method == "HEAD" ? "" : kRefused) << r.label;
            EXPECT_FALSE(got.Header("Location")) << r.label;
            ++refused;
        }
        EXPECT_EQ(ReadFile(victim()), "original");
    }
    EXPECT_EQ(Entries(server_.DataDir()).size(), 2u) << "nothing but a.txt and victim.txt";

    // Every refusal has its access-log line, the redirect's and the
    // not-found's among them.
    auto count403 = [&] {
        std::string out = server_.StdoutText().substr(before.size());
        std::size_t n = 0;
        for (std::size_t at = out.find("| 403 |"); at != std::string::npos; at = out.find("| 403 |", at + 1)) ++n;
        return n;
    };
    WaitUntil([&] { return count403() >= refused; }, 10s);
    EXPECT_EQ(count403(), refused) << server_.StdoutText().substr(before.size());
    EXPECT_TRUE(std::regex_search(server_.StdoutText(), std::regex(R"(\| 403 \|.*GET +"/api/getLocalUrls/"\n)")));
    EXPECT_EQ(server_.StderrText(), "");
}

TEST_F(HostCheck, RequestsThatNameNoHostAreServedAsBefore) {
    WriteFile(victim(), "original");
    const Route page{"page", "GET", "/", 200};
    const Route download{"download", "GET", "/data/a.txt", 200};
    // HTTP/1.0 needs no Host; HTTP/1.1 without one is refused by the engine
    // as malformed, as before; an empty Host names nothing.
    EXPECT_EQ(send(page, nullptr, 10).status, 200);
    EXPECT_EQ(send(download, nullptr, 10).body, "a content");
    EXPECT_EQ(send(page, nullptr, 11).status, 400);
    EXPECT_EQ(send(page, "", 11).status, 200);
    EXPECT_EQ(send(download, "", 11).body, "a content");
}

}  // namespace
}  // namespace vandrel::test
