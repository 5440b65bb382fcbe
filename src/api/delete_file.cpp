// The delete handler.
#include <cerrno>
#include <cstdio>

#include "api/api.hpp"
#include "api/data_dir.hpp"
#include "api/names.hpp"
#include "api/query.hpp"
#include "common/path.hpp"
#include "http/http.hpp"
#include "http/json.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {
constexpr const char* kStep = "delete file";
}

void DeleteFile(http::Context& c) {
    const Query query = Query::parse(c.raw_query());
    auto value = query.get("fileName");
    if (!value) return json::answer(c, 200, json::message("file is not exist\xEF\xBC\x81"));

    std::error_code ec;
    std::string dir = dataDirectory(ec);
    if (ec) return answerNoDataDirectory(c, ec);
    std::string name = deleteName(*value);
    // Only an entry directly inside the data directory, never the directory
    // itself or its parent.
    if (!isEntryName(name)) return answerFailure(c, kStep, invalidNameText(name));

    // remove() unlinks a file (its permission bits do not matter to unlink)
    // and removes a directory only when it is empty.
    std::string path = common::FileJoin({dir, name});
    if (std::remove(path.c_str()) != 0) {
        ec.assign(errno, std::system_category());
        return answerFailure(c, kStep, "remove " + path + ": " + ec.message());
    }
    json::answer(c, 200, json::message("delete success"));
}

}  // namespace vandrel::api
