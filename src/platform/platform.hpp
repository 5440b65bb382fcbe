// The host layer. Everything that depends on the operating system sits
// behind these declarations, one source file per concern, so the rest of the
// program stays portable and tests can reach the host through one door.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vandrel::platform {

// ---- handles.cpp: files and sockets that close themselves -------------------

// The host's own handle types: descriptors on POSIX hosts; a HANDLE and a
// SOCKET on Windows, never narrowed.
#ifdef _WIN32
using NativeFile = void*;
using NativeSocket = std::uintptr_t;
#else
using NativeFile = int;
using NativeSocket = int;
#endif

// The value that stands for no file or no socket on this host.
NativeFile NoFile();
NativeSocket NoSocket();

// An open file or directory, closed when destroyed. Close reports a failed
// close, where it matters (a written file whose late write errors show there).
class FileHandle {
public:
    FileHandle() : native_(NoFile()) {}
    explicit FileHandle(NativeFile native) : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { (void)Close(); }

    bool IsOpen() const { return native_ != NoFile(); }
    NativeFile Native() const { return native_; }
    // Gives up the handle without closing it.
    NativeFile Release();
    // Closes it now; nothing to do when it is not open.
    std::error_code Close();

private:
    NativeFile native_;
};

// An open socket, closed when destroyed.
class SocketHandle {
public:
    SocketHandle() : native_(NoSocket()) {}
    explicit SocketHandle(NativeSocket native) : native_(native) {}
    SocketHandle(SocketHandle&& other) noexcept : native_(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { (void)Close(); }

    bool IsOpen() const { return native_ != NoSocket(); }
    NativeSocket Native() const { return native_; }
    NativeSocket Release();
    std::error_code Close();

private:
    NativeSocket native_;
};

// ---- port.cpp: listening sockets -------------------------------------------

// Opens a TCP listener on every address of the host: an IPv6 socket on
// [::]:port that also accepts IPv4 (IPV6_V6ONLY off), or 0.0.0.0:port on a
// host without IPv6. It is prepared with PrepareListener, so a port held by
// another program is never shared. The socket is not inherited by started
// programs. On failure it is not open and `ec` is set.
SocketHandle ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec);

// How a listening socket treats its port.
enum class ListenerReuse {
    // SO_REUSEADDR: a port held only by connections in TIME_WAIT counts as
    // free, and the host still never lets two listeners share it.
    reuseAddress,
    // SO_EXCLUSIVEADDRUSE: on Windows SO_REUSEADDR would let a second program
    // bind a port that a listener holds, so the port is claimed exclusively.
    exclusiveAddressUse,
};

// The choice for a host named as OsName names it.
ListenerReuse ListenerReuseFor(std::string_view osName);

// Sets the running host's ListenerReuse choice on an open socket that is
// not bound yet; every listener of the program goes through here.
std::error_code PrepareListener(NativeSocket socket);

// ---- process.cpp: starting other programs ----------------------------------

// The running operating system as "linux", "darwin", "windows" or another
// lower-case name.
std::string_view OsName();

// Finds `name` in the directories of `searchPath` (a PATH value). Only
// absolute directories are searched: an empty or relative element would mean
// the working directory, which must never supply the program. A name that
// contains "/" is taken as it stands when it is absolute. Returns the
// absolute file name, or the empty text with `ec` set.
// On Windows the PATH value is split at ";" (quotes stripped), a name with
// "/", "\" or ":" is taken only when absolute, and the extensions of PATHEXT
// are tried (WindowsSearchCandidates).
std::string LookPath(std::string_view name, std::string_view searchPath, std::error_code& ec);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(std::string_view name);

// The files Windows' LookPath tries for `name`, in order: in each absolute
// directory of `searchPath` (";"-separated, quotes stripped, a ";" inside
// quotes kept), the name itself when its extension is one of `pathExt`
// (";"-separated, case ignored; ".COM;.EXE;.BAT;.CMD" when empty), then the
// name with each of those extensions. Pure text, so every host tests it.
std::vector<std::string> WindowsSearchCandidates(std::string_view name, std::string_view searchPath,
                                                 std::string_view pathExt);

