// Private to the API handlers: the data directory and the failure answers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/error.hpp"

namespace vandrel::http {
class Context;
}  // namespace vandrel::http
namespace vandrel::platform {
enum class ChangeStep;
}  // namespace vandrel::platform

namespace vandrel::api {

// The data directory, computed afresh at every use as start-up does; the
// empty text and `ec` when the program directory cannot be determined.
std::string DataDirectory(std::error_code& ec);

// "invalid file name" and the name in double quotes.
std::string InvalidNameText(std::string_view name);

// The text of a failed save or delete of `name` in `dir`: the step, the path
// it worked on and the error's text; InvalidNameText for a refused name.
std::string ChangeFailureText(platform::ChangeStep step, const std::string& dir, const std::string& name,
                              const std::error_code& ec);

// Answers 500 (or `status`) with the envelope "<step> err:<text>".
void AnswerFailure(http::Context& c, std::string_view step, std::string_view text, int status = 500);

// The answer when DataDirectory fails: "get program directory err:" and the error's text.
void AnswerNoDataDirectory(http::Context& c, const std::error_code& ec);

namespace detail {

// GetLocalUrls over an address lookup of the test's choosing.
using LocalIps = std::function<std::vector<std::string>(std::error_code&)>;
void GetLocalUrlsWith(http::Context& c, const LocalIps& getLocalIps);

// One lookup of the host's addresses, given again for kFor. Asking the host
// costs it a tenth of a millisecond on the event loop, and its addresses
// change seldom (another network, a new lease): every page that opens asks,
// and a second late is soon enough. Past kRenewAfter the list is still given,
// and one caller is told to Renew it once its answer is out, so while pages
// keep asking none of them waits for the lookup. A failed lookup is not kept.
// Any thread.
class RecentIps {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFor{1000};
    static constexpr std::chrono::milliseconds kRenewAfter{500};

    // The list; `renew` is set for the one caller that should Renew it.
    std::vector<std::string> Get(const LocalIps& lookup, Clock::time_point now, bool& renew, std::error_code& ec);
    // Looks the addresses up again, `now` being the time of the lookup. A
    // failure keeps the list there is until it runs out.
    void Renew(const LocalIps& lookup, Clock::time_point now);

private:
    void keep(std::vector<std::string> ips, Clock::time_point at);

    std::mutex mu_;
    bool have_ = false;
    bool renewing_ = false;
    Clock::time_point at_;
    std::vector<std::string> ips_;
};

}  // namespace detail

}  // namespace vandrel::api
