// A program with standard output on a raw pseudo-terminal and standard input
// on a pipe that the test writes as it goes, so that a test can see what
// shows on the terminal while the program still waits for more input.
#ifndef TESTS_TERMINAL_H
#define TESTS_TERMINAL_H

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

class TerminalRun {
public:
    explicit TerminalRun(const char* program) {
        int slave, in[2];
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0 || pipe(in) != 0) return;
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        child_ = fork();
        if (child_ == 0) {
            dup2(in[0], 0);
            dup2(slave, 1);
            close(in[1]);
            close(master_);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(slave);
        input_ = in[1];
    }
    ~TerminalRun() {
        if (input_ >= 0) close(input_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
        if (master_ >= 0) close(master_);
    }
    bool started() const { return child_ > 0; }
    bool send(const std::string& bytes) {
        return write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // What the terminal shows, until `want` bytes came or 5 s passed without any.
    std::string receive(size_t want) {
        std::string got;
        while (got.size() < want) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            char buffer[256];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Ends the input and waits: the exit status, or -1 if a signal ended it.
    int finish() {
        close(input_);
        input_ = -1;
        int status;
        waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int master_ = -1;
    int input_ = -1;
    pid_t child_ = -1;
};

#endif
