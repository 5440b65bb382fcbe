#include "api/data_dir.hpp"

#include "common/path.hpp"
#include "config/config.hpp"
#include "http/json.hpp"
#include "startup/startup.hpp"

namespace vandrel::api {
namespace {

class ApiErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "api"; }
    std::string message(int ev) const override {
        switch (static_cast<ApiErrc>(ev)) {
            case ApiErrc::noSuchFile: return "http: no such file";
            case ApiErrc::invalidFileName: return "invalid file name";
        }
        return "unknown api error";
    }
};

}  // namespace

const std::error_category& apiCategory() {
    static const ApiErrorCategory category;
    return category;
}

std::error_code make_error_code(ApiErrc e) { return {static_cast<int>(e), apiCategory()}; }

std::string dataDirectory(std::error_code& ec) {
    std::string programDir = startup::GetCurrentDirectory(ec);
    if (ec) return {};
    return common::FileJoin({programDir, config::config.DataDir});
}

std::string invalidNameText(std::string_view name) {
    return make_error_code(ApiErrc::invalidFileName).message() + " \"" + std::string(name) + "\"";
}

void answerFailure(http::Context& c, std::string_view step, std::string_view text) {
    std::string msg(step);
    msg += " err:";
    msg += text;
    http::json::answer(c, 500, http::json::message(std::move(msg)));
}

void answerNoDataDirectory(http::Context& c, const std::error_code& ec) {
    answerFailure(c, "get program directory", ec.message());
}

}  // namespace vandrel::api
