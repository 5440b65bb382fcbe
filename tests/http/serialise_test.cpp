// An answer turned into bytes, as a table: what the head says and how each
// kind of body piece is framed, for every framing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/answer_writer.hpp"
#include "http/serialise.hpp"

namespace vandrel::http {
namespace {

// Fixed, so that whole answers can be compared byte for byte; it also serves as a Last-Modified
// value.
constexpr const char* kDate = "Tue, 04 Jul 2023 15:46:45 GMT";

// The bytes, with each piece from a source shown as [file N] or [stream N].
std::string show(const WireAnswer& wire) {
    // Only the lengths of pieces are read, never their sources, so pieces without a file or stream
    // behind them will do. A fourth kind of step would make the last std::get throw instead of
    // being shown as a stream.
    std::string out;
    for (const auto& step : wire.steps) {
        if (auto s = std::get_if<std::string>(&step))
            out += *s;
        else if (auto f = std::get_if<const FilePiece*>(&step))
            out += "[file " + std::to_string((*f)->length) + "]";
        else
            out += "[stream " + std::to_string(std::get<const StreamPiece*>(step)->length) + "]";
    }
    return out;
}

// No file is opened: the handle is empty and the length is simply claimed, which is enough for
// framing and for show.
FilePiece file(std::uint64_t length) { return FilePiece{{}, nullptr, 0, length}; }
StreamPiece stream(std::uint64_t length) { return StreamPiece{nullptr, length}; }

// What the request brings to the framing. Left at {}, it is a GET over HTTP/1.1 on a connection
// that stays open; version 10 stands for HTTP/1.0.
struct Exchange {
    int version = 11;
    bool head = false;
    bool close = false;
};

struct SerialiseCase {
    const char* name;
    // Plays the handler: fills a fresh answer before it is serialised.
    std::function<void(Answer&)> describe;
    Exchange exchange;
    // Compared whole, so a field too many, a missing one or a changed order fails the row.
    std::string want;
};

// Takes the engine's path: facts from the answer and the exchange, a framing from the facts, then
// bytes. Framing is decided anew on each call, so one answer can be serialised for several
// exchanges.
std::string serialise(const Answer& a, const Exchange& x) {
    return show(SerialiseAnswer(a, DecideFraming(FramingFactsOf(a, x.version, x.head, x.close)), kDate));
}

// Fields the engine adds have fixed places: Date before the handler's fields, then the sniffed
// type, the length or Transfer-Encoding, and Connection last.
TEST(SerialiseAnswer, Table) {
    const std::string date = std::string("Date: ") + kDate + "\r\n";
    const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
    const SerialiseCase cases[] = {
        {"text, typed by sniffing",
         [](Answer& a) { a.Write("hello"); },
         {},
         "HTTP/1.1 200 OK\r\n" + date + text + "Content-Length: 5\r\n\r\nhello"},
        {"sniffing reads the first bytes only",
         [](Answer& a) {
             // The 15 bytes written here decide the type, while the length counts both pieces: 15
             // + 3 = 18.
             a.Write("<!DOCTYPE html>");
             a.WritePiece(file(3));
         },
         {},
         "HTTP/1.1 200 OK\r\n" + date +
             "Content-Type: text/html; charset=utf-8\r\nContent-Length: 18\r\n\r\n<!DOCTYPE html>[file 3]"},
        {"the handler's type and Date stand, fields in their order",
         [](Answer& a) {
             // Date leads here only because the handler set it first. The lower-case content-type
             // also stops sniffing, as names match in any case.
             a.SetHeader("Date", "then");
             a.SetHeader("X-A", "1");
             a.SetHeader("content-type", "text/css");
             a.SetHeader("x-a", "2");  // replaced: goes last
             a.Write("p{}");
         },
         {},
         "HTTP/1.1 200 OK\r\nDate: then\r\ncontent-type: text/css\r\nx-a: 2\r\nContent-Length: 3\r\n\r\np{}"},
        {"no body, no type",
         [](Answer& a) { a.SetStatus(404); },
         {},
         "HTTP/1.1 404 Not Found\r\n" + date + "Content-Length: 0\r\n\r\n"},
        {"pieces from sources between the bytes",
         [](Answer& a) {
             a.SetHeader("Content-Type", "application/octet-stream");
             // Lengths add up over all pieces, 1 + 70000 + 1 + 2 = 70004, and nothing is put
             // between them.
             a.Write("<");
             a.WritePiece(file(70000));
             a.Write(">");
             a.WritePiece(stream(2));
         },
         {},
         "HTTP/1.1 200 OK\r\n" + date +
             "Content-Type: application/octet-stream\r\nContent-Length: 70004\r\n\r\n<[file 70000]>[stream 2]"},
        {"the handler's length stands",
         [](Answer& a) {
             // Keeps its place among the handler's fields, before Content-Type, and no second
             // length is added after them.
             a.SetHeader("Content-Length", "4");
             a.SetHeader("Content-Type", "x/y");
             a.WritePiece(file(4));
         },
         {},
         "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 4\r\nContent-Type: x/y\r\n\r\n[file 4]"},

        // Chunked: every kind of piece, each in a chunk of its own.
        {"chunked encodes every kind of piece",
         [](Answer& a) {
             a.SetHeader("Content-Type", "x/y");
             a.SetHeader("Content-Length", "99");  // cannot stand beside chunks
             a.Write("abc");
             // Chunk sizes are hexadecimal: 0x100000 goes out as 100000, while show prints the
             // same length in decimal, 1048576.
             a.WritePiece(file(0x100000));
             a.WritePiece(stream(2));
             a.SetUnsized();
         },
         {},
         "HTTP/1.1 200 OK\r\n" + date +
             "Content-Type: x/y\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n100000\r\n[file 1048576]\r\n2\r\n[stream 2]\r\n0\r\n\r\n"},
        {"chunked and empty",
         [](Answer& a) { a.SetUnsized(); },
         {},
         "HTTP/1.1 200 OK\r\n" + date + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunked, closing",
         [](Answer& a) {
             // 15 bytes make a chunk of size f. Closing the connection adds a field but does not
             // replace the chunks.
             a.Write("<!DOCTYPE html>");
             a.SetUnsized();
         },
         {.close = true},
         "HTTP/1.1 200 OK\r\n" + date +
             "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\nConnection: "
             "close\r\n\r\nf\r\n<!DOCTYPE html>\r\n0\r\n\r\n"},
        {"unsized to HTTP/1.0 ends with the connection",
         [](Answer& a) {
             // HTTP/1.0 knows no chunks and the length is not stated, so only the end of the
             // connection ends the body; the head therefore has no framing field and no
             // keep-alive.
             a.Write("ab");
             a.WritePiece(file(5));
             a.SetUnsized();
         },
         {.version = 10},
         "HTTP/1.1 200 OK\r\n" + date + text + "\r\nab[file 5]"},

        // HEAD: GET's head, no body.
        {"HEAD states the length of what was written",
         [](Answer& a) {
             a.SetStatus(404);
             a.SetHeader("Content-Type", "text/plain");
             a.Write("404 page not found");
         },
         {.head = true},
         "HTTP/1.1 404 Not Found\r\n" + date + "Content-Type: text/plain\r\nContent-Length: 18\r\n\r\n"},
        {"HEAD sends no piece",
         [](Answer& a) {
             a.SetHeader("Content-Type", "x/y");
             a.WritePiece(file(9));
         },
         {.head = true},
         "HTTP/1.1 200 OK\r\n" + date + "Content-Type: x/y\r\nContent-Length: 9\r\n\r\n"},
        {"HEAD of an unsized answer: chunked, no last chunk",
         [](Answer& a) {
             // The type is still sniffed from the body that is not sent, so the head equals GET's.
             a.Write("x");
             a.SetUnsized();
         },
         {.head = true},
         "HTTP/1.1 200 OK\r\n" + date + text + "Transfer-Encoding: chunked\r\n\r\n"},

        // Statuses without a body.
        {"204 drops what was written",
         [](Answer& a) {
             // Neither a type nor a length is stated, not even a length of 0 as for the empty 404
             // above.
             a.SetStatus(204);
             a.Write("gone");
         },
         {},
         "HTTP/1.1 204 No Content\r\n" + date + "\r\n"},
        {"304 is neither typed nor chunked",
         [](Answer& a) {
             // The status outweighs SetUnsized, which would otherwise bring in Transfer-Encoding.
             a.SetStatus(304);
             a.SetHeader("Last-Modified", kDate);
             a.SetUnsized();
         },
         {},
         "HTTP/1.1 304 Not Modified\r\n" + date + "Last-Modified: " + kDate + "\r\n\r\n"},

        // The connection.
        {"HTTP/1.0 kept alive says so",
         [](Answer& a) { a.Write("ok"); },
         {.version = 10},
         "HTTP/1.1 200 OK\r\n" + date + text + "Content-Length: 2\r\nConnection: keep-alive\r\n\r\nok"},
        {"the engine's Connection replaces the handler's",
         [](Answer& a) {
             a.SetHeader("Connection", "upgrade");
             a.Write("ok");
         },
         {.close = true},
         "HTTP/1.1 200 OK\r\n" + date + text + "Content-Length: 2\r\nConnection: close\r\n\r\nok"},
    };
    for (const auto& c : cases) {
        Answer a;
        c.describe(a);
        EXPECT_EQ(serialise(a, c.exchange), c.want) << c.name;
    }
}

TEST(SerialiseAnswer, LeavesTheAnswerAsItIs) {
    Answer a;
    a.Write("hello");
    a.SetUnsized();
    // Serialised twice from the same answer: a field added on the first pass would show up in the
    // second or in Fields().
    const std::string first = serialise(a, {});
    EXPECT_EQ(serialise(a, {}), first);
    EXPECT_TRUE(a.Fields().empty()) << "no Date, type or framing field is added to the answer";
    // HEAD's bytes are exactly GET's head, so adding the one chunk of 5 bytes and the last chunk
    // gives GET's answer.
    EXPECT_EQ(serialise(a, {.head = true}) + "5\r\nhello\r\n0\r\n\r\n", first);
}

TEST(SerialiseAnswer, RefusalsAreSerialisedAnswers) {
    std::string r = Refusal(431);
    const auto date = r.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos);
    // Refusal takes no date, so its Date line is cut out before comparing. Searching from date + 2
    // skips the line break before the field; the one after it stays and joins the neighbouring
    // lines.
    r.erase(date, r.find("\r\n", date + 2) - date);
    EXPECT_EQ(r,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
}

TEST(AnswerValue, PiecesAndFields) {
    Answer a;
    EXPECT_FALSE(a.Written());
    a.Write("");
    EXPECT_TRUE(a.Written()) << "an empty write still begins the answer";
    EXPECT_TRUE(a.Pieces().empty()) << "but keeps no empty piece, which would end a chunked body";
    a.WritePiece(file(0));
    a.WritePiece(stream(0));
    EXPECT_TRUE(a.Pieces().empty());
    a.Write("ab");
    a.Write("cd");
    a.WritePiece(file(3));
    a.Write("e");
    // "ab" and "cd" merge, but the file piece between keeps "e" apart; the length is 4 + 3 + 1 =
    // 8.
    ASSERT_EQ(a.Pieces().size(), 3u) << "text written in a row is one piece";
    EXPECT_EQ(std::get<std::string>(a.Pieces()[0]), "abcd");
    EXPECT_EQ(a.Length(), 8u);

    a.SetHeader("X-One", "1");
    a.SetHeader("x-one", "2");
    EXPECT_EQ(a.Fields().size(), 1u);
    EXPECT_EQ(a.Header("X-ONE"), "2");
    a.RemoveHeader("X-One");
    EXPECT_FALSE(a.Header("x-one"));

    // Reset returns to the state of a new answer: status 200, nothing written, no pieces.
    a.SetStatus(500);
    a.Reset();
    EXPECT_EQ(a.Status(), 200);
    EXPECT_FALSE(a.Written());
    EXPECT_TRUE(a.Pieces().empty());
}

}  // namespace
}  // namespace vandrel::http
