// The real program over HTTP on loopback, one suite for every kind of program:
//   native    this build's program;
//   windows   the Windows program VANDREL_WINDOWS_EXE under wine, with
//             VANDREL_WINDOWS_CMD (the stand-in cmd.exe; default
//             tests/windows/cmd.exe of the exe's build) first on its search
//             path and VANDREL_WINEPREFIX (default the wineprefix folder of
//             that build, so wine's set-up happens once);
//   emulated  a Linux program for another CPU, VANDREL_EMULATED_PROGRAM,
//             started through VANDREL_EMULATOR, words split at spaces (for
//             example "qemu-aarch64-static -L /usr/aarch64-linux-gnu").
// VANDREL_REMOTE_KIND names the kind; without it, the kind whose program is
// named, else native. A kind without its program skips every case, and a case
// a kind cannot run is skipped with the reason.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/staged_file.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

const Form kForm("remoteboundaryQ7p2Zx");
const std::string kPhoto = "\xE7\x85\xA7\xE7\x89\x87-\xE4\xBA\x8C.bin";  // 照片-二.bin
const std::string kPhotoUrl = "%E7%85%A7%E7%89%87-%E4%BA%8C.bin";
const std::string kChineseFolder = "\xE7\xA8\x8B\xE5\xBA\x8F \xE6\x96\x87\xE4\xBB\xB6";  // 程序 文件

// The program under test and how it is started, read once.
struct Kind {
    std::string name;
    std::string skip;                  // why every case is skipped; empty when the program is there
    std::string program;               // empty: this build's
    std::vector<std::string> wrapper;  // what it is started through
    bool windows = false;              // the Windows program, under wine
    std::string standInCmd, prefix;    // windows only
    std::chrono::milliseconds readyTimeout = 20s;

    static const Kind& Get() {
        static const Kind kind = read();
        return kind;
    }
    std::vector<std::string> WineEnv() const {
        return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"};
    }

private:
    static Kind read() {
        Kind k;
        k.name = EnvValue("VANDREL_REMOTE_KIND");
        if (k.name.empty()) {
            k.name = !EnvValue("VANDREL_WINDOWS_EXE").empty()        ? "windows"
                     : !EnvValue("VANDREL_EMULATED_PROGRAM").empty() ? "emulated"
                                                                     : "native";
        }
        if (k.name == "windows") {
            k.windows = true;
            k.program = EnvValue("VANDREL_WINDOWS_EXE");
            if (k.program.empty()) {
                k.skip = "VANDREL_WINDOWS_EXE not set";
                return k;
            }
            k.program = fs::absolute(k.program).string();
            k.wrapper = {"wine"};
            // build-win/src/vandrel.exe: the build is two levels up.
            const fs::path build = fs::path(k.program).parent_path().parent_path();
            k.standInCmd = EnvValue("VANDREL_WINDOWS_CMD");
            if (k.standInCmd.empty()) k.standInCmd = (build / "tests/windows/cmd.exe").string();
            k.prefix = EnvValue("VANDREL_WINEPREFIX");
            if (k.prefix.empty()) k.prefix = (build / "wineprefix").string();
            // A prefix made afresh takes wine about 20 s to set up.
            k.readyTimeout = 120s;
        } else if (k.name == "emulated") {
            k.program = EnvValue("VANDREL_EMULATED_PROGRAM");
            if (k.program.empty()) {
                k.skip = "VANDREL_EMULATED_PROGRAM not set";
                return k;
            }
            k.program = fs::absolute(k.program).string();
            std::istringstream words(EnvValue("VANDREL_EMULATOR"));
            for (std::string w; words >> w;) k.wrapper.push_back(w);
            // An emulated start on a busy machine is slow.
            k.readyTimeout = 60s;
        } else if (k.name != "native") {
            k.skip = "VANDREL_REMOTE_KIND is \"" + k.name + "\", not native, windows or emulated";
        }
        return k;
    }
};

// A Unix path as the Windows program sees it (wine's drive Z: is "/").
std::string windowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (auto& c : out)
        if (c == '/') c = '\\';
    return out;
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
        fs::copy_file(Kind::Get().standInCmd, *dir + "/cmd.exe");
    }
    return *dir;
}
std::string recordFile() { return standInDir() + "/args.txt"; }

// The wine server of the prefix must end once the suite's programs are gone:
// nothing of a run may linger on the machine.
class WineServerEnds : public ::testing::Environment {
public:
    void TearDown() override {
        if (auto& dir = standInSlot()) {
            std::error_code ec;
            fs::remove_all(*dir, ec);
        }
        const Kind& k = Kind::Get();
        if (!k.windows || !k.skip.empty()) return;
        auto status = RunCommand({"wineserver", "-w"}, k.WineEnv(), 60s);
        EXPECT_EQ(status, std::optional<int>(0)) << "wineserver -w did not end within 60 s";
    }
};
const auto* const kWineServerEnds = ::testing::AddGlobalTestEnvironment(new WineServerEnds);

