#include "common/path.hpp"

#include <algorithm>

namespace vandrel::common {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }
bool isSlash(char c) { return c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string toSlash(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Length of a leading "C:" or "\\host\share" (either separator), else 0.
std::size_t volumeLen(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    // The shortest share, "//a/b", has 5 characters; a third separator in a row rules a host out.
    if (p.size() < 5 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
    // In "//host/share/x" the scans stop at 6 and then at 12, so the volume is "//host/share".
    std::size_t n = 3;
    while (n < p.size() && !isSep(p[n])) ++n;
    ++n;  // the separator between host and share
    if (n >= p.size() || isSep(p[n])) return 0;
    while (n < p.size() && !isSep(p[n])) ++n;
    return n;
}

// Whether the rules below would give `path` back unchanged: no empty, "."
// or ".." element, no separator but "/" and none at the end. Most names a
// server is asked for are like that, and checking costs less than rebuilding.
template <typename Sep>
bool alreadyClean(std::string_view path, Sep sep) {
    if (path == "/") return true;
    std::size_t start = !path.empty() && path[0] == '/' ? 1 : 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !sep(path[end])) ++end;
        std::string_view elem = path.substr(start, end - start);
        if (elem.empty() || elem == "." || elem == "..") return false;
        if (end == path.size()) return true;
        if (path[end] != '/') return false;
        start = end + 1;
    }
}

// Pike's lexical rules over `path`, which carries no volume.
template <typename Sep>
std::string cleanElements(std::string_view path, Sep sep) {
    if (alreadyClean(path, sep)) return std::string(path);
    const bool rooted = !path.empty() && sep(path[0]);
    const std::size_t n = path.size();
    std::string out;
    std::size_t r = 0, dotdot = 0;
    if (rooted) {
        out += '/';
        r = dotdot = 1;
    }
    while (r < n) {
        if (sep(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || sep(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || sep(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += '/';
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
            for (; r < n && !sep(path[r]); ++r) out += path[r];
        }
    }
    if (out.empty()) out = ".";
    return out;
}

std::string join(const std::string_view* first, const std::string_view* last) {
    std::string b;
    // Separators at a joint are stripped from the next element: "/" and "/host/share" must give
    // "/host/share", as "//host/share" would be read as a volume.
    for (; first != last; ++first) {
        std::string_view e = *first;
        if (b.empty()) {
            // the first non-empty element goes in unchanged
        } else if (isSep(b.back())) {
            while (!e.empty() && isSep(e.front())) e.remove_prefix(1);
        } else if (b.back() == ':') {
            // "C:" + "f" is the drive-relative "C:f"
        } else if (!e.empty()) {
            b += '/';
        }
        b.append(e);
    }
    // Clean would turn "" into ".", so joining only empty elements returns early with "".
    if (b.empty()) return b;
    return Clean(b);
}

}  // namespace

std::string Clean(std::string_view p) {
    const std::size_t vol = volumeLen(p);
    std::string_view path = p.substr(vol);
    if (path.empty()) {
        // A share alone is complete, but "C:" gets a dot, as "C:." means the drive's current
        // directory.
        if (vol > 1 && isSep(p[0]) && isSep(p[1])) return toSlash(std::string(p));  // a bare share
        return toSlash(std::string(p) + ".");
    }
    std::string out = cleanElements(path, isSep);
    // "a/../c:x" must not turn into the volume "c:".
    if (vol == 0 && out.size() >= 2 && out[1] == ':' && isLetter(out[0])) out.insert(0, "./");
    return toSlash(std::string(p.substr(0, vol)) + out);
}

std::string CleanSlash(std::string_view p) { return cleanElements(p, isSlash); }

std::string FileJoin(std::initializer_list<std::string_view> elems) { return join(elems.begin(), elems.end()); }

std::string FileJoin(const std::vector<std::string>& elems) {
    std::vector<std::string_view> views(elems.begin(), elems.end());
    return join(views.data(), views.data() + views.size());
}

}  // namespace vandrel::common
