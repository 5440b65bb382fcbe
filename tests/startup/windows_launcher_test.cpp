// The launcher on Windows: cmd from the search path, with the three
// arguments /c, start and the URL, and never a cmd of the working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "console/console.hpp"
#include "platform/testing.hpp"
#include "startup/internal.hpp"
#include "support/helpers.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::startup {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets an environment variable for the test's life. Read and set through the
// C runtime alike, so the value comes back in the code page it left in; one
// that was not set is removed again, as Windows does with an empty value.
class EnvVar {
public:
    EnvVar(std::string name, const std::string& value) : name_(std::move(name)), saved_(test::EnvValue(name_.c_str())) {
        platform::testing::SetEnvironmentValue(name_, value);
    }
    ~EnvVar() { platform::testing::SetEnvironmentValue(name_, saved_); }

private:
    std::string name_;
    std::string saved_;
};

// Collects what is written to standard output (descriptor 1) meanwhile.
class StdoutCapture {
public:
    explicit StdoutCapture(fs::path file) : file_(std::move(file)), redirect_(std::in_place, file_.string()) {}
    std::string Finish() {
        // The line goes out on the console's own thread.
        (void)console::Drain(std::chrono::seconds(10));
        redirect_.reset();
        return readAll(file_);
    }

private:
    fs::path file_;
    std::optional<platform::testing::StdoutToFile> redirect_;
};

class WindowsLauncherTest : public testing::Test {
protected:
    void SetUp() override {
        // Saved first, so TearDown can always go back.
        savedCwd_ = fs::current_path();
        // A fresh folder each time: a started cmd may outlive a test, and
        // with it a folder it keeps from being removed.
        tmp_ = test::NewTempDir("vandrel-launcher-");
        for (const char* d : {"bin", "empty", "work"}) fs::create_directories(tmp_ / d);
        // The stand-in cmd is built beside this test.
        const fs::path standIn = platform::testing::ProgramPath().parent_path() / "cmd.exe";
        fs::copy_file(standIn, tmp_ / "bin" / "cmd.exe");
        fs::copy_file(standIn, tmp_ / "work" / "cmd.exe");
        fs::current_path(tmp_ / "work");
    }
    void TearDown() override {
        std::error_code ec;
        if (!savedCwd_.empty()) fs::current_path(savedCwd_, ec);
        EXPECT_FALSE(ec) << "cannot go back to " << savedCwd_ << ": " << ec.message();
        if (tmp_.empty()) return;
        // The started cmd (working in the folder) may take a moment to end.
        test::WaitUntil([&] { return fs::remove_all(tmp_, ec), !ec; }, std::chrono::seconds(5));
    }

    fs::path tmp_;
    fs::path savedCwd_;
};

TEST_F(WindowsLauncherTest, StartsCmdFromTheSearchPathWithThreeArguments) {
    const fs::path record = tmp_ / "record";
    EnvVar recordTo("VANDREL_ARGS_RECORD", record.string());
    EnvVar path("PATH", ".;" + (tmp_ / "bin").string());
    StdoutCapture out(tmp_ / "stdout");
    std::error_code ec = detail::OpenUrlOn("windows", 9999);
    EXPECT_EQ(out.Finish(), "exec commad :[cmd /c start http://localhost:9999]\n");
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(record); }));
    EXPECT_EQ(readAll(record), "/c\nstart\nhttp://localhost:9999\nstdout ok\n");
}

TEST_F(WindowsLauncherTest, NeverTheWorkingDirectorysCmd) {
    const fs::path record = tmp_ / "record";
    EnvVar recordTo("VANDREL_ARGS_RECORD", record.string());
    EnvVar path("PATH", (tmp_ / "empty").string());
    StdoutCapture out(tmp_ / "stdout");
    std::error_code ec = detail::OpenUrlOn("windows", 9999);
    EXPECT_EQ(out.Finish(), "exec commad :[cmd /c start http://localhost:9999]\n");
    EXPECT_TRUE(ec);
    // Nothing marks a start that did not happen: this is the time a cmd that
    // was started after all would take to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace vandrel::startup
