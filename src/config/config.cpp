/*
 * Holds the process-wide configuration, which Init replaces whole by moving.
 */
#include "config/config.hpp"

#include <utility>

namespace vandrel::config {

Config config;

void Init(Config c) { config = std::move(c); }

}  // namespace vandrel::config
