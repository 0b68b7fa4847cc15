// What the backend guarantees whatever a program asks, shown on the built
// programs with the real system made to misbehave at the worst moment: a
// close interrupted by a signal, a disk that fills under a terminal, a read
// that fails, no kcmp. (The fault harness, tests/harness_test.cpp, swaps
// the backend's own calls for the rest, on both backends.)
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "process.h"
#include "terminal.h"
#include "texts.h"

namespace {


std::string text() {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "line " + std::to_string(i) + "\t  \r\n";
    return t;
}

struct Program {
    std::string name, binary, command, message;  // command: P stands for the binary
};

const Program PROGRAMS[] = {
    {"colvex", COLVEX_BINARY, "P in out", "colvex:  could not write 'out'\r\n" + SUB},
    {"colvex to standard output", COLVEX_BINARY, "P < in > out", "colvex:  could not write 'standard output'\r\n" + SUB},
    {"Endrim", ENDRIM_BINARY, "P < in > out", "Endrim:can't write STDOUT.\r\n"},
    {"pageflat", PAGEFLAT_BINARY, "P < in > out", "pageflat: can't write STDOUT.\r\n"},
};

// `command` with P the binary, run under the shim with `faults` set.
std::string shimmed(const std::string& binary, const std::string& command, const std::string& faults) {
    return faults + " LD_PRELOAD='" FAULT_SHIM "' " + std::regex_replace(command, std::regex("\\bP\\b"), "'" + binary + "'");
}

std::string with(const Program& p, const std::string& faults) { return shimmed(p.binary, p.command, faults) + " 2>err"; }

// The right output of a clean run, in a fresh folder holding `in`.
std::string right_output(const Program& p, std::string* folder) {
    *folder = scratch_folder();
    write_file(*folder + "/in", text());
    EXPECT_EQ(shell(*folder, with(p, "")), 0);
    std::string right = read_file(*folder + "/out");
    unlink((*folder + "/out").c_str());
    return right;
}

// A close interrupted by a signal has lost its descriptor, and what it
// held may be lost with it: a failed write, status 1 and the message,
// though every byte went out. (A close that fails outright is the
// harness's case, on both backends.)
TEST(Backend, AnInterruptedCloseIsAFailedWrite) {
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        std::string folder;
        std::string right = right_output(p, &folder);
        EXPECT_EQ(shell(folder, with(p, "FAULT_CLOSE=out:EINTR")), 1);
        EXPECT_EQ(read_file(folder + "/out"), right);
        EXPECT_EQ(read_file(folder + "/err"), p.message);
    }
}

// Every way out of a run writes like any other output, on the real
// system: help and the version on /dev/full or on a file whose close is
// interrupted, colvex's end-of-file markers on standard output and error
// beside a named output (the last one leaves at exit). Each failure fails
// the run. (The harness fails the disk and the close on both backends.)
TEST(Backend, EveryWayOutReportsItsFailedWrites) {
    struct Case { std::string binary, command, faults, err; } cases[] = {
        {COLVEX_BINARY, "P --help > /dev/full", "", "colvex:  could not write 'standard output'\r\n" + SUB},
        {ENDRIM_BINARY, "P --help > /dev/full", "", "Endrim:can't write STDOUT.\r\n"},
        {ENDRIM_BINARY, "P --help > so", "FAULT_CLOSE=so:EINTR", "Endrim:can't write STDOUT.\r\n"},
        {PAGEFLAT_BINARY, "P --version > /dev/full", "", "pageflat: can't write STDOUT.\r\n"},
        {COLVEX_BINARY, "P in out > so", "FAULT_CLOSE=so:EINTR", "colvex:  could not write 'standard output'\r\n" + SUB},
        {COLVEX_BINARY, "P --version > so", "FAULT_CLOSE=err:EINTR", SUB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.faults);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text());
        EXPECT_EQ(shell(folder, shimmed(c.binary, c.command, c.faults) + " 2>err"), 1);
        EXPECT_EQ(read_file(folder + "/err"), c.err);
    }
}

