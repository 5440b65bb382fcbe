// The Windows host layer's files, run under wine in the cross build.
#include <gtest/gtest.h>

#include <windows.h>
// windows.h makes start-up's name a macro for its own narrow or wide call.
#undef GetCurrentDirectory

#include <io.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/dir_source.hpp"
#include "platform/clock.hpp"
#include "platform/content_types.hpp"
#include "platform/device_names.hpp"
#include "platform/dir_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/paths.hpp"
#include "platform/staged_file.hpp"
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"
#include "platform/windows/files.hpp"
#include "startup/startup.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

// The hex escapes pin the exact UTF-8 bytes whatever character set the compiler assumes for the
// source. A hex escape swallows every hex digit after it, so the "-" and the "." also serve to end
// the ones before them.
const std::string kChineseName = "\xE7\x85\xA7\xE7\x89\x87-\xE4\xBA\x8C.bin";  // 照片-二.bin

// Goes through char8_t because a path built from a plain narrow string on Windows is decoded with
// the host's code page, which would garble these UTF-8 names.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The inverse of pathOf: u8string always yields UTF-8, and the bytes are copied over unchanged, so
// names can be compared byte for byte.
std::string utf8Of(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A fresh directory with a Chinese name, removed with its contents.
class TempDir {
public:
    // The random number keeps runs that overlap apart. create_directories takes a directory that
    // already exists as success, so a repeated number would share it rather than fail.
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / pathOf("vandrel-\xE6\xB5\x8B-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. Tests
    // declare their TempDir first, so it is destroyed last, after the handles and staged files
    // declared below it.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // An empty name is handled apart because appending an empty path would add a trailing
    // separator. A name may hold "/" to reach deeper, as in "full/x".
    std::string Path(const std::string& name = {}) const { return utf8Of(name.empty() ? path_ : path_ / pathOf(name)); }

private:
    fs::path path_;
};

// An owning copy of what the ReadDirectory callback is shown, so that it can be kept and sorted
// after the callback returns.
struct Entry {
    std::string name;
    FileFacts facts;
};

// Lists a directory through the host layer, sorted by name, so that tests can index entries and
// compare whole lists. Those comparisons also require that "." and ".." are not reported. An entry
// that could not be examined fails the test but is still listed.
std::vector<Entry> entriesOf(const std::string& dir, EntryFacts what = EntryFacts::own) {
    std::error_code ec;
    FileHandle fdHandle = OpenDirectory(dir, ec);
    const NativeFile fd = fdHandle.Native();
    EXPECT_FALSE(ec) << ec.message();
    std::vector<Entry> out;
    EXPECT_FALSE(ReadDirectory(fd, what, [&out](const DirEntryView& e) {
        EXPECT_FALSE(e.examineError) << e.examineError.message();
        out.push_back({std::string(e.name), e.facts});
        return true;
    }));
    (void)fdHandle.Close();
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : entriesOf(dir)) names.push_back(e.name);
    return names;
}

// Reads in pieces of up to 4096 bytes until ReadSome returns zero, so a file longer than the
// buffer comes back whole.
std::string readAll(const std::string& path) {
    std::error_code ec;
    FileHandle fdHandle = OpenForReading(path, ec);
    const NativeFile fd = fdHandle.Native();
    EXPECT_TRUE(fdHandle.IsOpen()) << path << ": " << ec.message();
    std::string out;
    char buf[4096];
    while (std::size_t n = ReadSome(fd, buf, sizeof buf, ec)) out.append(buf, n);
    // The loop stops on zero whatever the cause, so the error has to be checked to tell the end of
    // the file from a failed read.
    EXPECT_FALSE(ec);
    (void)fdHandle.Close();
    return out;
}

// The whole upload in one call: create, write, commit. Only Commit is handed step, so an error
// from Create or Write leaves the caller's value as it was. On an early return the staged file is
// dropped by its destructor.
std::error_code save(const std::string& dir, const std::string& name, std::string_view bytes,
                     ChangeStep* step = nullptr) {
    std::error_code ec;
    StagedFile f = StagedFile::Create(dir, ec);
    if (ec) return ec;
    if ((ec = f.Write(bytes))) return ec;
    return f.Commit(name, step);
}

// A failed call gives INVALID_FILE_ATTRIBUTES, which has every bit set, so a test for one flag
// cannot tell a missing file from a flagged one; compare with that constant when existence
// matters. For a symbolic link these are the link's own attributes.
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(pathOf(path).c_str()); }

