// The streaming multipart parser: every body is fed whole, in chunks of
// 1, 3, 7 and 20 bytes, and (for the small ones) split at every byte, and
// must give the same parts each time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart/multipart.hpp"

namespace mp = vandrel::multipart;

namespace {

struct Seen {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string data;
    bool ended = false;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{name=" << s.name << " filename=" << (s.filename ? *s.filename : "<none>")
              << " type=" << s.content_type << " data=" << testing::PrintToString(s.data)
              << " ended=" << s.ended << "}";
}

class Recorder : public mp::Sink {
public:
    std::vector<Seen> parts;
    std::error_code onPartBegin(const mp::Part& p) override {
        Seen s;
        s.name = p.name;
        s.filename = p.filename;
        s.content_type = std::string(p.header("content-type").value_or(""));
        parts.push_back(s);
        return {};
    }
    std::error_code onPartData(std::string_view b) override {
        EXPECT_FALSE(b.empty());
        parts.back().data.append(b);
        return {};
    }
    std::error_code onPartEnd() override {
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
    mp::Result r = mp::Result::need_more;
    std::size_t pos = 0;
    for (std::size_t cut : cuts) {
        if (cut <= pos || cut >= body.size()) continue;
        r = parser.feed(body.substr(pos, cut - pos));
        pos = cut;
        if (r == mp::Result::failed) break;
    }
    if (r != mp::Result::failed) {
        r = parser.feed(body.substr(pos));
        if (r == mp::Result::need_more) r = parser.finish();
    }
    return {r, parser.error(), rec.parts};
}

std::vector<std::size_t> chunks(std::size_t size, std::size_t len) {
    std::vector<std::size_t> cuts;
    for (std::size_t c = size; c < len; c += size) cuts.push_back(c);
    return cuts;
}

struct Case {
    const char* label;
    const char* content_type;  // gives the boundary
    std::string body;
    mp::Result want_result;
    std::error_code want_error;
    std::vector<Seen> want_parts;
};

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
    using E = mp::Error;
    return {
        {"two_parts_with_near_boundaries", "multipart/form-data; boundary=XyZ", kSimple, R::done, {},
         {{"note", std::nullopt, "", "hello", true},
          {"file", "a.txt", "text/plain", "line1\r\nline2\r\n--XyZnot a boundary\r\n-\r\n--X\r", true}}},
        {"quoted_boundary_with_space", "multipart/form-data; boundary=\"a b:c\"",
         "--a b:c\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--a b:c--", R::done, {},
         {{"x", std::nullopt, "", "1", true}}},
        {"preamble_padding_epilogue", "multipart/form-data; boundary=b",
         "preamble text\r\n--b-not\r\n--b \t \r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n"
         "data\r\n--b--  \r\nepilogue --b\r\n",
         R::done, {}, {{"f", "x", "", "data", true}}},
        {"empty_part_and_no_headers", "multipart/form-data; boundary=b",
         "--b\r\n\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"e\"; filename=\"\"\r\n\r\n\r\n--b--", R::done,
         {}, {{"", std::nullopt, "", "", true}, {"e", "", "", "", true}}},
        {"filename_star_wins", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fallback.txt\"; "
         "filename*=UTF-8''%E4%B8%AD%20x.txt\r\n\r\nz\r\n--b--",
         R::done, {}, {{"file", "\xE4\xB8\xAD x.txt", "", "z", true}}},
        {"filename_continuations", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=file; filename*0*=iso-8859-1'en'caf%E9; filename*1=.txt\r\n"
         "\r\nz\r\n--b--",
         R::done, {}, {{"file", "caf\xC3\xA9.txt", "", "z", true}}},
        {"windows_path_backslashes_kept", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\a\\\"q\\\".txt\"\r\n\r\n\r\n--b--",
         R::done, {}, {{"file", "C:\\dir\\a\"q\".txt", "", "", true}}},
        {"folded_header", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data;\r\n name=\"folded\"\r\n\r\nv\r\n--b--", R::done, {},
         {{"folded", std::nullopt, "", "v", true}}},
        {"closing_delimiter_only", "multipart/form-data; boundary=b", "--b--\r\n", R::done, {}, {}},
        {"missing_closing_delimiter", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\npartial da", R::unexpected_end,
         E::unexpected_end, {{"f", std::nullopt, "", "partial da", false}}},
        {"cut_inside_delimiter", "multipart/form-data; boundary=bound",
         "--bound\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--bou", R::unexpected_end,
         E::unexpected_end, {{"f", std::nullopt, "", "abc", false}}},
        {"cut_in_headers", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-da",
         R::unexpected_end, E::unexpected_end, {}},
        {"empty_body", "multipart/form-data; boundary=b", "", R::unexpected_end, E::unexpected_end, {}},
        {"garbage_after_boundary", "multipart/form-data; boundary=b", "--b  x\r\n\r\n--b--", R::failed,
         E::malformed_boundary_line, {}},
        {"cr_without_lf", "multipart/form-data; boundary=b", "--b\rx", R::failed, E::malformed_boundary_line, {}},
        {"header_without_colon", "multipart/form-data; boundary=b", "--b\r\nno colon here\r\n\r\nx\r\n--b--",
         R::failed, E::malformed_header, {}},
        {"fold_before_any_field", "multipart/form-data; boundary=b", "--b\r\n folded\r\n\r\nx\r\n--b--", R::failed,
         E::malformed_header, {}},
    };
}

std::string boundaryOf(const char* ct) {
    std::string b;
    EXPECT_FALSE(mp::boundaryFromContentType(std::string_view(ct), b)) << ct;
    return b;
}

void expectOutcome(const Case& c, const Outcome& got, const std::string& how) {
    EXPECT_EQ(got.result, c.want_result) << c.label << " " << how;
    EXPECT_EQ(got.error, c.want_error) << c.label << " " << how << " error: " << got.error.message();
    EXPECT_EQ(got.parts, c.want_parts) << c.label << " " << how;
}

TEST(MultipartParser, SameResultForEveryChunkSize) {
    for (const Case& c : cases()) {
        std::string b = boundaryOf(c.content_type);
        expectOutcome(c, run(b, c.body, {}), "whole");
        for (std::size_t size : {1, 3, 7, 20})
            expectOutcome(c, run(b, c.body, chunks(size, c.body.size())), "chunks of " + std::to_string(size));
    }
}

TEST(MultipartParser, SameResultAtEverySplitPoint) {
    for (const Case& c : cases()) {
        std::string b = boundaryOf(c.content_type);
        for (std::size_t i = 1; i < c.body.size(); ++i)
            expectOutcome(c, run(b, c.body, {i}), "split at " + std::to_string(i));
        for (std::size_t i = 1; i + 1 < c.body.size(); ++i)
            for (std::size_t j = i + 1; j < c.body.size(); j += 5)
                expectOutcome(c, run(b, c.body, {i, j}), "split at " + std::to_string(i) + "," + std::to_string(j));
    }
}

std::string withHeaderOfSize(std::size_t total_header_bytes) {
    // "X: " + filler + CRLF + CRLF
    std::string filler(total_header_bytes - 7, 'v');
    return "--b\r\nX: " + filler + "\r\n\r\ndata\r\n--b--";
}

TEST(MultipartParser, HeaderSectionLimit) {
    mp::Limits limits;
    limits.max_header_bytes = 100;
    for (std::size_t size : {1, 7, 1000}) {
        auto at_limit = run("b", withHeaderOfSize(100), chunks(size, 200), limits);
        EXPECT_EQ(at_limit.result, mp::Result::done) << "chunk " << size << ": " << at_limit.error.message();
        auto over = run("b", withHeaderOfSize(101), chunks(size, 200), limits);
        EXPECT_EQ(over.result, mp::Result::failed) << "chunk " << size;
        EXPECT_EQ(over.error, mp::Error::header_too_large) << "chunk " << size;
    }
    // Endless header bytes fail once the limit is passed, without holding more.
    Recorder rec;
    mp::Parser parser("b", rec);
    EXPECT_EQ(parser.feed("--b\r\nX: "), mp::Result::need_more);
    std::string filler(4096, 'v');
    mp::Result r = mp::Result::need_more;
    for (int i = 0; i < 10 && r == mp::Result::need_more; ++i) r = parser.feed(filler);
    EXPECT_EQ(r, mp::Result::failed);
    EXPECT_EQ(parser.error(), mp::Error::header_too_large);
}

TEST(MultipartParser, PartCountLimit) {
    mp::Limits limits;
    limits.max_parts = 3;
    std::string three, four;
    for (int i = 0; i < 4; ++i) {
        std::string part = "--b\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n";
        if (i < 3) three += part;
        four += part;
    }
    EXPECT_EQ(run("b", three + "--b--", {}, limits).result, mp::Result::done);
    auto got = run("b", four + "--b--", {}, limits);
    EXPECT_EQ(got.result, mp::Result::failed);
    EXPECT_EQ(got.error, mp::Error::too_many_parts);
}

TEST(MultipartParser, SinkErrorStopsParsing) {
    struct Refuser : Recorder {
        std::error_code onPartData(std::string_view) override { return std::make_error_code(std::errc::no_space_on_device); }
    } sink;
    mp::Parser parser("b", sink);
    EXPECT_EQ(parser.feed("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--b--"), mp::Result::failed);
    EXPECT_EQ(parser.error(), std::errc::no_space_on_device);
    EXPECT_EQ(parser.feed("more"), mp::Result::failed);
}

TEST(MultipartParser, LargeBodyPassesThroughInOneSpanPerFeed) {
    // Content full of CRs and near-delimiters must come out intact; a clean
    // chunk goes to the sink as one piece (large writes downstream).
    std::string content;
    for (int i = 0; i < 20000; ++i) content += (i % 7 == 0) ? "\r\n--bound" : "\r\r\nxy--";
    std::string body = "--boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n" +
                       content + "\r\n--boundary--\r\n";
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}, body.size()}) {
        auto got = run("boundary", body, chunks(size, body.size()));
        ASSERT_EQ(got.result, mp::Result::done) << size;
        ASSERT_EQ(got.parts.size(), 1u);
        EXPECT_TRUE(got.parts[0].data == content) << "chunk size " << size;
    }

    struct Counter : Recorder {
        int pieces = 0;
        std::error_code onPartData(std::string_view b) override {
            ++pieces;
            return Recorder::onPartData(b);
        }
    } counter;
    mp::Parser parser("b", counter);
    ASSERT_EQ(parser.feed("--b\r\n\r\n"), mp::Result::need_more);
    ASSERT_EQ(parser.feed(std::string(1 << 20, 'x') + "\r\r\n\r\n-"), mp::Result::need_more);
    EXPECT_EQ(counter.pieces, 1);
}

