// Nothing outside a client's own bytes holds up the others: with downloads
// reading from a disk that answers every open and read late, or clients
// listing a folder of 100,000 names, a prober on fresh connections still has
// the page, a small file and the addresses answered at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a probe may take before it counts as held up. What this catches
// took seconds: a loop waiting for the disk holds every connection it serves.
constexpr auto kProbeBound = 1000ms;
// A probe that gets no answer in this time is given up (and fails the bound).
constexpr auto kProbeGiveUp = 5s;
constexpr auto kProbeEvery = 100ms;
constexpr auto kLoadWindow = 5s;

std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

struct ProbeResults {
    std::mutex mu;
    std::vector<double> millis;  // one per probe, given-up ones as kProbeGiveUp
    std::vector<std::string> failures;

    void Add(const std::string& path, double ms, const std::string& answer) {
        std::lock_guard lock(mu);
        millis.push_back(ms);
        if (answer.rfind("HTTP/1.1 200 ", 0) != 0)
            failures.push_back(path + " after " + std::to_string(static_cast<long>(ms)) +
                               " ms: " + answer.substr(0, 40));
    }
};

// Asks for `path` on a fresh connection every kProbeEvery until `stop`;
// a probe that is late skips the ticks it missed.
void probe(int port, const std::string& path, const std::atomic<bool>& stop, ProbeResults& out) {
    auto next = Clock::now();
    while (!stop) {
        const auto start = Clock::now();
        std::string answer;
        try {
            Connection c(port);
            c.Send(get(path));
            answer = c.ReadAll(std::chrono::duration_cast<std::chrono::milliseconds>(kProbeGiveUp));
        } catch (const std::exception& e) {
            answer = e.what();
        }
        out.Add(path, std::chrono::duration<double, std::milli>(Clock::now() - start).count(), answer);
        while (next <= Clock::now()) next += kProbeEvery;
        std::this_thread::sleep_until(next);
    }
}

struct Summary {
    std::size_t count = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Summary summarize(std::vector<double> v) {
    Summary s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// Runs the three probers for kLoadWindow while `load` threads run, stops all
// and checks every probe: answered 200 and within kProbeBound.
void probeUnderLoad(Server& s, const std::string& smallFile, const std::function<void(const std::atomic<bool>&)>& load,
                    int loaders, const std::string& what) {
    std::atomic<bool> stop{false};
    ProbeResults results;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < loaders; ++i) threads.emplace_back([&] { load(stop); });
        for (const std::string path : {"/", smallFile.c_str(), "/api/getLocalUrls"})
            threads.emplace_back([&, path] { probe(s.Port(), path, stop, results); });
        const auto end = Clock::now() + kLoadWindow;
        while (Clock::now() < end) std::this_thread::sleep_for(50ms);
        stop = true;
    }
    const Summary sum = summarize(results.millis);
    std::cout << what << ": " << sum.count << " probes, p50 " << sum.p50 << " ms, p99 " << sum.p99 << " ms, max "
              << sum.max << " ms\n";
    EXPECT_GE(sum.count, 3u * (kLoadWindow / kProbeEvery) / 2) << "the probers hardly ran";
    EXPECT_TRUE(results.failures.empty())
        << results.failures.size() << " probes failed, first: " << results.failures.front();
    const double bound = std::chrono::duration<double, std::milli>(kProbeBound).count();
    EXPECT_LT(sum.max, bound) << "a probe waited behind the " << what;
    EXPECT_TRUE(s.Alive());
}

std::string writeFile(const fs::path& p, std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    return content;
}

bool mountedOver(const fs::path& mountpoint) { return platform::testing::IsMountPoint(mountpoint.string()); }

// A pass-through file system (tests/support/slow_fs.py) over `source` at
// `mountpoint` whose every open and read waits; unmounted when destroyed.
class SlowMount {
public:
    SlowMount(const fs::path& source, fs::path mountpoint, int delayMs, const fs::path& logDir)
        : mountpoint_(std::move(mountpoint)) {
        platform::testing::ChildLaunch launch;
        launch.program = "/usr/bin/python3";
        launch.argv = {"python3",    VANDREL_SLOW_FS,        source.string(), mountpoint_.string(),
                       "--delay-ms", std::to_string(delayMs)};
        launch.env = platform::testing::EnvironmentEntries();
        launch.stdoutPath = (logDir / "slow_fs.out").string();
        launch.stderrPath = errPath_ = (logDir / "slow_fs.err").string();
        std::error_code ec;
        child_ = platform::testing::Child::Start(launch, ec);
        if (ec) {
            why_ = "cannot start " + launch.program + ": " + ec.message();
            return;
        }
        if (WaitUntil([&] { return mountedOver(mountpoint_) || !child_.Running(); }, 15s) && mountedOver(mountpoint_))
            return;
        std::ifstream err(errPath_);
        why_ = "slow_fs did not mount: " + std::string(std::istreambuf_iterator<char>(err), {});
    }

