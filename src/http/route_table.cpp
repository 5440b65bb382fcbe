#include "http/route_table.hpp"

namespace vandrel::http {

void RouteTable::add(const std::string& method, const std::string& path, Route route, bool is_mount) {
    auto& routes = methods_[method];
    if (is_mount) {
        route.mount_path = path;
        routes.mounts.push_back(std::move(route));
    } else {
        routes.literal.insert_or_assign(path, std::move(route));
    }
}

const Route* RouteTable::find(std::string_view method, std::string_view path) const {
    auto m = methods_.find(method);
    if (m == methods_.end()) return nullptr;
    if (auto it = m->second.literal.find(path); it != m->second.literal.end()) return &it->second;
    for (const auto& r : m->second.mounts) {
        const auto& mp = r.mount_path;
        // A mount matches its path followed by "/" and any remainder (also none).
        if (path.size() > mp.size() && path.substr(0, mp.size()) == mp && path[mp.size()] == '/') return &r;
    }
    return nullptr;
}

bool RouteTable::trailing_slash_match(std::string_view method, std::string_view path) const {
    if (path.size() > 1 && path.back() == '/') return find(method, path.substr(0, path.size() - 1)) != nullptr;
    std::string with_slash(path);
    with_slash += '/';
    return find(method, with_slash) != nullptr;
}

}  // namespace vandrel::http
