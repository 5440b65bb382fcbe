// The file-sharing API through the real program on loopback: listing,
// upload, delete and the LAN URLs, checked against the data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace fs = std::filesystem;
using vandrel::test::Entries;
using vandrel::test::Response;
using vandrel::test::Server;

namespace {

// The tests that write raw requests take the header and the body parts from this one object, so
// the boundary named in Content-Type and the one in the body agree.
const vandrel::test::Form kForm("----testBoundary7MA4YWxk");

// Dates the entry itself: a link, not what it points to.
void setMtime(const std::string& path, std::int64_t sec, std::int32_t nsec) {
    // A failed ASSERT returns from this helper only. The calling test runs on with the failure
    // recorded and its entry undated.
    std::error_code ec = vandrel::platform::testing::SetOwnModificationTime(path, sec, nsec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

// Large contents shown by their start and size in failure messages.
std::string brief(std::string s) {
    if (s.size() <= 64) return s;
    return s.substr(0, 32) + "...(" + std::to_string(s.size()) + " bytes)";
}

// Sends the whole body in one request. Tests that stream, pause or cut a body short write to a
// Connection instead.
Response upload(Server& s, const std::string& body) {
    return s.Request("POST", "/api/uploadFile", {kForm.Header()}, body);
}

// Joins the text in without escaping it, so a caller whose message needs JSON escapes must pass
// them already written, as the invalid file name cases do.
std::string msg(const std::string& text) { return "{\"msg\":\"" + text + "\"}"; }

// GoogleTest builds a new fixture object for each test, so no test shares a Server object with
// another. Members are initialised in the order of declaration and data_ asks server_ for its
// directory, so server_ has to stay first.
class Api : public ::testing::Test {
protected:
    Server server_;
    std::string data_ = server_.DataDir();

    std::string path(const std::string& name) const { return data_ + "/" + name; }

    // The query goes out as given, with no escaping added, which lets the cases send raw plus
    // signs, percent escapes and repeated or broken pairs.
    Response list(const std::string& query) { return server_.Get("/api/getPageListFile?" + query); }
};

// ---- listing ---------------------------------------------------------------

class Listing : public Api {
protected:
    // All four entries exist before the first one is dated, so the order in the listing rests on
    // the times set here and not on when the files were made.
    void SetUp() override {
        // Newest first: txt-notes.doc, a.txt (0.3 s apart in one second), sub, old.
        vandrel::test::WriteFile(path("a.txt"), "a");
        // The name starts with "txt" and has another extension. The key "txt" must therefore find
        // it as well as a.txt, which shows that the key matches anywhere in the name.
        vandrel::test::WriteFile(path("txt-notes.doc"), "n");
        fs::create_directory(path("sub"));
        vandrel::test::WriteFile(path("old"), "o");
        setMtime(path("a.txt"), 1700000000, 400000000);
        // Both files show 1700000000 in the answer. Only the nanoseconds put this one ahead of
        // a.txt, so a sort on whole seconds would not be sure to give the expected order.
        setMtime(path("txt-notes.doc"), 1700000000, 700000000);
        setMtime(path("sub"), 1600000000, 0);
        setMtime(path("old"), -2, 500000000);  // before 1970: -1.5 s floors to -2
    }
};

// The expected rows carry whole seconds only: the fractions set in SetUp decide the order but do
// not appear in the answer.
const std::string kNotes = R"({"FileName":"txt-notes.doc","CreateTime":1700000000})";
const std::string kA = R"({"FileName":"a.txt","CreateTime":1700000000})";
const std::string kSub = R"({"FileName":"sub","CreateTime":1600000000})";
const std::string kOld = R"({"FileName":"old","CreateTime":-2})";

// `total` counts all entries that match the key, not the rows of this page, so it is passed
// separately: page({kA}, 4) is one row out of four matches.
std::string page(const std::vector<std::string>& rows, int total) {
    std::string out = "{\"data\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    return out + "],\"total\":" + std::to_string(total) + "}";
}

TEST_F(Listing, Parameters) {
    const std::string bad = msg("pageIndex,pageSize must be greater 0");
    // The cases fix the order of the checks. A missing pageIndex or pageSize is reported first,
    // then a missing key, and only then bad numbers: "abc" for both numbers without a key gives
    // this text and not the other one.
    const std::string noKey = msg("key must be offer");
    const std::string all = page({kNotes, kA, kSub, kOld}, 4);
    // Large numbers have two outcomes. 9223372036854775808 is one more than a signed 64-bit
    // integer holds and is refused. Page 100 of size 10^18 has valid numbers, but its first row
    // would be 99 * 10^18, beyond that range. It must count as past the end, not wrap round to a
    // row that exists.
    struct Case {
        const char* label;
        // A raw "+" decodes to a space, so "+2" is refused, while "%2B2" decodes to "+2" and is
        // read as 2. With a page size of 1, page 2 is the second row, kA. A pair holding a
        // semicolon is dropped whole, which leaves the later empty key in force.
        const char* query;
        int status;
        std::string body;
    } table[] = {
        {"nothing", "", 400, bad},
        {"index_only", "pageIndex=1", 400, bad},
        {"no_key_with_bad_numbers", "pageIndex=abc&pageSize=abc", 400, noKey},
        {"index_zero", "pageIndex=0&pageSize=10&key=", 400, bad},
        {"index_negative", "pageIndex=-1&pageSize=10&key=", 400, bad},
        {"index_fraction", "pageIndex=1.5&pageSize=10&key=", 400, bad},
        {"index_leading_space", "pageIndex=%201&pageSize=10&key=", 400, bad},
        {"index_empty", "pageIndex=&pageSize=10&key=", 400, bad},
        {"size_zero", "pageIndex=1&pageSize=0&key=", 400, bad},
        {"index_overflow", "pageIndex=9223372036854775808&pageSize=1&key=", 400, bad},
        {"raw_plus_is_space", "pageIndex=+2&pageSize=1&key=", 400, bad},
        {"escaped_plus", "pageIndex=%2B2&pageSize=1&key=", 200, page({kA}, 4)},
        {"leading_zero", "pageIndex=02&pageSize=1&key=", 200, page({kA}, 4)},
        {"first_value_wins", "pageIndex=2&pageIndex=3&pageSize=1&key=", 200, page({kA}, 4)},
        {"key_without_equals", "pageIndex=1&pageSize=10&key", 200, all},
        {"semicolon_pair_ignored", "pageIndex=1&pageSize=10&key=x;y&key=", 200, all},
        {"key_is_case_sensitive", "pageIndex=1&pageSize=10&key=A", 200, page({}, 0)},
        {"key_substring", "pageIndex=1&pageSize=10&key=txt", 200, page({kNotes, kA}, 2)},
        {"page_past_end", "pageIndex=5&pageSize=10&key=", 200, page({}, 4)},
        {"last_partial_page", "pageIndex=2&pageSize=3&key=", 200, page({kOld}, 4)},
        {"huge_size", "pageIndex=1&pageSize=1000000000000000000&key=", 200, all},
        {"product_beyond_int64", "pageIndex=100&pageSize=1000000000000000000&key=", 200, page({}, 4)},
        {"max_both", "pageIndex=9223372036854775807&pageSize=9223372036854775807&key=", 200, page({}, 4)},
    };
    for (const auto& c : table) {
        Response r = list(c.query);
        EXPECT_EQ(r.status, c.status) << c.label << " query=" << c.query << " body=" << r.body;
        EXPECT_EQ(r.body, c.body) << c.label << " query=" << c.query;
        // Refusals are checked here too: they must be JSON of the same type as a listing.
        EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json; charset=utf-8") << c.label;
    }
}

// One entry goes and one comes, so the total stays at 4 while the first page changes. A listing
// kept from an earlier reading of the directory would still show txt-notes.doc.
TEST_F(Listing, ShowsChangesMadeOutsideAtOnce) {
    fs::remove(path("txt-notes.doc"));
    vandrel::test::WriteFile(path("new"), "");
    setMtime(path("new"), 1800000000, 1);
    EXPECT_EQ(list("pageIndex=1&pageSize=2&key=").body, page({R"({"FileName":"new","CreateTime":1800000000})", kA}, 4));
}

// Following the links would date to-a as 1700000000, the time of a.txt, and would find nothing to
// examine for the dangling one. Their own times put both ahead of the four entries from SetUp,
// which makes six in total.
TEST_F(Listing, LinksAreListedWithTheirOwnTimeDanglingOnesToo) {
    fs::create_symlink(path("a.txt"), path("to-a"));
    fs::create_symlink("nowhere", path("dangling"));
    setMtime(path("to-a"), 1900000000, 0);
    setMtime(path("dangling"), 1850000000, 0);
    EXPECT_EQ(list("pageIndex=1&pageSize=3&key=").body,
              page({R"({"FileName":"to-a","CreateTime":1900000000})",
                    R"({"FileName":"dangling","CreateTime":1850000000})", kNotes},
                   6));
}

TEST_F(Api, ListingEscapesNamesAndKeepsUnicode) {
    vandrel::test::WriteFile(path("a<1>&2.txt"), "");
    vandrel::test::WriteFile(path("\xE6\x96\x87\xE4\xBB\xB6.txt"), "");
    setMtime(path("a<1>&2.txt"), 20, 0);
    setMtime(path("\xE6\x96\x87\xE4\xBB\xB6.txt"), 10, 0);
    // The expected text is in two pieces because a raw string literal would keep the \x escapes as
    // plain characters.
    EXPECT_EQ(list("pageIndex=1&pageSize=10&key=").body,
              R"({"data":[{"FileName":"a\u003c1\u003e\u00262.txt","CreateTime":20},)"
              "{\"FileName\":\"\xE6\x96\x87\xE4\xBB\xB6.txt\",\"CreateTime\":10}],\"total\":2}");
}

TEST_F(Api, ListingOfEmptyAndOfMissingDataDirectory) {
    // An empty directory is a normal answer, and its data is an empty array rather than null.
    EXPECT_EQ(list("pageIndex=1&pageSize=10&key=").body, R"({"data":[],"total":0})");
    // fs::remove deletes a directory only when it is empty, which holds here because this test
    // writes no file.
    fs::remove(data_);
    Response r = list("pageIndex=1&pageSize=10&key=");
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The text
    // between this prefix and the system's message is left open.
    EXPECT_EQ(r.body.rfind("{\"msg\":\"get files " + data_ + " err:", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("No such file or directory"), std::string::npos) << r.body;
    // Parameters are checked before the directory is read.
    EXPECT_EQ(list("pageIndex=1&pageSize=10").status, 400);
}

// With 25 entries and pages of 10, the three requests return 10, 10 and 5 rows. As all times are
// equal, something else must settle the order the same way for every request. Otherwise an entry
// could appear on two pages while another is missing from all of them.
TEST_F(Api, ListingPagesCoverEveryEntryOnceWhenTimesAreEqual) {
    std::set<std::string> want;
    for (int i = 0; i < 25; ++i) {
        std::string name = "same" + std::to_string(i);
        vandrel::test::WriteFile(path(name), "");
        setMtime(path(name), 1000, 0);
        want.insert(name);
    }
    // A multiset keeps repeats. Comparing its distinct names with `want` finds a missing entry,
    // and comparing the sizes finds one that was listed twice.
    std::multiset<std::string> seen;
    std::regex row(R"re("FileName":"([^"]+)")re");
    for (int p = 1; p <= 3; ++p) {
        std::string body = list("pageIndex=" + std::to_string(p) + "&pageSize=10&key=").body;
        for (std::sregex_iterator it(body.begin(), body.end(), row), end; it != end; ++it) seen.insert((*it)[1]);
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), want);
    EXPECT_EQ(seen.size(), want.size());
}

// ---- upload ----------------------------------------------------------------

TEST_F(Api, UploadErrorsLeaveDataDirectoryUntouched) {
    // Failures while the form is being read start with this text. The two invalid names start with
    // "save file err:" instead: their form was read without fault and the name was refused when
    // saving.
    const std::string step = "read form file err:";
    struct Case {
        const char* label;
        std::vector<std::string> headers;
        // In the case without a closing delimiter the file part itself is whole. Only the end of
        // the form is missing, and that alone must keep a.txt from being saved.
        std::string body;
        // Written as it stands inside the JSON answer, so a quote in the message appears here as a
        // backslash and a quote. Two backslashes and a slash as the file name reduce to "/", which
        // is the name the message shows.
        std::string want;
    } table[] = {
        {"no_content_type", {}, "x", step + "request Content-Type isn't multipart/form-data"},
        {"plain_form",
         {"Content-Type: application/x-www-form-urlencoded"},
         "file=a",
         step + "request Content-Type isn't multipart/form-data"},
        {"no_boundary",
         {"Content-Type: multipart/form-data"},
         kForm.File("file", "a.txt", "x") + kForm.End(),
         step + "no multipart boundary param in Content-Type"},
        {"other_field",
         {kForm.Header()},
         kForm.File("upload", "a.txt", "x") + kForm.End(),
         step + "http: no such file"},
        {"file_without_filename",
         {kForm.Header()},
         kForm.Value("file", "x") + kForm.End(),
         step + "http: no such file"},
        {"file_with_empty_filename",
         {kForm.Header()},
         kForm.File("file", "", "x") + kForm.End(),
         step + "http: no such file"},
        {"no_closing_delimiter",
         {kForm.Header()},
         kForm.File("file", "a.txt", "x"),
         step + "multipart: body ends before the closing boundary"},
        {"malformed_part_header",
         {kForm.Header()},
         "--" + kForm.Boundary() + "\r\nno colon\r\n\r\nx\r\n" + kForm.End(),
         step + "multipart: malformed part header"},
        {"dotdot_name",
         {kForm.Header()},
         kForm.File("file", "..", "x") + kForm.End(),
         "save file err:invalid file name \\\"..\\\""},
        {"separators_only",
         {kForm.Header()},
         kForm.File("file", "\\\\/", "x") + kForm.End(),
         "save file err:invalid file name \\\"/\\\""},
    };
    for (const auto& c : table) {
        Response r = server_.Request("POST", "/api/uploadFile", c.headers, c.body);
        EXPECT_EQ(r.status, 500) << c.label;
        EXPECT_EQ(r.body, msg(c.want)) << c.label;
        // The directory is checked after every case and has to be empty, so a partly written or
        // staged file left behind would show as well as a finished one.
        EXPECT_TRUE(Entries(data_).empty()) << c.label;
    }
    EXPECT_EQ(Entries(server_.ProgramDir()).count("a.txt"), 0u);
}

// Both "/" and "\" separate path elements whatever the host, because the name comes from the
// client's system. Joined as sent, ../../c.txt would land outside the data directory.
TEST_F(Api, UploadNamesReduceToTheLastElement) {
    struct Case {
        const char* label;
        std::string filename;
        std::string saved;
    } table[] = {
        {"unix_path", "photos/2023/a.jpg", "a.jpg"},
        {"windows_path", "D:\\pictures\\b.jpg", "b.jpg"},
        {"parent_path", "../../c.txt", "c.txt"},
        {"markup", "a<1>&2.txt", "a<1>&2.txt"},
    };
    for (const auto& c : table) {
        // The case's label doubles as the file's content, so a file saved under the wrong case's
        // name would show up when it is read back.
        Response r = upload(server_, kForm.File("file", c.filename, c.label) + kForm.End());
        EXPECT_EQ(r.body, msg("upload success")) << c.label;
        EXPECT_EQ(vandrel::test::ReadFile(path(c.saved)), c.label) << c.label;
    }
    // RFC 5987 extended file name, preferred over the plain one.
    std::string part = "--" + kForm.Boundary() +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plain.txt\"; "
                       "filename*=UTF-8''%E6%96%87.txt\r\n\r\nu\r\n";
    // %E6%96%87 decodes to the three bytes E6 96 87 of the saved name.
    EXPECT_EQ(upload(server_, part + kForm.End()).body, msg("upload success"));
    // Comparing the whole set also shows that plain.txt was not created beside the extended name
    // and that no directory such as photos was made.
    EXPECT_EQ(Entries(data_), (std::set<std::string>{"a.jpg", "b.jpg", "c.txt", "a<1>&2.txt", "\xE6\x96\x87.txt"}));
    EXPECT_EQ(Entries(server_.ProgramDir()).count("c.txt"), 0u);
}

TEST_F(Api, UploadReplacesAtomicallyAndOnlyTheFirstFilePart) {
    EXPECT_EQ(upload(server_, kForm.File("file", "a.txt", "first content") + kForm.End()).body, msg("upload success"));
    // The first part under "file" is not the first part of the form: a plain value comes before
    // it. The second "file" part and the part under another field are accepted but dropped, so the
    // upload succeeds and only a.txt changes.
    std::string body = kForm.Value("note", "v") + kForm.File("file", "a.txt", "second") +
                       kForm.File("file", "b.txt", "not saved") + kForm.File("other", "c.txt", "not saved") +
                       kForm.End();
    EXPECT_EQ(upload(server_, body).body, msg("upload success"));
    EXPECT_EQ(vandrel::test::ReadFile(path("a.txt")), "second");
    EXPECT_EQ(Entries(data_), std::set<std::string>{"a.txt"});

    // Mode 0666 less the umask, also when the old file was read-only.
    fs::permissions(path("a.txt"), fs::perms(0444));
    // Opening a 0444 file for writing would normally be refused, so this succeeds by putting a new
    // file in its place. The content is empty on purpose: a file of no bytes is a valid upload.
    EXPECT_EQ(upload(server_, kForm.File("file", "a.txt", "") + kForm.End()).body, msg("upload success"));
    // Only the permission bits are compared. With a creation mask of 022, for example, the
    // expected mode is 0666 & ~022 = 0644, and the 0444 of the old file must not be carried over.
    const unsigned mode = static_cast<unsigned>(fs::status(path("a.txt")).permissions() & fs::perms::all);
    EXPECT_EQ(mode, 0666 & ~vandrel::platform::testing::CreationMask());
    EXPECT_EQ(fs::file_size(path("a.txt")), 0u);
}

TEST_F(Api, UploadNeverWritesThroughALinkOrOverADirectory) {
    std::string outside = server_.ProgramDir() + "/outside.txt";
    vandrel::test::WriteFile(outside, "keep");
    // Writing to link.txt by opening it would follow the link and overwrite outside.txt. The
    // upload must replace the link itself, so that afterwards the name is a regular file and the
    // target still reads "keep".
    fs::create_symlink(outside, path("link.txt"));
    EXPECT_EQ(upload(server_, kForm.File("file", "link.txt", "new") + kForm.End()).body, msg("upload success"));
    EXPECT_EQ(vandrel::test::ReadFile(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(vandrel::test::ReadFile(path("link.txt")), "new");

    fs::create_directory(path("d.txt"));
    // The directory holds a file, so neither replacing it nor clearing it away first would go
    // unnoticed: the inner file has to survive the refused upload.
    vandrel::test::WriteFile(path("d.txt/inner"), "i");
    Response r = upload(server_, kForm.File("file", "d.txt", "x") + kForm.End());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("{\"msg\":\"save file err:", 0), 0u) << r.body;
    EXPECT_EQ(vandrel::test::ReadFile(path("d.txt/inner")), "i");
    EXPECT_EQ(Entries(data_), (std::set<std::string>{"link.txt", "d.txt"}));  // no staged file left
}

TEST_F(Api, UploadIntoMissingDataDirectoryCreatesNothing) {
    fs::remove(data_);
    Response r = upload(server_, kForm.File("file", "a.txt", "x") + kForm.End());
    EXPECT_EQ(r.status, 500);
    // The message names the directory and not a.txt. The upload must report the missing directory,
    // not make it again, which the next check confirms.
    EXPECT_EQ(r.body, msg("save file err:create file in " + data_ + ": No such file or directory"));
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(Api, UploadValuesBeyondTheMemoryBudgetFail) {
    // Streamed: 33 MiB of form value, never built as one text.
    std::string head = kForm.Value("note", "");
    // The last two bytes are the line break that ends the empty value. Without them the head stops
    // where the value begins, so the chunks sent next become the value. The tail starts with the
    // same line break to close it.
    head.resize(head.size() - 2);  // the value continues below
    std::string tail = "\r\n" + kForm.File("file", "a.txt", "x") + kForm.End();
    // Exactly 33 chunks of 1 MiB. The value must stay a whole number of chunks, or the loop would
    // send more bytes than the Content-Length states.
    std::size_t value = 33u << 20;
    vandrel::test::Connection c = server_.Connect();
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() + "\r\nContent-Length: " +
           std::to_string(head.size() + value + tail.size()) + "\r\nConnection: close\r\n\r\n" + head);
    std::string chunk(1 << 20, 'v');
    try {
        for (std::size_t sent = 0; sent < value; sent += chunk.size()) c.Send(chunk);
        c.Send(tail);
    } catch (const std::exception&) {
        // The server may answer and close before the body is all sent.
    }
    Response r = c.ReadResponse();
    EXPECT_EQ(r.status, 500);
    // The limit concerns form values, not file content: UploadOf100MiBStreamsWhole sends a file
    // part three times this size and succeeds.
    EXPECT_EQ(r.body, msg("read form file err:multipart: message too large"));
    EXPECT_TRUE(Entries(data_).empty());
}

// A deterministic stream of bytes with every value, CR LF pairs and dashes.
class Pattern {
public:
    // One xorshift step for each byte. The state lives on between calls, so successive chunks
    // differ, while two Pattern objects give the same stream because both begin from the same
    // value.
    void Fill(std::string& buf) {
        for (char& ch : buf) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            ch = static_cast<char>(state_ >> 56);
            // When the low byte of the state is 0, 1 or 2, the byte becomes CR, LF or a dash.
            // These are the characters a multipart delimiter begins with, so the parser often
            // meets the start of a delimiter that turns out to be content.
            if ((state_ & 0xff) < 3) ch = "\r\n-"[state_ & 0xff];
        }
    }

private:
    // The start must not be zero: shifting and combining zero gives zero again, and the stream
    // would never change.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Takes the hash so far and returns it extended, so a long stream can be hashed in pieces. Where
// the pieces are cut does not matter, as each byte is folded in on its own, and the reading side
// may use other sizes than the sending side.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
    for (char ch : bytes) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
    return h;
}

TEST_F(Api, UploadOf100MiBStreamsWhole) {
    const std::size_t size = 100u << 20;
    std::string head = kForm.File("file", "big.bin", "");
    // As for the 33 MiB value, this drops the line break after the empty content so that the
    // chunks sent next become the content of the file.
    head.resize(head.size() - 2);
    std::string tail = "\r\n" + kForm.End();
    vandrel::test::Connection c = server_.Connect();
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() + "\r\nContent-Length: " +
           std::to_string(head.size() + size + tail.size()) + "\r\nConnection: close\r\n\r\n" + head);
    Pattern pattern;
    std::string chunk(1 << 20, '\0');
    std::uint64_t sentHash = 0xcbf29ce484222325ull;
    // The hash is taken while sending, so only one chunk of 1 MiB is held at a time and the 100
    // MiB never exist as one text in this test.
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
        pattern.Fill(chunk);
        sentHash = fnv(sentHash, chunk);
        c.Send(chunk);
    }
    c.Send(tail);
    EXPECT_EQ(c.ReadResponse().body, msg("upload success"));

    std::ifstream in(path("big.bin"), std::ios::binary);
    // Has to start from the same value as sentHash, or equal contents would give different hashes.
    std::uint64_t savedHash = 0xcbf29ce484222325ull;
    std::size_t saved = 0;
    // A read that meets the end of the file fails but may still have delivered bytes, so gcount is
    // tested as well. Without that test a last, shorter piece would be left out of the size and
    // the hash.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        saved += static_cast<std::size_t>(in.gcount());
        savedHash = fnv(savedHash, std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    EXPECT_EQ(saved, size);
    EXPECT_EQ(savedHash, sentHash);
    EXPECT_EQ(Entries(data_), std::set<std::string>{"big.bin"});
}

TEST_F(Api, UploadArrivingInSmallAndLargePiecesKeepsTheirOrder) {
    // A socket hands over small remainders between large pieces; the saved
    // file must hold every byte in the order sent, whichever way each piece
    // is written.
    const std::size_t sizes[] = {53, 100000, 7, 65536, 1, 200000, 30000, 70000, 3, 131072, 64 * 1024 - 1, 90000, 11};
    std::string content;
    Pattern pattern;
    // One Pattern runs through all the pieces, so their contents differ and two large pieces
    // written in the wrong order would change the file. Together they hold 752218 bytes.
    for (std::size_t n : sizes) {
        std::string piece(n, '\0');
        pattern.Fill(piece);
        content += piece;
    }
    std::string head = kForm.File("file", "pieces.bin", "");
    head.resize(head.size() - 2);
    std::string tail = "\r\n" + kForm.End();
    vandrel::test::Connection c = server_.Connect();
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() + "\r\nContent-Length: " +
           std::to_string(head.size() + content.size() + tail.size()) + "\r\nConnection: close\r\n\r\n" + head);
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        // Pacing, not waiting: nothing shows that the server has read a piece,
        // and the gap only makes it likely that each arrives on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cuts the content at the same places where the pieces were made, so small and large sends
        // follow each other as listed in `sizes`.
        c.Send(content.substr(at, n));
        at += n;
    }
    c.Send(tail);
    EXPECT_EQ(c.ReadResponse().body, msg("upload success"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, each over 700
    // kB, into the test's output.
    EXPECT_TRUE(vandrel::test::ReadFile(path("pieces.bin")) == content);
}

TEST_F(Api, UploadCutOffByTheClientChangesNothing) {
    vandrel::test::WriteFile(path("a.txt"), "old content");
    {
        vandrel::test::Connection c = server_.Connect();
        std::string part = kForm.File("file", "a.txt", std::string(300000, 'n'));
        // Ten million bytes are announced and far fewer are sent. The cut lies inside the content
        // of the file, so the server has received part of a new a.txt when the connection ends.
        c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() +
               "\r\nContent-Length: 10000000\r\n\r\n" + part.substr(0, 200000));
    }  // the client leaves in the middle of the file part
    // The client gets no answer that could mark the end of the request. Without this wait, the
    // checks below could pass simply because the server had not yet dealt with the broken upload.
    ASSERT_TRUE(server_.WaitStdout("\"/api/uploadFile\"", std::chrono::seconds(10))) << server_.StdoutText();
    // The old content is 11 bytes long, so brief returns it whole. Should the new content have
    // been saved, the failure message shows its start and size only.
    EXPECT_EQ(brief(vandrel::test::ReadFile(path("a.txt"))), "old content");
    EXPECT_EQ(Entries(data_), std::set<std::string>{"a.txt"});
}

// A client that closes its side before the body's stated length has sent a
// body cut short: it gets the parser's own text for that, as a body that ends
// early within its length does, and nothing reaches the data directory.
TEST_F(Api, UploadWhoseClientClosesEarlyGetsTheParsersText) {
    vandrel::test::WriteFile(path("a.txt"), "old content");
    const std::string body = kForm.File("file", "a.txt", std::string(300000, 'n')) + kForm.End();
    // The offset of the first content byte: the first blank line in the body ends the header of
    // the file part. The cases measure their cuts from here, so half of it falls within that
    // header.
    const std::size_t content = body.find("\r\n\r\n") + 4;
    const struct Case {
        const char* label;
        std::size_t sent;  // bytes of the body sent before the client closes
        bool chunked;
    } cases[] = {
        {"nothing of the body", 0, false},
        {"within the part's header", content / 2, false},
        {"within the file's content", content + 200000, false},
        {"within the closing delimiter", body.size() - 5, false},
        {"a chunked body within the file's content", content + 200000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vandrel::test::Connection conn = server_.Connect();
        std::string head = "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() + "\r\n";
        std::string sent = body.substr(0, c.sent);
        if (c.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            std::ostringstream size;
            size << std::hex << sent.size();
            // The data goes out as one complete chunk, its size in hexadecimal, but the closing
            // chunk of size 0 is not sent. The body is therefore cut short although no single
            // chunk is.
            conn.Send(head + size.str() + "\r\n" + sent + "\r\n");
        } else {
            // The stated length is that of the whole body while `sent` is shorter, so the server
            // is still waiting for bytes when the client closes.
            conn.Send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + sent);
        }
        // Closes the sending direction only. The connection must stay open the other way, because
        // the answer is read from it next.
        conn.CloseSend();
        Response r = conn.ReadResponse();
        EXPECT_EQ(r.status, 500);
        // The same text is expected wherever the cut falls, even when no byte of the body was
        // sent.
        EXPECT_EQ(r.body, msg("read form file err:multipart: body ends before the closing boundary"));
        EXPECT_EQ(vandrel::test::ReadFile(path("a.txt")), "old content");
        EXPECT_EQ(Entries(data_), std::set<std::string>{"a.txt"});
    }
}

TEST_F(Api, UploadWithExpectContinue) {
    std::string body = kForm.File("file", "e.txt", "expected") + kForm.End();
    vandrel::test::Connection c = server_.Connect();
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: x\r\n" + kForm.Header() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer is read as a response of its own. The body follows only after it, so a
    // server that waited for the body before answering would leave both sides waiting.
    EXPECT_EQ(c.ReadResponse().status, 100);
    c.Send(body);
    // The second response on the same connection is the final one, for the upload itself.
    Response r = c.ReadResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, msg("upload success"));
    EXPECT_EQ(vandrel::test::ReadFile(path("e.txt")), "expected");
}

// ---- delete ----------------------------------------------------------------

TEST_F(Api, Delete) {
    vandrel::test::WriteFile(path("notes.txt"), "n");
    // Has the same name as the file in the data directory. Deleting "../notes.txt" must reduce to
    // notes.txt there and leave this one alone.
    vandrel::test::WriteFile(server_.ProgramDir() + "/notes.txt", "outside");
    vandrel::test::WriteFile(path("other.txt"), "o");
    fs::create_directory(path("empty"));
    fs::create_directory(path("full"));
    vandrel::test::WriteFile(path("full/x"), "x");
    vandrel::test::WriteFile(path("ro.txt"), "r");
    // On a POSIX system, removing an entry takes write permission on the directory, not on the
    // file, so a read-only file can still be deleted.
    fs::permissions(path("ro.txt"), fs::perms(0444));

    const std::string ok = msg("delete success");
    struct Case {
        const char* label;
        // A request without fileName is answered 200 with a message, while an empty fileName is a
        // failed deletion with status 500. "sub%5Cother.txt" decodes to a backslash path and
        // removes other.txt, although there is no directory sub.
        const char* query;
        int status;
        std::string body;  // empty: only the status and the prefix "delete file err:" are checked
        const char* gone;  // entry that must be gone afterwards, or ""
    } table[] = {
        {"absent", "", 200, msg("file is not exist\xEF\xBC\x81"), ""},
        {"other_parameter", "?name=notes.txt", 200, msg("file is not exist\xEF\xBC\x81"), ""},
        {"empty", "?fileName=", 500, "", ""},
        {"dot", "?fileName=.", 500, "", ""},
        {"dotdot", "?fileName=..", 500, "", ""},
        {"path_to_dotdot", "?fileName=a/..", 500, "", ""},
        {"missing", "?fileName=nope.txt", 500,
         msg("delete file err:remove " + data_ + "/nope.txt: No such file or directory"), ""},
        {"parent_path", "?fileName=../notes.txt", 200, ok, "notes.txt"},
        {"backslash_path", "?fileName=sub%5Cother.txt", 200, ok, "other.txt"},
        {"full_directory", "?fileName=full", 500, "", ""},
        {"empty_directory", "?fileName=empty", 200, ok, "empty"},
        {"read_only", "?fileName=ro.txt", 200, ok, "ro.txt"},
    };
    // The cases run one after another on the same directory, so each successful one needs an entry
    // of its own that no earlier case has removed.
    for (const auto& c : table) {
        Response r = server_.Request("DELETE", std::string("/api/deleteFile") + c.query);
        EXPECT_EQ(r.status, c.status) << c.label << " body=" << r.body;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.label;
        } else {
            EXPECT_EQ(r.body.rfind("{\"msg\":\"delete file err:", 0), 0u) << c.label << " body=" << r.body;
        }
        if (*c.gone) {
            // symlink_status looks at the entry itself, whereas fs::exists on the path alone would
            // follow a link and report a dangling one as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path(c.gone)))) << c.label;
        }
    }
    // The empty name, "." and ".." could all resolve to the data directory or its parent, so the
    // directory itself must still be there.
    EXPECT_TRUE(fs::is_directory(data_));
    // Deletion is not recursive: the directory with a file in it was refused and is the only entry
    // left.
    EXPECT_EQ(Entries(data_), std::set<std::string>{"full"});
    EXPECT_EQ(vandrel::test::ReadFile(path("full/x")), "x");
    EXPECT_EQ(vandrel::test::ReadFile(server_.ProgramDir() + "/notes.txt"), "outside");
    EXPECT_EQ(list("pageIndex=1&pageSize=10&key=notes").body, R"({"data":[],"total":0})");
}

