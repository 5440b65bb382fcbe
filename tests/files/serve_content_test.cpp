// The static file responder on real request contexts, each case as GET and as
// HEAD.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "console/console.hpp"
#include "files/dir_source.hpp"
#include "files/static.hpp"
#include "http/testing.hpp"
#include "platform/paths.hpp"
#include "platform/testing.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::files {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Pins down how the static responder answers by running it on real contexts and reading back
// status, headers, pieces and wire bytes. Served performs one request in its constructor, and the
// tests then inspect the finished answer. The Responder fixture serves a temporary tree from disk,
// with fixed modification times so that dates can be compared as text. Later tests swap in
// scripted in-memory sources to reach streaming and failures a real tree cannot easily produce,
// and the last one needs a file the process may not read.
constexpr std::int64_t kModSecs = 1688485605;  // Tue, 04 Jul 2023 15:46:45 GMT
constexpr const char* kModDate = "Tue, 04 Jul 2023 15:46:45 GMT";
// One second before the file time, the smallest step an HTTP date can express.
constexpr const char* kBeforeDate = "Tue, 04 Jul 2023 15:46:44 GMT";
// What Resp() returns for a missing header, so a table row can demand absence in the same way as a
// value.
constexpr const char* kNone = "<none>";

// A request for `path` below the mount, answered by the responder on a real
// context; the accessors read that context's answer.
class Served {
public:
    // The request is answered before the constructor returns, so the accessors can be called in
    // any order afterwards.
    Served(const FileSource& source, const std::string& method, const std::string& path, const Headers& headers,
           const std::string& query, const std::string& mount = "")
        : x_(http::testing::Exchange::Of(method, mount + path, headers, query)) {
        // The responder gets the path without the mount, while the context carries both: with
        // mount "/data", "/sub" is requested as "/data/sub".
        ServeContent(x_.Ctx(), source, path);
    }

    int Status() const { return x_.Ctx().Status(); }
    std::string Resp(std::string_view name) const { return std::string(x_.Ctx().ResponseHeader(name).value_or(kNone)); }
    bool HasResp(std::string_view name) const { return x_.Ctx().ResponseHeader(name).has_value(); }
    // Refers into the exchange held by this object, so it must not be kept beyond it.
    const http::Answer::PieceList& Pieces() const { return x_.Ctx().Answer().Pieces(); }
    std::size_t FilePieces() const {
        return std::count_if(Pieces().begin(), Pieces().end(),
                             [](const auto& p) { return std::holds_alternative<http::FilePiece>(p); });
    }
    // The body pieces as bytes; Sent() is what goes on the wire.
    std::string Body() const { return x_.Body(); }
    http::testing::Exchange::Wire Sent() const { return x_.Sent(); }

private:
    http::testing::Exchange x_;
};

class Responder : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.Mkdir("data/sub");
        tree_.Mkdir("data/site");
        // A directory that bears the index file's name, to show that the responder checks the kind
        // of entry and not just the name.
        tree_.Mkdir("data/odd/index.html");
        tree_.Write("data/a b.txt", "0123456789");
        tree_.Write("data/empty.txt", "");
        // No extension, so the type has to come from the first bytes; "notes" and "blob" work the
        // same way.
        tree_.Write("data/doc", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        tree_.Write("data/notes", "just some words\n");
        // The length is given explicitly because the data begins with a zero byte, at which a
        // plain literal would end.
        tree_.Write("data/blob", std::string("\x00\x01\x02\x03", 4));
        tree_.Write("data/UPPER.HTML", "<p>x</p>");
        tree_.Write("data/sub/inner.txt", "inner");
        tree_.Write("data/site/index.html", "<!doctype html><title>site</title>");
        tree_.Write("data/odd/index.html/deep.txt", "deep");
        // Runs after the writes, which would otherwise set new times. The files lie half a second
        // past kModSecs, so the condition cases also show that the fraction is ignored: a date
        // equal to kModDate still counts as unmodified.
        for (const char* f : {"a b.txt", "empty.txt", "doc", "notes", "blob", "UPPER.HTML", "site/index.html"})
            tree_.SetMtime(std::string("data/") + f, kModSecs, 500000000);
        // Must come after inner.txt is created, since adding an entry changes the directory's own
        // time, and the listing cases expect that time as Last-Modified.
        tree_.SetMtime("data/sub", kModSecs);
    }

    Served serve(const std::string& method, const std::string& path, const Headers& headers = {},
                 const std::string& query = {}) {
        return Served(source_, method, path, headers, query, "/data");
    }

    test::TempTree tree_;
    // Declared after tree_ because its initialiser asks tree_ for the path. Both exist before
    // SetUp runs, so the source is built while "data" is still missing.
    DirSource source_{tree_.Path("data")};
};

