// The parts of the staged file that are the same on every host: moving it,
// write-back as the file fills, and the promise that a failed Commit leaves
// nothing.
#include "platform/platform.hpp"
#include "platform/sync.hpp"

#include <utility>

namespace vandrel::platform {
namespace {

// Write-back starts for each piece as it fills, and a writer waits for the
// piece a window behind, so a large upload holds at most a window of dirty
// pages and the sync in Commit finds little left to write.
constexpr std::int64_t kWriteBackPiece = 8 << 20;
constexpr std::int64_t kWriteBackWindow = 4 * kWriteBackPiece;

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept { *this = std::move(other); }

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        Discard();
        dirFd_ = std::exchange(other.dirFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        hidden_ = std::exchange(other.hidden_, {});
        dirPath_ = std::exchange(other.dirPath_, {});
        written_ = std::exchange(other.written_, 0);
        writeBackAt_ = std::exchange(other.writeBackAt_, 0);
        writeBackOff_ = std::exchange(other.writeBackOff_, false);
        writeBackError_ = std::exchange(other.writeBackError_, {});
        markedForDeletion_ = std::exchange(other.markedForDeletion_, false);
        replacedFd_ = std::exchange(other.replacedFd_, -1);
    }
    return *this;
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::writeBack() {
    while (!writeBackOff_ && written_ - writeBackAt_ >= kWriteBackPiece) {
        // Only a hint: a host that refuses it leaves everything to the final sync.
        if (StartWriteBack(fd_, writeBackAt_, kWriteBackPiece)) {
            writeBackOff_ = true;
            return;
        }
        writeBackAt_ += kWriteBackPiece;
        std::int64_t behind = writeBackAt_ - kWriteBackWindow - kWriteBackPiece;
        if (behind < 0) continue;
        // Waiting collects the pages' write error, which the final sync would
        // then no longer report: it is kept for Commit instead.
        if (std::error_code ec = WaitWriteBack(fd_, behind, kWriteBackPiece)) {
            if (ec != std::errc::function_not_supported) writeBackError_ = ec;
            writeBackOff_ = true;
        }
    }
}

std::error_code StagedFile::Commit(const std::string& name, ChangeStep* failed) {
    ChangeStep ignored;
    ChangeStep& step = failed ? *failed : ignored;
    step = ChangeStep::putInPlace;
    if (fd_ < 0 || dirFd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code ec = commit(name, step);
    // Unless it is in place already, nothing of it may stay behind.
    if (ec && step != ChangeStep::syncDirectory) Discard();
    return ec;
}

}  // namespace vandrel::platform
