#include "routes/routes.hpp"

#include <memory>

#include "api/api.hpp"
#include "startup/startup.hpp"
#include "asset/asset_fs.hpp"
#include "common/path.hpp"
#include "config/config.hpp"
#include "files/dir_source.hpp"
#include "files/static.hpp"
#include "routes/serve_index.hpp"

namespace vandrel::routes {

void Router(http::Engine& engine) {
    for (const char* kind : {"css", "fonts", "img", "js"}) {
        auto source = std::make_shared<const asset::AssetFileSystem>(asset::AssetFileSystem::ForKind(kind));
        files::StaticMount(engine, common::FileJoin({"\\", "static", kind}), source);
    }
    engine.handle("GET", "/", serveIndex);
    // Handlers that read a request body or a whole directory run on worker threads.
    engine.handle("POST", "/api/uploadFile", api::UploadFile, {.reads_body = true});
    engine.handle("GET", "/api/getPageListFile", api::GetPageListFile, {.reads_body = true});
    engine.handle("DELETE", "/api/deleteFile", api::DeleteFile);
    engine.handle("GET", "/api/getLocalUrls", api::GetLocalUrls);
    const auto& cfg = config::config;
    auto data_dir = common::FileJoin({startup::GetCurrentDirectory(), cfg.DataDir});
    files::StaticMount(engine, common::FileJoin({"\\", cfg.DataDir}), std::make_shared<const files::DirSource>(data_dir));
}

}  // namespace vandrel::routes
