// The DOS services on Linux. DOS handles 0 to 2 are descriptors 0 to 2;
// handles 3 and 4 stand for the auxiliary and printer devices and never touch
// the descriptors a parent left open there; files opened by name get handles
// from 5 up.
#include "dos.h"

#include "cache.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

const int MAX_HANDLES = cache::MOST_HANDLES;
const uint16_t FIRST_FILE_HANDLE = 5;
// handle -> descriptor; -1 is free.
int descriptors[MAX_HANDLES];

char* tail_text;
uint32_t tail_length;
char* environment_block;
const char* path_text = "";
// A standard output or error opened for appending starts at its end, as
// DOS's '>>' leaves it, once the run first asks where it stands: a run that
// the guard refuses moves no offset it shares with its parent.
bool append_pending[3];

// What DOS hands a program: an environment of less than 32767 bytes and a
// program path of at most 125 characters.
const size_t MOST_ENVIRONMENT = 32766;
const size_t MOST_PATH = 125;

alignas(16) uint8_t segment_bytes[65536];

dos::Result ok(uint16_t ax, uint16_t dx = 0) { return dos::Result{false, ax, dx}; }
dos::Result fail(uint16_t code) { return dos::Result{true, code, 0}; }

uint16_t dos_error(int error) {
    switch (error) {
    case ENOENT: return dos::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return dos::ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return dos::ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return dos::ERROR_INVALID_HANDLE;
    default: return dos::ERROR_ACCESS_DENIED;
    }
}

bool is_aux_or_printer(uint16_t handle) { return handle == 3 || handle == 4; }

int descriptor(uint16_t handle) {
    if (handle >= MAX_HANDLES) return -1;
    return descriptors[handle];
}

cache::Kind kind_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return cache::DIRECT;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return cache::DISK;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return cache::PIPE;
    if (S_ISCHR(st.st_mode)) return isatty(fd) ? cache::TERMINAL : cache::PIPE;
    return cache::DIRECT;
}

dos::Result new_handle(int fd) {
    for (uint16_t h = FIRST_FILE_HANDLE; h < MAX_HANDLES; ++h) {
        if (descriptors[h] < 0) {
            descriptors[h] = fd;
            cache::attach(h, kind_of(fd));
            return ok(h);
        }
    }
    close(fd);
    return fail(dos::ERROR_TOO_MANY_OPEN_FILES);
}

// An argument with a blank, a tab or a quote in it (or none at all) goes
// into the tail in double quotes, by the rules of Windows command lines
// that the programs' tail scanner follows, so that it stays one word.
size_t quote_argument(const char* argument, char* to) {
    size_t at = 0;
    bool quote = *argument == 0 || strpbrk(argument, " \t\"") != nullptr;
    if (!quote) {
        size_t n = strlen(argument);
        if (to) memcpy(to, argument, n);
        return n;
    }
    auto put = [&](char c) {
        if (to) to[at] = c;
        ++at;
    };
    put('"');
    for (const char* p = argument;; ++p) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        // Backslashes before a quote, or before the closing one, double.
        if (*p == 0 || *p == '"') backslashes *= 2;
        for (size_t i = 0; i < backslashes; ++i) put('\\');
        if (*p == 0) break;
        if (*p == '"') put('\\');
        put(*p);
    }
    put('"');
    return at;
}

void build_command_tail(int argc, char** argv) {
    size_t length = 0;
    for (int i = 1; i < argc; ++i) length += quote_argument(argv[i], nullptr) + (i > 1 ? 1 : 0);
    tail_text = static_cast<char*>(malloc(length + 2));
    if (!tail_text) _exit(255);
    size_t at = 0;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail_text[at++] = ' ';
        at += quote_argument(argv[i], tail_text + at);
    }
    tail_text[at] = '\r';
    tail_length = static_cast<uint32_t>(length);
}

// The environment as DOS would hand it over: the variables that fit below
// its limit, each whole, in their order.
void build_environment() {
    environment_block = static_cast<char*>(malloc(MOST_ENVIRONMENT + 1));
    if (!environment_block) _exit(255);
    size_t at = 0;
    for (char** e = environ; e && *e; ++e) {
        size_t n = strlen(*e) + 1;
        if (at + n > MOST_ENVIRONMENT) break;
        memcpy(environment_block + at, *e, n);
        at += n;
    }
    environment_block[at] = '\0';
}

// The program's path, or where it is longer than DOS hands over, the
// program's name alone (none if even that is longer).
const char* dos_program_path(const char* path) {
    if (strlen(path) <= MOST_PATH) return path;
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    return strlen(name) <= MOST_PATH ? name : "";
}

