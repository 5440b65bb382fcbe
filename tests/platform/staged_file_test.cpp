// The staged file behind uploads, both ways it can be made: unnamed, and
// under a hidden name. Whatever happens, the directory ends up holding the
// old state or the committed file, and never a staged leftover.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/staged_file.hpp"
#include "platform/sync.hpp"
#include "platform/testing.hpp"
#include "support/helpers.hpp"
#include "support/temp_tree.hpp"

namespace fs = std::filesystem;
using vandrel::platform::StagedFile;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class StagedFileTest : public ::testing::TestWithParam<bool> {
protected:
    fs::path dir_;
    void SetUp() override { dir_ = vandrel::test::NewTempDir("vandrel-staged-"); }
    void TearDown() override { fs::remove_all(dir_); }

    StagedFile make(const std::string& content) {
        std::error_code ec;
        StagedFile f = StagedFile::Create(dir_.string(), ec, GetParam());
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(f.Write(content)) << "write";
        return f;
    }
};

TEST_P(StagedFileTest, CommitPutsTheWholeFileInPlace) {
    spit(dir_ / "a.txt", "old");
    {
        StagedFile f = make("new content");
        EXPECT_EQ(slurp(dir_ / "a.txt"), "old");  // nothing visible before the commit
        ASSERT_FALSE(f.Commit("a.txt"));
    }
    EXPECT_EQ(slurp(dir_ / "a.txt"), "new content");
    EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"a.txt"});
    const unsigned mode = static_cast<unsigned>(fs::status(dir_ / "a.txt").permissions() & fs::perms::all);
    EXPECT_EQ(mode, 0666 & ~vandrel::platform::testing::CreationMask());
}

// Descriptors of this process that hold a file already unlinked.
int heldUnlinked() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        auto target = fs::read_symlink(e.path(), lec).string();
        if (!lec && target.ends_with(" (deleted)")) ++n;
    }
    return n;
}

TEST_P(StagedFileTest, ALargeReplacedFileIsFreedOnlyAtDiscard) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here to see unlinked files";
    spit(dir_ / "big.bin", std::string(2u << 20, 'o'));
    spit(dir_ / "small.bin", "o");
    const int before = heldUnlinked();
    StagedFile big = make("new");
    ASSERT_FALSE(big.Commit("big.bin"));
    EXPECT_EQ(slurp(dir_ / "big.bin"), "new");
    EXPECT_EQ(heldUnlinked(), before + 1) << "the replaced file stays open after the rename";
    big.Discard();
    EXPECT_EQ(heldUnlinked(), before);
    EXPECT_EQ(slurp(dir_ / "big.bin"), "new");
    // A small one is not worth holding.
    StagedFile small = make("new");
    ASSERT_FALSE(small.Commit("small.bin"));
    EXPECT_EQ(heldUnlinked(), before);
    EXPECT_EQ(vandrel::test::Entries(dir_), (std::set<std::string>{"big.bin", "small.bin"}));
}

TEST_P(StagedFileTest, UncommittedLeavesNothing) {
    spit(dir_ / "a.txt", "old");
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
    EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"a.txt"});
    EXPECT_EQ(slurp(dir_ / "a.txt"), "old");
}

TEST_P(StagedFileTest, RefusedTargetsLeaveNothing) {
    fs::create_directory(dir_ / "d");
    spit(dir_ / "d" / "inner", "i");
    struct Case {
        const char* name;
        std::errc want;
    } table[] = {
        {"", std::errc::invalid_argument},    {".", std::errc::invalid_argument}, {"..", std::errc::invalid_argument},
        {"x/y", std::errc::invalid_argument}, {"d", std::errc::is_a_directory},
    };
    for (const auto& c : table) {
        StagedFile f = make("x");
        std::error_code ec = f.Commit(c.name);
        EXPECT_TRUE(ec == c.want) << "name=\"" << c.name << "\" got: " << ec.message();
        f.Discard();
        EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"d"}) << "name=\"" << c.name << "\"";
    }
    EXPECT_EQ(slurp(dir_ / "d" / "inner"), "i");
}

