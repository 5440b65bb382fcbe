// A request context without a server: the request is what the test says, the
// answer is recorded, and body pieces can be turned back into bytes the way
// the engine would send them.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/http.hpp"
#include "platform/file_io.hpp"

namespace vandrel::test {

// Keeps a fixed request in one set of fields and gathers the answer in another, so a handler can
// run with no connection. Header names on both sides are matched through Iequals, which ignores
// case and goes through unsigned char because tolower is undefined for negative values. Written
// bytes, file regions and streams are queued in order as pieces, and Body() later joins them into
// one string. Calls about request bodies, finishing and send errors are stubs that do nothing or
// report no error.
inline bool Iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

class FakeContext final : public http::Context {
public:
    // The raw query comes last, after the headers, so a test with a query but no headers must
    // still pass an empty list.
    FakeContext(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string rawQuery = {})
        : method_(std::move(method)),
          path_(std::move(path)),
          query_(std::move(rawQuery)),
          reqHeaders_(std::move(headers)) {}

    std::string_view Method() const override { return method_; }
    // Gives the path without the query, which is available through RawQuery() alone.
    std::string_view Target() const override { return path_; }
    std::string_view Path() const override { return path_; }
    std::string_view RawQuery() const override { return query_; }
    int Version() const override { return 11; }
    // With duplicate names the first one wins. The view points into this object and must not
    // outlive it.
    std::optional<std::string_view> Header(std::string_view name) const override {
        for (const auto& [k, v] : reqHeaders_)
            if (Iequals(k, name)) return std::string_view(v);
        return std::nullopt;
    }
    std::string_view RemoteIp() const override { return "127.0.0.1"; }
    std::string RequestHead() const override { return {}; }
    // Reports an empty body and leaves the error code as the caller set it.
    std::size_t ReadBody(char*, std::size_t, std::error_code&) override { return 0; }
    // The sink is destroyed on return without having been given any data.
    void TakeBody(std::unique_ptr<http::BodySink>) override {}

    void SetStatus(int code) override { status_ = code; }
    int Status() const override { return status_; }
    // Replaces whatever spelling was there: after "content-type" and then "Content-Type" one field
    // remains, at the end of the list and with the later spelling.
    void SetHeader(std::string_view name, std::string value) override {
        RemoveHeader(name);
        headers_.emplace_back(std::string(name), std::move(value));
    }
    void RemoveHeader(std::string_view name) override {
        std::erase_if(headers_, [&](const auto& h) { return Iequals(h.first, name); });
    }
    std::optional<std::string_view> ResponseHeader(std::string_view name) const override {
        for (const auto& [k, v] : headers_)
            if (Iequals(k, name)) return std::string_view(v);
        return std::nullopt;
    }
    // An empty view still adds a piece, so Written() turns true even though Body() gains nothing.
    void Write(std::string_view bytes) override { pieces_.emplace_back(std::string(bytes)); }
    void WritePiece(http::Piece piece) override { pieces_.push_back(std::move(piece)); }
    void Flush() override { flushed_ = true; }
    // Status and header changes do not count as written; a flush without any body does.
    bool Written() const override { return !pieces_.empty() || flushed_; }
    void AddError(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const override { return errors_; }
    // The callback is dropped and never runs, so a handler's finishing work cannot be tested here.
    void OnFinish(std::function<void(Context&)>) override {}
    std::error_code SendError() const override { return {}; }
    std::string SendErrorText() const override { return {}; }

    // --- for the test ---
    std::string Resp(std::string_view name) const { return std::string(ResponseHeader(name).value_or("<none>")); }
    bool HasResp(std::string_view name) const { return ResponseHeader(name).has_value(); }
    const std::vector<http::Piece>& Pieces() const { return pieces_; }
    std::size_t FilePieces() const {
        return std::count_if(pieces_.begin(), pieces_.end(),
                             [](const auto& p) { return std::holds_alternative<http::FilePiece>(p); });
    }

    // The body as the engine would send it: file regions read at their offset,
    // streams read to their stated length.
    std::string Body() const {
        // File regions are read by absolute offset and come out the same again, but a stream is
        // read on from where it stands.
        std::string out;
        for (const auto& piece : pieces_) {
            if (auto* s = std::get_if<std::string>(&piece)) {
                out += *s;
            } else if (auto* f = std::get_if<http::FilePiece>(&piece)) {
                std::string buf(f->length, '\0');
                std::size_t have = 0;
                // One read may return less than asked. If a ten-byte region yields four bytes
                // first, the next call asks for six at offset + 4.
                while (have < buf.size()) {
                    std::error_code ec;
                    std::size_t n =
                        platform::ReadAt(f->file, buf.data() + have, buf.size() - have, f->offset + have, ec);
                    // Zero bytes before the buffer is full means the file ended early. Throwing
                    // keeps the zero-filled rest from passing as content.
                    if (ec || n == 0) throw std::runtime_error("file piece shorter than stated");
                    have += n;
                }
                out += buf;
            } else {
                // The third alternative; a variant holding anything else would throw here.
                const auto& sp = std::get<http::StreamPiece>(piece);
                std::string buf(sp.length, '\0');
                std::size_t have = 0;
                while (have < buf.size()) {
                    std::error_code ec;
                    std::size_t n = sp.stream->Read(buf.data() + have, buf.size() - have, ec);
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
    std::vector<std::pair<std::string, std::string>> reqHeaders_;
    // A handler that never sets a status is seen as having answered 200.
    int status_ = 200;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<http::Piece> pieces_;
    std::vector<std::string> errors_;
    bool flushed_ = false;
};

}  // namespace vandrel::test
