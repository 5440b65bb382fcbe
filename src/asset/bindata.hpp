// The generated part of the asset store: the table and the tree that
// gen_assets writes from the page's built files. Both are constant data,
// complete before main, so lookups need no lock.
#pragma once

#include <span>
#include <string_view>

#include "asset/asset.hpp"

namespace vandrel::asset {

// Decompresses one asset; each calls bindata_read with its stored bytes.
using Reader = AssetResult (*)();

struct BindataEntry {
    std::string_view path;
    Reader read;
};

// Asset path -> reader, sorted by path.
extern const std::span<const BindataEntry> _bindata;

struct _bintree_t;

struct _bintree_child {
    std::string_view name;
    const _bintree_t* node;
};

struct _bintree_t {
    Reader Func;                               // leaves only
    std::span<const _bintree_child> Children;  // name -> node
};

// The root: its children are the full asset paths, each a leaf.
extern const _bintree_t _bintree;

}  // namespace vandrel::asset
