// The program directory through the real program: started by a relative
// path, it depends on the working directory, which may vanish.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/harness.hpp"

namespace vandrel::startup {
namespace {

namespace fs = std::filesystem;
using test::Server;
using test::ServerOptions;

TEST(ProgramDirectory, UnknownAtStartEndsWithTheDatedLine) {
    // The working directory is gone before the program starts; "exec -a"
    // gives it the relative program path that makes it look the directory up.
    Server server(ServerOptions{
        .waitReady = false,
        .wrapper = {"bash", "-c", R"(mkdir work && cd work && rmdir "$PWD" && exec -a ../vandrel "$0" "$@")"},
    });
    EXPECT_EQ(server.WaitExit(), 1);
    EXPECT_TRUE(std::regex_match(server.StderrText(),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d getcwd: No such file or directory\n)")))
        << server.StderrText();
    EXPECT_EQ(server.StdoutText(), "");
    EXPECT_FALSE(fs::exists(server.DataDir()));
}

TEST(ProgramDirectory, LostWhileServingFailsOnlyTheRequestsThatNeedIt) {
    Server server(ServerOptions{
        .wrapper = {"sh", "-c", R"(mkdir work && cd work && exec ../vandrel "$@")"},
    });
    test::WriteFile(server.DataDir() + "/a.txt", "kept");
    ASSERT_TRUE(fs::remove(server.ProgramDir() + "/work"));

    const std::string failed = R"({"msg":"get program directory err:No such file or directory"})";
    const std::string form =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n.txt\"\r\n\r\nnew\r\n--b--\r\n";
    struct Case {
        const char* name;
        test::Response got;
        int status;
        std::string body;
    } cases[] = {
        {"upload", server.Request("POST", "/api/uploadFile", {"Content-Type: multipart/form-data; boundary=b"}, form),
         500, failed},
        {"delete", server.Request("DELETE", "/api/deleteFile?fileName=a.txt"), 500, failed},
        {"listing", server.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key="), 500, failed},
        // Nothing else depends on the program directory while serving.
        {"delete without a name", server.Request("DELETE", "/api/deleteFile"), 200,
         "{\"msg\":\"file is not exist\xEF\xBC\x81\"}"},
        {"download tree, rooted at start", server.Get("/data/a.txt"), 200, "kept"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.status, c.status) << c.name;
        EXPECT_EQ(c.got.body, c.body) << c.name;
    }
    EXPECT_EQ(server.Get("/").status, 200);
    EXPECT_EQ(server.Get("/api/getLocalUrls").status, 200);
    EXPECT_TRUE(server.Alive());
    EXPECT_EQ(test::ReadFile(server.DataDir() + "/a.txt"), "kept");
    EXPECT_FALSE(fs::exists(server.DataDir() + "/n.txt"));
}

}  // namespace
}  // namespace vandrel::startup
