// Private to the API handlers.
#pragma once

#include <string>

namespace vandrel::api {

// The data directory, computed afresh at every use as start-up does.
std::string dataDirectory();

// The host's text for an errno value.
std::string hostError(int err);

}  // namespace vandrel::api
