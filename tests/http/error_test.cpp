// A broken connection is told by its error code, whichever category carries
// it, and never by the text of its message.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "http/error.hpp"

namespace vandrel::http {
namespace {

// Messages that read like a broken connection, from a category that means nothing by them.
class Wording final : public std::error_category {
public:
    const char* name() const noexcept override { return "wording"; }
    std::string message(int) const override { return "write: Broken pipe; connection reset by peer"; }
};

std::error_code asio(boost::asio::error::basic_errors e) { return boost::system::error_code(e); }

TEST(BrokenConnection, ToldByCodeNotText) {
    static const Wording wording;
    const struct Case {
        const char* name;
        std::error_code ec;
        bool broken;
    } cases[] = {
        {"broken pipe", std::make_error_code(std::errc::broken_pipe), true},
        {"connection reset", std::make_error_code(std::errc::connection_reset), true},
        {"the socket library's broken pipe", asio(boost::asio::error::broken_pipe), true},
        {"the socket library's connection reset", asio(boost::asio::error::connection_reset), true},
        {"no error", {}, false},
        {"end of stream", boost::system::error_code(boost::asio::error::eof), false},
        {"timed out", std::make_error_code(std::errc::timed_out), false},
        {"body ended early", make_error_code(Errc::bodyEndedEarly), false},
        {"a message that only reads like one", std::error_code(1, wording), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBrokenConnection(c.ec), c.broken)
            << c.name << ": " << c.ec.category().name() << " " << c.ec.value();
    }
}

}  // namespace
}  // namespace vandrel::http