TEST(WindowsStagedFileTest, ChineseNameSavedAndListedWithTheSameBytes) {
    TempDir tmp;
    std::error_code ec;
    StagedFile f = StagedFile::Create(tmp.Path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The length is explicit because the first byte is NUL, which would end a C string at once:
    // three escaped bytes and the seven of " binary" make 10.
    ASSERT_FALSE(f.Write(std::string_view("\x00\x01\xFF binary", 10)));
    // Staged: one hidden entry with the "." prefix, invisible to Explorer.
    auto staged = namesIn(tmp.Path());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged[0].starts_with(".vandrel-upload-")) << staged[0];
    EXPECT_TRUE(attributesOf(tmp.Path(staged[0])) & FILE_ATTRIBUTE_HIDDEN);

    // f is still alive when the directory is listed again, so the single entry found there shows
    // that the commit itself gives up the hidden name, not the destructor.
    ASSERT_FALSE(f.Commit(kChineseName));
    auto entries = entriesOf(tmp.Path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, kChineseName);
    EXPECT_EQ(entries[0].facts.size, 10u);
    EXPECT_FALSE(entries[0].facts.isDir);
    EXPECT_EQ(readAll(tmp.Path(kChineseName)), std::string("\x00\x01\xFF binary", 10));
    // A plain file: neither hidden nor read-only.
    const DWORD attributes = attributesOf(tmp.Path(kChineseName));
    // The staged entry was hidden a moment ago, so the commit must also shed that attribute; a
    // rename alone would carry it along.
    EXPECT_FALSE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) << attributes;
}

// Accepts two outcomes, since hosts differ: the name is replaced under the reader, or the save
// fails and changes nothing. In both the reader still sees the old bytes and no staged entry
// remains.
TEST(WindowsStagedFileTest, ReplacesATargetThatIsOpenForReadingOrRefusesCleanly) {
    TempDir tmp;
    ASSERT_FALSE(save(tmp.Path(), "t.txt", "old bytes"));
    std::error_code ec;
    FileHandle readerHandle = OpenForReading(tmp.Path("t.txt"), ec);
    const NativeFile reader = readerHandle.Native();
    ASSERT_TRUE(readerHandle.IsOpen()) << ec.message();

    // Windows 10 renames with POSIX semantics, so a download does not block
    // an upload of its name. Hosts without them (wine 8 among them) refuse
    // to replace an open file: then the upload fails as a whole.
    ChangeStep step{};
    std::error_code saved = save(tmp.Path(), "t.txt", "new", &step);
    char buf[32];
    // Reads at an explicit offset, after the save, through the handle opened before it. "old
    // bytes" must therefore come from the original file even when the name already leads to the
    // new one.
    std::size_t n = ReadAt(reader, buf, sizeof buf, 0, ec);
    EXPECT_EQ(std::string(buf, n), "old bytes") << "the reader keeps the file it opened";
    if (saved) {
        EXPECT_EQ(saved, std::errc::permission_denied) << saved.message();
        EXPECT_EQ(step, ChangeStep::putInPlace);
        EXPECT_EQ(readAll(tmp.Path("t.txt")), "old bytes");
    } else {
        EXPECT_EQ(readAll(tmp.Path("t.txt")), "new");
    }
    EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"t.txt"});
    (void)readerHandle.Close();

    // With the reader closed nothing holds the target open, so here the replacement has to succeed
    // on either kind of host.
    ASSERT_FALSE(save(tmp.Path(), "t.txt", "newer"));
    EXPECT_EQ(readAll(tmp.Path("t.txt")), "newer");
    EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"t.txt"});
}

