/*
 * Turns the text of a request head into a live Context, and its answer back into bytes, without a
 * socket. The constructor parses the head, splits the target and builds the Context; a test then
 * runs its handler on Ctx() and reads the result through Sent or Body. Both read file and stream
 * pieces to their stated length, and reading a stream uses it up.
 */
#include "http/testing.hpp"

#include <stdexcept>

#include "common/escape.hpp"
#include "http/parsed_request.hpp"
#include "http/serialise.hpp"
#include "platform/file_io.hpp"

namespace vandrel::http::testing {
namespace {

// Appends `length` bytes that `read(buf, n, at, ec)` gives, to the last.
template <typename Read>
void appendWhole(std::string& out, std::uint64_t length, Read read) {
    // A buffer of its own, so a read that throws adds nothing of this piece to `out`. With length
    // 0 `read` is never called.
    std::string buf(length, '\0');
    std::size_t have = 0;
    while (have < buf.size()) {
        std::error_code ec;
        std::size_t n = read(buf.data() + have, buf.size() - have, have, ec);
        if (ec) throw std::runtime_error("body piece failed: " + ec.message());
        // Without this a source that ends early would keep the loop running for ever.
        if (n == 0) throw std::runtime_error("body piece shorter than stated");
        have += n;
    }
    out += buf;
}

void appendFrom(std::string& out, const FilePiece& f) {
    // Read by position: a piece at offset 100 with 30 bytes in hand reads on at 130.
    appendWhole(out, f.length, [&f](char* buf, std::size_t n, std::size_t at, std::error_code& ec) {
        return platform::ReadAt(f.file, buf, n, f.offset + at, ec);
    });
}

void appendFrom(std::string& out, const StreamPiece& sp) {
    appendWhole(out, sp.length, [&sp](char* buf, std::size_t n, std::size_t, std::error_code& ec) {
        return sp.stream->Read(buf, n, ec);
    });
}

}  // namespace

// On the heap, so the parser, address and Context stay in place when an Exchange moves. `ctx`
// comes last and is destroyed first, before what it was built from.
struct Exchange::State {
    Parser parser;
    std::string ip;
    std::unique_ptr<Context> ctx;
};

Exchange::Exchange(std::string_view head, std::string remoteIp) : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.ip = std::move(remoteIp);
    beast::error_code ec;
    // The parser's own put() takes body bytes; this is the head's.
    bhttp::basic_parser<true>& reader = st.parser;
    reader.put(net::buffer(head.data(), head.size()), ec);
    // need_more is no failure once the header is done; a head without its blank line fails the
    // second test.
    if ((ec && ec != bhttp::error::need_more) || !st.parser.is_header_done())
        throw std::invalid_argument("not a whole request head: " + ec.message());
    auto target = SplitRequestTarget(st.parser.target);
    if (!target) throw std::invalid_argument("malformed request target");
    st.ctx = std::make_unique<Context>(RequestOf(st.parser, std::move(*target), st.ip));
}

Exchange Exchange::Of(std::string_view method, std::string_view path, const Fields& fields, std::string_view rawQuery) {
    // Only the path is escaped; the query and fields go in as given.
    std::string head = std::string(method) + " " + common::EscapePath(path);
    if (!rawQuery.empty()) head += "?" + std::string(rawQuery);
    head += " HTTP/1.1\r\nHost: test\r\n";
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    return Exchange(head + "\r\n");
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it. A moved-from Exchange
// has no state, so Ctx() must not be called on it.
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Context& Exchange::Ctx() { return *state_->ctx; }
const Context& Exchange::Ctx() const { return *state_->ctx; }

Exchange::Wire Exchange::Sent(std::string_view date) const {
    const Context& ctx = Ctx();
    const bool close = !state_->parser.keep_alive();
    const Framing framing = DecideFraming(FramingFactsOf(ctx.Answer(), ctx.Version(), ctx.Method() == "HEAD", close));
    WireAnswer wire = SerialiseAnswer(ctx.Answer(), framing, date);
    Wire out;
    out.head = std::get<std::string>(wire.steps.front());
    // Body bytes may follow the head in the first step: in "HTTP/1.1 200 OK\r\n\r\nhi" the blank
    // line is found at 15, so `end` is 19 and "hi" is body.
    const std::size_t end = out.head.find("\r\n\r\n") + 4;
    out.body = out.head.substr(end);
    out.head.resize(end);
    for (std::size_t i = 1; i < wire.steps.size(); ++i) {
        const auto& step = wire.steps[i];
        if (auto bytes = std::get_if<std::string>(&step))
            out.body += *bytes;
        else if (auto f = std::get_if<const FilePiece*>(&step))
            appendFrom(out.body, **f);
        else
            appendFrom(out.body, *std::get<const StreamPiece*>(step));
    }
    return out;
}

std::string Exchange::Body() const {
    std::string out;
    for (const auto& piece : Ctx().Answer().Pieces()) {
        if (auto s = std::get_if<std::string>(&piece))
            out += *s;
        else if (auto f = std::get_if<FilePiece>(&piece))
            appendFrom(out, *f);
        else
            appendFrom(out, std::get<StreamPiece>(piece));
    }
    return out;
}

}  // namespace vandrel::http::testing