TEST_P(StagedFileTest, ReplacesALinkWithoutWritingThroughIt) {
    fs::path outside = dir_.string() + "-outside";
    spit(outside, "keep");
    fs::create_symlink(outside, dir_ / "link");
    StagedFile f = make("new");
    ASSERT_FALSE(f.Commit("link"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(slurp(dir_ / "link"), "new");
    EXPECT_EQ(slurp(outside), "keep");
    fs::remove(outside);
}

TEST_P(StagedFileTest, MissingDirectoryFails) {
    std::error_code ec;
    StagedFile f = StagedFile::Create((dir_ / "missing").string(), ec, GetParam());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ---- durability: the order of the syncs, and their failures --------------

// Stands in for the host's sync calls: records each call with what the
// watched entry held at that moment, and fails the call it is told to.
struct SyncLog {
    static inline fs::path dir;
    static inline std::vector<std::string> calls;
    static inline std::string failing;  // "data", "dir" or "wait": fails with EIO
    static inline std::string watched;
    static inline std::size_t written = 0;  // MiB handed to the current Write

    // "data(old)": the call and what the watched entry held then ("-" when
    // absent, its size when large).
    static int Note(const std::string& call) {
        std::error_code ec;
        fs::path p = dir / watched;
        std::string state = !fs::exists(fs::symlink_status(p, ec)) ? "-"
                            : fs::file_size(p, ec) > 16            ? std::to_string(fs::file_size(p, ec)) + " bytes"
                                                                   : slurp(p);
        calls.push_back(call + "(" + state + ")");
        return Fail(call);
    }
    static int Range(const char* call, std::int64_t offset, std::int64_t length) {
        calls.push_back(std::string(call) + " " + std::to_string(offset >> 20) + "+" + std::to_string(length >> 20) +
                        " @" + std::to_string(written));
        return Fail(call);
    }
    static int Fail(const std::string& call) {
        if (failing != call) return 0;
        errno = EIO;
        return -1;
    }
    static constexpr vandrel::platform::SyncCalls kTable{
        [](int, std::int64_t offset, std::int64_t length) { return Range("start", offset, length); },
        [](int, std::int64_t offset, std::int64_t length) { return Range("wait", offset, length); },
        [](int) { return Note("data"); },
        [](int) { return Note("dir"); },
    };

    // Installs the table over `d` for as long as it lives.
    explicit SyncLog(const fs::path& d) {
        dir = d;
        watched = "a.txt";
        calls.clear();
        failing.clear();
        written = 0;
        vandrel::platform::SetSyncCalls(&kTable);
    }
    ~SyncLog() { vandrel::platform::SetSyncCalls(nullptr); }
};

class Durability : public StagedFileTest {
protected:
    std::optional<SyncLog> log_;
    void SetUp() override {
        StagedFileTest::SetUp();
        log_.emplace(dir_);
    }
    void TearDown() override {
        log_.reset();
        StagedFileTest::TearDown();
    }
};

TEST_P(Durability, DataBeforeTheNameAndTheNameBeforeCommitReturns) {
    spit(dir_ / "a.txt", "old");
    StagedFile f = make("new");
    ASSERT_FALSE(f.Commit("a.txt"));
    // The data is synced while the name still shows the old file, the
    // directory once it shows the new one, and nothing comes after.
    EXPECT_EQ(SyncLog::calls, (std::vector<std::string>{"data(old)", "dir(new)"}));
    EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"a.txt"});
}

TEST_P(Durability, FailedSyncs) {
    using vandrel::platform::ChangeStep;
    struct Case {
        const char* failing;
        ChangeStep step;
        const char* left;  // what a.txt holds afterwards
        std::vector<std::string> calls;
    } table[] = {
        // Not durable yet: the old file stays and the staged one goes.
        {"data", ChangeStep::syncData, "old", {"data(old)"}},
        // In place, but not known to survive a power cut: still a failure.
        {"dir", ChangeStep::syncDirectory, "new", {"data(old)", "dir(new)"}},
    };
    for (const auto& c : table) {
        spit(dir_ / "a.txt", "old");
        SyncLog::calls.clear();
        SyncLog::failing = c.failing;
        StagedFile f = make("new");
        ChangeStep step{};
        std::error_code ec = f.Commit("a.txt", &step);
        EXPECT_EQ(ec, std::errc::io_error) << c.failing;
        EXPECT_EQ(step, c.step) << c.failing;
        EXPECT_EQ(SyncLog::calls, c.calls) << c.failing;
        EXPECT_FALSE(f.IsOpen()) << c.failing;
        EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"a.txt"}) << c.failing;
        EXPECT_EQ(slurp(dir_ / "a.txt"), c.left) << c.failing;
    }
}