// Each case runs as GET and as HEAD: the same status and fields, the same
// head on the wire, and no body for HEAD.
struct Case {
    const char* name;
    // Below the mount and already decoded: a space is a space here, not %20.
    const char* path;
    Headers request;
    const char* query;
    // Expected for GET and HEAD alike.
    int status;
    Headers want;  // kNone: the field must be absent
    // A null pointer leaves the body unchecked; an empty string demands an empty one.
    const char* body;
};

// The complete set of fields for "a b.txt", shared by the cases in which a condition or range is
// passed over and the whole file is sent.
const Headers kPlainFile = {{"Content-Type", "text/plain; charset=utf-8"},
                            {"Content-Length", "10"},
                            {"Last-Modified", kModDate},
                            {"Accept-Ranges", "bytes"}};
// An error text must not carry the file's date or offer ranges, since neither would describe the
// text being sent.
const Headers kErrorText = {{"Content-Type", "text/plain; charset=utf-8"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Last-Modified", kNone},
                            {"Accept-Ranges", kNone}};

// Fields in more replace those of the same name in base. Without the erase both the old and the
// new value would be demanded of one header, and the check could not pass. Names are compared
// exactly, case included.
Headers with(Headers base, const Headers& more) {
    for (const auto& m : more) {
        std::erase_if(base, [&](const auto& h) { return h.first == m.first; });
        base.push_back(m);
    }
    return base;
}

// The path is handed to the responder as it stands, so "/../../a b.txt" shows the climbing parts
// being dropped at the root. Cases that expect a redirect also show that the index.html rule comes
// before the look at the disk, as "/nothing/index.html" does not exist.
TEST_F(Responder, Table) {
    // Some results follow from precedence. An If-None-Match tag that does not match gives 200
    // although the date alone would give 304, and a failed If-Range sets even a malformed Range
    // aside. The ranges "0-8,1-9" ask for 9 + 9 = 18 bytes of a ten-byte file, so the whole file
    // is sent. An empty file ignores a well-formed range but still answers 416 to a malformed one.
    // The listing length of 47 is 6 for the opening line, 34 for the row and 7 for the closing
    // line.
    const Case cases[] = {
        {"file", "/a b.txt", {}, "", 200, kPlainFile, "0123456789"},
        {"climbing stays inside", "/../../a b.txt", {}, "", 200, kPlainFile, "0123456789"},
        {"extension in upper case",
         "/UPPER.HTML",
         {},
         "",
         200,
         {{"Content-Type", "text/html; charset=utf-8"}},
         "<p>x</p>"},
        {"sniffed PDF", "/doc", {}, "", 200, {{"Content-Type", "application/pdf"}}, nullptr},
        {"sniffed text", "/notes", {}, "", 200, {{"Content-Type", "text/plain; charset=utf-8"}}, "just some words\n"},
        {"sniffed binary", "/blob", {}, "", 200, {{"Content-Type", "application/octet-stream"}}, nullptr},
        {"empty file", "/empty.txt", {}, "", 200, {{"Content-Length", "0"}}, ""},

        // Redirects: relative, with the query kept, no body.
        {"index.html", "/index.html", {}, "", 301, {{"Location", "./"}, {"Content-Type", kNone}}, ""},
        {"index.html with query", "/site/index.html", {}, "x=1", 301, {{"Location", "./?x=1"}}, ""},
        {"missing index.html still redirects", "/nothing/index.html", {}, "", 301, {{"Location", "./"}}, ""},
        {"directory without slash", "/sub", {}, "", 301, {{"Location", "sub/"}}, ""},
        {"directory without slash, query", "/sub", {}, "a=b&c", 301, {{"Location", "sub/?a=b&c"}}, ""},
        {"file with slash", "/a b.txt/", {}, "", 301, {{"Location", "../a%20b.txt"}}, ""},

        // Directories.
        {"index.html served for its directory",
         "/site/",
         {},
         "",
         200,
         {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", kModDate}},
         "<!doctype html><title>site</title>"},
        {"a directory named index.html is not served",
         "/odd/",
         {},
         "",
         200,
         {{"Content-Type", "text/html; charset=utf-8"}},
         "<pre>\n<a href=\"index.html/\">index.html/</a>\n</pre>\n"},
        {"listing",
         "/sub/",
         {},
         "",
         200,
         {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", kModDate}, {"Content-Length", "47"}},
         "<pre>\n<a href=\"inner.txt\">inner.txt</a>\n</pre>\n"},
        {"listing not modified",
         "/sub/",
         {{"If-Modified-Since", kModDate}},
         "",
         304,
         {{"Content-Type", kNone}, {"Content-Length", kNone}},
         ""},
        {"listing modified", "/sub/", {{"If-Modified-Since", kBeforeDate}}, "", 200, {}, nullptr},

        // Errors by kind.
        {"missing", "/missing.txt", {}, "", 404, kErrorText, "404 page not found\n"},
        {"plain file on the way", "/a b.txt/x", {}, "", 404, kErrorText, "404 page not found\n"},
        {"refused name", "/a:b", {}, "", 500, kErrorText, "500 Internal Server Error\n"},
        {"backslash", "/..\\a b.txt", {}, "", 500, kErrorText, "500 Internal Server Error\n"},

        // Conditions.
        {"If-Modified-Since equal",
         "/a b.txt",
         {{"If-Modified-Since", kModDate}},
         "",
         304,
         {{"Content-Type", kNone}, {"Content-Length", kNone}, {"Last-Modified", kModDate}},
         ""},
        {"If-Modified-Since one second earlier",
         "/a b.txt",
         {{"If-Modified-Since", kBeforeDate}},
         "",
         200,
         kPlainFile,
         "0123456789"},
        {"If-None-Match *", "/a b.txt", {{"If-None-Match", "*"}}, "", 304, {{"Content-Type", kNone}}, ""},
        {"If-None-Match tag",
         "/a b.txt",
         {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kModDate}},
         "",
         200,
         {},
         "0123456789"},
        {"If-Match tag",
         "/a b.txt",
         {{"If-Match", "\"v1\""}},
         "",
         412,
         {{"Content-Type", kNone}, {"Last-Modified", kModDate}},
         ""},
        {"If-Match *", "/a b.txt", {{"If-Match", "*"}}, "", 200, {}, "0123456789"},
        {"If-Unmodified-Since earlier", "/a b.txt", {{"If-Unmodified-Since", kBeforeDate}}, "", 412, {}, ""},
        {"If-Unmodified-Since equal", "/a b.txt", {{"If-Unmodified-Since", kModDate}}, "", 200, {}, "0123456789"},

        // Ranges.
        {"first byte",
         "/a b.txt",
         {{"Range", "bytes=0-0"}},
         "",
         206,
         {{"Content-Range", "bytes 0-0/10"},
          {"Content-Length", "1"},
          {"Accept-Ranges", "bytes"},
          {"Content-Type", "text/plain; charset=utf-8"}},
         "0"},
        {"suffix", "/a b.txt", {{"Range", "bytes=-3"}}, "", 206, {{"Content-Range", "bytes 7-9/10"}}, "789"},
        {"open end", "/a b.txt", {{"Range", "bytes=8-"}}, "", 206, {{"Content-Range", "bytes 8-9/10"}}, "89"},
        {"no overlap",
         "/a b.txt",
         {{"Range", "bytes=20-"}},
         "",
         416,
         with(kErrorText, {{"Content-Range", "bytes */10"}}),
         "invalid range: failed to overlap\n"},
        {"suffix of zero",
         "/a b.txt",
         {{"Range", "bytes=-0"}},
         "",
         416,
         {{"Content-Range", "bytes */10"}},
         "invalid range: failed to overlap\n"},
        {"malformed",
         "/a b.txt",
         {{"Range", "bytes=1-x"}},
         "",
         416,
         with(kErrorText, {{"Content-Range", kNone}}),
         "invalid range\n"},
        {"other unit", "/a b.txt", {{"Range", "lines=1-2"}}, "", 416, {}, "invalid range\n"},
        {"empty file ignores the range",
         "/empty.txt",
         {{"Range", "bytes=0-5"}},
         "",
         200,
         {{"Content-Length", "0"}, {"Content-Range", kNone}},
         ""},
        {"empty file, malformed range", "/empty.txt", {{"Range", "bytes=x"}}, "", 416, {}, "invalid range\n"},
        {"ranges longer than the content",
         "/a b.txt",
         {{"Range", "bytes=0-8,1-9"}},
         "",
         200,
         with(kPlainFile, {{"Content-Range", kNone}}),
         "0123456789"},
        {"If-Range date matches", "/a b.txt", {{"Range", "bytes=1-2"}, {"If-Range", kModDate}}, "", 206, {}, "12"},
        {"If-Range date differs",
         "/a b.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", kBeforeDate}},
         "",
         200,
         kPlainFile,
         "0123456789"},
        {"If-Range entity tag",
         "/a b.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "\"v1\""}},
         "",
         200,
         {},
         "0123456789"},
        {"If-Range with a bad range",
         "/a b.txt",
         {{"Range", "bytes=x"}, {"If-Range", "\"v1\""}},
         "",
         200,
         {},
         "0123456789"},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures inside the loop, which would otherwise point at the same
        // few lines for the whole table.
        SCOPED_TRACE(c.name);
        const Served get = serve("GET", c.path, c.request, c.query);
        const Served head = serve("HEAD", c.path, c.request, c.query);
        for (const Served* answer : {&get, &head}) {
            EXPECT_EQ(answer->Status(), c.status);
            // Fields not named in the case go unchecked, so an empty list checks the status and
            // body alone.
            for (const auto& [name, value] : c.want) EXPECT_EQ(answer->Resp(name), value) << "header " << name;
        }
        const auto sentGet = get.Sent(), sentHead = head.Sent();
        // Compares the heads as text, which works because no case here yields a multipart answer:
        // its boundary changes from one request to the next.
        EXPECT_EQ(sentHead.head, sentGet.head) << "HEAD answers with GET's head";
        EXPECT_EQ(sentHead.body, "") << "and sends no body";
        if (c.body) {
            EXPECT_EQ(sentGet.body, c.body);
        }
    }
}

