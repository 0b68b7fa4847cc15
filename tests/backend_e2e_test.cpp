// What the backend guarantees whatever a program asks, shown on the built
// programs with the system made to misbehave at the worst moment: a link
// swapped onto the input between the checks and the creation, a disk that
// fills and then has room again, an error that surfaces only at close.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "process.h"

namespace {

const std::string SUB = "\x1A";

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

int shell(const std::string& folder, const std::string& command) {
    std::string line = "cd '" + folder + "' && " + command;
    int status = system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string with(const Program& p, const std::string& faults) {
    return faults + " LD_PRELOAD='" FAULT_SHIM "' " +
           std::regex_replace(p.command, std::regex("\\bP\\b"), "'" + p.binary + "'") + " 2>err";
}

// The right output of a clean run, in a fresh folder holding `in`.
std::string right_output(const Program& p, std::string* folder) {
    *folder = scratch_folder();
    write_file(*folder + "/in", text());
    EXPECT_EQ(shell(*folder, with(p, "")), 0);
    std::string right = read_file(*folder + "/out");
    unlink((*folder + "/out").c_str());
    return right;
}

// A short write, a failed one, then room again: the output is exactly
// what fitted, the run says so, and nothing reaches the file after.
TEST(Backend, NothingFollowsAFailedWriteEvenWithRoomAgain) {
    for (const Program& p : PROGRAMS) {
        for (int room : {0, 100, 300, 700}) {
            SCOPED_TRACE(p.name + ", room " + std::to_string(room));
            std::string folder;
            std::string right = right_output(p, &folder);
            ASSERT_GT(right.size(), 700u);
            EXPECT_EQ(shell(folder, with(p, "FAULT_ROOM=out:" + std::to_string(room))), 1);
            EXPECT_EQ(read_file(folder + "/out"), right.substr(0, room));
            EXPECT_EQ(read_file(folder + "/err"), p.message);
        }
    }
}

// An error that only the close reports is a failed write: status 1 and the
// message, though every byte went out.
TEST(Backend, AFailedCloseIsAFailedWrite) {
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        std::string folder;
        std::string right = right_output(p, &folder);
        EXPECT_EQ(shell(folder, with(p, "FAULT_CLOSE=out")), 1);
        EXPECT_EQ(read_file(folder + "/out"), right);
        EXPECT_EQ(read_file(folder + "/err"), p.message);
    }
}

// The output's name is a link to another file when colvex checks it, and
// is re-pointed at the input just before the creation: the input survives.
TEST(Backend, ALinkSwappedOntoTheInputIsNotEmptied) {
    std::string folder = scratch_folder();
    write_file(folder + "/in", text());
    write_file(folder + "/other", "other");
    ASSERT_EQ(symlink("other", (folder + "/out").c_str()), 0);
    EXPECT_EQ(shell(folder, with(PROGRAMS[0], "FAULT_SWAP=out:in")), 1);
    EXPECT_EQ(read_file(folder + "/in"), text());
    EXPECT_EQ(read_file(folder + "/other"), "other");
    EXPECT_EQ(read_file(folder + "/err"), "colvex:  could not open 'out'\r\n" + SUB);
    // Re-pointed at a file the run does not have open, it is written.
    ASSERT_EQ(unlink((folder + "/out").c_str()), 0);
    ASSERT_EQ(symlink("other", (folder + "/out").c_str()), 0);
    EXPECT_EQ(shell(folder, with(PROGRAMS[0], "FAULT_SWAP=out:new")), 0);
    EXPECT_EQ(read_file(folder + "/other"), "other");
    EXPECT_EQ(read_file(folder + "/new").size(), text().size() + 1);
}

}  // namespace
