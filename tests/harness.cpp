#include "harness.h"

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

uint16_t standard_of(const std::string& name) {
    return name == "STDIN" ? 0 : name == "STDOUT" ? 1 : name == "STDERR" ? 2 : 0xFFFF;
}

bool is(const std::string& name, hosted::Native opened, hosted::Native file, uint16_t handle) {
    return standard_of(name) == handle || (opened != NONE && opened == file);
}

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

// Standard handle `n` on `path`, opened with `flags`, or closed.
void put(int n, const std::string& path, int flags) {
    if (path == "-") {
        ::close(n);
        return;
    }
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) _exit(98);
    dup2(fd, n);
    if (fd != n) ::close(fd);
}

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

}  // namespace

namespace harness {

int run(const std::string& folder, const std::string& command, const Faults& set, const std::string* piped) {
    faults = set;
    int ends[2] = {-1, -1};
    if (piped && pipe(ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (piped) ::close(ends[1]);
        child(folder, command, piped, ends[0]);
    }
    if (piped) {
        ::close(ends[0]);
        size_t at = 0;
        while (at < piped->size()) {
            ssize_t n = ::write(ends[1], piped->data() + at, piped->size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(ends[1]);
    }
    int status;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace harness
