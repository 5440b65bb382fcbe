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
    std::string_view if_match;
    std::string_view if_unmodified_since;
    std::string_view if_none_match;
    std::string_view if_modified_since;
    std::string_view if_range;
};

// The result of evaluating one condition: it was not asked, it holds, or it fails.
enum class Cond { none, yes, no };

Cond check_if_match(std::string_view value);
Cond check_if_unmodified_since(std::string_view value, Time mod_time);
Cond check_if_none_match(std::string_view value);
Cond check_if_modified_since(std::string_view method, std::string_view value, Time mod_time);
// Whether a Range field may be honoured (yes or none) or must be ignored (no).
Cond check_if_range(std::string_view method, std::string_view value, Time mod_time);

enum class Precondition {
    proceed,              // send the content
    not_modified,         // 304
    precondition_failed,  // 412
};

// The preconditions in the order of RFC 9110, section 13.2.2.
Precondition check_preconditions(const RequestConditions& req, Time mod_time);

}  // namespace vandrel::files
