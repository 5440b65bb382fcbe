// The Windows program over HTTP, started under wine on loopback. The program
// comes from VANDREL_WINDOWS_EXE; without it every case is skipped. A name
// that does not end in ".exe" is run directly, which checks the suite itself
// against the Linux program where a case does not depend on the host.
//
// Also read: VANDREL_WINDOWS_CMD (the stand-in cmd.exe; default
// tests/windows/cmd.exe of the exe's build) and VANDREL_WINEPREFIX (default
// the wineprefix folder of that build, so wine's set-up happens once).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"
#include "support/unread_output.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

const char kBoundary[] = "wineboundaryQ7p2Zx";
const std::string kPhoto = "\xE7\x85\xA7\xE7\x89\x87-\xE4\xBA\x8C.bin";  // 照片-二.bin
const std::string kPhotoUrl = "%E7%85%A7%E7%89%87-%E4%BA%8C.bin";
const std::string kChineseFolder = "\xE7\xA8\x8B\xE5\xBA\x8F \xE6\x96\x87\xE4\xBB\xB6";  // 程序 文件

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Where the suite's programs are, read once.
struct Target {
    std::string exe;
    std::string standInCmd;
    std::string prefix;
    bool wine = false;

    static const Target& Get() {
        static const Target target = [] {
            Target t;
            t.exe = env("VANDREL_WINDOWS_EXE");
            if (t.exe.empty()) return t;
            t.exe = fs::absolute(t.exe).string();
            t.wine = t.exe.ends_with(".exe");
            // build-win/src/vandrel.exe: the build is two levels up.
            fs::path build = fs::path(t.exe).parent_path().parent_path();
            t.standInCmd = env("VANDREL_WINDOWS_CMD");
            if (t.standInCmd.empty()) t.standInCmd = (build / "tests/windows/cmd.exe").string();
            t.prefix = env("VANDREL_WINEPREFIX");
            if (t.prefix.empty()) t.prefix = (build / "wineprefix").string();
            return t;
        }();
        return target;
    }
    std::vector<std::string> WineEnv() const {
        return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"};
    }
};

