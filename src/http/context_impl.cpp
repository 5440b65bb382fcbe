#include "http/context_impl.hpp"

#include <algorithm>

namespace vandrel::http {

// For files and streams this is the stated length, not checked against the source.
std::uint64_t PieceLength(const Piece& p) {
    if (auto s = std::get_if<std::string>(&p)) return s->size();
    if (auto f = std::get_if<FilePiece>(&p)) return f->length;
    return std::get<StreamPiece>(p).length;
}

std::optional<std::string_view> ContextImpl::Header(std::string_view name) const {
    if (auto v = parser_.Find(name)) return std::string_view(*v);
    return std::nullopt;
}

std::string ContextImpl::RequestHead() const {
    std::string head =
        parser_.method + " " + parser_.target + (parser_.version == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
    for (const auto& [name, value] : parser_.fields) head += name + ": " + value + "\r\n";
    return head;
}

void ContextImpl::SetHeader(std::string_view name, std::string value) {
    // Leaves one field per name: setting "content-type" after "Content-Type" keeps just the new
    // one, at the end.
    RemoveHeader(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void ContextImpl::RemoveHeader(std::string_view name) {
    fields_.erase(
        std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualsIgnoreCase(f.first, name); }),
        fields_.end());
}

// The view points into the stored field, so changing the list can invalidate it.
std::optional<std::string_view> ContextImpl::ResponseHeader(std::string_view name) const {
    for (const auto& f : fields_)
        if (EqualsIgnoreCase(f.first, name)) return std::string_view(f.second);
    return std::nullopt;
}

void ContextImpl::Write(std::string_view bytes) {
    // Set even for empty bytes: an empty write still counts as an answer, and TakeSink() then
    // yields nothing.
    written_ = true;
    if (bytes.empty()) return;
    // Text written in several calls leaves as one piece.
    if (!pieces_.empty())
        if (auto s = std::get_if<std::string>(&pieces_.back())) {
            s->append(bytes);
            return;
        }
    pieces_.emplace_back(std::string(bytes));
}

void ContextImpl::WritePiece(Piece piece) {
    written_ = true;
    if (PieceLength(piece) > 0) pieces_.push_back(std::move(piece));
}

void ContextImpl::Fail(std::exception_ptr failure) {
    ResetAnswer();
    if (failure_.empty()) return SetStatus(500);
    for (auto it = failure_.rbegin(); it != failure_.rend(); ++it) (*it)(*this, failure);
}

void ContextImpl::RunFinishHooks() {
    // A hook must not call OnFinish, since growing the list can invalidate these iterators.
    for (auto it = finish_.rbegin(); it != finish_.rend(); ++it) (*it)(*this);
    finish_.clear();
}

}  // namespace vandrel::http