// Standard input opened for appending (as a parent's fopen("a+") leaves
// it) is read from where it stands, and a run the guard refuses moves the
// offset it shares with the next reader not at all.
TEST(Backend, StandardInputThatAppendsIsReadWhereItStands) {
    struct Case { std::string binary, output; } cases[] = {
        {COLVEX_BINARY, text() + SUB},
        {ENDRIM_BINARY, std::regex_replace(text(), std::regex("\t  \r\n"), "\t\r\n") + SUB},
        {PAGEFLAT_BINARY, text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text());
        std::string run = "FAULT_APPEND_INPUT=1 LD_PRELOAD='" FAULT_SHIM "' '" + c.binary + "'";
        EXPECT_EQ(shell(folder, "{ " + run + " > out 2>err; cat > rest; } < in"), 0);
        EXPECT_EQ(read_file(folder + "/out"), c.output);
        EXPECT_EQ(read_file(folder + "/rest"), "");
        EXPECT_EQ(shell(folder, "{ " + run + " > out 2>> in; echo $? > status; cat > rest; } < in"), 0);
        EXPECT_EQ(read_file(folder + "/status"), "1\n");
        EXPECT_EQ(read_file(folder + "/rest"), text());
        EXPECT_EQ(read_file(folder + "/in"), text());
    }
}

// Without kcmp the backend still tells one opening of standard output and
// error from two, by a status flag that one shows and the other does not.
TEST(Backend, TwoOpeningsAreToldWithoutKcmp) {
    struct Case { std::string binary, redirection; int status; std::string f; } cases[] = {
        {COLVEX_BINARY, "in > f 2> f", 1, ""},
        {ENDRIM_BINARY, "< in > f 2> f", 1, ""},
        {PAGEFLAT_BINARY, "< in > f 2> f", 1, ""},
        {COLVEX_BINARY, "in > f 2>&1", 0, text() + SUB + SUB},
        {ENDRIM_BINARY, "< in > f 2>&1", 0, std::regex_replace(text(), std::regex("\t  \r\n"), "\t\r\n") + SUB},
        {PAGEFLAT_BINARY, "< in > f 2>&1", 0, text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary + " " + c.redirection);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text());
        EXPECT_EQ(shell(folder, "FAULT_NO_KCMP=1 LD_PRELOAD='" FAULT_SHIM "' '" + c.binary + "' " + c.redirection), c.status);
        EXPECT_EQ(read_file(folder + "/f"), c.f);
        EXPECT_EQ(read_file(folder + "/in"), text());
    }
}

// A terminal's writes are gathered: the first to reach it fails, then the
// terminal takes writes again. Endrim's block, held for another try, must
// not reach it, nor anything after it.
TEST(Backend, NothingFollowsAFailedWriteToATerminal) {
    Launch how;
    how.program = ENDRIM_BINARY;
    while (how.input.size() < 200000) how.input += text();
    how.source = Source::FILE;
    how.sink = Sink::TERMINAL;
    how.environment = {"FAULT_ROOM=/dev/stdout:0", "LD_PRELOAD=" FAULT_SHIM};
    Outcome o = launch(how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(o.error, "Endrim:can't write STDOUT.\r\n");
}

// What a shell command printed, its last line feed dropped.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Loop devices over an image in a scratch folder, where the tests run as
// root: DEV over the image, UP over DEV, TWIN over the image too. The
// image's name holds the test's process id: a run that died before its
// teardown left devices that the next run detaches.
class LoopDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || system("losetup --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "a loop device needs root and losetup; not tested here";
        detach_where([](const std::string& behind) {
            std::smatch m;
            return std::regex_search(behind, m, std::regex("/kit-loop-([0-9]+)\\.img")) &&
                   kill(std::stoi(m[1]), 0) != 0 && errno == ESRCH;
        });
        folder = scratch_folder();
        name = "kit-loop-" + std::to_string(getpid()) + ".img";
        write_file(folder + "/" + name, contents());
        device = output_of("losetup --find --show '" + folder + "/" + name + "' 2>/dev/null");
        if (device.empty()) GTEST_SKIP() << "losetup could set up no loop device here; not tested";
        upper = output_of("losetup --find --show '" + device + "' 2>/dev/null");
        twin = output_of("losetup --find --show '" + folder + "/" + name + "' 2>/dev/null");
        if (upper.empty() || twin.empty()) GTEST_SKIP() << "losetup could set up no three loop devices here";
    }
    void TearDown() override {
        std::string image = folder + "/" + name;
        if (!device.empty()) detach_where([&](const std::string& behind) { return behind.rfind(image, 0) == 0; });
    }
    // Every loop device whose file's name passes `chosen` is detached, and
    // before it every loop device over one of those.
    template <typename Chosen>
    static void detach_where(Chosen chosen) {
        std::vector<std::pair<std::string, std::string>> loops;  // device, file behind
        std::istringstream list(output_of("losetup --list --noheadings --output NAME,BACK-FILE"));
        for (std::string line; std::getline(list, line);) {
            size_t blank = line.find(' ');
            if (blank == std::string::npos) continue;
            loops.emplace_back(line.substr(0, blank), line.substr(line.find_first_not_of(' ', blank)));
        }
        std::vector<std::string> doomed;
        for (const auto& loop : loops)
            if (chosen(loop.second)) doomed.push_back(loop.first);
        for (size_t i = 0; i < doomed.size(); ++i)
            for (const auto& loop : loops)
                if (loop.second == doomed[i] && std::find(doomed.begin(), doomed.end(), loop.first) == doomed.end())
                    doomed.push_back(loop.first);
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
            EXPECT_EQ(system(("losetup --detach " + *it).c_str()), 0) << *it;
    }
    // A whole number of sectors, which each program would change.
    static std::string contents() {
        std::string t;
        while (t.size() < 8192) t += "a       b\f  \r\n";
        return t.substr(0, 8192);
    }
    std::string folder, name, device, upper, twin;
};

