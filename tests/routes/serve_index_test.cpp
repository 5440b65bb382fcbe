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
    std::string_view Method() const override { return "GET"; }
    std::string_view Target() const override { return "/?x=1"; }
    std::string_view Path() const override { return "/"; }
    std::string_view RawQuery() const override { return "x=1"; }
    int Version() const override { return 11; }
    std::optional<std::string_view> Header(std::string_view) const override { return std::nullopt; }
    std::string_view RemoteIp() const override { return "127.0.0.1"; }
    std::string RequestHead() const override { return "GET /?x=1 HTTP/1.1\r\n\r\n"; }
    void TakeBody(std::unique_ptr<http::BodySink>) override {}

    void SetStatus(int code) override {
        if (!written_) status_ = code;
    }
    int Status() const override { return status_; }
    void SetHeader(std::string_view name, std::string value) override { headers[std::string(name)] = value; }
    void RemoveHeader(std::string_view name) override { headers.erase(std::string(name)); }
    std::optional<std::string_view> ResponseHeader(std::string_view name) const override {
        const auto it = headers.find(std::string(name));
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
    void Write(std::string_view bytes) override {
        written_ = true;
        body += bytes;
    }
    void WritePiece(http::Piece) override { ADD_FAILURE() << "serveIndex writes plain bytes"; }
    void Flush() override {
        written_ = true;
        ++flushes;
    }
    bool Written() const override { return written_; }
    void AddError(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const override { return errors_; }
    void OnFinish(std::function<void(Context&)>) override {}
    void OnFailure(std::function<void(Context&, std::exception_ptr)>) override {}
    std::error_code SendError() const override { return {}; }
    std::string SendErrorText() const override { return {}; }

    std::string body;
    int flushes = 0;
    std::map<std::string, std::string> headers;

private:
    int status_ = 200;
    bool written_ = false;
    std::vector<std::string> errors_;
};

TEST(ServeIndex, WritesTheDocumentAndFlushes) {
    RecordingContext ctx;
    ctx.SetStatus(404);  // whatever ran before, the document is a 200
    serveIndex(ctx);
    EXPECT_EQ(ctx.Status(), 200);
    EXPECT_EQ(ctx.body, asset::Asset("dist/index.html").bytes);
    EXPECT_EQ(ctx.body.rfind("<!DOCTYPE html", 0), 0u);
    EXPECT_EQ(ctx.flushes, 1);
    EXPECT_TRUE(ctx.headers.empty()) << "no header of its own, Content-Type included";
    EXPECT_TRUE(ctx.Errors().empty());
}

}  // namespace
}  // namespace vandrel::routes
