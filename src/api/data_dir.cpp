/*
 * Locates the data directory and words the handlers' failures. DataDirectory reports through its
 * error code and the two text functions only build strings, so a handler can add its own step
 * before anything is sent. AnswerFailure is where step and text meet and go out as a JSON message.
 */
#include "api/data_dir.hpp"

#include "common/path.hpp"
#include "config/config.hpp"
#include "http/json.hpp"
#include "platform/sync.hpp"
#include "startup/startup.hpp"

namespace vandrel::api {
std::string DataDirectory(std::error_code& ec) {
    std::string programDir = startup::GetCurrentDirectory(ec);
    if (ec) return {};
    return common::FileJoin({programDir, config::config.DataDir});
}

std::string InvalidNameText(std::string_view name) {
    return make_error_code(Errc::invalidFileName).message() + " \"" + std::string(name) + "\"";
}

std::string ChangeFailureText(platform::ChangeStep step, const std::string& dir, const std::string& name,
                              const std::error_code& ec) {
    using platform::ChangeStep;
    // Tested before the step, because a refused name is reported by itself: the upload records it
    // under create, whose text would blame the directory.
    if (ec == Errc::invalidFileName) return InvalidNameText(name);
    std::string path = common::FileJoin({dir, name});
    std::string what;
    switch (step) {
        case ChangeStep::create: what = "create file in " + dir; break;
        case ChangeStep::write: what = "write " + path; break;
        case ChangeStep::syncData: what = "sync " + path; break;
        case ChangeStep::putInPlace: what = "rename to " + path; break;
        case ChangeStep::remove: what = "remove " + path; break;
        // In place (or gone), but a power cut might still undo it: not a success.
        case ChangeStep::syncDirectory: what = "sync directory " + dir; break;
    }
    // With dir "/d" and name "a.txt", a failed write gives "write /d/a.txt: " and the error's
    // text; an upload's answer then reads "save file err:write /d/a.txt: ...".
    return what + ": " + ec.message();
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
