// The system calls of the DOS services as a Windows console program, on
// kernel32 alone (hosted.cpp serves the services). DOS handles 0 to 2 are
// the standard handles. Win32's error codes 2 to 6 are DOS's own.
#include <string.h>

#include "../dos.h"
#include "../hosted.h"
#include "kernel32.h"

namespace {

// Names this long or longer are opened by their full path under \\?\,
// which passes the 260-character limit; shorter ones as typed, so that
// NUL, CON and trailing dots keep their meaning.
const int LONG_NAME = 248;
const int MOST_WIDE = 32768;
const uint16_t MAX_HANDLES = cache::MOST_HANDLES;

const uint32_t MOST_TAIL = 3 * 32768;  // the longest command line, in UTF-8
// Set where the command line held what UTF-8 cannot (a lone surrogate):
// a name with the replacement character in it is then refused.
bool tail_inexact;
char tail_text[MOST_TAIL + 2];
char path_text[3 * MOST_WIDE + 1];

// The DOS error for the last Win32 error; access denied where DOS has none.
uint16_t dos_error() {
    DWORD e = GetLastError();
    switch (e) {
    case WIN_FILE_NOT_FOUND:
    case WIN_PATH_NOT_FOUND:
    case WIN_TOO_MANY_OPEN_FILES:
    case WIN_INVALID_HANDLE: return static_cast<uint16_t>(e);
    case WIN_INVALID_NAME:
    case WIN_BAD_PATHNAME:
    case WIN_DIRECTORY: return dos::ERROR_PATH_NOT_FOUND;
    default: return dos::ERROR_ACCESS_DENIED;
    }
}

HANDLE windows_handle(uint16_t handle) { return reinterpret_cast<HANDLE>(hosted::native(handle)); }
HANDLE of(hosted::Native file) { return reinterpret_cast<HANDLE>(file); }

// How the cache takes a handle: by blocks, through a pipe's blocks, or as
// asked (a console).
cache::Kind kind_of(HANDLE h) {
    DWORD type = GetFileType(h);
    DWORD mode;
    // NUL or a printer is written in blocks; a console as asked.
    if (type == FILE_TYPE_CHAR && !GetConsoleMode(h, &mode)) return cache::PIPE;
    return type == FILE_TYPE_DISK ? cache::DISK : type == FILE_TYPE_PIPE ? cache::PIPE : cache::DIRECT;
}

// A disk file as the file system knows it: its volume and file ID (from
// FileIdInfo where the system has it, else the older 64-bit file index),
// and its record: link count, size and times (which need a handle that may
// read attributes).
struct Identity {
    bool known, recorded;
    unsigned long long volume;
    uint8_t id[16];
    long long record[5];
};

// False for what is no disk file.
bool identify(HANDLE h, Identity* who) {
    if (!h || GetFileType(h) != FILE_TYPE_DISK) return false;
    memset(who, 0, sizeof *who);
    FILE_ID_INFO info;
    BY_HANDLE_FILE_INFORMATION old;
    if (GetFileInformationByHandleEx(h, FILE_ID_INFO_CLASS, &info, sizeof info)) {
        who->known = true;
        who->volume = info.VolumeSerialNumber;
        memcpy(who->id, info.FileId, sizeof who->id);
    } else if (GetFileInformationByHandle(h, &old)) {
        who->known = true;
        who->volume = old.dwVolumeSerialNumber;
        memcpy(who->id, &old.nFileIndexLow, 4);
        memcpy(who->id + 4, &old.nFileIndexHigh, 4);
    }
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FILE_STANDARD_INFO_CLASS, &standard, sizeof standard) &&
        GetFileInformationByHandleEx(h, FILE_BASIC_INFO_CLASS, &basic, sizeof basic)) {
        long long record[5] = {standard.NumberOfLinks, standard.EndOfFile.QuadPart, basic.CreationTime.QuadPart,
                               basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
        memcpy(who->record, record, sizeof record);
        who->recorded = true;
    }
    return true;
}

