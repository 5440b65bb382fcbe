#include "files/file_source.hpp"

namespace vandrel::files {
namespace {

class OpenCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file source"; }
    std::string message(int ev) const override {
        switch (static_cast<OpenErrc>(ev)) {
            case OpenErrc::not_found: return "file does not exist";
            case OpenErrc::permission: return "permission denied";
            case OpenErrc::other: return "invalid name";
        }
        return "unknown file source error";
    }
};

}  // namespace

const std::error_category& open_category() {
    static const OpenCategory category;
    return category;
}

std::error_code make_error_code(OpenErrc e) { return {static_cast<int>(e), open_category()}; }

OpenErrc open_error_kind(const std::error_code& ec) {
    if (ec.category() == open_category()) {
        switch (static_cast<OpenErrc>(ec.value())) {
            case OpenErrc::not_found: return OpenErrc::not_found;
            case OpenErrc::permission: return OpenErrc::permission;
            default: return OpenErrc::other;
        }
    }
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return OpenErrc::not_found;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return OpenErrc::permission;
    return OpenErrc::other;
}

}  // namespace vandrel::files