// True once a file the server holds open in `dir`, other than `existing`, has
// taken some bytes: the staged file of an upload under way. It shows in the
// folder on Windows; on Linux it has no name, and shows among the process's
// descriptors.
bool stagedFileHasData(const Server& s, const std::string& existing) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.DataDir(), ec))
        if (e.path().filename() != existing && e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
    const std::string data = fs::weakly_canonical(s.DataDir(), ec).string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(s.Pid()) + "/fd", ec)) {
        std::error_code linkEc;
        const std::string target = fs::read_symlink(e.path(), linkEc).string();
        if (linkEc || !target.starts_with(data) || target == data + existing) continue;
        if (fs::file_size(e.path(), linkEc) > 0 && !linkEc) return true;
    }
    return false;
}

class RemoteProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Kind::Get().skip.empty()) GTEST_SKIP() << Kind::Get().skip;
    }

    // Options that start the program under test, under wine when it is the
    // Windows one, with the stand-in cmd first on its search path.
    static ServerOptions options(std::vector<std::string> args = {}) {
        const Kind& k = Kind::Get();
        ServerOptions o;
        o.args = std::move(args);
        o.binary = k.program;
        o.copyBinary = true;
        o.wrapper = k.wrapper;
        o.readyTimeout = k.readyTimeout;
        if (!k.windows) return o;
        o.programName = "vandrel.exe";
        o.extraEnv = k.WineEnv();
        o.extraEnv.push_back("WINEPATH=" + windowsPath(standInDir()));
        o.extraEnv.push_back("VANDREL_ARGS_RECORD=" + windowsPath(recordFile()));
        return o;
    }

    // Under wine a program ended while it starts another leaves that one half
    // made, and the prefix's wine server then never ends: wait until the
    // launcher's cmd has run before a server may be ended.
    static void awaitLauncher(const Server& s) {
        if (!Kind::Get().windows) return;
        const std::string url = "[http://localhost:" + std::to_string(s.Port()) + "]\n";
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(recordFile()).find(url) != std::string::npos; }, 20s))
            << "the stand-in cmd.exe never recorded " << url;
    }

    static Response upload(Server& s, const std::string& name, const std::string& content) {
        return s.Request("POST", "/api/uploadFile", {kForm.Header()}, kForm.Upload(name, content));
    }

    // Sends the head and half the body of an upload of `name`, then waits
    // until the server has put some of it in a staged file.
    static void sendHalfAnUpload(Server& s, Connection& c, const std::string& name, unsigned seed,
                                 const std::string& existing) {
        const std::string body = kForm.Upload(name, RandomBytes(4 << 20, seed));
        c.Send("POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kForm.Header() +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        c.Send(std::string_view(body).substr(0, body.size() / 2));
        EXPECT_TRUE(WaitUntil([&] { return stagedFileHasData(s, existing); }, 20s)) << "no staged file took the body";
    }
};

TEST_F(RemoteProgram, StartsLaunchesTheBrowserAndServesThePage) {
    Server s(options());
    awaitLauncher(s);
    const std::string url = "http://localhost:" + std::to_string(s.Port());
    const std::string command = Kind::Get().windows ? "cmd /c start " + url : "xdg-open " + url;
    EXPECT_TRUE(s.WaitStdout("exec commad :[" + command + "]\n", 20s)) << s.StdoutText();
    auto page = s.Get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type").value_or("").rfind("text/html", 0), 0u);
    EXPECT_NE(page.body.find("<"), std::string::npos);
    auto urls = s.Get("/api/getLocalUrls");
    EXPECT_EQ(urls.status, 200);
    EXPECT_NE(urls.body.find(std::to_string(s.Port())), std::string::npos) << urls.body;
    EXPECT_TRUE(fs::is_directory(s.DataDir()));
}

