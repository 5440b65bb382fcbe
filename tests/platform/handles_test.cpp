// Files and sockets that close themselves: a handle closes once, when it is
// destroyed or closed, never after a move, and a failed close is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "platform/process.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

class FileHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::NewTempDir("vandrel-handles-");
        std::ofstream(dir_ / "f") << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }
    FileHandle open() {
        std::error_code ec;
        FileHandle f = OpenForReading(test::Utf8(dir_ / "f"), ec);
        EXPECT_TRUE(f.IsOpen()) << ec.message();
        return f;
    }
    // Whether the host still knows `native` as an open file.
    static bool stillOpen(NativeFile native) {
        FileFacts facts;
        return !ExamineFile(native, facts);
    }

    fs::path dir_;
};

TEST_F(FileHandleTest, ClosesWhenDestroyedAndNotBeforeAfterAMove) {
    NativeFile native;
    {
        FileHandle a = open();
        native = a.Native();
        FileHandle b = std::move(a);
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(b.Native(), native);
        EXPECT_TRUE(stillOpen(native));
    }
    EXPECT_FALSE(stillOpen(native));
}

TEST_F(FileHandleTest, CloseOnceThenNothingToDo) {
    FileHandle f = open();
    const NativeFile native = f.Native();
    EXPECT_FALSE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Close());
    EXPECT_FALSE(stillOpen(native));
}

TEST_F(FileHandleTest, AFailedCloseIsReported) {
    FileHandle f = open();
    FileHandle alias(f.Native());
    EXPECT_FALSE(alias.Close());
    EXPECT_TRUE(f.Close()) << "the second close of one file must fail";
}

TEST(SocketHandleTest, ListenerClosesWhenDestroyed) {
    std::error_code ec;
    NativeSocket native;
    {
        SocketHandle s = ListenAllAddresses(0, 1, ec);
        ASSERT_TRUE(s.IsOpen()) << ec.message();
        native = s.Native();
        // Windows takes no exclusive use on a socket already bound.
        if (OsName() != "windows") {
            EXPECT_FALSE(PrepareListener(native)) << "an open socket takes the option";
        }
    }
    EXPECT_TRUE(PrepareListener(native)) << "a closed socket cannot";
}

}  // namespace
}  // namespace vandrel::platform