struct TypeCase {
    const char* label;
    std::optional<std::string_view> content_type;
    std::error_code want;
    const char* want_boundary;
};

TEST(MultipartContentType, Boundary) {
    using E = mp::Error;
    const TypeCase table[] = {
        {"absent", std::nullopt, E::not_multipart, ""},
        {"plain_form", "application/x-www-form-urlencoded", E::not_multipart, ""},
        {"mixed", "multipart/mixed; boundary=b", E::not_multipart, ""},
        {"unparsable", "multipart/form-data; boundary", E::not_multipart, ""},
        {"duplicate_param", "multipart/form-data; boundary=a; boundary=b", E::not_multipart, ""},
        {"no_boundary", "multipart/form-data", E::no_boundary, ""},
        {"empty_boundary", "multipart/form-data; boundary=\"\"", E::no_boundary, ""},
        {"unquoted", "multipart/form-data; boundary=----WebKitFormBoundaryABC", {}, "----WebKitFormBoundaryABC"},
        {"case_and_spaces", "Multipart/Form-Data ;  Boundary = \"q b\" ; charset=utf-8", {}, "q b"},
        {"trailing_semicolon", "multipart/form-data; boundary=abc;", {}, "abc"},
        {"bad_char", "multipart/form-data; boundary=\"a\\\"b\"", E::invalid_boundary, ""},
        {"ends_in_space", "multipart/form-data; boundary=\"ab \"", E::invalid_boundary, ""},
    };
    for (const TypeCase& c : table) {
        std::string b;
        auto ec = mp::boundaryFromContentType(c.content_type, b);
        EXPECT_EQ(ec, c.want) << c.label << " got: " << ec.message();
        EXPECT_EQ(b, c.want_boundary) << c.label;
    }
    std::string b;
    EXPECT_FALSE(mp::boundaryFromContentType("multipart/form-data; boundary=" + std::string(70, 'x'), b));
    EXPECT_EQ(mp::boundaryFromContentType("multipart/form-data; boundary=" + std::string(71, 'x'), b),
              mp::Error::invalid_boundary);
}

TEST(MultipartContentType, ErrorTextsReadAfterStepName) {
    EXPECT_EQ(make_error_code(mp::Error::not_multipart).message(), "request Content-Type isn't multipart/form-data");
    EXPECT_EQ(make_error_code(mp::Error::no_boundary).message(), "no multipart boundary param in Content-Type");
}

}  // namespace
