// What the backend guarantees whatever the system does, each program run
// over a backend's own table of calls with entries swapped by the fault
// harness: a disk that fills and then has room again, a close that fails,
// a read that fails, a link re-pointed between the checks and the open.
// Built once for each program and each table (POSIX, and Windows over the
// fake of kernel32); a case of another program is skipped. The Windows
// table's own paths follow: pipes and devices, the end of a pipe, each
// error code of kernel32, the long-name forms, a file ID that cannot be read.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "process.h"
#include "texts.h"
#if HARNESS_WINDOWS
#include "windows/kernel32_fake.h"
#endif

namespace {

std::string text() {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "line " + std::to_string(i) + "\t  \r\n";
    return t;
}

// This build's program: "colvex", "Endrim" or "pageflat".
bool ours(const std::string& program) { return program == HARNESS_PROGRAM; }

class Harness : public ::testing::Test {
protected:
    void SetUp() override {
#if HARNESS_WINDOWS
        kernel32_fake::reset();
#endif
        folder = scratch_folder();
        write_file(folder + "/in", text());
    }
    // The output of a run without faults, which the run leaves in `out`.
    std::string right_output(const std::string& command) {
        EXPECT_EQ(harness::run(folder, command + " 2> err"), 0) << read_file(folder + "/err");
        std::string right = read_file(folder + "/out");
        unlink((folder + "/out").c_str());
        return right;
    }
    std::string folder;
};

struct Program {
    std::string program, command, output, message;  // output: the file the message is about
};

const Program PROGRAMS[] = {
    {"colvex", "P in out", "out", "colvex:  could not write 'out'\r\n" + SUB},
    {"colvex", "P < in > out", "STDOUT", "colvex:  could not write 'standard output'\r\n" + SUB},
    {"Endrim", "P < in > out", "STDOUT", "Endrim:can't write STDOUT.\r\n"},
    {"pageflat", "P < in > out", "STDOUT", "pageflat: can't write STDOUT.\r\n"},
};

// A short write, a failed one, then room again: the output is exactly
// what fitted, the run says so, and nothing reaches the file after.
TEST_F(Harness, NothingFollowsAFailedWriteEvenWithRoomAgain) {
    for (const Program& p : PROGRAMS) {
        if (!ours(p.program)) continue;
        std::string right = right_output(p.command);
        ASSERT_GT(right.size(), 700u);
        long whole = static_cast<long>(right.size());
        for (long room : {0L, 1L, 100L, 300L, 700L, whole - 1, whole}) {
            SCOPED_TRACE(p.command + ", room " + std::to_string(room));
            harness::Faults f;
            f.full_disk = p.output;
            f.room = room;
            EXPECT_EQ(harness::run(folder, p.command + " 2> err", f), room < whole ? 1 : 0);
            EXPECT_EQ(read_file(folder + "/out"), right.substr(0, static_cast<size_t>(room)));
            if (room < whole) {
                EXPECT_EQ(read_file(folder + "/err"), p.message);
            }
        }
    }
}

// An error that only the close reports is a failed write: status 1 and the
// message, though every byte went out.
TEST_F(Harness, AFailedCloseIsAFailedWrite) {
    for (const Program& p : PROGRAMS) {
        if (!ours(p.program)) continue;
        SCOPED_TRACE(p.command);
        std::string right = right_output(p.command);
        harness::Faults f;
        f.failing_close = p.output;
        EXPECT_EQ(harness::run(folder, p.command + " 2> err", f), 1);
        EXPECT_EQ(read_file(folder + "/out"), right);
        EXPECT_EQ(read_file(folder + "/err"), p.message);
    }
}

// Every way out of a run writes like any other output: help and the
// version on a disk that is full or fails at close, colvex's end-of-file
// markers on standard output and error beside a named output (the last
// one leaves at exit), standard error's close that fails after its
// marker. Each failure fails the run.
TEST_F(Harness, EveryWayOutReportsItsFailedWrites) {
    const std::string colvex = "colvex:  could not write 'standard output'\r\n" + SUB;
    struct Case { std::string program, command, full, close; long room; std::string err; } cases[] = {
        {"colvex", "P --version > so", "STDOUT", "", 0, colvex},
        {"colvex", "P --help > so", "", "STDOUT", 0, colvex},
        {"Endrim", "P --version > so", "STDOUT", "", 0, "Endrim:can't write STDOUT.\r\n"},
        {"Endrim", "P --help > so", "", "STDOUT", 0, "Endrim:can't write STDOUT.\r\n"},
        {"pageflat", "P --help > so", "STDOUT", "", 10, "pageflat: can't write STDOUT.\r\n"},
        {"pageflat", "P --help > so", "", "STDOUT", 0, "pageflat: can't write STDOUT.\r\n"},
        {"colvex", "P in out > so", "STDOUT", "", 0, colvex},
        {"colvex", "P in out > so", "", "STDOUT", 0, colvex},
        {"colvex", "P in out > so", "STDERR", "", 0, ""},
        {"colvex", "P in out", "", "STDERR", 0, SUB},
        {"colvex", "P --version > so", "", "STDERR", 0, SUB},
    };
    for (const Case& c : cases) {
        if (!ours(c.program)) continue;
        SCOPED_TRACE(c.command + " " + c.full + c.close);
        harness::Faults f;
        f.full_disk = c.full;
        f.room = c.room;
        f.failing_close = c.close;
        EXPECT_EQ(harness::run(folder, c.command + " 2> err", f), 1);
        EXPECT_EQ(read_file(folder + "/err"), c.err);
    }
}

// Standard output and error on one file keep the order of the requests:
// the converted text, then the message of the read that failed after it.
TEST_F(Harness, OutputAndMessagesOnOneFileKeepTheirOrder) {
    struct Case { std::string program, message; } cases[] = {
        {"colvex", "colvex:  could not read 'standard input'\r\n" + SUB},
        {"Endrim", "Endrim:can't read STDIN.\r\n"},
        {"pageflat", "pageflat: can't read STDIN.\r\n"},
    };
    for (const Case& c : cases) {
        if (!ours(c.program)) continue;
        harness::Faults f;
        f.failing_read = "STDIN";
        f.delivered = 300;
        ASSERT_EQ(harness::run(folder, "P < in > f 2>&1", f), 1);
        std::string out = read_file(folder + "/f");
        ASSERT_GT(out.size(), c.message.size() + 200);
        EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message);
        EXPECT_EQ(out.find("line 0"), 0u);
    }
}

