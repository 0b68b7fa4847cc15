#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "../dos/hosted.h"
#if HARNESS_WINDOWS
#include "windows/kernel32_fake.h"
#endif

namespace {

// The run's faults and the platform's own table, in the child.
harness::Faults faults;
hosted::System real;
const hosted::Native NONE = -12345;
hosted::Native full_file = NONE, closing_file = NONE, reading_file = NONE;
long room_left, delivered_left;

// The DOS handle a fault's name stands for, if it is a standard one.
uint16_t standard_of(const std::string& name) {
    return name == "STDIN" ? 0 : name == "STDOUT" ? 1 : name == "STDERR" ? 2 : 0xFFFF;
}

// Whether a call on `file` (DOS handle `handle`) meets the fault on `name`,
// whose file was noted as `opened`.
bool is(const std::string& name, hosted::Native opened, hosted::Native file, uint16_t handle) {
    return standard_of(name) == handle || (opened != NONE && opened == file);
}

// The symlink re-pointed, as another process might between two calls.
void repoint(const char* name) {
    if (faults.link.empty() || faults.link != name) return;
    unlink(name);
    if (symlink(faults.target.c_str(), name) != 0) _exit(99);
}

// The file a fault names, as it is opened.
void note(const char* name, hosted::Native opened) {
    if (faults.full_disk == name) full_file = opened;
    if (faults.failing_close == name) closing_file = opened;
    if (faults.failing_read == name) reading_file = opened;
}

// The swapped entries: each makes the platform's own call, but where its
// fault says otherwise.
bool open_read(const char* name, hosted::Native* opened, uint16_t* error) {
    repoint(name);
    if (!real.open_read(name, opened, error)) return false;
    note(name, *opened);
    return true;
}

bool open_write(const char* name, hosted::Native* opened, uint16_t* error) {
    repoint(name);
    if (!real.open_write(name, opened, error)) return false;
    note(name, *opened);
    return true;
}

long write(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error) {
    if (!is(faults.full_disk, full_file, hosted::native(handle), handle) || room_left < 0)
        return real.cache.write(handle, buffer, size, error);
    if (room_left == 0) {
        room_left = -1;  // room again after this one
        return 0;
    }
    uint32_t n = size < static_cast<uint32_t>(room_left) ? size : static_cast<uint32_t>(room_left);
    long done = real.cache.write(handle, buffer, n, error);
    if (done > 0) room_left -= done;
    return done;
}

long read(uint16_t handle, void* buffer, uint32_t size, uint16_t* error) {
    if (!is(faults.failing_read, reading_file, hosted::native(handle), handle))
        return real.cache.read(handle, buffer, size, error);
    if (delivered_left == 0) {
        *error = dos::ERROR_ACCESS_DENIED;
        return -1;
    }
    uint32_t n = size < static_cast<uint32_t>(delivered_left) ? size : static_cast<uint32_t>(delivered_left);
    long done = real.cache.read(handle, buffer, n, error);
    if (done > 0) delivered_left -= done;
    return done;
}

bool close(hosted::Native file, uint16_t handle, uint16_t* error) {
    bool fails = is(faults.failing_close, closing_file, file, handle);
    if (!real.close(file, handle, error)) return false;
    if (!fails) return true;
    *error = dos::ERROR_ACCESS_DENIED;
    return false;
}

// Standard handle `n` on `path`, opened with `flags`.
void put(int n, const std::string& path, int flags) {
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) _exit(98);
    dup2(fd, n);
    if (fd != n) ::close(fd);
}

// The run, in the child: its standard handles and words from the command,
// then the program over the platform's table with its entries swapped.
[[noreturn]] void child(const std::string& folder, const std::string& command, const std::string* piped, int pipe_end) {
    if (chdir(folder.c_str()) != 0) _exit(97);
    if (piped) {
        dup2(pipe_end, 0);
        ::close(pipe_end);
    }
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string token; in >> token;) {
        std::string file;
        if (token == "2>&1") {
            dup2(1, 2);
        } else if (token == "<&-" || token == ">&-" || token == "2>&-") {
            ::close(token[0] == '<' ? 0 : token[0] == '>' ? 1 : 2);
        } else if (token == "<" && in >> file) {
            put(0, file, O_RDONLY);
        } else if ((token == ">" || token == "2>") && in >> file) {
            put(token == ">" ? 1 : 2, file, O_WRONLY | O_CREAT | O_TRUNC);
        } else if (token == "1<>" && in >> file) {
            put(1, file, O_RDWR | O_CREAT);
        } else if ((token == ">>" || token == "2>>") && in >> file) {
            put(token == ">>" ? 1 : 2, file, O_WRONLY | O_CREAT | O_APPEND);
        } else {
            words.push_back(token);
        }
    }
    real = hosted::platform();
    hosted::System swapped = real;
    swapped.open_read = open_read;
    swapped.open_write = open_write;
    swapped.cache.write = write;
    swapped.cache.read = read;
    swapped.close = close;
    room_left = faults.room;
    delivered_left = faults.delivered;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
