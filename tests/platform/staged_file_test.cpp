// The staged file behind uploads, both ways it can be made: unnamed, and
// under a hidden name. Whatever happens, the directory ends up holding the
// old state or the committed file, and never a staged leftover.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/platform.hpp"

namespace fs = std::filesystem;
using vandrel::platform::StagedFile;

namespace {

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class StagedFileTest : public ::testing::TestWithParam<bool> {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/vandrel-staged-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    StagedFile make(const std::string& content) {
        std::error_code ec;
        StagedFile f = StagedFile::Create(dir.string(), ec, GetParam());
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(f.Write(content)) << "write";
        return f;
    }
};

TEST_P(StagedFileTest, CommitPutsTheWholeFileInPlace) {
    spit(dir / "a.txt", "old");
    {
        StagedFile f = make("new content");
        EXPECT_EQ(slurp(dir / "a.txt"), "old");  // nothing visible before the commit
        ASSERT_FALSE(f.Commit("a.txt"));
    }
    EXPECT_EQ(slurp(dir / "a.txt"), "new content");
    EXPECT_EQ(entries(dir), std::set<std::string>{"a.txt"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_P(StagedFileTest, UncommittedLeavesNothing) {
    spit(dir / "a.txt", "old");
    {
        StagedFile f = make("dropped");
        StagedFile moved = std::move(f);  // ownership passes; the moved-from one owns nothing
    }
    {
        StagedFile f = make("dropped");
        f.Discard();
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(f.Commit("a.txt"));  // nothing left to commit
    }
    EXPECT_EQ(entries(dir), std::set<std::string>{"a.txt"});
    EXPECT_EQ(slurp(dir / "a.txt"), "old");
}

TEST_P(StagedFileTest, RefusedTargetsLeaveNothing) {
    fs::create_directory(dir / "d");
    spit(dir / "d" / "inner", "i");
    struct Case {
        const char* name;
        std::errc want;
    } table[] = {
        {"", std::errc::invalid_argument},   {".", std::errc::invalid_argument},
        {"..", std::errc::invalid_argument}, {"x/y", std::errc::invalid_argument},
        {"d", std::errc::is_a_directory},
    };
    for (const auto& c : table) {
        StagedFile f = make("x");
        std::error_code ec = f.Commit(c.name);
        EXPECT_TRUE(ec == c.want) << "name=\"" << c.name << "\" got: " << ec.message();
        f.Discard();
        EXPECT_EQ(entries(dir), std::set<std::string>{"d"}) << "name=\"" << c.name << "\"";
    }
    EXPECT_EQ(slurp(dir / "d" / "inner"), "i");
}

TEST_P(StagedFileTest, ReplacesALinkWithoutWritingThroughIt) {
    fs::path outside = dir.string() + "-outside";
    spit(outside, "keep");
    fs::create_symlink(outside, dir / "link");
    StagedFile f = make("new");
    ASSERT_FALSE(f.Commit("link"));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "link"), "new");
    EXPECT_EQ(slurp(outside), "keep");
    fs::remove(outside);
}

TEST_P(StagedFileTest, MissingDirectoryFails) {
    std::error_code ec;
    StagedFile f = StagedFile::Create((dir / "missing").string(), ec, GetParam());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

INSTANTIATE_TEST_SUITE_P(Ways, StagedFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "unnamed" : "hidden_name"; });

}  // namespace
