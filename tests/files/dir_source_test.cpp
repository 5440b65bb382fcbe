// The host directory source: what names reach the host and how failures read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "files/dir_source.hpp"
#include "files/error_answer.hpp"
#include "platform/device_names.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::files {
namespace {

// Opens names through a directory source built over a temporary tree and compares the result,
// either file content or a short error word, with what a table or a single check expects. The
// fixture fills the tree before each of its tests; readAll then drains an opened file from its
// current position, and kind reduces an error code to the answer a client would get. A further
// test skips the source and checks the step from error code to status and text directly. Both
// routes go through ErrorAnswerFor, so a changed status shows up in both.
std::string readAll(File& f) {
    std::string out;
    char buf[4];  // small on purpose: reads come in pieces
    std::error_code ec;
    while (std::size_t n = f.Read(buf, sizeof buf, ec)) out.append(buf, n);
    // A count of zero ends the loop whether the file ended or the read failed; the code is what
    // tells the two apart.
    EXPECT_FALSE(ec);
    return out;
}

// The failure as the responder answers it.
const char* kind(const std::error_code& ec) {
    // Success is sorted out first, so ErrorAnswerFor is asked about real failures alone.
    if (!ec) return "ok";
    // Judging by status merges codes on purpose: a missing name and a plain file used as a
    // directory both read as "not_found".
    switch (ErrorAnswerFor(ec).status) {
        case 404: return "not_found";
        case 403: return "permission";
        case 500: return "other";
    }
    // Reached for a status outside the three above. No table expects "?", so such a status fails
    // the comparison.
    return "?";
}

class DirSourceTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so source_ is given a root that does not
    // exist yet. This works as long as the root is first needed in Open.
    void SetUp() override {
        tree_.Mkdir("data/sub");
        tree_.Write("data/a.txt", "alpha");
        tree_.Write("data/sub/b.txt", "bravo");
        tree_.Write("data/.hidden", "h");
        // Windows takes "a:b" for the stream "b" of "a" (and wine makes a
        // name its programs cannot reach again): the name is POSIX's only.
        if (!platform::kWindowsPaths) tree_.Write("data/a:b", "colon");
        // Lies beside data, not in it. A name that climbed out of the root would return this text
        // where "[not_found]" is expected.
        tree_.Write("secret", "outside the root");
    }
    // Must stay declared before source_, whose initializer calls tree_.Path; members are built in
    // declaration order.
    test::TempTree tree_;
    DirSource source_{tree_.Path("data")};
};

