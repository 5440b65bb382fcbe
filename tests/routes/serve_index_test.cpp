// serveIndex writes the document as it is stored and leaves the content type
// to the engine's sniffing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "asset/asset.hpp"
#include "routes/serve_index.hpp"

namespace vandrel::routes {
namespace {

// Records what a handler does to its answer; the request side is empty.
class RecordingContext final : public http::Context {
public:
    std::string_view method() const override { return "GET"; }
    std::string_view target() const override { return "/?x=1"; }
    std::string_view path() const override { return "/"; }
    std::string_view raw_query() const override { return "x=1"; }
    int version() const override { return 11; }
    std::optional<std::string_view> header(std::string_view) const override { return std::nullopt; }
    bool has_header(std::string_view) const override { return false; }
    std::string_view remote_ip() const override { return "127.0.0.1"; }
    std::string request_head() const override { return "GET /?x=1 HTTP/1.1\r\n\r\n"; }
    std::size_t read_body(char*, std::size_t, std::error_code& ec) override {
        ec.clear();
        return 0;
    }

    void set_status(int code) override {
        if (!written_) status_ = code;
    }
    int status() const override { return status_; }
    void set_header(std::string_view name, std::string value) override { headers_[std::string(name)] = value; }
    void add_header(std::string_view name, std::string value) override { headers_[std::string(name)] = value; }
    void remove_header(std::string_view name) override { headers_.erase(std::string(name)); }
    std::optional<std::string_view> response_header(std::string_view name) const override {
        const auto it = headers_.find(std::string(name));
        if (it == headers_.end()) return std::nullopt;
        return it->second;
    }
    void write(std::string_view bytes) override {
        written_ = true;
        body += bytes;
    }
    void write_piece(http::Piece) override { ADD_FAILURE() << "serveIndex writes plain bytes"; }
    void flush() override {
        written_ = true;
        ++flushes;
    }
    bool written() const override { return written_; }
    void add_error(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const override { return errors_; }
    void on_finish(std::function<void(Context&)>) override {}
    std::error_code send_error() const override { return {}; }
    std::string send_error_text() const override { return {}; }

    std::string body;
    int flushes = 0;
    std::map<std::string, std::string> headers_;

private:
    int status_ = 200;
    bool written_ = false;
    std::vector<std::string> errors_;
};

TEST(ServeIndex, WritesTheDocumentAndFlushes) {
    RecordingContext ctx;
    ctx.set_status(404);  // whatever ran before, the document is a 200
    serveIndex(ctx);
    EXPECT_EQ(ctx.status(), 200);
    EXPECT_EQ(ctx.body, asset::Asset("dist/index.html").bytes);
    EXPECT_EQ(ctx.body.rfind("<!DOCTYPE html", 0), 0u);
    EXPECT_EQ(ctx.flushes, 1);
    EXPECT_TRUE(ctx.headers_.empty()) << "no header of its own, Content-Type included";
    EXPECT_TRUE(ctx.errors().empty());
}

}  // namespace
}  // namespace vandrel::routes