// Standard error on standard output's file, by one opening (`2>&1`) or by
// two that both append: once a write of the output came short, neither the
// message nor a marker reaches that file, though the disk has room again.
// (Windows's two openings keep a position each, which the guard refuses.)
TEST_F(Harness, NothingReachesAFailedFileByAnotherHandle) {
    struct Case { std::string program, input; } cases[] = {
        {"colvex", "P in"}, {"Endrim", "P < in"}, {"pageflat", "P < in"},
    };
    for (const Case& c : cases) {
        if (!ours(c.program)) continue;
        std::string right = right_output(c.input + " > out");
        ASSERT_GT(right.size(), 600u);
        std::vector<std::string> sharings = {" > f 2>&1"};
        if (!HARNESS_WINDOWS) sharings.push_back(" >> f 2>> f");
        for (const std::string& sharing : sharings) {
            SCOPED_TRACE(c.input + sharing);
            unlink((folder + "/f").c_str());
            harness::Faults f;
            f.full_disk = "STDOUT";
            f.room = 600;
            EXPECT_EQ(harness::run(folder, c.input + sharing, f), 1);
            EXPECT_EQ(read_file(folder + "/f"), right.substr(0, 600));
        }
    }
}

// The output's name is a link to another file when colvex checks it, and
// is re-pointed at the input just before the creation: the input survives.
// Re-pointed at a file the run does not have open, it is written.
#if !HARNESS_WINDOWS
// A signal that interrupts a read or a write that waits, before it moved a
// byte (EINTR), is no failure: the call is made again, and the output is
// whole.
TEST_F(Harness, AnInterruptedReadOrWriteGoesOn) {
    std::string input;
    while (input.size() < 300000) input += text();
    std::string right;
    ASSERT_EQ(harness::run(folder, "P 2> err", harness::Faults(), &input, &right), 0);
    ASSERT_GT(right.size(), 2 * 65536u);
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "a read" : "a write");
        harness::Faults f;
        f.interrupted_read = reading;
        f.interrupted_write = !reading;
        std::string out;
        EXPECT_EQ(harness::run(folder, "P 2> err", f, &input, &out), 0) << read_file(folder + "/err");
        EXPECT_TRUE(out == right) << out.size() << " bytes, not " << right.size();
    }
}
#endif