// True for a Windows path that names the same file from any working
// directory and drive: "C:\x", "C:/x", "\\server\share".
bool IsAbsoluteWindowsPath(std::string_view path);

// The command line that Windows programs (CommandLineToArgvW, the C
// runtime) split back into exactly `argv`. Fails with invalid_argument for an
// empty argv, a NUL byte, or a quote in argv[0] (which those rules cannot carry).
std::string QuoteCommandLine(const std::vector<std::string>& argv, std::error_code& ec);

// Starts `path` with `argv` (argv[0] included) in a session of its own, with
// standard input, output and error on the null device and no other inherited
// descriptors. The caller never waits; a private thread reaps the child so no
// zombie is left behind.
std::error_code SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

// Flushes the C streams and ends the process at once with `status`, without
// running destructors that other threads might still be using.
[[noreturn]] void ExitNow(int status);

// ---- ifaddrs.cpp: interface addresses --------------------------------------

struct InterfaceAddress {
    std::vector<std::uint8_t> ip;  // 4 bytes (IPv4) or 16 bytes (IPv6)
    bool hasNetmask = false;       // false for addresses without a prefix (anycast)
};

// All IPv4 and IPv6 addresses of all interfaces, in the host's order.
std::vector<InterfaceAddress> InterfaceAddresses(std::error_code& ec);

// ---- content_types.cpp: the host's content-type registrations -------------

struct ContentTypeRegistrations {
    // Extension (its "." included) and media type, as the host registers them.
    std::vector<std::pair<std::string, std::string>> rows;
    // A mime.types file's text, where the host keeps its registrations there.
    std::string mimeTypesText;
    // The host's rows override the program's built-in ones.
    bool hostWins = false;
};

ContentTypeRegistrations HostContentTypes();

// ---- clock.cpp: the host's time zone ---------------------------------------

// `t` broken down in the host's local time; false when it cannot be.
bool LocalTime(std::time_t t, std::tm& out);

// ---- console.cpp: the console ----------------------------------------------

// True when `fd` is a terminal (on Windows a real console, not the null device).
bool IsTerminal(int fd);

// Readies the console once at the start of the program: on Windows UTF-8
// output, colour sequences on a real console, and the console's interrupt
// ending the program at once; nothing elsewhere.
void PrepareConsole();

// Writes `text` to standard output (or error) in one system call where the
// host allows, after flushing what the C stream holds, so that a line never
// interleaves with lines written by other threads.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Writes all of `text` to the descriptor, retrying interrupted and partial
// writes; gives up quietly on any other failure (a report must not fail).
void WriteAll(int fd, std::string_view text);

// The calling thread's stack, one frame a line, without the `skip` innermost
// frames of the caller; empty where the host cannot tell.
std::string StackTrace(int skip);

}  // namespace vandrel::platform

// ---- sync.cpp: changes that survive a power cut -----------------------------

namespace vandrel::platform {

// The host calls that put changes on stable storage, in one table so tests
// can watch their order or make them fail. An entry left null is the host's
// own call. Each returns 0, or -1 with errno set, as the host does.
struct SyncCalls {
    // Starts write-back of a written range without waiting for it.
    int (*startWriteBack)(NativeFile file, std::int64_t offset, std::int64_t length) = nullptr;
    // Waits for the write-back of a range that was started earlier.
    int (*waitWriteBack)(NativeFile file, std::int64_t offset, std::int64_t length) = nullptr;
    // A file's data, and what is needed to read it back (its size).
    int (*syncData)(NativeFile file) = nullptr;
    // A directory's entries.
    int (*syncDirectory)(NativeFile dir) = nullptr;
};

// Replaces the calls for every later change; nullptr restores the host's.
// Not to be switched while changes are under way.
void SetSyncCalls(const SyncCalls* calls);

// The steps of a change, to name the one that failed.
enum class ChangeStep { create, write, syncData, putInPlace, remove, syncDirectory };

// Removes the entry `name` of `dir` (a file, or a directory when it is
// empty) and puts the directory's new state on stable storage before it
// returns. `name` is one element: "", ".", ".." and names with "/" are
// refused. On failure `failed` (if given) tells the step: `remove` means
// nothing was removed; `syncDirectory` that the entry is gone but its
// removal may not survive a power cut.
std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed = nullptr);

}  // namespace vandrel::platform

