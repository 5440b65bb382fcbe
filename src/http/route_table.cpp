#include "http/route_table.hpp"

namespace vandrel::http {

void RouteTable::Add(const std::string& method, const std::string& path, Route route, bool isMount) {
    auto& routes = methods_[method];
    if (isMount) {
        route.mountPath = path;
        routes.mounts.push_back(std::move(route));
    } else {
        routes.literal.insert_or_assign(path, std::move(route));
    }
}

const Route* RouteTable::Find(std::string_view method, std::string_view path) const {
    auto m = methods_.find(method);
    if (m == methods_.end()) return nullptr;
    if (auto it = m->second.literal.find(path); it != m->second.literal.end()) return &it->second;
    for (const auto& r : m->second.mounts) {
        const auto& mp = r.mountPath;
        // A mount matches its path followed by "/" and any remainder (also none).
        if (path.size() > mp.size() && path.substr(0, mp.size()) == mp && path[mp.size()] == '/') return &r;
    }
    return nullptr;
}

bool RouteTable::TrailingSlashMatch(std::string_view method, std::string_view path) const {
    if (path.size() > 1 && path.back() == '/') return Find(method, path.substr(0, path.size() - 1)) != nullptr;
    std::string withSlash(path);
    withSlash += '/';
    return Find(method, withSlash) != nullptr;
}

}  // namespace vandrel::http
