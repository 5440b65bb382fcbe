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

void DeleteFile(http::Context& c) {
    if (isCrossSite(c.header("Origin"), c.header("Host"), c.header("Sec-Fetch-Site")))
        return json::answer(c, 403, json::message(kCrossSiteRefused));

    const Query query = Query::parse(c.raw_query());
    auto value = query.get("fileName");
    if (!value) return json::answer(c, 200, json::message("file is not exist\xEF\xBC\x81"));

    std::string dir = dataDirectory();
    std::string name = deleteName(*value);
    // Only an entry directly inside the data directory, never the directory
    // itself or its parent.
    if (!isEntryName(name))
        return json::answer(c, 500, json::message("delete file err:invalid file name \"" + name + "\""));

    // A file goes whatever its permission bits; a directory only when it is
    // empty. The answer waits until the removal is on stable storage.
    platform::ChangeStep step{};
    if (std::error_code ec = platform::RemoveEntry(dir, name, &step)) {
        std::string what = step == platform::ChangeStep::syncDirectory ? "sync directory " + dir
                                                                        : "remove " + common::FileJoin({dir, name});
        return json::answer(c, 500, json::message("delete file err:" + what + ": " + ec.message()));
    }
    json::answer(c, 200, json::message("delete success"));
}

}  // namespace vandrel::api
