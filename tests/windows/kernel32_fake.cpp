// The kernel32 calls of dos/windows/kernel32.h over Linux, answering as
// Windows does where the backend's logic depends on it: the end of an
// anonymous pipe is ERROR_BROKEN_PIPE, a full disk ERROR_DISK_FULL, a DOS
// device name's full path \\.\NAME, a share's name unreachable.
#include "kernel32_fake.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <map>

#include "../../dos/windows/kernel32.h"

// Serves the backend's file, pipe and console calls from Linux descriptors. A handle is a number
// that leads to an Object, made by GetStdHandle or CreateFileW and dropped by CloseHandle. Opens,
// reads, writes and closes first look for a fault the test has set, then make the Linux call; a
// failure leaves its code in last_error. A test calls reset first, since that maps the log
// CreateFileW writes to, and then sets up pipes, faults and special answers. The log is shared
// memory, so names opened in a forked child reach the parent.
extern char** environ;

namespace {

const DWORD WIN_INVALID_FUNCTION = 1, WIN_BAD_NETPATH = 53, WIN_NO_DATA = 232, WIN_FILENAME_TOO_LONG = 206,
            WIN_NO_TRANSLATION = 1113;

struct Pipe {
    std::string bytes;
    // The error code a reader gets once the bytes are used up.
    DWORD end;
    bool connected;
};

// `file` is STDIN, STDOUT, STDERR or the tail of a path. `after` is how many bytes a handle may
// move before READ or WRITE meets the fault; CREATE and CLOSE do not look at it.
struct Fault {
    kernel32_fake::Call call;
    std::string file;
    DWORD code;
    long after;
};

struct Object {
    int fd;
    DWORD type;
    bool console, null_device;
    DWORD end;  // what ReadFile says at a pipe's end
    std::string path;
    long moved;  // bytes read or written, for a fault's `after`
};

std::wstring command_line = L"program.exe";
std::map<std::string, Pipe> pipes;
std::vector<Fault> faults;
bool no_ids, no_records, inherited_serials;
thread_local DWORD last_error;
// A std::map leaves its elements in place when others come and go, so the pointers from object()
// and those in `standard` hold until CloseHandle erases that very entry.
std::map<intptr_t, Object> objects;
// Goes up only, so a closed handle's number is not given out again and a late use of it finds no
// Object.
intptr_t next_object = 0x100;
Object* standard[3];

// The log of names asked, shared with the parent: one name a line.
char* shared_log;
const size_t LOG_SIZE = 1 << 20;

// The log ends at its first zero byte, so what lies beyond must still be zero from reset. The 2
// leaves room for the newline and a closing zero; a name that does not fit is left out whole.
void log_name(const std::string& name) {
    size_t at = strlen(shared_log);
    if (at + name.size() + 2 < LOG_SIZE) {
        memcpy(shared_log + at, name.data(), name.size());
        shared_log[at + name.size()] = '\n';
    }
}

// The 0 serves both as FALSE and as a count of nothing, so calls of either kind can return it
// directly.
BOOL failed(DWORD code) {
    last_error = code;
    return 0;
}

// What is not listed becomes access denied. That covers EACCES, and also EISDIR, which Linux gives
// when a directory is opened for writing.
DWORD from_errno(int e) {
    switch (e) {
    case ENOENT: return WIN_FILE_NOT_FOUND;
    case ENOTDIR: return WIN_PATH_NOT_FOUND;
    case ENAMETOOLONG: return WIN_FILENAME_TOO_LONG;
    case ENOSPC: return WIN_DISK_FULL;
    case EPIPE: return WIN_NO_DATA;
    case EBADF: return WIN_INVALID_HANDLE;
    default: return WIN_ACCESS_DENIED;
    }
}

// Linux's wchar_t holds a whole code point, so there are no surrogate pairs to join. For example
// 20AC becomes E2 82 AC: 2 from the top bits, then 02 and 2C from the two lower groups of six.
std::string utf8(const wchar_t* text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to code points; false at a byte sequence that is no character.
bool decode(const char* text, size_t n, std::wstring* out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    bool exact = true;
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        size_t length = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        uint32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The length is checked against n first, so a character cut off at the end of the text is
        // refused without reading past it.
        bool good = length > 0 && i + length <= n;
        for (size_t k = 1; good && k < length; ++k) {
            good = (p[i + k] & 0xC0) == 0x80;
            point = point << 6 | (p[i + k] & 0x3F);
        }
        // Bytes of the right shape can still be no character: surrogates, points above 10FFFF, and
        // forms longer than needed. E0 80 AF would give 2F, which is under 800, so it is refused.
        good = good && !(point >= 0xD800 && point <= 0xDFFF) && point <= 0x10FFFF &&
               !(length == 3 && point < 0x800) && !(length == 4 && point < 0x10000);
        // A bad sequence costs one replacement character and one byte, and the scan goes on at the
        // next byte: E2 82 41 gives FFFD, FFFD, 41.
        if (!good) {
            exact = false;
            out->push_back(0xFFFD);
            ++i;
            continue;
        }
        out->push_back(static_cast<wchar_t>(point));
        i += length;
    }
    return exact;
}

HANDLE handle_of(intptr_t key) { return reinterpret_cast<HANDLE>(key); }

HANDLE add(const Object& o) {
    intptr_t key = next_object++;
    objects[key] = o;
    return handle_of(key);
}

Object* object(HANDLE h) {
    auto it = objects.find(reinterpret_cast<intptr_t>(h));
    return it == objects.end() ? nullptr : &it->second;
}

// The type comes from the descriptor itself, not from the path, which is empty for standard
// handles. The null device is known by its device number, so a standard stream redirected to
// /dev/null is recognised too.
Object of_descriptor(int fd, const std::string& path) {
    Object o{fd, FILE_TYPE_DISK, false, false, WIN_BROKEN_PIPE, path, 0};
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) o.type = FILE_TYPE_PIPE;
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        o.type = FILE_TYPE_CHAR;
        o.console = isatty(fd);
        struct stat null_device;
        o.null_device = stat("/dev/null", &null_device) == 0 && null_device.st_rdev == st.st_rdev;
    }
    return o;
}

