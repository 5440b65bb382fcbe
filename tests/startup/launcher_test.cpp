/*
 * Drives the URL launcher against shell scripts that stand in for the opening command, on a PATH
 * the fixture controls. Two channels carry the evidence: StdoutCapture holds the line the launcher
 * prints, and the script leaves a record file with its arguments and what it inherited. The
 * command runs as a separate process, so a test polls for that record before reading it. PATH and
 * the working directory belong to the whole process, so SetUp saves both and TearDown puts them
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "console/console.hpp"
#include "platform/testing.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"
#include "startup/temp_dir.hpp"
#include "support/env.hpp"
#include "support/helpers.hpp"

namespace vandrel::startup {
namespace {

namespace fs = std::filesystem;
using startup_test::ReadFile;
using startup_test::TempDir;
using startup_test::WriteFile;
using test::WaitUntil;

// Collects what is written to standard output (descriptor 1) meanwhile.
class StdoutCapture {
public:
    // redirect_ is built from file_, which holds the path by then only because it is declared, and
    // so initialised, first.
    explicit StdoutCapture(std::string file) : file_(std::move(file)), redirect_(std::in_place, file_) {}
    std::string Finish() {
        // The line goes out on the console's own thread.
        (void)console::Drain(std::chrono::seconds(10));
        redirect_.reset();
        return ReadFile(file_);
    }

private:
    std::string file_;
    std::optional<platform::testing::StdoutToFile> redirect_;
};

// Children of this process that have ended but were not reaped.
int zombieChildren() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(e.path().string() + "/stat");
        // The program name sits in parentheses and may hold spaces or a ')' of its own, so parsing
        // starts after the last one: "412 (a) b) Z 400" leaves " Z 400", state Z and parent 400. A
        // process that ended since the listing gives an empty text and is skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && state == 'Z' &&
            ppid == platform::testing::ProcessId())
            ++n;
    }
    return n;
}

class LauncherTest : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        savedCwd_ = fs::current_path();
        fs::create_directory(tmp_ / "bin");
        fs::create_directory(tmp_ / "empty");
        fs::create_directory(tmp_ / "work");
        // Holds a descriptor without close-on-exec that the child must not get.
        WriteFile(tmp_ / "probe-marker", "");
        probe_.emplace(tmp_ / "probe-marker");
    }
    void TearDown() override {
        probe_.reset();
        test::SetEnv("PATH", savedPath_);
        fs::current_path(savedCwd_);
    }

    // A stand-in for the opening command that writes its arguments and what
    // it inherited to `record`, then renames it into place.
    void standIn(const std::string& file, const std::string& record) {
        WriteFile(file,
                  "#!/bin/sh\n"
                  "PATH=/usr/bin:/bin\n"
                  "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                  "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                  "for f in /proc/$$/fd/*; do\n"
                  "  case \"$(readlink \"$f\")\" in *probe-marker) fds=\"$fds inherited\";; esac\n"
                  "done\n"
                  "{\n"
                  "  echo \"$#\"\n"
                  "  for a in \"$@\"; do echo \"$a\"; done\n"
                  "  echo \"$fds\"\n"
                  "  if [ \"$sid\" = \"$$\" ]; then echo own-session; else echo shared-session; fi\n"
                  "} > '" +
                      record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n",
                  0755);
    }

    TempDir tmp_;
    std::string savedPath_;
    fs::path savedCwd_;
    std::optional<platform::testing::InheritableFile> probe_;
};

struct OsCase {
    const char* os;
    std::int64_t port;
    const char* program;
    std::string line;
    std::string args;  // count, then one argument a line
};

TEST_F(LauncherTest, CommandLinePerSystem) {
    const OsCase cases[] = {
        {"linux", 8080, "xdg-open", "exec commad :[xdg-open http://localhost:8080]\n", "1\nhttp://localhost:8080\n"},
        {"darwin", 8080, "open", "exec commad :[open http://localhost:8080]\n", "1\nhttp://localhost:8080\n"},
        {"windows", 9999, "cmd", "exec commad :[cmd /c start http://localhost:9999]\n",
         "3\n/c\nstart\nhttp://localhost:9999\n"},
    };
    test::SetEnv("PATH", tmp_.Root() + "/bin");
    for (const auto& c : cases) {
        // One record per program, so that a file left by an earlier case cannot end this case's
        // wait.
        std::string record = tmp_ / (std::string("record-") + c.program);
        standIn(tmp_ / ("bin/" + std::string(c.program)), record);
        StdoutCapture out(tmp_ / "stdout");
        std::error_code ec = detail::OpenUrlOn(c.os, c.port);
        // Finish runs before the other checks, so their failure messages go to the real output and
        // not into the captured file.
        EXPECT_EQ(out.Finish(), c.line) << c.os;
        EXPECT_FALSE(ec) << c.os << ": " << ec.message();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); })) << c.os << ": the stand-in never ran";
        EXPECT_EQ(ReadFile(record), c.args + "/dev/null\n/dev/null\n/dev/null\nown-session\n") << c.os;
    }
}

TEST_F(LauncherTest, OpenUrlUsesConfiguredPortAndLeavesNoZombie) {
    config::Init({10001, "data"});
    test::SetEnv("PATH", "/nonexistent:" + tmp_.Root() + "/bin");
    std::string record = tmp_ / "record";
    standIn(tmp_ / "bin/xdg-open", record);

    StdoutCapture out(tmp_ / "stdout");
    std::error_code ec = OpenUrl();
    EXPECT_EQ(out.Finish(), "exec commad :[xdg-open http://localhost:10001]\n");
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }));
    EXPECT_EQ(ReadFile(record), "1\nhttp://localhost:10001\n/dev/null\n/dev/null\n/dev/null\nown-session\n");
    // Polled as well, since the record appears while the script is still running and it can be
    // reaped only after it ends.
    EXPECT_TRUE(WaitUntil([] { return zombieChildren() == 0; })) << "the ended command was never reaped";
}

TEST_F(LauncherTest, MissingCommandStillPrintsTheLineAndNeverRunsTheWorkingDirectory) {
    // Empty, "." and relative elements would all lead to the working
    // directory, where a program of the same name waits.
    std::string decoy = tmp_ / "decoy-ran";
    standIn(tmp_ / "work/xdg-open", decoy);
    fs::current_path(tmp_ / "work");
    // The last two lists also hold a real folder without the command, so the search has a proper
    // place to look and must still fail.
    const std::string paths[] = {"", ":", ".", "::" + tmp_.Root() + "/empty", tmp_.Root() + "/empty:.:work:"};
    for (const std::string& path : paths) {
        test::SetEnv("PATH", path);
        StdoutCapture out(tmp_ / "stdout");
        std::error_code ec = detail::OpenUrlOn("linux", 8080);
        EXPECT_EQ(out.Finish(), "exec commad :[xdg-open http://localhost:8080]\n") << "PATH=" << path;
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << "PATH=" << path;
        // Nothing was started at all, so there is nothing to wait for.
        EXPECT_FALSE(fs::exists(decoy)) << "PATH=" << path;
    }
}

TEST_F(LauncherTest, SystemWithoutCommandPrintsAndStartsNothing) {
    standIn(tmp_ / "bin/xdg-open", tmp_ / "record");
    test::SetEnv("PATH", tmp_.Root() + "/bin");
    StdoutCapture out(tmp_ / "stdout");
    // A usable xdg-open is on PATH here, so falling back to the Linux command would show in the
    // output.
    std::error_code ec = detail::OpenUrlOn("plan9", 8080);
    EXPECT_EQ(out.Finish(), "");
    EXPECT_EQ(ec, Errc::noOpenCommand);
    EXPECT_FALSE(fs::exists(tmp_ / "record"));
}

}  // namespace
}  // namespace vandrel::startup
