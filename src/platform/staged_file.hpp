// Files put in place atomically: written under no name (or a hidden one),
// then renamed into place (staged_file.cpp, and tmpfile.cpp of each host).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/sync.hpp"

namespace vandrel::platform {

// A new file inside a directory that has no name (or a hidden one where the
// host cannot make unnamed files) until Commit renames it into place, so
// readers see either the old file or the whole new one. Uncommitted, it
// leaves nothing behind: destroying it removes it. Once committed, the file
// and its name are on stable storage, so a power cut keeps one or the other
// whole.
class StagedFile {
public:
    StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the file in `dir` (which must exist; it is never created) with
    // the mode 0666 less the umask. `allowUnnamed` false takes the hidden-name
    // way that hosts without unnamed files use, so it can be tested anywhere.
    static StagedFile Create(const std::string& dir, std::error_code& ec, bool allowUnnamed = true);
    bool IsOpen() const;
    // Writes all of `bytes`. Write-back of what is written starts as it
    // comes, so dirty pages stay few and Commit has little left to wait for.
    std::error_code Write(std::string_view bytes);
    // Puts the file in place as `name`, one element inside its directory,
    // atomically replacing a file or symbolic link of that name (never
    // writing through it). Refuses "", ".", ".." and names with "/"; a
    // directory of that name is never replaced. The data reaches stable
    // storage before the name does, and the directory before Commit returns.
    // On failure `failed` (if given) tells the step; before `syncDirectory`
    // the file is discarded and the old entry stays, at `syncDirectory` the
    // file is in place but may not survive a power cut.
    std::error_code Commit(const std::string& name, ChangeStep* failed = nullptr);
    // Removes the file unless it was committed, and closes what is open. A
    // large file that Commit replaced is held open until then, so that
    // freeing its blocks is left to this call, after the answer.
    void Discard();

    // Whether this host's staged files can be unnamed (Linux's O_TMPFILE);
    // elsewhere they always take the hidden name.
    static bool CanBeUnnamed();
    // Whether this host starts write-back as the file fills (Linux's
    // sync_file_range); elsewhere the final sync writes everything.
    static bool StartsWriteBackEarly();

private:
    // The host's own state: its handles, names and write-back progress.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vandrel::platform
