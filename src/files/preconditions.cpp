#include "files/preconditions.hpp"

#include "common/ascii.hpp"
#include "common/http_date.hpp"

namespace vandrel::files {
namespace {

// A time that nobody set; it cannot be compared with a client's date.
bool unknownTime(Time t) { return t == Time{}; }

bool isEtagc(unsigned char c) { return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80; }

// Length of the entity-tag at the front of `s` (RFC 9110, section 8.8.3),
// or 0 when there is none.
std::size_t entityTagLength(std::string_view s) {
    std::size_t i = s.starts_with("W/") ? 2 : 0;
    if (i >= s.size() || s[i] != '"') return 0;
    for (++i; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (!isEtagc(c)) return 0;
    }
    return 0;
}

enum class ListItem { end, star, tag, malformed };

// Walks "*" / #entity-tag one element at a time, skipping empty elements.
ListItem nextItem(std::string_view& list) {
    for (;;) {
        list = common::TrimSpaceTab(list);
        if (list.empty()) return ListItem::end;
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list.front() == '*') {
            list.remove_prefix(1);
            return ListItem::star;
        }
        auto n = entityTagLength(list);
        if (n == 0) return ListItem::malformed;
        list.remove_prefix(n);
        return ListItem::tag;
    }
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

// RFC 9110, section 13.1.1. No representation here has an entity tag, so only
// "*" can match.
Cond CheckIfMatch(std::string_view value) {
    if (value.empty()) return Cond::none;
    for (;;) {
        switch (nextItem(value)) {
            case ListItem::star: return Cond::yes;
            case ListItem::tag: continue;
            case ListItem::end:
            case ListItem::malformed: return Cond::no;
        }
    }
}

// RFC 9110, section 13.1.4; an unparsable date is ignored.
Cond CheckIfUnmodifiedSince(std::string_view value, Time modTime) {
    if (value.empty() || unknownTime(modTime)) return Cond::none;
    auto date = common::ParseHttpDate(value);
    if (!date) return Cond::none;
    return common::WholeSeconds(modTime) <= *date ? Cond::yes : Cond::no;
}

// RFC 9110, section 13.1.2. "yes" means the condition holds, i.e. nothing matched.
Cond CheckIfNoneMatch(std::string_view value) {
    if (value.empty()) return Cond::none;
    for (;;) {
        switch (nextItem(value)) {
            case ListItem::star: return Cond::no;
            case ListItem::tag: continue;
            case ListItem::end:
            case ListItem::malformed: return Cond::yes;
        }
    }
}

// RFC 9110, section 13.1.3: only for GET and HEAD.
Cond CheckIfModifiedSince(std::string_view method, std::string_view value, Time modTime) {
    if (!isGetOrHead(method) || value.empty() || unknownTime(modTime)) return Cond::none;
    auto date = common::ParseHttpDate(value);
    if (!date) return Cond::none;
    return common::WholeSeconds(modTime) <= *date ? Cond::no : Cond::yes;
}

// RFC 9110, section 13.1.5: a date must equal the modification time exactly;
// an entity tag never matches here.
Cond CheckIfRange(std::string_view method, std::string_view value, Time modTime) {
    if (!isGetOrHead(method) || value.empty()) return Cond::none;
    if (entityTagLength(common::TrimSpaceTab(value)) != 0 || unknownTime(modTime)) return Cond::no;
    auto date = common::ParseHttpDate(value);
    return date && *date == common::WholeSeconds(modTime) ? Cond::yes : Cond::no;
}

Precondition CheckPreconditions(const RequestConditions& req, Time modTime) {
    // Steps 1 and 2: If-Match, or without it If-Unmodified-Since.
    Cond c = CheckIfMatch(req.ifMatch);
    if (c == Cond::none) c = CheckIfUnmodifiedSince(req.ifUnmodifiedSince, modTime);
    if (c == Cond::no) return Precondition::preconditionFailed;

    // Steps 3 and 4: If-None-Match, or without it If-Modified-Since.
    switch (CheckIfNoneMatch(req.ifNoneMatch)) {
        case Cond::no: return isGetOrHead(req.method) ? Precondition::notModified : Precondition::preconditionFailed;
        case Cond::none:
            if (CheckIfModifiedSince(req.method, req.ifModifiedSince, modTime) == Cond::no)
                return Precondition::notModified;
            break;
        case Cond::yes: break;
    }
    return Precondition::proceed;
}

}  // namespace vandrel::files
