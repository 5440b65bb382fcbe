// The asset file system as the static responder sees it: what open gives for
// each mount's names, and how the files it gives behave.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "asset/asset_fs.hpp"
#include "asset/built_set.hpp"

namespace vandrel::asset {
namespace {

// Reads from the file's current position to its end. The small default chunk forces many Read
// calls, so the position must advance correctly between them. A count of zero ends the loop, while
// a short read does not.
std::string readAll(files::File& f, std::size_t chunk = 7) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        std::error_code ec;
        const std::size_t n = f.Read(buf.data(), buf.size(), ec);
        EXPECT_FALSE(ec) << ec.message();
        if (n == 0) return out;
        out.append(buf.data(), n);
    }
}

// Mount kind and the name under it, for an asset below dist/static/.
bool splitStatic(std::string_view path, std::string& kind, std::string& name) {
    // "dist/static/js/a.js" gives kind "js" and name "/a.js", with the slash kept as in a request
    // path. Outputs stay untouched when the prefix does not match. An asset below the prefix must
    // lie in a subdirectory, because substr throws when no slash is found.
    constexpr std::string_view kPrefix = "dist/static/";
    if (path.substr(0, kPrefix.size()) != kPrefix) return false;
    path.remove_prefix(kPrefix.size());
    const std::size_t slash = path.find('/');
    kind = std::string(path.substr(0, slash));
    name = std::string(path.substr(slash));
    return true;
}

// Opens each asset through the file system of its own mount, then checks its metadata, its bytes
// and its refusal to be listed as a directory.
TEST(AssetFileSystem, EveryMountServesItsAssets) {
    int served = 0;
    for (const auto& a : built::kAssets) {
        std::string kind, name;
        if (!splitStatic(a.path, kind, name)) continue;
        SCOPED_TRACE(a.path);
        const AssetFileSystem fs = AssetFileSystem::ForKind(kind);
        std::error_code ec;
        auto f = fs.Open(name, ec);
        // The pointer is dereferenced below, so a failed open has to end the test here.
        ASSERT_TRUE(f) << ec.message();
        EXPECT_FALSE(ec);

        files::FileInfo info;
        EXPECT_FALSE(f->Stat(info));
        EXPECT_EQ(info.name, a.path.substr(a.path.rfind('/') + 1));
        // The size is that of the plain content, which must agree with the bytes read below.
        EXPECT_EQ(info.size, a.plain_size);
        EXPECT_EQ(info.modTime, DefaultFileTimestamp());
        EXPECT_FALSE(info.isDir);
        EXPECT_FALSE(f->NativeHandle());

        // Compared inside EXPECT_TRUE, so a mismatch does not print a whole asset.
        EXPECT_TRUE(readAll(*f) == Asset(a.path).bytes);
        std::vector<files::DirEntry> entries;
        EXPECT_EQ(f->ReadDir(entries), std::errc::not_a_directory);
        ++served;
    }
    // Assets outside the prefix were skipped above. Exactly one may be missing from the count, so
    // a new asset outside the mounts fails here.
    EXPECT_EQ(served + 1, static_cast<int>(built::kAssetCount)) << "every asset but the document is below a mount";
}

// The time must differ from the default value, which the root directory reports instead. Comparing
// addresses shows that both calls return the same object.
TEST(AssetFileSystem, DefaultTimestampIsFixedAndSet) {
    EXPECT_NE(DefaultFileTimestamp(), files::Time{});
    EXPECT_EQ(&DefaultFileTimestamp(), &DefaultFileTimestamp());
}

