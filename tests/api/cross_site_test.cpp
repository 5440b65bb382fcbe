// The cross-site check on its own: how Origin and Host are read. The HTTP
// test covers the answers through the program.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "api/cross_site.hpp"

namespace {

using Field = std::optional<std::string_view>;

TEST(CrossSite, OriginAgainstHost) {
    struct Case {
        const char* label;
        Field origin;
        Field host;
        // The expected return value. Port 75535 exceeds the limit of 65535, so that row is refused
        // although both sides carry the same text.
        bool refused;
    } table[] = {
        {"same", "http://192.168.1.5:9999", "192.168.1.5:9999", false},
        {"case_of_scheme_and_host", "HTTP://LocalHost:9999", "localhost:9999", false},
        {"default_port_in_origin", "http://example.lan", "example.lan:80", false},
        {"default_port_in_host", "http://example.lan:80", "example.lan", false},
        {"empty_port_is_default", "http://example.lan:", "example.lan", false},
        {"ipv6", "http://[::1]:9999", "[::1]:9999", false},
        {"ipv6_other_port", "http://[::1]:9998", "[::1]:9999", true},
        {"port_80_against_9999", "http://example.lan", "example.lan:9999", true},
        {"leading_zero_port_same_number", "http://example.lan:09999", "example.lan:9999", false},
        {"other_host", "http://evil.example:9999", "192.168.1.5:9999", true},
        {"host_suffix", "http://a.localhost:9999", "localhost:9999", true},
        {"https", "https://localhost:9999", "localhost:9999", true},
        {"null", "null", "localhost:9999", true},
        {"empty", "", "localhost:9999", true},
        {"scheme_only", "http://", "localhost:9999", true},
        {"with_path", "http://localhost:9999/", "localhost:9999", true},
        {"with_userinfo", "http://x@localhost:9999", "localhost:9999", true},
        {"port_out_of_range", "http://localhost:75535", "localhost:75535", true},
        {"no_host_field", "http://localhost:9999", std::nullopt, true},
        {"malformed_host_field", "http://localhost:9999", "localhost:99x", true},
    };
    for (const auto& c : table) {
        // The second call passes "same-origin", the value that would let a request without Origin
        // through, so the refused rows show that it cannot outweigh a bad Origin.
        EXPECT_EQ(vandrel::api::IsCrossSite(c.origin, c.host, std::nullopt), c.refused) << c.label;
        // Sec-Fetch-Site counts only without Origin.
        EXPECT_EQ(vandrel::api::IsCrossSite(c.origin, c.host, "same-origin"), c.refused) << c.label;
    }
}

// With no Origin to compare, "cross-site" in either spelling refuses the request, while
// "same-site", "none" and an absent field let it pass.
TEST(CrossSite, FetchSiteWithoutOrigin) {
    struct Case {
        Field fetchSite;
        bool refused;
    } table[] = {
        {std::nullopt, false}, {"same-origin", false}, {"same-site", false},
        {"none", false},       {"cross-site", true},   {"Cross-Site", true},
    };
    for (const auto& c : table)
        EXPECT_EQ(vandrel::api::IsCrossSite(std::nullopt, "localhost:9999", c.fetchSite), c.refused)
            << c.fetchSite.value_or("(absent)");
    // No field at all is let through. That differs from the no_host_field row above, where an
    // Origin is present but has nothing to match.
    EXPECT_FALSE(vandrel::api::IsCrossSite(std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
