// A named pipe server as the system's own examples write one: it serves
// one client a file's bytes, flushes, then disconnects (or closes its end),
// while the program it starts reads the pipe by name.
// pipe_server.exe NAME FILE disconnect|close PROGRAM [WORDS...]: serves
// \\.\pipe\NAME; its status is the program's.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) return 100;
    std::wstring name = L"\\\\.\\pipe\\" + std::wstring(argv[1]);
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 101;
    std::string bytes;
    char buffer[65536];
    DWORD n;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 102;
    std::wstring line = L"\"" + std::wstring(argv[4]) + L"\"";
    for (int i = 5; i < argc; ++i) line += L" " + std::wstring(argv[i]);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessW(argv[4], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) return 103;
    // The first client is served; if the program ends first, so does this.
    OVERLAPPED connect = {};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(pipe, &connect) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
        HANDLE either[2] = {connect.hEvent, child.hProcess};
        connected = WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                    GetOverlappedResult(pipe, &connect, &n, FALSE);
    }
    if (connected) {
        OVERLAPPED write = {};
        write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write) ||
            GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(pipe, &write, &n, TRUE);
        FlushFileBuffers(pipe);
        if (std::wstring(argv[3]) == L"disconnect") DisconnectNamedPipe(pipe);
        else CloseHandle(pipe);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 104;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