#if HARNESS_COLVEX
TEST_F(Harness, ALinkSwappedOntoTheInputIsNotEmptied) {
    write_file(folder + "/named", text());
    struct Case { std::string command, target; int status; std::string err; } cases[] = {
        {"P in out", "in", 1, "colvex:  could not open 'out'\r\n" + SUB},
        {"P named out < in", "in", 1, "colvex:  could not open 'out'\r\n" + SUB},
        {"P in out", "new", 0, SUB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " onto " + c.target);
        write_file(folder + "/other", "other");
        unlink((folder + "/out").c_str());
        ASSERT_EQ(symlink("other", (folder + "/out").c_str()), 0);
        harness::Faults f;
        f.link = "out";
        f.target = c.target;
        EXPECT_EQ(harness::run(folder, c.command + " 2> err", f), c.status);
        EXPECT_EQ(read_file(folder + "/in"), text());
        EXPECT_EQ(read_file(folder + "/other"), "other");
        EXPECT_EQ(read_file(folder + "/err"), c.err);
    }
    EXPECT_EQ(read_file(folder + "/new").size(), text().size() + 1);
}

// The input's name leads to another file when the guard looks, and is
// re-pointed at the file standard output or error writes just before colvex
// opens it: refused as the guard refuses, with its message where standard
// output is that file and silently where standard error is; nothing is
// read, written or created. Re-pointed at a file the run does not write,
// it is read. (Endrim and pageflat open no file.)
TEST_F(Harness, AnInputSwappedOntoAStandardStreamIsRefused) {
    const std::string said = "colvex:  'in' is also standard output\r\n" + SUB;
    write_file(folder + "/new", text());
    struct Case { std::string command, target; int status; std::string err; } cases[] = {
        {"P in >> f 2> err", "f", 1, said},
        {"P in o >> f 2> err", "f", 1, said},
        {"P in 1<> f 2> err", "f", 1, said},
        {"P in o 2>> f", "f", 1, ""},
        {"P in o > err 2>> f", "f", 1, ""},
        {"P in >> f 2>&1", "f", 1, ""},
        {"P in >> f 2> err", "new", 0, SUB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " onto " + c.target);
        write_file(folder + "/other", text());
        write_file(folder + "/f", "kept");
        write_file(folder + "/err", "");
        unlink((folder + "/in").c_str());
        unlink((folder + "/o").c_str());
        ASSERT_EQ(symlink("other", (folder + "/in").c_str()), 0);
        harness::Faults faults;
        faults.link = "in";
        faults.target = c.target;
        EXPECT_EQ(harness::run(folder, c.command, faults), c.status);
        EXPECT_EQ(read_file(folder + "/f"), c.status ? "kept" : "kept" + text() + SUB);
        EXPECT_EQ(read_file(folder + "/other"), text());
        EXPECT_EQ(read_file(folder + "/err"), c.err);
        EXPECT_EQ(access((folder + "/o").c_str(), F_OK), -1);
    }
}
#endif

#if HARNESS_WINDOWS && (HARNESS_COLVEX || HARNESS_ENDRIM)
const unsigned long DISCONNECTED = 233, BROKEN_PIPE = 109;
#endif

#if HARNESS_WINDOWS && HARNESS_COLVEX

size_t times_opened(const std::string& name) {
    size_t n = 0;
    for (const std::string& opened : kernel32_fake::names_opened()) n += opened == name;
    return n;
}

// A name in the pipe or device namespace is no disk file: the guard never
// opens it to compare it with standard output's file, so a pipe server's
// one connection is the input's, and a device is opened once. The server
// ends by disconnecting or by closing its end; both end the input.
TEST_F(Harness, PipesAndDevicesAreOpenedOnlyToBeRead) {
    const std::string bytes = "a\tb  \r\nserver's last line\r\n";
    struct Case { std::string name; unsigned long end; std::string out; } cases[] = {
        {"\\\\.\\pipe\\srv", DISCONNECTED, bytes + SUB},
        {"\\\\.\\pipe\\srv", BROKEN_PIPE, bytes + SUB},
        {"\\\\?\\pipe\\srv", DISCONNECTED, bytes + SUB},
        {"\\\\.\\COM1", 0, SUB},
        {"\\\\.\\NUL", 0, SUB},
        {"NUL", 0, SUB},
        {"com1", 0, SUB},
        {"in\\..\\nul.txt", 0, SUB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.end));
        kernel32_fake::reset();
        kernel32_fake::serve_pipe("srv", bytes, c.end);
        EXPECT_EQ(harness::run(folder, "P " + c.name + " > out 2> err"), 0) << read_file(folder + "/err");
        EXPECT_EQ(read_file(folder + "/out"), c.out);
        EXPECT_EQ(times_opened(c.name), 1u) << ::testing::PrintToString(kernel32_fake::names_opened());
    }
}