// Two handles on one disk file. One ID on one volume is one file. Wine
// makes the volume serial up from the drive letter that the Unix path maps
// to (0 for a handle inherited from a Unix shell), and gives the inode as
// the ID. So links of one file show under two serials, and files of two
// Unix file systems share an ID. There the file's record decides: links of
// one file share it, and two files almost never do. A doubt (a file that
// cannot be asked) counts as one file.
bool same_files(HANDLE a, HANDLE b) {
    Identity x, y;
    if (!identify(a, &x) || !identify(b, &y)) return false;
    if (!x.known || !y.known) return true;
    if (memcmp(x.id, y.id, sizeof x.id) != 0) return false;
    if (x.volume != 0 && x.volume == y.volume) return true;
    if (!x.recorded || !y.recorded) return true;
    return memcmp(x.record, y.record, sizeof x.record) == 0;
}

// Whether a name holds U+FFFD, what a command line that did not convert
// exactly put in place of what it could not.
bool has_replacement(const char* name) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p; ++p)
        if (p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD) return true;
    return false;
}

// Whether a name is under \\?\ or \\.\: it already says how Windows is to
// take it.
bool prefixed(const wchar_t* name) {
    return name[0] == '\\' && name[1] == '\\' && (name[2] == '?' || name[2] == '.') && name[3] == '\\';
}

// A UTF-8 name as Windows names it, exactly, or null: never best-fitted.
// A long name's full path may be a device's (\\.\NUL for a folder's NUL),
// which is opened as it is, as the short form is.
wchar_t wide_name[MOST_WIDE], full_name[MOST_WIDE];
const wchar_t* to_wide(const char* name) {
    if (tail_inexact && has_replacement(name)) return nullptr;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MOST_WIDE);
    if (n <= 0) return nullptr;
    if (n - 1 < LONG_NAME || prefixed(wide_name)) return wide_name;
    DWORD m = GetFullPathNameW(wide_name, MOST_WIDE - 8, full_name + 8, nullptr);
    if (m == 0 || m >= static_cast<DWORD>(MOST_WIDE - 8)) return nullptr;
    if (prefixed(full_name + 8)) return full_name + 8;
    // \\?\C:\... for a drive, \\?\UNC\server\... for a share.
    static const wchar_t DRIVE[] = L"\\\\?\\", SHARE[] = L"\\\\?\\UNC";
    wchar_t* start;
    if (full_name[8] == '\\' && full_name[9] == '\\') {
        start = full_name + 8 + 1 - 7;
        memcpy(start, SHARE, 7 * sizeof(wchar_t));
    } else {
        start = full_name + 8 - 4;
        memcpy(start, DRIVE, 4 * sizeof(wchar_t));
    }
    return start;
}

// Argument 0 by the Windows rules: up to the closing quote if it starts
// with one (no escapes there), else up to the first blank or tab.
const wchar_t* after_program_name(const wchar_t* line) {
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    return line;
}

// The null device cannot be told from other character devices by kernel32
// alone but by its name.
bool is_null_device(HANDLE h) {
    wchar_t name[MAX_PATH + 1];
    DWORD n = GetFinalPathNameByHandleW(h, name, MAX_PATH + 1, 0);
    if (n == 0 || n > MAX_PATH) return false;
    static const wchar_t NUL_NAME[] = L"\\Device\\Null";
    const DWORD k = sizeof NUL_NAME / sizeof(wchar_t) - 1;
    return n >= k && memcmp(name + n - k, NUL_NAME, k * sizeof(wchar_t)) == 0;
}

// The end of a pipe reads as the end of the input: its writer gone, or a
// named pipe's server disconnected after its last byte.
long system_read(uint16_t handle, void* buffer, uint32_t size, uint16_t* error) {
    DWORD n = 0;
    if (!ReadFile(windows_handle(handle), buffer, size, &n, nullptr)) {
        DWORD e = GetLastError();
        if (e == WIN_BROKEN_PIPE || e == WIN_PIPE_NOT_CONNECTED) return 0;
        *error = dos_error();
        return -1;
    }
    return static_cast<long>(n);
}