TEST_F(Responder, HostFilesAreHandedOverAsFileRegions) {
    auto ctx = serve("GET", "/a b.txt");
    EXPECT_EQ(ctx.FilePieces(), 1u);
    // The two regions are file pieces; the boundaries and part headers around them are not
    // counted.
    auto ranged = serve("GET", "/a b.txt", {{"Range", "bytes=0-1,5-6"}});
    EXPECT_EQ(ranged.FilePieces(), 2u);
    // An empty region is no piece at all: it would end a chunked body.
    auto empty = serve("GET", "/empty.txt");
    EXPECT_TRUE(empty.Pieces().empty());
    // The line breaks on both sides make the search match the whole header line.
    EXPECT_NE(empty.Sent().head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST_F(Responder, DirectoryListingOfTheRoot) {
    // Windows forbids < > " and : in names, so there only the rest is listed.
    constexpr bool kOdd = !platform::kWindowsPaths;
    tree_.Mkdir("data/Zed");
    tree_.Write("data/.hidden", "");
    if (kOdd) tree_.Write("data/x:y", "");
    if (kOdd) tree_.Write("data/<b>&'\".txt", "");
    tree_.Write("data/&'.txt", "");
    auto ctx = serve("GET", "/");
    EXPECT_EQ(ctx.Status(), 200);
    // Starts from a std::string because two literals cannot be added. The conditional rows need
    // their parentheses, since + binds tighter than ?:. Order is by byte: "&" (26), "." (2E), "<"
    // (3C), the upper-case names, then the lower-case ones.
    EXPECT_EQ(ctx.Body(), std::string("<pre>\n") +
                              "<a href=\"&%27.txt\">&amp;&#39;.txt</a>\n"
                              "<a href=\".hidden\">.hidden</a>\n" +
                              (kOdd ? "<a href=\"%3Cb%3E&%27%22.txt\">&lt;b&gt;&amp;&#39;&#34;.txt</a>\n" : "") +
                              "<a href=\"UPPER.HTML\">UPPER.HTML</a>\n"
                              "<a href=\"Zed/\">Zed/</a>\n"
                              "<a href=\"a%20b.txt\">a b.txt</a>\n"
                              "<a href=\"blob\">blob</a>\n"
                              "<a href=\"doc\">doc</a>\n"
                              "<a href=\"empty.txt\">empty.txt</a>\n"
                              "<a href=\"notes\">notes</a>\n"
                              "<a href=\"odd/\">odd/</a>\n"
                              "<a href=\"site/\">site/</a>\n"
                              "<a href=\"sub/\">sub/</a>\n" +
                              (kOdd ? "<a href=\"./x:y\">x:y</a>\n" : "") + "</pre>\n");
}

TEST_F(Responder, RedirectTargetsAreEncoded) {
    // Windows forbids "?" and control characters in names.
    if (platform::kWindowsPaths) GTEST_SKIP() << "names this host cannot hold";
    tree_.Mkdir("data/a?b");
    // Left raw, the line break in this name would end the Location line and let the rest appear as
    // a header of its own.
    tree_.Write("data/line\r\nX-Injected 1", "x");
    // The first path is a directory without its slash and the second a file with one, so both
    // redirect forms are covered. A bare "?" in the first would start a query.
    struct {
        const char* path;
        const char* location;
    } cases[] = {
        {"/a?b", "a%3Fb/"},
        {"/line\r\nX-Injected 1/", "../line%0D%0AX-Injected%201"},
    };
    for (const auto& c : cases) {
        auto ctx = serve("GET", c.path);
        EXPECT_EQ(ctx.Status(), 301) << c.path;
        EXPECT_EQ(ctx.Resp("Location"), c.location) << c.path;
    }
}

// Parses a multipart/byteranges body into (Content-Range, Content-Type, data) parts.
struct Part {
    std::string range, type, data;
};
// Walks from delimiter to delimiter. At the top of the loop `at` stands on the "--" of a
// delimiter, which is then either the closing one or the start of a part. Problems are reported as
// test failures, and the parts read so far are returned, so callers need to check the count.
std::vector<Part> parseByteranges(const std::string& body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string delim = "--" + boundary;
    std::size_t at = body.find(delim);
    EXPECT_EQ(at, 0u) << "the body starts with the first boundary";
    for (;;) {
        at += delim.size();
        // Two more dashes mark the closing delimiter, and the body has to end right after its line
        // break.
        if (body.compare(at, 4, "--\r\n") == 0) {
            EXPECT_EQ(at + 4, body.size()) << "nothing after the closing boundary";
            break;
        }
        EXPECT_EQ(body.compare(at, 2, "\r\n"), 0);
        std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            ADD_FAILURE() << "part without a header end";
            break;
        }
        Part p;
        // Skips the line break after the delimiter and stops before the blank line.
        std::string head = body.substr(at + 2, headEnd - at - 2);
        std::smatch m;
        // In this regex dialect "." does not match a line break, so each group stays within its
        // own line, and a third header or a swapped order fails.
        if (std::regex_match(head, m, std::regex("Content-Range: (.*)\r\nContent-Type: (.*)"))) {
            p.range = m[1];
            p.type = m[2];
        } else {
            ADD_FAILURE() << "unexpected part header: " << head;
        }
        std::size_t dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the part's data.
        std::size_t next = body.find("\r\n" + delim, dataStart);
        if (next == std::string::npos) {
            ADD_FAILURE() << "part without an end";
            break;
        }
        p.data = body.substr(dataStart, next - dataStart);
        parts.push_back(p);
        // Steps over that line break, back to the state the loop starts from.
        at = next + 2;
    }
    return parts;
}

// Fits ten-digit content requested as exactly the ranges 0-1, 4-5 and 8-9; other requests need
// their own check. It returns void because the ASSERT macros leave the function with a bare
// return.
void expectByteranges(const Served& ctx, const std::string& type) {
    EXPECT_EQ(ctx.Status(), 206);
    std::smatch m;
    std::string ct = ctx.Resp("Content-Type");
    // Stops here on a mismatch, as the boundary is needed to split the body.
    ASSERT_TRUE(std::regex_match(ct, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})"))) << ct;
    std::string body = ctx.Body();
    EXPECT_EQ(ctx.Resp("Content-Length"), std::to_string(body.size()));
    // For a multipart answer the range is stated in each part and not in the main head.
    EXPECT_FALSE(ctx.HasResp("Content-Range"));
    auto parts = parseByteranges(body, m[1]);
    // Also keeps the index into the three expected rows below within bounds.
    ASSERT_EQ(parts.size(), 3u);
    const char* want[][2] = {{"bytes 0-1/10", "01"}, {"bytes 4-5/10", "45"}, {"bytes 8-9/10", "89"}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].range, want[i][0]) << "part " << i;
        EXPECT_EQ(parts[i].type, type) << "part " << i;
        EXPECT_EQ(parts[i].data, want[i][1]) << "part " << i;
    }
}

