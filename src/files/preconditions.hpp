// Conditional requests (RFC 9110, section 13) for content that has a
// modification time and no entity tag.
#pragma once

#include <string_view>

#include "files/file_source.hpp"

namespace vandrel::files {

// The request fields that conditions depend on; an empty value means the
// field is absent.
struct RequestConditions {
    std::string_view method;
    std::string_view ifMatch;
    std::string_view ifUnmodifiedSince;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view ifRange;
};

// The result of evaluating one condition: it was not asked, it holds, or it fails.
enum class Cond { none, yes, no };

Cond CheckIfMatch(std::string_view value);
Cond CheckIfUnmodifiedSince(std::string_view value, Time modTime);
Cond CheckIfNoneMatch(std::string_view value);
Cond CheckIfModifiedSince(std::string_view method, std::string_view value, Time modTime);
// Whether a Range field may be honoured (yes or none) or must be ignored (no).
Cond CheckIfRange(std::string_view method, std::string_view value, Time modTime);

enum class Precondition {
    proceed,             // send the content
    notModified,         // 304
    preconditionFailed,  // 412
};

// The preconditions in the order of RFC 9110, section 13.2.2.
Precondition CheckPreconditions(const RequestConditions& req, Time modTime);

}  // namespace vandrel::files