// One file to the guards: a regular file or a pipe by its inode, a block
// device by its device number. Character devices (a terminal, /dev/null)
// take any number of readers and writers and are never one file.
bool same_object(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
    bool plain = (S_ISREG(a.st_mode) && S_ISREG(b.st_mode)) || (S_ISFIFO(a.st_mode) && S_ISFIFO(b.st_mode));
    return plain && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the opened file is one the run has open on any handle.
bool open_elsewhere(int fd) {
    struct stat created, other;
    if (fstat(fd, &created) != 0) return false;
    for (uint16_t h = 0; h < MAX_HANDLES; ++h)
        if (descriptors[h] >= 0 && fstat(descriptors[h], &other) == 0 && same_object(created, other)) return true;
    return false;
}

long system_read(uint16_t handle, void* buffer, uint32_t size, uint16_t* error) {
    int fd = descriptor(handle);
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        *error = dos_error(errno);
        return -1;
    }
}

// DOS writes the whole request or stops at a full disk; a short write here
// that is not an error is carried on, and an error after some progress is
// reported as the short count, as DOS reports a full disk.
long system_write(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error) {
    int fd = descriptor(handle);
    const char* at = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, at + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (done == 0 && n < 0 && errno != ENOSPC && errno != EFBIG) {
            *error = dos_error(errno);
            return -1;
        }
        break;
    }
    return static_cast<long>(done);
}

bool system_ready(uint16_t handle) {
    struct pollfd p = {descriptor(handle), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void system_give_back(uint16_t handle, uint32_t bytes) { lseek(descriptor(handle), -static_cast<off_t>(bytes), SEEK_CUR); }

const cache::System SYSTEM = {system_read, system_write, system_ready, system_give_back};

// A standard descriptor that the parent left closed is held, so that no
// file opened later can take its number and be written as standard output;
// the handle itself answers as closed. It is held on a path-only descriptor
// of the root folder, which can be neither read nor written, and which a
// name that reaches it (/dev/stdin, /proc/self/fd/0) opens as a folder:
// open_file refuses it and create_file cannot write it, as if no file
// were there.
void hold_standard_descriptor(int fd) {
    int held = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
    }
}

// Standard input is read from where it stands, whatever its flags say.
void set_up_standard_handles() {
    for (int fd = 0; fd < 3; ++fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) {
            hold_standard_descriptor(fd);
            descriptors[fd] = -1;
            continue;
        }
        descriptors[fd] = fd;
        cache::attach(static_cast<uint16_t>(fd), kind_of(fd));
        append_pending[fd] = fd > 0 && (flags & O_APPEND);
    }
}

// Whether two descriptors share one opening: the kernel's own answer, or
// where it gives none (no kcmp), whether a status flag set on one shows on
// the other. O_NONBLOCK changes nothing for the disk files asked about.
bool one_opening(int a, int b) {
    pid_t self = getpid();
    long same = syscall(SYS_kcmp, self, self, 0 /* KCMP_FILE */, a, b);
    if (same >= 0) return same == 0;
    int fa = fcntl(a, F_GETFL), fb = fcntl(b, F_GETFL);
    if (fa < 0 || fb < 0 || fcntl(a, F_SETFL, fa ^ O_NONBLOCK) != 0) return false;
    bool shared = fcntl(b, F_GETFL) != fb;
    fcntl(a, F_SETFL, fa);
    return shared;
}

bool stat_handle(uint16_t handle, struct stat* st) {
    int fd = descriptor(handle);
    return !is_aux_or_printer(handle) && fd >= 0 && fstat(fd, st) == 0;
}

}  // namespace

namespace dos {

void put_char(uint8_t c) { write_handle(1, &c, 1); }

Result get_version() { return ok(0x0005); }  // 5.00

// Opened first without emptying, so that a name which has come to lead to
// a file the run has open (a link swapped after the program's checks) is
// refused before a byte of that file is lost.
Result create_file(const char* name, uint16_t) {
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(dos_error(errno));
    if (open_elsewhere(fd)) {
        close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        return fail(dos_error(error));
    }
    return new_handle(fd);
}

Result open_file(const char* name, uint8_t) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(dos_error(errno));
    struct stat st;
    // DOS cannot open a directory; refuse it here rather than read it as
    // empty. A closed standard handle's stand-in is one.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    return new_handle(fd);
}

Result close_handle(uint16_t handle) {
    if (is_aux_or_printer(handle)) return ok(0);
    int fd = descriptor(handle);
    if (fd < 0) return fail(ERROR_INVALID_HANDLE);
    bool written = cache::before_close(handle);
    cache::detach(handle);
    descriptors[handle] = -1;
    // Interrupted, the descriptor is gone and what it held may be lost with it.
    bool failed = close(fd) != 0;
    int error = errno;
    // No file opened later may take a standard descriptor's number.
    if (handle < FIRST_FILE_HANDLE) hold_standard_descriptor(fd);
    if (failed) return fail(dos_error(error));
    // A block that could not leave is a write that failed at close.
    if (!written) return fail(ERROR_ACCESS_DENIED);
    return ok(0);
}