TEST_P(Durability, WriteBackStartsAsPiecesFillAndWaitsAWindowBehind) {
    if (!StagedFile::StartsWriteBackEarly()) GTEST_SKIP() << "no write-back hints on this host";
    // 51 MiB in writes of 3 MiB, which do not line up with the 8 MiB pieces.
    const std::string chunk(3 << 20, 'x');
    std::error_code ec;
    StagedFile f = StagedFile::Create(dir_.string(), ec, GetParam());
    ASSERT_FALSE(ec);
    for (int i = 0; i < 17; ++i) {
        SyncLog::written += 3;
        ASSERT_FALSE(f.Write(chunk));
    }
    ASSERT_FALSE(f.Commit("a.txt"));
    // Each piece starts in the write that fills it; from the fifth on, the
    // piece four behind is waited for, so at most that much is in flight.
    // The last, partial piece is left to the data sync.
    EXPECT_EQ(SyncLog::calls, (std::vector<std::string>{
                                  "start 0+8 @9", "start 8+8 @18", "start 16+8 @24", "start 24+8 @33", "start 32+8 @42",
                                  "wait 0+8 @42", "start 40+8 @48", "wait 8+8 @48", "data(-)", "dir(53477376 bytes)"}));
}

TEST_P(Durability, AFailedWriteBackWaitFailsTheCommit) {
    if (!StagedFile::StartsWriteBackEarly()) GTEST_SKIP() << "no write-back hints on this host";
    // The wait collects the pages' write error: the data sync would not see it again.
    spit(dir_ / "a.txt", "old");
    SyncLog::failing = "wait";
    StagedFile f = make(std::string(48 << 20, 'x'));
    vandrel::platform::ChangeStep step{};
    EXPECT_EQ(f.Commit("a.txt", &step), std::errc::io_error);
    EXPECT_EQ(step, vandrel::platform::ChangeStep::syncData);
    EXPECT_EQ(vandrel::test::Entries(dir_), std::set<std::string>{"a.txt"});
    EXPECT_EQ(slurp(dir_ / "a.txt"), "old");
}

TEST(RemoveEntry, SyncsTheDirectoryAfterTheRemoval) {
    using vandrel::platform::ChangeStep;
    using vandrel::platform::RemoveEntry;
    const fs::path dir = vandrel::test::NewTempDir("vandrel-remove-");
    SyncLog log(dir);
    spit(dir / "a.txt", "old");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "full");
    spit(dir / "full" / "x", "x");

    struct Case {
        const char* name;
        const char* failing;
        std::errc want;  // errc{} for success
        ChangeStep step;
        std::vector<std::string> calls;
    } table[] = {
        {"full", "", std::errc::directory_not_empty, ChangeStep::remove, {}},
        {"missing", "", std::errc::no_such_file_or_directory, ChangeStep::remove, {}},
        {"..", "", std::errc::invalid_argument, ChangeStep::remove, {}},
        {"empty", "", std::errc{}, ChangeStep::syncDirectory, {"dir(-)"}},
        // Gone, but not known to stay gone after a power cut.
        {"a.txt", "dir", std::errc::io_error, ChangeStep::syncDirectory, {"dir(-)"}},
    };
    for (const auto& c : table) {
        SyncLog::calls.clear();
        SyncLog::failing = c.failing;
        SyncLog::watched = c.name;
        ChangeStep step{};
        std::error_code ec = RemoveEntry(dir.string(), c.name, &step);
        if (c.want == std::errc{}) {
            EXPECT_FALSE(ec) << c.name << ": " << ec.message();
        } else {
            EXPECT_EQ(ec, c.want) << c.name << ": " << ec.message();
            EXPECT_EQ(step, c.step) << c.name;
        }
        EXPECT_EQ(SyncLog::calls, c.calls) << c.name;
    }
    EXPECT_EQ(vandrel::test::Entries(dir), std::set<std::string>{"full"});
    EXPECT_EQ(slurp(dir / "full" / "x"), "x");
    fs::remove_all(dir);
}

// The build without Linux's own calls, as macOS makes it, really goes
// without them.
TEST(PortablePosix, TakesTheFallbacks) {
    if (StagedFile::CanBeUnnamed()) GTEST_SKIP() << "this build has unnamed files";
    const fs::path dir = vandrel::test::NewTempDir("vandrel-portable-");
    {
        // No unnamed files: even where allowed, the file has a hidden name.
        std::error_code ec;
        StagedFile f = StagedFile::Create(dir.string(), ec, true);
        ASSERT_FALSE(ec) << ec.message();
        const std::set<std::string> names = vandrel::test::Entries(dir);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.begin()->rfind(".vandrel-upload-", 0), 0u) << *names.begin();
    }
    EXPECT_TRUE(vandrel::test::Entries(dir).empty());
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Ways, Durability, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "unnamed" : "hidden_name"; });

INSTANTIATE_TEST_SUITE_P(Ways, StagedFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "unnamed" : "hidden_name"; });

}  // namespace
