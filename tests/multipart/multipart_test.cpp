// The streaming multipart parser: every body is fed whole, in chunks of
// 1, 3, 7 and 20 bytes, and (for the small ones) split at every byte, and
// must give the same parts each time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart/multipart.hpp"

namespace mp = vandrel::multipart;

namespace {

// What the sink was told about one part. The optional filename keeps "no filename" apart from an
// empty one, and ended stays false for a part that was cut off, so the default comparison also
// checks that OnPartEnd came.
struct Seen {
    std::string name;
    std::optional<std::string> filename;
    std::string contentType;
    std::string data;
    bool ended = false;
    bool operator==(const Seen&) const = default;
};

// Lets a failed comparison show readable parts; PrintToString escapes the CRs and LFs in the data.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{name=" << s.name << " filename=" << (s.filename ? *s.filename : "<none>")
              << " type=" << s.contentType << " data=" << testing::PrintToString(s.data) << " ended=" << s.ended << "}";
}

// A sink that copies what it is given, so the parts can still be compared once the parser is gone.
// OnPartData and OnPartEnd work on parts.back(), so the parser must call OnPartBegin before either
// of them.
class Recorder : public mp::Sink {
public:
    std::vector<Seen> parts;
    std::error_code OnPartBegin(const mp::Part& p) override {
        Seen s;
        s.name = p.name;
        s.filename = p.filename;
        // Looked up in lower case although the bodies write Content-Type, so the lookup has to
        // ignore case. A part without the field records an empty string.
        s.contentType = std::string(p.Header("content-type").value_or(""));
        parts.push_back(s);
        return {};
    }
    std::error_code OnPartData(std::string_view b) override {
        // The parser must not call with nothing to deliver: an empty part gets a begin and an end
        // with no data between.
        EXPECT_FALSE(b.empty());
        parts.back().data.append(b);
        return {};
    }
    std::error_code OnPartEnd() override {
        parts.back().ended = true;
        return {};
    }
};

struct Outcome {
    mp::Result result;
    std::error_code error;
    std::vector<Seen> parts;
};

// Feeds `body` in pieces whose sizes come from `split`, then finishes.
Outcome run(const std::string& boundary, std::string_view body, const std::vector<std::size_t>& cuts,
            mp::Limits limits = {}) {
    Recorder rec;
    mp::Parser parser(boundary, rec, limits);
    mp::Result r = mp::Result::needMore;
    std::size_t pos = 0;
    for (std::size_t cut : cuts) {
        // Cuts at or before the current position, or at or past the end of the body, are skipped.
        // Callers may therefore pass cuts made for a longer body, and no empty piece is fed here.
        if (cut <= pos || cut >= body.size()) continue;
        r = parser.Feed(body.substr(pos, cut - pos));
        pos = cut;
        if (r == mp::Result::failed) break;
    }
    // The rest goes in as the last piece, which is the whole body when there were no cuts. Finish
    // is called only while the parser still wants more, since that is when the end of input
    // decides the result; done and failed already stand.
    if (r != mp::Result::failed) {
        r = parser.Feed(body.substr(pos));
        if (r == mp::Result::needMore) r = parser.Finish();
    }
    return {r, parser.Error(), rec.parts};
}

// Gives the cut positions for pieces of the given size: size 3 and len 7 give 3 and 6, so pieces
// of 3, 3 and 1. The size must not be 0, or the loop would never advance.
std::vector<std::size_t> chunks(std::size_t size, std::size_t len) {
    std::vector<std::size_t> cuts;
    for (std::size_t c = size; c < len; c += size) cuts.push_back(c);
    return cuts;
}

// wantParts lists what the sink has seen by the time parsing stops, so a truncated body can expect
// both an error and a part. An empty wantError means no error.
struct Case {
    const char* label;
    const char* contentType;  // gives the boundary
    std::string body;
    mp::Result wantResult;
    std::error_code wantError;
    std::vector<Seen> wantParts;
};

// The file part is full of text that nearly ends it. A line starting --XyZnot is data because the
// boundary must be followed by padding, a line end or two dashes. In the closing \r\r\n the first
// CR is data and the second starts the delimiter.
const std::string kSimple =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "hello\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line1\r\nline2\r\n--XyZnot a boundary\r\n-\r\n--X\r\r\n"
    "--XyZ--\r\n";

