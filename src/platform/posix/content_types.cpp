#include "platform/platform.hpp"

#include <fstream>
#include <sstream>

namespace vandrel::platform {

// Other hosts keep their registrations in a mime.types file, which only fills
// in what the built-in rows leave open; a host without one adds nothing.
ContentTypeRegistrations HostContentTypes() {
    ContentTypeRegistrations out;
    std::ifstream in("/etc/mime.types");
    if (!in) return out;
    std::ostringstream text;
    text << in.rdbuf();
    out.mimeTypesText = text.str();
    return out;
}

}  // namespace vandrel::platform