// DOS writes the whole request or stops at a full disk: a full disk after
// some progress, or at once, answers with the short count.
long raw_write(HANDLE h, const void* buffer, uint32_t size, uint16_t* error) {
    const char* at = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        DWORD n = 0;
        BOOL written = WriteFile(h, at + done, size - done, &n, nullptr);
        done += n;
        if (written && n > 0) continue;
        DWORD e = written ? WIN_DISK_FULL : GetLastError();
        if (done == 0 && e != WIN_DISK_FULL && e != WIN_HANDLE_DISK_FULL) {
            *error = dos_error();
            return -1;
        }
        break;
    }
    return static_cast<long>(done);
}

// How many bytes at the end of text begin a UTF-8 character that they do
// not finish (0 to 3).
uint32_t unfinished_character(const uint8_t* text, uint32_t size) {
    for (uint32_t back = 1; back <= 3 && back <= size; ++back) {
        uint8_t c = text[size - back];
        if ((c & 0xC0) == 0x80) continue;
        uint32_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        return c >= 0xC2 && c <= 0xF4 && length > back ? back : 0;
    }
    return 0;
}

// Text for a console that is UTF-8 with more than ASCII in it (a message
// that names a file) is shown by its characters; any other bytes go as they
// are, as DOS text does. A character cut by the end of a request waits for
// the next one, so that one output never mixes both renderings.
const uint32_t CONSOLE_PIECE = 4096;
struct Unfinished {
    uint8_t bytes[3];
    uint8_t count;
};
Unfinished unfinished[MAX_HANDLES];
uint8_t console_bytes[CONSOLE_PIECE + 3];
wchar_t console_text[CONSOLE_PIECE + 3];

// One piece to the console: as UTF-16 where it holds UTF-8, as bytes where
// it does not.
bool console_piece(HANDLE h, const uint8_t* text, uint32_t size, uint16_t* error) {
    bool wide = false;
    for (uint32_t i = 0; i < size && !wide; ++i) wide = text[i] >= 0x80;
    if (wide) {
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(text),
                                    static_cast<int>(size), console_text, CONSOLE_PIECE + 3);
        DWORD done = 0;
        if (n > 0 && WriteConsoleW(h, console_text, static_cast<DWORD>(n), &done, nullptr)) return true;
    }
    return raw_write(h, text, size, error) == static_cast<long>(size);
}

// A write to the console in pieces; a character cut by the end of the
// write waits for the next.
long console_write(uint16_t handle, HANDLE h, const void* buffer, uint32_t size, uint16_t* error) {
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    Unfinished& held = unfinished[handle];
    uint32_t taken = 0;
    while (taken < size) {
        uint32_t n = held.count;
        memcpy(console_bytes, held.bytes, n);
        uint32_t more = size - taken < CONSOLE_PIECE ? size - taken : CONSOLE_PIECE;
        memcpy(console_bytes + n, from + taken, more);
        n += more;
        taken += more;
        uint32_t keep = unfinished_character(console_bytes, n);
        held.count = static_cast<uint8_t>(keep);
        memcpy(held.bytes, console_bytes + n - keep, keep);
        if (n > keep && !console_piece(h, console_bytes, n - keep, error)) return -1;
    }
    return static_cast<long>(size);
}

// What a console still holds of a character goes out as it is.
void settle_console(uint16_t handle) {
    Unfinished& held = unfinished[handle];
    uint16_t error;
    if (held.count) raw_write(windows_handle(handle), held.bytes, held.count, &error);
    held.count = 0;
}

// A console gets its text as characters; everything else its bytes.
long system_write(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error) {
    HANDLE h = windows_handle(handle);
    DWORD mode;
    if (h && size > 0 && GetConsoleMode(h, &mode)) return console_write(handle, h, buffer, size, error);
    return raw_write(h, buffer, size, error);
}

