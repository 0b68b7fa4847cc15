// Loaded with LD_PRELOAD into a built program, it makes the real system do
// what a test needs at the moment it matters, for what must go through the
// system end to end (the fault harness, tests/harness.h, swaps the
// backend's calls instead):
//   FAULT_ROOM=file:N       the disk holding `file` takes N more bytes of it
//                           (the write that crosses comes back short), fails
//                           the next write with ENOSPC, then has room again;
//   FAULT_CLOSE=file[:EINTR] closing `file` reports EIO, as a network disk
//                           may when the data reaches the server (or EINTR,
//                           as a signal may; the descriptor is gone either way);
//   FAULT_READ=file:N       reads of `file` deliver N bytes, then fail
//                           with EIO;
//   FAULT_APPEND_INPUT=1    standard input is set to append (O_APPEND) before
//                           the program starts, as fopen("a+") leaves it;
//   FAULT_NO_KCMP=1         the kernel has no kcmp (ENOSYS), as where it is
//                           built without it or a sandbox forbids it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// "a:b" split at its first colon; false if the variable is not set.
bool setting(const char* variable, char* first, char* second, size_t size) {
    const char* value = getenv(variable);
    if (!value) return false;
    const char* colon = strchr(value, ':');
    size_t n = colon ? static_cast<size_t>(colon - value) : strlen(value);
    if (n >= size) return false;
    memcpy(first, value, n);
    first[n] = 0;
    second[0] = 0;
    if (colon) {
        strncpy(second, colon + 1, size - 1);
        second[size - 1] = 0;
    }
    return true;
}

bool on_file(int fd, const char* path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void append_input() {
    if (getenv("FAULT_APPEND_INPUT")) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_APPEND);
}

long room_left = -1;  // -1: not yet read from FAULT_ROOM
bool failed_once;
long read_left = -1;  // -1: not yet read from FAULT_READ

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    char file[4096], room[4096];
    if (!setting("FAULT_ROOM", file, room, sizeof file) || !on_file(fd, file))
        return real(fd, buffer, size);
    if (room_left < 0) room_left = atol(room);
    if (room_left > 0) {
        size_t n = size < static_cast<size_t>(room_left) ? size : static_cast<size_t>(room_left);
        ssize_t done = real(fd, buffer, n);
        if (done > 0) room_left -= done;
        return done;
    }
    if (!failed_once) {
        failed_once = true;
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, size);  // room again
}

ssize_t read(int fd, void* buffer, size_t size) {
    auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    char file[4096], count[4096];
    if (!setting("FAULT_READ", file, count, sizeof file) || !on_file(fd, file)) return real(fd, buffer, size);
    if (read_left < 0) read_left = atol(count);
    if (read_left == 0) {
        errno = EIO;
        return -1;
    }
    size_t n = size < static_cast<size_t>(read_left) ? size : static_cast<size_t>(read_left);
    ssize_t done = real(fd, buffer, n);
    if (done > 0) read_left -= done;
    return done;
}

int close(int fd) {
    auto real = next<int (*)(int)>("close");
    char file[4096], error[4096];
    bool fails = setting("FAULT_CLOSE", file, error, sizeof file) && on_file(fd, file);
    int result = real(fd);
    if (fails && result == 0) {
        errno = strcmp(error, "EINTR") == 0 ? EINTR : EIO;
        return -1;
    }
    return result;
}

long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    for (long& x : a) x = va_arg(list, long);
    va_end(list);
    if (number == SYS_kcmp && getenv("FAULT_NO_KCMP")) {
        errno = ENOSYS;
        return -1;
    }
    return next<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
