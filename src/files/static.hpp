// Static mounts and the static file responder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/file_source.hpp"
#include "http/http.hpp"

namespace vandrel::files {

// Registers GET and HEAD for `mountPath` + "/" + any remainder. A remainder
// that the source cannot open is answered 404 with an empty body; anything
// else goes to ServeContent.
void StaticMount(http::Engine& engine, const std::string& mountPath, std::shared_ptr<const FileSource> source);

// Answers a request for `strippedPath` (the request path without the mount
// path) from `source`: a file with its conditions and ranges, a directory's
// index.html or listing, the redirects that keep relative links working, or
// an error text.
void ServeContent(http::Context& ctx, const FileSource& source, std::string_view strippedPath);

}  // namespace vandrel::files
