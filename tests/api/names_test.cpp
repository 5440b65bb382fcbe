// The names that uploads and deletions act on.
#include <gtest/gtest.h>

#include "api/names.hpp"

using namespace vandrel::api;

namespace {

struct NameCase {
    const char* label;
    // A std::string rather than a pointer, because one row holds a NUL byte that would end a C
    // string early.
    std::string in;
    const char* want;
    bool entry;  // acts on an entry inside the data directory
};

// The last path component is kept, with both slash kinds as separators, trailing separators
// dropped and a drive prefix removed: "c:a.jpg" gives "a.jpg". Input with no component left gives
// "/" or ".", which IsEntryName then refuses, so a caller has to check the result before using it.
TEST(Names, Upload) {
    const NameCase table[] = {
        {"plain", "a.txt", "a.txt", true},
        {"unix_path", "photos/2023/a.jpg", "a.jpg", true},
        {"windows_path", "D:\\pictures\\a.jpg", "a.jpg", true},
        {"drive_relative", "c:a.jpg", "a.jpg", true},
        {"mixed_separators", "x\\y/z\\a.jpg", "a.jpg", true},
        {"trailing_separators", "dir/sub//\\", "sub", true},
        {"dotdot", "..", "..", false},
        {"dotdot_after_path", "a/..", "..", false},
        {"dot", ".", ".", false},
        {"slashes_only", "///", "/", false},
        {"backslashes_only", "\\\\", "/", false},
        {"drive_only", "C:", ".", false},
        {"drive_root", "C:\\", "/", false},
        {"hidden_file", ".bashrc", ".bashrc", true},
        {"nul_inside", std::string("a\0b", 3), "", false},
        {"chinese", "\xE6\x96\x87\xE4\xBB\xB6.txt", "\xE6\x96\x87\xE4\xBB\xB6.txt", true},
    };
    for (const auto& c : table) {
        std::string got = UploadName(c.in);
        // For the NUL row the returned text is left open. What counts is that IsEntryName refuses
        // it below.
        if (std::string_view(c.label) != "nul_inside") {
            EXPECT_EQ(got, c.want) << c.label;
        }
        EXPECT_EQ(IsEntryName(got), c.entry) << c.label << " got=" << got;
    }
}

// Deletion reads names differently from upload. A trailing slash leaves an empty name, so "dir/"
// is refused instead of meaning "dir", and a drive prefix stays part of the name, so "C:x" is not
// turned into "x".
TEST(Names, Delete) {
    const NameCase table[] = {
        {"plain", "notes.txt", "notes.txt", true},
        {"parent_path", "../notes.txt", "notes.txt", true},
        {"backslash_path", "sub\\notes.txt", "notes.txt", true},
        {"empty", "", "", false},
        {"dot", ".", ".", false},
        {"dotdot", "..", "..", false},
        {"path_to_dotdot", "a/..", "..", false},
        {"trailing_slash", "dir/", "", false},
        {"drive_is_kept", "C:x", "C:x", true},
    };
    for (const auto& c : table) {
        std::string got = DeleteName(c.in);
        EXPECT_EQ(got, c.want) << c.label;
        EXPECT_EQ(IsEntryName(got), c.entry) << c.label;
    }
}

}  // namespace
