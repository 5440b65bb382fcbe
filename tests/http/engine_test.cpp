// The engine with routes of the test's own: dispatch, redirects, not-found,
// the two middleware layers, framing, limits, bodies, and answers whose
// source ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "console/console.hpp"
#include "http/error.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "http/middleware.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/testing.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::http {
namespace {

using test::Connection;
using test::Response;

// Keeps the body, as an upload writes it, and answers with its size and start.
class KeptBody final : public BodySink {
public:
    // Pieces are appended in the order they come, so body_ ends up as the whole body however it
    // was cut on the way. The empty error code tells the caller that the piece was taken.
    std::error_code Consume(std::string_view bytes) override {
        body_.append(bytes);
        return {};
    }
    void Finish(Context& c, std::error_code ec) override {
        // A set error means the body did not arrive whole, as when the client leaves after 9 of
        // 100 bytes. The bytes kept so far are left out of the answer, and the status becomes 500.
        if (ec) return json::Answer(c, 500, json::Message("read err:" + ec.message()));
        // The size covers the whole body while the text is at most its first 16 bytes; substr
        // stops at the end of a shorter one. "hello world" gives "got 11:hello world".
        c.Write("got " + std::to_string(body_.size()) + ":" + body_.substr(0, 16));
    }

private:
    std::string body_;
};

// Throws from Consume, or from Finish.
class ThrowingSink final : public BodySink {
public:
    explicit ThrowingSink(bool inFinish) : inFinish_(inFinish) {}
    std::error_code Consume(std::string_view) override {
        // With inFinish_ set, Consume drops the bytes and reports success, so that the body runs
        // to its end and the failure comes from Finish instead.
        if (!inFinish_) throw std::runtime_error("sink consume boom");
        return {};
    }
    void Finish(Context& c, std::error_code) override {
        // Something is written before the throw so that a test can tell whether it is discarded:
        // the client must see a 500 with an empty body, not this text.
        c.Write("half an answer");
        throw std::runtime_error("sink finish boom");
    }

private:
    bool inFinish_;
};

// Larger than what the writer reads into memory, so it goes by the region sender.
constexpr std::uint64_t kLargePiece = 100000;

// The letters repeat every 26 bytes, so a region read from a wrong offset shows up as wrong text
// unless it is off by a multiple of 26. Ten bytes from offset 3 are "defghijklm".
std::string piecesFile() {
    std::string bytes(kLargePiece, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

struct EndlessZeros : ByteStream {
    // Each call fills the whole buffer and sets no error, so the stream has no end of its own;
    // what bounds an answer is the length given in its StreamPiece.
    std::size_t Read(char* buf, std::size_t n, std::error_code&) override {
        std::memset(buf, 0, n);
        return n;
    }
};

// Sends a request for `path`, reads a little of the answer, and resets the
// connection while the server is still writing.
void cutAnswer(int port, const std::string& path) {
    // The connection is a local, so it closes as this function returns. The small receive buffer
    // keeps the client from taking in much of the answer, which leaves the server with bytes still
    // to write at that moment.
    Connection c(port);
    c.SetReceiveBuffer(4096);
    c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2VjcmV0\r\n\r\n");
    // A failed ASSERT leaves this function, not the test that called it; the caller then goes on
    // to its own wait for the log.
    ASSERT_GT(c.ReadSome(), 0u);
    c.ResetOnClose();
}

// Each test gets a fresh engine, directory and pair of log files. The order in SetUp matters: the
// files exist before the layers take their descriptors, and the layers and routes are in place
// before the engine starts. TearDown undoes this from the other end.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeTempDir("engine");
        // The test's own log files, binary on every host, so the bytes read
        // back are the bytes written.
        log_.emplace(dir_ + "/log");
        err_.emplace(dir_ + "/err");
        // The layer is given a bare descriptor while log_ keeps the file, so the file has to stay
        // open for as long as lines may still be written. Without color the lines can be matched
        // as plain text.
        engine_.Use(AccessLog({.tag = "TEST", .color = false, .fd = log_->Descriptor()}));
        // Reports go to a file apart from the access log, so a test can show that a request left a
        // line in one and nothing in the other.
        engine_.Use(Recovery(err_->Descriptor()));
        test::WriteFile(dir_ + "/pieces", piecesFile());
        engine_.Handle("GET", "/", [](Context& c) { c.Write("root"); });
        engine_.Handle("GET", "/api/getLocalUrls", [](Context& c) {
            json::Answer(c, 200, json::Object{{"urls", json::Array{}}});
        });
        engine_.Handle("GET", "/api/getPageListFile", [](Context& c) { c.Write("list"); });
        // Each request gets a sink of its own, handed over by unique_ptr. The handler writes
        // nothing itself: the answer comes from Finish, once the body has ended or failed.
        engine_.Handle("POST", "/api/uploadFile", [](Context& c) { c.TakeBody(std::make_unique<KeptBody>()); });
        // The query is compared whole: "at=finish" makes Finish throw, and whatever else is sent,
        // such as "at=consume", makes Consume throw.
        engine_.Handle("POST", "/throwing-sink",
                       [](Context& c) { c.TakeBody(std::make_unique<ThrowingSink>(c.RawQuery() == "at=finish")); });
        engine_.Handle("DELETE", "/api/deleteFile", [](Context& c) { c.Write("deleted"); });
        engine_.Handle("GET", "/panic", [](Context&) { throw std::runtime_error("boom"); });
        // The counterpart of /panic: here part of the body is already written when the exception
        // leaves the handler, and the client is expected to get 200 with "partial" instead of a
        // 500.
        engine_.Handle("GET", "/panic-late", [](Context& c) {
            c.Write("partial");
            throw std::runtime_error("late boom");
        });
        // Marking the answer unsized gives up Content-Length, so the end of the body has to be
        // shown another way: by chunks in HTTP/1.1, by closing the connection in HTTP/1.0. The
        // handler names no content type, yet FlushedAnswerIsChunkedOrClosed expects text/html.
        engine_.Handle("GET", "/index", [](Context& c) {
            c.Write("<!DOCTYPE html><html></html>");
            c.Answer().SetUnsized();
        });
        // Every kind of piece in an unsized answer: a file region sent by the
        // host's sender, one small enough to be read into the write, a stream.
        engine_.Handle("GET", "/unsized-pieces", [this](Context& c) {
            std::error_code ec;
            // Both file pieces below carry this shared pointer beside the native handle. That
            // keeps the file open after the handler has returned, when the pieces are sent; with a
            // local FileHandle the handle would be closed by then.
            auto file = std::make_shared<platform::FileHandle>(platform::OpenForReading(dir_ + "/pieces", ec));
            if (ec) throw std::runtime_error("open: " + ec.message());
            struct Letters : ByteStream {
                // Fills whatever it is asked for, so the five letters in the answer come from the
                // length in the StreamPiece, not from the stream.
                std::size_t Read(char* buf, std::size_t n, std::error_code&) override {
                    std::memset(buf, 's', n);
                    return n;
                }
            };
            // The pieces must arrive in the order written here, with the single characters marking
            // the seams: 1 + 100000 + 1 + 10 + 5 + 1 = 100018 bytes.
            c.Write("<");
            c.WritePiece(FilePiece{file->Native(), file, 0, kLargePiece});
            c.Write("|");
            c.WritePiece(FilePiece{file->Native(), file, 3, 10});
            c.WritePiece(StreamPiece{std::make_shared<Letters>(), 5});
            c.Write(">");
            c.Answer().SetUnsized();
        });
        engine_.Handle("GET", "/status", [](Context& c) { c.SetStatus(204); });
        // 1u << 30 is 1 GiB, far more than the socket buffers take, so the server is sure to be
        // still writing when cutAnswer drops the connection.
        engine_.Handle("GET", "/endless", [](Context& c) {
            c.WritePiece(StreamPiece{std::make_shared<EndlessZeros>(), 1u << 30});
        });
        // The stream and its length are the same as for /endless, so a difference in how the two
        // cuts are logged can come from the transfer option alone.
        engine_.Handle("GET", "/endless-transfer",
                       [](Context& c) {
                           c.WritePiece(StreamPiece{std::make_shared<EndlessZeros>(), 1u << 30});
                       },
                       {.transfer = true});
        // GET and HEAD are mounted apart. The 42 that HEAD declares belongs to no body GET would
        // give, so a test that sees it knows the handler's own header was kept.
        engine_.Mount("GET", "/data", [](Context& c) { c.Write(std::string(MountRemainder(c, "/data"))); });
        engine_.Mount("HEAD", "/data", [](Context& c) { c.SetHeader("Content-Length", "42"); });
        // The engine picks the port and returns it; raw and the tests' own connections use this
        // value, so nothing here depends on a fixed port being free.
        port_ = engine_.StartBackground();
    }
    void TearDown() override {
        // Stop comes before the drain so that no request can queue another line after it. Only
        // then are the files closed, and the directory is removed last, since some hosts refuse to
        // delete a file that is open.
        engine_.Stop();
        // The log files close next: what the layers queued goes out first.
        EXPECT_TRUE(console::Drain(std::chrono::seconds(10)));
        log_.reset();
        err_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Opens a new connection for each call, so no test inherits state from an earlier request.
    // `head` tells the reader that no body follows, whatever Content-Length says; for HEAD /data/x
    // it would otherwise expect 42 bytes.
    Response raw(std::string_view bytes, bool head = false) {
        Connection c(port_);
        c.Send(bytes);
        return c.ReadResponse(head);
    }
    // `extra` goes in just before the blank line, so it has to be empty or made of whole header
    // lines, each with its own "\r\n".
    Response req(const std::string& method, const std::string& target, const std::string& extra = "") {
        return raw(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n", method == "HEAD");
    }
    std::string log() { return test::ReadFile(dir_ + "/log"); }
    std::string err() { return test::ReadFile(dir_ + "/err"); }
    // Both layers write on the console's own thread, the access log after
    // the answer went out: wait for the text.
    static bool waitFor(const std::function<std::string()>& read, const std::string& needle) {
        // `read` is a function and not a string so that every poll looks at the file anew. When
        // the time runs out the result is false, which callers turn into a test failure.
        return test::WaitUntil([&] { return read().find(needle) != std::string::npos; }, std::chrono::seconds(10));
    }
    bool waitLog(const std::string& needle) {
        return waitFor([this] { return log(); }, needle);
    }
    bool waitErr(const std::string& needle) {
        return waitFor([this] { return err(); }, needle);
    }

    Engine engine_;
    std::string dir_;
    // Optional, because the files can be opened only after SetUp has made dir_, and must be closed
    // in TearDown before the directory goes, which is earlier than the fixture's own destruction.
    std::optional<platform::testing::AppendFile> log_, err_;
    int port_ = 0;
};

// GET is redirected with 301 and a small HTML link; other methods get 307, which asks the client
// to repeat the same method and body. The query is carried over, with & written as &amp; in the
// link but not in Location. Paths match by exact case and slashes, and a known path with a method
// it has no route for is a 404, not a 405.
TEST_F(EngineTest, TrailingSlashRedirectsAndNotFound) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* location;  // nullptr: none
        const char* body;
    } cases[] = {
        {"GET", "/api/getLocalUrls/", 301, "/api/getLocalUrls",
         "<a href=\"/api/getLocalUrls\">Moved Permanently</a>.\n\n"},
        {"GET", "/api/getPageListFile/?pageIndex=1&pageSize=5&key=", 301,
         "/api/getPageListFile?pageIndex=1&pageSize=5&key=",
         "<a href=\"/api/getPageListFile?pageIndex=1&amp;pageSize=5&amp;key=\">Moved Permanently</a>.\n\n"},
        {"POST", "/api/uploadFile/", 307, "/api/uploadFile", ""},
        {"DELETE", "/api/deleteFile/?fileName=a", 307, "/api/deleteFile?fileName=a", ""},
        {"GET", "/data", 301, "/data/", "<a href=\"/data/\">Moved Permanently</a>.\n\n"},
        {"HEAD", "/data", 307, "/data/", ""},
        {"GET", "/API/getLocalUrls", 404, nullptr, "404 page not found"},
        {"GET", "//api/getLocalUrls", 404, nullptr, "404 page not found"},
        {"GET", "/api/uploadFile", 404, nullptr, "404 page not found"},
        {"PUT", "/api/uploadFile", 404, nullptr, "404 page not found"},
        {"OPTIONS", "/", 404, nullptr, "404 page not found"},
        {"HEAD", "/", 404, nullptr, ""},
        {"GET", "/favicon.ico", 404, nullptr, "404 page not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto r = req(c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.location) {
            EXPECT_EQ(r.Header("Location").value_or("-"), c.location);
            // HEAD counts as typed although its body is empty, since its head still describes the
            // page. The 307 answers to POST and DELETE have no body and so no type.
            bool typed = std::string(c.method) == "GET" || std::string(c.method) == "HEAD";
            EXPECT_EQ(r.Header("Content-Type").value_or(""), typed ? "text/html; charset=utf-8" : "");
        } else {
            EXPECT_FALSE(r.Header("Location"));
            // HEAD is left out here; the next test compares its whole head with that of GET.
            if (c.status == 404 && std::string(c.method) != "HEAD") {
                EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain");
            }
        }
    }
    // Lines are written after the answers, so the test first waits for the line of the last case.
    // Without the wait, the check below that redirects left no line could pass just because the
    // log was still empty.
    ASSERT_TRUE(waitLog("\"/favicon.ico\""));
    // Redirects leave no line; not-found answers do.
    EXPECT_EQ(log().find("getLocalUrls/"), std::string::npos) << log();
    EXPECT_NE(log().find("| 404 |"), std::string::npos);
}

// The engine's own not-found answer to HEAD is its answer to GET without the
// body: the same head, byte for byte, apart from the Date.
TEST_F(EngineTest, HeadOfTheNotFoundAnswerIsGetsHead) {
    // Cuts from the "\r\n" before Date up to the next one. The search for the end starts at + 2
    // because at itself is on a "\r\n", and finding that one would erase nothing. "A\r\nDate:
    // D\r\nB" becomes "A\r\nB".
    auto withoutDate = [](std::string head) {
        auto at = head.find("\r\nDate: ");
        if (at != std::string::npos) head.erase(at, head.find("\r\n", at + 2) - at);
        return head;
    };
    for (const char* target : {"/favicon.ico", "/API/getLocalUrls", "//api/getLocalUrls"}) {
        SCOPED_TRACE(target);
        auto get = req("GET", target);
        auto head = req("HEAD", target);
        EXPECT_EQ(get.status, 404);
        EXPECT_EQ(get.body, "404 page not found");
        EXPECT_EQ(withoutDate(head.rawHead), withoutDate(get.rawHead));
        // The comparison above has removed Date from both heads, so its presence in the HEAD
        // answer needs a check of its own.
        EXPECT_NE(head.rawHead.find("\r\nDate: "), std::string::npos);
        EXPECT_EQ(head.body, "");
    }
}

TEST_F(EngineTest, RedirectLocationIsEncodedAndCleaned) {
    // Just one trailing slash is dropped, and "/../" is not resolved. Had the path been cleaned
    // first, it would have come down to /api/getLocalUrls/ and been redirected.
    auto r = req("GET", "/api/getLocalUrls/%E4%B8%AD/..//");
    EXPECT_EQ(r.status, 404);  // no route with one slash less
    // The rest of the test uses an engine of its own, whose one route needs encoding. TearDown
    // stops the fixture's engine again, so a second Stop has to be harmless.
    engine_.Stop();
    Engine e;
    // The route is registered in its decoded form, with a space and three raw UTF-8 bytes, while
    // the request spells them %20 and %E4%B8%AD. The match is made on the decoded path, and
    // Location must be encoded again.
    e.Handle("GET", "/a b/\xe4\xb8\xad", [](Context&) {});
    int port = e.StartBackground();
    Connection c(port);
    c.Send("GET /a%20b/%E4%B8%AD/ HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r2 = c.ReadResponse();
    EXPECT_EQ(r2.status, 301);
    EXPECT_EQ(r2.Header("Location").value_or(""), "/a%20b/%E4%B8%AD");
}

TEST_F(EngineTest, AccessLogLine) {
    auto r = req("GET", "/api/getLocalUrls?x=%0A", "X-Forwarded-For: 1.2.3.4\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, R"({"urls":[]})");
    // In the path, %0A is decoded to a real newline, which the log must show as the two characters
    // \n; otherwise one request could spread over two lines. In the query of the first request,
    // %0A stays as it was sent.
    req("GET", "/data/a%0Ab");
    ASSERT_TRUE(waitLog("a\\nb"));
    // Date, time and latency differ from run to run and are matched by their shape. The tag,
    // status, padding, client address, method and quoted target have to match exactly.
    std::regex line(
        R"(\[TEST\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| +[0-9.]+(ns|µs|ms|s) \|       127\.0\.0\.1 \| GET      "/api/getLocalUrls\?x=%0A"\n)");
    EXPECT_TRUE(std::regex_search(log(), line)) << log();
    EXPECT_EQ(log().find("1.2.3.4"), std::string::npos);
    EXPECT_NE(log().find("\"/data/a\\nb\"\n"), std::string::npos) << log();
    EXPECT_EQ(log().find('\x1b'), std::string::npos);
}

TEST_F(EngineTest, RecoveryAnswers500AndServingGoesOn) {
    // This handler throws before it has written anything, so the status can still be changed and
    // the client gets a bare 500.
    auto r = req("GET", "/panic");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(waitErr(" panic recovered:\nboom\n")) << err();
    std::string e = err();
    // The report starts with two newlines and the escape for red; the color setting given to the
    // access log has no bearing on it.
    EXPECT_TRUE(e.starts_with("\n\n\x1b[31m")) << e;
    EXPECT_NE(e.find("[Recovery] "), std::string::npos);
    EXPECT_NE(e.find(" panic recovered:\nboom\n"), std::string::npos) << e;
    // The same engine has to answer after the exception, which shows that it ended the one request
    // and not the thread that served it.
    EXPECT_EQ(req("GET", "/").body, "root");

    // After the body began, the answer stays as written.
    auto late = req("GET", "/panic-late");
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, "partial");
    ASSERT_TRUE(waitLog("\"/panic-late\""));
    EXPECT_NE(log().find("| 500 |"), std::string::npos);
}

// What escapes a body sink is reported as a handler's failure is, and
// answered 500 in place of what the sink had described.
TEST_F(EngineTest, SinkFailuresGoThroughTheRecoveryReport) {
    // The sizes differ in when the sink fails. 100 bytes can arrive along with the head, while
    // 200000 bytes, and still more the 2 MiB (2u << 20) body, are partly on their way when Consume
    // throws.
    const struct Case {
        const char* query;
        std::size_t bodySize;  // past the first piece, Consume runs before the end
        const char* text;
    } cases[] = {
        {"at=consume", 100, "sink consume boom"},
        {"at=consume", 200000, "sink consume boom"},
        // Far more than the socket buffers hold: the answer still arrives whole.
        {"at=consume", 2u << 20, "sink consume boom"},
        {"at=finish", 100, "sink finish boom"},
        {"at=finish", 200000, "sink finish boom"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.query) + " " + std::to_string(k.bodySize));
        // Several cases expect the same text in the same file, so each one looks only past the
        // size the file had before its request. Otherwise a report from an earlier case could
        // satisfy a later one.
        const std::size_t before = err().size();
        Connection c(port_);
        // The client sends the whole body before it reads anything. The engine therefore has to go
        // on taking in the body after the sink has thrown: closing a TCP socket with unread bytes
        // can reset the connection and lose the answer.
        c.Send("POST /throwing-sink?" + std::string(k.query) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(k.bodySize) + "\r\n\r\n" + std::string(k.bodySize, 'b'));
        auto r = c.ReadResponse();
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
        // The report goes out on the console's own thread, after the answer.
        EXPECT_TRUE(waitFor([&] { return err().substr(before); }, " panic recovered:\n" + std::string(k.text) + "\n"))
            << err().substr(before);
    }
    EXPECT_EQ(req("GET", "/").body, "root");
}

TEST_F(EngineTest, BrokenConnectionIsReportedAndRecorded) {
    cutAnswer(port_, "/endless");
    ASSERT_TRUE(waitLog("Error #01: write tcp 127.0.0.1:"));
    // The ports are chosen by the host and the words after "write: " are the system's own, so the
    // pattern fixes just the parts around them.
    EXPECT_TRUE(std::regex_search(
        log(), std::regex(R"("/endless"\nError #01: write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: write: )")))
        << log();
    // The report goes to the other file, so seeing the log line does not mean it is there yet; it
    // needs its own wait.
    ASSERT_TRUE(waitErr("Authorization: *")) << err();
    std::string e = err();
    EXPECT_TRUE(e.starts_with("\n\n\x1b[31m")) << e;
    // The request head is reported as it was received, line ends included, except that the value
    // of Authorization is replaced by an asterisk.
    EXPECT_NE(e.find("GET /endless HTTP/1.1\r\nHost: x\r\nAuthorization: *\r\n\x1b[0m\n"), std::string::npos) << e;
    EXPECT_EQ(e.find("c2VjcmV0"), std::string::npos) << "credentials never reach the report";
    EXPECT_EQ(req("GET", "/").body, "root");
}

// A client that leaves a transfer has ended it: its line has no error and
// nothing is reported, while the same cut of a handler's own answer is.
TEST_F(EngineTest, ClientLeavingATransferIsNoFailure) {
    // The transfer is cut first so that another log line follows its own. The pattern below needs
    // the next line's "[TEST]" directly after "/endless-transfer", which leaves no room for an
    // error item in between.
    cutAnswer(port_, "/endless-transfer");
    ASSERT_TRUE(waitLog("\"/endless-transfer\"\n"));
    cutAnswer(port_, "/endless");
    ASSERT_TRUE(waitLog("Error #01: write tcp"));
    const std::string lines = log();
    EXPECT_TRUE(std::regex_search(lines, std::regex(R"(\| 200 \|.*GET +"/endless-transfer"\n\[TEST\])"))) << lines;
    // An error item is numbered with '#', and neither the tag nor the targets used here contain
    // one, so counting that character counts the errors in the whole log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '#'), 1) << "one error item, the handler's own: " << lines;
    EXPECT_EQ(err().find("/endless-transfer"), std::string::npos) << err();
    EXPECT_NE(err().find("GET /endless HTTP/1.1"), std::string::npos) << err();
    EXPECT_EQ(req("GET", "/").body, "root");
}

TEST_F(EngineTest, KeepAliveAndHttp10) {
    Connection c(port_);
    // The three requests share one connection, so each answer has to end exactly where its
    // Content-Length of 4 says; a stray byte would spoil the reading of the next.
    for (int i = 0; i < 3; ++i) {
        c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.ReadResponse();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "root");
        EXPECT_EQ(r.Header("Content-Length").value_or(""), "4");
    }
    // HTTP/1.0 without keep-alive: answered, then closed.
    Connection c10(port_);
    // HTTP/1.0 does not require a Host header, so this is served, whereas an HTTP/1.1 request
    // without one is answered 400 in MalformedAndOversizedHeads.
    c10.Send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c10.ReadResponse().body, "root");
    EXPECT_TRUE(c10.ClosedByPeer());
}

