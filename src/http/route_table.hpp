// Route lookup by method and decoded path: literal paths and mounts (a mount
// path followed by "/" and any remainder). No Beast, so it is unit-testable.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace vandrel::http {

struct Route {
    Handler handler;  // the route's own handler
    Handler chain;    // middleware + handler, made when serving starts
    RouteOptions options;
    std::string mountPath;     // empty for literal routes
    Handler unavailableChain;  // middleware + the answer when resources run out
};

class RouteTable {
public:
    void Add(const std::string& method, const std::string& path, Route route, bool isMount);
    // The route for this method and path, or nullptr.
    const Route* Find(std::string_view method, std::string_view path) const;
    // Whether one trailing "/" added or removed would find a route.
    bool TrailingSlashMatch(std::string_view method, std::string_view path) const;
    // Every route, to build the chains once.
    template <class F>
    void ForEach(F&& f) {
        for (auto& [m, routes] : methods_) {
            for (auto& [p, r] : routes.literal) f(r);
            for (auto& r : routes.mounts) f(r);
        }
    }

private:
    struct MethodRoutes {
        std::map<std::string, Route, std::less<>> literal;
        std::vector<Route> mounts;  // in registration order
    };
    std::map<std::string, MethodRoutes, std::less<>> methods_;
};

}  // namespace vandrel::http