TEST(AssetFileSystem, OpenCleansTheJoinedName) {
    const AssetFileSystem js = AssetFileSystem::ForKind("js");
    std::string kind, file;
    // Stops with file holding the first js asset. If there is none, kind keeps another value and
    // the assertion after the loop reports it.
    for (const auto& a : built::kAssets)
        if (splitStatic(a.path, kind, file) && kind == "js") break;
    ASSERT_EQ(kind, "js");
    const std::string base = file.substr(1);
    struct Case {
        const char* name;
        std::string open;
    };
    // Cleaning happens after the prefix is joined. "/../js/a.js" becomes
    // "dist/static/js/../js/a.js" and so "dist/static/js/a.js". Cleaned on its own first, it would
    // become "/js/a.js" and end up under "js/js".
    const Case cases[] = {
        {"plain", "/" + base},
        {"no leading slash", base},
        {"dot and doubled slashes", "/.//" + base},
        {"dot-dot inside the prefix", "/x/../" + base},
        {"dot-dot back into the prefix", "/../js/" + base},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        auto f = js.Open(c.open, ec);
        ASSERT_TRUE(f) << c.name << ": " << ec.message();
        files::FileInfo info;
        f->Stat(info);
        EXPECT_EQ(info.name, base) << c.name;
    }
}

TEST(AssetFileSystem, NamesThatAreNoAssetDoNotExist) {
    const AssetFileSystem css = AssetFileSystem::ForKind("css");
    // "/../index.html.x" leaves the css directory and "/../../.." climbs out of "dist" altogether.
    // Both must end as not found, as must the mount's own root.
    for (const char* name : {"/", "", "/index.html", "/missing.js", "/INDEX.HTML", "/../index.html.x", "/../../.."}) {
        std::error_code ec;
        EXPECT_EQ(css.Open(name, ec), nullptr) << name;
        EXPECT_EQ(ec, Errc::notFound) << name << ": got " << ec.message();
        // The same code must also compare equal to the standard condition, so a caller that knows
        // only system errors can treat it as a missing file.
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << name << ": read as a missing file";
    }
}

TEST(AssetFileSystem, FallbackIsTriedOnceUnderThePrefix) {
    std::vector<std::string> asked;
    // Wraps the real lookup and records each name asked for, so the order and number of lookups
    // can be checked. The lambda holds asked by reference, so asked has to outlive the file
    // system.
    const AssetFileSystem counted("dist/static/css", "index.html", [&](std::string_view name) {
        asked.emplace_back(name);
        return Asset(name);
    });
    std::error_code ec;
    EXPECT_EQ(counted.Open("/missing.css", ec), nullptr);
    EXPECT_EQ(ec, Errc::notFound);
    // The requested name comes first, then the fallback under the same prefix, and nothing after
    // that. A failing fallback must not lead to a further attempt.
    EXPECT_EQ(asked, (std::vector<std::string>{"dist/static/css/missing.css", "dist/static/css/index.html"}));

    // Where the fallback does name an asset, every unknown name gives it.
    const AssetFileSystem atDist("dist");
    // With the prefix "dist" the default fallback is "dist/index.html", which exists. The file
    // then reports the fallback's name and not the requested one.
    auto f = atDist.Open("/no/such/page", ec);
    ASSERT_TRUE(f) << ec.message();
    files::FileInfo info;
    f->Stat(info);
    EXPECT_EQ(info.name, "index.html");
    EXPECT_EQ(readAll(*f), Asset("dist/index.html").bytes);
}

// Open tries the asset first and the directory second. When both fail, the caller gets the second
// error, so the asset lookup's corrupt must not show in the not-found row.
TEST(AssetFileSystem, FailureIsTheDirectoryLookupsError) {
    struct Case {
        const char* name;
        std::error_code dirError;
        bool missing;  // read as the host's "no such file"
    };
    const Case cases[] = {
        {"not found", Errc::notFound, true},
        {"any other error", Errc::corrupt, false},
    };
    for (const Case& c : cases) {
        const AssetFileSystem fs(
            "", "",
            [](std::string_view) {
                return AssetResult{{}, Errc::corrupt};
            },
            [&](std::string_view) {
                return DirResult{{}, c.dirError};
            });
        std::error_code ec;
        EXPECT_EQ(fs.Open("/x", ec), nullptr) << c.name;
        EXPECT_EQ(ec, c.dirError) << c.name << ": got " << ec.message();
        // Only the not-found code may read as a missing file. A corrupt asset has to stay
        // distinguishable from an absent one.
        EXPECT_EQ(ec == std::errc::no_such_file_or_directory, c.missing) << c.name;
    }
}

