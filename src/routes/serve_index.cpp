#include "routes/serve_index.hpp"

#include "asset/asset.hpp"
#include "common/path.hpp"

namespace vandrel::routes {

void serveIndex(http::Context& ctx) {
    ctx.SetStatus(200);
    // On failure the bytes are empty: the answer stays 200 with an empty body.
    const asset::AssetResult doc = asset::Asset(common::FileJoin({"dist", "index.html"}));
    ctx.Write(doc.bytes);
    ctx.Answer().SetUnsized();
}

}  // namespace vandrel::routes