TEST_F(EngineTest, FlushedAnswerIsChunkedOrClosed) {
    auto r = req("GET", "/index");
    EXPECT_TRUE(r.chunked);
    EXPECT_FALSE(r.Header("Content-Length"));
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "<!DOCTYPE html><html></html>");

    Connection c(port_);
    // HTTP/1.0 has no chunked encoding, so here the close marks the end of the body. ReadAll
    // returns the raw bytes, and the text must follow the blank line with no chunk sizes around
    // it.
    c.Send("GET /index HTTP/1.0\r\n\r\n");
    std::string all = c.ReadAll();
    EXPECT_EQ(all.find("chunked"), std::string::npos);
    EXPECT_TRUE(all.ends_with("\r\n\r\n<!DOCTYPE html><html></html>")) << all;
}

TEST_F(EngineTest, UnsizedAnswerCarriesEveryKindOfPiece) {
    const std::string file = piecesFile();
    // Built in the order the handler writes its pieces. The ten bytes from offset 3 are
    // "defghijklm", so the text after the large region reads "|defghijklmsssss>".
    const std::string want = "<" + file + "|" + file.substr(3, 10) + "sssss>";
    auto r = req("GET", "/unsized-pieces");
    EXPECT_TRUE(r.chunked);
    EXPECT_FALSE(r.Header("Content-Length"));
    EXPECT_EQ(r.body.size(), want.size());
    // Compared inside EXPECT_TRUE, so that a failure does not print two strings of 100018 bytes.
    EXPECT_TRUE(r.body == want) << "the file and stream pieces travel in chunks";

    Connection c(port_);
    c.Send("GET /unsized-pieces HTTP/1.0\r\n\r\n");
    std::string all = c.ReadAll();
    EXPECT_TRUE(all.ends_with("\r\n\r\n" + want)) << "HTTP/1.0: the pieces as they are, then the close";
}

