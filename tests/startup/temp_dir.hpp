// File helpers for the start-up tests, and their temporary directory.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "support/temp_tree.hpp"

namespace vandrel::startup_test {

using TempDir = test::TempTree;

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vandrel::startup_test