// Each way WriteFile can fail or come back short: after a full disk
// (either code), a write that took nothing, or another error, the output
// is exactly what went out, and the run says so.
TEST_F(Harness, EachWriteErrorOfKernel32) {
    std::string right = right_output("P in out");
    for (long after : {0L, 1L, 300L}) {
        for (unsigned long code : {112ul, 39ul, 0ul, 5ul, 64ul}) {
            SCOPED_TRACE(std::to_string(code) + " after " + std::to_string(after));
            kernel32_fake::reset();
            kernel32_fake::fail(kernel32_fake::WRITE, "out", code, after);
            EXPECT_EQ(harness::run(folder, "P in out 2> err"), 1);
            EXPECT_EQ(read_file(folder + "/out"), right.substr(0, static_cast<size_t>(after)));
            EXPECT_EQ(read_file(folder + "/err"), "colvex:  could not write 'out'\r\n" + SUB);
        }
    }
}

// Each way CreateFileW or CloseHandle can fail: an input or an output
// that cannot be opened is refused with nothing made; a close that fails
// (a network name gone, a full disk met at the close) is a failed write,
// though every byte went out.
TEST_F(Harness, EachOpenAndCloseErrorOfKernel32) {
    std::string right = right_output("P in out");
    const std::string input = "colvex:  could not open input file 'in'\r\n" + SUB,
                      output = "colvex:  could not open 'out'\r\n" + SUB,
                      written = "colvex:  could not write 'out'\r\n" + SUB;
    struct Case { kernel32_fake::Call call; std::string file; unsigned long code; std::string err, out; } cases[] = {
        {kernel32_fake::CREATE, "in", 2, input, ""},     // not found
        {kernel32_fake::CREATE, "in", 5, input, ""},     // access denied
        {kernel32_fake::CREATE, "in", 32, input, ""},    // a sharing violation
        {kernel32_fake::CREATE, "in", 123, input, ""},   // an invalid name
        {kernel32_fake::CREATE, "out", 5, output, ""},
        {kernel32_fake::CREATE, "out", 206, output, ""},  // a name too long
        {kernel32_fake::CLOSE, "out", 64, written, right},
        {kernel32_fake::CLOSE, "out", 112, written, right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.code));
        kernel32_fake::reset();
        kernel32_fake::fail(c.call, c.file, c.code);
        unlink((folder + "/out").c_str());
        EXPECT_EQ(harness::run(folder, "P in out 2> err"), 1);
        EXPECT_EQ(read_file(folder + "/err"), c.err);
        EXPECT_EQ(read_file(folder + "/out"), c.out);
        EXPECT_EQ(read_file(folder + "/in"), text());
    }
}

// A name of 248 characters or more goes to Windows as its full path under
// \\?\: C:\... for a drive, UNC\... for a share; a device at the end of
// it (whose full path is \\.\NUL) is opened as the short form opens it.
TEST_F(Harness, LongNamesReachWindowsInTheirFullForm) {
    std::string part(100, 'd'), deep = part + "\\" + part + "\\" + part;
    ASSERT_EQ(shell(folder, "mkdir -p " + part + "/" + part + "/" + part), 0);
    write_file(folder + "/" + part + "/" + part + "/" + part + "/in", text());
    std::string share = "\\\\server\\share\\" + deep + "\\in";
    // (A disk file's name is asked three times: compared with standard
    // output's file and standard error's, then opened.)
    struct Case { std::string command, asked; size_t times; int status; } cases[] = {
        {"P " + deep + "\\in out", "\\\\?\\C:" + folder + "\\" + deep + "\\in", 3, 0},
        {"P in " + deep + "\\NUL", "\\\\.\\NUL", 1, 0},
        {"P in " + deep + "\\com1.txt", "\\\\.\\com1", 1, 0},
        {"P " + share + " out", "\\\\?\\UNC\\server\\share\\" + deep + "\\in", 3, 1},
    };
    for (Case& c : cases) {
        for (char& ch : c.asked)
            if (ch == '/') ch = '\\';
        SCOPED_TRACE(c.command.substr(0, 60));
        kernel32_fake::reset();
        EXPECT_EQ(harness::run(folder, c.command + " > so 2> err"), c.status) << read_file(folder + "/err");
        EXPECT_EQ(times_opened(c.asked), c.times);
    }
}

