// The double-quoted form of texts in messages and in the access log.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/text.hpp"

namespace vandrel::common {
namespace {

TEST(QuoteTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable non-ASCII stays
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600
        {"\xc2\x85", R"("\u0085")"},                                   // C1 control
        {"\xc2\xa0", R"("\u00a0")"},                                   // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},                               // zero-width space
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xee\x80\x80", R"("\ue000")"},  // private use
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xff", R"("\xff")"},
        {"a\xc3", R"("a\xc3")"},                        // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate half
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
        // Request paths as the access log shows them.
        {"/api/getLocalUrls", R"("/api/getLocalUrls")"},
        {"/\xff\xfe", R"("/\xff\xfe")"},
        {"/\u2028", R"("/\u2028")"},  // a line separator never splits a log line
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << "input of " << in.size() << " bytes";
}

}  // namespace
}  // namespace vandrel::common
