/*
 * Checks how the program's directory is worked out from its path, and how paths are tested for
 * existence and directories created. The directory rules run against a supplied working directory
 * and a flag that picks POSIX or Windows rules, so both sets are exercised on one host. The public
 * wrapper is then tried with the real working directory, which goes through a program path held
 * for the whole process and therefore has to be reset afterwards. The file system tests work
 * inside a temporary directory and relax their checks where the host lacks links or mode bits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"
#include "startup/temp_dir.hpp"

namespace vandrel::startup {
namespace {

using startup_test::TempDir;
using startup_test::WriteFile;

// The POSIX rules, on every host (Windows defaults to its own, tested below).
TEST(ProgramDirectoryTest, Table) {
    // Relative paths are joined to the working directory, normalised, and stripped of the last
    // element: "../x/./vandrel" becomes "/work/x/vandrel" and then "/work/x". A backslash
    // separates elements under these rules too, and a program in the root gives "/" rather than an
    // empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"vandrel", "/work/here"},  // found through the search path: the working directory
        {"", "/work/here"},
        {"./vandrel", "/work/here"},
        {"bin/vandrel", "/work/here/bin"},
        {"../x/./vandrel", "/work/x"},
        {"/opt/tools/vandrel", "/opt/tools"},
        {"/opt//tools/../bin/vandrel", "/opt/bin"},
        {"/vandrel", "/"},
        {"sub\\vandrel", "/work/here/sub"},
        {"c:x/vandrel", "/work/here/c:x"},  // no drives on this host
    };
    // The stub leaves the error code alone, so an error seen in the loop could only come from
    // ProgramDirectory itself.
    auto cwd = [](std::error_code&) { return std::string("/work/here"); };
    for (const auto& [argv0, want] : cases) {
        std::error_code ec;
        // The last argument, false, selects the POSIX rules whatever the host is.
        EXPECT_EQ(detail::ProgramDirectory(argv0, cwd, ec, false), want) << "argv0 \"" << argv0 << "\"";
        EXPECT_FALSE(ec) << "argv0 \"" << argv0 << "\"";
    }

    // An absolute program path never needs the working directory, so a
    // vanished one does not matter then.
    auto broken = [](std::error_code& ec) {
        // Fails the way a deleted working directory does: an error code and an empty string.
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::string();
    };
    std::error_code ec;
    EXPECT_EQ(detail::ProgramDirectory("/opt/vandrel", broken, ec, false), "/opt");
    EXPECT_FALSE(ec);
    // A bare name does need the working directory, so the failure comes back as an empty result
    // with the callback's error code unchanged.
    EXPECT_EQ(detail::ProgramDirectory("vandrel", broken, ec, false), "");
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// Results use "/" throughout. The share is part of the root of a "\\server\share" path, so a
// program directly in it gives "//server/share/" with the final slash, just as "D:\vandrel.exe"
// gives "D:/". Surplus ".." elements stop at the root.
TEST(ProgramDirectoryTest, WindowsPathsTable) {
    struct Case {
        const char* argv0;
        const char* cwd;
        const char* want;
    };
    // Drive letters are compared without regard to case: "e:bin\vandrel.exe" with "E:\work" counts
    // as the same drive and gives "E:/work/bin", with the letter as the working directory spells
    // it.
    const Case cases[] = {
        {"C:\\tools\\vandrel.exe", "E:\\work", "C:/tools"},
        {"c:/tools/vandrel.exe", "E:\\work", "c:/tools"},
        {"D:\\vandrel.exe", "E:\\work", "D:/"},
        {"\\\\server\\share\\bin\\vandrel.exe", "E:\\work", "//server/share/bin"},
        {"\\\\server\\share\\vandrel.exe", "E:\\work", "//server/share/"},
        {"\\tools\\vandrel.exe", "E:\\work", "/tools"},  // the working directory's drive
        {"vandrel", "E:\\work", "E:/work"},
        {"vandrel.exe", "\\\\server\\share\\dir", "//server/share/dir"},
        {"bin\\vandrel.exe", "E:\\work", "E:/work/bin"},
        {"..\\vandrel.exe", "E:\\work\\sub", "E:/work"},
        {"..\\..\\..\\vandrel.exe", "E:\\work", "E:/"},
        {"e:bin\\vandrel.exe", "E:\\work", "E:/work/bin"},  // drive-relative, on the working drive
        {"C:bin\\vandrel.exe", "E:\\work", "C:/bin"},       // another drive: from its root
        {"C:vandrel.exe", "C:\\work", "C:/work"},
        {"\xE7\x85\xA7\xE7\x89\x87\\vandrel.exe", "C:\\\xE6\x95\xB0\xE6\x8D\xAE",
         "C:/\xE6\x95\xB0\xE6\x8D\xAE/\xE7\x85\xA7\xE7\x89\x87"},
    };
    for (const auto& c : cases) {
        // Each row has its own working directory, so the callback is rebuilt for each row; the
        // captured reference only has to last for that one pass.
        auto cwd = [&c](std::error_code&) { return std::string(c.cwd); };
        std::error_code ec;
        EXPECT_EQ(detail::ProgramDirectory(c.argv0, cwd, ec, true), c.want) << "argv0 \"" << c.argv0 << "\"";
        EXPECT_FALSE(ec) << "argv0 \"" << c.argv0 << "\"";
    }

    // Absolute forms never ask for the working directory.
    auto broken = [](std::error_code& ec) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::string();
    };
    // "\x\vandrel.exe" names no drive but still starts at a root, so it belongs here with the full
    // forms.
    for (const char* argv0 : {"C:\\x\\vandrel.exe", "\\\\server\\share\\x.exe", "\\x\\vandrel.exe"}) {
        std::error_code ec;
        EXPECT_NE(detail::ProgramDirectory(argv0, broken, ec, true), "") << argv0;
        EXPECT_FALSE(ec) << argv0;
    }
    std::error_code ec;
    // "C:x" has a drive but is relative to that drive's current directory, so the working
    // directory is needed and its failure is reported.
    EXPECT_EQ(detail::ProgramDirectory("C:x\\vandrel.exe", broken, ec, true), "");
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// SetProgramPath stores state that GetCurrentDirectory reads later, so each call must come before
// the result it is meant to affect.
TEST(GetCurrentDirectoryTest, BareNameGivesWorkingDirectoryAndPathGivesItsDirectory) {
    std::error_code ec;
    SetProgramPath("vandrel");
    // Always with "/" separators, whatever the host writes.
    const std::u8string cwd = std::filesystem::current_path().generic_u8string();
    // The UTF-8 text has char8_t elements, which do not compare with std::string, so it is copied
    // byte by byte.
    EXPECT_EQ(GetCurrentDirectory(ec), std::string(cwd.begin(), cwd.end()));
    EXPECT_FALSE(ec);
    SetProgramPath("/srv/share/bin/vandrel");
    EXPECT_EQ(GetCurrentDirectory(ec), "/srv/share/bin");
    EXPECT_FALSE(ec);
    // Puts back an empty program path so that tests running later in this process do not inherit
    // "/srv/share/bin".
    SetProgramPath("");
}

TEST(GetCurrentDirectoryTest, ErrorLineIsDated) {
    // The time is the current one, so the pattern fixes only its shape, while the message and the
    // closing newline must match exactly.
    const std::string line = ProgramDirectoryErrorLine(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d getcwd: No such file or directory\n)")))
        << line;
}

TEST(PathExistsTest, Table) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    std::filesystem::create_directory(tmp / "dir");
    // Some hosts cannot make links (wine has no symbolic links, Windows
    // needs a privilege): the link rows are then left out.
    std::error_code danglingEc, linkEc;
    // The error_code overloads report failure without throwing, which lets the test continue on
    // hosts that refuse links.
    std::filesystem::create_symlink(test::FsPath(tmp / "missing"), test::FsPath(tmp / "dangling"), danglingEc);
    std::filesystem::create_directory_symlink(test::FsPath(tmp / "dir"), test::FsPath(tmp / "link"), linkEc);
    // On hosts with mode bits links are expected to work, so a failure there stops the test
    // instead of silently dropping two rows.
    if (platform::testing::HasModeBits()) {
        ASSERT_FALSE(danglingEc) << danglingEc.message();
        ASSERT_FALSE(linkEc) << linkEc.message();
    }

    // The two flags tell a missing path (false, no error) from one that could not be examined
    // (false, with an error).
    struct Case {
        std::string path;
        bool exists;
        bool error;
    };
    std::vector<Case> cases = {
        {tmp / "dir", true, false},
        {tmp / "file", true, false},  // a plain file counts as existing
        {tmp / "missing", false, false},
        {"", false, false},
        // POSIX fails the examination (not a directory); Windows finds no such path.
        {tmp / "file/child", false, !platform::kWindowsPaths},
    };
    if (!linkEc) cases.push_back({tmp / "link", true, false});
    if (!danglingEc) cases.push_back({tmp / "dangling", false, false});  // links are followed
    for (const auto& c : cases) {
        // Starts with an error already set, so rows that expect none also prove that PathExists
        // clears the code.
        std::error_code ec = make_error_code(std::errc::io_error);
        bool exists = PathExists(c.path, ec);
        EXPECT_EQ(exists, c.exists) << "path " << c.path;
        EXPECT_EQ(static_cast<bool>(ec), c.error) << "path " << c.path << " error " << ec.message();
    }
}

TEST(CreateDirTest, MakesOneDirectoryWithCreationMask) {
    TempDir tmp;
    // The creation mask belongs to the whole process, so it is fixed at a known value for this one
    // call and restored before anything is checked.
    const unsigned old = platform::testing::SetCreationMask(022);
    CreateDir(tmp / "data");
    platform::testing::SetCreationMask(old);
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "data"));
    // Where there is no creation mask or mode bits, the directory is all there is to see.
    if (platform::testing::HasModeBits()) {
        auto perms = std::filesystem::status(tmp / "data").permissions() & std::filesystem::perms::mask;
        // A mask of 022 removes write permission for group and others: 0777 becomes 0755. The
        // comparison also covers the set-id and sticky bits, which must be clear.
        EXPECT_EQ(static_cast<unsigned>(perms), 0755u);
    }

    // Only the last element may be created; a missing parent is not made on the way.
    CreateDir(tmp / "no/parents");
    EXPECT_FALSE(std::filesystem::exists(tmp / "no"));
}

// CreateDir gives no result here, so the proof is in the contents: neither a directory's files nor
// a plain file of the same name may change.
TEST(CreateDirTest, LeavesExistingEntriesAlone) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "data");
    WriteFile(tmp / "data/kept.txt", "kept");
    CreateDir(tmp / "data");
    EXPECT_EQ(startup_test::ReadFile(tmp / "data/kept.txt"), "kept");

    WriteFile(tmp / "plain", "a file named like the directory");
    CreateDir(tmp / "plain");
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "plain"));
    EXPECT_EQ(startup_test::ReadFile(tmp / "plain"), "a file named like the directory");
}

}  // namespace
}  // namespace vandrel::startup
