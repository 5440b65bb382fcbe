// The framing of answers as a pure decision: one named case per row.
#include <gtest/gtest.h>

#include <sstream>

#include "http/framing.hpp"

namespace vandrel::http {
namespace {

// "length=5 close Connection:close" and the like: every decision in one line.
std::string show(const Framing& f) {
    std::ostringstream out;
    // There is no default branch, so a framing outside these four would print nothing here and its
    // row would fail.
    switch (f.body) {
        case BodyFraming::none: out << "none"; break;
        case BodyFraming::length: out << "length"; break;
        case BodyFraming::chunked: out << "chunked"; break;
        case BodyFraming::untilClose: out << "until-close"; break;
    }
    // Tests presence, not value: a length of 0 still prints as Content-Length:0, which sets rows
    // that state an empty body apart from rows that state no length.
    if (f.contentLength) out << " Content-Length:" << *f.contentLength;
    if (f.dropContentLength) out << " drop-length";
    if (f.chunkedField) out << " Transfer-Encoding:chunked";
    if (!f.connection.empty()) out << " Connection:" << f.connection;
    // Kept apart from the Connection value because the two can differ: a closing HTTP/1.0 answer
    // prints close with no Connection part.
    if (f.close) out << " close";
    // Printed only in the negative: the 204, 304 and 1xx rows carry it, while HEAD rows with
    // status 200 do not.
    if (!f.bodyAllowed) out << " no-body-status";
    return out.str();
}

struct FramingCase {
    const char* name;
    // Filled by position, in the order given above the table; several neighbours are plain true or
    // false, so two swapped values would still compile.
    FramingFacts facts;
    const char* want;
};

// The whole string is compared, so a row also asserts that each part it leaves out is absent. For
// {200, 10, true, true, false, 0, false}, HEAD gives none, the flush gives drop-length, and
// HTTP/1.0, which has no chunked coding, gives close instead of Transfer-Encoding:chunked. The
// large length is 2 to the power 33, which a 32-bit count could not hold.
TEST(DecideFraming, Table) {
    // status, version, head, flushed, lengthStated, length, close
    const FramingCase cases[] = {
        {"plain 200", {200, 11, false, false, false, 5, false}, "length Content-Length:5"},
        {"empty body still states 0", {200, 11, false, false, false, 0, false}, "length Content-Length:0"},
        {"handler's own length is kept", {200, 11, false, false, true, 5, false}, "length"},
        {"large length", {200, 11, false, false, false, 8589934592ULL, false}, "length Content-Length:8589934592"},
        {"HEAD states the length, sends nothing", {200, 11, true, false, false, 5, false}, "none Content-Length:5"},
        {"HEAD with nothing written states 0, as GET",
         {200, 11, true, false, false, 0, false},
         "none Content-Length:0"},
        {"HEAD keeps the handler's length", {200, 11, true, false, true, 0, false}, "none"},
        {"flushed to HTTP/1.1 is chunked",
         {200, 11, false, true, true, 5, false},
         "chunked drop-length Transfer-Encoding:chunked"},
        {"flushed HEAD sends no last chunk",
         {200, 11, true, true, false, 5, false},
         "none drop-length Transfer-Encoding:chunked"},
        {"flushed to HTTP/1.0 ends with the connection",
         {200, 10, false, true, false, 5, false},
         "until-close drop-length close"},
        {"204 has no body", {204, 11, false, false, false, 0, false}, "none no-body-status"},
        {"204 ignores written bytes", {204, 11, false, false, false, 3, false}, "none no-body-status"},
        {"304 keeps a stated length", {304, 11, false, false, true, 0, false}, "none no-body-status"},
        {"304 flushed is still bodiless", {304, 11, false, true, false, 0, false}, "none no-body-status"},
        {"1xx has no body", {101, 11, false, false, false, 0, false}, "none no-body-status"},
        {"199 has no body", {199, 11, false, false, false, 0, false}, "none no-body-status"},
        {"200 is the first with a body", {200, 11, false, false, false, 1, false}, "length Content-Length:1"},
        {"error answers have bodies", {500, 11, false, false, false, 7, false}, "length Content-Length:7"},
        {"HTTP/1.1 closing says so",
         {200, 11, false, false, false, 5, true},
         "length Content-Length:5 Connection:close close"},
        {"HTTP/1.0 kept alive says so",
         {200, 10, false, false, false, 5, false},
         "length Content-Length:5 Connection:keep-alive"},
        {"HTTP/1.0 closing says nothing", {200, 10, false, false, false, 5, true}, "length Content-Length:5 close"},
        {"HTTP/1.0 204 kept alive",
         {204, 10, false, false, false, 0, false},
         "none Connection:keep-alive no-body-status"},
        {"HTTP/1.0 flushed HEAD closes", {200, 10, true, true, false, 0, false}, "none drop-length close"},
    };
    // The left side is a std::string, so want is compared by content, not by pointer; after a
    // failing row the later ones still run.
    for (const auto& c : cases) EXPECT_EQ(show(DecideFraming(c.facts)), c.want) << c.name;
}

}  // namespace
}  // namespace vandrel::http
