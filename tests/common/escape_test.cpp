/*
 * Checks that EscapePath percent-encodes UTF-8 byte by byte, yet leaves separators such as /
 * alone.
 */
#include <gtest/gtest.h>

#include "common/escape.hpp"

namespace vandrel::common {
namespace {

TEST(Escape, Path) {
    EXPECT_EQ(EscapePath("/a b/\u00e9?#%"), "/a%20b/%C3%A9%3F%23%25");
    EXPECT_EQ(EscapePath("/-_.~$&+,/:;=@"), "/-_.~$&+,/:;=@");
}

}  // namespace
}  // namespace vandrel::common