TEST_F(EngineTest, HeadKeepsDeclaredLengthWithoutBody) {
    Connection c(port_);
    // Both requests go out in one write. If the engine sent a body for HEAD, the second
    // ReadResponse would start in the middle of it and not at a status line.
    c.Send("HEAD /data/x HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto h = c.ReadResponse(true);
    EXPECT_EQ(h.Header("Content-Length").value_or(""), "42");
    EXPECT_EQ(c.ReadResponse().body, "root");  // nothing of a body came between
    auto s = req("GET", "/status");
    // A 204 answer has no body by definition, so it must not declare a length either, not even
    // zero.
    EXPECT_EQ(s.status, 204);
    EXPECT_FALSE(s.Header("Content-Length"));
}

TEST_F(EngineTest, RequestBodies) {
    // Content-Length, chunked, and curl's Expect: 100-continue.
    auto r = raw("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_EQ(r.body, "got 11:hello world");
    // The same eleven bytes as above, now in chunks of 5 and 6. The sink must get them without the
    // chunk sizes, so the answer is the same.
    r =
        raw("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
            "world\r\n0\r\n\r\n");
    EXPECT_EQ(r.body, "got 11:hello world");

    Connection c(port_);
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // The connection stays open, so this read ends by its two-second limit. Comparing all that
    // came with the interim answer shows that the engine sent no final one before it had the body.
    std::string interim = c.ReadAll(std::chrono::milliseconds(2000));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send("abc");
    EXPECT_EQ(c.ReadResponse().body, "got 3:abc");

    // A body sent to a handler that never reads it is dropped, and the connection serves on.
    Connection d(port_);
    // The second request follows the five bytes of body directly. If the engine dropped one byte
    // too few, the next method would read "xGET"; if one too many, "ET".
    d.Send(
        "DELETE /api/deleteFile HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nxxxxxGET / HTTP/1.1\r\nHost: "
        "x\r\n\r\n");
    EXPECT_EQ(d.ReadResponse().body, "deleted");
    EXPECT_EQ(d.ReadResponse().body, "root");
}

TEST_F(EngineTest, ClientGoneMidBody) {
    {
        // The scope closes the connection after 9 of the 100 promised bytes. The client is gone
        // before it can read an answer, so the 500 that KeptBody::Finish gives for the error is
        // looked for in the log.
        Connection c(port_);
        c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly-part");
    }
    ASSERT_TRUE(waitLog("\"/api/uploadFile\""));
    EXPECT_NE(log().find("| 500 |"), std::string::npos) << log();
    EXPECT_EQ(req("GET", "/").body, "root");
}

TEST_F(EngineTest, MalformedAndOversizedHeads) {
    // All but the last are heads that cannot be parsed and get 400. The last is well formed but
    // carries 1056768 bytes in one field, past the limit of 1052672 used in
    // HeadLimitCountsTheWholeHead, and gets 431.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"garbage line", "BLAH\r\n\r\n", 400},
        {"bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 400},
        {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"bad content length", "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
        {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"head too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n",
         431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn(port_);
        try {
            conn.Send(c.bytes);
        } catch (const std::exception&) {
            // The server may answer before it has read all of an oversized head.
        }
        auto r = conn.ReadResponse();
        EXPECT_EQ(r.status, c.status);
        // After a head that was refused there is no telling where the next request would start, so
        // the connection has to be closed and not kept for another.
        EXPECT_TRUE(conn.ClosedByPeer());
    }
    // A head just under the limit is fine.
    auto ok = req("GET", "/", "X-Big: " + std::string(1 << 20, 'a') + "\r\n");
    EXPECT_EQ(ok.status, 200);
}

// The limit counts the whole head, from the request line to the blank line,
// however its bytes arrive: one byte more than the limit is refused.
TEST_F(EngineTest, HeadLimitCountsTheWholeHead) {
    // 1048576 + 4096 = 1052672 bytes. The figure is written out here and not taken from the
    // engine, so a change to the engine's limit needs a change here as well.
    constexpr std::size_t kLimit = (1u << 20) + 4096;
    enum class Shape { oneField, longTarget, manyFields };
    // A head of exactly `size` bytes.
    auto makeHead = [](Shape shape, std::size_t size) {
        std::string head;
        switch (shape) {
            case Shape::oneField: head = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: "; break;
            // The request line is left open so that the padding becomes part of the query; `end`
            // below then completes the line and adds the Host field.
            case Shape::longTarget: head = "GET /?q="; break;
            case Shape::manyFields:
                head = "GET / HTTP/1.1\r\nHost: x\r\n";
                // Each field adds 1008 to 1011 bytes. The loop goes on only while more than 3000
                // are left, so the unsigned difference cannot wrap, and close to 2000 bytes at
                // least remain for X-Last, its padding and the end.
                for (int i = 0; size - head.size() > 3000; ++i)
                    head += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
                head += "X-Last: ";
                break;
        }
        const std::string end = shape == Shape::longTarget ? " HTTP/1.1\r\nHost: x\r\n\r\n" : "\r\n\r\n";
        // The padding is whatever is missing between the fixed start and end. The subtraction is
        // unsigned, so `size` must be no smaller than those two together.
        head += std::string(size - head.size() - end.size(), 'a');
        return head + end;
    };
    enum class Arrival { oneWrite, smallWrites, requestLineFirst };
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {
        {"one large field", Shape::oneField},
        {"long request line", Shape::longTarget},
        {"a thousand fields", Shape::manyFields},
    };
    const struct {
        const char* name;
        Arrival arrival;
    } arrivals[] = {
        {"one write", Arrival::oneWrite},
        {"writes of 1000 bytes", Arrival::smallWrites},
        {"the request line, then the rest", Arrival::requestLineFirst},
    };
    for (const auto& shape : shapes) {
        for (const auto& arrival : arrivals) {
            // The last size that is accepted and the first that is refused: 1052672 and 1052673
            // bytes, for each of the nine pairs of shape and arrival.
            for (std::size_t size : {kLimit, kLimit + 1}) {
                SCOPED_TRACE(std::string(shape.name) + ", " + arrival.name + ", " + std::to_string(size) + " bytes");
                const std::string head = makeHead(shape.shape, size);
                ASSERT_EQ(head.size(), size);
                Connection c(port_);
                try {
                    if (arrival.arrival == Arrival::oneWrite) {
                        c.Send(head);
                    } else if (arrival.arrival == Arrival::smallWrites) {
                        // substr shortens the last piece to what is left: a head of 1052672 bytes
                        // goes out as 1052 writes of 1000 and one of 672.
                        for (std::size_t at = 0; at < head.size(); at += 1000)
                            c.Send(std::string_view(head).substr(at, 1000));
                    } else {
                        // The + 2 keeps the line's own "\r\n" in the first write. For the long
                        // target that write is almost the whole head, and just the 11 bytes of
                        // Host and the blank line follow.
                        std::size_t line = head.find("\r\n") + 2;
                        c.Send(std::string_view(head).substr(0, line));
                        // This merely makes it likelier that the two parts arrive apart. The
                        // expected status is the same if they are joined on the way.
                        std::this_thread::yield();
                        c.Send(std::string_view(head).substr(line));
                    }
                } catch (const std::exception&) {
                    // A refusal may close before the last bytes are read.
                }
                auto r = c.ReadResponse();
                EXPECT_EQ(r.status, size == kLimit ? 200 : 431);
                if (size == kLimit) {
                    EXPECT_EQ(r.body, "root");
                }
            }
        }
    }
}

// A guard screens every request before routing: what it refuses gets its
// answer inside the middleware (so the access log has it), in place of a
// route, a trailing-slash redirect or the not-found answer.
TEST(EngineGuard, RefusesBeforeEveryRouteAndKeepsTheLogLine) {
    const std::string dir = test::MakeTempDir("engine-guard");
    {
        // Declared before the engine, and so destroyed after it, because the access log writes to
        // its descriptor. The enclosing scope closes the file before the directory is removed.
        platform::testing::AppendFile log(dir + "/log");
        Engine e;
        e.Use(AccessLog({.tag = "TEST", .color = false, .fd = log.Descriptor()}));
        // Atomic because handlers run on the engine's threads while the test reads the count on
        // its own.
        std::atomic<int> handled{0};
        e.Handle("GET", "/page", [&](Context& c) {
            ++handled;
            c.Write("page");
        });
        e.Handle("POST", "/upload",
                 [&](Context& c) {
                     ++handled;
                     c.Write("upload");
                 },
                 {.mayBlock = true});
        e.Mount("GET", "/data", [&](Context& c) {
            ++handled;
            c.Write("file");
        });
        // The mere presence of X-Refuse decides, whatever its value. The screening looks at the
        // context as const; the answer is written in the separate refuse callback.
        e.Guard({.admit = [](const Context& c) { return !c.Header("X-Refuse"); },
                 .refuse =
                     [](Context& c) {
                         c.SetStatus(403);
                         c.Write("refused");
                     }});
        const int port = e.StartBackground();
        const struct {
            const char* method;
            const char* target;
            int admitted;  // the status when admitted
        } cases[] = {
            {"GET", "/page", 200}, {"GET", "/page/", 301},   {"GET", "/nowhere", 404},  {"GET", "/data/x", 200},
            {"GET", "/data", 301}, {"POST", "/upload", 200}, {"OPTIONS", "/page", 404},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.target);
            // The blank line is left off so that both requests below can add their own fields to
            // the same start.
            const std::string head = std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: x\r\n";
            Connection refused(port);
            // The body is there because a refused request may carry one that no handler will read;
            // the 403 has to reach the client all the same.
            refused.Send(head + "X-Refuse: 1\r\nContent-Length: 3\r\n\r\nabc");
            auto r = refused.ReadResponse();
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, "refused");
            // Matters for "/page/" and "/data", which are redirected when admitted: the refusal
            // must come in place of the redirect, with no trace of it.
            EXPECT_FALSE(r.Header("Location"));
            Connection admitted(port);
            admitted.Send(head + "Content-Length: 3\r\n\r\nabc");
            EXPECT_EQ(admitted.ReadResponse().status, c.admitted);
        }
        // Each line is written once its answer is out: wait for them.
        auto refusals = [&] {
            std::string lines = test::ReadFile(dir + "/log");
            std::size_t n = 0;
            for (auto at = lines.find("| 403 |"); at != std::string::npos; at = lines.find("| 403 |", at + 1)) ++n;
            return n;
        };
        // The result is not checked here because the exact count is compared after Stop. Waiting
        // for "at least" leaves it to that comparison to catch a line too many.
        test::WaitUntil([&] { return refusals() >= std::size(cases); }, std::chrono::seconds(10));
        e.Stop();
        EXPECT_EQ(refusals(), std::size(cases)) << test::ReadFile(dir + "/log");
        // The three are /page, /data/x and /upload. The other four admitted requests end in a
        // redirect or a 404, and none of the seven refused ones may add to the count.
        EXPECT_EQ(handled.load(), 3) << "only admitted requests reach a handler";
    }
    std::filesystem::remove_all(dir);
}

// Gives the first `available` bytes of `bytes`, then ends, or fails with `failure`.
class ShortStream final : public ByteStream {
public:
    ShortStream(std::string bytes, std::error_code failure) : bytes_(std::move(bytes)), failure_(failure) {}
    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        // The end is reported by a call that gives 0 bytes. An empty failure_ leaves ec clear,
        // which is a plain end; a set one makes the same call a read error.
        if (at_ == bytes_.size()) {
            ec = failure_;
            return 0;
        }
        // Gives no more than what is left. With 300 bytes held and a buffer of 200, the calls
        // return 200, then 100, then 0.
        n = std::min(n, bytes_.size() - at_);
        std::memcpy(buf, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::error_code failure_;
    std::size_t at_ = 0;
};

// A body piece whose file or stream gives fewer bytes than the head promised:
// the client gets the head as promised, the bytes there were, and a closed
// connection; the request records why, and the engine serves the next client.
TEST(EngineBodyEndsEarly, StopsAtOnceAndCloses) {
    enum class Source { file, stream };
    // `promised` is the length the piece claims and so the Content-Length sent; `available` is
    // what the source can really give. The third case, for example, promises 307200 bytes and
    // delivers 102400.
    const struct Case {
        const char* name;
        Source source;
        std::size_t promised;
        std::size_t available;
        std::error_code failure;  // a stream fails with this instead of ending
    } cases[] = {
        {"file region read into the head's write", Source::file, 1000, 300, {}},
        {"file region sent by sendfile", Source::file, 1 << 20, 256 << 10, {}},
        {"stream that ends", Source::stream, 300 << 10, 100 << 10, {}},
        {"stream that fails", Source::stream, 300 << 10, 100 << 10, std::make_error_code(std::errc::io_error)},
    };
    // As long as the largest promise, so every case can take its content from the start of it, and
    // the client's bytes can be compared with the same prefix.
    std::string pattern(1 << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    std::string dir = test::MakeTempDir("early-end");

    // Guards sendErrors, which the engine's threads fill in as requests finish and the test reads
    // in between.
    std::mutex mu;
    std::map<std::string, std::error_code> sendErrors;
    Engine e;
    e.Use([&](Context& c, const Handler& next) {
        // Registered before the handler runs, but called when the request is finished, since a
        // send error cannot be known until the body has been sent. The path serves as the key, so
        // each case finds its own entry.
        c.OnFinish([&](Context& done) {
            std::lock_guard lock(mu);
            sendErrors[std::string(done.Path())] = done.SendError();
        });
        next(c);
    });
    e.Handle("GET", "/", [](Context& c) { c.Write("root"); });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // `i` is captured by value because the loop has moved on by the time a request arrives;
        // the rest outlives the handlers and is taken by reference.
        e.Handle("GET", "/case" + std::to_string(i), [&, i](Context& c) {
            const Case& k = cases[i];
            if (k.source == Source::stream) {
                c.WritePiece(
                    StreamPiece{std::make_shared<ShortStream>(pattern.substr(0, k.available), k.failure), k.promised});
                return;
            }
            std::string path = dir + "/f" + std::to_string(i);
            // The file is written at its full promised size, so that it matches the piece when the
            // handler describes it, and is cut down only after that.
            test::WriteFile(path, std::string_view(pattern).substr(0, k.promised));
            std::error_code ec;
            auto file = std::make_shared<platform::FileHandle>(platform::OpenForReading(path, ec));
            EXPECT_FALSE(ec) << ec.message();
            c.WritePiece(FilePiece{file->Native(), file, 0, k.promised});
            // The file shrinks after the handler answered, before the engine sends it.
            std::filesystem::resize_file(path, k.available);
        });
    }
    int port = e.StartBackground();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.name);
        Connection c(port);
        c.Send("GET /case" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // The promised length is not going to be reached, so the test reads until the connection
        // closes instead of relying on Content-Length.
        std::string all = c.ReadAll();
        auto end = all.find("\r\n\r\n");
        // Stops the test if no head came: with npos, end + 4 would wrap round to a small number
        // and split the text at a meaningless place.
        ASSERT_NE(end, std::string::npos) << all.substr(0, 200);
        std::string head = all.substr(0, end + 4), body = all.substr(end + 4);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(k.promised) + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(body.size(), k.available);
        EXPECT_TRUE(body == pattern.substr(0, k.available)) << "the body is the start of the source";
        EXPECT_TRUE(c.ClosedByPeer(std::chrono::seconds(1)));
        {
            // This is read after the client has seen the close, so it relies on OnFinish having
            // run by then. A path without an entry would yield an empty error code, which matches
            // none of the expected values.
            std::lock_guard lock(mu);
            EXPECT_EQ(sendErrors["/case" + std::to_string(i)],
                      k.failure ? k.failure : make_error_code(Errc::bodyEndedEarly));
        }
        Connection next(port);
        next.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(next.ReadResponse().body, "root");
    }
    // Stopped before the directory goes and before the locals that the handlers refer to leave
    // their scope.
    e.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vandrel::http