TEST_F(Responder, SeveralRangesAsMultipart) {
    // "-2" means the last two of ten bytes, 8-9, and the spaces after the commas must be accepted.
    auto ctx = serve("GET", "/a b.txt", {{"Range", "bytes=0-1, 4-5, -2"}});
    expectByteranges(ctx, "text/plain; charset=utf-8");
    auto again = serve("GET", "/a b.txt", {{"Range", "bytes=0-1,4-5,-2"}});
    EXPECT_NE(again.Resp("Content-Type"), ctx.Resp("Content-Type")) << "a fresh boundary each time";

    auto head = serve("HEAD", "/a b.txt", {{"Range", "bytes=0-1,4-5,-2"}});
    EXPECT_EQ(head.Status(), 206);
    // The lengths agree although the boundaries differ, because a boundary has a fixed sixty
    // characters.
    EXPECT_EQ(head.Resp("Content-Length"), ctx.Resp("Content-Length"));
    EXPECT_TRUE(head.Pieces().empty());
}

// --- sources without host descriptors, and sources that fail ---

struct MemoryFile final : File {
    std::string name, data;
    Time mod{};
    // A directory reports size zero; the two failure flags affect Seek and ReadDir alone, so Stat
    // and Read still work.
    bool dir = false, seekFails = false, listFails = false;
    std::uint64_t pos = 0;

