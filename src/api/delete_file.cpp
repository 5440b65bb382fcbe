// The delete handler.
#include "api/api.hpp"
#include "api/cross_site.hpp"
#include "api/data_dir.hpp"
#include "api/names.hpp"
#include "api/query.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "platform/sync.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {
constexpr const char* kStep = "delete file";
}  // namespace

void DeleteFile(http::Context& c) {
    if (IsCrossSite(c.Header("Origin"), c.Header("Host"), c.Header("Sec-Fetch-Site")))
        return json::Answer(c, 403, json::Message(kCrossSiteRefused));

    const Query query = Query::Parse(c.RawQuery());
    auto value = query.Get("fileName");
    // Kept as callers know it: a 200, this wording and a full-width "！".
    if (!value) return json::Answer(c, 200, json::Message("file is not exist\xEF\xBC\x81"));

    std::error_code ec;
    std::string dir = DataDirectory(ec);
    if (ec) return AnswerNoDataDirectory(c, ec);
    std::string name = DeleteName(*value);
    // Only an entry directly inside the data directory, never the directory
    // itself or its parent.
    if (!IsEntryName(name)) return AnswerFailure(c, kStep, InvalidNameText(name));

    // A file goes whatever its permission bits; a directory only when it is
    // empty. The answer waits until the removal is on stable storage.
    platform::ChangeStep step = platform::ChangeStep::remove;
    if ((ec = platform::RemoveEntry(dir, name, &step)))
        return AnswerFailure(c, kStep, ChangeFailureText(step, dir, name, ec));
    json::Answer(c, 200, json::Message("delete success"));
}

}  // namespace vandrel::api
