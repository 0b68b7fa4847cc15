// The system calls of the DOS services on Linux (hosted.cpp serves the
// services). DOS handles 0 to 2 are descriptors 0 to 2; handles 3 and 4
// never touch the descriptors a parent left open there.
#include "hosted.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern char** environ;

namespace {

// A standard output or error opened for appending starts at its end, as
// DOS's '>>' leaves it, once the run first asks where it stands: a run that
// the guard refuses moves no offset it shares with its parent.
bool append_pending[3];

// The DOS error nearest a system error; access denied where DOS has none.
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

int descriptor(uint16_t handle) { return static_cast<int>(hosted::native(handle)); }

// An argument with a blank, a tab or a quote in it, or an empty one, goes
// into the tail in double quotes, so that it stays one word. The quotes
// follow the rules of Windows command lines, as the tail scanner does.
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

// The arguments as one command tail, each quoted so that colvex's scanner
// gives it back as it was.
void build_command_tail(int argc, char** argv) {
    size_t length = 0;
    for (int i = 1; i < argc; ++i) length += quote_argument(argv[i], nullptr) + (i > 1 ? 1 : 0);
    char* tail = static_cast<char*>(malloc(length + 2));
    if (!tail) _exit(255);
    size_t at = 0;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail[at++] = ' ';
        at += quote_argument(argv[i], tail + at);
    }
    tail[at] = '\r';
    hosted::set_command_tail(tail, static_cast<uint32_t>(length));
}

// The environment as one block of strings, as DOS keeps it.
void build_environment() {
    size_t size = 1;
    for (char** e = environ; e && *e; ++e) size += strlen(*e) + 1;
    char* block = static_cast<char*>(malloc(size));
    if (!block) _exit(255);
    size_t at = 0;
    for (char** e = environ; e && *e; ++e) {
        size_t n = strlen(*e) + 1;
        memcpy(block + at, *e, n);
        at += n;
    }
    block[at] = '\0';
    hosted::set_environment(block);
}

// What the guards know a file by: a regular file or a pipe by its inode, a
// block device by its device number. Character devices (a terminal,
// /dev/null) take any number of readers and writers and are never one file.
enum Kind { UNGUARDED, REGULAR, FIFO, BLOCK };
struct Identity {
    Kind kind;
    dev_t device;
    ino_t inode;
};

// What makes a file one file to the guards: a regular file or a FIFO by its
// device and inode, a block device by its number. The rest are not guarded.
Identity identity(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Identity{REGULAR, st.st_dev, st.st_ino};
    if (S_ISFIFO(st.st_mode)) return Identity{FIFO, st.st_dev, st.st_ino};
    if (S_ISBLK(st.st_mode)) return Identity{BLOCK, st.st_rdev, 0};
    return Identity{UNGUARDED, 0, 0};
}

bool one_file(const Identity& a, const Identity& b) {
    return a.kind != UNGUARDED && a.kind == b.kind && a.device == b.device && a.inode == b.inode;
}

bool is_loop(const struct stat& st) { return S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR; }

// The longest chain of loops over loops that is followed.
const int MOST_LOOPS = 8;

// The file a loop device's sysfs entry names, looked at by name; false
// where it names none that is there.
bool behind_loop(const struct stat& loop, struct stat* file) {
    char path[64], behind[4097];
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u/loop/backing_file", major(loop.st_rdev), minor(loop.st_rdev));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, behind, sizeof behind - 1);
    close(fd);
    if (n > 0 && behind[n - 1] == '\n') --n;
    behind[n > 0 ? n : 0] = 0;
    return n > 0 && stat(behind, file) == 0;
}

// A loop device over another is the file at the end of the chain, followed
// by the names sysfs gives; the kernel allows no cycle, the bound stops one
// anyway.
void follow_loops(struct stat* st) {
    for (int depth = 0; depth < MOST_LOOPS && is_loop(*st); ++depth) {
        struct stat file;
        if (!behind_loop(*st, &file)) return;
        *st = file;
    }
}

// A loop device is the file behind it, which the kernel names by the device
// and inode it had when the loop was set up. Where sysfs's name for it still
// reaches that file, and it is a loop device's node, the chain goes on.
bool known(int fd, Identity* who) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *who = identity(st);
    struct loop_info64 info;
    if (!is_loop(st) || ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return true;
    unsigned long long d = info.lo_device;
    dev_t device =
        makedev(static_cast<unsigned>((d >> 8) & 0xFFF), static_cast<unsigned>((d & 0xFF) | ((d >> 12) & 0xFFF00)));
    *who = Identity{REGULAR, device, static_cast<ino_t>(info.lo_inode)};
    struct stat file;
    if (behind_loop(st, &file) && file.st_dev == device && file.st_ino == info.lo_inode) {
        follow_loops(&file);
        *who = identity(file);
    }
    return true;
}

// By name, a loop device's file is the one its sysfs entry names: opening
// the device to ask it would be an effect of the look.
bool known(const char* name, Identity* who) {
    struct stat st;
    if (stat(name, &st) != 0) return false;
    follow_loops(&st);
    *who = identity(st);
    return true;
}

// A read that waits as DOS's does: an interrupted one is made again, a
// descriptor that would not wait is polled.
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

