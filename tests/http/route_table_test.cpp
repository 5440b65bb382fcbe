/*
 * Checks how a request finds its route, in two separate steps. One test fills a route table and
 * looks up method and path pairs, asking about a trailing slash only where the lookup finds
 * nothing. The other splits raw request targets into a decoded path and a query left as it was
 * sent.
 */
#include <gtest/gtest.h>

#include "http/route_table.hpp"
#include "http/url.hpp"

namespace vandrel::http {
namespace {

TEST(RouteTable, MatchesLiteralsAndMounts) {
    RouteTable t;
    t.Add("GET", "/", Route{}, false);
    t.Add("GET", "/api/getLocalUrls", Route{}, false);
    // The true makes this a mount: /data/ and what lies below it match, /data alone only earns a
    // redirect, and /database gets neither.
    t.Add("GET", "/data", Route{}, true);
    struct Case {
        const char* method;
        const char* path;
        bool found;
        bool redirect;
    } cases[] = {
        {"GET", "/", true, false},
        {"GET", "/api/getLocalUrls", true, false},
        {"GET", "/api/getLocalUrls/", false, true},
        {"GET", "/API/getLocalUrls", false, false},
        {"GET", "//api/getLocalUrls", false, false},
        {"HEAD", "/api/getLocalUrls", false, false},
        {"GET", "/data/", true, false},
        {"GET", "/data/a/b/", true, false},
        {"GET", "/data", false, true},
        {"GET", "/database", false, false},
        {"POST", "/data/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.Find(c.method, c.path) != nullptr, c.found) << c.method << " " << c.path;
        if (!c.found) {
            EXPECT_EQ(t.TrailingSlashMatch(c.method, c.path), c.redirect) << c.method << " " << c.path;
        }
    }
}

// Decoding does not tidy the path: /%2e%2E/x becomes /../x, and a plus sign stays a plus.
TEST(Url, SplitTarget) {
    struct Case {
        const char* target;
        bool ok;
        const char* path;
        const char* query;
    } cases[] = {
        {"/a%20b?x=1&y", true, "/a b", "x=1&y"},
        {"/a+b", true, "/a+b", ""},
        {"/%2e%2E/x", true, "/../x", ""},
        {"/a%0Ab", true, "/a\nb", ""},
        {"/a%zz", false, "", ""},
        {"/a%4", false, "", ""},
        {"http://host:1/p?q", true, "/p", "q"},
        {"http://host", true, "/", ""},
        {"http://host?a=%41", true, "/", "a=%41"},
        {"relative", false, "", ""},
        {"*", true, "*", ""},
    };
    for (const auto& c : cases) {
        auto got = SplitRequestTarget(c.target);
        ASSERT_EQ(got.has_value(), c.ok) << c.target;
        if (!got) continue;
        EXPECT_EQ(got->path, c.path) << c.target;
        EXPECT_EQ(got->rawQuery, c.query) << c.target;
    }
    // Needs its own check with an explicit length of 2, since a C string in the table would end at
    // the zero byte.
    EXPECT_EQ(SplitRequestTarget("/%00")->path, std::string("/\0", 2));
}

}  // namespace
}  // namespace vandrel::http
