#include "http/request.hpp"

#include "common/ascii.hpp"

namespace vandrel::http {

std::optional<std::string_view> Request::Header(std::string_view name) const {
    for (const auto& [n, v] : p_.fields)
        if (common::EqualsIgnoreCase(n, name)) return v;
    return std::nullopt;
}

std::string Request::Head() const {
    std::string head;
    head.append(p_.method).append(" ").append(p_.target).append(p_.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
    head += "\r\n";
    for (const auto& [name, value] : p_.fields) head.append(name).append(": ").append(value).append("\r\n");
    return head;
}

}  // namespace vandrel::http
