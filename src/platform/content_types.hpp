// The content types the host registers for file extensions (content_types.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vandrel::platform {

struct ContentTypeRegistrations {
    // Extension (its "." included) and media type, as the host registers them.
    std::vector<std::pair<std::string, std::string>> rows;
    // A mime.types file's text, where the host keeps its registrations there.
    std::string mimeTypesText;
    // The host's rows override the program's built-in ones.
    bool hostWins = false;
};

ContentTypeRegistrations HostContentTypes();

}  // namespace vandrel::platform
