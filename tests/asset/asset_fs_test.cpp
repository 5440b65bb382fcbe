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


std::string read_all(files::File& f, std::size_t chunk = 7) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        std::error_code ec;
        const std::size_t n = f.read(buf.data(), buf.size(), ec);
        EXPECT_FALSE(ec) << ec.message();
        if (n == 0) return out;
        out.append(buf.data(), n);
    }
}

// Mount kind and the name under it, for an asset below dist/static/.
bool split_static(std::string_view path, std::string& kind, std::string& name) {
    constexpr std::string_view prefix = "dist/static/";
    if (path.substr(0, prefix.size()) != prefix) return false;
    path.remove_prefix(prefix.size());
    const std::size_t slash = path.find('/');
    kind = std::string(path.substr(0, slash));
    name = std::string(path.substr(slash));
    return true;
}

TEST(AssetFileSystem, EveryMountServesItsAssets) {
    int served = 0;
    for (const auto& a : built::kAssets) {
        std::string kind, name;
        if (!split_static(a.path, kind, name)) continue;
        SCOPED_TRACE(a.path);
        const AssetFileSystem fs = AssetFileSystem::ForKind(kind);
        EXPECT_EQ(fs.prefix(), "dist/static/" + kind);
        std::error_code ec;
        auto f = fs.open(name, ec);
        ASSERT_TRUE(f) << ec.message();
        EXPECT_FALSE(ec);

        files::FileInfo info;
        EXPECT_FALSE(f->stat(info));
        EXPECT_EQ(info.name, a.path.substr(a.path.rfind('/') + 1));
        EXPECT_EQ(info.size, a.plain_size);
        EXPECT_EQ(info.mod_time, DefaultFileTimestamp());
        EXPECT_FALSE(info.is_dir);
        EXPECT_EQ(f->native_handle(), -1);

        EXPECT_TRUE(read_all(*f) == Asset(a.path).bytes);
        std::vector<files::DirEntry> entries;
        EXPECT_EQ(f->read_dir(entries), std::errc::not_a_directory);
        ++served;
    }
    EXPECT_EQ(served + 1, static_cast<int>(built::kAssetCount)) << "every asset but the document is below a mount";
}

TEST(AssetFileSystem, DefaultTimestampIsFixedAndSet) {
    EXPECT_NE(DefaultFileTimestamp(), files::Time{});
    EXPECT_EQ(&DefaultFileTimestamp(), &DefaultFileTimestamp());
}

TEST(AssetFileSystem, OpenCleansTheJoinedName) {
    const AssetFileSystem js = AssetFileSystem::ForKind("js");
    std::string kind, file;
    for (const auto& a : built::kAssets)
        if (split_static(a.path, kind, file) && kind == "js") break;
    ASSERT_EQ(kind, "js");
    const std::string base = file.substr(1);
    struct Case {
        const char* name;
        std::string open;
    };
    const Case cases[] = {
        {"plain", "/" + base},
        {"no leading slash", base},
        {"dot and doubled slashes", "/.//" + base},
        {"dot-dot inside the prefix", "/x/../" + base},
        {"dot-dot back into the prefix", "/../js/" + base},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        auto f = js.open(c.open, ec);
        ASSERT_TRUE(f) << c.name << ": " << ec.message();
        files::FileInfo info;
        f->stat(info);
        EXPECT_EQ(info.name, base) << c.name;
    }
}

TEST(AssetFileSystem, NamesThatAreNoAssetDoNotExist) {
    const AssetFileSystem css = AssetFileSystem::ForKind("css");
    for (const char* name : {"/", "", "/index.html", "/missing.js", "/INDEX.HTML", "/../index.html.x", "/../../.."}) {
        std::error_code ec;
        EXPECT_EQ(css.open(name, ec), nullptr) << name;
        EXPECT_EQ(ec, AssetErrc::notFound) << name << ": got " << ec.message();
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << name << ": read as a missing file";
    }
}