TEST_F(DirSourceTest, NamesStayInsideTheRoot) {
    using namespace std::string_literals;
    struct Case {
        // A std::string, since one name holds a NUL byte in the middle and a plain C string would
        // end there, turning it into "/a.txt".
        std::string name;
        const char* want;  // content, or an error kind in brackets
    } cases[] = {
        {"/a.txt", "alpha"},
        {"a.txt", "alpha"},
        {"/../a.txt", "alpha"},
        {"/../../../a.txt", "alpha"},
        {"/sub/../a.txt", "alpha"},
        {"//sub//b.txt", "bravo"},
        {"/./sub/./b.txt", "bravo"},
        {"/sub/b.txt/", "bravo"},
        {"/../secret", "[not_found]"},
        {"/sub/../../secret", "[not_found]"},
        {"/missing", "[not_found]"},
        {"/a.txt/x", "[not_found]"},  // a plain file on the way
        {"/a:b", "[other]"},
        {"/sub\\b.txt", "[other]"},
        {"/..\\secret", "[other]"},
        {"/a.txt\0x"s, "[other]"},
        {"/\xFF.txt", "[other]"},
        {"/\xC0\xAF", "[other]"},      // overlong "/"
        {"/\xED\xA0\x80", "[other]"},  // a surrogate
        // A device in every directory of a Windows host, refused; elsewhere a missing file.
        {"/CON", platform::NamesDevice("CON") ? "[other]" : "[not_found]"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        auto f = source_.Open(c.name, ec);
        // The brackets keep an error word apart from file content, so a file that held the text
        // "not_found" could not pass for a failure.
        std::string got = f ? readAll(*f) : "[" + std::string(kind(ec)) + "]";
        EXPECT_EQ(got, c.want) << "name " << c.name;
        // The two ways of reporting must agree: a null file comes with a set code, and an opened
        // file with a clear one.
        EXPECT_EQ(f == nullptr, static_cast<bool>(ec)) << "name " << c.name;
    }
}

TEST_F(DirSourceTest, StatSeekAndHandle) {
    std::error_code ec;
    auto f = source_.Open("/a.txt", ec);
    ASSERT_TRUE(f) << ec.message();
    // The time is changed while the file is already open, so Stat has to report the current time
    // and not one remembered from Open.
    tree_.SetMtime("data/a.txt", 1688485605, 123456789);
    FileInfo info;
    ASSERT_FALSE(f->Stat(info));
    EXPECT_EQ(info.name, "a.txt");
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(info.isDir);
    // Windows keeps file times in 100 ns steps.
    EXPECT_EQ(info.modTime.time_since_epoch().count(),
              platform::kWindowsPaths ? 1688485605123456700LL : 1688485605123456789LL);
    EXPECT_TRUE(f->NativeHandle());
    // Three back from the end of five bytes is offset 2, so the read below starts at the "p" of
    // "alpha".
    EXPECT_EQ(f->Seek(-3, SEEK_END, ec), 2u);
    EXPECT_EQ(readAll(*f), "pha");
    // readAll left the position at the end. The absolute seek brings it to 1, and one step on from
    // there gives 2.
    EXPECT_EQ(f->Seek(1, SEEK_SET, ec), 1u);
    EXPECT_EQ(f->Seek(1, SEEK_CUR, ec), 2u);
    // The target lies before the start of the file. The returned offset is ignored because the
    // code alone reports the failure.
    f->Seek(-100, SEEK_SET, ec);
    EXPECT_TRUE(ec);
    std::vector<DirEntry> entries;
    EXPECT_TRUE(f->ReadDir(entries)) << "a plain file has no entries";
}

TEST_F(DirSourceTest, ListsEverythingAndFollowsLinks) {
    // One link leads to a directory inside the root, one to a file outside it and one to nothing.
    const std::pair<const char*, std::string> links[] = {
        {"data/link-to-sub", tree_.Path("data/sub")},
        {"data/link-out", tree_.Path("secret")},
        {"data/dangling", "nowhere"},
    };
    std::error_code ec;
    for (const auto& [link, target] : links) {
        std::filesystem::create_symlink(test::FsPath(target), test::FsPath(tree_.Path(link)), ec);
        // Windows lets only privileged users make links, and wine none at all.
        if (ec && platform::kWindowsPaths) GTEST_SKIP() << "cannot make links here: " << ec.message();
        ASSERT_FALSE(ec) << link << ": " << ec.message();
    }
    auto dir = source_.Open("/", ec);
    ASSERT_TRUE(dir) << ec.message();
    FileInfo info;
    ASSERT_FALSE(dir->Stat(info));
    EXPECT_TRUE(info.isDir);
    std::vector<DirEntry> entries;
    ASSERT_FALSE(dir->ReadDir(entries));
    // Sorted here because the order in which ReadDir delivers entries is not part of what is
    // tested.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string got;
    // The slash shows that isDir looks through links: link-to-sub gets one, while link-out, which
    // leads to a file, does not. The dangling link is still listed, as a non-directory.
    for (const auto& e : entries) got += e.name + (e.isDir ? "/ " : " ");
    EXPECT_EQ(got, platform::kWindowsPaths ? ".hidden a.txt dangling link-out link-to-sub/ sub/ "
                                           : ".hidden a.txt a:b dangling link-out link-to-sub/ sub/ ");
    // Reading twice gives the same entries: the listing starts over.
    std::vector<DirEntry> again;
    ASSERT_FALSE(dir->ReadDir(again));
    EXPECT_EQ(again.size(), entries.size());

    // This is the file that "/../secret" cannot reach. The root limits names, not where a link
    // inside it leads.
    auto out = source_.Open("/link-out", ec);
    ASSERT_TRUE(out) << "links placed by the host's user are followed";
    EXPECT_EQ(readAll(*out), "outside the root");
}

// A code of a source's own that stands for no host condition.
class OwnCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "own"; }
    std::string message(int) const override { return "own"; }
};

// Opening from the caches keeps a small file open for the thread's next
// requests of it. What each request sees must still be the name's file as it
// is now: its own position, its size after a rewrite, the file renamed over
// it, nothing once removed, and no other source's file of that name.
TEST_F(DirSourceTest, FilesKeptOpenStillFollowTheirNames) {
    DirSource source(tree_.Path("data"));  // the fixture's was made before its root
    std::error_code ec;
    auto first = source.OpenIfCached("/a.txt", ec);
    if (!first) GTEST_SKIP() << "this host or folder does not open from its caches: " << ec.message();
    auto second = source.OpenIfCached("/a.txt", ec);
    ASSERT_TRUE(second) << ec.message();

    char two[2];
    ASSERT_EQ(first->Read(two, sizeof two, ec), 2u);
    EXPECT_EQ(readAll(*second), "alpha") << "a position of its own";
    EXPECT_EQ(readAll(*first), "pha");
    EXPECT_EQ(second->Seek(-2, SEEK_END, ec), 3u);
    EXPECT_EQ(readAll(*second), "ha");
    second->Seek(-6, SEEK_END, ec);
    EXPECT_TRUE(ec) << "before the start";

    auto now = [&](std::string_view name) {
        std::error_code e;
        auto f = source.OpenIfCached(name, e);
        if (!f) return "[" + std::string(e == std::errc::operation_would_block ? "declined" : "?") + "]";
        FileInfo info;
        EXPECT_FALSE(f->Stat(info));
        std::string body = readAll(*f);
        EXPECT_EQ(info.size, body.size()) << "the size examined now";
        return body;
    };
    tree_.Write("data/a.txt", "alphabet");  // in place: the same file, longer
    EXPECT_EQ(now("/a.txt"), "alphabet");
    tree_.Write("data/new.txt", "replaced");
    std::filesystem::rename(test::FsPath(tree_.Path("data/new.txt")), test::FsPath(tree_.Path("data/a.txt")));
    EXPECT_EQ(now("/a.txt"), "replaced") << "an upload renames over the old file";
    EXPECT_EQ(now("/a.txt"), "replaced");
    std::filesystem::remove(test::FsPath(tree_.Path("data/a.txt")));
    EXPECT_EQ(now("/a.txt"), "[declined]") << "removed: the worker's open tells";
    EXPECT_FALSE(source.Open("/a.txt", ec));
    EXPECT_STREQ(kind(ec), "not_found");

    test::TempTree otherTree;
    otherTree.Mkdir("data/sub");
    otherTree.Write("data/sub/b.txt", "another root");
    DirSource other(otherTree.Path("data"));
    EXPECT_EQ(now("/sub/b.txt"), "bravo");
    auto theirs = other.OpenIfCached("/sub/b.txt", ec);
    ASSERT_TRUE(theirs) << ec.message();
    EXPECT_EQ(readAll(*theirs), "another root");
}