// With an empty prefix and fallback, "/" reaches the directory lookup. The root has size 0 and the
// default time, and reading it gives no bytes and no error.
TEST(AssetFileSystem, TheRootOpensAsADirectoryOfLeaves) {
    const AssetFileSystem root("", "");
    std::error_code ec;
    auto d = root.Open("/", ec);
    ASSERT_TRUE(d) << ec.message();
    files::FileInfo info;
    EXPECT_FALSE(d->Stat(info));
    EXPECT_TRUE(info.isDir);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.modTime, files::Time{});
    EXPECT_EQ(readAll(*d), "");

    std::vector<files::DirEntry> entries;
    EXPECT_FALSE(d->ReadDir(entries));
    // The listing is flat. Each entry is named by its full path, in the order of kAssets, and
    // there is no entry for "dist" itself. The sizes must agree before the loop indexes both.
    ASSERT_EQ(entries.size(), built::kAssetCount);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, built::kAssets[i].path);
        EXPECT_FALSE(entries[i].isDir) << entries[i].name;
    }
}

TEST(AssetFile, SeeksLikeAFile) {
    const AssetFileSystem atDist("dist");
    std::error_code ec;
    auto f = atDist.Open("/index.html", ec);
    ASSERT_TRUE(f);
    const std::string doc = Asset("dist/index.html").bytes;
    const auto size = static_cast<std::int64_t>(doc.size());
    // The table cuts pieces out of doc, such as 5 bytes at offset 10, so the document has to be
    // long enough for them.
    ASSERT_GT(size, 20);

    struct Step {
        const char* name;
        std::int64_t offset;
        int whence;
        bool fails;
        std::uint64_t wantPos;
        std::string wantRead;  // 5 bytes read after the seek
    };
    const std::uint64_t usize = doc.size();
    // The steps share one open file and build on each other: 10, then back 7 to 3. Seeking past
    // the end is allowed and reads nothing. A failing seek leaves the position alone, so the three
    // failing rows still expect usize + 5 from the step before them.
    const Step steps[] = {
        {"from start", 10, SEEK_SET, false, 10, doc.substr(10, 5)},
        {"back from current", -7, SEEK_CUR, false, 3, doc.substr(3, 5)},
        {"from end", -3, SEEK_END, false, usize - 3, doc.substr(usize - 3)},
        {"past the end reads nothing", 5, SEEK_END, false, usize + 5, ""},
        {"before the start fails", -1, SEEK_SET, true, usize + 5, ""},
        {"before the start from end fails", -size - 1, SEEK_END, true, usize + 5, ""},
        {"unknown whence fails", 0, 42, true, usize + 5, ""},
        {"back to the start", 0, SEEK_SET, false, 0, doc.substr(0, 5)},
    };
    for (const Step& s : steps) {
        const std::uint64_t pos = f->Seek(s.offset, s.whence, ec);
        EXPECT_EQ(static_cast<bool>(ec), s.fails) << s.name;
        EXPECT_EQ(pos, s.wantPos) << s.name;
        char buf[5];
        // Near the end fewer than 5 bytes come back, so the comparison uses n: three bytes from
        // the end, the read gives 3.
        const std::size_t n = f->Read(buf, sizeof buf, ec);
        EXPECT_EQ(std::string(buf, n), s.wantRead) << s.name;
        // Undo the read so each step starts where the table says.
        f->Seek(-static_cast<std::int64_t>(n), SEEK_CUR, ec);
    }
}

// Moving one handle to the end must not affect another on the same asset. Shared state would make
// the read of b come back empty.
TEST(AssetFile, EachOpenHasItsOwnPosition) {
    const AssetFileSystem atDist("dist");
    std::error_code ec;
    auto a = atDist.Open("/index.html", ec);
    auto b = atDist.Open("/index.html", ec);
    ASSERT_TRUE(a && b);
    a->Seek(0, SEEK_END, ec);
    EXPECT_EQ(readAll(*b), Asset("dist/index.html").bytes);
}

}  // namespace
}  // namespace vandrel::asset
