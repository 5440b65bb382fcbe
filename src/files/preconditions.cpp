#include "files/preconditions.hpp"

#include "common/ascii.hpp"
#include "common/http_date.hpp"

namespace vandrel::files {
namespace {

// A time that nobody set; it cannot be compared with a client's date.
bool unknown_time(Time t) { return t == Time{}; }

bool is_etagc(unsigned char c) { return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80; }

// Length of the entity-tag at the front of `s` (RFC 9110, section 8.8.3),
// or 0 when there is none.
std::size_t entity_tag_length(std::string_view s) {
    std::size_t i = s.starts_with("W/") ? 2 : 0;
    if (i >= s.size() || s[i] != '"') return 0;
    for (++i; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (!is_etagc(c)) return 0;
    }
    return 0;
}

enum class ListItem { end, star, tag, malformed };

// Walks "*" / #entity-tag one element at a time, skipping empty elements.
ListItem next_item(std::string_view& list) {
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
        auto n = entity_tag_length(list);
        if (n == 0) return ListItem::malformed;
        list.remove_prefix(n);
        return ListItem::tag;
    }
}

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

// RFC 9110, section 13.1.1. No representation here has an entity tag, so only
// "*" can match.
Cond check_if_match(std::string_view value) {
    if (value.empty()) return Cond::none;
    for (;;) {
        switch (next_item(value)) {
            case ListItem::star: return Cond::yes;
            case ListItem::tag: continue;
            case ListItem::end:
            case ListItem::malformed: return Cond::no;
        }
    }
}

// RFC 9110, section 13.1.4; an unparsable date is ignored.
Cond check_if_unmodified_since(std::string_view value, Time mod_time) {
    if (value.empty() || unknown_time(mod_time)) return Cond::none;
    auto date = common::ParseHttpDate(value);
    if (!date) return Cond::none;
    return common::WholeSeconds(mod_time) <= *date ? Cond::yes : Cond::no;
}

// RFC 9110, section 13.1.2. "yes" means the condition holds, i.e. nothing matched.
Cond check_if_none_match(std::string_view value) {
    if (value.empty()) return Cond::none;
    for (;;) {
        switch (next_item(value)) {
            case ListItem::star: return Cond::no;
            case ListItem::tag: continue;
            case ListItem::end:
            case ListItem::malformed: return Cond::yes;
        }
    }
}

// RFC 9110, section 13.1.3: only for GET and HEAD.
Cond check_if_modified_since(std::string_view method, std::string_view value, Time mod_time) {
    if (!is_get_or_head(method) || value.empty() || unknown_time(mod_time)) return Cond::none;
    auto date = common::ParseHttpDate(value);
    if (!date) return Cond::none;
    return common::WholeSeconds(mod_time) <= *date ? Cond::no : Cond::yes;
}

// RFC 9110, section 13.1.5: a date must equal the modification time exactly;
// an entity tag never matches here.
Cond check_if_range(std::string_view method, std::string_view value, Time mod_time) {
    if (!is_get_or_head(method) || value.empty()) return Cond::none;
    if (entity_tag_length(common::TrimSpaceTab(value)) != 0 || unknown_time(mod_time)) return Cond::no;
    auto date = common::ParseHttpDate(value);
    return date && *date == common::WholeSeconds(mod_time) ? Cond::yes : Cond::no;
}

Precondition check_preconditions(const RequestConditions& req, Time mod_time) {
    // Steps 1 and 2: If-Match, or without it If-Unmodified-Since.
    Cond c = check_if_match(req.if_match);
    if (c == Cond::none) c = check_if_unmodified_since(req.if_unmodified_since, mod_time);
    if (c == Cond::no) return Precondition::precondition_failed;

    // Steps 3 and 4: If-None-Match, or without it If-Modified-Since.
    switch (check_if_none_match(req.if_none_match)) {
        case Cond::no:
            return is_get_or_head(req.method) ? Precondition::not_modified : Precondition::precondition_failed;
        case Cond::none:
            if (check_if_modified_since(req.method, req.if_modified_since, mod_time) == Cond::no)
                return Precondition::not_modified;
            break;
        case Cond::yes: break;
    }
    return Precondition::proceed;
}

}  // namespace vandrel::files
