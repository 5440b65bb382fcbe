/*
 * Support code for tests: small stateless functions, and a form builder whose parts are strings to
 * be joined in order and closed with End(), sent along with the line from Header() so that both
 * name the same boundary.
 */
#include "support/helpers.hpp"

#include <cstdlib>
#include <random>
#include <thread>

namespace vandrel::test {

std::set<std::string> Entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // The cast keeps the low 8 bits of each generator output, so a shorter string is a prefix of a
    // longer one with the same seed.
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // One last check, since the condition may have come true during the final sleep.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Form::File(std::string_view field, std::string_view filename, std::string_view content) const {
    std::string part = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
    part.append(field).append("\"; filename=\"").append(filename);
    // Content goes in unescaped, so it must not contain the delimiter. The final CRLF lets the
    // next part or End() follow directly.
    part.append("\"\r\nContent-Type: application/octet-stream\r\n\r\n").append(content).append("\r\n");
    return part;
}

std::string Form::Value(std::string_view name, std::string_view value) const {
    std::string part = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
    part.append(name).append("\"\r\n\r\n").append(value).append("\r\n");
    return part;
}

std::string Form::End() const { return "--" + boundary_ + "--\r\n"; }

std::string Form::Upload(std::string_view filename, std::string_view content) const {
    return File("file", filename, content) + End();
}

std::string Form::Header() const { return "Content-Type: multipart/form-data; boundary=" + boundary_; }

}  // namespace vandrel::test