const Fault* fault_on(kernel32_fake::Call call, const Object& o) {
    static const char* const NAMES[] = {"STDIN", "STDOUT", "STDERR"};
    for (const Fault& f : faults) {
        if (f.call != call) continue;
        for (int n = 0; n < 3; ++n)
            if (standard[n] == &o && f.file == NAMES[n]) return &f;
        if (o.path.size() >= f.file.size() && o.path.compare(o.path.size() - f.file.size(), f.file.size(), f.file) == 0)
            return &f;
    }
    return nullptr;
}

// Compares only as many letters as `b` has, so it tells whether `a` begins with `b`. A caller that
// wants the whole name to match checks the size as well, as dos_device does.
bool same_letters(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

bool prefixed(const std::wstring& name) {
    return name.size() >= 4 && name[0] == '\\' && name[1] == '\\' && (name[2] == '?' || name[2] == '.') && name[3] == '\\';
}

// NUL, CON, AUX, PRN, COM1 to COM9, LPT1 to LPT9, with any extension.
bool dos_device(const std::wstring& last) {
    // Cut at the first dot, so NUL.TXT has the stem NUL; without a dot, substr takes the whole
    // name.
    std::wstring stem = last.substr(0, last.find('.'));
    for (const wchar_t* d : {L"NUL", L"CON", L"AUX", L"PRN"})
        if (stem.size() == 3 && same_letters(stem, d)) return true;
    return stem.size() == 4 && (same_letters(stem, L"COM") || same_letters(stem, L"LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

std::wstring last_part(const std::wstring& name) {
    // The colon counts as a separator, so C:NUL gives NUL and is taken for the device.
    size_t cut = name.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

// Names that begin with two backslashes come back as they are. A device in whatever folder becomes
// \\.\NAME without its extension: out\nul.txt gives \\.\nul. A relative name gets C: and the
// current folder: a/b in /tmp gives C:\tmp\a\b. The result is empty only if getcwd fails.
std::wstring full_path(const std::wstring& name) {
    if (prefixed(name) || (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')) return name;
    std::wstring last = last_part(name);
    if (dos_device(last)) return L"\\\\.\\" + last.substr(0, last.find('.'));
    std::wstring full;
    if (name.size() >= 2 && name[1] == ':') {
        full = name;
    } else {
        char here[4096];
        if (!getcwd(here, sizeof here)) return L"";
        std::wstring cwd;
        decode(here, strlen(here), &cwd);
        full = L"C:" + (name[0] == '\\' || name[0] == '/' ? std::wstring() : cwd + L"\\") + name;
    }
    for (wchar_t& c : full)
        if (c == '/') c = '\\';
    return full;
}

}  // namespace

namespace kernel32_fake {

// Handles, `standard` and last_error are left as they are; only the settings and the log start
// afresh.
void reset() {
    command_line = L"program.exe";
    pipes.clear();
    faults.clear();
    no_ids = no_records = inherited_serials = false;
    // Mapped once and then kept. A child shares the log only if it is forked after this, so the
    // first reset must come before the fork.
    if (!shared_log)
        shared_log = static_cast<char*>(mmap(nullptr, LOG_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    memset(shared_log, 0, LOG_SIZE);
}

void set_command_line(const std::wstring& line) { command_line = line; }

// `name` is what follows \\.\pipe\. It is put in upper case just as CreateFileW does with the name
// asked, so letter case does not matter. Serving a name again replaces the pipe and admits a new
// client.
void serve_pipe(const std::string& name, const std::string& bytes, unsigned long end) {
    std::wstring wide;
    decode(name.data(), name.size(), &wide);
    std::string upper;
    for (wchar_t c : wide) upper += static_cast<char>(std::towupper(c));
    pipes[upper] = Pipe{bytes, static_cast<DWORD>(end), false};
}

// A fault is not used up when it strikes; it stays until reset.
void fail(Call call, const std::string& file, unsigned long code, long after) {
    faults.push_back(Fault{call, file, static_cast<DWORD>(code), after});
}

void hide_file_ids() { no_ids = true; }
void hide_records() { no_records = true; }
void serials_as_wine_inherits() { inherited_serials = true; }

// Names come in the order asked, repeats and failed opens included, since CreateFileW logs before
// it tries anything.
std::vector<std::string> names_opened() {
    std::vector<std::string> names;
    std::string log = shared_log ? shared_log : "";
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(log.substr(at, end - at));
    return names;
}

}  // namespace kernel32_fake

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD which) {
    int n = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
    // fcntl fails on a closed descriptor, which a test can use to run a program without that
    // stream; the answer is then a null handle.
    if (n < 0 || fcntl(n, F_GETFD) < 0) return nullptr;
    HANDLE h = add(of_descriptor(n, ""));
    // Each call makes a new Object with its count of moved bytes at 0, and the stream's name in a
    // fault follows the newest one.
    standard[n] = object(h);
    return h;
}

// A pipe's client gets a Linux pipe that holds the server's bytes; a
// device name reaches /dev/null; C:\ is the root.
HANDLE WINAPI CreateFileW(const wchar_t* wide, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    std::wstring name = wide;
    log_name(utf8(name.data(), name.size()));
    std::wstring rest = prefixed(name) ? name.substr(4) : name;
    if (prefixed(name) && same_letters(rest, L"PIPE\\")) {
        std::string key;
        for (wchar_t c : rest.substr(5)) key += static_cast<char>(std::towupper(c));
        auto it = pipes.find(key);
        if (it == pipes.end()) return last_error = WIN_FILE_NOT_FOUND, INVALID_HANDLE_VALUE;
        if (it->second.connected) return last_error = WIN_PIPE_BUSY, INVALID_HANDLE_VALUE;
        it->second.connected = true;
        int ends[2];
        if (pipe(ends) != 0) return last_error = WIN_ACCESS_DENIED, INVALID_HANDLE_VALUE;
        // Nobody reads yet, so the bytes must fit in the Linux pipe's buffer, 64 KiB by default,
        // or this write would wait forever.
        if (write(ends[1], it->second.bytes.data(), it->second.bytes.size()) !=
            static_cast<ssize_t>(it->second.bytes.size()))
            return last_error = WIN_ACCESS_DENIED, INVALID_HANDLE_VALUE;
        // With the write end open, a reader would wait after the last byte instead of meeting the
        // end.
        close(ends[1]);
        Object o = of_descriptor(ends[0], "");
        o.end = it->second.end;
        return add(o);
    }
    // After a prefix the whole rest must be a device name, so \\?\C:\NUL is an ordinary file.
    // Without one the last part decides, so C:\work\nul is the device.
    bool device = prefixed(name) ? !(rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\') && dos_device(rest)
                                 : dos_device(last_part(name));
    std::string path;
    if (device) {
        path = "/dev/null";
    } else {
        if (prefixed(name)) name = rest;
        if (same_letters(name, L"UNC\\") || (name.size() >= 2 && name[0] == '\\' && name[1] == '\\'))
            return last_error = WIN_BAD_NETPATH, INVALID_HANDLE_VALUE;
        // Only drive C exists. Dropping the letter turns C:\tmp\a into /tmp/a, while C:a becomes a
        // in the current folder.
        if (name.size() >= 2 && name[1] == ':') {
            if (std::towupper(name[0]) != 'C') return last_error = WIN_PATH_NOT_FOUND, INVALID_HANDLE_VALUE;
            name = name.substr(2);
        }
        for (wchar_t& c : name)
            if (c == '\\') c = '/';
        path = utf8(name.data(), name.size());
    }
    // The fault is looked up before open, so a refused file is neither created nor touched. This
    // Object is not in `standard`, so only the path can match, and for a device that path is
    // /dev/null.
    Object probe{-1, 0, false, false, 0, path, 0};
    if (const Fault* f = fault_on(kernel32_fake::CREATE, probe)) return last_error = f->code, INVALID_HANDLE_VALUE;
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Other dispositions open only what exists. Nothing is truncated here: old contents stay until
    // they are overwritten or SetEndOfFile cuts them.
    if (disposition == OPEN_ALWAYS) mode |= O_CREAT;
    int fd = open(path.c_str(), mode | O_CLOEXEC, 0666);
    if (fd < 0) return last_error = from_errno(errno), INVALID_HANDLE_VALUE;
    struct stat st;
    // Linux lets a directory be opened for reading; Windows refuses unless the caller asks for
    // backup semantics.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        return last_error = WIN_ACCESS_DENIED, INVALID_HANDLE_VALUE;
    }
    return add(of_descriptor(fd, path));
}

BOOL WINAPI CloseHandle(HANDLE h) {
    Object* o = object(h);
    if (!o) return failed(WIN_INVALID_HANDLE);
    // Looked up before `standard` is cleared and the Object erased, because a fault on STDOUT is
    // matched through both. The descriptor is closed even when the fault then reports failure.
    const Fault* f = fault_on(kernel32_fake::CLOSE, *o);
    int fd = o->fd;
    for (Object*& s : standard)
        if (s == o) s = nullptr;
    objects.erase(reinterpret_cast<intptr_t>(h));
    if (close(fd) != 0) return failed(from_errno(errno));
    return f ? failed(f->code) : 1;
}

BOOL WINAPI SetEndOfFile(HANDLE h) {
    Object* o = object(h);
    if (!o) return failed(WIN_INVALID_HANDLE);
    // The file ends at the handle's current position, whether that shortens or lengthens it.
    off_t at = lseek(o->fd, 0, SEEK_CUR);
    return at >= 0 && ftruncate(o->fd, at) == 0 ? 1 : failed(from_errno(errno));
}

// A pipe whose writer is gone and that holds nothing answers with its end.
BOOL WINAPI PeekNamedPipe(HANDLE h, void*, DWORD, DWORD*, DWORD* available, DWORD*) {
    Object* o = object(h);
    if (!o || o->type != FILE_TYPE_PIPE) return failed(WIN_INVALID_FUNCTION);
    int n = 0;
    if (ioctl(o->fd, FIONREAD, &n) != 0) return failed(WIN_INVALID_FUNCTION);
    struct pollfd p = {o->fd, POLLIN, 0};
    // POLLHUP can show while bytes are still waiting, so the end is reported only when none are
    // left. The timeout of 0 keeps the call from waiting; an empty pipe with a live writer
    // succeeds with 0 available.
    if (n == 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) return failed(o->end);
    if (available) *available = static_cast<DWORD>(n);
    return 1;
}

BOOL WINAPI ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* done, void*) {
    *done = 0;
    Object* o = object(h);
    if (!o) return failed(WIN_INVALID_HANDLE);
    const Fault* f = fault_on(kernel32_fake::READ, *o);
    // The read stops exactly at the fault. With `after` 10 and 4 bytes moved, a read of 16 is cut
    // to 6 and succeeds; the next finds 10 moved and fails.
    if (f && o->moved >= f->after) return failed(f->code);
    if (f && size > f->after - o->moved) size = static_cast<DWORD>(f->after - o->moved);
    ssize_t n = read(o->fd, buffer, size);
    if (n < 0) return failed(from_errno(errno));
    // Linux answers 0 at both ends, but Windows tells them apart: a file's end is a success with 0
    // bytes, a pipe's end an error.
    if (n == 0 && size > 0 && o->type == FILE_TYPE_PIPE) return failed(o->end);
    o->moved += n;
    *done = static_cast<DWORD>(n);
    return 1;
}

BOOL WINAPI WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* done, void*) {
    *done = 0;
    Object* o = object(h);
    if (!o) return failed(WIN_INVALID_HANDLE);
    const Fault* f = fault_on(kernel32_fake::WRITE, *o);
    // Code 0 makes a write that succeeds with 0 bytes done, so only the count shows that nothing
    // was written. As in ReadFile, the write that crosses `after` is first cut short.
    if (f && o->moved >= f->after) return f->code == 0 ? 1 : failed(f->code);
    if (f && size > f->after - o->moved) size = static_cast<DWORD>(f->after - o->moved);
    ssize_t n = write(o->fd, buffer, size);
    if (n < 0) return failed(from_errno(errno));
    o->moved += n;
    *done = static_cast<DWORD>(n);
    return 1;
}

BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* at, DWORD method) {
    Object* o = object(h);
    if (!o) return failed(WIN_INVALID_HANDLE);
    off_t to = lseek(o->fd, distance.QuadPart, method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    // A pipe or terminal cannot seek, so this is where such handles fail, as access denied.
    if (to < 0) return failed(from_errno(errno));
    if (at) at->QuadPart = to;
    return 1;
}

DWORD WINAPI GetFileType(HANDLE h) {
    Object* o = object(h);
    // An unknown handle gives 0, which is also Windows' unknown type; last_error is not changed.
    return o ? o->type : 0;
}

BOOL WINAPI GetConsoleMode(HANDLE h, DWORD* mode) {
    Object* o = object(h);
    if (!o || !o->console) return failed(WIN_INVALID_HANDLE);
    *mode = 3;
    return 1;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    Object* o = object(h);
    struct stat st;
    bool inherited = inherited_serials && (o == standard[0] || o == standard[1] || o == standard[2]);
    // Under serials_as_wine_inherits a standard handle gets no answer here and a volume serial of
    // 0 from GetFileInformationByHandleEx, so its serial cannot be matched with that of the same
    // file opened by name.
    if (!o || no_ids || inherited || fstat(o->fd, &st) != 0) return failed(WIN_INVALID_FUNCTION);
    memset(info, 0, sizeof *info);
    info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    info->nFileIndexLow = static_cast<DWORD>(st.st_ino & 0xFFFFFFFF);
    info->nFileIndexHigh = static_cast<DWORD>(st.st_ino >> 32);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    return 1;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE h, int kind, void* info, DWORD) {
    Object* o = object(h);
    struct stat st;
    if (!o || fstat(o->fd, &st) != 0) return failed(WIN_INVALID_HANDLE);
    if (kind == FILE_ID_INFO_CLASS) {
        if (no_ids) return failed(WIN_INVALID_FUNCTION);
        FILE_ID_INFO* id = static_cast<FILE_ID_INFO*>(info);
        memset(id, 0, sizeof *id);
        bool inherited = inherited_serials && (o == standard[0] || o == standard[1] || o == standard[2]);
        id->VolumeSerialNumber = inherited ? 0 : st.st_dev;
        // The inode number fills the front of FileId and memset leaves the rest zero, so two
        // handles on one file give equal bytes.
        memcpy(id->FileId, &st.st_ino, sizeof st.st_ino);
        return 1;
    }
    if (kind == FILE_STANDARD_INFO_CLASS) {
        FILE_STANDARD_INFO* standard_info = static_cast<FILE_STANDARD_INFO*>(info);
        memset(standard_info, 0, sizeof *standard_info);
        standard_info->NumberOfLinks = static_cast<DWORD>(st.st_nlink);
        standard_info->EndOfFile.QuadPart = st.st_size;
        return 1;
    }
    if (kind == FILE_BASIC_INFO_CLASS) {
        if (no_records) return failed(WIN_ACCESS_DENIED);
        FILE_BASIC_INFO* basic = static_cast<FILE_BASIC_INFO*>(info);
        memset(basic, 0, sizeof *basic);
        // Units of 100 ns, as in Windows: 2.5 s gives 25,000,000. They count from 1970, not from
        // Windows' 1601, so these times are good for comparing with one another.
        basic->LastWriteTime.QuadPart = st.st_mtim.tv_sec * 10000000LL + st.st_mtim.tv_nsec / 100;
        basic->ChangeTime.QuadPart = st.st_ctim.tv_sec * 10000000LL + st.st_ctim.tv_nsec / 100;
        return 1;
    }
    return failed(WIN_INVALID_FUNCTION);
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE h, wchar_t* path, DWORD size, DWORD) {
    Object* o = object(h);
    if (!o || !o->null_device) return failed(WIN_INVALID_FUNCTION);
    static const wchar_t NUL_NAME[] = L"\\Device\\Null";
    DWORD n = wcslen(NUL_NAME);
    // A buffer too small gets the size needed with the closing zero, a success the length without
    // it. The name has 12 characters: size 12 returns 13, size 13 returns 12.
    if (size <= n) return n + 1;
    wcscpy(path, NUL_NAME);
    return n;
}

DWORD WINAPI GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* path, wchar_t** file_part) {
    std::wstring full = full_path(name);
    if (full.empty()) return failed(WIN_PATH_NOT_FOUND);
    if (file_part) *file_part = nullptr;
    // The same rule as for GetFinalPathNameByHandleW: a result of `size` or more means nothing was
    // written to `path`.
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    wcscpy(path, full.c_str());
    return static_cast<DWORD>(full.size());
}

int WINAPI MultiByteToWideChar(unsigned, DWORD flags, const char* text, int bytes, wchar_t* wide, int size) {
    // A negative count takes the closing zero along, so "ab" gives 3. A size of 0 only asks for
    // the count, which here is one per code point even above FFFF, where Windows needs two.
    size_t n = bytes < 0 ? strlen(text) + 1 : static_cast<size_t>(bytes);
    std::wstring out;
    if (!decode(text, n, &out) && (flags & MB_ERR_INVALID_CHARS)) return failed(WIN_NO_TRANSLATION);
    if (size == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(size)) return failed(WIN_INVALID_FUNCTION);
    memcpy(wide, out.data(), out.size() * sizeof(wchar_t));
    return static_cast<int>(out.size());
}

// Lone surrogates, which UTF-8 cannot hold, stand in the fake's wide text
// as the code points D800 to DFFF.
int WINAPI WideCharToMultiByte(unsigned, DWORD flags, const wchar_t* wide, int size, char* text, int bytes,
                               const char*, BOOL*) {
    std::wstring in = size < 0 ? std::wstring(wide, wcslen(wide) + 1) : std::wstring(wide, static_cast<size_t>(size));
    for (wchar_t& c : in) {
        // Replaced before utf8 runs, which would otherwise write the surrogate as three bytes that
        // decode refuses.
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) return failed(WIN_NO_TRANSLATION);
            c = 0xFFFD;
        }
    }
    std::string out = utf8(in.data(), in.size());
    if (bytes == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(bytes)) return failed(WIN_INVALID_FUNCTION);
    memcpy(text, out.data(), out.size());
    return static_cast<int>(out.size());
}

BOOL WINAPI WriteConsoleW(HANDLE h, const wchar_t* text, DWORD size, DWORD* done, void*) {
    Object* o = object(h);
    if (!o || !o->console) return failed(WIN_INVALID_HANDLE);
    // The bytes go out as UTF-8, but the count given back is in wide characters, as the caller
    // passed them.
    std::string bytes = utf8(text, size);
    if (write(o->fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return failed(from_errno(errno));
    *done = size;
    return 1;
}

DWORD WINAPI GetLastError() { return last_error; }

// _exit runs no exit handlers and flushes no stdio buffers, so a forked child does not repeat
// output its parent had pending. The parent sees only the low 8 bits of the status.
void WINAPI ExitProcess(unsigned int status) { _exit(static_cast<int>(status)); }

// Points into command_line itself, so it holds only until reset or set_command_line changes that.
wchar_t* WINAPI GetCommandLineW() { return &command_line[0]; }

// Variables follow one another, each closed by a zero, with one more zero at the end: A=1, 0, B=2,
// 0, 0. The block is static, so the next call overwrites what an earlier one returned.
char* WINAPI GetEnvironmentStrings() {
    static std::string block;
    block.clear();
    for (char** e = environ; e && *e; ++e) block += std::string(*e) + '\0';
    block += '\0';
    return &block[0];
}

DWORD WINAPI GetModuleFileNameW(HANDLE, wchar_t* path, DWORD size) {
    static const wchar_t NAME[] = L"C:\\kit\\program.exe";
    DWORD n = wcslen(NAME);
    // The name is given whole or not at all: `size` must leave room for the closing zero.
    if (size <= n) return failed(WIN_INVALID_FUNCTION);
    wcscpy(path, NAME);
    return n;
}

// Windows before 10: no CompareObjectHandles, so the backend's own test of
// one position runs.
HANDLE WINAPI GetModuleHandleW(const wchar_t*) { return nullptr; }
void* WINAPI GetProcAddress(HANDLE, const char*) { return nullptr; }

}  // extern "C"
