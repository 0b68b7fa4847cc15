// A Windows launcher as other programs start the kit's: standard input
// opened for reading with others allowed to read and write, standard
// output opened for appending, then the program with its words.
// launcher.exe INPUT OUTPUT PROGRAM [WORDS...]; its status is the program's.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 100;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 101;
    std::wstring line = L"\"" + std::wstring(argv[3]) + L"\"";
    for (int i = 4; i < argc; ++i) line += L" " + std::wstring(argv[i]);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessW(argv[3], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) return 102;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 103;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
