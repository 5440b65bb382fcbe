// What many tests need besides a running program: a directory's names,
// reproducible bytes, multipart bodies, the environment, and waiting for a
// condition within a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace vandrel::test {

// Every name in a directory, hidden ones included; throws when it cannot be read.
std::set<std::string> Entries(const std::filesystem::path& dir);

// `n` bytes of a fixed pseudo-random sequence: the same seed gives the same bytes.
std::string RandomBytes(std::size_t n, unsigned seed);

// An environment variable's value, empty when it is not set.
std::string EnvValue(const char* name);

// Checks `done` until it holds (true) or `timeout` has passed (false). The
// bound only shows a hang: a test never judges how long the wait took.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Bodies of multipart/form-data requests with one boundary.
class Form {
public:
    explicit Form(std::string boundary) : boundary_(std::move(boundary)) {}

    // A part that carries a file, typed application/octet-stream.
    std::string File(std::string_view field, std::string_view filename, std::string_view content) const;
    // A part that carries a plain value.
    std::string Value(std::string_view name, std::string_view value) const;
    // The closing delimiter.
    std::string End() const;
    // A whole body of one file in the field "file", as the page uploads it.
    std::string Upload(std::string_view filename, std::string_view content) const;
    // The request's "Content-Type: multipart/form-data; boundary=..." line.
    std::string Header() const;
    const std::string& Boundary() const { return boundary_; }

private:
    std::string boundary_;
};

}  // namespace vandrel::test
