// The generator as the build runs it: what it writes for a dist directory,
// what it leaves alone when nothing changed, and the names it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch tree named after it, with dist() as the generator's input and out() as
// its output. A test fills dist() through put(), calls run(), then looks at out() and stderr_.
// SetUp creates dist() but not out(), so a test can tell from out() being absent that nothing was
// written.
class GenAssets : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("gen_assets_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that died before TearDown may have left, since the directory name is
        // the same on every run of the test.
        fs::remove_all(root_);
        fs::create_directories(dist());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path dist() const { return root_ / "dist"; }
    fs::path out() const { return root_ / "out"; }

    // Creates the parent directories as needed and replaces a file that is already there. The
    // stream is a temporary, so it is closed at the end of the statement and the bytes are in the
    // file before run() starts.
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories((dist() / rel).parent_path());
        std::ofstream(dist() / rel, std::ios::binary) << content;
    }

    // Runs the generator with `options` before its operands; returns its exit
    // status and keeps its error output.
    int run(const std::string& options = "") {
        // Kept beside dist and out, not inside them, so it is neither an input of the generator
        // nor an entry in outputTimes().
        const fs::path err = root_ / "stderr.txt";
        // The shell splits this line. The paths are in single quotes and may hold spaces, while
        // options stay unquoted so that an empty string adds no operand.
        const std::string cmd = std::string("'") + VANDREL_GEN_ASSETS + "' " + options + " '" + dist().string() +
                                "' '" + out().string() + "' 2>'" + err.string() + "'";
        // This is the raw value of std::system, not a decoded exit code, so the tests compare it
        // with zero and nothing else.
        const int rc = std::system(cmd.c_str());
        std::ifstream in(err);
        stderr_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return rc;
    }

    // Every output file, set to one old time, so a rewrite shows as a newer one.
    std::map<std::string, fs::file_time_type> ageOutputs() {
        // A day is far more than the time step of a file system, so a file written again by the
        // next run cannot land on the same time.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        std::map<std::string, fs::file_time_type> times;
        for (const auto& e : fs::recursive_directory_iterator(out()))
            if (e.is_regular_file()) {
                fs::last_write_time(e.path(), old);
                // The map keeps the time that was set, not one read back, so comparing it with
                // outputTimes() relies on the file system storing that time without rounding.
                times[fs::relative(e.path(), out()).generic_string()] = old;
            }
        return times;
    }

    // Uses the same keys as ageOutputs(), paths relative to out() with forward slashes, so the two
    // maps compare directly and an added or removed file makes them unequal too.
    std::map<std::string, fs::file_time_type> outputTimes() {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& e : fs::recursive_directory_iterator(out()))
            if (e.is_regular_file()) times[fs::relative(e.path(), out()).generic_string()] = e.last_write_time();
        return times;
    }

    fs::path root_;
    // Error output of the latest run() alone, because each run replaces the text.
    std::string stderr_;
};

TEST_F(GenAssets, WritesOneMemberPerFileAndTheSources) {
    put("index.html", "<!DOCTYPE html>");
    put("static/js/app.0123456789abcdef0123.js", "x");
    ASSERT_EQ(run(), 0) << stderr_;
    EXPECT_TRUE(fs::exists(out() / "blobs" / "_dist_index_html.gz"));
    EXPECT_TRUE(fs::exists(out() / "blobs" / "_dist_static_js_app_0123456789abcdef0123_js.gz"));
    std::ifstream in(out() / "bindata.cpp");
    const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(src.find("AssetResult dist_index_html()"), std::string::npos);
    EXPECT_NE(src.find("_dist_index_html{"), std::string::npos);
    EXPECT_NE(src.find(".incbin"), std::string::npos);
    EXPECT_TRUE(fs::exists(out() / "include" / "asset" / "built_set.hpp"));
}

