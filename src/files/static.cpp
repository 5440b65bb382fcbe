#include "files/static.hpp"

#include <ctime>
#include <random>

#include "common/path.hpp"
#include "files/content_type.hpp"
#include "common/http_date.hpp"
#include "common/local_time.hpp"
#include "files/error_answer.hpp"
#include "files/listing.hpp"
#include "files/preconditions.hpp"
#include "files/range.hpp"
#include "platform/platform.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::files {
namespace {

constexpr std::size_t kSniffLen = 512;

std::string_view header_or_empty(const http::Context& ctx, std::string_view name) {
    return ctx.header(name).value_or(std::string_view{});
}

bool is_head(const http::Context& ctx) { return ctx.method() == "HEAD"; }

// An error answer: a short plain text that no client may take for anything
// else. Validators set for the content would describe the wrong body.
void error_text(http::Context& ctx, int status, std::string_view text) {
    ctx.remove_header("Last-Modified");
    ctx.remove_header("Content-Encoding");
    ctx.remove_header("Content-Length");
    ctx.set_status(status);
    ctx.set_header("Content-Type", "text/plain; charset=utf-8");
    ctx.set_header("X-Content-Type-Options", "nosniff");
    ctx.write(std::string(text) + "\n");
}

void open_error(http::Context& ctx, const std::error_code& ec) {
    const ErrorAnswer answer = errorAnswerFor(ec);
    error_text(ctx, answer.status, answer.text);
}

// A relative redirect; the target is already a percent-encoded relative path.
void local_redirect(http::Context& ctx, std::string target) {
    if (!ctx.raw_query().empty()) {
        target += '?';
        target += ctx.raw_query();
    }
    ctx.set_header("Location", std::move(target));
    ctx.set_status(301);
}

// The last element of a "/"-separated path, trailing "/" ignored.
std::string_view last_element(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos && p.size() > 1) p.remove_prefix(slash + 1);
    return p;
}

void set_last_modified(http::Context& ctx, Time t) {
    if (t != Time{}) ctx.set_header("Last-Modified", common::FormatHttpDate(t));
}

// RFC 9110, section 15.4.5: a 304 describes no body.
void not_modified(http::Context& ctx) {
    ctx.remove_header("Content-Type");
    ctx.remove_header("Content-Length");
    ctx.remove_header("Content-Encoding");
    ctx.set_status(304);
}

void log_directory_error(const std::error_code& ec) {
    platform::WriteStderr(common::ReportTime(std::chrono::system_clock::now()) + " " +
                          "http: error reading directory: " + ec.message() + "\n");
}

void serve_listing(http::Context& ctx, File& dir, const FileInfo& info) {
    if (check_if_modified_since(ctx.method(), header_or_empty(ctx, "If-Modified-Since"), info.mod_time) == Cond::no)
        return not_modified(ctx);
    set_last_modified(ctx, info.mod_time);
    std::vector<DirEntry> entries;
    if (auto ec = dir.read_dir(entries)) {
        log_directory_error(ec);
        return error_text(ctx, 500, "Error reading directory");
    }
    std::string body = listing_body(std::move(entries));
    ctx.set_status(200);
    ctx.set_header("Content-Type", "text/html; charset=utf-8");
    ctx.set_header("Content-Length", std::to_string(body.size()));
    if (!is_head(ctx)) ctx.write(body);
}

// Bytes of a file that has no host descriptor, read as the engine sends them.
class RegionStream final : public http::ByteStream {
public:
    RegionStream(std::shared_ptr<File> file, std::uint64_t offset, std::uint64_t length)
        : file_(std::move(file)), offset_(offset), left_(length) {}

    std::size_t read(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        // Several regions may share one file; each positions it when its turn comes.
        if (!positioned_) {
            file_->seek(static_cast<std::int64_t>(offset_), SEEK_SET, ec);
            if (ec) return 0;
            positioned_ = true;
        }
        if (left_ == 0) return 0;
        if (n > left_) n = static_cast<std::size_t>(left_);
        std::size_t got = file_->read(buf, n, ec);
        if (ec) return 0;
        left_ -= got;
        return got;
    }

private:
    std::shared_ptr<File> file_;
    std::uint64_t offset_;
    std::uint64_t left_;
    bool positioned_ = false;
};

http::Piece region(const std::shared_ptr<File>& file, std::uint64_t offset, std::uint64_t length) {
    if (int fd = file->native_handle(); fd >= 0) return http::FilePiece{fd, file, offset, length};
    return http::StreamPiece{std::make_shared<RegionStream>(file, offset, length), length};
}

std::string random_boundary() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    out.reserve(60);
    for (int i = 0; i < 15; ++i) {
        unsigned v = rd();
        for (int k = 0; k < 4; ++k, v >>= 4) out += kHex[v & 15];
    }
    return out;
}

