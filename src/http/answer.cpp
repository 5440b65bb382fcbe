/*
 * Collects header fields in a flat list and body pieces in sending order. Names match without
 * regard to case. Both write calls mark the answer written before testing for emptiness, so an
 * empty body still counts.
 */
#include "http/answer.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace vandrel::http {

std::uint64_t PieceLength(const Piece& p) {
    if (auto s = std::get_if<std::string>(&p)) return s->size();
    if (auto f = std::get_if<FilePiece>(&p)) return f->length;
    return std::get<StreamPiece>(p).length;
}

void Answer::SetHeader(std::string_view name, std::string value) {
    // Drops every duplicate first; the replacement therefore moves to the end of the list instead
    // of keeping the old position.
    RemoveHeader(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Answer::RemoveHeader(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return common::EqualsIgnoreCase(f.first, name); }),
                  fields_.end());
}

std::optional<std::string_view> Answer::Header(std::string_view name) const {
    for (const auto& f : fields_)
        if (common::EqualsIgnoreCase(f.first, name)) return std::string_view(f.second);
    return std::nullopt;
}

void Answer::Write(std::string_view bytes) {
    written_ = true;
    if (bytes.empty()) return;
    // Text merges only into a text piece that is last: "a", a file region, then "b" stay three
    // pieces, which preserves the body's order.
    if (!pieces_.empty())
        if (auto s = std::get_if<std::string>(&pieces_.back())) {
            s->append(bytes);
            return;
        }
    pieces_.emplace_back(std::string(bytes));
}

void Answer::WritePiece(Piece piece) {
    written_ = true;
    if (PieceLength(piece) > 0) pieces_.push_back(std::move(piece));
}

std::uint64_t Answer::Length() const {
    std::uint64_t total = 0;
    for (const auto& p : pieces_) total += PieceLength(p);
    return total;
}

}  // namespace vandrel::http