// A loop device and the file behind it are one file, whichever of the two
// a run reads and whichever it writes, as are a loop over that loop and a
// second loop over the file: refused, the image unchanged.
TEST_F(LoopDevice, IsTheFileBehindIt) {
    struct Case { std::string binary, command, err; } cases[] = {
        {COLVEX_BINARY, "P DEV IMG 2>err", "colvex:  input and output are the same file 'DEV'\r\n" + SUB},
        {COLVEX_BINARY, "P IMG DEV 2>err", "colvex:  input and output are the same file 'IMG'\r\n" + SUB},
        {COLVEX_BINARY, "P DEV >> IMG 2>err", "colvex:  'DEV' is also standard output\r\n" + SUB},
        {COLVEX_BINARY, "P IMG 2> DEV > err", ""},
        {ENDRIM_BINARY, "P < IMG > DEV 2>err", "Endrim:STDIN and STDOUT are one file.\r\n"},
        {PAGEFLAT_BINARY, "P < DEV >> IMG 2>err", "pageflat: STDIN and STDOUT are one file.\r\n"},
        {COLVEX_BINARY, "P UP IMG 2>err", "colvex:  input and output are the same file 'UP'\r\n" + SUB},
        {COLVEX_BINARY, "P DEV UP 2>err", "colvex:  input and output are the same file 'DEV'\r\n" + SUB},
        {COLVEX_BINARY, "P UP o 2>> IMG > err", ""},
        {COLVEX_BINARY, "P TWIN DEV 2>err", "colvex:  input and output are the same file 'TWIN'\r\n" + SUB},
        {ENDRIM_BINARY, "P < IMG > UP 2>err", "Endrim:STDIN and STDOUT are one file.\r\n"},
        {ENDRIM_BINARY, "P < UP > DEV 2>err", "Endrim:STDIN and STDOUT are one file.\r\n"},
        {ENDRIM_BINARY, "P < TWIN > DEV 2>err", "Endrim:STDIN and STDOUT are one file.\r\n"},
        {PAGEFLAT_BINARY, "P < UP >> IMG 2>err", "pageflat: STDIN and STDOUT are one file.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        write_file(folder + "/" + name, contents());
        auto named = [&](std::string s) {
            s = std::regex_replace(s, std::regex("\\bDEV\\b"), device);
            s = std::regex_replace(s, std::regex("\\bUP\\b"), upper);
            s = std::regex_replace(s, std::regex("\\bTWIN\\b"), twin);
            return std::regex_replace(s, std::regex("\\bIMG\\b"), name);
        };
        EXPECT_EQ(shell(folder, shimmed(c.binary, named(c.command), "")), 1);
        EXPECT_EQ(read_file(folder + "/err"), named(c.err));
        EXPECT_TRUE(read_file(folder + "/" + name) == contents()) << "the image was written";
    }
}

// DOS's own buffering, as the system sees it: a disk file is read and
// written in blocks of 64 KiB, whatever the programs' requests.
TEST(Cache, DiskFilesMoveInBlocksOf64KiB) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    std::string big;
    while (big.size() < 300000) big += "a line\t of text  \r\n";
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        std::string folder = scratch_folder();
        write_file(folder + "/in", big);
        write_file(folder + "/out", "");  // there when strace looks for its name
        std::string command = std::regex_replace(p.command, std::regex("\\bP\\b"), "'" + p.binary + "'");
        ASSERT_EQ(shell(folder, "strace -qq -o trace -P in -P out -e trace=read,write " + command + " 2>err"), 0);
        std::string trace = read_file(folder + "/trace");
        std::regex call("(read|write)\\((\\d+), .*, (\\d+)\\) = (\\d+)");
        size_t reads = 0, writes = 0, written = 0;
        for (std::sregex_iterator it(trace.begin(), trace.end(), call), end; it != end; ++it) {
            const std::smatch& m = *it;
            if (m[1] == "read" && std::stoul(m[4]) > 0) {
                ++reads;
                EXPECT_EQ(m[3], "65536") << m[0];
            }
            if (m[1] == "write") {
                ++writes;
                written += std::stoul(m[4]);
                if (written < read_file(folder + "/out").size()) {
                    EXPECT_EQ(m[3], "65536") << m[0];
                }
            }
        }
        EXPECT_EQ(reads, (big.size() + 65535) / 65536);
        EXPECT_EQ(writes, (read_file(folder + "/out").size() + 65535) / 65536);
    }
}

