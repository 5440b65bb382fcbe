// A request context without a server: the request is what the test says, the
// answer is recorded, and body pieces can be turned back into bytes the way
// the engine would send them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/http.hpp"

namespace vandrel::test {

inline bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

class FakeContext final : public http::Context {
public:
    FakeContext(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string raw_query = {})
        : method_(std::move(method)), path_(std::move(path)), query_(std::move(raw_query)),
          req_headers_(std::move(headers)) {}

    std::string_view method() const override { return method_; }
    std::string_view target() const override { return path_; }
    std::string_view path() const override { return path_; }
    std::string_view raw_query() const override { return query_; }
    int version() const override { return 11; }
    std::optional<std::string_view> header(std::string_view name) const override {
        for (const auto& [k, v] : req_headers_)
            if (iequals(k, name)) return std::string_view(v);
        return std::nullopt;
    }
    bool has_header(std::string_view name) const override { return header(name).has_value(); }
    std::string_view remote_ip() const override { return "127.0.0.1"; }
    std::string request_head() const override { return {}; }
    std::size_t read_body(char*, std::size_t, std::error_code&) override { return 0; }

    void set_status(int code) override { status_ = code; }
    int status() const override { return status_; }
    void set_header(std::string_view name, std::string value) override {
        remove_header(name);
        headers_.emplace_back(std::string(name), std::move(value));
    }
    void add_header(std::string_view name, std::string value) override {
        headers_.emplace_back(std::string(name), std::move(value));
    }
    void remove_header(std::string_view name) override {
        std::erase_if(headers_, [&](const auto& h) { return iequals(h.first, name); });
    }
    std::optional<std::string_view> response_header(std::string_view name) const override {
        for (const auto& [k, v] : headers_)
            if (iequals(k, name)) return std::string_view(v);
        return std::nullopt;
    }
    void write(std::string_view bytes) override { pieces_.emplace_back(std::string(bytes)); }
    void write_piece(http::Piece piece) override { pieces_.push_back(std::move(piece)); }
    void flush() override { flushed_ = true; }
    bool written() const override { return !pieces_.empty() || flushed_; }
    void add_error(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const override { return errors_; }
    void on_finish(std::function<void(Context&)>) override {}
    std::error_code send_error() const override { return {}; }
    std::string send_error_text() const override { return {}; }

    // --- for the test ---
    std::string resp(std::string_view name) const { return std::string(response_header(name).value_or("<none>")); }
    bool has_resp(std::string_view name) const { return response_header(name).has_value(); }
    const std::vector<http::Piece>& pieces() const { return pieces_; }
    std::size_t file_pieces() const {
        return std::count_if(pieces_.begin(), pieces_.end(),
                             [](const auto& p) { return std::holds_alternative<http::FilePiece>(p); });
    }

    // The body as the engine would send it: file regions read with pread,
    // streams read to their stated length.
    std::string body() const {
        std::string out;
        for (const auto& piece : pieces_) {
            if (auto* s = std::get_if<std::string>(&piece)) {
                out += *s;
            } else if (auto* f = std::get_if<http::FilePiece>(&piece)) {
                std::string buf(f->length, '\0');
                std::size_t have = 0;
                while (have < buf.size()) {
                    ssize_t n = ::pread(f->fd, buf.data() + have, buf.size() - have,
                                        static_cast<off_t>(f->offset + have));
                    if (n <= 0) throw std::runtime_error("file piece shorter than stated");
                    have += static_cast<std::size_t>(n);
                }
                out += buf;
            } else {
                const auto& sp = std::get<http::StreamPiece>(piece);
                std::string buf(sp.length, '\0');
                std::size_t have = 0;
                while (have < buf.size()) {
                    std::error_code ec;
                    std::size_t n = sp.stream->read(buf.data() + have, buf.size() - have, ec);
                    if (ec) throw std::runtime_error("stream piece failed: " + ec.message());
                    if (n == 0) throw std::runtime_error("stream piece shorter than stated");
                    have += n;
                }
                out += buf;
            }
        }
        return out;
    }

private:
    std::string method_, path_, query_;
    std::vector<std::pair<std::string, std::string>> req_headers_;
    int status_ = 200;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<http::Piece> pieces_;
    std::vector<std::string> errors_;
    bool flushed_ = false;
};

}  // namespace vandrel::test
