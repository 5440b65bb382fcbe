/*
 * Pins the exact text Encode gives: each row builds a value and compares the whole output, so a
 * change in escaping, spacing or key order shows up as a failed row.
 */
#include <gtest/gtest.h>

#include "http/json.hpp"

namespace vandrel::http::json {
namespace {

TEST(Json, Encoding) {
    struct Case {
        const char* name;
        Value value;
        std::string want;
    } cases[] = {
        {"keys in byte order", Object{{"total", 3}, {"data", Array{}}}, R"({"data":[],"total":3})"},
        {"record order", Record{{"FileName", "a"}, {"CreateTime", std::int64_t{-1}}},
         R"({"FileName":"a","CreateTime":-1})"},
        {"html characters", Value("a<b>&c"), R"("a\u003cb\u003e\u0026c")"},
        {"controls", Value(std::string("\"\\\n\r\t\x01\x1f", 7)), R"("\"\\\n\r\t\u0001\u001f")"},
        {"line separators", Value("\u2028\u2029"), R"("\u2028\u2029")"},
        {"invalid utf-8", Value("a\xff\xc3(b"), R"("a\ufffd\ufffd(b")"},
        {"non-ascii stays", Value("\u4e2d\u6587.txt"), "\"\u4e2d\u6587.txt\""},
        {"envelope", Message("upload success"), R"({"msg":"upload success"})"},
        {"nested", Object{{"urls", Array{"http://10.0.0.2:1"}}}, R"({"urls":["http://10.0.0.2:1"]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.value), c.want) << c.name;
}

}  // namespace
}  // namespace vandrel::http::json