std::vector<Case> cases() {
    using R = mp::Result;
    using E = mp::Errc;
    // A body that stops early gives unexpectedEnd, while one that breaks the syntax gives failed.
    // In cut_inside_delimiter the data is abc without the CRLF and --bou, because bytes that may
    // belong to a delimiter are held back and not passed on as content.
    return {
        {"two_parts_with_near_boundaries",
         "multipart/form-data; boundary=XyZ",
         kSimple,
         R::done,
         {},
         {{"note", std::nullopt, "", "hello", true},
          {"file", "a.txt", "text/plain", "line1\r\nline2\r\n--XyZnot a boundary\r\n-\r\n--X\r", true}}},
        {"quoted_boundary_with_space",
         "multipart/form-data; boundary=\"a b:c\"",
         "--a b:c\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--a b:c--",
         R::done,
         {},
         {{"x", std::nullopt, "", "1", true}}},
        {"preamble_padding_epilogue",
         "multipart/form-data; boundary=b",
         "preamble text\r\n--b-not\r\n--b \t \r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n"
         "data\r\n--b--  \r\nepilogue --b\r\n",
         R::done,
         {},
         {{"f", "x", "", "data", true}}},
        {"empty_part_and_no_headers",
         "multipart/form-data; boundary=b",
         "--b\r\n\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"e\"; filename=\"\"\r\n\r\n\r\n--b--",
         R::done,
         {},
         {{"", std::nullopt, "", "", true}, {"e", "", "", "", true}}},
        {"filename_star_wins",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fallback.txt\"; "
         "filename*=UTF-8''%E4%B8%AD%20x.txt\r\n\r\nz\r\n--b--",
         R::done,
         {},
         {{"file", "\xE4\xB8\xAD x.txt", "", "z", true}}},
        {"filename_continuations",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=file; filename*0*=iso-8859-1'en'caf%E9; filename*1=.txt\r\n"
         "\r\nz\r\n--b--",
         R::done,
         {},
         {{"file", "caf\xC3\xA9.txt", "", "z", true}}},
        {"windows_path_backslashes_kept",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\a\\\"q\\\".txt\"\r\n\r\n\r\n--b--",
         R::done,
         {},
         {{"file", "C:\\dir\\a\"q\".txt", "", "", true}}},
        {"folded_header",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data;\r\n name=\"folded\"\r\n\r\nv\r\n--b--",
         R::done,
         {},
         {{"folded", std::nullopt, "", "v", true}}},
        {"closing_delimiter_only", "multipart/form-data; boundary=b", "--b--\r\n", R::done, {}, {}},
        {"missing_closing_delimiter",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\npartial da",
         R::unexpectedEnd,
         E::unexpectedEnd,
         {{"f", std::nullopt, "", "partial da", false}}},
        {"cut_inside_delimiter",
         "multipart/form-data; boundary=bound",
         "--bound\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--bou",
         R::unexpectedEnd,
         E::unexpectedEnd,
         {{"f", std::nullopt, "", "abc", false}}},
        {"cut_in_headers",
         "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-da",
         R::unexpectedEnd,
         E::unexpectedEnd,
         {}},
        {"empty_body", "multipart/form-data; boundary=b", "", R::unexpectedEnd, E::unexpectedEnd, {}},
        {"garbage_after_boundary",
         "multipart/form-data; boundary=b",
         "--b  x\r\n\r\n--b--",
         R::failed,
         E::malformedBoundaryLine,
         {}},
        {"cr_without_lf", "multipart/form-data; boundary=b", "--b\rx", R::failed, E::malformedBoundaryLine, {}},
        {"header_without_colon",
         "multipart/form-data; boundary=b",
         "--b\r\nno colon here\r\n\r\nx\r\n--b--",
         R::failed,
         E::malformedHeader,
         {}},
        {"fold_before_any_field",
         "multipart/form-data; boundary=b",
         "--b\r\n folded\r\n\r\nx\r\n--b--",
         R::failed,
         E::malformedHeader,
         {}},
    };
}

// A set error code converts to true, so EXPECT_FALSE here means that the boundary was read without
// error.
std::string boundaryOf(const char* ct) {
    std::string b;
    EXPECT_FALSE(mp::BoundaryFromContentType(std::string_view(ct), b)) << ct;
    return b;
}

// Compares result, error and parts separately, so one failing case shows all three. The how text
// names the split, without which a failure among the many runs could not be reproduced.
void expectOutcome(const Case& c, const Outcome& got, const std::string& how) {
    EXPECT_EQ(got.result, c.wantResult) << c.label << " " << how;
    EXPECT_EQ(got.error, c.wantError) << c.label << " " << how << " error: " << got.error.message();
    EXPECT_EQ(got.parts, c.wantParts) << c.label << " " << how;
}

TEST(MultipartParser, SameResultForEveryChunkSize) {
    for (const Case& c : cases()) {
        std::string b = boundaryOf(c.contentType);
        expectOutcome(c, run(b, c.body, {}), "whole");
        // Size 1 makes each byte a piece of its own, so no delimiter or header arrives together;
        // the larger sizes cut the same body at other places.
        for (std::size_t size : {1, 3, 7, 20})
            expectOutcome(c, run(b, c.body, chunks(size, c.body.size())), "chunks of " + std::to_string(size));
    }
}