// ---- tmpfile.cpp: files put in place atomically ----------------------------

namespace vandrel::platform {

// A new file inside a directory that has no name (or a hidden one where the
// host cannot make unnamed files) until Commit renames it into place, so
// readers see either the old file or the whole new one. Uncommitted, it
// leaves nothing behind: destroying it removes it. Once committed, the file
// and its name are on stable storage, so a power cut keeps one or the other
// whole.
class StagedFile {
public:
    StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the file in `dir` (which must exist; it is never created) with
    // the mode 0666 less the umask. `allowUnnamed` false takes the hidden-name
    // way that hosts without unnamed files use, so it can be tested anywhere.
    static StagedFile Create(const std::string& dir, std::error_code& ec, bool allowUnnamed = true);
    bool IsOpen() const;
    // Writes all of `bytes`. Write-back of what is written starts as it
    // comes, so dirty pages stay few and Commit has little left to wait for.
    std::error_code Write(std::string_view bytes);
    // Puts the file in place as `name`, one element inside its directory,
    // atomically replacing a file or symbolic link of that name (never
    // writing through it). Refuses "", ".", ".." and names with "/"; a
    // directory of that name is never replaced. The data reaches stable
    // storage before the name does, and the directory before Commit returns.
    // On failure `failed` (if given) tells the step; before `syncDirectory`
    // the file is discarded and the old entry stays, at `syncDirectory` the
    // file is in place but may not survive a power cut.
    std::error_code Commit(const std::string& name, ChangeStep* failed = nullptr);
    // Removes the file unless it was committed, and closes what is open. A
    // large file that Commit replaced is held open until then, so that
    // freeing its blocks is left to this call, after the answer.
    void Discard();

