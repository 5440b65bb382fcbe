/*
 * Starts the program under test as a child process in a fresh folder and talks HTTP/1.1 to it over
 * a loopback socket. Connection gathers received bytes in buffered_, and its readers take from the
 * front of that buffer, so bytes past one response stay for the next. Server prepares the folder,
 * launches through spawn and, unless told not to wait, returns from its constructor only once the
 * port is known and answers; its requests then use a new Connection each. RunCommand and
 * RunProgram use the same spawn and childEnv for programs that run to their end. Most failures
 * surface as std::runtime_error, which the start-up polling also relies on.
 */
#include "support/harness.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/testing.hpp"
#include "support/helpers.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::test {
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

// The client's own event loop and its socket.
struct Connection::Link {
    // Declared before the socket, which is built on it and has to be destroyed first.
    boost::asio::io_context io;
    tcp::socket socket{io};

    // Reads what is there within `timeout`: the bytes read, with `ec` set to
    // timed_out when nothing came, eof when the peer closed.
    std::size_t Receive(char* buf, std::size_t size, std::chrono::milliseconds timeout, boost::system::error_code& ec);
};

namespace {

using namespace std::chrono_literals;

// The cast to unsigned char is needed because std::tolower is undefined for the negative values a
// plain char may hold.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

[[noreturn]] void fail(const std::string& what, const boost::system::error_code& ec) {
    throw std::runtime_error(what + ": " + ec.message());
}

// Starting the program is POSIX's: the Windows program is tested under wine
// by a suite of its own, where the host layer starts nothing and this fails.
platform::testing::Child spawn(const std::vector<std::string>& argv, const std::string& argv0,
                               const std::vector<std::string>& env, const std::string& outPath,
                               const std::string& errPath, const std::string& cwd,
                               const std::vector<std::string>& wrapper = {}, const std::string& binary = VANDREL_BINARY,
                               platform::testing::Pipe* stdoutPipe = nullptr) {
    // With a wrapper, the program path and its arguments follow the wrapper's own: {"sh", "-c",
    // script} with "-port 8080" becomes sh -c script PATH -port 8080, so the script sees the
    // program path as $0 and the rest as "$@". Without one, `binary` is what is executed and argv0
    // is merely the name it is told, which may be a different path.
    platform::testing::ChildLaunch launch;
    launch.searchPath = !wrapper.empty();
    launch.program = wrapper.empty() ? binary : wrapper[0];
    launch.argv = wrapper;
    launch.argv.push_back(argv0.empty() ? binary : argv0);
    launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
    launch.env = env;
    launch.stdoutPath = outPath;
    launch.stderrPath = errPath;
    launch.workingDir = cwd;
    launch.stdoutPipe = stdoutPipe;
    std::error_code ec;
    platform::testing::Child child = platform::testing::Child::Start(launch, ec);
    // Only the child writes now, so the reader sees the end when it goes.
    if (stdoutPipe) stdoutPipe->CloseWriteEnd();
    // Checked after the pipe's write end is closed, so a failed start closes it too.
    if (ec) throw std::runtime_error("start " + launch.program + ": " + ec.message());
    return child;
}

// The environment of the test with PATH led by a folder whose xdg-open does nothing.
std::vector<std::string> childEnv(const std::string& stubDir, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (const std::string& entry : platform::testing::EnvironmentEntries()) {
        std::string_view v(entry);
        if (v.starts_with("PATH=")) continue;
        bool overridden = false;
        // An extra entry replaces an inherited one of the same name. The part up to and including
        // '=' is compared, so "HOME=/a" gives way to "HOME=/b" but "HOMES=/a" stays.
        for (const auto& x : extra)
            if (v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) overridden = true;
        if (!overridden) env.emplace_back(v);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + stubDir + ":" + (path ? path : "/usr/bin:/bin"));
    for (const auto& x : extra) env.push_back(x);
    return env;
}

std::string makeStubDir(const std::string& base) {
    std::string dir = base + "/stub-bin";
    fs::create_directories(dir);
    WriteFile(dir + "/xdg-open", "#!/bin/sh\nexit 0\n");
    // Without the execute bit the search would pass over the stub and could reach a real xdg-open
    // further along PATH.
    fs::permissions(dir + "/xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return dir;
}

}  // namespace

// Names match in any letter case and the first of several equal headers wins. A missing header
// gives nullopt, which differs from one with an empty value.
std::optional<std::string> Response::Header(std::string_view name) const {
    std::string n = lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return std::nullopt;
}

Connection::Connection(int port) : link_(std::make_unique<Link>()) {
    boost::system::error_code ec;
    // A refused connection throws through fail; Server's constructor catches that while it polls
    // for a server that is not listening yet.
    link_->socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
    if (ec) fail("connect", ec);
    link_->socket.set_option(tcp::no_delay(true), ec);
}

// Defined here, where Link is a complete type, as the unique_ptr needs to delete it.
Connection::~Connection() = default;

// The source is left without a Link, so it may only be destroyed afterwards; its other methods
// would follow a null pointer.
Connection::Connection(Connection&& other) noexcept
    : buffered_(std::move(other.buffered_)), link_(std::move(other.link_)) {}

void Connection::Send(std::string_view bytes) {
    boost::system::error_code ec;
    // write repeats until every byte has been handed to the system, which needs the socket in
    // blocking mode.
    boost::asio::write(link_->socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) fail("send", ec);
}

std::size_t Connection::Link::Receive(char* buf, std::size_t size, std::chrono::milliseconds timeout,
                                      boost::system::error_code& ec) {
    // Asked without blocking until the time is up, rather than waited for in
    // the event loop: that wait can miss an end of stream that came in with
    // the last bytes already read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    socket.non_blocking(true, ec);
    if (ec) return 0;
    std::size_t n = 0;
    for (;;) {
        n = socket.read_some(boost::asio::buffer(buf, size), ec);
        if (ec != boost::asio::error::would_block) break;
        // Looked at only after a read attempt, so a timeout of zero still picks up bytes that are
        // already waiting. The would_block code becomes timed_out, which lets callers tell silence
        // from a closed or broken connection.
        if (std::chrono::steady_clock::now() >= deadline) {
            ec = boost::asio::error::timed_out;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Blocking again, for Send and for tests that use the socket directly.
    boost::system::error_code ignored;
    socket.non_blocking(false, ignored);
    return n;
}

// Returns 0 for a timeout, an end of stream and an error alike, leaving buffered_ as it was.
// Callers that must tell these apart use Link::Receive directly, as ClosedByPeer does.
std::size_t Connection::fill(std::chrono::milliseconds timeout) {
    char buf[65536];
    boost::system::error_code ec;
    std::size_t n = link_->Receive(buf, sizeof buf, timeout, ec);
    buffered_.append(buf, n);
    return n;
}

std::size_t Connection::ReadSome(std::chrono::milliseconds timeout) { return fill(timeout); }

void Connection::SetReceiveBuffer(int bytes) {
    boost::system::error_code ec;
    link_->socket.set_option(tcp::socket::receive_buffer_size(bytes), ec);
    if (ec) fail("setsockopt", ec);
}

void Connection::ResetOnClose() {
    boost::system::error_code ec;
    // Lingering for zero seconds makes the close drop unsent data and send a reset instead of the
    // normal end of stream.
    link_->socket.set_option(tcp::socket::linger(true, 0), ec);
    if (ec) fail("setsockopt", ec);
}

void Connection::CloseSend() {
    boost::system::error_code ec;
    // Only the sending half closes: the peer sees the end of the request, while its response can
    // still be read.
    link_->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) fail("shutdown", ec);
}

// Reads one response off the front of the stream. The caller has to say when it answers a HEAD
// request, because such a response may carry a Content-Length with no body behind it, and the read
// would wait for bytes that never come. The 30 seconds limit each single read, not the whole
// response.
Response Connection::ReadResponse(bool headRequest) {
    constexpr auto kReadTimeout = 30s;
    Response r;
    std::size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
        if (fill(kReadTimeout) == 0)
            throw std::runtime_error("no complete response head; got: " + buffered_.substr(0, 200));
    }
    r.rawHead = buffered_.substr(0, end + 4);
    buffered_.erase(0, end + 4);
    std::istringstream in(r.rawHead);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // In "HTTP/1.1 404 Not Found" the space is at 8: the version is the 8 characters before it,
    // the status the three from 9, and the reason starts at 13. A line that stops after the status
    // leaves the reason empty.
    auto sp1 = line.find(' ');
    r.version = line.substr(0, sp1);
    r.status = std::stoi(line.substr(sp1 + 1, 3));
    if (line.size() > sp1 + 5) r.reason = line.substr(sp1 + 5);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    // These statuses end at the head whatever their headers say. An interim 1xx is returned as a
    // response of its own, and the final one is left for the next call.
    bool noBody = headRequest || r.status == 304 || r.status == 204 || r.status < 200;
    if (noBody) return r;
    auto te = r.Header("Transfer-Encoding");
    if (te && lower(*te) == "chunked") {
        r.chunked = true;
        for (;;) {
            std::size_t eol;
            while ((eol = buffered_.find("\r\n")) == std::string::npos)
                if (fill(kReadTimeout) == 0) throw std::runtime_error("cut chunked body");
            // The size is hexadecimal: "1a" means 26 bytes, and the loop below waits for 28 to
            // include the line break after the data. stoul stops at the first character that is no
            // hex digit, so an extension after ';' is ignored.
            std::size_t size = std::stoul(buffered_.substr(0, eol), nullptr, 16);
            buffered_.erase(0, eol + 2);
            while (buffered_.size() < size + 2)
                if (fill(kReadTimeout) == 0) throw std::runtime_error("cut chunk");
            r.body += buffered_.substr(0, size);
            buffered_.erase(0, size + 2);
            // Tested after the erase, so the empty line behind the zero chunk is gone too and the
            // buffer starts at the next response.
            if (size == 0) break;
        }
        return r;
    }
    if (auto cl = r.Header("Content-Length")) {
        std::size_t len = std::stoull(*cl);
        while (buffered_.size() < len)
            if (fill(kReadTimeout) == 0)
                throw std::runtime_error("cut body: have " + std::to_string(buffered_.size()) + " of " + *cl);
        r.body = buffered_.substr(0, len);
        buffered_.erase(0, len);
        return r;
    }
    // No length: the body ends with the connection.
    while (fill(kReadTimeout) > 0) {}
    // A silence of 30 seconds ends the body as well, since fill returns 0 for both.
    r.body = std::move(buffered_);
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // read appends to it.
    buffered_.clear();
    return r;
}

std::string Connection::ReadAll(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each read gets only the time that is left, so a peer that trickles bytes cannot keep the
        // call going. Whatever has arrived is returned, without an error for a timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fill(std::max(left, std::chrono::milliseconds(1))) == 0) break;
    }
    std::string out = std::move(buffered_);
    buffered_.clear();
    return out;
}