TEST(MultipartParser, SameResultAtEverySplitPoint) {
    for (const Case& c : cases()) {
        std::string b = boundaryOf(c.contentType);
        // One cut at each position inside the body, so each delimiter, header and line end gets
        // divided at each of its bytes once.
        for (std::size_t i = 1; i < c.body.size(); ++i)
            expectOutcome(c, run(b, c.body, {i}), "split at " + std::to_string(i));
        // Two cuts leave a short middle piece of 1, 6, 11 and so on bytes. The step of 5 keeps the
        // number of runs down, and writing i + 1 < size avoids size - 1, which would wrap to a
        // huge number for the empty body.
        for (std::size_t i = 1; i + 1 < c.body.size(); ++i)
            for (std::size_t j = i + 1; j < c.body.size(); j += 5)
                expectOutcome(c, run(b, c.body, {i, j}), "split at " + std::to_string(i) + "," + std::to_string(j));
    }
}

// Builds a body whose single header section has exactly the given size, blank line included and
// boundary line excluded. The fixed text takes 7 bytes, so 100 leaves 93 for the filler; a size
// below 7 would wrap around.
std::string withHeaderOfSize(std::size_t totalHeaderBytes) {
    // "X: " + filler + CRLF + CRLF
    std::string filler(totalHeaderBytes - 7, 'v');
    return "--b\r\nX: " + filler + "\r\n\r\ndata\r\n--b--";
}

TEST(MultipartParser, HeaderSectionLimit) {
    mp::Limits limits;
    limits.maxHeaderBytes = 100;
    for (std::size_t size : {1, 7, 1000}) {
        // Exactly 100 bytes must pass and 101 must fail, whatever the piece size. The 200 is just
        // more than the body's 116 or 117 bytes, as run drops the cuts beyond the end; size 1000
        // gives no cuts and feeds it whole.
        auto atLimit = run("b", withHeaderOfSize(100), chunks(size, 200), limits);
        EXPECT_EQ(atLimit.result, mp::Result::done) << "chunk " << size << ": " << atLimit.error.message();
        auto over = run("b", withHeaderOfSize(101), chunks(size, 200), limits);
        EXPECT_EQ(over.result, mp::Result::failed) << "chunk " << size;
        EXPECT_EQ(over.error, mp::Errc::headerTooLarge) << "chunk " << size;
    }
    // Endless header bytes fail once the limit is passed, without holding more.
    Recorder rec;
    // No limits are passed, so this runs with the defaults.
    mp::Parser parser("b", rec);
    EXPECT_EQ(parser.Feed("--b\r\nX: "), mp::Result::needMore);
    std::string filler(4096, 'v');
    mp::Result r = mp::Result::needMore;
    // At most 40960 filler bytes are offered, so the default header limit has to strike within
    // them. The loop ends at the first answer other than needMore.
    for (int i = 0; i < 10 && r == mp::Result::needMore; ++i) r = parser.Feed(filler);
    EXPECT_EQ(r, mp::Result::failed);
    EXPECT_EQ(parser.Error(), mp::Errc::headerTooLarge);
}

TEST(MultipartParser, PartCountLimit) {
    mp::Limits limits;
    limits.maxParts = 3;
    std::string three, four;
    // Builds both bodies in one pass: three stops growing after its third part, while four takes
    // one more. Three parts equal the limit and are accepted, so the limit is the largest allowed
    // count.
    for (int i = 0; i < 4; ++i) {
        std::string part = "--b\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n";
        if (i < 3) three += part;
        four += part;
    }
    EXPECT_EQ(run("b", three + "--b--", {}, limits).result, mp::Result::done);
    auto got = run("b", four + "--b--", {}, limits);
    EXPECT_EQ(got.result, mp::Result::failed);
    EXPECT_EQ(got.error, mp::Errc::tooManyParts);
}

TEST(MultipartParser, SinkErrorStopsParsing) {
    // Only the data call refuses; the start of the part is still accepted by Recorder, so the
    // error arises in the middle of a part.
    struct Refuser : Recorder {
        std::error_code OnPartData(std::string_view) override {
            return std::make_error_code(std::errc::no_space_on_device);
        }
    } sink;
    mp::Parser parser("b", sink);
    // The body is complete up to its closing delimiter, yet the result is failed: the sink's error
    // ends the parse, and Error() then reports that code.
    EXPECT_EQ(parser.Feed("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--b--"), mp::Result::failed);
    EXPECT_EQ(parser.Error(), std::errc::no_space_on_device);
    // Failure is final: further input gets the same answer.
    EXPECT_EQ(parser.Feed("more"), mp::Result::failed);
}

