#include "files/dir_source.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/path.hpp"
#include "platform/device_names.hpp"
#include "platform/dir_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"

namespace vandrel::files {
namespace {

// An open host file or directory; closing it is destroying it. It lives for
// one request, so it is examined once: the mount and the responder both ask.
// A file kept open for later requests (RecentFiles) is shared by them, and
// each reads it at a position of its own.
class HostFile final : public File {
public:
    HostFile(platform::FileHandle file, std::string name)
        : file_(std::make_shared<platform::FileHandle>(std::move(file))), name_(std::move(name)) {}
    // Examined already; `shared` when kept open for other requests too.
    HostFile(std::shared_ptr<platform::FileHandle> file, std::string name, const platform::FileFacts& facts,
             bool shared)
        : file_(std::move(file)), name_(std::move(name)), facts_(facts), examined_(true), shared_(shared) {}

    std::error_code Stat(FileInfo& out) override {
        if (!examined_) {
            if (auto ec = platform::ExamineFile(file_->Native(), facts_)) return ec;
            examined_ = true;
        }
        out.name = name_;
        out.size = facts_.size;
        out.modTime = Time{std::chrono::seconds{facts_.mtimeSec} + std::chrono::nanoseconds{facts_.mtimeNsec}};
        out.isDir = facts_.isDir;
        return {};
    }

    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        if (!shared_) return platform::ReadSome(file_->Native(), buf, n, ec);
        std::size_t got = platform::ReadAt(file_->Native(), buf, n, position_, ec);
        position_ += got;
        return got;
    }

    std::uint64_t Seek(std::int64_t offset, int whence, std::error_code& ec) override {
        if (!shared_) return platform::SeekFile(file_->Native(), offset, whence, ec);
        ec.clear();
        std::uint64_t base = position_;
        if (whence == SEEK_SET) {
            base = 0;
        } else if (whence == SEEK_END) {
            platform::FileFacts now;
            if ((ec = platform::ExamineFile(file_->Native(), now))) return 0;
            base = now.size;
        }
        if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > base) {
            ec = std::make_error_code(std::errc::invalid_argument);
            return 0;
        }
        position_ = offset < 0 ? base - (static_cast<std::uint64_t>(-(offset + 1)) + 1)
                               : base + static_cast<std::uint64_t>(offset);
        return position_;
    }

    std::error_code ReadDir(std::vector<DirEntry>& out) override {
        out.clear();
        // An entry that cannot be examined (a dangling link) is listed as a file.
        return platform::ReadDirectory(file_->Native(), platform::EntryFacts::kind,
                                       [&out](const platform::DirEntryView& e) {
                                           out.push_back({std::string(e.name), e.facts.isDir});
                                           return true;
                                       });
    }

    std::optional<platform::NativeFile> NativeHandle() const override { return file_->Native(); }

private:
    std::shared_ptr<platform::FileHandle> file_;
    std::string name_;
    platform::FileFacts facts_;
    bool examined_ = false;
    bool shared_ = false;  // read at position_, never moving the host's own
    std::uint64_t position_ = 0;
};

// The small files an event loop opened last, kept open for a moment: opening
// a name costs the host more than sending a small file from memory. A file is
// served from here for kRecentFor after it was opened, and not once examining
// it shows it lost its last name (removed, or replaced by a rename over it,
// as an upload does); a file with several names is not kept, as losing one
// would not show. A name renamed away or made to point elsewhere by other
// means is seen when the moment is over. Only small files, so the space of a
// removed one is not held for long, and only a few, so descriptors stay free
// for connections. One list per thread: no lock, and only event loops open
// this way.
class RecentFiles {
public:
    static constexpr std::size_t kFiles = 8;
    static constexpr std::uint64_t kLargest = 1 << 20;
    static constexpr std::chrono::milliseconds kRecentFor{1000};
    using Clock = std::chrono::steady_clock;

    static RecentFiles& OfThisThread() {
        thread_local RecentFiles recent;
        return recent;
    }

    // The file kept under that name, examined just now; nothing when there is
    // none or it no longer stands for the name.
    std::shared_ptr<platform::FileHandle> Find(std::uint64_t source, std::string_view name, Clock::time_point now,
                                               platform::FileFacts& facts) {
        std::erase_if(entries_, [&](const Entry& e) { return now - e.opened > kRecentFor; });
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->source != source || it->name != name) continue;
            if (platform::ExamineFile(it->file->Native(), facts) || !Keepable(facts)) {
                entries_.erase(it);
                return nullptr;
            }
            return it->file;
        }
        return nullptr;
    }

    static bool Keepable(const platform::FileFacts& facts) {
        return !facts.isDir && facts.links == 1 && facts.size <= kLargest;
    }

    void Keep(std::uint64_t source, std::string name, std::shared_ptr<platform::FileHandle> file,
              Clock::time_point now) {
        if (entries_.size() == kFiles) entries_.erase(entries_.begin());  // the oldest
        entries_.push_back({source, std::move(name), std::move(file), now});
    }

private:
    struct Entry {
        std::uint64_t source;
        std::string name;
        std::shared_ptr<platform::FileHandle> file;
        Clock::time_point opened;
    };
    std::vector<Entry> entries_;
};

std::uint64_t nextSourceId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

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
        // `lo` and `hi` bound only the second byte, where the special cases show: E0 needs at
        // least A0, or the value falls below U+0800, and ED stops at 9F, because ED A0 80 would be
        // the surrogate U+D800.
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
        // Checked before the bytes are read; `i` is below the size, so the subtraction cannot
        // wrap.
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
    // The explicit length 3 keeps the NUL in the set; without it the literal would end before that
    // character.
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

DirSource::DirSource(std::string root) : root_(std::move(root)), id_(nextSourceId()) {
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
    const std::string base =
        *cleaned == "/" ? root_.substr(root_.rfind('/') + 1) : cleaned->substr(cleaned->rfind('/') + 1);
    RecentFiles& recent = RecentFiles::OfThisThread();
    const auto now = RecentFiles::Clock::now();
    platform::FileFacts facts;
    if (auto kept = recent.Find(id_, *cleaned, now, facts)) {
        ec.clear();
        return std::make_unique<HostFile>(std::move(kept), base, facts, true);
    }
    platform::FileHandle file =
        platform::OpenIfCached(cachedRoot_.Native(), *cleaned == "/" ? std::string(".") : cleaned->substr(1), ec);
    if (!file.IsOpen()) return nullptr;
    if (platform::ExamineFile(file.Native(), facts)) return std::make_unique<HostFile>(std::move(file), base);
    auto opened = std::make_shared<platform::FileHandle>(std::move(file));
    const bool keep = RecentFiles::Keepable(facts);
    if (keep) recent.Keep(id_, std::move(*cleaned), opened, now);
    return std::make_unique<HostFile>(std::move(opened), base, facts, keep);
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