bool Connection::ClosedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        char buf[4096];
        boost::system::error_code ec;
        // Waits in slices of 50 ms until the deadline. Bytes that arrive meanwhile go to
        // buffered_, where a later read finds them, and a reset counts as closed just like an
        // orderly end.
        std::size_t n = link_->Receive(buf, sizeof buf, 50ms, ec);
        if (ec == boost::asio::error::timed_out) continue;
        if (ec == boost::asio::error::eof) return true;
        if (ec) return ec == boost::asio::error::connection_reset;
        buffered_.append(buf, n);
    }
    return false;
}

// argv must not be empty: its first element becomes the word after env, so {"ls", "-l"} runs as
// env ls -l.
std::optional<int> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                              std::chrono::milliseconds timeout) {
    std::string dir = MakeTempDir("vandrel-command");
    // env finds the command on PATH.
    platform::testing::Child child = spawn(std::vector<std::string>(argv.begin() + 1, argv.end()), argv.front(),
                                           childEnv(dir, extraEnv), "/dev/null", "/dev/null", dir, {"env"});
    auto status = child.Wait(timeout);
    // Done before the folder is removed, so a command that outlasted the timeout is not left
    // working in it.
    child.Kill();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

int FreePort() {
    boost::asio::io_context io;
    tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(tcp::v4(), ec);
    // Port 0 lets the system choose a free port. The socket closes on return, so the number is
    // free at that moment but not reserved.
    if (!ec) probe.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
    if (ec) fail("bind", ec);
    return probe.local_endpoint().port();
}

std::string MakeTempDir(const std::string& prefix) { return Utf8(vandrel::test::NewTempDir(prefix + "-")); }

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string, so polling an output file may begin
// before it exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Server::Server(ServerOptions opts) {
    dir_ = MakeTempDir("vandrel-server");
    programDir_ = opts.programFolder.empty() ? dir_ : dir_ + "/" + opts.programFolder;
    fs::create_directories(programDir_);
    // The program path as invoked decides the data directory: a link in the
    // fresh folder gives the server a data directory of its own.
    const std::string binary = opts.binary.empty() ? std::string(VANDREL_BINARY) : opts.binary;
    std::string program = programDir_ + "/" + opts.programName;
    if (opts.copyBinary) {
        fs::copy_file(binary, program);
        fs::permissions(program, fs::perms::owner_all);
    } else {
        fs::create_symlink(binary, program);
    }
    outPath_ = dir_ + "/stdout.txt";
    errPath_ = dir_ + "/stderr.txt";
    std::string stubs = makeStubDir(dir_);
    auto args = opts.args;
    bool hasPort = false;
    // Any argument containing "port" counts as the caller's own choice. Otherwise the number is
    // inserted at the front and then "-port" before it, which gives "-port", "41234", and the
    // caller's arguments after them.
    for (const auto& a : args)
        if (a.find("port") != std::string::npos) hasPort = true;
    if (!hasPort) {
        args.insert(args.begin(), std::to_string(FreePort()));
        args.insert(args.begin(), "-port");
    }
    if (opts.stdoutPipe) {
        pipe_ = std::make_unique<platform::testing::Pipe>();
        if (!pipe_->IsOpen()) throw std::runtime_error("no pipe for standard output");
    }
    child_ = spawn(args, program, childEnv(stubs, opts.extraEnv), outPath_, errPath_, dir_, opts.wrapper, binary,
                   pipe_.get());
    // On this path port_ is not filled in.
    if (!opts.waitReady) return;
    if (pipe_) {
        // Piped output is not in the file, so the port has to come from the arguments. Only
        // "-port" followed by a separate number is recognised.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-port") port_ = std::stoi(args[i + 1]);
        if (port_ == 0) throw std::runtime_error("a server whose output is piped needs -port N");
        // An answer, not a connection: the port search listens on the port
        // for a moment before the server does. A redirect leaves no line in
        // the access log.
        const bool redirects = WaitUntil(
            [&] {
                // A refused connection or a cut response means not ready yet, and the wait goes
                // on. If the child has ended, the exception thrown from the handler leaves
                // WaitUntil at once instead of using up the timeout.
                try {
                    Connection c(port_);
                    c.Send("GET /data HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                    return c.ReadResponse().status == 301;
                } catch (const std::exception&) {
                    if (!Alive()) throw std::runtime_error("server exited early: " + StderrText());
                    return false;
                }
            },
            opts.readyTimeout);
        if (redirects) return;
        throw std::runtime_error("server does not answer on port " + std::to_string(port_));
    }
    // The launcher's line names the port the server chose.
    const std::string marker = "http://localhost:";
    const auto started = std::chrono::steady_clock::now();
    const bool printed = WaitUntil(
        [&] {
            std::string out = StdoutText();
            auto at = out.find(marker);
            if (at != std::string::npos && out.find(']', at) != std::string::npos) {
                port_ = std::stoi(out.substr(at + marker.size()));
                return true;
            }
            if (!Alive()) throw std::runtime_error("server exited early: " + StderrText());
            return false;
        },
        opts.readyTimeout);
    if (!printed) throw std::runtime_error("server printed no URL; stdout: " + StdoutText());
    // Both waits share one readyTimeout: if the line took 4 of 10 seconds, 6 remain for the
    // connection. An overrun is raised to zero below.
    const auto left = opts.readyTimeout -
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const bool answers = WaitUntil(
        [&] {
            try {
                Connection c(port_);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::max(left, std::chrono::milliseconds(0)));
    if (answers) return;
    throw std::runtime_error("server does not answer on port " + std::to_string(port_));
}

Server::~Server() {
    // The server has to be gone before its folder is removed, or it could still create files
    // there.
    child_.Kill();
    std::error_code ec;
    // Adds back owner rights a test may have taken from the folder, which would block the removal.
    // Errors go to ec because a destructor must not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

Response Server::Get(const std::string& path, const std::vector<std::string>& headers) {
    return Request("GET", path, headers);
}

Response Server::Request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                         const std::string& body) {
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    // POST and PUT state a length even for an empty body, giving "Content-Length: 0"; other
    // methods do so only when there is a body.
    if (!body.empty() || method == "POST" || method == "PUT")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    return Raw(req, method == "HEAD");
}

// The bytes go out exactly as given, so a test can send requests that Request would not build. One
// response is read and the connection is dropped.
Response Server::Raw(std::string_view bytes, bool headRequest) {
    Connection c(port_);
    c.Send(bytes);
    return c.ReadResponse(headRequest);
}

std::string Server::StdoutText() const { return ReadFile(outPath_); }
std::string Server::StderrText() const { return ReadFile(errPath_); }

bool Server::WaitStdout(std::string_view needle, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return StdoutText().find(needle) != std::string::npos; }, timeout);
}

// Returns everything read so far, including text from earlier calls. It stops when a read brings
// nothing, so the caller has to check that the needle is really there; the timeout applies to each
// read.
std::string Server::ReadStdoutPipe(std::string_view needle, std::chrono::milliseconds timeout) {
    if (!pipe_) return {};
    while (piped_.find(needle) == std::string::npos) {
        std::string more = pipe_->Read(timeout);
        if (more.empty()) break;
        piped_ += more;
    }
    return piped_;
}

bool Server::Alive() const { return child_.Running(); }

std::optional<int> Server::WaitExit(std::chrono::milliseconds timeout) { return child_.Wait(timeout); }

void Server::Kill() { child_.Kill(); }

RunResult RunProgram(const std::vector<std::string>& args, const std::string& argv0,
                     std::chrono::milliseconds timeout) {
    std::string dir = MakeTempDir("vandrel-run");
    std::string stubs = makeStubDir(dir);
    RunResult result;
    platform::testing::Child child = spawn(args, argv0, childEnv(stubs, {}), dir + "/out", dir + "/err", dir);
    auto status = child.Wait(timeout);
    child.Kill();
    // -1 stands for a program that gave no exit status within the timeout.
    result.status = status.value_or(-1);
    // Read after the kill, when the program can write no more, and before the folder goes.
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace vandrel::test
