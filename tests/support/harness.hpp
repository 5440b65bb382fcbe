// Runs the real vandrel binary for tests: a fresh program directory of its
// own (so its data directory is private), a free port, a stand-in xdg-open
// first on PATH, captured standard output and error, and raw HTTP.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing.hpp"

namespace vandrel::test {

struct Response {
    int status = 0;
    std::string reason;
    std::string version;                                       // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in order received
    std::string body;                                          // de-chunked
    bool chunked = false;
    std::string rawHead;
    // First value of a header field, names compared case-insensitively.
    std::optional<std::string> Header(std::string_view name) const;
};

// A connected socket speaking raw bytes to a server on loopback.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(std::string_view bytes);
    // Reads one response. `headRequest`: the answer to HEAD has no body.
    Response ReadResponse(bool headRequest = false);
    // Everything until the peer closes (or the timeout passes).
    std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer has closed the connection (reads EOF within timeout).
    bool ClosedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Some bytes, kept for the reads that follow; 0 when none came in time.
    std::size_t ReadSome(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A small receive buffer, so that a large answer soon fills the connection.
    void SetReceiveBuffer(int bytes);
    // Closing resets the connection instead of ending it, as a client that vanished.
    void ResetOnClose();
    // Ends the sending side only: the server reads the end of the request,
    // and its answer can still be read.
    void CloseSend();

private:
    struct Link;
    std::string buffered_;
    std::unique_ptr<Link> link_;
    std::size_t fill(std::chrono::milliseconds timeout);
};

struct ServerOptions {
    std::vector<std::string> args;      // after the program path
    bool waitReady = true;              // wait until the port answers
    std::vector<std::string> extraEnv;  // "NAME=value"
    // A command the program is started through (found on PATH), with its
    // arguments; the program path and its arguments follow them.
    std::vector<std::string> wrapper;
    // Copy the program into the fresh folder instead of linking to the build.
    bool copyBinary = false;
    // The program to run; empty for the one this build made.
    std::string binary;
    // Its name in the fresh folder, and a folder below that to put it in
    // (empty: the fresh folder itself), which becomes the program directory.
    std::string programName = "vandrel";
    std::string programFolder;
    // How long the program may take to print its URL and answer.
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(20);
    // Standard output into a pipe that nothing reads until ReadStdoutPipe.
    // The port is then the one given with -port (or chosen here), and ready
    // means it answers a request that leaves no access-log line.
    bool stdoutPipe = false;
};

class Server {
public:
    explicit Server(ServerOptions opts = {});
    ~Server();  // ends the process (SIGKILL) and removes the program directory
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }
    const std::string& ProgramDir() const { return programDir_; }
    std::string DataDir() const { return programDir_ + "/data"; }
    // The fresh folder that holds everything of this server.
    const std::string& BaseDir() const { return dir_; }
    int Pid() const { return child_.Id(); }

    // One request on a fresh connection: "GET /path HTTP/1.1" with Host and
    // Connection: close, plus `headers` ("Name: value" lines without CRLF).
    Response Get(const std::string& path, const std::vector<std::string>& headers = {});
    Response Request(const std::string& method, const std::string& path, const std::vector<std::string>& headers = {},
                     const std::string& body = {});
    // Sends raw bytes on a fresh connection and reads one response.
    Response Raw(std::string_view bytes, bool headRequest = false);
    Connection Connect() const { return Connection(port_); }

    // Captured output so far.
    std::string StdoutText() const;
    std::string StderrText() const;
    // Waits until stdout holds `needle` (true) or the timeout passes (false).
    bool WaitStdout(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // With ServerOptions::stdoutPipe: reads the pipe until what came through
    // it, since the start, holds `needle`, the pipe ends or `timeout` passes
    // with nothing new; returns all of it.
    std::string ReadStdoutPipe(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Alive() const;
    // Ends the process at once (SIGKILL), as a power cut or the task manager would.
    void Kill();
    // Waits for the process to end; its exit status, or nullopt on timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::string dir_;
    std::string programDir_;
    std::string outPath_, errPath_;
    std::unique_ptr<platform::testing::Pipe> pipe_;
    std::string piped_;
    int port_ = 0;
    mutable platform::testing::Child child_;
};

// Runs the binary to completion (for option-parser tests): exit status, stdout, stderr.
struct RunResult {
    int status = -1;
    std::string out, err;
};
RunResult RunProgram(const std::vector<std::string>& args, const std::string& argv0 = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a command found on PATH to completion, its output discarded: its exit
// status, or nullopt when it was ended for taking longer than `timeout`.
std::optional<int> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port that was free a moment ago (bound to 0 and closed).
int FreePort();

// Makes a fresh temporary directory and returns its path.
std::string MakeTempDir(const std::string& prefix = "vandrel-test");
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);

}  // namespace vandrel::test