// A Unix path as the Windows program sees it (wine's drive Z: is "/").
std::string windowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (auto& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string formFor(const std::string& name, const std::string& content) {
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}
std::string formType() { return std::string("Content-Type: multipart/form-data; boundary=") + kBoundary; }

// Every entry of a directory, hidden ones included.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// Waits until `dir` holds exactly `want`: cleaning up after a cut request may
// finish after the connection is gone.
bool settlesTo(const std::string& dir, const std::set<std::string>& want, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (entries(dir) != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One folder for the whole suite with the stand-in cmd.exe in it, made at
// its first use.
std::optional<std::string>& standInSlot() {
    static std::optional<std::string> dir;
    return dir;
}
std::string standInDir() {
    auto& dir = standInSlot();
    if (!dir) {
        dir = MakeTempDir("vandrel-wine-cmd");
        fs::copy_file(Target::Get().standInCmd, *dir + "/cmd.exe");
    }
    return *dir;
}
std::string recordFile() { return standInDir() + "/args.txt"; }

class WineHttp : public ::testing::Test {
protected:
    void SetUp() override {
        if (Target::Get().exe.empty()) GTEST_SKIP() << "VANDREL_WINDOWS_EXE not set";
    }

    // Options that start the program under test, under wine when it is the
    // Windows one, with the stand-in cmd first on its search path.
    ServerOptions options(std::vector<std::string> args = {}) {
        const Target& t = Target::Get();
        ServerOptions o;
        o.args = std::move(args);
        o.binary = t.exe;
        o.copyBinary = true;
        if (!t.wine) return o;
        o.programName = "vandrel.exe";
        o.wrapper = {"wine"};
        o.extraEnv = t.WineEnv();
        o.extraEnv.push_back("WINEPATH=" + windowsPath(standInDir()));
        o.extraEnv.push_back("VANDREL_ARGS_RECORD=" + windowsPath(recordFile()));
        // A prefix made afresh takes wine about 20 s to set up.
        o.readyTimeout = 120s;
        return o;
    }

    // Under wine a program ended while it starts another leaves that one half
    // made, and the prefix's wine server then never ends: wait until the
    // launcher's cmd has run before a server may be ended.
    static void awaitLauncher(const Server& s) {
        if (!Target::Get().wine) return;
        const std::string url = "[http://localhost:" + std::to_string(s.Port()) + "]\n";
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ReadFile(recordFile()).find(url) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }

    static Response upload(Server& s, const std::string& name, const std::string& content) {
        return s.Request("POST", "/api/uploadFile", {formType()}, formFor(name, content));
    }
};

// The wine server of the prefix must end once the suite's programs are gone:
// nothing of a run may linger on the machine.
class WineServerEnds : public ::testing::Environment {
public:
    void TearDown() override {
        const Target& t = Target::Get();
        if (auto& dir = standInSlot()) {
            std::error_code ec;
            fs::remove_all(*dir, ec);
        }
        if (!t.wine) return;
        auto status = RunCommand({"wineserver", "-w"}, t.WineEnv(), 60s);
        EXPECT_EQ(status, std::optional<int>(0)) << "wineserver -w did not end within 60 s";
    }
};
const auto* const kWineServerEnds = ::testing::AddGlobalTestEnvironment(new WineServerEnds);

// Three neighbouring ports p-1, p, p+1 that were free a moment ago.
int freeTriple() {
    asio::io_context io;
    for (int attempt = 0; attempt < 50; ++attempt) {
        int p = FreePort();
        if (p < 1025 || p > 65533) continue;
        bool all = true;
        for (int q : {p - 1, p + 1}) {
            asio::ip::tcp::acceptor a(io);
            boost::system::error_code ec;
            a.open(asio::ip::tcp::v4(), ec);
            a.bind({asio::ip::address_v4::loopback(), static_cast<unsigned short>(q)}, ec);
            if (ec) all = false;
        }
        if (all) return p;
    }
    throw std::runtime_error("no three free neighbouring ports");
}

TEST_F(WineHttp, PortSearchPassesOverPortsAnotherListenerHolds) {
    // Held by listeners on loopback, as another program on the host would
    // hold them; the program's one dual-stack socket covers IPv4 and IPv6.
    const auto v4 = asio::ip::address(asio::ip::address_v4::loopback());
    const auto v6 = asio::ip::address(asio::ip::address_v6::loopback());
    struct Case {
        std::vector<std::pair<int, asio::ip::address>> held;  // offsets from p
        int chosen;
    } cases[] = {
        {{{0, v4}}, 1},
        {{{0, v4}, {1, v4}}, -1},
        {{{0, v6}}, 1},
    };
    for (const Case& c : cases) {
        const int p = freeTriple();
        asio::io_context io;
        std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> holders;
        for (const auto& [d, address] : c.held) {
            asio::ip::tcp::endpoint at(address, static_cast<unsigned short>(p + d));
            holders.push_back(std::make_unique<asio::ip::tcp::acceptor>(io, at));
        }
        Server s(options({"-port", std::to_string(p)}));
        awaitLauncher(s);
        EXPECT_EQ(s.Port(), p + c.chosen) << "started at " << p << " with " << c.held.size() << " held";
        EXPECT_EQ(s.Get("/api/getPageListFile?pageIndex=1&pageSize=1&key=").status, 200);
    }
}

TEST_F(WineHttp, LauncherPrintsItsLineAndStartsCmdFromTheSearchPath) {
    const bool wine = Target::Get().wine;
    ServerOptions o = options();
    if (wine) {
        // A cmd.exe in the working directory (the fresh folder; the program
        // lies in a folder below it) must never be the one started.
        o.programFolder = "bin";
        o.wrapper = {"sh", "-c", R"(cp "$VANDREL_TRAP_CMD" cmd.exe && exec wine "$0" "$@")"};
        o.extraEnv.push_back("VANDREL_TRAP_CMD=" + standInDir() + "/cmd.exe");
    }
    Server s(o);
    awaitLauncher(s);
    const std::string url = "http://localhost:" + std::to_string(s.Port());
    const std::string command = wine ? "cmd /c start " + url : "xdg-open " + url;
    ASSERT_TRUE(s.WaitStdout("exec commad :[" + command + "]\n")) << s.StdoutText();
    if (!wine) return;

    // The stand-in appends a line per start, its path and then its
    // arguments; other tests' servers add theirs, told apart by the port.
    const std::string want = windowsPath(standInDir()) + "\\cmd.exe [/c][start][" + url + "]\n";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string record;
    while (std::chrono::steady_clock::now() < deadline) {
        record = ReadFile(recordFile());
        if (record.find(want) != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(record.find(want), std::string::npos) << "cmd.exe recorded:\n" << record;
    std::this_thread::sleep_for(500ms);  // time for a second start to show
    record = ReadFile(recordFile());
    std::size_t starts = 0;
    for (std::size_t at = record.find(url + "]"); at != std::string::npos; at = record.find(url + "]", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << record;
}

TEST_F(WineHttp, UploadsListAndDownloadUnderTheirOwnNames) {
    Server s(options());
    awaitLauncher(s);
    std::string binary;
    for (int i = 0; i < 4 * 256; ++i) binary += static_cast<char>(i);
    binary += "\r\n--" + std::string(kBoundary) + "x\r\n\r\n";  // looks like a boundary, is not one
    const struct {
        std::string name, url, content;
    } files[] = {
        {kPhoto, kPhotoUrl, binary},
        {"notes.txt", "notes.txt", "hello\r\nworld\n"},
        {"big.bin", "big.bin", randomBytes(3 << 20, 7)},
        {"empty.txt", "empty.txt", ""},
    };
    for (const auto& f : files) {
        auto r = upload(s, f.name, f.content);
        EXPECT_EQ(r.status, 200) << f.url;
        EXPECT_EQ(r.body, R"({"msg":"upload success"})") << f.url;
    }
    EXPECT_EQ(entries(s.DataDir()), (std::set<std::string>{kPhoto, "notes.txt", "big.bin", "empty.txt"}));
    for (const auto& f : files) {
        EXPECT_TRUE(ReadFile(s.DataDir() + "/" + f.name) == f.content) << "on disk: " << f.url;
        auto r = s.Get("/data/" + f.url);
        EXPECT_EQ(r.status, 200) << f.url;
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(f.content.size())) << f.url;
        EXPECT_TRUE(r.body == f.content) << "downloaded: " << f.url;
    }

    auto all = s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.body.find("\"total\":4"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("{\"FileName\":\"" + kPhoto + "\",\"CreateTime\":"), std::string::npos) << all.body;
    auto found = s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=%E7%85%A7");
    EXPECT_NE(found.body.find("\"total\":1"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find(kPhoto), std::string::npos) << found.body;

    auto tree = s.Get("/data/");
    EXPECT_EQ(tree.status, 200);
    EXPECT_NE(tree.body.find("<a href=\"" + kPhotoUrl + "\">" + kPhoto + "</a>\n"), std::string::npos) << tree.body;
}

TEST_F(WineHttp, CutUploadLeavesNoFileAndKeepsTheOldOne) {
    Server s(options());
    awaitLauncher(s);
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    for (const std::string name : {"keep.bin", "new.bin"}) {
        std::string body = formFor(name, randomBytes(4 << 20, 3));
        std::string head = "POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\n" + formType() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        {
            Connection c = s.Connect();
            c.Send(head);
            c.Send(std::string_view(body).substr(0, body.size() / 2));
            // Let the server take in what came, then go away mid-body.
            std::this_thread::sleep_for(500ms);
        }
        EXPECT_TRUE(settlesTo(s.DataDir(), {"keep.bin"})) << name;
        EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content") << name;
    }
    EXPECT_EQ(s.Get("/data/keep.bin").body, "old content");
    EXPECT_TRUE(s.Alive());
}

// Ended mid-upload where no clean-up of its own runs (the console closed,
// the process killed): the host removes the hidden staged file with it.
TEST_F(WineHttp, ProgramEndedMidUploadLeavesNoFile) {
    Server s(options());
    awaitLauncher(s);
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    std::string body = formFor("keep.bin", randomBytes(4 << 20, 5));
    Connection c = s.Connect();
    c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\n" + formType() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    c.Send(std::string_view(body).substr(0, body.size() / 2));
    if (Target::Get().wine) {
        // The staged file shows on disk, and grows once the body streams into it.
        auto streaming = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(s.DataDir(), ec))
                if (e.path().filename() != "keep.bin" && e.file_size(ec) > 0) return true;
            return false;
        };
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!streaming() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(streaming()) << "no staged file took the body";
    } else {
        std::this_thread::sleep_for(500ms);
    }
    s.Kill();
    ASSERT_TRUE(s.WaitExit().has_value());
    EXPECT_TRUE(settlesTo(s.DataDir(), {"keep.bin"}));
    EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content");
}

TEST_F(WineHttp, UploadOverAFileBeingDownloaded) {
    Server s(options());
    awaitLauncher(s);
    const std::string old = randomBytes(8 << 20, 11), fresh = "fresh content";
    WriteFile(s.DataDir() + "/shared.bin", old);
    Connection reader = s.Connect();
    reader.Send("GET /data/shared.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(300ms);  // the file is open and the transfer under way

    auto r = upload(s, "shared.bin", fresh);
    // Replaced, or refused whole; never a mix.
    if (r.status == 200) {
        EXPECT_EQ(ReadFile(s.DataDir() + "/shared.bin"), fresh);
    } else {
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_TRUE(ReadFile(s.DataDir() + "/shared.bin") == old);
    }
    EXPECT_EQ(entries(s.DataDir()), std::set<std::string>{"shared.bin"});
    auto first = reader.ReadResponse();
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == old) << "the download in progress got " << first.body.size()
                                   << " bytes of changed content";
}

TEST_F(WineHttp, RangesAndConditionalRequests) {
    Server s(options());
    awaitLauncher(s);
    const std::string data = s.DataDir();
    WriteFile(data + "/ten.txt", "0123456789");
    // Past 4 GiB without using the disk: only the two marks are written.
    const std::int64_t huge = (std::int64_t{5} << 30);
    {
        std::ofstream out(data + "/huge.bin", std::ios::binary);
        out.seekp((std::int64_t{1} << 32) + 1);
        out << "mark";
    }
    fs::resize_file(data + "/huge.bin", static_cast<std::uintmax_t>(huge - 4));
    std::ofstream(data + "/huge.bin", std::ios::binary | std::ios::app) << "tail";
    ASSERT_EQ(fs::file_size(data + "/huge.bin"), static_cast<std::uintmax_t>(huge));

    const std::string size = std::to_string(huge);
    struct Case {
        std::string path, range;
        int status;
        std::string contentRange, body;
    } cases[] = {
        {"/data/ten.txt", "bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"/data/ten.txt", "bytes=-3", 206, "bytes 7-9/10", "789"},
        {"/data/ten.txt", "bytes=7-", 206, "bytes 7-9/10", "789"},
        {"/data/ten.txt", "bytes=20-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"/data/ten.txt", "pages=1-2", 416, "", "invalid range\n"},
        {"/data/huge.bin", "bytes=4294967297-4294967300", 206, "bytes 4294967297-4294967300/" + size, "mark"},
        {"/data/huge.bin", "bytes=-4", 206,
         "bytes " + std::to_string(huge - 4) + "-" + std::to_string(huge - 1) + "/" + size, "tail"},
    };
    for (const Case& c : cases) {
        auto r = s.Get(c.path, {"Range: " + c.range});
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.range;
        EXPECT_EQ(r.Header("Content-Range").value_or(""), c.contentRange) << c.path << " " << c.range;
        EXPECT_EQ(r.body, c.body) << c.path << " " << c.range;
    }
    auto head = s.Request("HEAD", "/data/huge.bin");
    EXPECT_EQ(head.Header("Content-Length"), size);

    // A modification time set on the host comes back as the same date.
    using namespace std::chrono;
    const auto stamp = sys_days(2021y / March / 4) + 5h + 6min + 7s;
    fs::last_write_time(data + "/ten.txt", file_clock::from_sys(stamp));
    const std::string lastModified = "Thu, 04 Mar 2021 05:06:07 GMT", earlier = "Thu, 04 Mar 2021 05:06:06 GMT";
    auto plain = s.Get("/data/ten.txt");
    EXPECT_EQ(plain.Header("Last-Modified"), lastModified);
    struct Conditional {
        std::vector<std::string> headers;
        int status;
    } conditionals[] = {
        {{"If-Modified-Since: " + lastModified}, 304},
        {{"If-Modified-Since: " + earlier}, 200},
        {{"If-Unmodified-Since: " + earlier}, 412},
        {{"If-Unmodified-Since: " + lastModified}, 200},
        {{"Range: bytes=0-0", "If-Range: " + lastModified}, 206},
        {{"Range: bytes=0-0", "If-Range: " + earlier}, 200},
    };
    for (const auto& c : conditionals) {
        auto r = s.Get("/data/ten.txt", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers.back();
    }
}

TEST_F(WineHttp, DeleteRemovesOnlyWhatItNames) {
    Server s(options());
    awaitLauncher(s);
    const std::string data = s.DataDir();
    WriteFile(data + "/" + kPhoto, "photo");
    WriteFile(data + "/locked.txt", "read-only");
    fs::permissions(data + "/locked.txt", fs::perms::owner_read);  // the read-only mark on Windows
    fs::create_directory(data + "/empty");
    fs::create_directory(data + "/full");
    WriteFile(data + "/full/x.txt", "x");
    struct Case {
        std::string query;
        int status;
        std::string body;
    } cases[] = {
        {"fileName=" + kPhotoUrl, 200, R"({"msg":"delete success"})"},
        {"fileName=" + kPhotoUrl, 500, ""},
        {"fileName=locked.txt", 200, R"({"msg":"delete success"})"},
        {"fileName=empty", 200, R"({"msg":"delete success"})"},
        {"fileName=full", 500, ""},
        {"fileName=", 500, ""},
    };
    for (const Case& c : cases) {
        auto r = s.Request("DELETE", "/api/deleteFile?" + c.query);
        EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.query;
        }
    }
    EXPECT_EQ(entries(data), std::set<std::string>{"full"});
    EXPECT_EQ(ReadFile(data + "/full/x.txt"), "x");
    EXPECT_NE(s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=").body.find("\"total\":1"), std::string::npos);
}

TEST_F(WineHttp, DownloadTreeRefusesDeviceNamesAndStreams) {
    Server s(options());
    awaitLauncher(s);
    const std::string data = s.DataDir();
    fs::create_directory(data + "/sub");
    // Files of these names on the disk: on Linux they are plain files and
    // are served; on Windows the names reach devices and are refused.
    const std::vector<std::string> devices = {"CON",  "con",   "nul.txt", "NUL",     "COM1",        "com9.log",
                                              "LPT1", "Aux.c", "PRN",     "sub/CON", "sub/lpt3.txt"};
    for (const auto& name : devices) WriteFile(data + "/" + name, name);
    for (const char* name : {"a.txt", "CONSOLE.txt", "com10", "nul-not.txt", "a:b"}) WriteFile(data + "/" + name, name);

    for (const auto& name : devices) {
        auto r = s.Get("/data/" + name);
        if (Target::Get().wine) {
            EXPECT_EQ(r.status, 404) << name;
            EXPECT_EQ(r.body, "") << name;
            EXPECT_FALSE(r.Header("Content-Type")) << name;
        } else {
            EXPECT_EQ(r.status, 200) << name;
        }
    }
    // A ":" would name another stream of a file on Windows, a "\" another
    // folder; refused on every host.
    for (const char* path : {"/data/a.txt::$DATA", "/data/a.txt:x", "/data/a%3Ab", "/data/a:b", "/data/..%5Ca.txt",
                             "/data/sub%5C..%5Ca.txt"}) {
        auto r = s.Get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_FALSE(r.Header("Content-Type")) << path;
    }
    // Names that only look like devices are served.
    for (const char* name : {"a.txt", "CONSOLE.txt", "com10", "nul-not.txt"}) {
        auto r = s.Get(std::string("/data/") + name);
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.body, name) << name;
    }
    EXPECT_TRUE(s.Alive());
}

TEST_F(WineHttp, DataDirectoryInAProgramFolderWithAChineseName) {
    ServerOptions o = options();
    o.programFolder = kChineseFolder;
    Server s(o);
    awaitLauncher(s);
    EXPECT_TRUE(fs::is_directory(s.DataDir())) << s.DataDir();
    auto r = upload(s, kPhoto, "in the folder");
    EXPECT_EQ(r.body, R"({"msg":"upload success"})");
    EXPECT_EQ(ReadFile(s.DataDir() + "/" + kPhoto), "in the folder");
    EXPECT_EQ(s.Get("/data/" + kPhotoUrl).body, "in the folder");
    const std::string program = Target::Get().wine ? "vandrel.exe" : "vandrel";
    EXPECT_EQ(entries(s.ProgramDir()), (std::set<std::string>{"data", program}));
}

TEST_F(WineHttp, ServingGoesOnWhileNobodyReadsStandardOutput) {
    // Wine's pipes block a writer as Windows' do, as a console in selection
    // mode does.
    ServerOptions o = options({"-port", std::to_string(FreePort())});
    o.stdoutPipe = true;
    Server s(o);
    const std::string url = "http://localhost:" + std::to_string(s.Port());
    const std::string command = Target::Get().wine ? "cmd /c start " + url : "xdg-open " + url;
    auto figures = ExpectServingWhileOutputIsUnread(s, 3000, "exec commad :[" + command + "]");
    EXPECT_TRUE(s.Alive());
    RecordProperty("slowest_request_us", static_cast<int>(figures.slowest.count()));
    RecordProperty("dropped_lines", static_cast<int>(figures.dropped));
    awaitLauncher(s);
}

}  // namespace
}  // namespace vandrel::test
