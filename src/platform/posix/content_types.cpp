#include "platform/content_types.hpp"

#include <fstream>
#include <sstream>

namespace vandrel::platform {

namespace {

// macOS keeps its list with the web server it ships, not in /etc.
#if defined(__APPLE__)
constexpr const char* kMimeTypesFile = "/etc/apache2/mime.types";
#else
constexpr const char* kMimeTypesFile = "/etc/mime.types";
#endif

}  // namespace

// Other hosts keep their registrations in a mime.types file, which only fills
// in what the built-in rows leave open; a host without one adds nothing.
ContentTypeRegistrations HostContentTypes() {
    ContentTypeRegistrations out;
    std::ifstream in(kMimeTypesFile);
    if (!in) return out;
    std::ostringstream text;
    text << in.rdbuf();
    out.mimeTypesText = text.str();
    return out;
}

}  // namespace vandrel::platform
