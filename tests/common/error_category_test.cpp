// A subsystem's category from its name, its messages and its conditions:
// values that read as the host's failures compare equal to the generic
// condition, every other value only to its own category's.
#include <gtest/gtest.h>

#include <optional>
#include <system_error>

#include "common/error_category.hpp"

namespace vandrel::common {
namespace {

// Numbering starts at 1 because a std::error_code with value 0 reads as no error.
enum class Errc { missing = 1, locked, broken };

// The enum's underlying type is int, so any int converts to it validly; values with no enumerator,
// such as 0, 4 or -1, leave the switch and get the last text.
const char* message(Errc e) {
    switch (e) {
        case Errc::missing: return "missing";
        case Errc::locked: return "locked";
        case Errc::broken: return "broken";
    }
    return "unknown test error";
}

// An empty result means no generic counterpart: broken and values outside the enum both take the
// default branch.
std::optional<std::errc> condition(Errc e) noexcept {
    switch (e) {
        case Errc::missing: return std::errc::no_such_file_or_directory;
        case Errc::locked: return std::errc::permission_denied;
        default: return std::nullopt;
    }
}

// constinit demands initialization at compile time, so no other static's constructor can meet a
// category not yet built.
constinit const ErrorCategory<Errc> withConditions("test", message, condition);
constinit const ErrorCategory<Errc> ownOnly("own only", message);

TEST(ErrorCategoryTest, NameAndMessages) {
    EXPECT_STREQ(withConditions.name(), "test");
    EXPECT_STREQ(ownOnly.name(), "own only");
    const struct {
        int ev;
        const char* want;
    } cases[] = {{1, "missing"},
                 {2, "locked"},
                 {3, "broken"},
                 {0, "unknown test error"},
                 {4, "unknown test error"},
                 {-1, "unknown test error"}};
    for (const auto& c : cases) {
        EXPECT_EQ(withConditions.message(c.ev), c.want) << c.ev;
        // The same text must also come through std::error_code, which calls message() on the base
        // class.
        EXPECT_EQ(std::error_code(c.ev, ownOnly).message(), c.want) << c.ev;
    }
}

TEST(ErrorCategoryTest, Conditions) {
    const struct {
        const char* name;
        std::error_code ec;
        std::optional<std::errc> generic;  // none: the value is only its own category's
    } cases[] = {
        {"missing", {1, withConditions}, std::errc::no_such_file_or_directory},
        {"locked", {2, withConditions}, std::errc::permission_denied},
        {"without a condition", {3, withConditions}, std::nullopt},
        {"outside the enum", {7, withConditions}, std::nullopt},
        {"a category with no conditions", {1, ownOnly}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::error_condition cond = c.ec.default_error_condition();
        if (c.generic) {
            EXPECT_EQ(cond, *c.generic) << c.name;
            // Comparing a code with an errc asks both categories whether they are equivalent, a
            // different path from the condition compared above.
            EXPECT_EQ(c.ec, *c.generic) << c.name;
        } else {
            // Categories are equal only by address, so the value 7 must come back as 7 in this
            // very object.
            EXPECT_EQ(&cond.category(), &c.ec.category()) << c.name;
            EXPECT_EQ(cond.value(), c.ec.value()) << c.name;
            // Value 1 in ownOnly has the same number as missing, yet must not match its condition.
            EXPECT_NE(c.ec, std::errc::no_such_file_or_directory) << c.name;
            EXPECT_NE(c.ec, std::errc::permission_denied) << c.name;
        }
    }
}

}  // namespace
}  // namespace vandrel::common
