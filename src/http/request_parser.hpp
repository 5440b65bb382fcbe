// The request parser the session reads with.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "http/net.hpp"

namespace vandrel::http {

// The header fields are kept in a plain list: Beast's own field container
// refuses single fields above 64 KiB by throwing, and a request head may be
// far larger. The body goes straight into whatever buffer the reader offers.
class Parser final : public bhttp::basic_parser<true> {
public:
    std::string method;
    std::string target;
    int version = 11;
    boost::container::small_vector<std::pair<std::string, std::string>, 8> fields;
    char* bodyData = nullptr;
    std::size_t bodySize = 0;

    const std::string* Find(std::string_view name) const {
        for (const auto& f : fields)
            if (EqualsIgnoreCase(f.first, name)) return &f.second;
        return nullptr;
    }

private:
    void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v, beast::error_code&) override {
        method.assign(m.data(), m.size());
        target.assign(t.data(), t.size());
        version = v;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
        fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return put(body, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
        return put(body, ec);
    }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t put(beast::string_view body, beast::error_code& ec) {
        if (bodySize == 0) {
            ec = bhttp::error::need_buffer;
            return 0;
        }
        std::size_t n = std::min(body.size(), bodySize);
        std::memcpy(bodyData, body.data(), n);
        bodyData += n;
        bodySize -= n;
        return n;
    }
};

}  // namespace vandrel::http
