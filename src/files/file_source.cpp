/*
 * Supplies the error category behind OpenErrc, through which its codes get their message text and
 * their std::errc meaning.
 */
#include "files/file_source.hpp"

namespace vandrel::files {
namespace {

class OpenErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file source"; }
    std::string message(int ev) const override {
        switch (static_cast<OpenErrc>(ev)) {
            case OpenErrc::notFound: return "file does not exist";
            case OpenErrc::permission: return "permission denied";
            case OpenErrc::other: return "invalid name";
        }
        return "unknown file source error";
    }
    // This mapping lets code that knows only std::errc recognise a missing file or a refused
    // access; `other` keeps its own category.
    std::error_condition default_error_condition(int ev) const noexcept override {
        switch (static_cast<OpenErrc>(ev)) {
            case OpenErrc::notFound: return std::errc::no_such_file_or_directory;
            case OpenErrc::permission: return std::errc::permission_denied;
            case OpenErrc::other: break;
        }
        return {ev, *this};
    }
};

}  // namespace

// The single instance gives the category one address, and codes are equal only when their category
// addresses match.
const std::error_category& OpenCategory() {
    static const OpenErrorCategory category;
    return category;
}

std::error_code make_error_code(OpenErrc e) { return {static_cast<int>(e), OpenCategory()}; }

}  // namespace vandrel::files