// Whether a read would not wait.
bool system_ready(uint16_t handle) {
    struct pollfd p = {descriptor(handle), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Bytes read ahead, given back to the file's position.
void system_give_back(uint16_t handle, uint32_t bytes) {
    lseek(descriptor(handle), -static_cast<off_t>(bytes), SEEK_CUR);
}

// A standard descriptor that the parent left closed is held, so that no
// file opened later can take its number and be written as standard output;
// the handle itself answers as closed. It is held on a path-only descriptor
// of the root folder, which can be neither read nor written, and which a
// name that reaches it (/dev/stdin, /proc/self/fd/0) opens as a folder:
// open_read refuses it and open_write cannot write it, as if no file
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
            continue;
        }
        hosted::set_standard(static_cast<uint16_t>(fd), fd);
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

bool open_read(const char* name, hosted::Native* opened, uint16_t* error) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = dos_error(errno);
        return false;
    }
    struct stat st;
    // DOS cannot open a directory; refuse it here rather than read it as
    // empty. A closed standard handle's stand-in is one.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        *error = dos::ERROR_ACCESS_DENIED;
        return false;
    }
    *opened = fd;
    return true;
}

bool open_write(const char* name, hosted::Native* opened, uint16_t* error) {
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = dos_error(errno);
        return false;
    }
    *opened = fd;
    return true;
}

bool empty(hosted::Native file, uint16_t* error) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(static_cast<int>(file), 0) != 0) {
        *error = dos_error(errno);
        return false;
    }
    return true;
}

// Interrupted, the descriptor is gone and what it held may be lost with
// it: a failure too. No file opened later may take a standard descriptor's
// number.
bool close_file(hosted::Native file, uint16_t handle, uint16_t* error) {
    int fd = static_cast<int>(file);
    bool closed = close(fd) == 0;
    *error = dos_error(errno);
    if (handle < 3) hold_standard_descriptor(fd);
    return closed;
}

cache::Kind kind_of(hosted::Native file) {
    int fd = static_cast<int>(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return cache::DIRECT;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return cache::DISK;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return cache::PIPE;
    if (S_ISCHR(st.st_mode)) return isatty(fd) ? cache::TERMINAL : cache::PIPE;
    return cache::DIRECT;
}

bool seek(hosted::Native file, uint16_t handle, uint8_t method, int32_t offset, uint32_t* position, uint16_t* error) {
    int fd = static_cast<int>(file);
    if (handle < 3 && append_pending[handle]) {
        append_pending[handle] = false;
        if (lseek(fd, 0, SEEK_END) < 0) {
            *error = dos_error(errno);
            return false;
        }
    }
    int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    off_t at = lseek(fd, offset, whence);
    if (at < 0) {
        *error = dos_error(errno);
        return false;
    }
    *position = static_cast<uint32_t>(at);
    return true;
}

bool device_word(hosted::Native file, uint16_t* word) {
    int fd = static_cast<int>(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *word = 0x0002;  // a file on drive C
    if (S_ISCHR(st.st_mode)) {
        struct stat null_device;
        if (isatty(fd))
            *word = 0x80D3;
        else if (stat("/dev/null", &null_device) == 0 && null_device.st_rdev == st.st_rdev)
            *word = 0x8084;
        else
            *word = 0x8080;
    }
    return true;
}

bool same(hosted::Native a, hosted::Native b) {
    Identity x, y;
    return known(static_cast<int>(a), &x) && known(static_cast<int>(b), &y) && one_file(x, y);
}

// A name that is not there yet cannot be the file.
bool same_name(hosted::Native file, const char* name) {
    Identity x, y;
    return known(static_cast<int>(file), &x) && known(name, &y) && one_file(x, y);
}

// Pipes and devices keep no position; two openings that both append write
// at the end.
int two_positions(hosted::Native a, hosted::Native b) {
    int fa = static_cast<int>(a), fb = static_cast<int>(b);
    struct stat x;
    if (fstat(fa, &x) != 0 || !(S_ISREG(x.st_mode) || S_ISBLK(x.st_mode))) return 0;
    int flags_a = fcntl(fa, F_GETFL), flags_b = fcntl(fb, F_GETFL);
    if (flags_a >= 0 && flags_b >= 0 && (flags_a & flags_b & O_APPEND)) return 0;
    return one_opening(fa, fb) ? 0 : 1;
}

void settle(uint16_t) {}

[[noreturn]] void exit_now(uint8_t status) { _exit(status); }

const hosted::System SYSTEM = {
    {system_read, system_write, system_ready, system_give_back},
    open_read, open_write, empty, close_file, kind_of, seek, device_word, same, same_name, two_positions, settle,
    exit_now, '-', "/",
};

}  // namespace

namespace hosted {

const System& platform() { return SYSTEM; }

// A run on Linux: the table, the standard handles, the command tail, the
// environment and the path, then the program.
void launch(const System* system, int argc, char** argv) {
    hosted::start(system);
    set_up_standard_handles();
    build_command_tail(argc, argv);
    build_environment();
    hosted::set_program_path(argc > 0 && argv[0] ? argv[0] : "");
    hosted::run();
}

}  // namespace hosted
