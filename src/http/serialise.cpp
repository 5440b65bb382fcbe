#include "http/serialise.hpp"

#include <algorithm>
#include <cstdio>
// Beast's status.hpp streams a string_view; under libc++ (the macOS build)
// only <ostream> declares the stream it writes to.
#include <ostream>

#include <boost/beast/http/status.hpp>

#include "common/ascii.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::http {
namespace {

using common::EqualsIgnoreCase;

// Room for the status line and the engine's own fields.
constexpr std::size_t kHeadRoom = 256;

void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
}

// A field of the handler's that the framing states instead.
bool replacedByFraming(std::string_view name, const Framing& f) {
    if (EqualsIgnoreCase(name, "Content-Length")) return f.dropContentLength || f.contentLength.has_value();
    if (EqualsIgnoreCase(name, "Transfer-Encoding")) return f.chunkedField;
    if (EqualsIgnoreCase(name, "Connection")) return !f.connection.empty();
    return false;
}

// A body without a declared type is typed from its first in-memory bytes;
// empty when the handler's type (or none) stands.
std::string sniffedContentType(const Answer& answer, const Framing& framing) {
    if (!framing.bodyAllowed || answer.Header("Content-Type") || answer.Length() == 0) return {};
    std::string first;
    for (const auto& p : answer.Pieces()) {
        auto s = std::get_if<std::string>(&p);
        if (!s) break;
        first.append(*s, 0, std::min(sniff::kSniffLength - first.size(), s->size()));
        if (first.size() >= sniff::kSniffLength) break;
    }
    return sniff::DetectContentType(first);
}

std::size_t inMemoryBytes(const Answer& answer) {
    std::size_t n = 0;
    for (const auto& p : answer.Pieces())
        if (auto s = std::get_if<std::string>(&p)) n += s->size();
    return n;
}

std::string head(const Answer& answer, const Framing& framing, std::string_view date) {
    std::string out;
    out.reserve(kHeadRoom + inMemoryBytes(answer));
    const int status = answer.Status();
    out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(ReasonPhrase(status)).append("\r\n");
    if (!answer.Header("Date")) appendField(out, "Date", date);
    for (const auto& [name, value] : answer.Fields())
        if (!replacedByFraming(name, framing)) appendField(out, name, value);
    if (std::string type = sniffedContentType(answer, framing); !type.empty()) appendField(out, "Content-Type", type);
    if (framing.contentLength) appendField(out, "Content-Length", std::to_string(*framing.contentLength));
    if (framing.chunkedField) appendField(out, "Transfer-Encoding", "chunked");
    if (!framing.connection.empty()) appendField(out, "Connection", framing.connection);
    out += "\r\n";
    return out;
}

// Bytes go onto the last step while it is bytes; a piece from a source is a
// step of its own.
std::string& bytesStep(WireAnswer& wire) {
    if (wire.steps.empty() || !std::holds_alternative<std::string>(wire.steps.back())) wire.steps.emplace_back();
    return std::get<std::string>(wire.steps.back());
}

void appendPiece(WireAnswer& wire, const Piece& piece) {
    if (auto s = std::get_if<std::string>(&piece))
        bytesStep(wire) += *s;
    else if (auto f = std::get_if<FilePiece>(&piece))
        wire.steps.emplace_back(f);
    else
        wire.steps.emplace_back(&std::get<StreamPiece>(piece));
}

void appendChunked(WireAnswer& wire, const Answer& answer) {
    for (const auto& piece : answer.Pieces()) {
        const std::uint64_t length = PieceLength(piece);
        if (length == 0) continue;  // an empty chunk would end the body
        char size[24];
        std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(length));
        bytesStep(wire) += size;
        appendPiece(wire, piece);
        bytesStep(wire) += "\r\n";
    }
    bytesStep(wire) += "0\r\n\r\n";
}

}  // namespace

FramingFacts FramingFactsOf(const Answer& answer, int version, bool head, bool close) {
    FramingFacts facts;
    facts.status = answer.Status();
    facts.version = version;
    facts.head = head;
    facts.flushed = answer.Unsized();
    facts.lengthStated = answer.Header("Content-Length").has_value();
    facts.length = answer.Length();
    facts.close = close;
    return facts;
}

WireAnswer SerialiseAnswer(const Answer& answer, const Framing& framing, std::string_view date) {
    WireAnswer wire;
    wire.steps.emplace_back(head(answer, framing, date));
    switch (framing.body) {
        case BodyFraming::none: break;
        case BodyFraming::chunked: appendChunked(wire, answer); break;
        case BodyFraming::length:
        case BodyFraming::untilClose:
            for (const auto& piece : answer.Pieces()) appendPiece(wire, piece);
            break;
    }
    return wire;
}

std::string_view ReasonPhrase(int code) {
    auto r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
    return {r.data(), r.size()};
}

}  // namespace vandrel::http