// ---- cross-site writes -----------------------------------------------------

// A request with the Host field `host` and the extra header lines `fields`.
std::string withHost(const std::string& head, const std::string& host, const std::vector<std::string>& fields,
                     const std::string& body = {}) {
    std::string req = head + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto& f : fields) req += f + "\r\n";
    // The form header and the length are added only when there is a body, so the DELETE requests
    // go out without either.
    if (!body.empty()) req += kForm.Header() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return req + "\r\n" + body;
}

TEST_F(Api, CrossSiteWritesAreRefused) {
    const std::string port = std::to_string(server_.Port());
    const std::string self = "127.0.0.1:" + port;
    // The next port up, or port 1 when the server has the highest one, so that the number stays
    // valid and differs from the server's own.
    const std::string other = "127.0.0.1:" + std::to_string(server_.Port() == 65535 ? 1 : server_.Port() + 1);
    struct Case {
        const char* label;
        std::string host;
        std::vector<std::string> fields;
        bool refused;
    } table[] = {
        {"no_origin", self, {}, false},
        {"same_origin", self, {"Origin: http://" + self, "Sec-Fetch-Site: same-origin"}, false},
        {"same_origin_through_localhost", "localhost:" + port, {"Origin: http://localhost:" + port}, false},
        {"same_site_without_origin", self, {"Sec-Fetch-Site: same-site"}, false},
        {"typed_address_without_origin", self, {"Sec-Fetch-Site: none"}, false},
        {"other_port", self, {"Origin: http://" + other, "Sec-Fetch-Site: same-site"}, true},
        {"other_host", self, {"Origin: http://evil.example:" + port, "Sec-Fetch-Site: cross-site"}, true},
        {"localhost_against_address", self, {"Origin: http://localhost:" + port}, true},
        {"other_scheme", self, {"Origin: https://" + self}, true},
        {"null", self, {"Origin: null", "Sec-Fetch-Site: cross-site"}, true},
        {"cross_site_without_origin", self, {"Sec-Fetch-Site: cross-site"}, true},
    };
    const std::string refused = msg("cross-site request refused");
    for (const auto& c : table) {
        // Written again for every case, because an accepted round overwrites the file and then
        // deletes it.
        vandrel::test::WriteFile(path("target.txt"), "original");
        Response up = server_.Raw(withHost("POST /api/uploadFile", c.host, c.fields,
                                           kForm.File("file", "target.txt", c.label) + kForm.End()));
        EXPECT_EQ(up.status, c.refused ? 403 : 200) << c.label << " body=" << up.body;
        EXPECT_EQ(up.body, c.refused ? refused : msg("upload success")) << c.label;
        EXPECT_EQ(up.Header("Content-Type").value_or(""), "application/json; charset=utf-8") << c.label;
        // The label is the uploaded content, so this tells an accepted upload from a refused one
        // by what is on the disk and not only by the status.
        EXPECT_EQ(vandrel::test::ReadFile(path("target.txt")), c.refused ? "original" : c.label) << c.label;

        // Sent with the same Host and fields as the upload, so both writing routes are held to the
        // same rule.
        Response del = server_.Raw(withHost("DELETE /api/deleteFile?fileName=target.txt", c.host, c.fields));
        EXPECT_EQ(del.status, c.refused ? 403 : 200) << c.label << " body=" << del.body;
        EXPECT_EQ(del.body, c.refused ? refused : msg("delete success")) << c.label;
        // The file was there before the request in either case, so it exists now exactly when the
        // deletion was refused.
        EXPECT_EQ(fs::exists(path("target.txt")), c.refused) << c.label;
        EXPECT_EQ(Entries(data_), c.refused ? std::set<std::string>{"target.txt"} : std::set<std::string>{}) << c.label;
    }
    // Reading stays open to every page, as before.
    EXPECT_EQ(server_.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=", {"Origin: http://evil.example"}).status,
              200);
}