// A pipe that cannot be asked (its writer gone) reads at once, as its end.
bool system_ready(uint16_t handle) {
    DWORD available = 0;
    return !PeekNamedPipe(windows_handle(handle), nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

// Bytes read ahead, given back to the file's position.
void system_give_back(uint16_t handle, uint32_t bytes) {
    LARGE_INTEGER distance;
    distance.QuadPart = -static_cast<long long>(bytes);
    SetFilePointerEx(windows_handle(handle), distance, nullptr, FILE_CURRENT);
}


// Windows 10 and Wine compare two handles' objects; older Windows cannot,
// so the function is looked up where kernel32 and the kernelbase under it
// may have it, not imported.
typedef BOOL(WINAPI* CompareObjects)(HANDLE, HANDLE);
CompareObjects compare_objects() {
    static bool looked;
    static CompareObjects found;
    static const wchar_t* const LIBRARIES[] = {L"kernel32.dll", L"kernelbase.dll"};
    for (int i = 0; !looked && i < 2; ++i) {
        HANDLE library = GetModuleHandleW(LIBRARIES[i]);
        void* function = library ? GetProcAddress(library, "CompareObjectHandles") : nullptr;
        if (function) found = reinterpret_cast<CompareObjects>(function);
        looked = found != nullptr || i == 1;
    }
    return found;
}

// Whether two handles on one disk file move one position, found by moving
// one and looking at the other. It is asked where the system cannot compare
// their objects (before Windows 10), or says they are two: Wine gives each
// descriptor it inherits an object of its own, over one position where the
// shell shared it. Nothing is read or written, and the position is put back.
bool one_position(HANDLE a, HANDLE b) {
    LARGE_INTEGER zero, at_a, at_b, moved, after;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(a, zero, &at_a, FILE_CURRENT) || !SetFilePointerEx(b, zero, &at_b, FILE_CURRENT))
        return false;
    if (at_a.QuadPart != at_b.QuadPart) return false;
    moved.QuadPart = at_a.QuadPart + 1;
    if (!SetFilePointerEx(a, moved, nullptr, FILE_BEGIN)) return false;
    bool asked = SetFilePointerEx(b, zero, &after, FILE_CURRENT);
    SetFilePointerEx(a, at_a, nullptr, FILE_BEGIN);
    return asked && after.QuadPart == moved.QuadPart;
}

bool open_read(const char* name, hosted::Native* opened, uint16_t* error) {
    const wchar_t* wide = to_wide(name);
    if (!wide) {
        *error = dos::ERROR_PATH_NOT_FOUND;
        return false;
    }
    // Without backup semantics CreateFileW refuses a directory, as DOS does.
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = dos_error();
        return false;
    }
    *opened = reinterpret_cast<hosted::Native>(h);
    return true;
}

bool open_write(const char* name, hosted::Native* opened, uint16_t* error) {
    const wchar_t* wide = to_wide(name);
    if (!wide) {
        *error = dos::ERROR_PATH_NOT_FOUND;
        return false;
    }
    // Reading attributes too: the file's record is asked of this handle.
    HANDLE h = CreateFileW(wide, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = dos_error();
        return false;
    }
    *opened = reinterpret_cast<hosted::Native>(h);
    return true;
}

bool empty(hosted::Native file, uint16_t* error) {
    if (GetFileType(of(file)) == FILE_TYPE_DISK && !SetEndOfFile(of(file))) {
        *error = dos_error();
        return false;
    }
    return true;
}

bool close_file(hosted::Native file, uint16_t, uint16_t* error) {
    if (CloseHandle(of(file))) return true;
    *error = dos_error();
    return false;
}

cache::Kind kind(hosted::Native file) { return kind_of(of(file)); }

bool seek(hosted::Native file, uint16_t, uint8_t method, int32_t offset, uint32_t* position, uint16_t* error) {
    HANDLE h = of(file);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *error = dos::ERROR_INVALID_HANDLE;
        return false;
    }
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    DWORD how = method == 0 ? FILE_BEGIN : method == 1 ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(h, distance, &at, how)) {
        *error = dos_error();
        return false;
    }
    *position = static_cast<uint32_t>(at.QuadPart);
    return true;
}

bool device_word(hosted::Native file, uint16_t* word) {
    HANDLE h = of(file);
    *word = 0x0002;  // a file on drive C, or a pipe
    DWORD mode;
    if (GetFileType(h) == FILE_TYPE_CHAR) {
        if (GetConsoleMode(h, &mode))
            *word = 0x80D3;
        else
            *word = is_null_device(h) ? 0x8084 : 0x8080;
    }
    return true;
}

