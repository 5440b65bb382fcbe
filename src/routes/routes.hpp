// The program's route table.
#pragma once

#include "http/http.hpp"

namespace vandrel::routes {

// Registers every route of the program on the engine, in table order: the
// four page-asset mounts, the page at "/", the API, and the download tree.
void Router(http::Engine& engine);

}  // namespace vandrel::routes