    ~SlowMount() {
        if (child_.Running()) {
            child_.AskToEnd();  // it unmounts on its way out
            (void)child_.Wait(10s);
        }
        if (mountedOver(mountpoint_)) (void)platform::testing::DetachMount(mountpoint_.string());
    }

    bool Mounted() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

private:
    fs::path mountpoint_;
    std::string errPath_;
    std::string why_;
    platform::testing::Child child_;
};

// Root may run any file that has an execute bit.
bool runnable(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    constexpr auto kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !ec && fs::is_regular_file(st) && (st.permissions() & kAnyExec) != fs::perms::none;
}

std::string skipReason() {
    if (!platform::testing::IsSuperUser()) return "mounting the slow file system needs root";
    // Root may open it whatever its mode.
    if (!fs::exists("/dev/fuse")) return "no /dev/fuse on this host";
    if (!runnable("/usr/bin/fusermount3") && !runnable("/bin/fusermount3")) return "no fusermount3 (Debian: fuse3)";
    if (!runnable("/usr/bin/python3")) return "no /usr/bin/python3 for slow_fs.py (Debian: python3-fusepy)";
    return {};
}

// A client that downloads `path` again and again, reading as fast as the
// server sends, until `stop`; `bytes` counts what arrived.
void downloadLoop(int port, const std::string& path, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& bytes) {
    while (!stop) {
        try {
            Connection c(port);
            c.Send(get(path));
            for (;;) {
                std::size_t n = c.ReadSome(100ms);
                bytes += n;
                if (stop) return;
                if (n == 0 && c.ClosedByPeer(0ms)) break;
            }
        } catch (const std::exception&) {
            if (stop) return;
        }
    }
}

TEST(Stalls, SlowDiskHoldsNoOtherRequest) {
    if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
    Server s;
    const fs::path data = s.DataDir();
    const fs::path source = fs::path(s.BaseDir()) / "slow-source";
    fs::create_directories(source);
    fs::create_directories(data / "slow");
    constexpr int kDownloads = 8;
    for (int i = 0; i < kDownloads; ++i) writeFile(source / ("f" + std::to_string(i) + ".bin"), 8u << 20);
    const std::string large = writeFile(source / "check.bin", 300 << 10);
    const std::string small = writeFile(source / "check-small.bin", 30 << 10);
    writeFile(data / "small.txt", 4096);
    SlowMount mount(source, data / "slow", 200, s.BaseDir());
    if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
    ASSERT_EQ(s.Get("/data/small.txt").status, 200);

    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<int> next{0};
    probeUnderLoad(
        s, "/data/small.txt",
        [&](const std::atomic<bool>& stop) {
            downloadLoop(s.Port(), "/data/slow/f" + std::to_string(next++ % kDownloads) + ".bin", stop, downloaded);
        },
        kDownloads, "downloads from a slow disk");
    // The downloads were served, slowly, all the while.
    EXPECT_GT(downloaded.load(), 1u << 20);

    // What is read on workers arrives whole: a region too large to gather, a
    // range of it, a small file.
    Response r = s.Get("/data/slow/check.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == large) << r.body.size();
    r = s.Get("/data/slow/check.bin", {"Range: bytes=100000-250000"});
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == large.substr(100000, 150001)) << r.body.size();
    r = s.Get("/data/slow/check-small.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == small) << r.body.size();
}

TEST(Stalls, HugeFolderListingHoldsNoOtherRequest) {
    Server s;
    const fs::path data = s.DataDir();
    constexpr int kEntries = 100'000;
    for (int i = 0; i < kEntries; ++i) {
        const fs::path name = data / ("entry-" + std::to_string(i) + ".txt");
        ASSERT_TRUE(std::ofstream(name).is_open()) << name;
    }
    writeFile(data / "small.txt", 4096);
    ASSERT_EQ(s.Get("/data/small.txt").status, 200);

    std::atomic<int> listings{0};
    std::atomic<int> client{0};
    probeUnderLoad(
        s, "/data/small.txt",
        [&](const std::atomic<bool>& stop) {
            // Half the clients ask for the download tree's page, half for the API's listing.
            const std::string path = client++ % 2 == 0 ? "/data/" : "/api/getPageListFile?pageIndex=1&pageSize=10&key=";
            while (!stop) {
                try {
                    Connection c(s.Port());
                    c.Send(get(path));
                    if (c.ReadAll(30s).rfind("HTTP/1.1 200 ", 0) == 0) ++listings;
                } catch (const std::exception&) {}
            }
        },
        4, "listings of 100,000 names");
    EXPECT_GE(listings.load(), 4);
}

}  // namespace
}  // namespace vandrel::test
