// Lexical path helpers. Paths the program builds may come from a host where
// both "/" and "\" separate elements and a drive letter or network share
// leads the path; every result is written with "/" only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::common {

// Joins the elements with one separator between them and cleans the result.
// Empty elements add nothing; after an element that ends in a separator the
// next one's leading separators go, so a later element never makes the path
// absolute or a network path; after a bare drive ("C:") nothing is put
// between. No elements, or only empty ones, give the empty text.
std::string FileJoin(std::initializer_list<std::string_view> elems);
std::string FileJoin(const std::vector<std::string>& elems);

// Lexical cleaning with "/" and "\" as separators: runs of separators become
// one, "." elements go, ".." removes the element before it (dropped right
// after a root, kept in a relative path with nothing left to remove),
// trailing separators go except a root's, and an empty result is ".". A
// leading volume ("C:", or "\\host\share") is kept.
std::string Clean(std::string_view p);

// The same cleaning for "/"-separated paths with no volumes (URL paths,
// asset names); empty gives ".".
std::string CleanSlash(std::string_view p);

}  // namespace vandrel::common