TEST(AssetFileSystem, FallbackIsTriedOnceUnderThePrefix) {
    std::vector<std::string> asked;
    const AssetFileSystem counted(
        "dist/static/css", "index.html",
        [&](std::string_view name) {
            asked.emplace_back(name);
            return Asset(name);
        });
    std::error_code ec;
    EXPECT_EQ(counted.open("/missing.css", ec), nullptr);
    EXPECT_EQ(ec, AssetErrc::notFound);
    EXPECT_EQ(asked, (std::vector<std::string>{"dist/static/css/missing.css", "dist/static/css/index.html"}));

    // Where the fallback does name an asset, every unknown name gives it.
    const AssetFileSystem at_dist("dist");
    auto f = at_dist.open("/no/such/page", ec);
    ASSERT_TRUE(f) << ec.message();
    files::FileInfo info;
    f->stat(info);
    EXPECT_EQ(info.name, "index.html");
    EXPECT_EQ(read_all(*f), Asset("dist/index.html").bytes);
}

TEST(AssetFileSystem, FailureIsTheDirectoryLookupsError) {
    struct Case {
        const char* name;
        std::error_code dir_error;
        bool missing;  // read as the host's "no such file"
    };
    const Case cases[] = {
        {"not found", AssetErrc::notFound, true},
        {"any other error", AssetErrc::corrupt, false},
    };
    for (const Case& c : cases) {
        const AssetFileSystem fs(
            "", "", [](std::string_view) { return AssetResult{{}, AssetErrc::corrupt}; },
            [&](std::string_view) { return DirResult{{}, c.dir_error}; });
        std::error_code ec;
        EXPECT_EQ(fs.open("/x", ec), nullptr) << c.name;
        EXPECT_EQ(ec, c.dir_error) << c.name << ": got " << ec.message();
        EXPECT_EQ(ec == std::errc::no_such_file_or_directory, c.missing) << c.name;
    }
}

TEST(AssetFileSystem, TheRootOpensAsADirectoryOfLeaves) {
    const AssetFileSystem root("", "");
    std::error_code ec;
    auto d = root.open("/", ec);
    ASSERT_TRUE(d) << ec.message();
    files::FileInfo info;
    EXPECT_FALSE(d->stat(info));
    EXPECT_TRUE(info.is_dir);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.mod_time, files::Time{});
    EXPECT_EQ(read_all(*d), "");

    std::vector<files::DirEntry> entries;
    EXPECT_FALSE(d->read_dir(entries));
    ASSERT_EQ(entries.size(), built::kAssetCount);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, built::kAssets[i].path);
        EXPECT_FALSE(entries[i].is_dir) << entries[i].name;
    }
}

TEST(AssetFile, SeeksLikeAFile) {
    const AssetFileSystem at_dist("dist");
    std::error_code ec;
    auto f = at_dist.open("/index.html", ec);
    ASSERT_TRUE(f);
    const std::string doc = Asset("dist/index.html").bytes;
    const auto size = static_cast<std::int64_t>(doc.size());
    ASSERT_GT(size, 20);

    struct Step {
        const char* name;
        std::int64_t offset;
        int whence;
        bool fails;
        std::uint64_t want_pos;
        std::string want_read;  // 5 bytes read after the seek
    };
    const std::uint64_t usize = doc.size();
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
        const std::uint64_t pos = f->seek(s.offset, s.whence, ec);
        EXPECT_EQ(static_cast<bool>(ec), s.fails) << s.name;
        EXPECT_EQ(pos, s.want_pos) << s.name;
        char buf[5];
        const std::size_t n = f->read(buf, sizeof buf, ec);
        EXPECT_EQ(std::string(buf, n), s.want_read) << s.name;
        // Undo the read so each step starts where the table says.
        f->seek(-static_cast<std::int64_t>(n), SEEK_CUR, ec);
    }
}

TEST(AssetFile, EachOpenHasItsOwnPosition) {
    const AssetFileSystem at_dist("dist");
    std::error_code ec;
    auto a = at_dist.open("/index.html", ec);
    auto b = at_dist.open("/index.html", ec);
    ASSERT_TRUE(a && b);
    a->seek(0, SEEK_END, ec);
    EXPECT_EQ(read_all(*b), Asset("dist/index.html").bytes);
}

}  // namespace
}  // namespace vandrel::asset
