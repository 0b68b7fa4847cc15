// The fault harness: a program run over its backend's own table of system
// calls (hosted::System), with entries swapped for ones that fail at the
// moment a test needs, as a test file system does under a database; a
// signal may interrupt a call of the POSIX table that waits. Each
// run is a forked child, so that the program's exit comes back as a status
// and the program's code stays as it is. The POSIX table runs as it is;
// the Windows table over a fake of kernel32 (tests/windows/kernel32_fake.h).
#ifndef TESTS_HARNESS_H
#define TESTS_HARNESS_H

#include <string>

namespace harness {

// A file is named as the run names it, or "STDIN", "STDOUT", "STDERR".
struct Faults {
    // The disk takes `room` more bytes of the file (the write that crosses
    // comes back short), then meets the next write full, then has room again.
    std::string full_disk;
    long room = 0;
    // Closing the file fails, though every byte went out.
    std::string failing_close;
    // Reads of the file deliver `delivered` bytes, then fail.
    std::string failing_read;
    long delivered = 0;
    // Just before the run opens `link` (to read or to write), the symlink
    // is re-pointed at `target`.
    std::string link, target;
    // A signal interrupts the first read of standard input, or the first
    // write of standard output, that waits (pipes both, then).
    bool interrupted_read = false, interrupted_write = false;
};

// Runs the program in `folder` on a command as a shell would take it:
// words, then `< f`, `> f`, `>> f`, `1<> f`, `2> f`, `2>> f`, `2>&1`,
// `<&-`, `>&-`, `2>&-`. With `piped` set, standard input is a pipe that
// holds it; with `drained` set, standard output is a pipe whose bytes it
// takes. The exit status, or -1 if the run died.
int run(const std::string& folder, const std::string& command, const Faults& faults = Faults(),
        const std::string* piped = nullptr, std::string* drained = nullptr);

}  // namespace harness

#endif
