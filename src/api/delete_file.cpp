// The delete handler.
#include "api/api.hpp"
#include "api/cross_site.hpp"
#include "api/data_dir.hpp"
#include "api/names.hpp"
#include "api/query.hpp"
#include "common/path.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "platform/platform.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {
constexpr const char* kStep = "delete file";
}

void DeleteFile(http::Context& c) {
    if (isCrossSite(c.header("Origin"), c.header("Host"), c.header("Sec-Fetch-Site")))
        return json::answer(c, 403, json::message(kCrossSiteRefused));

    const Query query = Query::parse(c.raw_query());
    auto value = query.get("fileName");
    // Kept as callers know it: a 200, this wording and a full-width "！".
    if (!value) return json::answer(c, 200, json::message("file is not exist\xEF\xBC\x81"));

    std::error_code ec;
    std::string dir = dataDirectory(ec);
    if (ec) return answerNoDataDirectory(c, ec);
    std::string name = deleteName(*value);
    // Only an entry directly inside the data directory, never the directory
    // itself or its parent.
    if (!isEntryName(name)) return answerFailure(c, kStep, invalidNameText(name));

    // A file goes whatever its permission bits; a directory only when it is
    // empty. The answer waits until the removal is on stable storage.
    platform::ChangeStep step{};
    if ((ec = platform::RemoveEntry(dir, name, &step))) {
        std::string what = step == platform::ChangeStep::syncDirectory ? "sync directory " + dir
                                                                        : "remove " + common::FileJoin({dir, name});
        return answerFailure(c, kStep, what + ": " + ec.message());
    }
    json::answer(c, 200, json::message("delete success"));
}

}  // namespace vandrel::api
