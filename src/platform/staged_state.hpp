// Private to the host layer: what a staged file keeps. The host's own part,
// `HostStaged`, comes from staged_host.hpp in the host's folder, which the
// build puts on this library's include path.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/handles.hpp"
#include "platform/staged_file.hpp"
#include "platform/sync.hpp"
#include "staged_host.hpp"

namespace vandrel::platform {

struct StagedFile::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Removes the file unless it was committed; the handles close themselves.
    ~State();

    // Starts write-back of the pieces that filled since the last call.
    void WriteBack();
    // The host's steps of StagedFile::Commit.
    std::error_code Commit(const std::string& name, ChangeStep& step);

    FileHandle dir;
    FileHandle file;
    HostStaged host;
    std::int64_t written = 0;      // bytes written so far
    std::int64_t writeBackAt = 0;  // where write-back has been started up to
    bool writeBackOff = false;     // the host refused a hint: leave it to the final sync
    std::error_code writeBackError;
    // The file Commit replaced, held open so the rename only unlinks it; its
    // blocks are freed when this goes, after the answer.
    FileHandle replaced;
};

}  // namespace vandrel::platform
