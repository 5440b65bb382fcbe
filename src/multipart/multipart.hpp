// A streaming multipart/form-data parser (RFC 7578 over RFC 2046): bytes go
// in with Feed(), parts come out through a Sink as they are recognised. Only
// the tail that might be the start of a boundary is held back, so a body of
// any size passes through in constant memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "multipart/error.hpp"

namespace vandrel::multipart {

// A media type or disposition with its parameters (RFC 7231 section 3.1.1.1,
// RFC 6266), RFC 2231 extended values and continuations decoded to UTF-8.
struct MediaType {
    std::string type;                           // lower case, e.g. "multipart/form-data"
    std::map<std::string, std::string> params;  // names in lower case
    const std::string* Param(std::string_view name) const;
};

std::optional<MediaType> ParseMediaType(std::string_view text);

// The boundary of a multipart/form-data Content-Type (nullopt text means the
// header is absent). Errors: notMultipart, noBoundary, invalidBoundary.
std::error_code BoundaryFromContentType(std::optional<std::string_view> contentType, std::string& boundary);

// The header section of one part.
struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string name;                                          // form field name; empty when none
    std::optional<std::string> filename;                       // as sent, decoded; nullopt when absent

    std::optional<std::string_view> Header(std::string_view field) const;
};

// Receives the parts. A returned error stops the parser, which then reports it.
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::error_code OnPartBegin(const Part& part) = 0;
    virtual std::error_code OnPartData(std::string_view bytes) = 0;
    virtual std::error_code OnPartEnd() = 0;
};

struct Limits {
    std::size_t maxHeaderBytes = 10000;  // per part, blank line included
    std::size_t maxParts = 1000;
};

enum class Result {
    needMore,       // everything so far is consistent; feed more
    done,           // the closing delimiter was seen; the rest is epilogue
    unexpectedEnd,  // Finish() before the closing delimiter
    failed,         // malformed input, a limit, or the sink refused
};

class Parser {
public:
    // The boundary must be valid (see BoundaryFromContentType).
    Parser(std::string_view boundary, Sink& sink, Limits limits = {});

    Result Feed(std::string_view bytes);
    // Tells the parser that the body has ended.
    Result Finish();

    // Why the parser stopped; empty while it has not failed.
    std::error_code Error() const { return error_; }

private:
    enum class State {
        preamble,       // before the first delimiter; content is discarded
        body,           // inside a part; content goes to the sink
        afterBoundary,  // a full delimiter matched; what follows decides
        closeDash,      // "--" seen one dash so far
        padding,        // transport padding after a boundary
        lineEnd,        // CR of the boundary line seen, LF expected
        headers,        // collecting the part's header section
        epilogue,       // after the closing delimiter
        failed,
    };

    std::size_t scan(std::string_view in, std::size_t pos);
    std::size_t step(std::string_view in, std::size_t pos);
    std::size_t collectHeaders(std::string_view in, std::size_t pos);
    std::error_code emit(std::string_view bytes);
    Result fail(std::error_code ec);

    std::string delimiter_;  // CRLF "--" boundary
    Sink& sink_;
    Limits limits_;
    State state_ = State::preamble;
    bool inPart_ = false;      // content belongs to a part, not the preamble
    std::size_t matched_ = 0;  // delimiter bytes held back at the end of the last feed
    std::size_t parts_ = 0;
    std::string headerBuf_;
    std::error_code error_;
};

// Parses a complete header section (fields and the blank line that ends
// them) into a Part; used by the parser, open for tests.
std::error_code ParsePartHeaders(std::string_view section, Part& part);

}  // namespace vandrel::multipart
