// The listing handler: query, directory, search, order, page.
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/data_dir.hpp"
#include "api/listing.hpp"
#include "api/query.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "platform/dir_reader.hpp"
#include "platform/handles.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {

// Both texts kept as the page and its callers know them, wording included.
constexpr const char* kBadPage = "pageIndex,pageSize must be greater 0";
constexpr const char* kNoKey = "key must be offer";

struct ListParams {
    std::int64_t pageIndex = 0;
    std::int64_t pageSize = 0;
    std::string key;
};

// Presence of all three is checked before either number is parsed.
std::optional<ListParams> getParam(http::Context& c) {
    Query q = Query::Parse(c.RawQuery());
    auto index = q.Get("pageIndex");
    auto size = q.Get("pageSize");
    if (!index || !size) {
        json::Answer(c, 400, json::Message(kBadPage));
        return std::nullopt;
    }
    auto key = q.Get("key");
    if (!key) {
        json::Answer(c, 400, json::Message(kNoKey));
        return std::nullopt;
    }
    auto pageIndex = ParseDecimal(*index);
    auto pageSize = ParseDecimal(*size);
    if (!pageIndex || *pageIndex < 1 || !pageSize || *pageSize < 1) {
        json::Answer(c, 400, json::Message(kBadPage));
        return std::nullopt;
    }
    return ListParams{*pageIndex, *pageSize, std::string(*key)};
}

// One pass over the directory; each entry is examined without following
// symbolic links: a link is listed with its own time, and a dangling one
// cannot fail the listing. On failure `failedEntry` names the entry whose
// examination failed, if that was the cause.
std::error_code readEntries(const std::string& dir, FilesByModTime& files, std::string& failedEntry) {
    std::error_code ec;
    const platform::FileHandle dirHandle = platform::OpenDirectory(dir, ec);
    if (!dirHandle.IsOpen()) return ec;
    std::error_code entryError;
    ec = platform::ReadDirectory(dirHandle.Native(), platform::EntryFacts::own, [&](const platform::DirEntryView& e) {
        if (e.examineError) {
            // Removed since the directory was read: no longer part of it.
            if (e.examineError == std::errc::no_such_file_or_directory) return true;
            entryError = e.examineError;
            failedEntry = e.name;
            return false;
        }
        files.entries.push_back({std::string(e.name), e.facts.mtimeSec, e.facts.mtimeNsec});
        return true;
    });
    return ec ? ec : entryError;
}

std::optional<FilesByModTime> getFiles(http::Context& c) {
    std::error_code ec;
    std::string dir = DataDirectory(ec);
    if (ec) {
        AnswerNoDataDirectory(c, ec);
        return std::nullopt;
    }
    FilesByModTime files;
    std::string failedEntry;
    if ((ec = readEntries(dir, files, failedEntry))) {
        std::string text = failedEntry.empty() ? ec.message() : failedEntry + ": " + ec.message();
        AnswerFailure(c, "get files " + dir, text);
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
    json::Answer(c, 200, body);
}

}  // namespace vandrel::api
