// Runs the real vandrel binary for tests: a fresh program directory of its
// own (so its data directory is private), a free port, a stand-in xdg-open
// first on PATH, captured standard output and error, and raw HTTP.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::test {

struct Response {
    int status = 0;
    std::string reason;
    std::string version;                                        // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;   // in order received
    std::string body;                                           // de-chunked
    bool chunked = false;
    std::string raw_head;
    // First value of a header field, names compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

// A connected socket speaking raw bytes to a server on loopback.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(std::string_view bytes);
    // Reads one response. `head_request`: the answer to HEAD has no body.
    Response read_response(bool head_request = false);
    // Everything until the peer closes (or the timeout passes).
    std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer has closed the connection (reads EOF within timeout).
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int fd() const { return fd_; }

private:
    std::string buffered_;
    int fd_ = -1;
    std::size_t fill(std::chrono::milliseconds timeout);
};

struct ServerOptions {
    std::vector<std::string> args;            // after the program path
    bool wait_ready = true;                   // wait until the port answers
    std::vector<std::string> extra_env;       // "NAME=value"
    // A command the program is started through (found on PATH), with its
    // arguments; the program path and its arguments follow them.
    std::vector<std::string> wrapper;
    // Copy the program into the fresh folder instead of linking to the build.
    bool copy_binary = false;
};

class Server {
public:
    explicit Server(ServerOptions opts = {});
    ~Server();  // ends the process (SIGKILL) and removes the program directory
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    const std::string& program_dir() const { return dir_; }
    std::string data_dir() const { return dir_ + "/data"; }
    int pid() const { return pid_; }

    // One request on a fresh connection: "GET /path HTTP/1.1" with Host and
    // Connection: close, plus `headers` ("Name: value" lines without CRLF).
    Response get(const std::string& path, const std::vector<std::string>& headers = {});
    Response request(const std::string& method, const std::string& path,
                     const std::vector<std::string>& headers = {}, const std::string& body = {});
    // Sends raw bytes on a fresh connection and reads one response.
    Response raw(std::string_view bytes, bool head_request = false);
    Connection connect() const { return Connection(port_); }

    // Captured output so far.
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until stdout holds `needle` (true) or the timeout passes (false).
    bool wait_stdout(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool alive() const;
    // Waits for the process to end; its exit status, or nullopt on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::string dir_;
    std::string out_path_, err_path_;
    int port_ = 0;
    int pid_ = -1;
    mutable std::optional<int> exit_status_;
};

// Runs the binary to completion (for option-parser tests): exit status, stdout, stderr.
struct RunResult {
    int status = -1;
    std::string out, err;
};
RunResult run_program(const std::vector<std::string>& args, const std::string& argv0 = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A TCP port that was free a moment ago (bound to 0 and closed).
int free_port();

// Makes a fresh temporary directory and returns its path.
std::string make_temp_dir(const std::string& prefix = "vandrel-test");
void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);

}  // namespace vandrel::test
