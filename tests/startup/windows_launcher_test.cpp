// The launcher on Windows: cmd from the search path, with the three
// arguments /c, start and the URL, and never a cmd of the working directory.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "console/console.hpp"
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

fs::path ownDirectory() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, n)).parent_path();
}

// Sets an environment variable for the test's life.
class EnvVar {
public:
    EnvVar(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 && n < 32768) saved_ = std::wstring(buf, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvVar() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

// Collects what is written to standard output (descriptor 1) meanwhile.
class StdoutCapture {
public:
    explicit StdoutCapture(fs::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        saved_ = _dup(1);
        int fd = _wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(fd, 1);
        _close(fd);
    }
    std::string Finish() {
        // The line goes out on the console's own thread.
        (void)console::Drain(std::chrono::seconds(10));
        std::fflush(stdout);
        _dup2(saved_, 1);
        _close(saved_);
        return readAll(file_);
    }

private:
    fs::path file_;
    int saved_ = -1;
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
        fs::copy_file(ownDirectory() / "cmd.exe", tmp_ / "bin" / "cmd.exe");
        fs::copy_file(ownDirectory() / "cmd.exe", tmp_ / "work" / "cmd.exe");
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
    EnvVar recordTo(L"VANDREL_ARGS_RECORD", record.wstring());
    EnvVar path(L"PATH", L".;" + (tmp_ / "bin").wstring());
    StdoutCapture out(tmp_ / "stdout");
    std::error_code ec = detail::OpenUrlOn("windows", 9999);
    EXPECT_EQ(out.Finish(), "exec commad :[cmd /c start http://localhost:9999]\n");
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(record); }));
    EXPECT_EQ(readAll(record), "/c\nstart\nhttp://localhost:9999\nstdout ok\n");
}

TEST_F(WindowsLauncherTest, NeverTheWorkingDirectorysCmd) {
    const fs::path record = tmp_ / "record";
    EnvVar recordTo(L"VANDREL_ARGS_RECORD", record.wstring());
    EnvVar path(L"PATH", (tmp_ / "empty").wstring());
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
