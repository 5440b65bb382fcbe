/*
 * Checks by table that a name is reserved when the part before its first dot, less trailing
 * spaces, is a device name in any case.
 */
#include <gtest/gtest.h>

#include "platform/device_names.hpp"

namespace vandrel::platform {
namespace {

TEST(ReservedDeviceStemTest, Table) {
    // COM and LPT need exactly one digit from 1 to 9; superscripts count too (C2 B9 is ¹, C2 B3 is
    // ³), but C2 B4 is an accent.
    const std::pair<const char*, bool> cases[] = {
        {"CON", true},         {"con", true},          {"Nul", true},
        {"PRN", true},         {"aux", true},          {"COM1", true},
        {"lpt9", true},        {"com\xC2\xB9", true},  // COM¹
        {"LPT\xC2\xB3", true}, {"CON.txt", true},      {"nul.tar.gz", true},
        {"CON ", true},        {"CON  .txt", true},    {"CON.", true},
        {"COM0", false},       {"LPT10", false},       {"COM", false},
        {"CONX", false},       {"console", false},     {" CON", false},
        {"xCON", false},       {"a.CON", false},       {"", false},
        {".", false},          {"COM\xC2\xB4", false}, {"\xE7\x85\xA7\xE7\x89\x87", false},  // 照片
    };
    for (const auto& [name, reserved] : cases) EXPECT_EQ(ReservedDeviceStem(name), reserved) << '"' << name << '"';
}

}  // namespace
}  // namespace vandrel::platform
