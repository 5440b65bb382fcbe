// The directory listing page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/file_source.hpp"

namespace vandrel::files {

// A name as a relative URL path: letters, digits and - _ . ~ $ & + , / : ; = @
// stay, every other byte becomes %XX; "./" goes in front when a ":" comes
// before the first "/", so the name is not read as a URL scheme.
std::string RelativeLink(std::string_view name);

// "<pre>\n", one anchor per entry (directories with a trailing "/"), "</pre>\n".
// The entries are sorted by name in byte order.
std::string ListingBody(std::vector<DirEntry> entries);

}  // namespace vandrel::files
