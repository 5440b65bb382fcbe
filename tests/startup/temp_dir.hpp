// File helpers for the start-up tests, and their temporary directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_tree.hpp"

namespace vandrel::startup_test {

using TempDir = test::TempTree;

// `mode` as chmod takes it; Windows keeps only whether the owner may write.
inline void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::ofstream(test::FsPath(path), std::ios::binary) << text;
    std::error_code ec;
    std::filesystem::permissions(test::FsPath(path), static_cast<std::filesystem::perms>(mode), ec);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(test::FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vandrel::startup_test