    std::error_code Stat(FileInfo& out) override {
        out = {name, dir ? 0 : data.size(), mod, dir};
        return {};
    }
    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        // Limits the read to what is left: at position 8 of ten bytes a request for 5 gives 2. At
        // position 10 it gives 0 without an error, which marks the end.
        n = std::min<std::size_t>(n, data.size() - std::min<std::uint64_t>(pos, data.size()));
        data.copy(buf, n, pos);
        pos += n;
        return n;
    }
    std::uint64_t Seek(std::int64_t off, int whence, std::error_code& ec) override {
        // Supports positions counted from the start only. A refused seek leaves the position where
        // it was.
        if (seekFails || whence != SEEK_SET || off < 0) {
            ec = std::make_error_code(std::errc::invalid_seek);
            return 0;
        }
        ec.clear();
        return pos = static_cast<std::uint64_t>(off);
    }
    std::error_code ReadDir(std::vector<DirEntry>& out) override {
        if (listFails) return std::make_error_code(std::errc::io_error);
        // Replaces whatever the caller's vector held.
        out = {{"one", false}};
        return {};
    }
};

// Answers each name with a prepared file or error, once per open, like a
// tree that changes between two looks.
struct ScriptedSource final : FileSource {
    std::map<std::string, std::function<std::unique_ptr<File>(std::error_code&)>> names;
    // Names are matched exactly, with their leading slash, and an unknown one is reported as not
    // found. That lets the responder's look for an index file fail normally unless a test scripts
    // one.
    std::unique_ptr<File> Open(std::string_view name, std::error_code& ec) const override {
        auto it = names.find(std::string(name));
        if (it == names.end()) {
            ec = Errc::notFound;
            return nullptr;
        }
        // The script itself must set the error code on failure and clear it on success.
        return it->second(ec);
    }
};

