// The JSON answer: compact text, object keys in byte order, records in
// declaration order, and the escapes that make the text safe inside HTML.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vandrel::http {
class Context;
}  // namespace vandrel::http

namespace vandrel::http::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;                // written in ascending key order
using Record = std::vector<std::pair<std::string, Value>>;  // written in the given order

struct Value {
    std::variant<std::nullptr_t, bool, std::int64_t, std::string, Array, Object, Record> v;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(std::int64_t{i}) {}
    Value(std::int64_t i) : v(i) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Object o) : v(std::move(o)) {}
    Value(Record r) : v(std::move(r)) {}
};

// Appends the encoded value to `out`.
void Encode(const Value& value, std::string& out);
std::string Encode(const Value& value);

// Appends `text` as a JSON string literal (quotes included).
void EncodeString(std::string_view text, std::string& out);

// The message envelope {"msg": text}.
Value Message(std::string text);

// Sets the status, Content-Type "application/json; charset=utf-8" unless one is
// set already, and the encoded value as the whole body.
void Answer(Context& ctx, int status, const Value& value);

}  // namespace vandrel::http::json
