/*
 * Collects the computer's DNS host name and its fully qualified name, in that order. An error on
 * either discards both.
 */
#include "platform/host_name.hpp"

#include "platform/windows/wide.hpp"

namespace vandrel::platform {
namespace {

// One of the computer's names; empty when it has none of that kind.
std::string computerName(COMPUTER_NAME_FORMAT kind, std::error_code& ec) {
    DWORD size = 0;
    GetComputerNameExW(kind, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(kind, name.data(), &size)) {
        ec = LastError();
        return {};
    }
    // The size query counts the terminator, the successful call does not: for "box" `size` goes
    // from 4 to 3, and this drops the trailing null.
    name.resize(size);
    return Narrow(name);
}

}  // namespace

std::vector<std::string> HostNames(std::error_code& ec) {
    ec.clear();
    std::vector<std::string> out;
    for (COMPUTER_NAME_FORMAT kind : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        std::string name = computerName(kind, ec);
        if (ec) return {};
        // Without a domain both kinds can give the same name, which is then listed once.
        if (!name.empty() && (out.empty() || out.front() != name)) out.push_back(std::move(name));
    }
    return out;
}

}  // namespace vandrel::platform
