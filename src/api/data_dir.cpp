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

const std::error_category& ApiCategory() {
    static const ApiErrorCategory category;
    return category;
}

std::error_code make_error_code(ApiErrc e) { return {static_cast<int>(e), ApiCategory()}; }

std::string DataDirectory(std::error_code& ec) {
    std::string programDir = startup::GetCurrentDirectory(ec);
    if (ec) return {};
    return common::FileJoin({programDir, config::config.DataDir});
}

std::string InvalidNameText(std::string_view name) {
    return make_error_code(ApiErrc::invalidFileName).message() + " \"" + std::string(name) + "\"";
}

void AnswerFailure(http::Context& c, std::string_view step, std::string_view text, int status) {
    std::string msg(step);
    msg += " err:";
    msg += text;
    http::json::Answer(c, status, http::json::Message(std::move(msg)));
}

void AnswerNoDataDirectory(http::Context& c, const std::error_code& ec) {
    AnswerFailure(c, "get program directory", ec.message());
}

}  // namespace vandrel::api
