// The multipart body as a state machine over the delimiter CRLF "--" boundary
// (RFC 2046 section 5.1.1). A boundary has no CR, so when a partial match
// fails the held-back bytes are known to be that prefix of the delimiter and
// nothing but the match length needs keeping between feeds.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/ascii.hpp"
#include "multipart/multipart.hpp"

namespace vandrel::multipart {
namespace {

using common::EqualsIgnoreCase;
using common::IsTokenChar;
using common::TrimSpaceTab;

constexpr std::string_view kCrlf = "\r\n";

}  // namespace

std::optional<std::string_view> Part::Header(std::string_view field) const {
    for (const auto& [n, v] : headers)
        if (EqualsIgnoreCase(n, field)) return std::string_view(v);
    return std::nullopt;
}

std::error_code ParsePartHeaders(std::string_view section, Part& part) {
    // The section ends with the blank line; what precedes it is CRLF-ended lines.
    if (section.size() < 2 || section.substr(section.size() - 2) != kCrlf) return Errc::malformedHeader;
    section.remove_suffix(2);
    while (!section.empty()) {
        std::size_t end = section.find(kCrlf);
        if (end == std::string_view::npos) return Errc::malformedHeader;
        std::string_view line = section.substr(0, end);
        section.remove_prefix(end + 2);
        if (line.find_first_of("\r\n") != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return Errc::malformedHeader;
        if (line.front() == ' ' || line.front() == '\t') {
            // obs-fold (RFC 7230 section 3.2.4): the line continues the previous field.
            if (part.headers.empty()) return Errc::malformedHeader;
            std::string& value = part.headers.back().second;
            std::string_view more = TrimSpaceTab(line);
            if (!more.empty()) {
                if (!value.empty()) value.push_back(' ');
                value.append(more);
            }
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Errc::malformedHeader;
        std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!IsTokenChar(c)) return Errc::malformedHeader;
        part.headers.emplace_back(std::string(name), std::string(TrimSpaceTab(line.substr(colon + 1))));
    }

    // RFC 7578 section 4.2: the field name and file name come from the
    // form-data disposition. An unreadable disposition leaves the part
    // nameless, which makes it a part that nobody asks for.
    if (auto cd = part.Header("Content-Disposition")) {
        if (auto mt = ParseMediaType(*cd)) {
            if (mt->type == "form-data")
                if (const std::string* n = mt->Param("name")) part.name = *n;
            if (const std::string* f = mt->Param("filename")) part.filename = *f;
        }
    }
    return {};
}

Parser::Parser(std::string_view boundary, Sink& sink, Limits limits)
    : delimiter_(std::string(kCrlf) + "--" + std::string(boundary)), sink_(sink), limits_(limits) {
    // The first delimiter may open the body without a line break before it
    // (RFC 2046 "dash-boundary"): start as if that CRLF had been seen.
    matched_ = 2;
}

Result Parser::fail(std::error_code ec) {
    if (state_ != State::failed) {
        error_ = ec;
        state_ = State::failed;
    }
    return Result::failed;
}

std::error_code Parser::emit(std::string_view bytes) {
    if (!inPart_ || bytes.empty()) return {};
    return sink_.OnPartData(bytes);
}

Result Parser::Feed(std::string_view in) {
    std::size_t pos = 0;
    while (pos < in.size()) {
        if (state_ == State::failed) return Result::failed;
        if (state_ == State::epilogue) return Result::done;
        pos = step(in, pos);
    }
    if (state_ == State::failed) return Result::failed;
    return state_ == State::epilogue ? Result::done : Result::needMore;
}

Result Parser::Finish() {
    if (state_ == State::failed) return Result::failed;
    if (state_ == State::epilogue) return Result::done;
    error_ = Errc::unexpectedEnd;
    state_ = State::failed;
    return Result::unexpectedEnd;
}

// Consumes at least one byte of `in` from `pos` (or fails) and returns the new position.
// One switch over every state, a little over 80 lines: the whole machine reads
// in one place, each case a few lines long.
std::size_t Parser::step(std::string_view in, std::size_t pos) {
    switch (state_) {
        case State::preamble:
        case State::body: return scan(in, pos);

        case State::afterBoundary: {
            char c = in[pos];
            if (c == ' ' || c == '\t') {
                state_ = State::padding;
                return pos + 1;
            }
            if (c == '\r') {
                state_ = State::lineEnd;
                return pos + 1;
            }
            if (c == '-') {
                state_ = State::closeDash;
                return pos + 1;
            }
            // The boundary text continues: a longer line that merely starts
            // like the delimiter, which is content.
            if (auto ec = emit(delimiter_)) {
                fail(ec);
                return in.size();
            }
            state_ = inPart_ ? State::body : State::preamble;
            return pos;
        }

        case State::closeDash:
            if (in[pos] == '-') {
                if (inPart_) {
                    if (auto ec = sink_.OnPartEnd()) {
                        fail(ec);
                        return in.size();
                    }
                    inPart_ = false;
                }
                state_ = State::epilogue;
                return in.size();
            }
            if (auto ec = emit(delimiter_); ec || (ec = emit("-"))) {
                fail(ec);
                return in.size();
            }
            state_ = inPart_ ? State::body : State::preamble;
            return pos;

        case State::padding: {
            char c = in[pos];
            if (c == ' ' || c == '\t') return pos + 1;
            if (c == '\r') {
                state_ = State::lineEnd;
                return pos + 1;
            }
            fail(Errc::malformedBoundaryLine);
            return in.size();
        }

        case State::lineEnd:
            if (in[pos] != '\n') {
                fail(Errc::malformedBoundaryLine);
                return in.size();
            }
            if (inPart_) {
                if (auto ec = sink_.OnPartEnd()) {
                    fail(ec);
                    return in.size();
                }
                inPart_ = false;
            }
            if (parts_ == limits_.maxParts) {
                fail(Errc::tooManyParts);
                return in.size();
            }
            ++parts_;
            headerBuf_.clear();
            state_ = State::headers;
            return pos + 1;

        case State::headers: return collectHeaders(in, pos);

        case State::epilogue:
        case State::failed: return in.size();
    }
    return in.size();
}

std::size_t Parser::collectHeaders(std::string_view in, std::size_t pos) {
    // The section ends at the first empty line: CRLF at its very start, or
    // CRLF CRLF after fields. Only the new bytes and three before them can
    // complete a terminator.
    std::size_t old = headerBuf_.size();
    std::size_t room = limits_.maxHeaderBytes - old;
    std::string_view chunk = in.substr(pos, room);
    headerBuf_.append(chunk);

    std::size_t end = std::string::npos;
    if (headerBuf_.size() >= 2 && headerBuf_.compare(0, 2, kCrlf) == 0) {
        end = 2;
    } else {
        std::size_t from = old >= 3 ? old - 3 : 0;
        std::size_t at = headerBuf_.find("\r\n\r\n", from);
        if (at != std::string::npos) end = at + 4;
    }
    if (end == std::string::npos) {
        if (headerBuf_.size() >= limits_.maxHeaderBytes) {
            fail(Errc::headerTooLarge);
            return in.size();
        }
        return pos + chunk.size();
    }

    // Bytes appended past the section belong to the part's content.
    std::size_t used = end - old;
    headerBuf_.resize(end);
    Part part;
    if (auto ec = ParsePartHeaders(headerBuf_, part)) {
        fail(ec);
        return in.size();
    }
    if (auto ec = sink_.OnPartBegin(part)) {
        fail(ec);
        return in.size();
    }
    headerBuf_.clear();
    headerBuf_.shrink_to_fit();
    inPart_ = true;
    matched_ = 0;
    state_ = State::body;
    return pos + used;
}

namespace {

// The first occurrence of `needle` in `hay`, or nullptr. A skip table lets
// the search jump through binary content by the delimiter's length instead
// of stopping at every CR; building it once per fed piece costs little
// beside the piece itself.
const char* findBytes(std::string_view hay, std::string_view needle) {
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    auto it = std::search(hay.begin(), hay.end(), searcher);
    return it == hay.end() ? nullptr : hay.data() + (it - hay.begin());
}

}  // namespace

std::size_t Parser::scan(std::string_view in, std::size_t pos) {
    const std::string_view delim = delimiter_;
    const std::size_t n = in.size();

    // Continue a match held back from the previous feed.
    if (matched_ > 0) {
        while (matched_ < delim.size() && pos < n && in[pos] == delim[matched_]) {
            ++matched_;
            ++pos;
        }
        if (matched_ == delim.size()) {
            matched_ = 0;
            state_ = State::afterBoundary;
            return pos;
        }
        if (pos == n) return pos;
        // Not a delimiter after all: the held-back bytes were content.
        std::size_t held = matched_;
        matched_ = 0;
        if (auto ec = emit(delim.substr(0, held))) {
            fail(ec);
            return n;
        }
        return pos;
    }

    // The first whole delimiter, if any.
    if (const char* found = findBytes(in.substr(pos), delim)) {
        std::size_t at = static_cast<std::size_t>(found - in.data());
        if (auto ec = emit(in.substr(pos, at - pos))) {
            fail(ec);
            return n;
        }
        state_ = State::afterBoundary;
        return at + delim.size();
    }
    // None: one may still begin in the last bytes, cut by the end of this feed.
    std::size_t at = std::max(pos, n - std::min(n, delim.size() - 1));
    for (; at < n; ++at) {
        if (in[at] == '\r' && std::memcmp(in.data() + at, delim.data(), n - at) == 0) break;
    }
    if (auto ec = emit(in.substr(pos, at - pos))) {
        fail(ec);
        return n;
    }
    matched_ = n - at;  // held back until the next feed tells
    return n;
}

}  // namespace vandrel::multipart