TEST(MultipartParser, LargeBodyPassesThroughInOneSpanPerFeed) {
    // Content full of CRs and near-delimiters must come out intact; a clean
    // chunk goes to the sink as one piece (large writes downstream).
    std::string content;
    // Each seventh piece is a line break and --bound, a true start of the --boundary delimiter
    // that then breaks off. The others put a stray CR before a line break. Together they make
    // about 145 KB, so even 65536-byte pieces need three feeds.
    for (int i = 0; i < 20000; ++i) content += (i % 7 == 0) ? "\r\n--bound" : "\r\r\nxy--";
    std::string body = "--boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n" + content +
                       "\r\n--boundary--\r\n";
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}, body.size()}) {
        auto got = run("boundary", body, chunks(size, body.size()));
        ASSERT_EQ(got.result, mp::Result::done) << size;
        ASSERT_EQ(got.parts.size(), 1u);
        // Compared inside EXPECT_TRUE so that a failure prints the piece size and not the whole
        // content.
        EXPECT_TRUE(got.parts[0].data == content) << "chunk size " << size;
    }

    // Counts the data calls and still passes them to Recorder, so its check for empty pieces also
    // applies.
    struct Counter : Recorder {
        int pieces = 0;
        std::error_code OnPartData(std::string_view b) override {
            ++pieces;
            return Recorder::OnPartData(b);
        }
    } counter;
    mp::Parser parser("b", counter);
    // The header section is fed on its own, so the next call starts right at the content.
    ASSERT_EQ(parser.Feed("--b\r\n\r\n"), mp::Result::needMore);
    // The last \r\n- could begin a delimiter and has to wait for more input. The bytes before it,
    // 1 MiB of x and \r\r\n, are surely content and must arrive in a single call.
    ASSERT_EQ(parser.Feed(std::string(1 << 20, 'x') + "\r\r\n\r\n-"), mp::Result::needMore);
    EXPECT_EQ(counter.pieces, 1);
}

// The optional content type separates a request without the field from one whose value is wrong.
struct TypeCase {
    const char* label;
    std::optional<std::string_view> contentType;
    std::error_code want;
    const char* wantBoundary;
};

TEST(MultipartContentType, Boundary) {
    using E = mp::Errc;
    // The type is judged before the boundary: multipart/mixed is notMultipart although it has one.
    // A value that can't be parsed, or that repeats a parameter, is also notMultipart, while
    // noBoundary is for the right type with the parameter absent or empty.
    const TypeCase table[] = {
        {"absent", std::nullopt, E::notMultipart, ""},
        {"plain_form", "application/x-www-form-urlencoded", E::notMultipart, ""},
        {"mixed", "multipart/mixed; boundary=b", E::notMultipart, ""},
        {"unparsable", "multipart/form-data; boundary", E::notMultipart, ""},
        {"duplicate_param", "multipart/form-data; boundary=a; boundary=b", E::notMultipart, ""},
        {"no_boundary", "multipart/form-data", E::noBoundary, ""},
        {"empty_boundary", "multipart/form-data; boundary=\"\"", E::noBoundary, ""},
        {"unquoted", "multipart/form-data; boundary=----WebKitFormBoundaryABC", {}, "----WebKitFormBoundaryABC"},
        {"case_and_spaces", "Multipart/Form-Data ;  Boundary = \"q b\" ; charset=utf-8", {}, "q b"},
        {"trailing_semicolon", "multipart/form-data; boundary=abc;", {}, "abc"},
        {"bad_char", "multipart/form-data; boundary=\"a\\\"b\"", E::invalidBoundary, ""},
        {"ends_in_space", "multipart/form-data; boundary=\"ab \"", E::invalidBoundary, ""},
    };
    for (const TypeCase& c : table) {
        // A fresh string for each row, so the empty wantBoundary shows that a failed call leaves
        // nothing in it.
        std::string b;
        auto ec = mp::BoundaryFromContentType(c.contentType, b);
        EXPECT_EQ(ec, c.want) << c.label << " got: " << ec.message();
        EXPECT_EQ(b, c.wantBoundary) << c.label;
    }
    std::string b;
    // A boundary may have up to 70 characters, so 70 passes and 71 is refused.
    EXPECT_FALSE(mp::BoundaryFromContentType("multipart/form-data; boundary=" + std::string(70, 'x'), b));
    EXPECT_EQ(mp::BoundaryFromContentType("multipart/form-data; boundary=" + std::string(71, 'x'), b),
              mp::Errc::invalidBoundary);
}

TEST(MultipartContentType, ErrorTextsReadAfterStepName) {
    // The texts are compared word for word, so rewording a message means changing it here too.
    // make_error_code needs no namespace because its argument's type leads the compiler to it.
    EXPECT_EQ(make_error_code(mp::Errc::notMultipart).message(), "request Content-Type isn't multipart/form-data");
    EXPECT_EQ(make_error_code(mp::Errc::noBoundary).message(), "no multipart boundary param in Content-Type");
}

}  // namespace