// Builds a script that succeeds on each call. The flags come in the order seek failure, directory,
// listing failure.
std::function<std::unique_ptr<File>(std::error_code&)> memory(std::string name, std::string data,
                                                              bool seekFailing = false, bool dir = false,
                                                              bool listFailing = false) {
    // Captures copies, so the script outlives the arguments and can be called repeatedly. Each
    // call makes a new file at position 0, and no read position carries over between opens.
    return [=](std::error_code& ec) {
        ec.clear();
        auto f = std::make_unique<MemoryFile>();
        f->name = name;
        f->data = data;
        // The same moment as the files on disk, so Last-Modified is kModDate here as well.
        f->mod = Time{std::chrono::seconds{kModSecs}};
        f->seekFails = seekFailing;
        f->dir = dir;
        f->listFails = listFailing;
        return f;
    };
}

// Builds a script that sets the given error and returns no file.
std::function<std::unique_ptr<File>(std::error_code&)> failing(std::error_code e) {
    return [=](std::error_code& ec) {
        ec = e;
        return std::unique_ptr<File>{};
    };
}

// Leaves the mount empty, so the request path and the name looked up in the source begin alike.
Served serveFrom(const FileSource& src, const std::string& method, const std::string& path,
                 const Headers& headers = {}) {
    return Served(src, method, path, headers, "");
}