Result read_handle(uint16_t handle, void* buffer, uint16_t size) {
    if (cache::read_at_once(handle, buffer, size)) return ok(size);
    if (is_aux_or_printer(handle)) return ok(0);
    if (descriptor(handle) < 0) return fail(ERROR_INVALID_HANDLE);
    return cache::read(handle, buffer, size);
}

Result write_handle(uint16_t handle, const void* buffer, uint16_t size) {
    if (cache::write_at_once(handle, buffer, size)) return ok(size);
    if (is_aux_or_printer(handle)) return ok(size);
    if (descriptor(handle) < 0) return fail(ERROR_INVALID_HANDLE);
    return cache::write(handle, buffer, size);
}

Result move_pointer(uint16_t handle, uint8_t method, int32_t offset) {
    if (is_aux_or_printer(handle)) return ok(0);
    int fd = descriptor(handle);
    if (fd < 0) return fail(ERROR_INVALID_HANDLE);
    int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    if (handle < 3 && append_pending[handle]) {
        append_pending[handle] = false;
        if (lseek(fd, 0, SEEK_END) < 0) return fail(dos_error(errno));
    }
    cache::before_move(handle, method, &offset);
    off_t at = lseek(fd, offset, whence);
    if (at < 0) return fail(dos_error(errno));
    uint32_t position = static_cast<uint32_t>(at);
    return ok(static_cast<uint16_t>(position & 0xFFFF), static_cast<uint16_t>(position >> 16));
}

Result device_info(uint16_t handle) {
    if (is_aux_or_printer(handle)) return ok(0x8080, 0x8080);
    int fd = descriptor(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return fail(ERROR_INVALID_HANDLE);
    uint16_t word = 0x0002;  // a file on drive C
    if (S_ISCHR(st.st_mode)) {
        struct stat null_device;
        if (isatty(fd))
            word = 0x80D3;
        else if (stat("/dev/null", &null_device) == 0 && null_device.st_rdev == st.st_rdev)
            word = 0x8084;
        else
            word = 0x8080;
    }
    return ok(word, word);
}

Result same_file(uint16_t handle, const char* name) {
    struct stat a, b;
    if (!stat_handle(handle, &a)) return fail(ERROR_INVALID_HANDLE);
    if (stat(name, &b) != 0) return ok(0);  // not there yet: it cannot be the input
    return ok(same_object(a, b) ? 1 : 0);
}

Result same_handles(uint16_t first, uint16_t second) {
    struct stat a, b;
    if (!stat_handle(first, &a)) return fail(ERROR_INVALID_HANDLE);
    if (!stat_handle(second, &b)) return ok(0);
    return ok(same_object(a, b) ? 1 : 0);
}

Result two_openings(uint16_t first, uint16_t second) {
    struct stat a, b;
    if (!stat_handle(first, &a) || !stat_handle(second, &b)) return fail(ERROR_INVALID_HANDLE);
    bool positioned = (S_ISREG(a.st_mode) || S_ISBLK(a.st_mode)) && same_object(a, b);
    int fa = fcntl(descriptor(first), F_GETFL), fb = fcntl(descriptor(second), F_GETFL);
    bool both_append = fa >= 0 && fb >= 0 && (fa & fb & O_APPEND);
    return ok(positioned && !both_append && !one_opening(descriptor(first), descriptor(second)) ? 1 : 0);
}

char switch_character() { return '-'; }

Result resize_memory(uint16_t, uint16_t) { return ok(0); }

// What leaves only now is written like anything else: its failure fails the run.
void exit_process(uint8_t status) {
    if (!cache::send_all() && status == 0) status = 1;
    cache::give_back_input();
    _exit(status);
}

void write_and_exit(uint16_t handle, const char* text, uint16_t size, uint8_t status) {
    write_handle(handle, text, size);
    exit_process(status);
}

void terminate_plain() { exit_process(0); }

char* command_tail(uint32_t* length) {
    *length = tail_length;
    return tail_text;
}

uint16_t memory_end() { return 0xA000; }
uint16_t psp_segment() { return 0x0FF0; }
uint32_t copy_environment(char* to, uint32_t room) {
    uint32_t size = 0;
    while (environment_block[size]) size += static_cast<uint32_t>(strlen(environment_block + size)) + 1;
    ++size;
    if (size <= room) memcpy(to, environment_block, size);
    return size;
}
const char* program_path() { return path_text; }

DataSegment data_segment() { return DataSegment{segment_bytes + 0x1000, 0x1000, 0x1000, 0xFFFE}; }

}  // namespace dos

int main(int argc, char** argv) {
    for (int h = 0; h < MAX_HANDLES; ++h) descriptors[h] = -1;
    cache::start(&SYSTEM);
    set_up_standard_handles();
    build_command_tail(argc, argv);
    build_environment();
    if (argc > 0 && argv[0]) path_text = dos_program_path(argv[0]);
    program_start();
    dos::exit_process(0);
}
