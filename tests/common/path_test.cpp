/*
 * Runs tables of paths through three functions and compares the results as exact text. FileJoin
 * and Clean take both kinds of slash as separators, answer with forward slashes and know drives
 * and host/share volumes. CleanSlash knows the forward slash alone and has no volumes, so C:/x/..
 * shrinks to C: there. The rows share no state, and a failing one prints its input.
 */
#include <gtest/gtest.h>

#include "common/path.hpp"

namespace vandrel::common {
namespace {

struct JoinCase {
    std::vector<std::string> elems;
    std::string want;
};

// Quotes each element so that empty ones stay visible in a failure: an empty string and a print as
// {"" "a" }.
std::string show(const std::vector<std::string>& elems) {
    std::string s = "{";
    for (const auto& e : elems) s += "\"" + e + "\" ";
    return s + "}";
}

// Empty elements are skipped, and dot-dot is resolved across element borders: a with ../../b gives
// ../b, while /a with ../../b stops at the root and gives /b. A bare drive takes no slash, since
// C:f and C:/f are different paths.
TEST(FileJoinTest, Table) {
    const JoinCase cases[] = {
        {{"\\", "static", "css"}, "/static/css"},
        {{"\\", "data"}, "/data"},
        {{"/", "data"}, "/data"},
        {{"dist", "index.html"}, "dist/index.html"},
        {{"D:/tools", "data"}, "D:/tools/data"},
        {{"D:\\tools", "data"}, "D:/tools/data"},
        {{"D:/tools/", "/data/"}, "D:/tools/data"},
        {{"E:\\work\\", "\\\\data"}, "E:/work/data"},
        {{"a", "..", "b"}, "b"},
        {{"", ""}, ""},
        {{}, ""},
        {{"", "a"}, "a"},
        {{"a", "", "b"}, "a/b"},
        {{"a/", "/b"}, "a/b"},                         // a later element never makes the path absolute
        {{"a\\", "\\\\host\\share"}, "a/host/share"},  // nor a network path
        {{"\\\\host\\share", "data"}, "//host/share/data"},
        {{"//host/share/", "..", "x"}, "//host/share/x"},
        {{"C:", "f"}, "C:f"},
        {{"C:", "\\f"}, "C:/f"},
        {{"C:", ""}, "C:."},
        {{"a", "../../b"}, "../b"},
        {{"/a", "../../b"}, "/b"},
        {{"a\\b", "..\\c"}, "a/c"},
        {{"/home/u/vandrel", "data"}, "/home/u/vandrel/data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileJoin(c.elems), c.want) << "case " << show(c.elems);
    }
    // The same function called with a braced list in place of a vector, including an empty one.
    EXPECT_EQ(FileJoin({"\\", "static", "css"}), "/static/css");
    EXPECT_EQ(FileJoin({}), "");
}

// Dot-dot cancels the name before it; what is left over stays in a relative path and is dropped at
// a root. In a/../../b the first one removes a and the second remains, giving ../b. A volume is
// never eaten, so climbing out of //host/share ends at its root.
TEST(CleanTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {".", "."},
        {"a//b", "a/b"},
        {"a\\\\b\\", "a/b"},
        {"a/./b/.", "a/b"},
        {"/../a", "/a"},
        {"\\..\\a", "/a"},
        {"../../a", "../../a"},
        {"a/../../b", "../b"},
        {"a/..", "."},
        {"/", "/"},
        {"\\", "/"},
        {"C:", "C:."},
        {"C:\\", "C:/"},
        {"C:\\..", "C:/"},
        {"C:..\\a", "C:../a"},
        {"c:a/b/../c", "c:a/c"},
        {"\\\\host\\share", "//host/share"},
        {"\\\\host\\share\\..\\..", "//host/share/"},
        {"//host", "/host"},  // a host without a share is no volume
        {"///host/share", "/host/share"},
        {"a/../c:x", "./c:x"},  // must not turn into a drive
        {"1:/x", "1:/x"},       // only letters name drives
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << "case \"" << in << "\"";
}

// In a/b/../../.. two steps cancel b and a and the third is kept, giving the dot-dot alone.
TEST(CleanSlashTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {"/", "/"},
        {"//a//b/", "/a/b"},
        {"/../x", "/x"},
        {"a/..", "."},
        {"../a/..", ".."},
        {"a/b/../../..", ".."},
        {"/static/./css/../js/app.js", "/static/js/app.js"},
        {"a\\..\\b", "a\\..\\b"},  // backslashes are ordinary characters here
        {"C:/x/..", "C:"},
        {"//host/share/..", "/host"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(CleanSlash(in), want) << "case \"" << in << "\"";
}

}  // namespace
}  // namespace vandrel::common
