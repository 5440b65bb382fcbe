// An answer as it goes on the wire, from the answer and its framing alone, so
// that every case can be tested as a table. The file and stream pieces stay
// where they are: the writer sends them from their sources between the bytes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "http/answer.hpp"
#include "http/framing.hpp"

namespace vandrel::http {

struct WireAnswer {
    // Bytes to write as they stand, or a piece of the answer whose bytes are
    // read from its file or stream (the pointers point into the answer).
    using Step = std::variant<std::string, const FilePiece*, const StreamPiece*>;
    boost::container::small_vector<Step, 4> steps;
};

// What the framing of `answer` is decided from.
FramingFacts FramingFactsOf(const Answer& answer, int version, bool head, bool close);

// The status line; the Date field `date` unless the handler set its own; the
// handler's fields in their order, less those the framing replaces; a sniffed
// Content-Type for a body whose handler declared none; the framing's fields;
// then the body as it stands, chunk-encoded (every kind of piece), or nothing
// when the framing says none. The answer itself is left as it is.
WireAnswer SerialiseAnswer(const Answer& answer, const Framing& framing, std::string_view date);

// "Not Found" for 404; empty for a code without one.
std::string_view ReasonPhrase(int code);

}  // namespace vandrel::http
