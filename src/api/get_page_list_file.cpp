// The listing handler: query, directory, search, order, page.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "api/api.hpp"
#include "api/data_dir.hpp"
#include "api/listing.hpp"
#include "api/query.hpp"
#include "http/http.hpp"
#include "http/json.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {

constexpr const char* kBadPage = "pageIndex,pageSize must be greater 0";
constexpr const char* kNoKey = "key must be offer";

struct ListParams {
    std::int64_t pageIndex = 0;
    std::int64_t pageSize = 0;
    std::string key;
};

// Presence of all three is checked before either number is parsed.
std::optional<ListParams> getParam(http::Context& c) {
    Query q = Query::parse(c.raw_query());
    auto index = q.get("pageIndex");
    auto size = q.get("pageSize");
    if (!index || !size) {
        json::answer(c, 400, json::message(kBadPage));
        return std::nullopt;
    }
    auto key = q.get("key");
    if (!key) {
        json::answer(c, 400, json::message(kNoKey));
        return std::nullopt;
    }
    auto pageIndex = parseDecimal(*index);
    auto pageSize = parseDecimal(*size);
    if (!pageIndex || *pageIndex < 1 || !pageSize || *pageSize < 1) {
        json::answer(c, 400, json::message(kBadPage));
        return std::nullopt;
    }
    return ListParams{*pageIndex, *pageSize, std::string(*key)};
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// One pass over the directory; each entry's time comes from fstatat relative
// to the open directory, without following symbolic links: a link is listed
// with its own time, and a dangling one cannot fail the listing.
bool readEntries(const std::string& dir, FilesByModTime& files, std::string& error) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) {
        error = hostError(errno);
        return false;
    }
    int fd = ::dirfd(d.get());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) {
                error = hostError(errno);
                return false;
            }
            return true;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed since the directory was read
            error = std::string(name) + ": " + hostError(errno);
            return false;
        }
        files.entries.push_back({name, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                 static_cast<std::int32_t>(st.st_mtim.tv_nsec)});
    }
}

std::optional<FilesByModTime> getFiles(http::Context& c) {
    std::string dir = dataDirectory();
    FilesByModTime files;
    std::string error;
    if (!readEntries(dir, files, error)) {
        json::answer(c, 500, json::message("get files " + dir + " err:" + error));
        return std::nullopt;
    }
    return files;
}

}  // namespace

void GetPageListFile(http::Context& c) {
    auto params = getParam(c);
    if (!params) return;
    auto files = getFiles(c);
    if (!files) return;
    FilesByModTime found = filterFiles(params->key, std::move(*files));
    PageFiles page = getPageFiles(params->pageIndex, params->pageSize, found);

    json::Array rows;
    rows.reserve(page.rows.size());
    for (auto& row : page.rows) {
        json::Record record;
        record.reserve(2);
        record.emplace_back("FileName", std::move(row.FileName));
        record.emplace_back("CreateTime", row.CreateTime);
        rows.emplace_back(std::move(record));
    }
    json::Object body;
    body.emplace("data", std::move(rows));
    body.emplace("total", page.total);
    json::answer(c, 200, body);
}

}  // namespace vandrel::api
