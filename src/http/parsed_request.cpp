#include "http/parsed_request.hpp"

#include <utility>

namespace vandrel::http {

Request RequestOf(const Parser& parser, SplitTarget target, std::string_view remoteIp) {
    Request::Parts parts;
    parts.method = parser.method;
    parts.target = parser.target;
    parts.path = std::move(target.path);
    parts.rawQuery = std::move(target.rawQuery);
    parts.version = parser.version;
    for (const auto& [name, value] : parser.fields) parts.fields.emplace_back(name, value);
    parts.remoteIp = remoteIp;
    return Request(std::move(parts));
}

}  // namespace vandrel::http
