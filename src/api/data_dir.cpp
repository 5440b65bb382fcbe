#include "api/data_dir.hpp"

#include <system_error>

#include "startup/startup.hpp"
#include "common/path.hpp"
#include "config/config.hpp"

namespace vandrel::api {

std::string dataDirectory() {
    return common::FileJoin({startup::GetCurrentDirectory(), config::config.DataDir});
}

std::string hostError(int err) { return std::system_category().message(err); }

}  // namespace vandrel::api
