// The listing page's escaping and links, and the content-type table.
#include <gtest/gtest.h>

#include "common/escape.hpp"
#include "files/content_type.hpp"
#include "files/listing.hpp"

namespace vandrel::files {
namespace {

// Checks the pure functions behind a directory page and behind the choice of content type, with no
// server or disk involved. One group covers how a file name becomes a link and a shown text, and
// how entries are sorted into the page. The other follows a type from the host's registration text
// through parsing into rows, merging with the built-in rows, and lookup by extension.
TEST(Listing, LinksAndShownNames) {
    // The link is percent-encoded and the shown text HTML-escaped, each from the raw name. A colon
    // brings the "./" prefix, also in the "kept" row, whose other characters pass unencoded.
    struct Case {
        const char* name;
        const char* link;
        const char* shown;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"a b.txt", "a%20b.txt", "a b.txt"},
        {"q?#%.txt", "q%3F%23%25.txt", "q?#%.txt"},
        {"kept-_.~$&+,:;=@", "./kept-_.~$&+,:;=@", "kept-_.~$&amp;+,:;=@"},
        {"a:b", "./a:b", "a:b"},
        {"dir:x/", "./dir:x/", "dir:x/"},
        {"<x>\"'.html", "%3Cx%3E%22%27.html", "&lt;x&gt;&#34;&#39;.html"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "%E4%BD%A0%E5%A5%BD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"tab\tnl\n", "tab%09nl%0A", "tab\tnl\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelativeLink(c.name), c.link) << c.name;
        EXPECT_EQ(common::HtmlEscape(c.name), c.shown) << c.name;
    }
}

TEST(Listing, BodySortsByBytesAndMarksDirectories) {
    // Given out of order so that the sorting shows. The directory is plain "sub" here and gains
    // its slash in the page; the accented name starts with byte C3 and so sorts after the ASCII
    // names.
    std::vector<DirEntry> entries = {
        {"b.txt", false}, {"\xC3\xA9t\xC3\xA9", false}, {"A.txt", false},
        {"sub", true},    {".hidden", false},           {"a&b", false},
    };
    EXPECT_EQ(ListingBody(entries),
              "<pre>\n"
              "<a href=\".hidden\">.hidden</a>\n"
              "<a href=\"A.txt\">A.txt</a>\n"
              "<a href=\"a&b\">a&amp;b</a>\n"
              "<a href=\"b.txt\">b.txt</a>\n"
              "<a href=\"sub/\">sub/</a>\n"
              "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
              "</pre>\n");
    EXPECT_EQ(ListingBody({}), "<pre>\n</pre>\n");
}

TEST(ContentType, BuiltInRowsAndCase) {
    ContentTypeTable t = BuildContentTypeTable({}, false);
    EXPECT_EQ(t.Lookup(".html"), "text/html; charset=utf-8");
    EXPECT_EQ(t.Lookup(".HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(t.Lookup(".Js"), "text/javascript; charset=utf-8");
    // There is no built-in row for plain text; the type appears once host rows are laid over, as
    // the next test shows.
    EXPECT_EQ(t.Lookup(".txt"), "");
    EXPECT_EQ(t.Lookup(""), "");
    EXPECT_EQ(t.Lookup("."), "");
}

TEST(ContentType, HostRegistrationsLaidOver) {
    TypeRows host = ParseMimeTypes(
        "# comment line\n"
        "text/plain\t\ttxt text  # trailing comment\n"
        "application/x-thing  THING\n"
        "text/plain js\n"
        "image/x-png png\n"
        "lonely/type\n"
        "text/markdown md\n");
    // Rows come in input order with the extension's case kept and a dot put in front. A type with
    // two extensions gives two rows, one without extensions gives none, and "#" ends a line
    // anywhere.
    TypeRows want = {{".txt", "text/plain"}, {".text", "text/plain"}, {".THING", "application/x-thing"},
                     {".js", "text/plain"},  {".png", "image/x-png"}, {".md", "text/markdown"}};
    EXPECT_EQ(host, want);

    struct Case {
        const char* ext;
        const char* added;     // built-in rows win
        const char* replaced;  // the host wins
    } cases[] = {
        {".txt", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {".TXT", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {".thing", "application/x-thing", "application/x-thing"},
        {".THING", "application/x-thing", "application/x-thing"},
        {".js", "text/javascript; charset=utf-8", "text/javascript; charset=utf-8"},
        {".png", "image/png", "image/x-png"},
        {".md", "text/markdown; charset=utf-8", "text/markdown; charset=utf-8"},
    };
    ContentTypeTable added = BuildContentTypeTable(host, false);
    // The host's "image/x-png" now wins for ".png", but ".js" keeps text/javascript even though
    // the host registered text/plain for it.
    ContentTypeTable replaced = BuildContentTypeTable(host, true);
    for (const auto& c : cases) {
        EXPECT_EQ(added.Lookup(c.ext), c.added) << c.ext;
        EXPECT_EQ(replaced.Lookup(c.ext), c.replaced) << c.ext;
    }
    // A text type that already names a charset is left alone, where a bare text/plain gains utf-8.
    EXPECT_EQ(BuildContentTypeTable({{".x", "text/x; charset=latin1"}}, false).Lookup(".x"), "text/x; charset=latin1");
}

TEST(ContentType, ExtensionOf) {
    EXPECT_EQ(ExtensionOf("a.tar.gz"), ".gz");
    EXPECT_EQ(ExtensionOf("README"), "");
    EXPECT_EQ(ExtensionOf(".hidden"), ".hidden");
    // The dot belongs to a directory, so a slash ends the search.
    EXPECT_EQ(ExtensionOf("dir.d/file"), "");
    EXPECT_EQ(ExtensionOf("trailing."), ".");
}

}  // namespace
}  // namespace vandrel::files
