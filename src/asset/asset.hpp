// The embedded asset store: the page's built files, carried inside the program
// as gzip members and decompressed anew on every lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vandrel::asset {

// Decompressed bytes, or the error text when `error` is not empty.
struct AssetResult {
    std::string bytes;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// Names of a directory node's children, or the error text.
struct DirResult {
    std::vector<std::string> names;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// Decompresses one stored gzip member. Fails with "Read %q: %v": the asset
// path quoted, then the decompressor's error.
AssetResult bindata_read(std::string_view stored, std::string_view asset_path);

// The asset of that path ("\" counts as "/"); fails with "Asset %s not found".
AssetResult Asset(std::string_view name);

// The children of a node of the asset tree; "" is the root. The tree is flat,
// so only "" succeeds. Fails with "Asset %s not found".
DirResult AssetDir(std::string_view name);

}  // namespace vandrel::asset
