#include "http/http.hpp"
#include "http/request_body.hpp"

namespace vandrel::http {

std::size_t Context::ReadBody(char* buf, std::size_t n, std::error_code& ec) {
    ec.clear();
    return body_ ? body_->Read(buf, n, ec) : 0;
}

void Context::RunFinishHooks() {
    for (auto it = finish_.rbegin(); it != finish_.rend(); ++it) (*it)(*this);
    finish_.clear();
}

}  // namespace vandrel::http