bool same(hosted::Native a, hosted::Native b) { return same_files(of(a), of(b)); }

// Whether a name leads to a disk file: a plain path, or a drive's (C:\),
// a share's (UNC\) or a volume's under \\.\ or \\?\. Anything else there
// (\\.\pipe\..., \\.\COM1, and NUL or CON, whose full path is \\.\NUL) is
// a device or a pipe, which an open would connect to.
wchar_t looked_name[MOST_WIDE];
bool names_disk_file(const wchar_t* wide) {
    const wchar_t* full = wide;
    if (!prefixed(wide)) {
        DWORD m = GetFullPathNameW(wide, MOST_WIDE, looked_name, nullptr);
        if (m == 0 || m >= static_cast<DWORD>(MOST_WIDE)) return false;
        full = looked_name;
        if (!prefixed(full)) return true;
    }
    const wchar_t* rest = full + 4;
    bool letter = (rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z');
    if (letter && rest[1] == ':' && rest[2] == '\\') return true;
    static const wchar_t* const DISK_FORMS[] = {L"UNC\\", L"Volume{"};
    for (const wchar_t* form : DISK_FORMS) {
        size_t i = 0;
        while (form[i] && (rest[i] | 0x20) == (form[i] | 0x20)) ++i;
        if (!form[i]) return true;
    }
    return false;
}

// A name that is not there yet cannot be the file, nor can a device or a
// pipe, which is never opened to be compared: the look has no effect.
bool same_name(hosted::Native file, const char* name) {
    Identity a;
    if (!identify(of(file), &a)) return false;
    const wchar_t* wide = to_wide(name);
    if (!wide || !names_disk_file(wide)) return false;
    HANDLE other = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    bool one = same_files(of(file), other);
    CloseHandle(other);
    return one;
}

int two_positions(hosted::Native a, hosted::Native b) {
    if (a == b) return 0;
    CompareObjects compare = compare_objects();
    if (compare && compare(of(a), of(b))) return 0;
    return one_position(of(a), of(b)) ? 0 : 1;
}

[[noreturn]] void exit_now(uint8_t status) { ExitProcess(status); }

const hosted::System SYSTEM = {
    {system_read, system_write, system_ready, system_give_back},
    open_read, open_write, empty, close_file, kind, seek, device_word, same, same_name, two_positions,
    settle_console, exit_now, '/', "\\/",
};

}  // namespace

namespace hosted {

const System& platform() { return SYSTEM; }

// A standard handle that is missing stays closed: reads, writes and the
// device test on it fail.
void launch(const System* system, int, char**) {
    const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    hosted::start(system);
    for (uint16_t n = 0; n < 3; ++n) {
        HANDLE h = GetStdHandle(standard[n]);
        if (h && h != INVALID_HANDLE_VALUE) hosted::set_standard(n, reinterpret_cast<hosted::Native>(h));
    }
    // The command line as UTF-8, so that the programs see its bytes as on
    // Linux and every name goes back to Windows exactly.
    const wchar_t* rest = after_program_name(GetCommandLineW());
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, rest, -1, tail_text, MOST_TAIL, nullptr, nullptr);
    if (n <= 0) {
        tail_inexact = true;
        n = WideCharToMultiByte(CP_UTF8, 0, rest, -1, tail_text, MOST_TAIL, nullptr, nullptr);
    }
    uint32_t length = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
    tail_text[length] = '\r';
    hosted::set_command_tail(tail_text, length);
    hosted::set_environment(GetEnvironmentStrings());
    static wchar_t module[MOST_WIDE];
    DWORD p = GetModuleFileNameW(nullptr, module, MOST_WIDE);
    module[p < static_cast<DWORD>(MOST_WIDE) ? p : 0] = 0;
    if (WideCharToMultiByte(CP_UTF8, 0, module, -1, path_text, sizeof path_text, nullptr, nullptr) <= 0)
        path_text[0] = 0;
    hosted::set_program_path(path_text);
    hosted::run();
}

}  // namespace hosted

extern "C" void start() { hosted::launch(&hosted::platform(), 0, nullptr); }
