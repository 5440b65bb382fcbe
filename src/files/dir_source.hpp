// The host directory source: names opened as paths below one root directory.
#pragma once

#include <memory>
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

    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

}  // namespace vandrel::files
