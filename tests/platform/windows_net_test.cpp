// The Windows host layer's sockets, process start, console and interfaces,
// run under the host (or wine) itself.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/console.hpp"
#include "platform/handles.hpp"
#include "platform/net_addresses.hpp"
#include "platform/port.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

// u8string gives UTF-8 whatever the host's code page, where string() would go through the ANSI
// code page and could lose the Chinese characters. The copy by iterators works for char and
// char8_t alike.
std::string utf8(const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A fresh directory, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        // The process id keeps parallel runs apart and the counter keeps apart directories of one
        // run: two TempDirs in one test end in "-1" and "-2".
        static int n = 0;
        path_ = fs::temp_directory_path() /
                fs::u8path("vandrel-winnet-测试-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing; a directory that can't be
        // removed is left behind silently.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }
    std::string Utf8() const { return utf8(path_); }
    void Touch(const std::string& name) const { std::ofstream(path_ / fs::u8path(name)) << "x"; }

private:
    fs::path path_;
};

int optionOf(NativeSocket sock, int name) {
    // Starts at a value neither option check expects, so a failed getsockopt can't pass for an
    // option that is 0 or 1.
    int v = -1;
    int len = sizeof v;
    EXPECT_EQ(getsockopt(sock, SOL_SOCKET, name, reinterpret_cast<char*>(&v), &len), 0);
    return v;
}

// Listens on a port the host picks, so the tests never collide with a port in use.
SocketHandle listenOnSomePort(std::uint16_t& port) {
    std::error_code ec;
    SocketHandle fd = ListenAllAddresses(0, 4, ec);
    EXPECT_TRUE(fd.IsOpen()) << ec.message();
    // Large enough for either family; the family the host reports then decides where the port is
    // read. If the listen failed, the zeroed address yields port 0, so callers check IsOpen first.
    sockaddr_storage a{};
    int len = sizeof a;
    getsockname(fd.Native(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return fd;
}

// True once the host completes the handshake. The listener need not call accept, since its backlog
// takes the connection. The address must be numeric, and its form picks the family: "::1" can't
// fall back to IPv4.
bool connects(const char* host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &res) != 0) return false;
    SOCKET s = socket(res->ai_family, SOCK_STREAM, IPPROTO_TCP);
    bool ok = s != INVALID_SOCKET && connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0;
    if (s != INVALID_SOCKET) closesocket(s);
    freeaddrinfo(res);
    return ok;
}

TEST(WindowsListenerTest, ClaimsItsPortExclusivelyAndNeverShares) {
    std::uint16_t port = 0;
    SocketHandle held = listenOnSomePort(port);
    ASSERT_TRUE(held.IsOpen());
    // On Windows SO_REUSEADDR lets a second socket bind a port that is in use, so the listener
    // must have the exclusive option on and this one off.
    EXPECT_EQ(optionOf(held.Native(), SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(optionOf(held.Native(), SO_REUSEADDR), 0);

    std::error_code ec;
    EXPECT_FALSE(ListenAllAddresses(port, 4, ec).IsOpen());
    EXPECT_TRUE(ec);

    // A socket prepared as the engine's acceptor is: the same choice.
    SocketHandle s(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(s.IsOpen());
    EXPECT_FALSE(PrepareListener(s.Native()));
    EXPECT_EQ(optionOf(s.Native(), SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(optionOf(s.Native(), SO_REUSEADDR), 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    // The port is still held by the first listener here, so the bind must fail although this
    // socket was prepared the same way.
    EXPECT_NE(bind(s.Native(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    (void)s.Close();

    (void)held.Close();
    SocketHandle again = ListenAllAddresses(port, 4, ec);
    EXPECT_TRUE(again.IsOpen()) << "a closed listener frees its port: " << ec.message();
}

TEST(WindowsListenerTest, OneSocketTakesIpv4AndIpv6) {
    std::uint16_t port = 0;
    SocketHandle fd = listenOnSomePort(port);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_TRUE(connects("127.0.0.1", port));
    EXPECT_TRUE(connects("::1", port));
}

// Sets a variable for the length of a scope. The name is kept as a pointer, not copied, so it must
// outlive the object; the tests pass literals.
class EnvVar {
public:
    EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buf[32768];
        // On success the count leaves out the terminator. Zero means there is no text to save, and
        // a count of the buffer size or more means it didn't fit.
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 && n < 32768) saved_ = std::wstring(buf, n);
        SetEnvironmentVariableW(name, value);
    }
    // A null value removes the variable, which is how one that had nothing saved is put back.
    ~EnvVar() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

TEST(WindowsLookPathTest, FindsTheSearchPathsExecutablesAndNeverTheWorkingDirectory) {
    TempDir bin, cwd;
    bin.Touch("tool.CMD");
    bin.Touch("app.EXE");
    bin.Touch("notes.txt");
    fs::create_directories(bin.Path() / "dir.EXE");  // a directory is no program
    cwd.Touch("tool.EXE");
    cwd.Touch("only.EXE");
    // Fixes the order in which extensions are tried, so the results don't depend on the machine's
    // own setting.
    EnvVar pathExt(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
    const fs::path saved = fs::current_path();
    fs::current_path(cwd.Path());
    // The first three entries are a dot, an empty one and a relative one, which could all lead to
    // the working directory. Only the last is absolute, and its quotes must be stripped before
    // use.
    const std::string path = ".;;relative;\"" + bin.Utf8() + "\"";

    std::error_code ec;
    // ".EXE" comes before ".CMD", but the working directory's tool.EXE is not a candidate.
    EXPECT_EQ(fs::u8path(LookPath("tool", path, ec)), bin.Path() / "tool.CMD");
    EXPECT_EQ(fs::u8path(LookPath("app", path, ec)), bin.Path() / "app.EXE");
    // A name that already has a listed extension is taken as written: the result keeps the
    // caller's "app.exe" although the file on disk is "app.EXE".
    EXPECT_EQ(fs::u8path(LookPath("app.exe", path, ec)), bin.Path() / "app.exe");
    EXPECT_FALSE(ec);
    // The "only" names exist just in the working directory, the "notes" ones have no listed
    // extension, and "dir" matches only a directory.
    for (const char* name : {"only", "only.EXE", ".\\only.EXE", "notes.txt", "notes", "dir", "missing"}) {
        EXPECT_EQ(LookPath(name, path, ec), "") << name;
        EXPECT_TRUE(ec) << name;
    }
    // A full path needs no search path, but the extensions are still tried: "only" becomes
    // "only.EXE".
    EXPECT_EQ(fs::u8path(LookPath(utf8(cwd.Path() / "only"), "", ec)), cwd.Path() / "only.EXE");
    // Must come before the TempDirs are destroyed, as Windows won't remove a directory that is a
    // process's current one.
    fs::current_path(saved);
}

TEST(WindowsEnvironmentTest, ValuesCrossAsUtf8) {
    EnvVar v(L"VANDREL_WINNET_TEST", L"C:\\照片;D:\\x");
    EXPECT_EQ(EnvironmentValue("VANDREL_WINNET_TEST"), std::optional<std::string>("C:\\照片;D:\\x"));
    // An unset variable is told apart from an empty string.
    EXPECT_EQ(EnvironmentValue("VANDREL_WINNET_UNSET"), std::nullopt);
}

// The first call measures, the second converts: the six bytes of "照片" give n = 2. Empty input
// makes both calls return 0 and yields an empty string, which the empty argument below relies on.
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

TEST(WindowsProcessTest, QuotedLinesSplitBackAsTheHostSplitsThem) {
    const std::vector<std::string> argv = {"C:\\Program Files\\x.exe",
                                           "",
                                           "a b",
                                           "say \"hi\"",
                                           "C:\\my dir\\",
                                           "a\\\\\"b\\",
                                           "\\\\server\\share",
                                           "照片 二.bin",
                                           "tab\there"};
    std::error_code ec;
    std::wstring line = widen(QuoteCommandLine(argv, ec));
    ASSERT_FALSE(ec);
    int argc = 0;
    wchar_t** got = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(argc, static_cast<int>(argv.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(got[i], widen(argv[i])) << i;
    // The array and its strings are one block, so a single free releases them all.
    LocalFree(got);
}

// The helper is built beside this test.
std::string argsRecorder() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return utf8(fs::path(std::wstring(self, n)).parent_path() / "platform_args_recorder.exe");
}

TEST(WindowsProcessTest, SpawnedProgramGetsItsArgumentsIntact) {
    TempDir dir;
    const std::string recorder = argsRecorder();
    const std::string record = utf8(dir.Path() / "args.txt");
    const std::vector<std::string> args = {"a b", "say \"hi\"", "", "C:\\dir with space\\", "照片-二.bin", "/c"};
    // The recorder takes the record's path as its first argument, so only the arguments after it
    // are expected in the record.
    std::vector<std::string> argv = {recorder, record};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_FALSE(SpawnDetached(recorder, argv));

    std::string want;
    for (const auto& a : args) want += a + "\n";
    want += "stdout ok\n";
    std::string got;
    // The spawn doesn't wait for the program, so the file is read afresh until it is complete; one
    // that is missing or half written simply compares unequal.
    test::WaitUntil([&] {
        std::ifstream in(fs::u8path(record), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        got = ss.str();
        return got == want;
    });
    EXPECT_EQ(got, want);
}

TEST(WindowsProcessTest, MissingProgramIsAnError) {
    TempDir dir;
    const std::string missing = utf8(dir.Path() / "missing.exe");
    EXPECT_TRUE(SpawnDetached(missing, {missing}));
}

TEST(WindowsConsoleTest, NullDeviceAndFilesAreNoTerminal) {
    // NUL is a character device just as a console is, so a check of the device type alone would
    // take it for a terminal.
    int nul = _wopen(L"NUL", _O_RDWR | _O_BINARY);
    ASSERT_GE(nul, 0);
    EXPECT_FALSE(IsTerminal(nul));
    _close(nul);

    TempDir dir;
    int file = _wopen((dir.Path() / "f.txt").wstring().c_str(), _O_CREAT | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(IsTerminal(file));
    // WriteAll reaches the file through its host handle, bytes unchanged.
    WriteAll(file, "µs 照片\n");
    _close(file);
    // Binary mode, so that a newline written as "\r\n" would show up in the comparison instead of
    // being turned back.
    std::ifstream in(dir.Path() / "f.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "µs 照片\n");
}

TEST(WindowsInterfacesTest, IncludesLoopback) {
    std::error_code ec;
    auto addrs = InterfaceAddresses(ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::vector<std::uint8_t> v4 = {127, 0, 0, 1};
    // The IPv6 loopback ::1 is fifteen zero bytes and then a one.
    std::vector<std::uint8_t> v6(16, 0);
    v6[15] = 1;
    bool loopback = false;
    for (const auto& a : addrs) {
        EXPECT_TRUE(a.ip.size() == 4 || a.ip.size() == 16);
        // Either family is enough, as a host may have only one of them, but the entry must also
        // carry a netmask.
        if ((a.ip == v4 || a.ip == v6) && a.hasNetmask) loopback = true;
    }
    EXPECT_TRUE(loopback);
}

TEST(WindowsSocketTest, NamesItsHost) { EXPECT_EQ(OsName(), "windows"); }

}  // namespace
}  // namespace vandrel::platform
