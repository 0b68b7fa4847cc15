// A program with standard output on a raw pseudo-terminal and standard input
// on a pipe that the test writes as it goes, or on the same terminal, typed
// a line at a time, so that a test can see what shows on the terminal while
// the program still waits for more input.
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
    // Typed on the terminal, the input is taken a line at a time (its
    // erase and end-of-file characters work), not echoed; the output is raw.
    explicit TerminalRun(const char* program, bool typed = false) : typed_(typed) {
        int slave, in[2];
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0 || pipe(in) != 0) return;
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        if (typed) raw.c_lflag |= ICANON;
        tcsetattr(slave, TCSANOW, &raw);
        child_ = fork();
        if (child_ == 0) {
            dup2(typed ? slave : in[0], 0);
            dup2(slave, 1);
            close(in[1]);
            close(master_);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(slave);
        if (typed)
            close(in[1]);
        else
            input_ = in[1];
    }
    ~TerminalRun() {
        if (input_ >= 0) close(input_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
        if (master_ >= 0) close(master_);
    }
    bool started() const { return child_ > 0; }
    bool send(const std::string& bytes) {
        int to = typed_ ? master_ : input_;
        return write(to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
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
    // Ends the input (Ctrl-D where it is typed, at a line's start) and waits:
    // the exit status, or -1 if a signal ended it.
    int finish() {
        if (typed_) send("\x04");
        if (input_ >= 0) close(input_);
        input_ = -1;
        int status;
        waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool typed_;
    int master_ = -1;
    int input_ = -1;
    pid_t child_ = -1;
};

#endif
