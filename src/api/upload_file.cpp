// The upload handler. The file part streams, as the engine reads it, through
// the parser straight into a staged file inside the data directory, which is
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
#include "platform/staged_file.hpp"
#include "platform/sync.hpp"

namespace vandrel::api {
namespace json = http::json;

namespace {

constexpr const char* kReadStep = "read form file";
constexpr const char* kSaveStep = "save file";
constexpr std::size_t kChunk = 1 << 20;
// A piece at least this large is written as it comes, without gathering
// (the engine hands over full pieces of at least this size).
constexpr std::size_t kDirectWrite = 16 * 1024;
// Form values other than the file are counted against the form's memory budget.
constexpr std::size_t kMemoryBudget = 32u << 20;

// Picks the first part named "file" with a non-empty file name and writes
// it to a staged file; the other parts are read and dropped. A failure to
// save does not stop the parsing, so that a malformed body is still reported
// as such; it is reported once the body has been read.
class FormFileSink : public multipart::Sink {
public:
    // `chunk`: how much to gather before a write; no more than the body can
    // hold. What is gathered grows as it comes, so a stalled upload holds
    // only what it sent.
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

// A descriptor, a thread or memory that could not be had: the request is
// refused as unavailable, not failed, and may be tried again.
bool outOfResources(const std::error_code& ec) {
    return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
           ec == std::errc::not_enough_memory || ec == std::errc::resource_unavailable_try_again;
}

void fail(http::Context& c, const char* step, const std::error_code& ec) {
    AnswerFailure(c, step, ec.message(), outOfResources(ec) ? 503 : 500);
}

// The body of one upload, fed by the engine on worker threads as it arrives.
// It lives until the answer is out, so that a file the upload replaced is
// let go (and its blocks freed) after the client has its answer.
class UploadBody final : public http::BodySink {
public:
    UploadBody(const std::string& boundary, std::string dir, std::size_t chunk)
        : files_(std::move(dir), chunk), parser_(boundary, files_) {}

    std::error_code Consume(std::string_view bytes) override {
        // After the closing delimiter the rest is epilogue, read and dropped.
        if (result_ != multipart::Result::needMore) return {};
        result_ = parser_.Feed(bytes);
        if (result_ == multipart::Result::failed) return parser_.Error();
        return {};
    }

    void Finish(http::Context& c, std::error_code ec) override {
        // The engine's word for a client that closed before the body's
        // length: to the form, a body that ends too early.
        if (ec == std::errc::connection_aborted) return fail(c, kReadStep, multipart::Errc::unexpectedEnd);
        if (ec) return fail(c, kReadStep, ec);
        if (result_ == multipart::Result::needMore) result_ = parser_.Finish();
        if (result_ != multipart::Result::done) return fail(c, kReadStep, parser_.Error());
        if (!files_.Found()) return fail(c, kReadStep, Errc::noSuchFile);
        if (auto err = files_.Commit())
            return AnswerFailure(c, kSaveStep, ChangeFailureText(files_.FailedStep(), files_.Dir(), files_.Name(), err),
                                 outOfResources(err) ? 503 : 500);
        json::Answer(c, 200, json::Message("upload success"));
    }

private:
    FormFileSink files_;
    multipart::Parser parser_;
    multipart::Result result_ = multipart::Result::needMore;
};

}  // namespace

void UploadFile(http::Context& c) {
    // Before the body is touched: a refused upload is not read at all.
    if (IsCrossSite(c.Header("Origin"), c.Header("Host"), c.Header("Sec-Fetch-Site")))
        return json::Answer(c, 403, json::Message(kCrossSiteRefused));

    std::string boundary;
    if (auto ec = multipart::BoundaryFromContentType(c.Header("Content-Type"), boundary)) return fail(c, kReadStep, ec);

    // Small bodies gather into small buffers: a megabyte per request would
    // cost the allocator more than a small upload costs the disk.
    std::size_t chunk = kChunk;
    if (auto length = c.Header("Content-Length")) {
        std::uint64_t n = 0;
        auto [end, err] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (err == std::errc() && end == length->data() + length->size())
            chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 4096, kChunk));
    }
    std::error_code dirError;
    std::string dir = DataDirectory(dirError);
    if (dirError) return AnswerNoDataDirectory(c, dirError);
    c.TakeBody(std::make_unique<UploadBody>(boundary, std::move(dir), chunk));
}

void AnswerUnavailable(http::Context& c) {
    json::Answer(c, 503, json::Message("server busy: out of threads or memory, try again later"));
}

}  // namespace vandrel::api
