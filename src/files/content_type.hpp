// The content-type table: file-name extension to media type.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vandrel::files {

// The media type for an extension such as ".html" (its "." included): looked
// up unchanged, then in lower case. Empty when the table has no entry. The
// table is built at the first call and only read afterwards.
const std::string& TypeByExtension(std::string_view ext);

// The extension of a file name: from its last "." to the end, or empty.
std::string_view ExtensionOf(std::string_view name);

// --- the parts the table is built from, for tests ---

// (extension with its ".", media type) rows.
using TypeRows = std::vector<std::pair<std::string, std::string>>;

struct ContentTypeTable {
    std::unordered_map<std::string, std::string> exact;
    std::unordered_map<std::string, std::string> lower;

    // The table's own text: it outlives every caller.
    const std::string& Lookup(std::string_view ext) const;
};

const TypeRows& BuiltinTypes();

// The rows of a mime.types file: "type ext ext ..." lines, "#" comments.
TypeRows ParseMimeTypes(std::string_view text);

// The built-in rows with the host's registrations laid over them. A ".js"
// registered as plain text is dropped and a "text/" type without a charset
// gets "; charset=utf-8". With `hostWins` a registration replaces a built-in
// row (the last registration of an extension counts); without it, a
// registration only adds an extension the table lacks so far.
ContentTypeTable BuildContentTypeTable(const TypeRows& host, bool hostWins);

}  // namespace vandrel::files
