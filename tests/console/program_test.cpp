// A program's exit neither loses what it printed last nor, when its console
// takes nothing, waits for a reader for ever. (The server whose console takes
// nothing is a case of the suite of the real program, tests/remote.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "platform/testing.hpp"
#include "support/harness.hpp"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

struct Exit {
    std::optional<int> status;
    std::string out, err;
};

Exit runHelper(int lines, platform::testing::Pipe* unread) {
    const std::string dir = MakeTempDir("vandrel-console-exit");
    platform::testing::ChildLaunch launch;
    launch.program = VANDREL_CONSOLE_EXIT_HELPER;
    launch.argv = {launch.program, std::to_string(lines)};
    launch.env = platform::testing::EnvironmentEntries();
    launch.stdoutPath = dir + "/out";
    launch.stderrPath = dir + "/err";
    launch.stdoutPipe = unread;
    std::error_code ec;
    auto child = platform::testing::Child::Start(launch, ec);
    if (unread) unread->CloseWriteEnd();
    Exit e;
    if (ec) {
        ADD_FAILURE() << "start: " << ec.message();
        return e;
    }
    // Only a hang takes this long.
    e.status = child.Wait(60s);
    e.out = ReadFile(dir + "/out");
    e.err = ReadFile(dir + "/err");
    std::error_code gone;
    std::filesystem::remove_all(dir, gone);
    return e;
}

TEST(UnreadConsole, ExitWritesWhatWasPrintedLast) {
    Exit e = runHelper(3, nullptr);
    EXPECT_EQ(e.status, std::optional<int>(0));
    const std::string pad(100, 'x');
    EXPECT_EQ(e.out, "line 0 " + pad + "\nline 1 " + pad + "\nline 2 " + pad + "\n");
    EXPECT_EQ(e.err, "last\n");
}

TEST(UnreadConsole, ExitDoesNotWaitForAReaderForEver) {
    platform::testing::Pipe unread;
    ASSERT_TRUE(unread.IsOpen());
    // Far more than the pipe holds.
    Exit e = runHelper(20000, &unread);
    EXPECT_EQ(e.status, std::optional<int>(0)) << "the exit waited on the console without end";
    // What the pipe took is whole lines in order, counts of dropped ones
    // between them, up to where the exit stopped waiting.
    std::string got;
    while (!unread.Ended()) got += unread.Read(10s);
    const std::regex line(R"(line (\d+) x{100}|\d+ lines? dropped while output was blocked)");
    int previous = -1, lines = 0;
    for (std::size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos; at = end + 1) {
        std::smatch m;
        const std::string text = got.substr(at, end - at);
        ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 120);
        if (!m[1].matched) continue;
        EXPECT_GT(std::stoi(m[1]), previous);
        previous = std::stoi(m[1]);
        ++lines;
    }
    EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace vandrel::test
