#include "asset/asset_fs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/path.hpp"

namespace vandrel::asset {

namespace {

// Read by DefaultFileTimestamp(); set during static initialisation, so it is
// the same for every mount and every request of one run.
const files::Time defaultFileTimestamp = files::Clock::now();

// The last component: "dist/a.js" gives "a.js", and the empty root name gives ".".
std::string baseName(std::string_view name) {
    if (name.empty()) return ".";
    const std::size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Joins two "/"-separated names and cleans the result; empty names add nothing.
std::string joinClean(std::string_view a, std::string_view b) {
    // CleanSlash would turn an empty path into ".", which is not the name of the tree's root.
    if (a.empty() && b.empty()) return {};
    if (a.empty()) return common::CleanSlash(b);
    if (b.empty()) return common::CleanSlash(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return common::CleanSlash(joined);
}

// In-memory content with a read position of its own, as both asset files and
// asset directories (which have none) need.
class MemoryFile : public files::File {
public:
    bool InMemory() const override { return true; }

    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        const std::string_view data = content();
        // Seek may have left the position past the end; without this test the subtraction below
        // would wrap around. End of data is 0 with no error.
        if (pos_ >= data.size()) return 0;
        const std::size_t count = std::min<std::uint64_t>(n, data.size() - pos_);
        std::memcpy(buf, data.data() + pos_, count);
        pos_ += count;
        return count;
    }

    std::uint64_t Seek(std::int64_t offset, int whence, std::error_code& ec) override {
        // Offsets count from the start, the position or the end: -4 from the end of 10 bytes gives
        // 6. Going past the end is allowed, and a later Read then returns 0.
        std::int64_t base;
        switch (whence) {
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = static_cast<std::int64_t>(pos_); break;
            case SEEK_END: base = static_cast<std::int64_t>(content().size()); break;
            default: ec = std::make_error_code(std::errc::invalid_argument); return pos_;
        }
        // A position before the start, or past what an offset can hold, is refused
        // and leaves the position as it was.
        if ((offset < 0 && base + offset < 0) ||
            (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
            ec = std::make_error_code(std::errc::invalid_argument);
            return pos_;
        }
        ec.clear();
        pos_ = static_cast<std::uint64_t>(base + offset);
        return pos_;
    }

protected:
    // The view must stay valid while Read copies from it; the subclasses return member storage or
    // nothing.
    virtual std::string_view content() const = 0;

private:
    std::uint64_t pos_ = 0;
};

class AssetFile final : public MemoryFile {
public:
    AssetFile(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

    std::error_code Stat(files::FileInfo& out) override {
        out = files::FileInfo{baseName(name_), bytes_.size(), DefaultFileTimestamp(), false};
        return {};
    }

    std::error_code ReadDir(std::vector<files::DirEntry>&) override {
        return std::make_error_code(std::errc::not_a_directory);
    }

private:
    std::string_view content() const override { return bytes_; }

    std::string name_;
    std::string bytes_;
};

class AssetDirectory final : public MemoryFile {
public:
    AssetDirectory(std::string name, std::vector<files::DirEntry> entries)
        : name_(std::move(name)), entries_(std::move(entries)) {}

    std::error_code Stat(files::FileInfo& out) override {
        out = files::FileInfo{baseName(name_), 0, files::Time{}, true};
        return {};
    }

    std::error_code ReadDir(std::vector<files::DirEntry>& out) override {
        out = entries_;
        return {};
    }

private:
    // Empty, so Read on a directory reports end of data rather than an error.
    std::string_view content() const override { return {}; }

    std::string name_;
    std::vector<files::DirEntry> entries_;
};

}  // namespace

const files::Time& DefaultFileTimestamp() { return defaultFileTimestamp; }

AssetFileSystem::AssetFileSystem(std::string prefix, std::string fallback, AssetLookup asset, DirLookup dir)
    : asset_(std::move(asset)), dir_(std::move(dir)), prefix_(std::move(prefix)), fallback_(std::move(fallback)) {}

// "js" gives the prefix "dist/static/js", with the default fallback and the store's own lookups.
AssetFileSystem AssetFileSystem::ForKind(std::string_view kind) {
    return AssetFileSystem(common::FileJoin({"dist", "static", kind}));
}

std::unique_ptr<files::File> AssetFileSystem::Open(std::string_view name, std::error_code& ec) const {
    return openOnce(name, false, ec);
}

// isFallback stops the recursion: the retry passes true, so a missing fallback can't start
// another.
std::unique_ptr<files::File> AssetFileSystem::openOnce(std::string_view name, bool isFallback,
                                                       std::error_code& ec) const {
    std::string path = joinClean(prefix_, name);
    // With an empty prefix, "/a.js" keeps its slash after cleaning, but the lookups take paths
    // without one; "/" thus becomes "", the root.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);

    if (AssetResult file = asset_(path); file.Ok()) {
        ec.clear();
        return std::make_unique<AssetFile>(std::move(path), std::move(file.bytes));
    }
    DirResult dir = dir_(path);
    if (dir.Ok()) {
        std::vector<files::DirEntry> entries;
        entries.reserve(dir.names.size());
        for (std::string& child : dir.names) {
            // This must run before child is moved from on the next line. Only names that can be
            // listed themselves count as directories.
            const bool isDir = dir_(joinClean(path, child)).Ok();
            entries.push_back(files::DirEntry{std::move(child), isDir});
        }
        ec.clear();
        return std::make_unique<AssetDirectory>(std::move(path), std::move(entries));
    }
    // The fallback is joined to the prefix, not to the missing name's directory: a miss on
    // "x/y.js" under "dist/static/js" tries "dist/static/js/index.html".
    if (!fallback_.empty() && !isFallback) return openOnce(fallback_, true, ec);
    // notFound reads as a missing file to the responder; anything else as a failure.
    ec = dir.ec;
    return nullptr;
}

}  // namespace vandrel::asset
