// The engine's side of a request context: the request as parsed, the answer
// as the handler chain described it, and the few things the session and the
// answer writer need beyond what handlers see.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "http/error.hpp"
#include "http/http.hpp"
#include "http/request_body.hpp"
#include "http/request_parser.hpp"
#include "http/url.hpp"

namespace vandrel::http {

std::uint64_t PieceLength(const Piece& p);

class ContextImpl final : public Context {
public:
    using Fields = boost::container::small_vector<std::pair<std::string, std::string>, 8>;
    using Pieces = boost::container::small_vector<Piece, 2>;

    // `ip` and `ends` belong to the connection and outlive the context.
    ContextImpl(const Parser& parser, RequestBody& body, SplitTarget target, std::string_view ip, std::string_view ends)
        : parser_(parser), body_(body), target_(std::move(target)), ip_(ip), ends_(ends) {}

    std::string_view Method() const override { return parser_.method; }
    std::string_view Target() const override { return parser_.target; }
    std::string_view Path() const override { return target_.path; }
    std::string_view RawQuery() const override { return target_.rawQuery; }
    int Version() const override { return parser_.version; }
    std::optional<std::string_view> Header(std::string_view name) const override;
    std::string_view RemoteIp() const override { return ip_; }
    std::string RequestHead() const override;

    std::size_t ReadBody(char* buf, std::size_t n, std::error_code& ec) override { return body_.Read(buf, n, ec); }
    void TakeBody(std::unique_ptr<BodySink> sink) override { sink_ = std::move(sink); }

    void SetStatus(int code) override { status_ = code; }
    int Status() const override { return status_; }
    void SetHeader(std::string_view name, std::string value) override;
    void RemoveHeader(std::string_view name) override;
    std::optional<std::string_view> ResponseHeader(std::string_view name) const override;
    void Write(std::string_view bytes) override;
    void WritePiece(Piece piece) override;
    void Flush() override {
        written_ = true;
        flushed_ = true;
    }
    bool Written() const override { return written_; }

    void AddError(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const override { return errors_; }
    void OnFinish(std::function<void(Context&)> fn) override { finish_.push_back(std::move(fn)); }
    std::error_code SendError() const override { return sendError_; }
    std::string SendErrorText() const override { return sendErrorText_; }

    // --- for the answer writer ---
    const Fields& AnswerFields() const { return fields_; }
    const Pieces& BodyPieces() const { return pieces_; }
    // The handler asked for the answer without a stated length.
    bool Flushed() const { return flushed_; }
    // "local->remote", for failure texts.
    std::string_view Ends() const { return ends_; }
    // Why sending the answer stopped, and the text a report shows for it.
    void SetSendError(std::error_code ec, std::string text) {
        // A client that leaves a transfer has ended it: nothing failed.
        if (transfer_ && IsBrokenConnection(ec)) return;
        sendError_ = ec;
        sendErrorText_ = std::move(text);
    }

    // --- for the session ---
    // The route's answer is a transfer (RouteOptions::transfer).
    void SetTransfer(bool transfer) { transfer_ = transfer; }
    // The sink the handler chain handed the body to, if any, and no answer yet.
    std::unique_ptr<BodySink> TakeSink() { return written_ ? nullptr : std::move(sink_); }
    // Forgets the answer described so far, for an answer that replaces it.
    void ResetAnswer() {
        status_ = 200;
        fields_.clear();
        pieces_.clear();
        written_ = flushed_ = false;
    }
    // Once the answer is sent:
    void RunFinishHooks();

private:
    const Parser& parser_;
    RequestBody& body_;
    SplitTarget target_;
    std::string_view ip_;
    std::string_view ends_;
    int status_ = 200;
    Fields fields_;
    Pieces pieces_;
    bool written_ = false;
    bool flushed_ = false;
    bool transfer_ = false;
    std::vector<std::string> errors_;
    std::unique_ptr<BodySink> sink_;
    boost::container::small_vector<std::function<void(Context&)>, 4> finish_;
    std::error_code sendError_;
    std::string sendErrorText_;
};

}  // namespace vandrel::http
