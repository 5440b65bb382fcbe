// The embedded asset store: the page's built files, carried inside the program
// as gzip members and decompressed anew on every lookup.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "asset/error.hpp"

namespace vandrel::asset {

// Decompressed bytes, or why there are none.
struct AssetResult {
    std::string bytes;
    std::error_code ec;
    bool Ok() const noexcept { return !ec; }
};

// Names of a directory node's children, or why there are none.
struct DirResult {
    std::vector<std::string> names;
    std::error_code ec;
    bool Ok() const noexcept { return !ec; }
};

// Decompresses one stored gzip member. The asset path is what a failure's
// text names (AssetErrorText).
AssetResult bindata_read(std::string_view stored, std::string_view assetPath);

// The asset of that path ("\" counts as "/"); fails with notFound, or with
// the error of its stored member.
AssetResult Asset(std::string_view name);

// The children of a node of the asset tree; "" is the root. The tree is flat,
// so only "" succeeds. Fails with notFound.
DirResult AssetDir(std::string_view name);

// The text of a lookup's failure, for where one is shown: "Asset %s not
// found" with the name as passed in, or "Read %q: %v" with the asset path
// quoted and the decompressor's error.
std::string AssetErrorText(const std::error_code& ec, std::string_view name);

}  // namespace vandrel::asset