// The assembly goes to the target's assembler: GNU as for ELF has a section
// stack and symbol types, for COFF neither, and each rejects the other's form;
// Mach-O's symbols carry the C underscore, or the readers would not find them.
TEST_F(GenAssets, WritesTheTargetsSectionDirectives) {
    struct Case {
        std::string options;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<std::string> elf = {".pushsection .rodata,", ".hidden vandrel_asset__dist_index_html",
                                          ".type vandrel_asset__dist_index_html, %object", ".popsection"};
    const std::vector<std::string> coff = {".section .rdata,", ".globl vandrel_asset__dist_index_html"};
    // The last entry is matched as generated C++ source: an opening quote, the label, a backslash
    // and an n, and the closing quote. It pins the label itself, underscore included, not just a
    // mention of the symbol.
    const std::vector<std::string> macho = {
        ".section __TEXT,__vandrel_assets", ".globl _vandrel_asset__dist_index_html",
        ".private_extern _vandrel_asset__dist_index_html", "\"_vandrel_asset__dist_index_html:\\n\""};
    // The row without an option expects the same text as the elf row, which makes ELF the default
    // form.
    const Case cases[] = {
        {"", elf, {".rdata"}},
        {"--object-format=elf", elf, {".rdata"}},
        {"--object-format=coff", coff, {".pushsection", ".popsection", ".hidden", ".type", ".size"}},
        {"--object-format=macho", macho, {".pushsection", ".popsection", ".hidden", ".type", ".size", ".rdata"}},
    };
    put("index.html", "<!DOCTYPE html>");
    for (const Case& c : cases) {
        // Without this, a bindata.cpp left by the previous format could be what the checks below
        // read.
        fs::remove_all(out());
        ASSERT_EQ(run(c.options), 0) << c.options << ": " << stderr_;
        std::ifstream in(out() / "bindata.cpp");
        const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(src.find(".incbin"), std::string::npos) << c.options;
        for (const std::string& want : c.present)
            EXPECT_NE(src.find(want), std::string::npos) << c.options << ": " << want;
        // The search covers the whole generated file, so an unwanted directive fails the case even
        // if it stands in a comment there.
        for (const std::string& unwanted : c.absent)
            EXPECT_EQ(src.find(unwanted), std::string::npos) << c.options << ": " << unwanted;
    }
}

// The option has to be refused before the output directory is created, hence the check on out() as
// well as on the status.
TEST_F(GenAssets, RefusesAnUnknownOption) {
    put("index.html", "x");
    EXPECT_NE(run("--object-format=wasm"), 0);
    EXPECT_NE(stderr_.find("--object-format=wasm: unknown option"), std::string::npos) << stderr_;
    EXPECT_FALSE(fs::exists(out())) << "wrote output after a bad command line";
}

// Runs the generator three times over one output directory: a first build, a repeat with the same
// input, and a run after one file changed and another was removed. The outputs are aged once,
// after the first build, so any later write shows against that time.
TEST_F(GenAssets, RewritesOnlyWhatChanged) {
    put("index.html", "<!DOCTYPE html>");
    put("static/css/app.css", "body{}");
    put("static/img/old.png", "png");
    ASSERT_EQ(run(), 0) << stderr_;
    const auto aged = ageOutputs();

    ASSERT_EQ(run(), 0) << stderr_;
    // Comparing whole maps also catches a file that appeared or vanished in the second run, not
    // just a newer time.
    EXPECT_EQ(outputTimes(), aged) << "an unchanged page rewrote files";

    put("static/css/app.css", "body{margin:0}");
    fs::remove(dist() / "static/img/old.png");
    ASSERT_EQ(run(), 0) << stderr_;
    const auto now = outputTimes();
    // The untouched page keeps its aged time even though its neighbours changed, so the decision
    // is made for each member and not for the whole set.
    EXPECT_EQ(now.at("blobs/_dist_index_html.gz"), aged.at("blobs/_dist_index_html.gz"));
    EXPECT_NE(now.at("blobs/_dist_static_css_app_css.gz"), aged.at("blobs/_dist_static_css_app_css.gz"));
    EXPECT_NE(now.at("bindata.cpp"), aged.at("bindata.cpp")) << "a changed member must reassemble the .incbin";
    EXPECT_EQ(now.count("blobs/_dist_static_img_old_png.gz"), 0u) << "a removed file's member lingers";
}

// Both a/b.c and a_b/c flatten to dist_a_b_c, so one function would have to serve two files. A
// dash is refused outright instead of being turned into an underscore, and the message names the
// path.
TEST_F(GenAssets, RefusesNamesThatGiveNoOrTheSameReader) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string wantInError;
    };
    const Case cases[] = {
        {"two paths, one reader", {"a/b.c", "a_b/c"}, "both give the reader name dist_a_b_c"},
        {"dash in a name", {"static/js/a-b.js"}, "dist/static/js/a-b.js"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty dist, otherwise the colliding pair of the first case
        // would still be there in the second.
        fs::remove_all(dist());
        fs::create_directories(dist());
        for (const std::string& f : c.files) put(f, "x");
        EXPECT_NE(run(), 0) << c.name;
        EXPECT_NE(stderr_.find(c.wantInError), std::string::npos) << c.name << ": got " << stderr_;
    }
}

// SetUp has already created dist, so it is removed again here to reach this case.
TEST_F(GenAssets, MissingDistFails) {
    fs::remove_all(dist());
    EXPECT_NE(run(), 0);
    EXPECT_NE(stderr_.find("not a directory"), std::string::npos) << stderr_;
}

}  // namespace