TEST(ErrorAnswer, OneSwitchForEverySource) {
    // An error_code keeps a pointer to its category and categories compare by address, so this
    // object has to outlive the codes made from it.
    static const OwnCategory own;
    struct Case {
        std::error_code ec;
        int status;
        std::string_view text;
    };
    // The host's own codes: errno values on POSIX, Windows' error numbers there.
    const std::vector<Case> windowsCodes = {
        {{2, std::system_category()}, 404, "404 page not found"},           // ERROR_FILE_NOT_FOUND
        {{3, std::system_category()}, 404, "404 page not found"},           // ERROR_PATH_NOT_FOUND
        {{5, std::system_category()}, 403, "403 Forbidden"},                // ERROR_ACCESS_DENIED
        {{4, std::system_category()}, 500, "500 Internal Server Error"},    // ERROR_TOO_MANY_OPEN_FILES
        {{206, std::system_category()}, 500, "500 Internal Server Error"},  // ERROR_FILENAME_EXCED_RANGE
        {{1, std::system_category()}, 500, "500 Internal Server Error"},    // ERROR_INVALID_FUNCTION
    };
    const std::vector<Case> posixCodes = {
        {{ENOENT, std::system_category()}, 404, "404 page not found"},
        {{ENOTDIR, std::system_category()}, 404, "404 page not found"},
        {{EACCES, std::system_category()}, 403, "403 Forbidden"},
        {{EPERM, std::system_category()}, 403, "403 Forbidden"},
        {{ELOOP, std::system_category()}, 500, "500 Internal Server Error"},
        {{ENAMETOOLONG, std::system_category()}, 500, "500 Internal Server Error"},
        {{EMFILE, std::system_category()}, 500, "500 Internal Server Error"},
        {{EIO, std::system_category()}, 500, "500 Internal Server Error"},
    };
    // The same number means different things on different hosts: 5 is access denied on Windows but
    // EIO on Linux, so one shared table would expect the wrong status.
    std::vector<Case> cases = platform::OsName() == "windows" ? windowsCodes : posixCodes;
    // These rows hold on both kinds of host, as they use the generic category, the source's own
    // Errc or a foreign category in place of system numbers.
    cases.insert(cases.end(),
                 {
                     {std::make_error_code(std::errc::no_such_file_or_directory), 404, "404 page not found"},
                     {Errc::notFound, 404, "404 page not found"},
                     {Errc::permission, 403, "403 Forbidden"},
                     {Errc::other, 500, "500 Internal Server Error"},
                     {{ENOENT, own}, 500, "500 Internal Server Error"},  // the number alone means nothing
                 });
    for (const auto& c : cases) {
        const ErrorAnswer got = ErrorAnswerFor(c.ec);
        EXPECT_EQ(got.status, c.status) << c.ec;
        EXPECT_EQ(got.text, c.text) << c.ec;
    }
}

TEST(DirSourceRoot, TrailingSlashAndMissingRoot) {
    test::TempTree tree;
    tree.Write("f", "x");
    std::error_code ec;
    // The root ends in a slash and the name begins with one, so joining them must cope with the
    // doubled separator.
    EXPECT_TRUE(DirSource(tree.Root() + "/").Open("/f", ec)) << ec.message();
    // Building a source over a missing root raises nothing here; the failure appears when "/" is
    // opened.
    DirSource gone(tree.Root() + "/no-such-dir");
    EXPECT_FALSE(gone.Open("/", ec));
    EXPECT_STREQ(kind(ec), "not_found");
}

}  // namespace
}  // namespace vandrel::files
