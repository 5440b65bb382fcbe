#include <gtest/gtest.h>

#include "platform/port.hpp"
#include "platform/process.hpp"

namespace vandrel::platform {
namespace {

TEST(ListenerReuseTest, OnlyWindowsClaimsPortsExclusively) {
    EXPECT_EQ(ListenerReuseFor("windows"), ListenerReuse::exclusiveAddressUse);
    for (auto os : {"linux", "darwin", "freebsd", "unknown"})
        EXPECT_EQ(ListenerReuseFor(os), ListenerReuse::reuseAddress) << os;
}

TEST(WindowsPathTest, AbsoluteOnlyWithDriveAndSlashOrShare) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:\\Windows", true},
        {"c:/x", true},
        {"\\\\server\\share", true},
        {"//server/share", true},
        {"\\\\?\\C:\\x", true},
        {"C:", false},
        {"C:x", false},
        {"\\Windows", false},
        {"x\\y", false},
        {".\\x", false},
        {"", false},
        {"1:\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAbsoluteWindowsPath(c.path), c.absolute) << c.path;
}

TEST(WindowsSearchTest, CandidatesInOrder) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        const char* path;
        const char* pathExt;
        V want;
    } cases[] = {
        // Directories in order, each with every extension; default extensions.
        {"cmd", "C:\\W;D:\\T\\", "",
         V{"C:\\W\\cmd.COM", "C:\\W\\cmd.EXE", "C:\\W\\cmd.BAT", "C:\\W\\cmd.CMD", "D:\\T\\cmd.COM", "D:\\T\\cmd.EXE",
           "D:\\T\\cmd.BAT", "D:\\T\\cmd.CMD"}},
        // The working directory never: empty, ".", relative and drive-relative elements are skipped.
        {"cmd", ";.;bin;C:rel;\\root;C:\\W", ".EXE", V{"C:\\W\\cmd.EXE"}},
        // Quotes are stripped and keep a ";" inside them.
        {"x", "\"C:\\Program Files\\a;b\";C:\\W", ".EXE", V{"C:\\Program Files\\a;b\\x.EXE", "C:\\W\\x.EXE"}},
        // A name that already has an executable extension is tried as it stands first.
        {"cmd.exe", "C:\\W", ".COM;.EXE", V{"C:\\W\\cmd.exe", "C:\\W\\cmd.exe.COM", "C:\\W\\cmd.exe.EXE"}},
        // Any other extension is never started as it stands.
        {"notes.txt", "C:\\W", ".EXE", V{"C:\\W\\notes.txt.EXE"}},
        // PATHEXT elements without a dot are ignored, and so is its case.
        {"x", "C:\\W", "EXE;;.cmd", V{"C:\\W\\x.cmd"}},
        // A name with a separator: only when absolute, and the search path is not used.
        {"C:\\Tools\\cmd", "C:\\W", ".EXE", V{"C:\\Tools\\cmd.EXE"}},
        {".\\cmd", "C:\\W", ".EXE", V{}},
        {"sub/cmd", "C:\\W", ".EXE", V{}},
        {"C:cmd", "C:\\W", ".EXE", V{}},
        {"", "C:\\W", ".EXE", V{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsSearchCandidates(c.name, c.path, c.pathExt), c.want) << c.name << " in " << c.path;
}

TEST(QuoteCommandLineTest, SplitsBackIntoTheArguments) {
    using V = std::vector<std::string>;
    const struct {
        V argv;
        const char* line;
    } cases[] = {
        {V{"cmd", "/c", "start", "http://localhost:9999"}, "cmd /c start http://localhost:9999"},
        {V{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
        {V{"p", ""}, "p \"\""},
        {V{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        // Backslashes are literal unless a quote follows them.
        {V{"p", "C:\\dir\\"}, "p C:\\dir\\"},
        {V{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
        {V{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
        {V{"p", "tab\there"}, "p \"tab\there\""},
        {V{"p", "照片 二"}, "p \"照片 二\""},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(QuoteCommandLine(c.argv, ec), c.line);
        EXPECT_FALSE(ec);
    }
}

TEST(QuoteCommandLineTest, RefusesWhatCannotBeCarried) {
    using V = std::vector<std::string>;
    for (const V& argv : {V{}, V{"p\"q", "x"}, V{"p", std::string("a\0b", 3)}}) {
        std::error_code ec;
        EXPECT_EQ(QuoteCommandLine(argv, ec), "");
        EXPECT_EQ(ec, std::errc::invalid_argument);
    }
}

}  // namespace
}  // namespace vandrel::platform
