/*
 * Checks which of a host's addresses are listed and in what order. Most rules are tested on
 * made-up address lists passed to the grouping function, and failure handling with an enumerator
 * that reports an error. The last test builds real interfaces in a network namespace, runs a
 * helper program inside it and compares its output; it is skipped where the host does not allow
 * this.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>

#include "platform/testing.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {
namespace {

using platform::InterfaceAddress;

// Builds an IPv4 entry of four bytes; passing false for `netmask` gives an interface address
// without one, which the grouping must leave out.
InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool netmask = true) {
    return {{a, b, c, d}, netmask};
}

InterfaceAddress v6(std::array<std::uint8_t, 16> bytes) { return {{bytes.begin(), bytes.end()}, true}; }

// The IPv4-mapped form of IPv6: ten zero bytes, two 0xff bytes, then the four IPv4 bytes. It must
// be treated as the IPv4 address it carries.
InterfaceAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d});
}

struct GroupCase {
    const char* name;
    std::vector<InterfaceAddress> addrs;
    std::vector<std::string> want;
};

TEST(GroupLocalIpsTest, Table) {
    const GroupCase cases[] = {
        {"three_groups",
         {v4(192, 168, 0, 5), v4(10, 0, 0, 2), v4(192, 168, 1, 7)},
         {"192.168.1.7", "192.168.0.5", "10.0.0.2"}},
        {"final_dot_matters",
         {v4(10, 0, 0, 2), v4(192, 168, 10, 5), v4(192, 168, 100, 2), v4(192, 168, 11, 1), v4(192, 168, 1, 20)},
         {"192.168.1.20", "192.168.10.5", "192.168.100.2", "192.168.11.1", "10.0.0.2"}},
        {"pattern_anywhere",
         {v4(10, 0, 0, 2), v4(10, 192, 168, 5), v4(10, 192, 168, 1), v4(10, 20, 192, 168)},
         {"10.192.168.5", "10.192.168.1", "10.0.0.2", "10.20.192.168"}},
        {"loopback_and_ipv6_only",
         {v4(127, 0, 0, 1), v4(127, 5, 6, 7), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
          v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
          v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0xa8, 1, 7}), mapped(127, 0, 0, 1)},
         {}},
        {"link_local_last", {v4(169, 254, 10, 20), v4(192, 168, 0, 9)}, {"192.168.0.9", "169.254.10.20"}},
        {"duplicates_kept",
         {v4(10, 0, 0, 2), v4(192, 168, 1, 7), v4(10, 0, 0, 2), v4(192, 168, 1, 7)},
         {"192.168.1.7", "192.168.1.7", "10.0.0.2", "10.0.0.2"}},
        {"mapped_written_as_ipv4", {mapped(10, 1, 2, 3), mapped(192, 168, 1, 4)}, {"192.168.1.4", "10.1.2.3"}},
        {"without_netmask_skipped", {v4(192, 168, 1, 8, false), v4(10, 0, 0, 1)}, {"10.0.0.1"}},
        {"no_leading_zeros", {v4(0, 0, 0, 0), v4(255, 255, 255, 255)}, {"0.0.0.0", "255.255.255.255"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::GroupLocalIps(c.addrs), c.want) << c.name;
}

TEST(LocalIpsTest, FailedEnumerationIsAnErrorValue) {
    // What the host reported before failing is not used.
    const detail::Enumerator failing = [](std::error_code& ec) {
        // Sets the error and still returns an address, so the empty result below shows that a
        // partial list is dropped.
        ec = std::make_error_code(std::errc::permission_denied);
        return std::vector<InterfaceAddress>{v4(10, 0, 0, 1)};
    };
    std::error_code ec;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(detail::LocalIpsWith(failing, ec).empty());
    // The failure is reported through the error code alone; nothing may be printed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ec, std::errc::permission_denied);

    const detail::Enumerator working = [](std::error_code&) {
        return std::vector<InterfaceAddress>{v4(10, 0, 0, 1), v4(192, 168, 1, 2)};
    };
    // `ec` still holds the earlier error and this enumerator never touches it, so the check that
    // follows proves that LocalIpsWith clears it.
    EXPECT_EQ(detail::LocalIpsWith(working, ec), (std::vector<std::string>{"192.168.1.2", "10.0.0.1"}));
    EXPECT_FALSE(ec);
}

// The real host's interfaces are set up in a Linux network namespace, which
// needs the ip command, a POSIX shell and root; Windows has none of them.

// Runs a command line made only of our own fixed words; true on status 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A network namespace of our own, always deleted.
class Namespace {
public:
    Namespace() {
        std::random_device rd;
        // The process id and a random number keep test runs side by side from choosing the same
        // name.
        name_ =
            "vandrel-startup-" + std::to_string(platform::testing::ProcessId()) + "-" + std::to_string(rd() % 100000);
        // Remembers whether the command succeeded, so the destructor deletes only a namespace that
        // this object created.
        made_ = run("ip netns add " + name_);
    }
    ~Namespace() {
        if (made_) run("ip netns delete " + name_);
    }
    // A copy would delete the same namespace a second time.
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    bool Made() const { return made_; }
    bool Ip(const std::string& args) const { return run("ip -n " + name_ + " " + args); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

// The namespace object lives on the stack, so it is deleted on each way out, including a skip or
// failed assertion halfway through.
TEST(GetLocalIpsTest, RealInterfacesInANamespace) {
    if (!platform::testing::IsSuperUser()) GTEST_SKIP() << "network namespaces need root";
    Namespace ns;
    if (!ns.Made()) GTEST_SKIP() << "network namespaces are not allowed here";
    ASSERT_TRUE(ns.Ip("link set lo up"));
    // One address for each interface, in order of creation. The last repeats the second on another
    // interface to show that duplicates survive.
    const char* addrs[] = {"192.168.0.5/24",  "10.0.0.2/8",       "192.168.1.7/24",
                           "10.192.168.5/16", "169.254.10.20/16", "10.0.0.2/8"};
    for (int i = 0; i < 6; ++i) {
        std::string dev = "vd" + std::to_string(i);
        // A bridge without ports serves where the host has no dummy driver.
        if (!ns.Ip("link add " + dev + " type dummy") && !ns.Ip("link add " + dev + " type bridge"))
            GTEST_SKIP() << "no dummy or bridge interfaces here";
        ASSERT_TRUE(ns.Ip("addr add " + std::string(addrs[i]) + " dev " + dev));
        ASSERT_TRUE(ns.Ip("link set " + dev + " up"));
    }

    // Standard error is merged into the output, so an error from the ip command shows up in the
    // failure message.
    std::FILE* out = ::popen(("ip netns exec " + ns.Name() + " " VANDREL_LOCAL_IPS_HELPER " 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    // The helper returns 1 when enumeration fails, so a status of 0 means that it ran and reported
    // no error.
    int status = ::pclose(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "192.168.1.7\n192.168.0.5\n10.192.168.5\n10.0.0.2\n169.254.10.20\n10.0.0.2\n");
}

}  // namespace
}  // namespace vandrel::startup