// A device that is no terminal (/dev/null) is written in blocks, as a
// file is; a terminal takes the programs' small writes gathered (pageflat
// asks one request per byte of a device), and still shows each line before
// the program waits for input.
int writes_on_standard_output(const std::string& trace) {
    std::regex call("write\\(1, ");
    return static_cast<int>(std::distance(std::sregex_iterator(trace.begin(), trace.end(), call), std::sregex_iterator()));
}

TEST(Cache, DevicesMoveInBlocksAndTerminalsGatherWrites) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    std::string big;
    while (big.size() < 300000) big += "a line\t of text  \r\n";
    for (const Program& p : PROGRAMS) {
        if (p.command != "P < in > out") continue;
        SCOPED_TRACE(p.name);
        std::string folder = scratch_folder();
        write_file(folder + "/in", big);
        std::string binary = "'" + p.binary + "'";
        ASSERT_EQ(shell(folder, "strace -qq -o trace -e trace=write " + binary + " < in > /dev/null 2>err"), 0);
        EXPECT_LE(writes_on_standard_output(read_file(folder + "/trace")), 6);
        ASSERT_EQ(shell(folder, binary + " < in > out 2>err"), 0);
        Launch how;
        how.program = "/usr/bin/strace";
        how.arguments = {"-qq", "-o", folder + "/trace", "-e", "trace=write", p.binary};
        how.source = Source::FILE;
        how.input_path = folder + "/in";
        how.sink = Sink::TERMINAL;
        Outcome o = launch(how);
        EXPECT_EQ(o.status, 0);
        // A device gets no end-of-file marker from colvex; a file does.
        std::string right = read_file(folder + "/out");
        if (p.binary == COLVEX_BINARY) right.pop_back();
        EXPECT_TRUE(o.output == right) << o.output.size() << " bytes, not " << right.size();
        EXPECT_LE(writes_on_standard_output(read_file(folder + "/trace")), 6);
    }
}

// A line of words and runs of blanks and tabs, longer than colvex's piece
// of 299 bytes many times over, so that runs cross the pieces' edges.
std::string long_line() {
    std::string line;
    for (int i = 0; line.size() < 2000; ++i) line += "w" + std::to_string(i) + std::string(i % 11, ' ') + (i % 3 ? "" : "\t");
    return line + "\n";
}

// What a pipe shows of the text, without colvex's closing Ctrl-Z.
std::string as_a_pipe_shows(const char* binary, const std::string& typed) {
    std::string shown = run_filter(binary, typed).output;
    if (!shown.empty() && shown.back() == SUB[0]) shown.pop_back();
    return shown;
}

