// Started by the Windows process tests: writes the arguments it was given,
// as the C runtime splits its command line, one UTF-8 line each, to the file
// named by VANDREL_ARGS_RECORD or else by its first argument, under a
// temporary name renamed into place so the test never reads half of it. As
// a stand-in for cmd it takes its file from the environment.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    wchar_t fromEnv[32768];
    DWORD n = GetEnvironmentVariableW(L"VANDREL_ARGS_RECORD", fromEnv, 32768);
    int first = n > 0 && n < 32768 ? 1 : 2;
    if (argc < first) return 2;
    std::wstring record = first == 1 ? std::wstring(fromEnv, n) : std::wstring(argv[1]);
    std::string text;
    for (int i = first; i < argc; ++i) text += narrow(argv[i]) + "\n";
    // Whether the standard handles lead anywhere: the null device takes writes.
    DWORD written = 0;
    text += WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr) ? "stdout ok\n" : "stdout bad\n";
    std::wstring part = record + L".part";
    HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
