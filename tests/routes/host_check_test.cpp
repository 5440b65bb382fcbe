// Which Host values name this server: the names no outside party can point
// at the host pass, every other name and anything malformed is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/testing.hpp"
#include "routes/host_check.hpp"

namespace vandrel::routes {
namespace {

TEST(AllowedHost, NamesThatOnlyTheLocalNetworkResolve) {
    const std::vector<std::string> own = {"Studio-PC", "studio-pc.corp.example.com"};
    const struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        // IP literals, with and without the port.
        {"127.0.0.1", true},
        {"127.0.0.1:9999", true},
        {"192.168.1.23:10000", true},
        {"10.0.0.1:", true},
        {"[::1]", true},
        {"[::1]:9999", true},
        {"[fe80::1ff:fe23:4567:890a]:9999", true},
        {"[::ffff:192.168.1.23]:9999", true},
        // Loopback names.
        {"localhost", true},
        {"LocalHost:9999", true},
        {"app.localhost:9999", true},
        {"a.b.LOCALHOST", true},
        // One label, as Windows and home routers resolve them.
        {"mypc", true},
        {"MYPC:9999", true},
        {"my-pc_2", true},
        {"xn--fiqs8s", true},
        // Suffixes that are never delegated on the internet.
        {"mypc.local:9999", true},
        {"nas.lan", true},
        {"router.home", true},
        {"box.home.arpa:8080", true},
        {"home.arpa", true},
        {"svc.internal", true},
        {"pc.localdomain", true},
        {"PC.LocalDomain:9999", true},
        // The host's own names, in any case.
        {"studio-pc.corp.example.com:9999", true},
        {"STUDIO-PC.Corp.Example.Com", true},
        // Names anyone can point at the host.
        {"evil.example", false},
        {"evil.example:9999", false},
        {"EVIL.EXAMPLE:9999", false},
        {"example.com", false},
        {"corp.example.com", false},
        {"other-pc.corp.example.com", false},
        {"localhost.evil.example", false},
        {"mypc.local.evil.example", false},
        {"box.home.arpa.evil.example", false},
        {"evillocalhost.com", false},
        {"a.notlan", false},
        {"a.xlocal", false},
        {"127.0.0.1.nip.io:9999", false},
        {"1.2.3", false},
        {"256.1.1.1", false},
        {"0x7f.0.0.1", false},
        // Malformed values.
        {"localhost.", false},
        {".lan", false},
        {"nas..lan", false},
        {"user@127.0.0.1", false},
        {"127.0.0.1:99x", false},
        {"localhost:9999:1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:a", false},
        {"[v1.future]", false},
        {"[127.0.0.1]", false},
        {"::1", false},
        {"evil%2Eexample", false},
        {"mypc\xc3\xa9", false},
        {"my pc", false},
        {":9999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AllowedHost(c.host, own), c.allowed) << c.host;
}

TEST(AllowedHost, OwnNamesAreTheOnlyOtherNames) {
    EXPECT_FALSE(AllowedHost("studio-pc.corp.example.com", {}));
    EXPECT_TRUE(AllowedHost("studio-pc.corp.example.com", {"studio-pc.corp.example.com"}));
    // An own name is matched whole, never as a suffix.
    EXPECT_FALSE(AllowedHost("x.studio-pc.corp.example.com", {"studio-pc.corp.example.com"}));
}

// A guard answers by its own names, also for a host that another guard has
// just admitted on the same thread, and again for one it admitted itself.
TEST(HostGuard, EachGuardAnswersByItsOwnNames) {
    const http::RequestGuard own = HostGuard({"studio-pc.corp.example.com"});
    const http::RequestGuard none = HostGuard({});
    auto admits = [](const http::RequestGuard& guard, const std::string& host) {
        http::testing::Exchange ex("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        return guard.admit(ex.Ctx());
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(admits(own, "studio-pc.corp.example.com"));
        EXPECT_FALSE(admits(none, "studio-pc.corp.example.com"));
        EXPECT_TRUE(admits(none, "192.168.1.5:8080"));
        EXPECT_FALSE(admits(own, "x.studio-pc.corp.example.com"));
        EXPECT_FALSE(admits(none, "studio-pc.corp.example.com"));
    }
}

}  // namespace
}  // namespace vandrel::routes
