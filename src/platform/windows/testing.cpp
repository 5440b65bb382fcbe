// The tests' host calls on Windows. The program under test is started by the
// wine suite from Linux, so starting children is not offered here.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/testing.hpp"

namespace vandrel::platform::testing {

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    // An empty value removes the variable rather than storing it empty, as _putenv_s does.
    return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

std::vector<std::string> EnvironmentEntries() {
    std::vector<std::string> out;
    // The list ends with a null pointer, and _environ itself may be null, which gives no entries.
    for (char** e = _environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

Pipe::Pipe() {
    int fds[2];
    if (::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
}

Pipe::~Pipe() {
    CloseWriteEnd();
    if (readFd_ >= 0) ::_close(readFd_);
}

void Pipe::CloseWriteEnd() {
    // The member becomes -1 before the close, so a second call, such as the destructor's, does
    // nothing.
    if (writeFd_ >= 0) ::_close(std::exchange(writeFd_, -1));
}

// Returns up to 64 KiB as soon as any byte is there. An empty string means either that time ran
// out, and a later call may still get bytes, or that the pipe ended, which ended_ remembers. The
// end shows only once every write handle is closed, this object's own included, so CloseWriteEnd
// comes first when waiting for it.
std::string Pipe::Read(std::chrono::milliseconds timeout) {
    if (readFd_ < 0 || ended_) return {};
    // An anonymous pipe cannot be waited on with a time limit: look until
    // bytes are there.
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(readFd_));
    // At tick 1000 a timeout of 50 ms gives 1050. The pipe is checked before the clock, so a
    // timeout of 0 still finds waiting bytes.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    while (true) {
        DWORD available = 0;
        // Bytes left by a closed writer are still reported; the call fails once they are drained.
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
            ended_ = true;
            return {};
        }
        if (available > 0) break;
        if (GetTickCount64() >= deadline) return {};
        Sleep(1);
    }
    std::string buf(64 * 1024, '\0');
    int n = ::_read(readFd_, buf.data(), static_cast<unsigned>(buf.size()));
    if (n <= 0) {
        ended_ = true;
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        id_ = std::exchange(other.id_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() = default;

Child Child::Start(const ChildLaunch&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return {};
}

bool Child::Running() { return false; }

std::optional<int> Child::Wait(std::chrono::milliseconds) { return status_; }

void Child::AskToEnd() {}

void Child::Kill() {}

// The suites that date links run on POSIX hosts only.
std::error_code SetOwnModificationTime(const std::string&, std::int64_t, std::int32_t) {
    return std::make_error_code(std::errc::function_not_supported);
}

bool HasModeBits() { return false; }

unsigned CreationMask() { return 0; }

unsigned SetCreationMask(unsigned) { return 0; }

bool IsSuperUser() { return false; }

bool RoomForDescriptors(std::uint64_t) { return true; }

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::filesystem::path ProgramPath() {
    // Wide, so a folder outside the ANSI code page keeps its name; 32767
    // characters is the longest path the host has.
    std::wstring self(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that does not fit returns the whole buffer size, so 32768 means it was cut short.
    if (n == 0 || n >= self.size()) return {};
    self.resize(n);
    return self;
}

// Tests mount no file systems on Windows.
bool IsMountPoint(const std::string&) { return false; }

std::error_code DetachMount(const std::string&) { return std::make_error_code(std::errc::function_not_supported); }

// The function is not called; the empty result tells that apart from any number it could return.
std::optional<int> RunUnprivileged(const std::function<int()>&) { return std::nullopt; }

StdoutToFile::StdoutToFile(const std::string& path) {
    // Text still buffered belongs to the old target, so it must leave before descriptor 1 changes.
    std::fflush(stdout);
    saved_ = ::_dup(1);
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        ::_dup2(fd, 1);
        ::_close(fd);
    }
}

StdoutToFile::~StdoutToFile() {
    // Buffered text has to reach the file before descriptor 1 goes back to the saved target.
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::_dup2(saved_, 1);
    ::_close(saved_);
}

// Opened without _O_NOINHERIT, unlike the other files here, so a child process can inherit the
// descriptor.
InheritableFile::InheritableFile(const std::string& path) : fd_(::_open(path.c_str(), _O_RDONLY | _O_BINARY)) {}

InheritableFile::~InheritableFile() {
    if (fd_ >= 0) ::_close(fd_);
}

// Existing content is kept, and each write lands at the current end of the file.
AppendFile::AppendFile(const std::string& path)
    : fd_(::_open(path.c_str(), _O_CREAT | _O_RDWR | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE)) {}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::_close(fd_);
}

}  // namespace vandrel::platform::testing