TEST_F(Api, CrossSiteUploadIsAnsweredWithoutReadingItsBody) {
    vandrel::test::WriteFile(path("target.txt"), "original");
    // Ends after the last common field. Each block below adds its own Content-Length and the blank
    // line, and none asks for the connection to be closed, which the last block relies on.
    const std::string head = "POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.Port()) +
                             "\r\nOrigin: http://evil.example\r\n" + kForm.Header() + "\r\n";
    const std::string refused = msg("cross-site request refused");
    std::string part = kForm.File("file", "target.txt", "");
    part.resize(part.size() - 2);
    {
        // Waiting for "100 Continue", which never comes: the answer does.
        vandrel::test::Connection c = server_.Connect();
        c.Send(head + "Content-Length: 100000000\r\nExpect: 100-continue\r\n\r\n");
        // The first response read is already the 403. Had the server asked for the body, the
        // status here would be 100.
        Response r = c.ReadResponse();
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, refused);
        // The announced 100000000 bytes were not sent, so the server could not tell where a next
        // request begins and has to end the connection.
        EXPECT_TRUE(c.ClosedByPeer());
    }
    {
        // A large body sent without waiting: the answer still arrives, and
        // the server stops listening to the rest.
        const std::size_t size = 64u << 20;
        vandrel::test::Connection c = server_.Connect();
        c.Send(head + "Content-Length: " + std::to_string(part.size() + size) + "\r\n\r\n" + part);
        std::string chunk(1 << 20, 'x');
        // Sending may fail once the server stops reading. That is an accepted outcome, and the
        // answer is still read afterwards.
        try {
            for (std::size_t sent = 0; sent < size; sent += chunk.size()) c.Send(chunk);
        } catch (const std::exception&) {}
        Response r = c.ReadResponse();
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, refused);
    }
    {
        // A small one is dropped and the connection serves the next request.
        vandrel::test::Connection c = server_.Connect();
        std::string body = kForm.File("file", "target.txt", "new") + kForm.End();
        c.Send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(c.ReadResponse().status, 403);
        // Sent on the same connection. If the refused body had been left unread, its bytes would
        // be taken for the start of this request and the answer would not be 200.
        c.Send("GET /api/getLocalUrls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(c.ReadResponse().status, 200);
    }
    EXPECT_EQ(vandrel::test::ReadFile(path("target.txt")), "original");
    EXPECT_EQ(Entries(data_), std::set<std::string>{"target.txt"});
}

