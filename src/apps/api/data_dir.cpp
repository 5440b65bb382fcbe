/*
 * Builds the data directory's path below the current directory, and turns a host error number into
 * the system's message.
 */
#include "apps/api/data_dir.hpp"

#include <system_error>

#include "apps/util/util.hpp"
#include "common/path.hpp"
#include "config/config.hpp"

namespace vandrel::api {

std::string dataDirectory() {
    return common::FileJoin({util::GetCurrentDirectory(), config::config.DataDir});
}

std::string hostError(int err) { return std::system_category().message(err); }

}  // namespace vandrel::api
