// The handler of GET "/": the page's document from the asset store.
#pragma once

#include "http/http.hpp"

namespace vandrel::routes {

// Answers 200 with the document, unsized, so the answer goes out chunked
// with no Content-Length. It sets no Content-Type: the engine sniffs the
// document's "<!DOCTYPE html" as HTML. A document that cannot be read leaves
// the body empty.
void serveIndex(http::Context& ctx);

}  // namespace vandrel::routes
