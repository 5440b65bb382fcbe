#include "http/error.hpp"
#include "http/http.hpp"

namespace vandrel::http {

void Context::ContinueOnWorker(Handler rest) {
    if (served_)
        rest_ = std::move(rest);
    else
        rest(*this);
}

void Context::SetSendError(std::error_code ec, std::string text) {
    // A client that leaves a transfer has ended it: nothing failed.
    if (transfer_ && IsBrokenConnection(ec)) return;
    sendError_ = ec;
    sendErrorText_ = std::move(text);
}

void Context::Fail(std::exception_ptr failure) {
    ResetAnswer();
    if (failure_.empty()) return SetStatus(500);
    for (auto it = failure_.rbegin(); it != failure_.rend(); ++it) (*it)(*this, failure);
}

void Context::RunFinishHooks() {
    for (auto it = finish_.rbegin(); it != finish_.rend(); ++it) (*it)(*this);
    finish_.clear();
}

}  // namespace vandrel::http