    // Whether this host's staged files can be unnamed (Linux's O_TMPFILE);
    // elsewhere they always take the hidden name.
    static bool CanBeUnnamed();
    // Whether this host starts write-back as the file fills (Linux's
    // sync_file_range); elsewhere the final sync writes everything.
    static bool StartsWriteBackEarly();

private:
    // The host's own state: its handles, names and write-back progress.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vandrel::platform

// ---- dir_reader.cpp: files and directories read in place -------------------

namespace vandrel::platform {

// What examining a file or directory tells.
struct FileFacts {
    std::uint64_t size = 0;      // bytes of a regular file; 0 for anything else
    std::int64_t mtimeSec = 0;   // last modification: Unix seconds, rounded down
    std::int32_t mtimeNsec = 0;  // and the nanoseconds within that second
    bool isDir = false;
};

// Opens a file or directory for reading, following links. The handle is not
// inherited by started programs. Not open, with `ec` set, on failure.
FileHandle OpenForReading(const std::string& path, std::error_code& ec);

// Opens a directory only: anything else fails with "not a directory" without
// being opened (opening a FIFO would wait for a writer).
FileHandle OpenDirectory(const std::string& path, std::error_code& ec);

// Examines an open file.
std::error_code ExamineFile(NativeFile file, FileFacts& out);

// Reads up to `n` bytes at the file's position; 0 at the end.
std::size_t ReadSome(NativeFile file, char* buf, std::size_t n, std::error_code& ec);

// whence: SEEK_SET, SEEK_CUR or SEEK_END. Returns the new offset.
std::uint64_t SeekFile(NativeFile file, std::int64_t offset, int whence, std::error_code& ec);

// How much ReadDirectory learns of each entry.
enum class EntryFacts {
    // Whether it is a directory, links followed; an entry is examined only
    // when the directory itself does not say.
    kind,
    // Everything, of the entry itself (a link as a link): one examination each.
    own,
};

struct DirEntryView {
    std::string_view name;         // valid during the call only
    FileFacts facts;               // zero where the examination failed
    std::error_code examineError;  // why the entry could not be examined
};

// Called once per entry; returning false stops the reading.
using EntryVisitor = std::function<bool(const DirEntryView&)>;

// Reads every entry of the open directory `dir` from its start, in the
// host's order, without "." and "..". An entry that cannot be examined is
// still handed over, with `examineError` set. The directory can be read
// again. Fails when the directory cannot be read.
std::error_code ReadDirectory(NativeFile dir, EntryFacts what, const EntryVisitor& visit);

// True when a path element names a device of the host in every directory
// (CON, NUL, COM1, ... on Windows, where the host resolves it to a device
// path); never on other hosts.
bool NamesDevice(std::string_view element);

// The first half of that decision, the same on every host: the element's
// part before the first "." (trailing blanks dropped, as Windows drops them)
// is CON, PRN, AUX, NUL, or COM or LPT with one digit 1-9 (or the
// superscripts 1-3 Windows also reserves), in any letter case.
bool ReservedDeviceStem(std::string_view element);

// ---- file_io.cpp: reading files at an offset --------------------------------

// Reads up to `n` bytes of `file` at `offset` (64-bit on every host); an
// interrupted read is retried. Returns the bytes read, 0 at the end of the
// file, or 0 with `ec` set on failure. POSIX hosts leave the file's position
// alone; Windows moves it past what was read, so a file read at offsets is
// not also read with ReadSome.
std::size_t ReadAt(NativeFile file, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec);

// As ReadAt, but only what the host holds in memory, so an event loop may
// call it: it never waits for the device. Returns the bytes read; fewer than
// `n` when the rest is not in memory or the file ends there (a blocking read
// tells which). Returns 0 with `ec` set to operation_would_block when nothing
// came without waiting, and always where the host cannot read that way
// (every read a miss: the caller reads on a worker instead).
std::size_t ReadAtIfCached(NativeFile file, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec);

// Whether every page of `length` bytes of `file` from `offset` is in the
// host's memory, so that sending them from an event loop does not wait for
// the device. False where the host cannot tell, and for pages past the end.
bool RegionInMemory(NativeFile file, std::uint64_t offset, std::uint64_t length);

// A directory below which OpenIfCached opens names: open only where the host
// can open that way at all and the directory lies on a file system that keeps
// its files on local storage or in memory (not a network share, not a file
// system served by a program). Not open, with `ec` set, elsewhere.
FileHandle OpenCachedRoot(const std::string& path, std::error_code& ec);

// Opens `relative` ("/"-separated, cleaned, no leading "/"; "." for the root
// itself) below `root` for reading, only where that cannot wait for the
// device: every element is in the host's memory and the path stays on the
// root's file system, whose open and examine then read nothing from storage.
// Not open, with `ec` operation_would_block, for anything else, failures
// included: the caller then opens it with OpenForReading on a worker.
FileHandle OpenIfCached(NativeFile root, const std::string& relative, std::error_code& ec);

// ---- paths.cpp: the program's own path and the paths start-up needs ---------

// Whether the host's paths are Windows paths: drive letters ("C:"), network
// shares ("\\host\share") and "\" as a separator.
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The command line in UTF-8, the program path first. POSIX hosts hand `argv`
// over as it is; Windows reads its own wide command line, since `argv` there
// is in the ANSI code page and garbles names outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The process's working directory, in UTF-8.
std::string WorkingDirectory(std::error_code& ec);

// Examines `path`, following links. A path that does not exist fails with
// std::errc::no_such_file_or_directory.
std::error_code ExaminePath(const std::string& path, FileFacts& out);

// Makes one directory (mode 0777 less the umask where the host has modes);
// parents are never made.
std::error_code MakeDirectory(const std::string& path);

// Sets the last modification time of a file or a directory, following links,
// to `sec` Unix seconds and `nsec` nanoseconds within that second; the host
// keeps what its file system can (Windows 100 ns steps). Tests date their
// trees with it: the C++ library's own call cannot open directories on Windows.
std::error_code SetModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec);

}  // namespace vandrel::platform
