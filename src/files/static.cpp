#include "files/static.hpp"

#include <ctime>
#include <random>

#include "common/ascii.hpp"
#include "common/http_date.hpp"
#include "common/local_time.hpp"
#include "common/path.hpp"
#include "console/console.hpp"
#include "files/content_type.hpp"
#include "files/error_answer.hpp"
#include "files/listing.hpp"
#include "files/preconditions.hpp"
#include "files/range.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::files {
namespace {

std::string_view headerOrEmpty(const http::Context& ctx, std::string_view name) {
    return ctx.Header(name).value_or(std::string_view{});
}

bool isHead(const http::Context& ctx) { return ctx.Method() == "HEAD"; }

// An error answer: a short plain text that no client may take for anything
// else. Validators set for the content would describe the wrong body.
void errorText(http::Context& ctx, int status, std::string_view text) {
    ctx.RemoveHeader("Last-Modified");
    ctx.RemoveHeader("Content-Encoding");
    ctx.RemoveHeader("Content-Length");
    ctx.SetStatus(status);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetHeader("X-Content-Type-Options", "nosniff");
    ctx.Write(std::string(text) + "\n");
}

void openError(http::Context& ctx, const std::error_code& ec) {
    const ErrorAnswer answer = ErrorAnswerFor(ec);
    errorText(ctx, answer.status, answer.text);
}

// A relative redirect; the target is already a percent-encoded relative path.
void localRedirect(http::Context& ctx, std::string target) {
    if (!ctx.RawQuery().empty()) {
        target += '?';
        target += ctx.RawQuery();
    }
    ctx.SetHeader("Location", std::move(target));
    ctx.SetStatus(301);
}

// The last element of a "/"-separated path, trailing "/" ignored.
std::string_view lastElement(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos && p.size() > 1) p.remove_prefix(slash + 1);
    return p;
}

void setLastModified(http::Context& ctx, Time t) {
    if (t != Time{}) ctx.SetHeader("Last-Modified", common::FormatHttpDate(t));
}

// RFC 9110, section 15.4.5: a 304 describes no body.
void notModified(http::Context& ctx) {
    ctx.RemoveHeader("Content-Type");
    ctx.RemoveHeader("Content-Length");
    ctx.RemoveHeader("Content-Encoding");
    ctx.SetStatus(304);
}

void logDirectoryError(const std::error_code& ec) {
    console::Print(2, common::ReportTime(std::chrono::system_clock::now()) + " " +
                          "http: error reading directory: " + ec.message() + "\n");
}

void serveListing(http::Context& ctx, File& dir, const FileInfo& info) {
    if (CheckIfModifiedSince(ctx.Method(), headerOrEmpty(ctx, "If-Modified-Since"), info.modTime) == Cond::no)
        return notModified(ctx);
    setLastModified(ctx, info.modTime);
    std::vector<DirEntry> entries;
    if (auto ec = dir.ReadDir(entries)) {
        logDirectoryError(ec);
        return errorText(ctx, 500, "Error reading directory");
    }
    std::string body = ListingBody(std::move(entries));
    ctx.SetStatus(200);
    ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    ctx.SetHeader("Content-Length", std::to_string(body.size()));
    if (!isHead(ctx)) ctx.Write(body);
}

// Bytes of a file that has no host descriptor, read as the engine sends them.
class RegionStream final : public http::ByteStream {
public:
    RegionStream(std::shared_ptr<File> file, std::uint64_t offset, std::uint64_t length)
        : file_(std::move(file)), offset_(offset), left_(length) {}

    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        // Several regions may share one file; each positions it when its turn comes.
        if (!positioned_) {
            file_->Seek(static_cast<std::int64_t>(offset_), SEEK_SET, ec);
            if (ec) return 0;
            positioned_ = true;
        }
        if (left_ == 0) return 0;
        if (n > left_) n = static_cast<std::size_t>(left_);
        std::size_t got = file_->Read(buf, n, ec);
        if (ec) return 0;
        left_ -= got;
        return got;
    }

    bool InMemory() const override { return file_->InMemory(); }

private:
    std::shared_ptr<File> file_;
    std::uint64_t offset_;
    std::uint64_t left_;
    bool positioned_ = false;
};

http::Piece region(const std::shared_ptr<File>& file, std::uint64_t offset, std::uint64_t length) {
    if (auto native = file->NativeHandle()) return http::FilePiece{*native, file, offset, length};
    return http::StreamPiece{std::make_shared<RegionStream>(file, offset, length), length};
}

std::string randomBoundary() {
    std::random_device rd;
    std::string out;
    out.reserve(60);
    for (int i = 0; i < 15; ++i) {
        unsigned v = rd();
        for (int k = 0; k < 4; ++k, v >>= 4) out += common::HexDigit(v);
    }
    return out;
}