// Up to the first 512 bytes, for sniffing.
std::string read_head(File& file) {
    std::string buf(kSniffLen, '\0');
    std::size_t have = 0;
    while (have < buf.size()) {
        std::error_code ec;
        std::size_t got = file.read(buf.data() + have, buf.size() - have, ec);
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
        ctx.set_header("Content-Range", r.content_range(size));
        body.pieces.push_back(region(file, r.start, r.length));
        body.length = r.length;
    } else if (ranges.size() > 1) {
        // RFC 9110, section 14.6: multipart/byteranges.
        body.status = 206;
        std::string boundary = random_boundary();
        ctx.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const ByteRange& r = ranges[i];
            std::string head = i == 0 ? "--" : "\r\n--";
            head += boundary;
            head += "\r\nContent-Range: " + r.content_range(size);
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
bool pickRanges(http::Context& ctx, const RequestConditions& cond, const FileInfo& info,
                 std::vector<ByteRange>& out) {
    const std::uint64_t size = info.size;
    std::string_view range_value = header_or_empty(ctx, "Range");
    if (check_if_range(cond.method, cond.if_range, info.mod_time) == Cond::no) range_value = {};
    RangeSet rs = parse_range(range_value, size);
    switch (rs.status) {
        case RangeStatus::invalid: error_text(ctx, 416, "invalid range"); return false;
        case RangeStatus::no_overlap:
            // Some clients put a Range on every request; an empty file has
            // nothing to overlap, so it is simply sent.
            if (size == 0) break;
            ctx.set_header("Content-Range", "bytes */" + std::to_string(size));
            error_text(ctx, 416, "invalid range: failed to overlap");
            return false;
        case RangeStatus::ok: break;
    }
    // Ranges that together ask for more than the whole content are a waste
    // or an attack; the whole content is cheaper.
    if (ranges_length(rs.ranges, size) > size) rs.ranges.clear();
    out = std::move(rs.ranges);
    return true;
}

void serve_file(http::Context& ctx, std::shared_ptr<File> file, const FileInfo& info) {
    set_last_modified(ctx, info.mod_time);

    RequestConditions cond{
        .method = ctx.method(),
        .if_match = header_or_empty(ctx, "If-Match"),
        .if_unmodified_since = header_or_empty(ctx, "If-Unmodified-Since"),
        .if_none_match = header_or_empty(ctx, "If-None-Match"),
        .if_modified_since = header_or_empty(ctx, "If-Modified-Since"),
        .if_range = header_or_empty(ctx, "If-Range"),
    };
    switch (check_preconditions(cond, info.mod_time)) {
        case Precondition::not_modified: return not_modified(ctx);
        case Precondition::precondition_failed: return ctx.set_status(412);
        case Precondition::proceed: break;
    }

    std::string type = type_by_extension(extension_of(info.name));
    if (type.empty()) {
        type = sniff::detect_content_type(read_head(*file));
        std::error_code ec;
        file->seek(0, SEEK_SET, ec);
        if (ec) return error_text(ctx, 500, "seeker can't seek");
    }
    ctx.set_header("Content-Type", type);

    std::vector<ByteRange> ranges;
    if (!pickRanges(ctx, cond, info, ranges)) return;
    FileBody body = fileBody(ctx, file, ranges, info.size, type);
    ctx.set_status(body.status);
    ctx.set_header("Accept-Ranges", "bytes");
    ctx.set_header("Content-Length", std::to_string(body.length));
    if (is_head(ctx)) return;
    for (auto& piece : body.pieces) ctx.write_piece(std::move(piece));
}

}  // namespace

void ServeContent(http::Context& ctx, const FileSource& source, std::string_view stripped_path) {
    std::string u(stripped_path);
    if (!u.starts_with('/')) u.insert(0, "/");
    if (u.ends_with("/index.html")) return local_redirect(ctx, "./");

    std::string name = common::CleanSlash(u);
    std::error_code ec;
    std::unique_ptr<File> file = source.open(name, ec);
    if (!file) return open_error(ctx, ec ? ec : make_error_code(OpenErrc::other));
    FileInfo info;
    if ((ec = file->stat(info))) return open_error(ctx, ec);

    // Relative links inside a directory page only work below a trailing "/",
    // and a file's own URL must not have one.
    if (info.is_dir && !u.ends_with('/')) return local_redirect(ctx, relative_link(std::string(last_element(u)) + "/"));
    if (!info.is_dir && u.ends_with('/')) return local_redirect(ctx, relative_link("../" + std::string(last_element(u))));

    if (info.is_dir) {
        std::string index = (name == "/" ? std::string() : name) + "/index.html";
        std::error_code ignored;
        if (auto index_file = source.open(index, ignored)) {
            FileInfo index_info;
            // A directory called index.html is listed with its parent's page, not served in its place.
            if (!index_file->stat(index_info) && !index_info.is_dir) {
                file = std::move(index_file);
                info = std::move(index_info);
            }
        }
    }
    if (info.is_dir) return serve_listing(ctx, *file, info);
    serve_file(ctx, std::shared_ptr<File>(std::move(file)), info);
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

    std::unique_ptr<File> open(std::string_view name, std::error_code& ec) const override {
        if (file_ && common::CleanSlash(name) == name_) {
            ec.clear();
            return std::move(file_);
        }
        return source_.open(name, ec);
    }

private:
    const FileSource& source_;
    std::string name_;
    mutable std::unique_ptr<File> file_;
};

}  // namespace

void StaticMount(http::Engine& engine, const std::string& mount_path, std::shared_ptr<const FileSource> source) {
    auto handler = [mount_path, source = std::move(source)](http::Context& ctx) {
        std::string_view rest = http::mount_remainder(ctx, mount_path);
        std::error_code ec;
        auto file = source->open(rest, ec);
        if (file == nullptr) {
            // Nothing to serve under this name: an empty 404, whatever the reason.
            ctx.set_status(404);
            return;
        }
        OpenedOnce once(*source, common::CleanSlash("/" + std::string(rest)), std::move(file));
        ServeContent(ctx, once, rest);
    };
    // On the event-loop thread: opening, examining and sniffing a file are
    // short, and a hop to the worker pool would cost small files dearly.
    engine.mount("GET", mount_path, handler);
    engine.mount("HEAD", mount_path, handler);
}

}  // namespace vandrel::files
