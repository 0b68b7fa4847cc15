// The fault harness of the Windows build: linked into programs whose
// backend calls these wrappers for CreateFileW, WriteFile, CloseHandle and
// GetFileInformationByHandleEx, it makes the system fail at the moment a
// test needs, as the Linux fault shim does. Settings come from the
// environment:
//   FAULT_SWAP=link:target  just before the program creates `link`, `link`
//                           becomes a hard link of `target`;
//   FAULT_ROOM=file:N       the disk holding `file` (or STDOUT) takes N more
//                           bytes of it (the write that crosses comes back
//                           short), fails the next write with a full disk,
//                           then has room again;
//   FAULT_CLOSE=file        closing `file` fails, as a network disk may
//                           when the data reaches the server;
//   FAULT_NO_RECORD=1       a file's times cannot be asked, as Windows
//                           answers for a handle that may not read
//                           attributes.
// Freestanding like the backend: kernel32 and nothing else.
#include <stdint.h>

extern "C" {
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
#define WINAPI __attribute__((stdcall))
HANDLE WINAPI CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security, DWORD disposition,
                          DWORD flags, HANDLE model);
BOOL WINAPI WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* done, void* overlapped);
BOOL WINAPI CloseHandle(HANDLE h);
BOOL WINAPI GetFileInformationByHandleEx(HANDLE h, int kind, void* info, DWORD size);
BOOL WINAPI DeleteFileW(const wchar_t* name);
BOOL WINAPI CreateHardLinkW(const wchar_t* link, const wchar_t* target, void* security);
DWORD WINAPI GetEnvironmentVariableA(const char* name, char* value, DWORD size);
HANDLE WINAPI GetStdHandle(DWORD which);
void WINAPI SetLastError(DWORD code);
[[noreturn]] void WINAPI ExitProcess(unsigned int status);
}

namespace {

const DWORD GENERIC_WRITE = 0x40000000, OPEN_ALWAYS = 4, STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
const DWORD ERROR_ACCESS_DENIED = 5, ERROR_DISK_FULL = 112, ERROR_NETNAME_DELETED = 64;
const int FILE_BASIC_INFO_CLASS = 0;
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// A setting "first:second"; false if the variable is not set.
bool setting(const char* variable, wchar_t* first, wchar_t* second, DWORD size) {
    char value[520];
    DWORD n = GetEnvironmentVariableA(variable, value, sizeof value);
    if (n == 0 || n >= sizeof value) return false;
    wchar_t* to = first;
    DWORD at = 0;
    second[0] = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (value[i] == ':' && to == first) {
            to[at] = 0;
            to = second;
            at = 0;
            continue;
        }
        if (at + 1 < size) to[at++] = static_cast<unsigned char>(value[i]);
    }
    to[at] = 0;
    return true;
}

bool same_name(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool is_number(const wchar_t* text, long* value) {
    *value = 0;
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        *value = *value * 10 + (*text - '0');
    }
    return true;
}

wchar_t name_a[260], name_b[260];
HANDLE room_file = nullptr, close_file = nullptr;
long room_left = -1;  // -1: not read from FAULT_ROOM yet
bool room_full = false;

}  // namespace

extern "C" HANDLE WINAPI fault_CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                                           DWORD disposition, DWORD flags, HANDLE model) {
    bool creating = (access & GENERIC_WRITE) && disposition == OPEN_ALWAYS;
    if (creating && setting("FAULT_SWAP", name_a, name_b, 260) && same_name(name, name_a)) {
        DeleteFileW(name_a);
        if (!CreateHardLinkW(name_a, name_b, nullptr)) ExitProcess(99);
    }
    HANDLE h = CreateFileW(name, access, share, security, disposition, flags, model);
    if (h != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE)) {
        if (setting("FAULT_ROOM", name_a, name_b, 260) && same_name(name, name_a)) room_file = h;
        if (setting("FAULT_CLOSE", name_a, name_b, 260) && same_name(name, name_a)) close_file = h;
    }
    return h;
}

extern "C" BOOL WINAPI fault_WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* done, void* overlapped) {
    if (room_left < 0) {
        room_left = 0x7FFFFFFF;
        long n;
        if (setting("FAULT_ROOM", name_a, name_b, 260) && is_number(name_b, &n)) {
            room_left = n;
            if (same_name(name_a, L"STDOUT")) room_file = GetStdHandle(STD_OUTPUT_HANDLE);
        }
    }
    if (h != room_file || !room_file) return WriteFile(h, buffer, size, done, overlapped);
    if (room_full) {
        // The one write that meets the full disk fails; then there is room.
        room_full = false;
        room_left = 0x7FFFFFFF;
        *done = 0;
        SetLastError(ERROR_DISK_FULL);
        return 0;
    }
    if (static_cast<long>(size) > room_left) {
        size = static_cast<DWORD>(room_left);
        room_full = true;
    }
    room_left -= static_cast<long>(size);
    if (size == 0) {
        *done = 0;
        room_full = false;
        room_left = 0x7FFFFFFF;
        SetLastError(ERROR_DISK_FULL);
        return 0;
    }
    return WriteFile(h, buffer, size, done, overlapped);
}

extern "C" BOOL WINAPI fault_CloseHandle(HANDLE h) {
    BOOL closed = CloseHandle(h);
    if (h == close_file && close_file) {
        close_file = nullptr;
        SetLastError(ERROR_NETNAME_DELETED);
        return 0;
    }
    return closed;
}

extern "C" BOOL WINAPI fault_GetFileInformationByHandleEx(HANDLE h, int kind, void* info, DWORD size) {
    char value[4];
    if (kind == FILE_BASIC_INFO_CLASS && GetEnvironmentVariableA("FAULT_NO_RECORD", value, sizeof value) > 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return GetFileInformationByHandleEx(h, kind, info, size);
}
