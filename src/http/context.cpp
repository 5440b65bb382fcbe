#include "http/error.hpp"
#include "http/http.hpp"
#include "http/request_body.hpp"

namespace vandrel::http {

std::size_t Context::ReadBody(char* buf, std::size_t n, std::error_code& ec) {
    ec.clear();
    return body_ ? body_->Read(buf, n, ec) : 0;
}

void Context::SetSendError(std::error_code ec, std::string text) {
    // A client that leaves a transfer has ended it: nothing failed.
    if (transfer_ && IsBrokenConnection(ec)) return;
    sendError_ = ec;
    sendErrorText_ = std::move(text);
}

void Context::RunFinishHooks() {
    for (auto it = finish_.rbegin(); it != finish_.rend(); ++it) (*it)(*this);
    finish_.clear();
}

}  // namespace vandrel::http
