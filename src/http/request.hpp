// A request as handlers see it: read-only, and only what the client sent
// (and from where). The views point into what the connection holds, which
// outlives the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container/small_vector.hpp>

namespace vandrel::http {

class Request {
public:
    using Field = std::pair<std::string_view, std::string_view>;
    using FieldList = boost::container::small_vector<Field, 16>;

    struct Parts {
        std::string_view method;
        std::string_view target;  // as received
        std::string path;         // percent-decoded
        std::string rawQuery;     // after "?", undecoded
        int version = 11;         // 10 or 11
        FieldList fields;         // as received, in order
        std::string_view remoteIp;
    };

    explicit Request(Parts parts) : p_(std::move(parts)) {}

    std::string_view Method() const { return p_.method; }
    std::string_view Target() const { return p_.target; }
    std::string_view Path() const { return p_.path; }
    std::string_view RawQuery() const { return p_.rawQuery; }
    int Version() const { return p_.version; }
    // First value of a header field (names compare case-insensitively).
    std::optional<std::string_view> Header(std::string_view name) const;
    const FieldList& Fields() const { return p_.fields; }
    // The client's address; IPv4-mapped written as IPv4, empty when unknown.
    std::string_view RemoteIp() const { return p_.remoteIp; }
    // The request line and header lines as received, for reports.
    std::string Head() const;

private:
    Parts p_;
};

}  // namespace vandrel::http
