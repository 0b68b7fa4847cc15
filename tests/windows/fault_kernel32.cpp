// The fault build of the Windows programs, for what only Wine's own
// answers tell: linked into programs whose backend calls these wrappers for
// CreateFileW and GetFileInformationByHandleEx, it changes what the real
// system holds at the moment a test needs. (Faults the backend's logic
// meets, whatever the system, are the fault harness's, tests/harness.h.)
// Settings come from the environment:
//   FAULT_SWAP=link:target  just before the program creates `link`, `link`
//                           becomes a hard link of `target`;
//   FAULT_NO_RECORD=1       a file's times cannot be asked, as Windows
//                           answers for a handle that may not read
//                           attributes.
// Freestanding like the backend: kernel32 and nothing else.
#include "../../dos/windows/kernel32.h"

extern "C" {
BOOL WINAPI DeleteFileW(const wchar_t* name);
BOOL WINAPI CreateHardLinkW(const wchar_t* link, const wchar_t* target, void* security);
DWORD WINAPI GetEnvironmentVariableA(const char* name, char* value, DWORD size);
void WINAPI SetLastError(DWORD code);
}

namespace {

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

wchar_t name_a[260], name_b[260];

}  // namespace

extern "C" HANDLE WINAPI fault_CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                                           DWORD disposition, DWORD flags, HANDLE model) {
    bool creating = (access & GENERIC_WRITE) && disposition == OPEN_ALWAYS;
    if (creating && setting("FAULT_SWAP", name_a, name_b, 260) && same_name(name, name_a)) {
        DeleteFileW(name_a);
        if (!CreateHardLinkW(name_a, name_b, nullptr)) ExitProcess(99);
    }
    return CreateFileW(name, access, share, security, disposition, flags, model);
}

extern "C" BOOL WINAPI fault_GetFileInformationByHandleEx(HANDLE h, int kind, void* info, DWORD size) {
    char value[4];
    if (kind == FILE_BASIC_INFO_CLASS && GetEnvironmentVariableA("FAULT_NO_RECORD", value, sizeof value) > 0) {
        SetLastError(WIN_ACCESS_DENIED);
        return 0;
    }
    return GetFileInformationByHandleEx(h, kind, info, size);
}