// With standard output on a terminal, each line shows as its LF is written,
// while the input is still open, and a line longer than a piece whole and
// as a pipe shows it; of a line whose end has not come, the pieces read
// whole. With the input typed on the same terminal (a line at a time), the
// lines written show before each read that waits for the next. (Endrim's
// manual holds its output to its 256-byte requests.)
TEST(Cache, ATerminalSeesEachLineBeforeTheProgramWaits) {
    struct Line { std::string typed, shown; };  // shown "": as a pipe shows it
    struct Case { const char* binary; std::vector<bool> typed; std::vector<Line> lines; } cases[] = {
        {PAGEFLAT_BINARY, {false, true}, {{"one\f\n", "one\r\n"}, {"two\n", "two\r\n"}, {long_line(), ""}}},
        {COLVEX_BINARY, {false, true},
         {{"one\t1\n", "one\t1\r\n"}, {"two  2\n", "two  2\r\n"}, {long_line(), ""}, {long_line(), ""}}},
        {COLVEX_BINARY, {false}, {{std::string(400, 'x'), std::string(299, 'x')}, {"\n", std::string(101, 'x') + "\r\n"}}},
    };
    for (const Case& c : cases) {
        for (bool typed : c.typed) {
            SCOPED_TRACE(std::string(c.binary) + (typed ? ", typed on its terminal" : ", from a pipe"));
            TerminalRun run(c.binary, typed);
            ASSERT_TRUE(run.started());
            for (const Line& l : c.lines) {
                std::string shown = l.shown.empty() ? as_a_pipe_shows(c.binary, l.typed) : l.shown;
                ASSERT_TRUE(run.send(l.typed));
                EXPECT_TRUE(run.receive(shown.size()) == shown) << "not as shown for " << l.typed.size() << " bytes sent";
            }
            EXPECT_EQ(run.finish(), 0);
        }
    }
}

// What a program wrote leaves before a read that would wait, so that a
// pipeline shows each block as soon as the program writes it (the
// programs' own blocks, of 256 or 512 bytes, fill first).
TEST(Cache, APipelineShowsEachBlockAtOnce) {
    for (const Program& p : PROGRAMS) {
        if (p.command != "P < in > out") continue;
        SCOPED_TRACE(p.name);
        std::string folder = scratch_folder();
        std::string command = "(printf '%01000d\\n' 0; sleep 1; touch b_sent; echo b) | '" + p.binary +
                              "' | (head -c 100 > first; if [ -e b_sent ]; then echo late; else echo early; fi > verdict; cat > /dev/null)";
        ASSERT_EQ(shell(folder, command), 0);
        EXPECT_EQ(read_file(folder + "/verdict"), "early\n");
        EXPECT_EQ(read_file(folder + "/first"), std::string(100, '0'));
    }
}

// Standard output and error on one file keep the order of the requests:
// the converted text, then the message of the read that failed after it.
TEST(Cache, OutputAndMessagesOnOneFileKeepTheirOrder) {
    struct Case { std::string binary, message; } cases[] = {
        {COLVEX_BINARY, "colvex:  could not read 'standard input'\r\n" + SUB},
        {ENDRIM_BINARY, "Endrim:can't read STDIN.\r\n"},
        {PAGEFLAT_BINARY, "pageflat: can't read STDIN.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text());
        ASSERT_EQ(shell(folder, "FAULT_READ=in:300 LD_PRELOAD='" FAULT_SHIM "' '" + c.binary + "' < in > f 2>&1"), 1);
        std::string f = read_file(folder + "/f");
        ASSERT_GT(f.size(), c.message.size() + 200);
        EXPECT_EQ(f.substr(f.size() - c.message.size()), c.message);
        EXPECT_EQ(f.find("line 0"), 0u);
    }
}

// Standard input on a disk file is left where DOS would have left it: after
// the blocks the program asked for, not after what the cache read ahead.
TEST(Cache, StandardInputIsLeftWhereDosWouldLeaveIt) {
    std::string input = "first\r\n\x1A" + std::string(1000, 'x') + "\r\n";
    struct Case { std::string binary, output; } cases[] = {
        {COLVEX_BINARY, "first\r\n" + SUB},  // one request of 512 bytes, the marker in it
        {PAGEFLAT_BINARY, "first\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary);
        std::string folder = scratch_folder();
        write_file(folder + "/f", input);
        ASSERT_EQ(shell(folder, "{ '" + c.binary + "'; cat; } < f > out"), 0);
        EXPECT_EQ(read_file(folder + "/out"), c.output + input.substr(512));
    }
}

}  // namespace