TEST(ResponderSources, StreamsWhenThereIsNoDescriptor) {
    ScriptedSource src;
    src.names["/app.js"] = memory("app.js", "0123456789");
    // Has no extension, so the type is recognised from the leading "wOF2".
    src.names["/font"] = memory("font", "wOF2 and more");
    auto whole = serveFrom(src, "GET", "/app.js");
    EXPECT_EQ(whole.Status(), 200);
    EXPECT_EQ(whole.Resp("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(whole.Resp("Last-Modified"), kModDate);
    EXPECT_EQ(whole.FilePieces(), 0u);
    EXPECT_EQ(whole.Body(), "0123456789");

    auto one = serveFrom(src, "GET", "/app.js", {{"Range", "bytes=3-5"}});
    EXPECT_EQ(one.Body(), "345");
    // With ten bytes "8-" means 8-9, which gives the three parts the helper expects.
    expectByteranges(serveFrom(src, "GET", "/app.js", {{"Range", "bytes=0-1,4-5,8-"}}),
                     "text/javascript; charset=utf-8");

    auto sniffed = serveFrom(src, "GET", "/font");
    EXPECT_EQ(sniffed.Resp("Content-Type"), "font/woff2");
    // The type was found by reading the start of the stream, so the responder must go back to the
    // beginning before sending.
    EXPECT_EQ(sniffed.Body(), "wOF2 and more") << "sniffing must not eat the first bytes";
}

TEST(ResponderSources, FailuresByKind) {
    ScriptedSource src;
    src.names["/gone"] = failing(Errc::notFound);
    src.names["/locked"] = failing(Errc::permission);
    src.names["/broken"] = failing(Errc::other);
    // Errors from the host must lead to the same answers as the source's own: missing is 404,
    // refused is 403, and anything else is 500.
    src.names["/host-enoent"] = failing(std::make_error_code(std::errc::no_such_file_or_directory));
    src.names["/host-eacces"] = failing(std::make_error_code(std::errc::permission_denied));
    src.names["/host-eio"] = failing(std::make_error_code(std::errc::io_error));
    // Opens and reads normally but cannot seek, which yields a 500 with its own text.
    src.names["/noseek"] = memory("noseek", "plain words", /*seekFailing=*/true);
    src.names["/dir"] = memory("dir", "", false, /*dir=*/true, /*listFailing=*/true);
    struct {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/gone", 404, "404 page not found\n"},          {"/locked", 403, "403 Forbidden\n"},
        {"/broken", 500, "500 Internal Server Error\n"}, {"/host-enoent", 404, "404 page not found\n"},
        {"/host-eacces", 403, "403 Forbidden\n"},        {"/host-eio", 500, "500 Internal Server Error\n"},
        {"/noseek", 500, "seeker can't seek\n"},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            auto ctx = serveFrom(src, method, c.path);
            EXPECT_EQ(ctx.Status(), c.status) << method << " " << c.path;
            // GET carries the error text, while HEAD must send nothing after the same head.
            EXPECT_EQ(ctx.Sent().body, method == std::string("GET") ? c.body : "") << method << " " << c.path;
            EXPECT_EQ(ctx.Resp("Content-Type"), "text/plain; charset=utf-8") << c.path;
            EXPECT_EQ(ctx.Resp("X-Content-Type-Options"), "nosniff") << c.path;
            EXPECT_FALSE(ctx.HasResp("Last-Modified")) << c.path;
        }
        EXPECT_EQ(serveFrom(src, "HEAD", c.path).Sent().head, serveFrom(src, "GET", c.path).Sent().head) << c.path;
    }

    ::testing::internal::CaptureStderr();
    // The trailing slash matters: without it a directory is answered with a redirect and its
    // listing is never attempted. Standard error is already being captured at this point, before
    // the request can log its line.
    auto ctx = serveFrom(src, "GET", "/dir/");
    // The line goes out on the console's own thread.
    EXPECT_TRUE(console::Drain(std::chrono::seconds(10)));
    // Read only after the drain, or the line might still be on its way. The pattern below must
    // match the whole captured text, so any extra output also fails the test.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.Status(), 500);
    EXPECT_EQ(ctx.Body(), "Error reading directory\n");
    // The listing was never produced, so the directory's date must not go out with the error text.
    EXPECT_FALSE(ctx.HasResp("Last-Modified"));
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: error reading directory: Input/output error\n)")))
        << err;
}

