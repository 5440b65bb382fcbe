// gen_assets [--object-format=elf|coff|macho] DIST OUT: turns the page's built
// files into the embedded asset store. Writes OUT/blobs/<stored name>.gz (one
// gzip member per file), OUT/bindata.cpp (readers, `_bindata`, `_bintree` and
// the .incbin that embeds the members) and OUT/include/asset/built_set.hpp
// (what was embedded, for the tests). A file is rewritten only when its content changes, so an unchanged
// page rebuilds nothing downstream. The object format is the target's, not
// this machine's: in a cross build the generator runs on the build machine
// and its assembly goes to the target's assembler.
#include "gzip_member.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ELF (Linux), COFF (Windows) or Mach-O (macOS); each assembler takes only
// its own section directives.
enum class ObjectFormat { elf, coff, macho };

struct Entry {
    std::string path;    // asset path: "dist/" + path in the built set
    std::string reader;  // path with "/" and "." turned into "_"
    fs::path source;
    std::uint64_t plainSize = 0;
    std::string stored;
};

bool readFile(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Leaves an identical file alone so its timestamp, and every build step that
// depends on it, stays put. Writes through a temporary file so a broken run
// never leaves half a file behind.
bool writeIfChanged(const fs::path& p, const std::string& content) {
    std::string old;
    if (fs::exists(p) && readFile(p, old) && old == content) return true;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size()))) return false;
        out.close();
        if (!out) return false;
    }
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string readerName(const std::string& assetPath) {
    std::string name = assetPath;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A C++ string literal holding `s` exactly.
std::string cppLiteral(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The assembler's own string quoting, for the .incbin file name.
std::string asmQuoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::uint64_t fnv1a64(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex64(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string symbolOf(const Entry& e) { return "vandrel_asset__" + e.reader; }
std::string blobName(const Entry& e) { return "_" + e.reader + ".gz"; }

// Mach-O gets a section of its own, so a check of the finished program can
// find the page without the build's symbols.
std::string sectionOpen(ObjectFormat format) {
    switch (format) {
        case ObjectFormat::coff: return ".section .rdata,\"dr\"";
        case ObjectFormat::macho: return ".section __TEXT,__vandrel_assets";
        case ObjectFormat::elf: break;
    }
    return ".pushsection .rodata,\"a\",%progbits";
}

// COFF's and Mach-O's top-level asm is placed while the compiler is in the
// text section, so going back there leaves it where it was.
std::string sectionClose(ObjectFormat format) { return format == ObjectFormat::elf ? ".popsection" : ".text"; }

// One member, aligned and named by a global symbol. ELF also gets the symbol
// hidden, typed and sized (types spelt with "%": "@" starts a comment in
// 32-bit ARM's assembler); COFF has no such directives outside .def blocks,
// and the readers carry the size themselves. Mach-O names C symbols with a
// leading underscore and keeps them inside the program as ELF's hidden does.
std::vector<std::string> memberLines(ObjectFormat format, const std::string& sym, const std::string& quotedBlob) {
    switch (format) {
        case ObjectFormat::coff: return {".balign 16", ".globl " + sym, sym + ":", ".incbin " + quotedBlob};
        case ObjectFormat::macho:
            return {".balign 16", ".globl _" + sym, ".private_extern _" + sym, "_" + sym + ":",
                    ".incbin " + quotedBlob};
        case ObjectFormat::elf: break;
    }
    return {
        ".balign 16",
        ".globl " + sym,
        ".hidden " + sym,
        ".type " + sym + ", %object",
        sym + ":",
        ".incbin " + quotedBlob,
        ".size " + sym + ", . - " + sym,
    };
}

std::string bindataSource(const std::vector<Entry>& entries, const fs::path& blobDir, ObjectFormat format) {
    std::ostringstream o;
    o << "// Generated by gen_assets from the page's built files; edits are overwritten.\n"
         "#include \"asset/bindata.hpp\"\n\n"
         "// The members are embedded with .incbin, which no dependency scanner\n"
         "// follows; their sizes and hashes below make this file change, and so be\n"
         "// reassembled, whenever a member does.\n";
    for (const Entry& e : entries)
        o << "//   " << e.path << ": " << e.plainSize << " bytes, stored " << e.stored.size() << ", fnv1a64 "
          << hex64(fnv1a64(e.stored)) << "\n";
    o << "\n";

    if (!entries.empty()) {
        o << "asm(\n    " << cppLiteral(sectionOpen(format) + "\n") << "\n";
        for (const Entry& e : entries) {
            const std::string sym = symbolOf(e);
            const std::string blob = fs::absolute(blobDir / blobName(e)).string();
            for (const std::string& line : memberLines(format, sym, asmQuoted(blob)))
                o << "    " << cppLiteral(line + "\n") << "\n";
        }
        o << "    " << cppLiteral(sectionClose(format) + "\n") << ");\n\n";
        o << "extern \"C\" {\n";
        for (const Entry& e : entries) o << "extern const char " << symbolOf(e) << "[];\n";
        o << "}\n\n";
    }

    o << "namespace vandrel::asset {\n\n";
    for (const Entry& e : entries) {
        o << "extern const std::string_view _" << e.reader << ";\n"
          << "constinit const std::string_view _" << e.reader << "{" << symbolOf(e) << ", " << e.stored.size() << "};\n"
          << "AssetResult " << e.reader << "() { return bindata_read(_" << e.reader << ", " << cppLiteral(e.path)
          << "); }\n\n";
    }

    o << "namespace {\n\n";
    if (!entries.empty()) {
        o << "constexpr BindataEntry bindata_entries[] = {\n";
        for (const Entry& e : entries) o << "    {" << cppLiteral(e.path) << ", " << e.reader << "},\n";
        o << "};\n\n";
        // The tree is flat: the root's children are the full asset paths.
        for (const Entry& e : entries) o << "constexpr _bintree_t leaf_" << e.reader << "{" << e.reader << ", {}};\n";
        o << "\nconstexpr _bintree_child root_children[] = {\n";
        for (const Entry& e : entries) o << "    {" << cppLiteral(e.path) << ", &leaf_" << e.reader << "},\n";
        o << "};\n\n";
    }
    o << "}  // namespace\n\n";
    if (entries.empty()) {
        o << "constinit const std::span<const BindataEntry> _bindata{};\n"
             "constinit const _bintree_t _bintree{nullptr, {}};\n";
    } else {
        o << "constinit const std::span<const BindataEntry> _bindata{bindata_entries};\n"
             "constinit const _bintree_t _bintree{nullptr, root_children};\n";
    }
    o << "\n}  // namespace vandrel::asset\n";
    return o.str();
}

std::string builtSetHeader(const std::vector<Entry>& entries, const fs::path& dist) {
    std::ostringstream o;
    o << "// Generated by gen_assets: what the asset store was built from, so tests\n"
         "// can compare it with the files on disk. The program never reads these files.\n"
         "#pragma once\n\n"
         "#include <cstddef>\n"
         "#include <string_view>\n\n"
         "namespace vandrel::asset {\n\n";
    for (const Entry& e : entries) o << "extern const std::string_view _" << e.reader << ";\n";
    o << "\nnamespace built {\n\n"
         "// The directory the built files were read from.\n"
         "inline constexpr std::string_view kDistDir = "
      << cppLiteral(fs::absolute(dist).lexically_normal().generic_string())
      << ";\n\n"
         "struct BuiltAsset {\n"
         "    std::string_view path;         // asset path\n"
         "    std::string_view file;         // path below kDistDir\n"
         "    std::size_t plain_size;\n"
         "    const std::string_view* stored;\n"
         "};\n\n"
         "inline constexpr std::size_t kAssetCount = "
      << entries.size() << ";\n";
    if (!entries.empty()) {
        o << "inline constexpr BuiltAsset kAssets[] = {\n";
        for (const Entry& e : entries)
            o << "    {" << cppLiteral(e.path) << ", " << cppLiteral(e.path.substr(5)) << ", " << e.plainSize << ", &_"
              << e.reader << "},\n";
        o << "};\n";
    }
    o << "\n}  // namespace built\n\n}  // namespace vandrel::asset\n";
    return o.str();
}

int fail(const std::string& message) {
    std::cerr << "gen_assets: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: gen_assets [--object-format=elf|coff|macho] DIST_DIR OUT_DIR";
    ObjectFormat format = ObjectFormat::elf;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--object-format=elf") {
            format = ObjectFormat::elf;
        } else if (arg == "--object-format=coff") {
            format = ObjectFormat::coff;
        } else if (arg == "--object-format=macho") {
            format = ObjectFormat::macho;
        } else if (arg.starts_with("-")) {
            return fail(std::string(arg) + ": unknown option; " + usage);
        } else {
            args.emplace_back(arg);
        }
    }
    if (args.size() != 2) return fail(usage);
    const fs::path dist = args[0];
    const fs::path out = args[1];
    const fs::path blobDir = out / "blobs";

    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return fail(dist.string() + ": not a directory");

    std::vector<Entry> entries;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        Entry e;
        e.source = it->path();
        e.path = "dist/" + it->path().lexically_relative(dist).generic_string();
        entries.push_back(std::move(e));
    }
    if (ec) return fail(dist.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::map<std::string, std::string> readers;  // reader name -> asset path
    for (Entry& e : entries) {
        e.reader = readerName(e.path);
        if (!isIdentifier(e.reader)) return fail(e.path + ": the name gives no C++ identifier (" + e.reader + ")");
        if (auto [it, fresh] = readers.emplace(e.reader, e.path); !fresh)
            return fail(e.path + " and " + it->second + " both give the reader name " + e.reader);

        std::string plain;
        if (!readFile(e.source, plain)) return fail(e.source.string() + ": cannot read");
        e.plainSize = plain.size();
        auto member = vandrel::tools::GzipMember(plain);
        if (!member) return fail(e.source.string() + ": compression failed");
        e.stored = std::move(*member);
    }

    std::set<std::string> blobNames;
    for (const Entry& e : entries) {
        const std::string name = blobName(e);
        blobNames.insert(name);
        if (!writeIfChanged(blobDir / name, e.stored)) return fail((blobDir / name).string() + ": cannot write");
    }
    // Members of files that left the page would otherwise linger here.
    std::vector<fs::path> stale;
    for (const auto& d : fs::directory_iterator(blobDir, ec))
        if (!blobNames.count(d.path().filename().string())) stale.push_back(d.path());
    for (const fs::path& p : stale) fs::remove(p, ec);

    if (!writeIfChanged(out / "bindata.cpp", bindataSource(entries, blobDir, format)))
        return fail((out / "bindata.cpp").string() + ": cannot write");
    const fs::path header = out / "include" / "asset" / "built_set.hpp";
    if (!writeIfChanged(header, builtSetHeader(entries, dist))) return fail(header.string() + ": cannot write");
    return 0;
}
