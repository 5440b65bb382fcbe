// The error category of a subsystem's Errc, built from what is its own: the
// category's name, each value's message and, where some values read as the
// host's own failures, the generic condition each of those stands for. The
// constructor is constexpr, so a subsystem's one instance can be constinit
// and serve codes made during any other static's initialisation.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace vandrel::common {

template <typename Errc>
class ErrorCategory final : public std::error_category {
public:
    // The message of any value, one outside the enum included.
    using Message = const char* (*)(Errc);
    // The generic condition a value compares equal to; none leaves it to its own category.
    using Condition = std::optional<std::errc> (*)(Errc) noexcept;

    constexpr ErrorCategory(const char* name, Message text, Condition generic = nullptr) noexcept
        : name_(name), message_(text), condition_(generic) {}

    const char* name() const noexcept override { return name_; }
    std::string message(int ev) const override { return message_(static_cast<Errc>(ev)); }
    std::error_condition default_error_condition(int ev) const noexcept override {
        if (condition_ != nullptr) {
            if (auto generic = condition_(static_cast<Errc>(ev))) return *generic;
        }
        return {ev, *this};
    }

private:
    const char* name_;
    Message message_;
    Condition condition_;
};

}  // namespace vandrel::common