TEST(ResponderSources, FileRemovedAfterTheMountLookedAtIt) {
    // The mount's own look found the file; by the time the responder opens
    // it, it is gone (or locked, or broken).
    for (auto [e, status] :
         {std::pair{std::error_code(Errc::notFound), 404}, std::pair{std::error_code(Errc::permission), 403},
          std::pair{std::error_code(Errc::other), 500}}) {
        // Declared inside the loop so that each of the three errors starts again with a successful
        // first open.
        int opens = 0;
        ScriptedSource src;
        // The counter is captured by reference and must outlive the source's use. `e = e` copies
        // the structured binding into an ordinary capture.
        src.names["/f.txt"] = [&opens, e = e](std::error_code& ec) -> std::unique_ptr<File> {
            if (opens++ == 0) return memory("f.txt", "here")(ec);
            ec = e;
            return nullptr;
        };
        std::error_code ec;
        // Uses up the one successful open, so the responder's open is the second and fails.
        // Without this line the file would be served with 200.
        ASSERT_TRUE(src.Open("/f.txt", ec)) << "the mount's look";
        auto ctx = serveFrom(src, "GET", "/f.txt");
        EXPECT_EQ(ctx.Status(), status);
    }
}

// A file without read permission. Root reads everything, so when the tests
// run as root the check runs in a child that has given up its privileges.
// Windows has no permission bits to take reading away with, and no user to
// become.
TEST(ResponderPermission, UnreadableFileIs403) {
    if (!platform::testing::HasModeBits()) GTEST_SKIP() << "no permission bits on this host";
    test::TempTree tree;
    tree.Mkdir("data");
    tree.Write("data/locked.txt", "secret");
    // Lets other users enter the tree. Otherwise an unprivileged child could be stopped at the
    // root directory, and the 403 would not come from the file's own permissions.
    std::filesystem::permissions(tree.Root(), std::filesystem::perms(0755));
    std::filesystem::permissions(tree.Path("data/locked.txt"), std::filesystem::perms::none);

    // Reports through a number and not through test macros, because a failure recorded in a child
    // process would not reach the parent.
    auto check = [&]() -> int {
        // Built inside the check so that the directory and the file are opened by whichever
        // process runs it, after any privileges are gone.
        DirSource source(tree.Path("data"));
        Served ctx(source, "GET", "/locked.txt", {}, "", "/data");
        if (ctx.Status() != 403) return 1;
        if (ctx.Body() != "403 Forbidden\n") return 2;
        return 0;
    };
    // An ordinary user is already refused by the file's mode, so no child is needed.
    if (!platform::testing::IsSuperUser()) {
        EXPECT_EQ(check(), 0);
        return;
    }
    std::optional<int> status = platform::testing::RunUnprivileged(check);
    // An empty result means that the check could not be run that way, which is a skip and not a
    // failure.
    if (!status) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(*status, 0) << "1: wrong status, 2: wrong body";
}

}  // namespace
}  // namespace vandrel::files