// As much of the start as sniffing reads.
std::string readHead(File& file) {
    std::string buf(sniff::kSniffLength, '\0');
    std::size_t have = 0;
    while (have < buf.size()) {
        std::error_code ec;
        std::size_t got = file.Read(buf.data() + have, buf.size() - have, ec);
        if (ec || got == 0) break;
        have += got;
    }
    buf.resize(have);
    return buf;
}

// Status, body pieces and their length for the ranges that apply (none: the
// whole content); sets the range header fields on the way.
struct FileBody {
    int status = 200;
    std::uint64_t length = 0;
    std::vector<http::Piece> pieces;
};

FileBody fileBody(http::Context& ctx, const std::shared_ptr<File>& file, const std::vector<ByteRange>& ranges,
                  std::uint64_t size, const std::string& type) {
    FileBody body;
    if (ranges.size() == 1) {
        const ByteRange& r = ranges.front();
        body.status = 206;
        ctx.SetHeader("Content-Range", r.ContentRange(size));
        body.pieces.push_back(region(file, r.start, r.length));
        body.length = r.length;
    } else if (ranges.size() > 1) {
        // RFC 9110, section 14.6: multipart/byteranges.
        body.status = 206;
        std::string boundary = randomBoundary();
        ctx.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const ByteRange& r = ranges[i];
            std::string head = i == 0 ? "--" : "\r\n--";
            head += boundary;
            head += "\r\nContent-Range: " + r.ContentRange(size);
            head += "\r\nContent-Type: " + type + "\r\n\r\n";
            body.length += head.size() + r.length;
            body.pieces.emplace_back(std::move(head));
            body.pieces.push_back(region(file, r.start, r.length));
        }
        std::string tail = "\r\n--" + boundary + "--\r\n";
        body.length += tail.size();
        body.pieces.emplace_back(std::move(tail));
    } else if (size > 0) {
        body.pieces.push_back(region(file, 0, size));
        body.length = size;
    }
    return body;
}

// The ranges to send; false when the Range field has been answered with 416.
bool pickRanges(http::Context& ctx, const RequestConditions& cond, const FileInfo& info, std::vector<ByteRange>& out) {
    const std::uint64_t size = info.size;
    std::string_view rangeValue = headerOrEmpty(ctx, "Range");
    if (CheckIfRange(cond.method, cond.ifRange, info.modTime) == Cond::no) rangeValue = {};
    RangeSet rs = ParseRange(rangeValue, size);
    switch (rs.status) {
        case RangeStatus::invalid: errorText(ctx, 416, "invalid range"); return false;
        case RangeStatus::noOverlap:
            // Some clients put a Range on every request; an empty file has
            // nothing to overlap, so it is simply sent.
            if (size == 0) break;
            ctx.SetHeader("Content-Range", "bytes */" + std::to_string(size));
            errorText(ctx, 416, "invalid range: failed to overlap");
            return false;
        case RangeStatus::ok: break;
    }
    // Ranges that together ask for more than the whole content are a waste
    // or an attack; the whole content is cheaper.
    if (RangesLength(rs.ranges, size) > size) rs.ranges.clear();
    out = std::move(rs.ranges);
    return true;
}

void serveFile(http::Context& ctx, std::shared_ptr<File> file, const FileInfo& info) {
    setLastModified(ctx, info.modTime);

    RequestConditions cond{
        .method = ctx.Method(),
        .ifMatch = headerOrEmpty(ctx, "If-Match"),
        .ifUnmodifiedSince = headerOrEmpty(ctx, "If-Unmodified-Since"),
        .ifNoneMatch = headerOrEmpty(ctx, "If-None-Match"),
        .ifModifiedSince = headerOrEmpty(ctx, "If-Modified-Since"),
        .ifRange = headerOrEmpty(ctx, "If-Range"),
    };
    switch (CheckPreconditions(cond, info.modTime)) {
        case Precondition::notModified: return notModified(ctx);
        case Precondition::preconditionFailed: return ctx.SetStatus(412);
        case Precondition::proceed: break;
    }

    const std::string& known = TypeByExtension(ExtensionOf(info.name));
    std::string sniffed;
    if (known.empty()) {
        sniffed = sniff::DetectContentType(readHead(*file));
        std::error_code ec;
        file->Seek(0, SEEK_SET, ec);
        if (ec) return errorText(ctx, 500, "seeker can't seek");
    }
    const std::string& type = known.empty() ? sniffed : known;
    ctx.SetHeader("Content-Type", type);

    std::vector<ByteRange> ranges;
    if (!pickRanges(ctx, cond, info, ranges)) return;
    FileBody body = fileBody(ctx, file, ranges, info.size, type);
    ctx.SetStatus(body.status);
    ctx.SetHeader("Accept-Ranges", "bytes");
    ctx.SetHeader("Content-Length", std::to_string(body.length));
    if (isHead(ctx)) return;
    for (auto& piece : body.pieces) ctx.WritePiece(std::move(piece));
}

}  // namespace