// ---- LAN URLs --------------------------------------------------------------

TEST_F(Api, LocalUrlsAreAnArrayOfHttpUrlsOnOurPort) {
    Response r = server_.Get("/api/getLocalUrls");
    EXPECT_EQ(r.status, 200);
    std::smatch m;
    // The whole body has to match, so an extra field would fail here. The test stops on a mismatch
    // because the next steps use the captured text between the brackets.
    ASSERT_TRUE(std::regex_match(r.body, m, std::regex(R"(\{"urls":\[(.*)\]\})"))) << r.body;
    std::string list = m[1];
    // Checks the shape of the address, four groups of one to three digits, followed by the port
    // this server listens on.
    std::regex url("\"http://(\\d{1,3}\\.){3}\\d{1,3}:" + std::to_string(server_.Port()) + "\"");
    // Splitting an empty text yields one empty piece, which would fail the URL match below.
    if (list.empty()) return;  // a host without a usable address
    // The token iterator keeps a pointer to its regex, so this has to be a named object that
    // outlives the loop. The -1 passed with it selects the text between the commas.
    const std::regex comma(",");
    for (std::sregex_token_iterator it(list.begin(), list.end(), comma, -1), end; it != end; ++it) {
        EXPECT_TRUE(std::regex_match(std::string(*it), url)) << *it;
        EXPECT_EQ(std::string(*it).find("127."), std::string::npos) << *it;
    }
}

}  // namespace
