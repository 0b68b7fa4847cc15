// The few kernel32 types, constants and calls the Windows backend uses,
// declared here: windows.h names its error codes as dos.h does, and wants
// a C library. The tests build the backend on Linux against a fake of
// these calls (tests/windows/kernel32_fake.cpp), where WINAPI is no
// calling convention of its own.
#ifndef DOS_WINDOWS_KERNEL32_H
#define DOS_WINDOWS_KERNEL32_H

#include <stdint.h>

// A DWORD is 32 bits: Windows' unsigned long, Linux's unsigned int.
#ifdef _WIN32
#define WINAPI __attribute__((stdcall))
typedef unsigned long DWORD;
#else
#define WINAPI
typedef uint32_t DWORD;
#endif

extern "C" {
typedef void* HANDLE;
typedef int BOOL;
// Two 32-bit halves, not one 64-bit value: this keeps 4-byte alignment, so the first time in
// BY_HANDLE_FILE_INFORMATION sits at offset 4, not 8.
struct FILETIME {
    DWORD low, high;
};
// The system fills this by offset, 13 DWORDs or 52 bytes, so the fields the backend never reads
// must stay in place.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh, nFileIndexLow;
};
// Signed, so a distance can go backwards: giving back 5 bytes moves by -5.
union LARGE_INTEGER {
    long long QuadPart;
};
struct FILE_ID_INFO {
    unsigned long long VolumeSerialNumber;
    uint8_t FileId[16];
};
struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
    DWORD FileAttributes;
};
// The two flags are one byte each, unlike BOOL; the 22 bytes of fields pad to 24, the size
// identify passes.
struct FILE_STANDARD_INFO {
    LARGE_INTEGER AllocationSize, EndOfFile;
    DWORD NumberOfLinks;
    uint8_t DeletePending, Directory;
};
HANDLE WINAPI GetStdHandle(DWORD which);
// Failure is INVALID_HANDLE_VALUE, not null, so a null test would miss it.
HANDLE WINAPI CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security, DWORD disposition,
                          DWORD flags, HANDLE model);
BOOL WINAPI CloseHandle(HANDLE h);
BOOL WINAPI SetEndOfFile(HANDLE h);
BOOL WINAPI PeekNamedPipe(HANDLE h, void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* left);
BOOL WINAPI ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* done, void* overlapped);
BOOL WINAPI WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* done, void* overlapped);
BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* at, DWORD method);
DWORD WINAPI GetFileType(HANDLE h);
// Fails on a handle that is no console, which is how the backend tells a console from NUL or a
// printer.
BOOL WINAPI GetConsoleMode(HANDLE h, DWORD* mode);
BOOL WINAPI GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);
// `kind` decides which structure `info` must point to; a mismatched pair would be misread or
// refused.
BOOL WINAPI GetFileInformationByHandleEx(HANDLE h, int kind, void* info, DWORD size);
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE h, wchar_t* path, DWORD size, DWORD flags);
// Returns the length without the terminator when the path fits, else the size needed, so a result
// at or above `size` means the buffer holds no usable path.
DWORD WINAPI GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* path, wchar_t** file_part);
// With `bytes` -1 the terminator is converted and counted: "abc" gives 4, hence the n - 1 in
// to_wide.
int WINAPI MultiByteToWideChar(unsigned page, DWORD flags, const char* text, int bytes, wchar_t* wide, int size);
int WINAPI WideCharToMultiByte(unsigned page, DWORD flags, const wchar_t* wide, int size, char* text, int bytes,
                               const char* fallback, BOOL* used);
BOOL WINAPI WriteConsoleW(HANDLE h, const wchar_t* text, DWORD size, DWORD* done, void* reserved);
// Must be read straight after the failed call, as a later call may overwrite it.
DWORD WINAPI GetLastError();
[[noreturn]] void WINAPI ExitProcess(unsigned int status);
wchar_t* WINAPI GetCommandLineW();
char* WINAPI GetEnvironmentStrings();
DWORD WINAPI GetModuleFileNameW(HANDLE module, wchar_t* path, DWORD size);
HANDLE WINAPI GetModuleHandleW(const wchar_t* name);
void* WINAPI GetProcAddress(HANDLE module, const char* name);
}

namespace {

// The negative number wraps to 32 bits: -10 becomes 0xFFFFFFF6.
const DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
const DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
const DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const DWORD GENERIC_READ = 0x80000000, GENERIC_WRITE = 0x40000000, FILE_READ_ATTRIBUTES = 0x80;
const DWORD FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2, FILE_SHARE_DELETE = 4;
// OPEN_ALWAYS creates a missing file but keeps the contents of an existing one; cutting it is left
// to SetEndOfFile.
const DWORD OPEN_EXISTING = 3, OPEN_ALWAYS = 4;
const DWORD FILE_ATTRIBUTE_NORMAL = 0x80, FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
const DWORD FILE_TYPE_DISK = 1, FILE_TYPE_CHAR = 2, FILE_TYPE_PIPE = 3;
const DWORD FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
const DWORD MAX_PATH = 260;
const int FILE_BASIC_INFO_CLASS = 0, FILE_STANDARD_INFO_CLASS = 1, FILE_ID_INFO_CLASS = 18;
const unsigned CP_UTF8 = 65001;
// These make a conversion fail instead of substituting characters, which is how launch learns that
// the command line is inexact.
const DWORD MB_ERR_INVALID_CHARS = 8, WC_ERR_INVALID_CHARS = 0x80;
// Win32's error codes; those up to 6 are DOS's own.
const DWORD WIN_FILE_NOT_FOUND = 2, WIN_PATH_NOT_FOUND = 3, WIN_TOO_MANY_OPEN_FILES = 4, WIN_ACCESS_DENIED = 5,
            WIN_INVALID_HANDLE = 6, WIN_HANDLE_DISK_FULL = 39, WIN_BROKEN_PIPE = 109, WIN_DISK_FULL = 112,
            WIN_INVALID_NAME = 123, WIN_BAD_PATHNAME = 161, WIN_PIPE_BUSY = 231, WIN_PIPE_NOT_CONNECTED = 233,
            WIN_DIRECTORY = 267;

}  // namespace

#endif
