#include "routes/routes.hpp"

#include <memory>

#include "api/api.hpp"
#include "asset/asset_fs.hpp"
#include "common/path.hpp"
#include "config/config.hpp"
#include "files/dir_source.hpp"
#include "files/static.hpp"
#include "routes/serve_index.hpp"
#include "startup/startup.hpp"

namespace vandrel::routes {
namespace {

// Fails every open with the error that kept the download tree from having a root.
class UnavailableSource final : public files::FileSource {
public:
    explicit UnavailableSource(std::error_code ec) : ec_(ec) {}
    std::unique_ptr<files::File> Open(std::string_view, std::error_code& ec) const override {
        ec = ec_;
        return nullptr;
    }

private:
    std::error_code ec_;
};

// The download tree's root is fixed here, once. Start-up has just found the
// program directory; should it be gone a moment later, the tree serves
// nothing rather than ending the program.
std::shared_ptr<const files::FileSource> downloadSource(const std::string& dataDir) {
    std::error_code ec;
    const std::string programDir = startup::GetCurrentDirectory(ec);
    if (ec) return std::make_shared<const UnavailableSource>(ec);
    return std::make_shared<const files::DirSource>(common::FileJoin({programDir, dataDir}));
}

}  // namespace

void Router(http::Engine& engine) {
    for (const char* kind : {"css", "fonts", "img", "js"}) {
        auto source = std::make_shared<const asset::AssetFileSystem>(asset::AssetFileSystem::ForKind(kind));
        files::StaticMount(engine, common::FileJoin({"\\", "static", kind}), source);
    }
    engine.Handle("GET", "/", serveIndex);
    // Handlers that sync the disk or read a whole directory run on worker
    // threads. An upload's head runs here and its body is read here, written
    // on worker threads as it arrives.
    const http::RouteOptions blocking{.mayBlock = true, .unavailable = api::AnswerUnavailable};
    engine.Handle("POST", "/api/uploadFile", api::UploadFile, {.unavailable = api::AnswerUnavailable});
    engine.Handle("GET", "/api/getPageListFile", api::GetPageListFile, blocking);
    engine.Handle("DELETE", "/api/deleteFile", api::DeleteFile, blocking);
    engine.Handle("GET", "/api/getLocalUrls", api::GetLocalUrls);
    const auto& cfg = config::config;
    files::StaticMount(engine, common::FileJoin({"\\", cfg.DataDir}), downloadSource(cfg.DataDir));
}

}  // namespace vandrel::routes
