// Private to the API handlers: the data directory and the failure answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vandrel::http {
class Context;
}  // namespace vandrel::http

namespace vandrel::api {

// Failures of the handlers that are neither the host's nor the parser's.
enum class ApiErrc {
    noSuchFile = 1,   // the form has no file part named "file"
    invalidFileName,  // the name designates no entry inside the data directory
};
const std::error_category& ApiCategory();
std::error_code make_error_code(ApiErrc e);

// The data directory, computed afresh at every use as start-up does; the
// empty text and `ec` when the program directory cannot be determined.
std::string DataDirectory(std::error_code& ec);

// "invalid file name" and the name in double quotes.
std::string InvalidNameText(std::string_view name);

// Answers 500 (or `status`) with the envelope "<step> err:<text>".
void AnswerFailure(http::Context& c, std::string_view step, std::string_view text, int status = 500);

// The answer when dataDirectory fails: "get program directory err:" and the error's text.
void AnswerNoDataDirectory(http::Context& c, const std::error_code& ec);

namespace detail {

// GetLocalUrls over an address lookup of the test's choosing.
using LocalIps = std::function<std::vector<std::string>(std::error_code&)>;
void GetLocalUrlsWith(http::Context& c, const LocalIps& getLocalIps);

}  // namespace detail

}  // namespace vandrel::api

template <>
struct std::is_error_code_enum<vandrel::api::ApiErrc> : std::true_type {};