TEST(WindowsStagedFileTest, FailuresLeaveNoFileAndNoHiddenLeftover) {
    TempDir tmp;
    fs::create_directory(pathOf(tmp.Path("dir")));
    struct Case {
        std::string name;
        // When true, the error must be exactly invalid_argument. For "dir" the host's own answer
        // decides, so the test only asks for some error.
        bool refused;  // refused before the host is asked
    };
    const Case cases[] = {
        {"dir", false},  // a directory is never replaced
        {"a:b", true},   // would be a stream of a
        {"a\\b", true}, {"a/b", true}, {"CON", true},      {"nul", true},
        {"..", true},   {"", true},    {"\xFF\xFE", true},  // not UTF-8
    };
    for (const auto& c : cases) {
        ChangeStep step{};
        std::error_code ec = save(tmp.Path(), c.name, "data", &step);
        EXPECT_TRUE(ec) << c.name;
        if (c.refused) {
            EXPECT_EQ(ec, std::errc::invalid_argument) << c.name;
        }
        // Names are judged in Commit, after the file was staged, so even a name refused without
        // asking the host reports putInPlace, and each case has a staged file to clean up.
        EXPECT_EQ(step, ChangeStep::putInPlace) << c.name;
        // Listed after every case rather than once at the end, so a leftover is reported with the
        // name that caused it.
        EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"dir"}) << c.name;
    }
    // The commit onto "dir" must not have moved the file inside that directory either.
    EXPECT_TRUE(namesIn(tmp.Path("dir")).empty());

    // Dropped before Commit, by Discard or by destruction.
    std::error_code ec;
    {
        StagedFile f = StagedFile::Create(tmp.Path(), ec);
        ASSERT_FALSE(f.Write("x"));
        // Ownership moves on, so the later destruction of f must not touch anything. moved goes by
        // Discard and g by its destructor at the closing brace; the listing below covers both
        // ways.
        StagedFile moved = std::move(f);
        moved.Discard();
        EXPECT_FALSE(moved.IsOpen());
        StagedFile g = StagedFile::Create(tmp.Path(), ec);
        ASSERT_FALSE(g.Write("y"));
    }
    EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"dir"});

    // A directory that is not there is never made.
    StagedFile none = StagedFile::Create(tmp.Path("missing"), ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(none.IsOpen());
}

// Follows the convention of the sync calls: -1 with the reason in errno. EIO is what the tests
// then expect back as std::errc::io_error.
int failWithIo(NativeFile) {
    errno = EIO;
    return -1;
}

TEST(WindowsSyncTest, TableNamesTheFailedStep) {
    TempDir tmp;
    SyncCalls dataFails;
    // Only this entry is replaced; the others keep the defaults of SyncCalls, so the failure can
    // come from one step alone.
    dataFails.syncData = failWithIo;
    SetSyncCalls(&dataFails);
    ChangeStep step{};
    EXPECT_EQ(save(tmp.Path(), "a.txt", "data", &step), std::errc::io_error);
    EXPECT_EQ(step, ChangeStep::syncData);
    // The data is synced before the name appears, so a failure there leaves neither a.txt nor a
    // staged entry.
    EXPECT_TRUE(namesIn(tmp.Path()).empty());

    SyncCalls dirFails;
    dirFails.syncDirectory = failWithIo;
    SetSyncCalls(&dirFails);
    // step still holds syncData from the save above, so the next check also shows that Commit
    // writes it afresh.
    EXPECT_EQ(save(tmp.Path(), "a.txt", "data", &step), std::errc::io_error);
    EXPECT_EQ(step, ChangeStep::syncDirectory);
    EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"a.txt"});  // in place, not yet durable
    // The same failing table serves the removal: the entry is really gone, as the empty listing
    // shows, yet the call reports an error because the directory was not synced.
    EXPECT_EQ(RemoveEntry(tmp.Path(), "a.txt", &step), std::errc::io_error);
    EXPECT_EQ(step, ChangeStep::syncDirectory);
    EXPECT_TRUE(namesIn(tmp.Path()).empty());
    // Puts the host's own calls back before the local tables go out of scope. Without it, later
    // saves in this process would go on failing.
    SetSyncCalls(nullptr);

    // The host's own: no write-back hints, the directory counts as synced.
    EXPECT_EQ(StartWriteBack(0, 0, 1), std::errc::function_not_supported);
    EXPECT_EQ(WaitWriteBack(0, 0, 1), std::errc::function_not_supported);
    // Even a handle to no file gives success, so a directory that cannot be flushed never turns a
    // finished change into an error.
    EXPECT_FALSE(SyncDirectory(NoFile()));
}

