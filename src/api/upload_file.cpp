// The upload handler. The file part streams from the socket through the
// parser straight into a staged file inside the data directory, which is
// renamed into place only once the whole body has parsed: a cut-off or
// malformed body, a client that leaves or a full disk change nothing. The
// answer waits until the file and its name are on stable storage.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/cross_site.hpp"
#include "api/data_dir.hpp"
#include "api/names.hpp"
#include "http/http.hpp"
#include "http/json.hpp"
#include "multipart/multipart.hpp"
#include "platform/platform.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {

constexpr const char* kReadStep = "read form file";
constexpr const char* kSaveStep = "save file";
constexpr std::size_t kChunk = 1 << 20;
// A piece at least this large is written as it comes, without gathering.
constexpr std::size_t kDirectWrite = 64 * 1024;
// Form values other than the file are counted against the form's memory budget.
constexpr std::size_t kMemoryBudget = 32u << 20;

// Picks the first part named "file" with a non-empty file name and writes
// it to a staged file; the other parts are read and dropped. A failure to
// save does not stop the parsing, so that a malformed body is still reported
// as such; it is reported once the body has been read.
class FormFileSink : public multipart::Sink {
public:
    // `chunk`: how much to gather before a write; no more than the body can hold.
    FormFileSink(std::string dir, std::size_t chunk) : dir_(std::move(dir)), chunk_(chunk) {}

    std::error_code OnPartBegin(const multipart::Part& part) override {
        kind_ = Kind::ignored;
        if (!found_ && part.name == "file" && part.filename && !part.filename->empty()) {
            found_ = true;
            kind_ = Kind::file;
            name_ = UploadName(*part.filename);
            if (!IsEntryName(name_)) {
                saveFailed(platform::ChangeStep::create, Errc::invalidFileName);
                return {};
            }
            std::error_code ec;
            staged_ = platform::StagedFile::Create(dir_, ec);
            if (ec) saveFailed(platform::ChangeStep::create, ec);
            return {};
        }
        if (!part.name.empty() && (!part.filename || part.filename->empty())) kind_ = Kind::value;
        return {};
    }

    std::error_code OnPartData(std::string_view bytes) override {
        if (kind_ == Kind::value) {
            valueBytes_ += bytes.size();
            if (valueBytes_ > kMemoryBudget) return multipart::Errc::messageTooLarge;
        } else if (kind_ == Kind::file && staged_.IsOpen()) {
            write(bytes);
        }
        return {};
    }

    std::error_code OnPartEnd() override {
        if (kind_ == Kind::file) flush();
        kind_ = Kind::ignored;
        return {};
    }

    bool Found() const { return found_; }

    // Puts the file in place; on failure FailedStep() tells where.
    std::error_code Commit() {
        if (saveError_) return saveError_;
        platform::ChangeStep step = platform::ChangeStep::putInPlace;
        if (auto ec = staged_.Commit(name_, &step)) saveFailed(step, ec);
        return saveError_;
    }

    platform::ChangeStep FailedStep() const { return failedStep_; }
    const std::string& Dir() const { return dir_; }
    const std::string& Name() const { return name_; }

private:
    enum class Kind { ignored, value, file };

    void saveFailed(platform::ChangeStep step, std::error_code ec) {
        failedStep_ = step;
        saveError_ = ec;
        staged_.Discard();
        buffer_.clear();
        buffer_.shrink_to_fit();
    }

    // Large pieces go straight to the file; small ones (a slow client's few
    // segments) are gathered first so that each write is worth its call.
    void write(std::string_view bytes) {
        if (bytes.size() >= std::min(chunk_, kDirectWrite)) {
            // What was gathered goes first (a socket often hands over a
            // segment's small remainder before the next large piece).
            if (!flush()) return;
            if (auto ec = staged_.Write(bytes)) saveFailed(platform::ChangeStep::write, ec);
            return;
        }
        if (buffer_.capacity() < chunk_) buffer_.reserve(chunk_);
        while (!bytes.empty()) {
            std::size_t take = std::min(bytes.size(), chunk_ - buffer_.size());
            buffer_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (buffer_.size() == chunk_ && !flush()) return;
        }
    }

    bool flush() {
        if (buffer_.empty() || !staged_.IsOpen()) return true;
        if (auto ec = staged_.Write(buffer_)) {
            saveFailed(platform::ChangeStep::write, ec);
            return false;
        }
        buffer_.clear();
        return true;
    }

    std::string dir_;
    std::size_t chunk_;
    Kind kind_ = Kind::ignored;
    bool found_ = false;
    std::string name_;
    std::error_code saveError_;
    platform::ChangeStep failedStep_ = platform::ChangeStep::create;
    std::size_t valueBytes_ = 0;
    std::string buffer_;
    platform::StagedFile staged_;
};

void fail(http::Context& c, const char* step, const std::error_code& ec) { AnswerFailure(c, step, ec.message()); }

}  // namespace

void UploadFile(http::Context& c) {
    // Before the body is touched: a refused upload is not read at all.
    if (IsCrossSite(c.Header("Origin"), c.Header("Host"), c.Header("Sec-Fetch-Site")))
        return json::Answer(c, 403, json::Message(kCrossSiteRefused));

    std::string boundary;
    if (auto ec = multipart::BoundaryFromContentType(c.Header("Content-Type"), boundary)) return fail(c, kReadStep, ec);

    // Small bodies get small buffers: a megabyte per request would cost the
    // allocator more than a small upload costs the disk.
    std::size_t chunk = kChunk;
    if (auto length = c.Header("Content-Length")) {
        std::uint64_t n = 0;
        auto [end, err] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (err == std::errc() && end == length->data() + length->size()) chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 4096, kChunk));
    }
    std::error_code dirError;
    std::string dir = DataDirectory(dirError);
    if (dirError) return AnswerNoDataDirectory(c, dirError);
    FormFileSink sink(std::move(dir), chunk);
    multipart::Parser parser(boundary, sink);
    auto buf = std::make_unique<char[]>(chunk);
    multipart::Result result = multipart::Result::needMore;
    for (;;) {
        std::error_code ec;
        std::size_t n = c.ReadBody(buf.get(), chunk, ec);
        if (ec) return fail(c, kReadStep, ec);
        if (n == 0) break;
        // After the closing delimiter the rest is epilogue, read and dropped.
        if (result == multipart::Result::needMore) result = parser.Feed({buf.get(), n});
        if (result == multipart::Result::failed) return fail(c, kReadStep, parser.Error());
    }
    if (result == multipart::Result::needMore) result = parser.Finish();
    if (result != multipart::Result::done) return fail(c, kReadStep, parser.Error());

    if (!sink.Found()) return fail(c, kReadStep, Errc::noSuchFile);
    if (auto ec = sink.Commit())
        return AnswerFailure(c, kSaveStep, ChangeFailureText(sink.FailedStep(), sink.Dir(), sink.Name(), ec));
    json::Answer(c, 200, json::Message("upload success"));
}

}  // namespace vandrel::api