// Where a file's ID cannot be read, the doubt refuses: standard error's
// file might be the input, so the run ends silently, and makes no output. Where only its record cannot be, the ID on
// one volume decides.
TEST_F(Harness, AFileIdThatCannotBeReadRefuses) {
    std::string right = right_output("P in out");
    kernel32_fake::hide_file_ids();
    EXPECT_EQ(harness::run(folder, "P in out 2> err"), 1);
    EXPECT_EQ(read_file(folder + "/err"), "");
    EXPECT_EQ(read_file(folder + "/in"), text());
    EXPECT_NE(access((folder + "/out").c_str(), F_OK), 0);
    kernel32_fake::reset();
    kernel32_fake::hide_records();
    EXPECT_EQ(harness::run(folder, "P in out 2> err"), 0);
    EXPECT_EQ(read_file(folder + "/out"), right);
    EXPECT_EQ(harness::run(folder, "P in in 2> err"), 1);
    EXPECT_EQ(read_file(folder + "/in"), text());
}


// Where a standard handle's volume serial is 0 (as Wine gives a handle it
// inherits from a Unix shell), one file ID decides with the file's record:
// a hard link of standard output's file is that file; another file is not.
TEST_F(Harness, WithoutASerialTheRecordDecides) {
    ASSERT_EQ(link((folder + "/in").c_str(), (folder + "/link").c_str()), 0);
    write_file(folder + "/other", "kept");
    struct Case { std::string command; int status; std::string err, other; } cases[] = {
        {"P link >> other 2> err", 0, SUB, "kept" + right_output("P in out") },
        {"P link >> in 2> err", 1, "colvex:  'link' is also standard output\r\n" + SUB, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        write_file(folder + "/other", "kept");
        kernel32_fake::reset();
        kernel32_fake::serials_as_wine_inherits();
        EXPECT_EQ(harness::run(folder, c.command), c.status);
        EXPECT_EQ(read_file(folder + "/err"), c.err);
        EXPECT_EQ(read_file(folder + "/in"), text());
        EXPECT_EQ(read_file(folder + "/other"), c.other);
    }
}
#endif

#if HARNESS_WINDOWS && HARNESS_ENDRIM
// Each way ReadFile can fail: the end of a pipe, whether its writer went
// or its server disconnected, ends the input; any other error is a failed
// read, after the bytes that came before it.
TEST_F(Harness, EachReadErrorOfKernel32) {
    const std::string trimmed = "line 0\t\r\n";
    struct Case { unsigned long code; int status; std::string err; } cases[] = {
        {BROKEN_PIPE, 0, ""},
        {DISCONNECTED, 0, ""},
        {5, 1, "Endrim:can't read STDIN.\r\n"},     // access denied
        {64, 1, "Endrim:can't read STDIN.\r\n"},    // the network name is gone
        {1117, 1, "Endrim:can't read STDIN.\r\n"},  // a device's I/O error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kernel32_fake::reset();
        kernel32_fake::fail(kernel32_fake::READ, "STDIN", c.code, 10);
        EXPECT_EQ(harness::run(folder, "P < in > out 2> err"), c.status);
        EXPECT_EQ(read_file(folder + "/err"), c.err);
        EXPECT_TRUE(starts_with(read_file(folder + "/out"), "line 0\t")) << read_file(folder + "/out");
    }
    // An anonymous pipe's writer gone is the end of the input.
    kernel32_fake::reset();
    std::string piped = text();
    EXPECT_EQ(harness::run(folder, "P > out 2> err", harness::Faults(), &piped), 0) << read_file(folder + "/err");
    EXPECT_TRUE(starts_with(read_file(folder + "/out"), trimmed));
}

#endif

}  // namespace
