#include "files/dir_source.hpp"

#include "common/path.hpp"
#include "platform/device_names.hpp"
#include "platform/dir_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"

namespace vandrel::files {
namespace {

// An open host file or directory; closing it is destroying it. It lives for
// one request, so it is examined once: the mount and the responder both ask.
class HostFile final : public File {
public:
    HostFile(platform::FileHandle file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

    std::error_code Stat(FileInfo& out) override {
        if (!examined_) {
            if (auto ec = platform::ExamineFile(file_.Native(), facts_)) return ec;
            examined_ = true;
        }
        out.name = name_;
        out.size = facts_.size;
        out.modTime = Time{std::chrono::seconds{facts_.mtimeSec} + std::chrono::nanoseconds{facts_.mtimeNsec}};
        out.isDir = facts_.isDir;
        return {};
    }

    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        return platform::ReadSome(file_.Native(), buf, n, ec);
    }

    std::uint64_t Seek(std::int64_t offset, int whence, std::error_code& ec) override {
        return platform::SeekFile(file_.Native(), offset, whence, ec);
    }

    std::error_code ReadDir(std::vector<DirEntry>& out) override {
        out.clear();
        // An entry that cannot be examined (a dangling link) is listed as a file.
        return platform::ReadDirectory(file_.Native(), platform::EntryFacts::kind,
                                       [&out](const platform::DirEntryView& e) {
                                           out.push_back({std::string(e.name), e.facts.isDir});
                                           return true;
                                       });
    }

    std::optional<platform::NativeFile> NativeHandle() const override { return file_.Native(); }

private:
    platform::FileHandle file_;
    std::string name_;
    platform::FileFacts facts_;
    bool examined_ = false;
};

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

bool AcceptableName(std::string_view cleaned) {
    if (!validUtf8(cleaned)) return false;
    if (cleaned.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    for (std::size_t at = 0; at < cleaned.size();) {
        auto slash = cleaned.find('/', at);
        auto elem = cleaned.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (!elem.empty() && platform::NamesDevice(elem)) return false;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return true;
}

DirSource::DirSource(std::string root) : root_(std::move(root)) {
    if (root_.empty()) root_.push_back('.');
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    std::error_code ignored;  // without it, every open goes the long way
    cachedRoot_ = platform::OpenCachedRoot(root_, ignored);
}

std::optional<std::string> DirSource::cleanedName(std::string_view name, std::error_code& ec) const {
    std::string slashed;
    slashed.reserve(name.size() + 1);
    slashed += '/';
    slashed += name;
    std::string cleaned = common::CleanSlash(slashed);
    if (!AcceptableName(cleaned)) {
        ec = make_error_code(Errc::other);
        return std::nullopt;
    }
    return cleaned;
}

std::unique_ptr<File> DirSource::OpenIfCached(std::string_view name, std::error_code& ec) const {
    ec = std::make_error_code(std::errc::operation_would_block);
    if (!cachedRoot_.IsOpen()) return nullptr;
    std::error_code refused;
    std::optional<std::string> cleaned = cleanedName(name, refused);
    if (!cleaned) return nullptr;
    platform::FileHandle file =
        platform::OpenIfCached(cachedRoot_.Native(), *cleaned == "/" ? std::string(".") : cleaned->substr(1), ec);
    if (!file.IsOpen()) return nullptr;
    auto slash = cleaned->rfind('/');
    std::string base = *cleaned == "/" ? root_.substr(root_.rfind('/') + 1) : cleaned->substr(slash + 1);
    return std::make_unique<HostFile>(std::move(file), std::move(base));
}

std::unique_ptr<File> DirSource::Open(std::string_view name, std::error_code& ec) const {
    std::optional<std::string> checked = cleanedName(name, ec);
    if (!checked) return nullptr;
    const std::string& cleaned = *checked;
    std::string hostPath = cleaned == "/" ? root_ : (root_ == "/" ? cleaned : root_ + cleaned);
    // The host's error goes out as it is: a plain file on the way ("not a
    // directory") reads as a missing name where it is turned into a status.
    platform::FileHandle file = platform::OpenForReading(hostPath, ec);
    if (!file.IsOpen()) return nullptr;
    auto slash = hostPath.rfind('/');
    std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    ec.clear();
    return std::make_unique<HostFile>(std::move(file), std::move(base));
}

}  // namespace vandrel::files
