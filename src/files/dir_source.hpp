// The host directory source: names opened as paths below one root directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/file_source.hpp"

namespace vandrel::files {

// Whether a name, after cleaning, may be looked up on the host at all: valid
// UTF-8, and no element holding NUL, ":" or "\" (or, on Windows, naming a
// device).
bool AcceptableName(std::string_view cleaned);

class DirSource final : public FileSource {
public:
    explicit DirSource(std::string root);

    // The name is cleaned with "/" in front, so ".." never climbs above the
    // root. Symbolic links below the root are followed: the tree belongs to
    // the host's user, and a link placed there is meant to be shared.
    std::unique_ptr<File> Open(std::string_view name, std::error_code& ec) const override;
    // Where the root lies on local storage and the host opens from its caches.
    // A small file stays open for a moment after, for the thread's next
    // request of it (see dir_source.cpp).
    std::unique_ptr<File> OpenIfCached(std::string_view name, std::error_code& ec) const override;

    const std::string& Root() const { return root_; }

private:
    // The path of the name below the root, or nothing for a name refused.
    std::optional<std::string> cleanedName(std::string_view name, std::error_code& ec) const;

    std::string root_;
    platform::FileHandle cachedRoot_;  // not open where OpenIfCached always declines
    std::uint64_t id_;                 // tells this source's open files from another's
};

}  // namespace vandrel::files
