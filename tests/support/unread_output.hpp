// The program with a standard output that nobody reads: every request is
// still answered, and once the pipe is read it shows whole access-log lines
// and one line that counts those dropped in between. Shared by
// the native suite and the one of the Windows program under wine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace vandrel::test {

struct UnreadOutputFigures {
    std::chrono::microseconds slowest{0};
    std::size_t dropped = 0;
};

// Sends `requests` requests one after another, each on a fresh connection;
// `launcherLine` is the launcher's line the program prints.
inline UnreadOutputFigures ExpectServingWhileOutputIsUnread(Server& s, int requests, const std::string& launcherLine) {
    using namespace std::chrono_literals;
    // Long enough that what waits for the console soon passes its bound, as
    // a busy server's short lines would after a longer time.
    const std::string pad(1000, 'x');
    UnreadOutputFigures figures;
    for (int i = 0; i < requests; ++i) {
        auto start = std::chrono::steady_clock::now();
        Response r;
        try {
            r = s.Get("/?n=" + std::to_string(i) + "&pad=" + pad);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "request " << i << ": " << e.what();
            return figures;
        }
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        figures.slowest = std::max(figures.slowest, took);
        // Only a hang takes this long; how fast it is, is for the benchmark.
        EXPECT_LT(took, 5s) << "request " << i;
        if (r.status != 200) {
            ADD_FAILURE() << "request " << i << " answered " << r.status;
            return figures;
        }
    }

    const std::string last = "n=" + std::to_string(requests - 1) + "&pad=" + pad + "\"\n";
    std::string out = s.ReadStdoutPipe(last, 30s);
    EXPECT_NE(out.find(last), std::string::npos) << "the last request's line never came";
    // A neighbour's line may still follow it: read until the pipe is quiet.
    out = s.ReadStdoutPipe(std::string(1, '\0'), 2s);

    const std::regex access(
        R"(\[VANDREL\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| +[0-9.]+(ns|µs|ms|s) \| +127\.0\.0\.1 \| GET +"/\?n=(\d+)&pad=x{1000}")");
    const std::regex note(R"((\d+) lines? dropped while output was blocked)");
    std::vector<int> seen;
    bool counted = false;
    bool launcher = false;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;  // the reading stopped inside a line
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, access)) {
            seen.push_back(std::stoi(m[2]));
        } else if (std::regex_match(line, m, note)) {
            EXPECT_FALSE(counted) << "a second count: " << line;
            counted = true;
            figures.dropped = std::stoul(m[1]);
        } else if (line == launcherLine) {
            launcher = true;
        } else {
            ADD_FAILURE() << "not a whole line of the program: " << line.substr(0, 200);
        }
    }
    if (!counted) {
        ADD_FAILURE() << "no line counts the dropped lines";
        return figures;
    }
    // Each request's line once; what is missing is what the count says.
    // (Neighbours may trade places: a request's line is queued after its
    // answer went out, and the next request may finish on another thread
    // first. Within the writer, order is its unit test's matter.)
    std::vector<bool> logged(static_cast<std::size_t>(requests), false);
    for (int n : seen) {
        if (n < 0 || n >= requests || logged[static_cast<std::size_t>(n)]) {
            ADD_FAILURE() << "request " << n << " logged twice or never sent";
            return figures;
        }
        logged[static_cast<std::size_t>(n)] = true;
    }
    EXPECT_TRUE(logged.back()) << "the last request's line is missing";
    const auto missing = static_cast<std::size_t>(std::count(logged.begin(), logged.end(), false));
    EXPECT_EQ(figures.dropped, missing + (launcher ? 0 : 1))
        << missing << " requests have no line" << (launcher ? "" : ", nor has the launcher");
    return figures;
}

}  // namespace vandrel::test
