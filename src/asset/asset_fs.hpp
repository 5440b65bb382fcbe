// The asset file system: the embedded store seen as a file source, so the
// static file responder serves the page's files as it serves the disk's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "asset/asset.hpp"
#include "files/file_source.hpp"

namespace vandrel::asset {

// Taken once while the process initialises, before main: the modification
// time of every asset file, so a restart gives every asset a new one.
const files::Time& DefaultFileTimestamp();

class AssetFileSystem final : public files::FileSource {
public:
    using AssetLookup = std::function<AssetResult(std::string_view)>;
    using DirLookup = std::function<DirResult(std::string_view)>;

    // `prefix` is put before every opened name; the page's mounts use
    // FileJoin("dist", "static", kind). Lookups default to the store's own.
    explicit AssetFileSystem(std::string prefix, std::string fallback = "index.html", AssetLookup asset = Asset,
                             DirLookup dir = AssetDir);

    // The source of the mount below "/static/<kind>".
    static AssetFileSystem ForKind(std::string_view kind);

    std::unique_ptr<files::File> Open(std::string_view name, std::error_code& ec) const override;
    bool InMemory() const override { return true; }

private:
    std::unique_ptr<files::File> openOnce(std::string_view name, bool isFallback, std::error_code& ec) const;

    AssetLookup asset_;
    DirLookup dir_;
    std::string prefix_;
    std::string fallback_;
};

}  // namespace vandrel::asset