TEST_F(RemoteProgram, LauncherStartsCmdFromTheSearchPathOnce) {
    if (!Kind::Get().windows) GTEST_SKIP() << "only the Windows program starts cmd.exe";
    // A cmd.exe in the working directory (the fresh folder; the program lies
    // in a folder below it) must never be the one started.
    ServerOptions o = options();
    o.programFolder = "bin";
    o.wrapper = {"sh", "-c", R"(cp "$VANDREL_TRAP_CMD" cmd.exe && exec wine "$0" "$@")"};
    o.extraEnv.push_back("VANDREL_TRAP_CMD=" + standInDir() + "/cmd.exe");
    Server s(o);
    awaitLauncher(s);
    const std::string url = "http://localhost:" + std::to_string(s.Port());
    ASSERT_TRUE(s.WaitStdout("exec commad :[cmd /c start " + url + "]\n")) << s.StdoutText();

    // The stand-in appends a line per start, its path and then its
    // arguments; other tests' servers add theirs, told apart by the port.
    const std::string want = windowsPath(standInDir()) + "\\cmd.exe [/c][start][" + url + "]\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(recordFile()).find(want) != std::string::npos; }, 20s))
        << "cmd.exe recorded:\n"
        << ReadFile(recordFile());
    // Once the program and everything it started under the prefix have
    // ended, a second start would have shown.
    s.Kill();
    ASSERT_TRUE(s.WaitExit().has_value());
    EXPECT_EQ(RunCommand({"wineserver", "-w"}, Kind::Get().WineEnv(), 60s), std::optional<int>(0));
    const std::string record = ReadFile(recordFile());
    std::size_t starts = 0;
    for (std::size_t at = record.find(url + "]"); at != std::string::npos; at = record.find(url + "]", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << record;
}

// Each file goes up, is listed and found, comes back whole under its own
// name, and goes away when deleted.
TEST_F(RemoteProgram, UploadsListDownloadsAndDeletes) {
    Server s(options());
    awaitLauncher(s);
    std::string binary;
    for (int i = 0; i < 4 * 256; ++i) binary += static_cast<char>(i);
    binary += "\r\n--" + kForm.Boundary() + "x\r\n\r\n";  // looks like a boundary, is not one
    const struct {
        std::string name, url, content;
    } files[] = {
        {kPhoto, kPhotoUrl, binary},
        {"notes.txt", "notes.txt", "hello\r\nworld\n"},
        {"big.bin", "big.bin", RandomBytes(3 << 20, 7)},
        {"empty.txt", "empty.txt", ""},
    };
    for (const auto& f : files) {
        auto r = upload(s, f.name, f.content);
        EXPECT_EQ(r.status, 200) << f.url;
        EXPECT_EQ(r.body, R"({"msg":"upload success"})") << f.url;
    }
    EXPECT_EQ(Entries(s.DataDir()), (std::set<std::string>{kPhoto, "notes.txt", "big.bin", "empty.txt"}));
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

    auto del = s.Request("DELETE", "/api/deleteFile?fileName=" + kPhotoUrl);
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(del.body, R"({"msg":"delete success"})");
    EXPECT_EQ(Entries(s.DataDir()), (std::set<std::string>{"notes.txt", "big.bin", "empty.txt"}));
    EXPECT_EQ(s.Get("/data/" + kPhotoUrl).status, 404);
    EXPECT_NE(s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=").body.find("\"total\":3"), std::string::npos);
}

TEST_F(RemoteProgram, CutUploadLeavesNoFileAndKeepsTheOldOne) {
    Server s(options());
    awaitLauncher(s);
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    for (const std::string name : {"keep.bin", "new.bin"}) {
        {
            Connection c = s.Connect();
            sendHalfAnUpload(s, c, name, 3, "keep.bin");
        }  // the client goes away mid-body
        // Cleaning up after a cut request may finish after the connection is gone.
        EXPECT_TRUE(WaitUntil([&] { return Entries(s.DataDir()) == std::set<std::string>{"keep.bin"}; }, 20s)) << name;
        EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content") << name;
    }
    EXPECT_EQ(s.Get("/data/keep.bin").body, "old content");
    EXPECT_TRUE(s.Alive());
}

// Ended mid-upload where no clean-up of its own runs (the console closed,
// the process killed): the host removes the staged file with it.
TEST_F(RemoteProgram, ProgramEndedMidUploadLeavesNoFile) {
    // Only an unnamed staged file (Linux) or one marked for deletion (Windows)
    // goes with a killed program; a file under a hidden name stays.
    if (!Kind::Get().windows && Kind::Get().name == "native" && !platform::StagedFile::CanBeUnnamed())
        GTEST_SKIP() << "this build's staged files take a hidden name, which a killed program cannot remove";
    Server s(options());
    awaitLauncher(s);
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    Connection c = s.Connect();
    sendHalfAnUpload(s, c, "keep.bin", 5, "keep.bin");
    s.Kill();
    ASSERT_TRUE(s.WaitExit().has_value());
    EXPECT_TRUE(WaitUntil([&] { return Entries(s.DataDir()) == std::set<std::string>{"keep.bin"}; }, 20s))
        << "left: " << Entries(s.DataDir()).size() << " entries";
    EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content");
}

TEST_F(RemoteProgram, UploadOverAFileBeingDownloaded) {
    Server s(options());
    awaitLauncher(s);
    const std::string old = RandomBytes(8 << 20, 11), fresh = "fresh content";
    WriteFile(s.DataDir() + "/shared.bin", old);
    Connection reader = s.Connect();
    reader.Send("GET /data/shared.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The first bytes came: the file is open and the transfer under way.
    ASSERT_GT(reader.ReadSome(), 0u);

    auto r = upload(s, "shared.bin", fresh);
    // Replaced, or refused whole; never a mix.
    if (r.status == 200) {
        EXPECT_EQ(ReadFile(s.DataDir() + "/shared.bin"), fresh);
    } else {
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_TRUE(ReadFile(s.DataDir() + "/shared.bin") == old);
    }
    EXPECT_EQ(Entries(s.DataDir()), std::set<std::string>{"shared.bin"});
    auto first = reader.ReadResponse();
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == old) << "the download in progress got " << first.body.size()
                                   << " bytes of changed content";
}

// Offsets past 4 GiB matter most to the 32-bit programs, and a date set on
// the host must come back the same through the program's clock and time
// conversions (emulated, or Windows').
TEST_F(RemoteProgram, RangesAndConditionalRequests) {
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
    EXPECT_EQ(s.Request("HEAD", "/data/huge.bin").Header("Content-Length"), size);

    using namespace std::chrono;
    const auto stamp = sys_days(2021y / March / 4) + 5h + 6min + 7s;
    fs::last_write_time(data + "/ten.txt", file_clock::from_sys(stamp));
    const std::string lastModified = "Thu, 04 Mar 2021 05:06:07 GMT", earlier = "Thu, 04 Mar 2021 05:06:06 GMT";
    EXPECT_EQ(s.Get("/data/ten.txt").Header("Last-Modified"), lastModified);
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

TEST_F(RemoteProgram, DeleteRemovesOnlyWhatItNames) {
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
    EXPECT_EQ(Entries(data), std::set<std::string>{"full"});
    EXPECT_EQ(ReadFile(data + "/full/x.txt"), "x");
    EXPECT_NE(s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=").body.find("\"total\":1"), std::string::npos);
}

TEST_F(RemoteProgram, DownloadTreeRefusesDeviceNamesAndStreams) {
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
        if (Kind::Get().windows) {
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

TEST_F(RemoteProgram, DataDirectoryInAProgramFolderWithAChineseName) {
    ServerOptions o = options();
    o.programFolder = kChineseFolder;
    Server s(o);
    awaitLauncher(s);
    EXPECT_TRUE(fs::is_directory(s.DataDir())) << s.DataDir();
    auto r = upload(s, kPhoto, "in the folder");
    EXPECT_EQ(r.body, R"({"msg":"upload success"})");
    EXPECT_EQ(ReadFile(s.DataDir() + "/" + kPhoto), "in the folder");
    EXPECT_EQ(s.Get("/data/" + kPhotoUrl).body, "in the folder");
    const std::string program = Kind::Get().windows ? "vandrel.exe" : "vandrel";
    EXPECT_EQ(Entries(s.ProgramDir()), (std::set<std::string>{"data", program}));
}

// Three neighbouring ports p-1, p, p+1 that were free a moment ago. Taken
// below the host's range for outgoing connections: there, on a busy host,
// the neighbours of a free port are mostly still held by connections that
// closed a moment ago (TIME_WAIT), which some hosts' listeners may not share.
int freeTriple() {
    asio::io_context io;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> below(10001, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int p = below(pick);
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

TEST_F(RemoteProgram, PortSearchPassesOverPortsAnotherListenerHolds) {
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

// A standard output that nobody reads: every request is still answered, and
// once the pipe is read it shows whole access-log lines and one line that
// counts those dropped in between. Wine's pipes block a writer as Windows'
// do, as a console in selection mode does.
struct UnreadOutputFigures {
    std::chrono::microseconds slowest{0};
    std::size_t dropped = 0;
};

// Sends `requests` requests one after another, each on a fresh connection;
// `launcherLine` is the launcher's line the program prints.
UnreadOutputFigures expectServingWhileOutputIsUnread(Server& s, int requests, const std::string& launcherLine) {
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

TEST_F(RemoteProgram, ServingGoesOnWhileNobodyReadsStandardOutput) {
    ServerOptions o = options({"-port", std::to_string(FreePort())});
    o.stdoutPipe = true;
    Server s(o);
    const std::string url = "http://localhost:" + std::to_string(s.Port());
    const std::string command = Kind::Get().windows ? "cmd /c start " + url : "xdg-open " + url;
    auto figures = expectServingWhileOutputIsUnread(s, 3000, "exec commad :[" + command + "]");
    EXPECT_TRUE(s.Alive());
    RecordProperty("slowest_request_us", static_cast<int>(figures.slowest.count()));
    RecordProperty("dropped_lines", static_cast<int>(figures.dropped));
    awaitLauncher(s);
}

}  // namespace
}  // namespace vandrel::test