// Uploads and deletes flush their directory through a handle that can be
// flushed; one that cannot counts as synced rather than failing the change.
TEST(WindowsSyncTest, DirectoryOpenedForChangesIsFlushed) {
    TempDir tmp;
    std::error_code ec;
    FileHandle fdHandle = OpenDirectoryForChanges(tmp.Path(), ec);
    const NativeFile fd = fdHandle.Native();
    ASSERT_TRUE(fdHandle.IsOpen()) << ec.message();
    // Asks Windows directly, because SyncDirectory also reports success for a handle that cannot
    // be flushed. Its result alone would not show that OpenDirectoryForChanges asked for enough
    // access.
    EXPECT_TRUE(FlushFileBuffers(fd));
    EXPECT_FALSE(SyncDirectory(fd));
    (void)fdHandle.Close();

    FileHandle readOnlyHandle = OpenDirectory(tmp.Path(), ec);
    const NativeFile readOnly = readOnlyHandle.Native();
    ASSERT_TRUE(readOnlyHandle.IsOpen()) << ec.message();
    // FlushFileBuffers needs write access, which a directory opened only for reading lacks;
    // SyncDirectory has to count that as synced.
    EXPECT_FALSE(SyncDirectory(readOnly));
    (void)readOnlyHandle.Close();

    EXPECT_FALSE(OpenDirectoryForChanges(tmp.Path("missing"), ec).IsOpen());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(WindowsSyncTest, RemoveEntry) {
    TempDir tmp;
    ASSERT_FALSE(save(tmp.Path(), kChineseName, "x"));
    ASSERT_FALSE(save(tmp.Path(), "ro.txt", "x"));
    // Windows refuses to delete a file with this attribute by a plain DeleteFileW, so the "ro.txt"
    // case shows that RemoveEntry copes with it.
    ASSERT_TRUE(SetFileAttributesW(pathOf(tmp.Path("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directory(pathOf(tmp.Path("empty")));
    fs::create_directories(pathOf(tmp.Path("full/x")));

    struct Case {
        std::string name;
        std::errc want;  // std::errc() for success
    };
    const Case cases[] = {
        {kChineseName, std::errc()},
        {"ro.txt", std::errc()},  // a file goes whatever its permissions
        {"empty", std::errc()},
        {"missing", std::errc::no_such_file_or_directory},
        {"a:b", std::errc::invalid_argument},
        {"full\\x", std::errc::invalid_argument},
        {"CON", std::errc::invalid_argument},
        {"..", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        ChangeStep step{};
        std::error_code ec = RemoveEntry(tmp.Path(), c.name, &step);
        if (c.want == std::errc()) {
            EXPECT_FALSE(ec) << c.name << ": " << ec.message();
        } else {
            EXPECT_EQ(ec, c.want) << c.name << ": " << ec.message();
        }
        // step names the last step reached, not only a failed one: a successful removal ends at
        // syncDirectory, while every refusal stops at remove.
        EXPECT_EQ(step, c.want == std::errc() ? ChangeStep::syncDirectory : ChangeStep::remove) << c.name;
    }
    ChangeStep step{};
    // Only that it fails is checked, not the code. The listing below then shows that "full" is
    // still there, while the removable entries are gone.
    EXPECT_TRUE(RemoveEntry(tmp.Path(), "full", &step)) << "a directory goes only when empty";
    EXPECT_EQ(step, ChangeStep::remove);
    EXPECT_EQ(namesIn(tmp.Path()), std::vector<std::string>{"full"});
    EXPECT_EQ(RemoveEntry(tmp.Path("gone"), "x"), std::errc::no_such_file_or_directory);
}

TEST(WindowsDirReaderTest, OpensExaminesAndReadsAgainFromTheStart) {
    TempDir tmp;
    ASSERT_FALSE(save(tmp.Path(), "a.txt", "hello"));
    fs::create_directory(pathOf(tmp.Path("sub")));
    // 2001-09-09 01:46:40.1234567 UTC as a FILETIME.
    const std::uint64_t ticks = 116'444'736'000'000'000ull + 1'000'000'000ull * 10'000'000ull + 1'234'567ull;
    {
        // Setting a time needs only FILE_WRITE_ATTRIBUTES. The share mode of 0 shuts out other
        // opens, so this handle must be closed before OpenForReading below.
        HANDLE h = CreateFileW(pathOf(tmp.Path("a.txt")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // FILETIME is one 64-bit count of 100 ns ticks since 1601 split in two halves: the cast
        // keeps the low 32 bits, the shift gives the high ones. The first term of ticks is the
        // distance from 1601 to 1970.
        FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    }

    std::error_code ec;
    FileHandle fdHandle = OpenForReading(tmp.Path("a.txt"), ec);
    const NativeFile fd = fdHandle.Native();
    ASSERT_TRUE(fdHandle.IsOpen()) << ec.message();
    FileFacts facts;
    ASSERT_FALSE(ExamineFile(fd, facts));
    EXPECT_EQ(facts.size, 5u);
    EXPECT_FALSE(facts.isDir);
    EXPECT_EQ(facts.mtimeSec, 1'000'000'000);
    // The 1,234,567 ticks beyond the whole second, at 100 ns each, make 123,456,700 ns. The last
    // two digits are always zero at this resolution.
    EXPECT_EQ(facts.mtimeNsec, 123'456'700);
    char buf[8];
    EXPECT_EQ(ReadSome(fd, buf, 2, ec), 2u);
    // Two bytes were read, so the position is 2 and one step back gives 1. The next read asks for
    // 8 bytes but gets the 4 that remain, "ello".
    EXPECT_EQ(SeekFile(fd, -1, SEEK_CUR, ec), 1u);
    EXPECT_EQ(ReadSome(fd, buf, sizeof buf, ec), 4u);
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(ReadSome(fd, buf, sizeof buf, ec), 0u);
    EXPECT_FALSE(ec);
    // An offset far past the end is an ordinary empty read. Windows may answer such a read with an
    // end-of-file error, which must not reach the caller.
    EXPECT_EQ(ReadAt(fd, buf, sizeof buf, 99, ec), 0u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(SeekFile(fd, 0, SEEK_END, ec), 5u);
    (void)fdHandle.Close();

    EXPECT_FALSE(OpenDirectory(tmp.Path("a.txt"), ec).IsOpen());
    EXPECT_EQ(ec, std::errc::not_a_directory);
    EXPECT_FALSE(OpenForReading(tmp.Path("missing"), ec).IsOpen());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // The path runs through a file as if it were a directory. Hosts name this failure differently,
    // so either code will do.
    EXPECT_FALSE(OpenForReading(tmp.Path("a.txt") + "/x", ec).IsOpen());
    EXPECT_TRUE(ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) << ec.message();

    FileHandle dirHandle = OpenDirectory(tmp.Path(), ec);
    const NativeFile dir = dirHandle.Native();
    ASSERT_TRUE(dirHandle.IsOpen()) << ec.message();
    ASSERT_FALSE(ExamineFile(dir, facts));
    EXPECT_TRUE(facts.isDir);
    EXPECT_EQ(facts.size, 0u);
    // Three passes over one open handle, switching the kind of facts between them. A directory
    // handle remembers how far it was read, so each call must start again from the top or later
    // passes would come up short.
    for (EntryFacts what : {EntryFacts::own, EntryFacts::kind, EntryFacts::own}) {
        std::vector<std::pair<std::string, bool>> seen;
        ASSERT_FALSE(ReadDirectory(dir, what, [&seen](const DirEntryView& e) {
            seen.emplace_back(std::string(e.name), e.facts.isDir);
            return true;
        }));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"a.txt", false}, {"sub", true}}));
    }
    int visits = 0;
    // The first visit makes visits 1, and 1 < 1 is false, so the callback stops at once. Stopping
    // early is not an error, hence ASSERT_FALSE.
    ASSERT_FALSE(ReadDirectory(dir, EntryFacts::kind, [&visits](const DirEntryView&) { return ++visits < 1; }));
    EXPECT_EQ(visits, 1) << "returning false stops the reading";
    (void)dirHandle.Close();
    auto entries = entriesOf(tmp.Path());
    // Sorting puts "a.txt" before "sub", so entry 0 is the file. The facts from the listing must
    // agree with those read through its open handle.
    EXPECT_EQ(entries[0].facts.mtimeSec, 1'000'000'000);
    EXPECT_EQ(entries[0].facts.size, 5u);
}

TEST(WindowsDirReaderTest, LinksAreFollowedForTheKindAndKeptForTheirOwnFacts) {
    TempDir tmp;
    ASSERT_FALSE(save(tmp.Path(), "a.txt", "hello"));
    fs::create_directory(pathOf(tmp.Path("sub")));
    const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Both paths are built from the temporary directory, so the links hold full targets. Windows
    // fixes at creation whether a link stands for a directory, so the caller has to pass the
    // matching flag.
    auto link = [&](const char* name, const char* target, DWORD flags) {
        return CreateSymbolicLinkW(pathOf(tmp.Path(name)).c_str(), pathOf(tmp.Path(target)).c_str(),
                                   flags | unprivileged);
    };
    // Wine 8 answers success and makes nothing; Windows refuses without
    // developer mode or the privilege.
    if (!link("flink", "a.txt", 0) || !link("dlink", "sub", SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !link("dangling", "missing", 0) || attributesOf(tmp.Path("dangling")) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here";

    std::error_code ec;
    FileHandle dirHandle = OpenDirectory(tmp.Path(), ec);
    const NativeFile dir = dirHandle.Native();
    ASSERT_TRUE(dirHandle.IsOpen());
    std::map<std::string, std::pair<FileFacts, std::error_code>> kind, own;
    for (auto [what, out] : {std::pair{EntryFacts::kind, &kind}, std::pair{EntryFacts::own, &own}})
        ASSERT_FALSE(ReadDirectory(dir, what, [out](const DirEntryView& e) {
            (*out)[std::string(e.name)] = {e.facts, e.examineError};
            return true;
        }));
    (void)dirHandle.Close();
    // a.txt, sub and the three links. The dangling one stays in the listing with its own
    // examineError, while the read as a whole succeeds.
    ASSERT_EQ(kind.size(), 5u);
    EXPECT_TRUE(kind["dlink"].first.isDir);
    EXPECT_FALSE(kind["flink"].first.isDir);
    EXPECT_EQ(kind["flink"].first.size, 5u);
    EXPECT_EQ(kind["dangling"].second, std::errc::no_such_file_or_directory);
    // With own facts the target is not consulted: each link is a non-directory of size 0, and the
    // dangling one is no error.
    for (const char* name : {"flink", "dlink", "dangling"}) {
        EXPECT_FALSE(own[name].first.isDir) << name;
        EXPECT_EQ(own[name].first.size, 0u) << name;
        EXPECT_FALSE(own[name].second) << name;
    }
    EXPECT_EQ(readAll(tmp.Path("flink")), "hello");
}

TEST(WindowsFileIoTest, ReadsPastFourGibibytesOfASparseFile) {
    TempDir tmp;
    // Cut to 32 bits this offset would be 1 GiB + 7, inside the hole, where reads give zeros
    // instead of "tail". A lost upper half therefore shows in the checks below.
    const std::uint64_t at = (5ull << 30) + 7;  // past 4 GiB, odd
    {
        HANDLE h = CreateFileW(pathOf(tmp.Path("big.bin")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Sparse, so nothing below the tail is written; a host without sparse
        // files still only writes the tail's cluster.
        DWORD ignored;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        // On a handle opened without FILE_FLAG_OVERLAPPED this only carries the offset of the
        // write, again as two 32-bit halves. Writing past the end extends the file, and the gap
        // reads as zeros.
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(at);
        o.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "tail", 4, &written, &o));
        CloseHandle(h);
    }
    std::error_code ec;
    FileHandle fdHandle = OpenForReading(tmp.Path("big.bin"), ec);
    const NativeFile fd = fdHandle.Native();
    ASSERT_TRUE(fdHandle.IsOpen());
    FileFacts facts;
    ASSERT_FALSE(ExamineFile(fd, facts));
    EXPECT_EQ(facts.size, at + 4);
    char buf[16];
    // Starting two bytes early gives two zeros from the gap and then the tail. The 16-byte buffer
    // gets only 6, as the file ends there; the expected string needs its length because it begins
    // with NULs.
    EXPECT_EQ(std::string(buf, ReadAt(fd, buf, sizeof buf, at - 2, ec)), std::string("\0\0tail", 6));
    EXPECT_FALSE(ec);
    EXPECT_EQ(ReadAt(fd, buf, sizeof buf, at + 4, ec), 0u);
    EXPECT_EQ(SeekFile(fd, static_cast<std::int64_t>(at), SEEK_SET, ec), at);
    EXPECT_EQ(std::string(buf, ReadSome(fd, buf, sizeof buf, ec)), "tail");
    (void)fdHandle.Close();
}

TEST(WindowsNamesTest, DevicesAndStreamsAreRefusedByTheDownloadTree) {
    // Letter case and any trailing dots and spaces must not hide a device: "COM1 . " still counts
    // as COM1.
    for (const char* name : {"CON", "con", "NUL", "aux", "PRN", "COM1", "lpt9", "CON ", "nul..", "COM1 . "})
        EXPECT_TRUE(NamesDevice(name)) << name;
    // A device name counts only as a whole: "CONX" and "console" merely begin with one, and COM0
    // is outside the numbered ports this check refuses.
    for (const char* name : {"CONX", "COM0", "a.txt", "console", "\xE7\x85\xA7\xE7\x89\x87"})
        EXPECT_FALSE(NamesDevice(name)) << name;

    // Every part of the path is judged, not just the first, as "/sub/nul" shows. A colon or a
    // backslash is refused wherever it stands within a part.
    for (const char* name : {"/CON", "/sub/nul", "/a:b", "/a\\b", "/com1"})
        EXPECT_FALSE(files::AcceptableName(name)) << name;
    for (const char* name : {"/a.txt", "/sub/CONX", "/\xE7\x85\xA7\xE7\x89\x87"})
        EXPECT_TRUE(files::AcceptableName(name)) << name;
}

TEST(WindowsPathsTest, WorkingDirectoryArgumentsAndDirectoriesInUtf8) {
    TempDir tmp;
    const std::string dir = tmp.Path("\xE6\x95\xB0\xE6\x8D\xAE");  // 数据
    FileFacts facts;
    EXPECT_EQ(ExaminePath(dir, facts), std::errc::no_such_file_or_directory);
    ASSERT_FALSE(MakeDirectory(dir));
    ASSERT_FALSE(ExaminePath(dir, facts));
    EXPECT_TRUE(facts.isDir);
    EXPECT_TRUE(fs::is_directory(pathOf(dir)));
    EXPECT_EQ(MakeDirectory(dir), std::errc::file_exists);
    // Makes one level only: the missing parent "no" is an error, not something to create on the
    // way.
    EXPECT_EQ(MakeDirectory(tmp.Path("no/parents")), std::errc::no_such_file_or_directory);

    std::error_code ec;
    EXPECT_EQ(WorkingDirectory(ec), utf8Of(fs::current_path()));
    EXPECT_FALSE(ec);

    // Start-up's program directory: the host's separators become "/".
    std::string wd = WorkingDirectory(ec);
    std::replace(wd.begin(), wd.end(), '\\', '/');
    // A bare program name falls back to the working directory. Otherwise the last part is cut off,
    // along with its separator, except at the root of a share, which keeps its trailing slash.
    for (auto [argv0, want] : {std::pair<std::string, std::string>{"vandrel.exe", wd},
                               {"C:\\\xE5\xB7\xA5\xE5\x85\xB7\\vandrel.exe", "C:/\xE5\xB7\xA5\xE5\x85\xB7"},  // 工具
                               {"\\\\server\\share\\vandrel.exe", "//server/share/"}}) {
        startup::SetProgramPath(argv0);
        EXPECT_EQ(startup::GetCurrentDirectory(ec), want) << argv0;
        EXPECT_FALSE(ec);
    }
    startup::SetProgramPath("");

    // With no argv passed in, the arguments have to come from the host itself. The check on
    // args[0] relies on the test program's file name containing "platform_test".
    std::vector<std::string> args = ProgramArguments(0, nullptr);
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(args[0].find("platform_test") != std::string::npos) << args[0];

    std::tm tm{};
    // 365 days after the epoch is midnight UTC on 1 January 1971, as 1970 had no leap day. West of
    // UTC it is still December 1970, so the expected tm_year is 70 when tm_mon is 11 and 71
    // otherwise.
    ASSERT_TRUE(LocalTime(86'400 * 365, tm));
    EXPECT_EQ(tm.tm_year, 71 - (tm.tm_mon == 11 ? 1 : 0));
}

// Wine's own registry registers no content types, so the test registers
// its own extensions (per user on Windows, where HKEY_CLASSES_ROOT writes go).
TEST(WindowsContentTypesTest, RegistryRowsAreRead) {
    const wchar_t* typed = L".vandrel-test-\x7167";  // a Chinese character in the extension
    const wchar_t* untyped = L".vandrel-test-untyped";
    const wchar_t type[] = L"text/x-vandrel-test";
    // The size is in bytes and includes the terminating null: sizeof the array gives 20 wide
    // characters, 40 bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, typed, L"Content Type", REG_SZ, type, sizeof type), ERROR_SUCCESS);
    // A null value name sets the key's default value, so this extension exists in the registry but
    // has no "Content Type" and must not give a row.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, untyped, nullptr, REG_SZ, L"x", 2 * sizeof(wchar_t)), ERROR_SUCCESS);
    ContentTypeRegistrations r = HostContentTypes();
    // Both keys are deleted before the result is looked at, so the outcome of the checks cannot
    // leave them behind in the registry.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, typed);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, untyped);

    EXPECT_TRUE(r.hostWins);
    auto find = [&r](std::string_view ext) -> std::string {
        for (const auto& [e, t] : r.rows)
            if (e == ext) return t;
        return "(none)";
    };
    // The wide character 0x7167 must come back as its three UTF-8 bytes E7 85 A7.
    EXPECT_EQ(find(".vandrel-test-\xE7\x85\xA7"), "text/x-vandrel-test");
    EXPECT_EQ(find(".vandrel-test-untyped"), "(none)");
    // Holds for every row found on the host, not just the test's own: keys of HKEY_CLASSES_ROOT
    // that are not extensions, and empty types, must be left out.
    for (const auto& [e, t] : r.rows) EXPECT_TRUE(e.starts_with(".") && !t.empty()) << e << " " << t;
}

}  // namespace
}  // namespace vandrel::platform
