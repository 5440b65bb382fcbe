// The host's own names: what the host itself calls it, never empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "common/ascii.hpp"
#include "platform/host_name.hpp"

namespace vandrel::platform {
namespace {

TEST(HostNames, AreWhatTheHostCallsItself) {
    std::error_code ec;
    std::vector<std::string> names = HostNames(ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_FALSE(names.empty());
    for (const auto& n : names) {
        EXPECT_FALSE(n.empty());
        EXPECT_EQ(n.find('\0'), std::string::npos);
    }
#ifdef _WIN32
    // The NetBIOS name is the DNS host name cut to 15 characters, in capitals.
    if (const char* netbios = std::getenv("COMPUTERNAME")) {
        EXPECT_TRUE(common::EqualsIgnoreCase(names.front().substr(0, 15), netbios)) << names.front() << " " << netbios;
    }
#else
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(names.front(), u.nodename);
#endif
}

}  // namespace
}  // namespace vandrel::platform
