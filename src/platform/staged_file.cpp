// The parts of the staged file that are the same on every host: moving it,
// write-back as the file fills, and the promise that a failed Commit leaves
// nothing.
#include <utility>

#include "platform/staged_file.hpp"
#include "platform/staged_state.hpp"
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"

namespace vandrel::platform {
namespace {

// Write-back starts for each piece as it fills, and a writer waits for the
// piece a window behind, so a large upload holds at most a window of dirty
// pages and the sync in Commit finds little left to write.
constexpr std::int64_t kWriteBackPiece = 8 << 20;
constexpr std::int64_t kWriteBackWindow = 4 * kWriteBackPiece;

}  // namespace

StagedFile::StagedFile() = default;
StagedFile::StagedFile(StagedFile&& other) noexcept = default;

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        Discard();
        state_ = std::move(other.state_);
    }
    return *this;
}

StagedFile::~StagedFile() = default;

bool StagedFile::IsOpen() const { return state_ && state_->file.IsOpen(); }

void StagedFile::Discard() { state_.reset(); }

void StagedFile::State::WriteBack() {
    while (!writeBackOff && written - writeBackAt >= kWriteBackPiece) {
        // Only a hint: a host that refuses it leaves everything to the final sync.
        if (StartWriteBack(file.Native(), writeBackAt, kWriteBackPiece)) {
            writeBackOff = true;
            return;
        }
        writeBackAt += kWriteBackPiece;
        std::int64_t behind = writeBackAt - kWriteBackWindow - kWriteBackPiece;
        if (behind < 0) continue;
        // Waiting collects the pages' write error, which the final sync would
        // then no longer report: it is kept for Commit instead.
        if (std::error_code ec = WaitWriteBack(file.Native(), behind, kWriteBackPiece)) {
            if (ec != std::errc::function_not_supported) writeBackError = ec;
            writeBackOff = true;
        }
    }
}

std::error_code StagedFile::Commit(const std::string& name, ChangeStep* failed) {
    ChangeStep ignored;
    ChangeStep& step = failed ? *failed : ignored;
    step = ChangeStep::putInPlace;
    if (!IsOpen() || !state_->dir.IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code ec = state_->Commit(name, step);
    // Unless it is in place already, nothing of it may stay behind.
    if (ec && step != ChangeStep::syncDirectory) Discard();
    return ec;
}

}  // namespace vandrel::platform