#if HARNESS_WINDOWS
    std::wstring line;
    for (const std::string& w : words) {
        if (!line.empty()) line += L' ';
        for (unsigned char c : w) line += static_cast<wchar_t>(c);
    }
    kernel32_fake::set_command_line(line);
#endif
    hosted::launch(&swapped, static_cast<int>(words.size()), argv.data());
}

// Whether the child is blocked in the system call `call` on descriptor
// `fd`, as the kernel shows it.
bool blocked_in(pid_t pid, long call, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    return in >> number >> first && number == call && std::stol(first, nullptr, 16) == fd;
}

bool ended(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The child's signal handler tells the parent that the call it interrupted
// has returned, so that the parent gives the bytes that call waited for only
// then, and the call returns with none: EINTR.
int told_fd = -1;
void tell(int) {
    if (::write(told_fd, "!", 1) < 0) _exit(96);
}

}  // namespace

namespace harness {

int run(const std::string& folder, const std::string& command, const Faults& set, const std::string* piped,
        std::string* drained) {
    faults = set;
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, told[2] = {-1, -1};
    if ((piped && pipe(in) != 0) || (drained && pipe(out) != 0) || pipe(told) != 0) return -1;
    // For a write that must wait from its first byte, the pipe is full.
    size_t filled = 0;
    if (drained && set.interrupted_write) {
        fcntl(out[1], F_SETFL, O_NONBLOCK);
        static const char FILLER[4096] = {};
        for (ssize_t n; (n = ::write(out[1], FILLER, sizeof FILLER)) > 0;) filled += static_cast<size_t>(n);
        fcntl(out[1], F_SETFL, 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
        ::close(told[0]);
        told_fd = told[1];
        if (drained) {
            dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
        }
        if (piped) ::close(in[1]);
        // A signal whose handler does not restart the call it interrupts.
        struct sigaction interrupt = {};
        interrupt.sa_handler = tell;
        sigaction(SIGUSR1, &interrupt, nullptr);
        child(folder, command, piped, in[0]);
    }
    if (piped) ::close(in[0]);
    if (drained) ::close(out[1]);
    ::close(told[1]);
    if (pid < 0) return -1;
    // The input fed and the output drained together, so neither waits on
    // the other; the signal sent once the call it interrupts waits (the
    // input held back for a read, the output for a write).
    bool read_waits = set.interrupted_read, write_waits = set.interrupted_write;
    size_t at = 0;
    int feed = piped ? in[1] : -1, drain = drained ? out[0] : -1;
    if (piped && piped->empty()) ::close(feed), feed = -1;
    if (feed >= 0) fcntl(feed, F_SETFL, O_NONBLOCK);
    while (feed >= 0 || drain >= 0) {
        if ((read_waits && blocked_in(pid, SYS_read, 0)) || (write_waits && blocked_in(pid, SYS_write, 1))) {
            kill(pid, SIGUSR1);
            char c;
            if (::read(told[0], &c, 1) != 1) break;
            read_waits = write_waits = false;
        }
        if (ended(pid)) read_waits = write_waits = false;
        struct pollfd ends[2] = {{read_waits ? -1 : feed, POLLOUT, 0}, {write_waits ? -1 : drain, POLLIN, 0}};
        if (poll(ends, 2, read_waits || write_waits ? 1 : -1) < 0) break;
        if (ends[0].revents) {
            ssize_t n = ::write(feed, piped->data() + at, piped->size() - at);
            if (n > 0) at += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN) || at == piped->size()) ::close(feed), feed = -1;
        }
        if (ends[1].revents) {
            char buffer[65536];
            ssize_t n = ::read(drain, buffer, sizeof buffer);
            if (n > 0) drained->append(buffer, static_cast<size_t>(n));
            else ::close(drain), drain = -1;
        }
    }
    ::close(told[0]);
    if (drained) drained->erase(0, filled);
    int status;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace harness
