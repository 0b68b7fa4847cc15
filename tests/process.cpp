/*
 * Runs a program as a child process with its standard handles on pipes, files, devices or a
 * pseudo-terminal, and gathers what it wrote and how it ended. Input is fed and output drained on
 * threads while the calling thread reads standard error, so no full pipe can stall the child; only
 * then is the child waited for. Files live in scratch folders that are removed when the test
 * process exits.
 */
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Reads until end of file and closes `fd`. Errors other than EINTR count as the end too: on Linux
// a terminal's master side reports EIO once its other side is closed.
std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fd);
    return out;
}

// A write may take only part of the bytes, so the loop goes on from `at`. It gives up when the
// child has stopped reading. The close at the end is what gives the child its end of file.
void feed(int fd, std::string bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

std::vector<std::string>& folders() {
    static std::vector<std::string> made;
    return made;
}

void remove_folders() {
    for (const std::string& f : folders()) {
        std::string command = "rm -rf '" + f + "'";
        if (system(command.c_str()) != 0) continue;
    }
}

std::string scratch_folder() {
    char name[] = "/tmp/kit-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    // The call to folders() has already built the list, and exit handlers run in reverse order, so
    // remove_folders runs before the list is destroyed. The empty test registers it once.
    if (folders().empty()) atexit(remove_folders);
    folders().push_back(name);
    return name;
}

// A file that can't be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Outcome launch(const Launch& how) {
    // Without this, a child that exits before reading all its input would kill the test process by
    // SIGPIPE; now the write in feed fails instead.
    signal(SIGPIPE, SIG_IGN);
    // A folder named by the caller is used as it is and is not put on the list for removal.
    std::string folder = how.directory.empty() ? scratch_folder() : how.directory;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
    int in_fd = -1, out_fd = -1;
    std::string output_path = how.output_path.empty() ? folder + "/stdout.bin" : how.output_path;
    switch (how.source) {
    case Source::PIPE:
        if (pipe(in_pipe) != 0) throw std::runtime_error("pipe");
        in_fd = in_pipe[0];
        break;
    case Source::FILE: {
        std::string path = how.input_path;
        if (path.empty()) {
            path = folder + "/stdin.bin";
            write_file(path, how.input);
        }
        in_fd = open(path.c_str(), O_RDONLY);
        break;
    }
    case Source::DEV_NULL: in_fd = open("/dev/null", O_RDONLY); break;
    }
    switch (how.sink) {
    case Sink::PIPE:
        if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        out_fd = out_pipe[1];
        break;
    case Sink::FILE: out_fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
    case Sink::DEV_NULL: out_fd = open("/dev/null", O_WRONLY); break;
    case Sink::DEV_FULL: out_fd = open("/dev/full", O_WRONLY); break;
    case Sink::TERMINAL: {
        // A raw terminal, so that its bytes arrive as written.
        if (openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        struct termios raw;
        tcgetattr(out_pipe[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(out_pipe[1], TCSANOW, &raw);
        out_fd = out_pipe[1];
        break;
    }
    }
    if (in_fd < 0 || out_fd < 0 || pipe(err_pipe) != 0) throw std::runtime_error("handles");

    pid_t child = fork();
    if (child == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_pipe[1], 2);
        // This also closes the child's copies of the pipe ends. Holding the write end of its own
        // input, it would never see end of file.
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (how.file_size_limit >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with an
            // error the program can report, instead of killing it.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(how.file_size_limit), static_cast<rlim_t>(how.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The ignored SIGPIPE set above would be inherited as well, so the program gets the
        // default back.
        signal(SIGPIPE, SIG_DFL);
        // _exit skips the exit handlers; a plain exit would run remove_folders in the child and
        // delete the folders the parent still uses.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(how.program.c_str()));
        for (const std::string& a : how.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : how.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // An empty list means the child inherits the parent's environment, not that it gets none.
        if (how.environment.empty())
            execv(how.program.c_str(), argv.data());
        else
            execve(how.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while one write end stays open, drain
    // never reaches end of file.
    close(err_pipe[1]);
    if (how.source == Source::PIPE) close(in_pipe[0]);
    else close(in_fd);
    if (how.sink == Sink::PIPE || how.sink == Sink::TERMINAL) close(out_pipe[1]);
    else close(out_fd);

    std::thread writer;
    if (how.source == Source::PIPE) writer = std::thread(feed, in_pipe[1], how.input);
    Outcome outcome;
    std::thread reader;
    if (how.sink == Sink::PIPE || how.sink == Sink::TERMINAL) reader = std::thread([&] { outcome.output = drain(out_pipe[0]); });
    outcome.error = drain(err_pipe[0]);
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Just one of the two applies; the other field keeps its initial value.
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    // Read only after the child has ended, so the file is complete.
    if (how.sink == Sink::FILE) outcome.output = read_file(output_path);
    return outcome;
}

Outcome run_filter(const std::string& program, const std::string& input, Source source, Sink sink,
                   std::vector<std::string> arguments) {
    Launch how;
    how.program = program;
    how.input = input;
    how.source = source;
    how.sink = sink;
    how.arguments = std::move(arguments);
    return launch(how);
}

int shell(const std::string& command) {
    int status = system(command.c_str());
    // -1 stands for a shell ended by a signal and for a system() call that itself failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int shell(const std::string& folder, const std::string& command) {
    return shell("cd '" + folder + "' && " + command);
}
