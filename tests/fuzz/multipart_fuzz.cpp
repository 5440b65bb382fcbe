// The multipart parser on arbitrary bodies: the first byte chooses a chunk
// size, and feeding in chunks must give exactly what feeding whole gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "multipart/multipart.hpp"

namespace {

namespace mp = vandrel::multipart;

struct Collect : mp::Sink {
    std::string log;
    std::error_code OnPartBegin(const mp::Part& p) override {
        log += "[begin " + p.name + "|" + (p.filename ? *p.filename : std::string("-")) + "]";
        return {};
    }
    std::error_code OnPartData(std::string_view b) override {
        if (b.empty()) std::abort();
        log.append(b);
        return {};
    }
    std::error_code OnPartEnd() override {
        log += "[end]";
        return {};
    }
};

struct Run {
    mp::Result result;
    std::error_code error;
    std::string log;
};

Run run(std::string_view boundary, std::string_view body, std::size_t chunk) {
    Collect sink;
    mp::Limits limits;
    limits.maxHeaderBytes = 200;
    limits.maxParts = 20;
    mp::Parser parser(boundary, sink, limits);
    mp::Result r = mp::Result::needMore;
    for (std::size_t pos = 0; pos < body.size() && r == mp::Result::needMore; pos += chunk)
        r = parser.Feed(body.substr(pos, chunk));
    if (r == mp::Result::needMore) r = parser.Finish();
    return {r, parser.Error(), sink.log};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t chunk = 1 + data[0] % 16;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // A short boundary makes delimiters easy to hit by chance.
    Run whole = run("ab", body, body.size() + 1);
    Run pieces = run("ab", body, chunk);
    if (whole.result != pieces.result || whole.error != pieces.error || whole.log != pieces.log) std::abort();

    // The parameter parser and the boundary check on the same bytes.
    std::string boundary;
    (void)mp::BoundaryFromContentType(body, boundary);
    (void)mp::ParseMediaType(body);
    mp::Part part;
    (void)mp::ParsePartHeaders(body, part);
    return 0;
}