void ServeContent(http::Context& ctx, const FileSource& source, std::string_view strippedPath) {
    std::string u(strippedPath);
    if (!u.starts_with('/')) u.insert(0, "/");
    if (u.ends_with("/index.html")) return localRedirect(ctx, "./");

    std::string name = common::CleanSlash(u);
    std::error_code ec;
    std::unique_ptr<File> file = source.Open(name, ec);
    if (!file) return openError(ctx, ec ? ec : make_error_code(Errc::other));
    FileInfo info;
    if ((ec = file->Stat(info))) return openError(ctx, ec);

    // Relative links inside a directory page only work below a trailing "/",
    // and a file's own URL must not have one.
    if (info.isDir && !u.ends_with('/')) return localRedirect(ctx, RelativeLink(std::string(lastElement(u)) + "/"));
    if (!info.isDir && u.ends_with('/')) return localRedirect(ctx, RelativeLink("../" + std::string(lastElement(u))));

    if (info.isDir) {
        std::string index = (name == "/" ? std::string() : name) + "/index.html";
        std::error_code ignored;
        if (auto indexFile = source.Open(index, ignored)) {
            FileInfo indexInfo;
            // A directory called index.html is listed with its parent's page, not served in its place.
            if (!indexFile->Stat(indexInfo) && !indexInfo.isDir) {
                file = std::move(indexFile);
                info = std::move(indexInfo);
            }
        }
    }
    if (info.isDir) return serveListing(ctx, *file, info);
    serveFile(ctx, std::shared_ptr<File>(std::move(file)), info);
}

namespace {

// Hands the file that the mount handler opened to the responder when the
// responder asks for the same name, so a download opens (or, for an embedded
// asset, decompresses) its file once instead of twice. Any other name goes
// to the source itself.
class OpenedOnce final : public FileSource {
public:
    OpenedOnce(const FileSource& source, std::string name, std::unique_ptr<File> file)
        : source_(source), name_(std::move(name)), file_(std::move(file)) {}

    std::unique_ptr<File> Open(std::string_view name, std::error_code& ec) const override {
        if (file_ && (name == name_ || common::CleanSlash(name) == name_)) {
            ec.clear();
            return std::move(file_);
        }
        return source_.Open(name, ec);
    }

private:
    const FileSource& source_;
    std::string name_;
    mutable std::unique_ptr<File> file_;
};

}  // namespace

void StaticMount(http::Engine& engine, const std::string& mountPath, std::shared_ptr<const FileSource> source) {
    auto serve = [mountPath, source](http::Context& ctx) {
        std::string_view rest = http::MountRemainder(ctx, mountPath);
        std::error_code ec;
        auto file = source->Open(rest, ec);
        if (file == nullptr) {
            // Nothing to serve under this name: an empty 404, whatever the reason.
            ctx.SetStatus(404);
            return;
        }
        OpenedOnce once(*source, common::CleanSlash("/" + std::string(rest)), std::move(file));
        ServeContent(ctx, once, rest);
    };
    // Opening, examining, listing and sniffing a host file may wait for the
    // device (a disk waking up, a network share, a folder of 100,000 names),
    // so they run on a worker. Only a file that opens from the host's caches
    // and needs no sniffing is answered here, on the event loop: a worker's
    // round trip would cost a small download more than the download itself.
    // Its bytes are read later, by the engine, as far as they are in memory.
    auto handler = [mountPath, source, serve](http::Context& ctx) {
        if (source->InMemory()) return serve(ctx);
        std::string_view rest = http::MountRemainder(ctx, mountPath);
        std::error_code ec;
        if (auto file = source->OpenIfCached(rest, ec)) {
            FileInfo info;
            if (!file->Stat(info) && !info.isDir && !TypeByExtension(ExtensionOf(info.name)).empty()) {
                OpenedOnce once(*source, common::CleanSlash("/" + std::string(rest)), std::move(file));
                return ServeContent(ctx, once, rest);
            }
        }
        ctx.ContinueOnWorker(serve);
    };
    // The content-type table reads the host's list once: here, not on an event loop.
    (void)TypeByExtension(".html");
    // A client may cut a download at any point (a download manager's extra
    // connections do it all the time): that is no failure to report.
    engine.Mount("GET", mountPath, handler, {.transfer = true});
    engine.Mount("HEAD", mountPath, handler, {.transfer = true});
}

}  // namespace vandrel::files
