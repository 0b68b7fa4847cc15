// The built programs under the shell's redirections, as users type them:
// onto the file being read, onto the named output, closed handles, three
// operands. Every file is compared byte for byte after the run.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "kit_cases.h"
#include "process.h"

namespace {

const std::string IN = "a\tb  \r\n\fend\r\n";
const std::string COLVEX_OUT = IN + SUB;
const std::string ENDRIM_OUT = "a\tb\r\n\fend\r\n" + SUB;
const std::string PAGEFLAT_OUT = "a\tb  \r\nend\r\n";

// A file that is not there after the run.
const std::string ABSENT = "<absent>";

struct Redirection {
    std::string program;  // COLVEX, ENDRIM or PAGEFLAT: the P of the command
    std::string command;  // run by sh in a folder holding `in` (IN) and `old` ("old")
    int status;
    std::map<std::string, std::string> after;  // every file named must hold this
};
void PrintTo(const Redirection& r, std::ostream* out) { *out << r.program << ": " << r.command; }

std::string binary(const std::string& program) {
    return program == "COLVEX" ? COLVEX_BINARY : program == "ENDRIM" ? ENDRIM_BINARY : PAGEFLAT_BINARY;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

class Redirections : public ::testing::TestWithParam<Redirection> {};

TEST_P(Redirections, LeaveEveryFileRight) {
    const Redirection& r = GetParam();
    std::string folder = scratch_folder();
    write_file(folder + "/in", IN);
    write_file(folder + "/old", "old");
    std::string command = std::regex_replace(r.command, std::regex("\\bP\\b"), "'" + binary(r.program) + "'");
    EXPECT_EQ(shell(folder, command), r.status);
    for (const auto& file : r.after) {
        std::string path = folder + "/" + file.first;
        if (file.second == ABSENT)
            EXPECT_FALSE(exists(path)) << file.first;
        else
            EXPECT_EQ(read_file(path), file.second) << file.first;
    }
}

std::string colvex_says(const std::string& message) { return "colvex:  " + message + "\r\n" + SUB; }
const std::string SAME_IN = colvex_says("'in' is also standard output");

INSTANTIATE_TEST_SUITE_P(Colvex, Redirections, ::testing::Values(
    Redirection{"COLVEX", "P in >> in 2>err", 1, {{"in", IN}, {"err", SAME_IN}}},
    Redirection{"COLVEX", "P in 1<> in 2>err", 1, {{"in", IN}, {"err", SAME_IN}}},
    Redirection{"COLVEX", "P < in >> in 2>err", 1,
                {{"in", IN}, {"err", colvex_says("'standard input' is also standard output")}}},
    Redirection{"COLVEX", "P in out >> in 2>err", 1, {{"in", IN}, {"out", ABSENT}, {"err", SAME_IN}}},
    Redirection{"COLVEX", "P in 2>> in >/dev/null", 1, {{"in", IN}}},
    Redirection{"COLVEX", "P in out > out 2>err", 1,
                {{"out", ""}, {"err", colvex_says("'out' is also standard output")}}},
    Redirection{"COLVEX", "P in out 2> out >/dev/null", 1, {{"out", ""}}},
    Redirection{"COLVEX", "P in /dev/stdout > out 2>err", 1,
                {{"out", ""}, {"err", colvex_says("'/dev/stdout' is also standard output")}}},
    // The named output and standard output on one pipe.
    Redirection{"COLVEX", "{ P in /dev/stdout 2>err; echo $? >st; } | cat > out; exit $(cat st)", 1,
                {{"out", ""}, {"err", colvex_says("'/dev/stdout' is also standard output")}}},
    Redirection{"COLVEX", "P in \"$(pwd)/in\" 2>err", 1,
                {{"in", IN}, {"err", colvex_says("input and output are the same file 'in'")}}},
    // Standard input and output on one device is no conflict.
    Redirection{"COLVEX", "P < /dev/null > /dev/null 2>err", 0, {{"err", SUB}}},
    // A name with a blank is one word: `my` is not read, `file` not replaced.
    Redirection{"COLVEX", "cp in 'my file' && cp old my && cp old file && P 'my file' > out", 0,
                {{"out", COLVEX_OUT}, {"my", "old"}, {"file", "old"}}},
    Redirection{"COLVEX", "cp in 'a b' && P 'a b' 'c d' 2>err", 0, {{"c d", COLVEX_OUT}, {"c", ABSENT}, {"d", ABSENT}}},
    // Quotes and backslashes in names reach the system as typed.
    Redirection{"COLVEX", "cp in 'a\"b' && P 'a\"b' 'c\\\"d\\' 2>err", 0, {{"c\\\"d\\", COLVEX_OUT}}},
    Redirection{"COLVEX", "cp in '\\x' && P '\\x' '' 2>err", 1,
                {{"\\x", IN}, {"err", colvex_says("could not open ''")}}},
    Redirection{"COLVEX", "P in old more 2>err", 1, {{"old", "old"}, {"more", ABSENT}, {"err", COLVEX_USAGE + SUB}}},
    Redirection{"COLVEX", "P in -i 4 2>err", 1, {{"in", IN}, {"-i", ABSENT}, {"err", COLVEX_USAGE + SUB}}},
    Redirection{"COLVEX", "P in >&- 2>err", 1, {{"in", IN}, {"err", colvex_says("could not write 'standard output'")}}},
    Redirection{"COLVEX", "P <&- > out 2>err", 1, {{"out", SUB}, {"err", colvex_says("could not read 'standard input'")}}},
    Redirection{"COLVEX", "P in out 2>err", 0, {{"in", IN}, {"out", COLVEX_OUT}, {"err", SUB}}},
    // The first word that names standard output's file is the one named.
    Redirection{"COLVEX", "P in ./in >> in 2>err", 1, {{"in", IN}, {"err", SAME_IN}}},
    // A tab in a name is part of it, as a blank is.
    Redirection{"COLVEX", "P in \"$(printf 'c\\td')\" 2>err", 0,
                {{"c\td", COLVEX_OUT}, {"c", ABSENT}, {"d", ABSENT}, {"err", SUB}}},
    // A closed standard handle reached by its name is no file at all:
    // nothing is read from it, written to it, created or emptied.
    Redirection{"COLVEX", "cp old victim && P /dev/stdin victim <&- 2>err", 1,
                {{"victim", "old"}, {"err", colvex_says("could not open input file '/dev/stdin'")}}},
    Redirection{"COLVEX", "cp old victim && P /dev/fd/0 victim <&- 2>err", 1,
                {{"victim", "old"}, {"err", colvex_says("could not open input file '/dev/fd/0'")}}},
    Redirection{"COLVEX", "cp old victim && P /proc/self/fd/0 victim <&- 2>err", 1,
                {{"victim", "old"}, {"err", colvex_says("could not open input file '/proc/self/fd/0'")}}},
    Redirection{"COLVEX", "P in /dev/stdout >&- 2>err", 1, {{"in", IN}, {"err", colvex_says("could not open '/dev/stdout'")}}},
    Redirection{"COLVEX", "P in /dev/fd/1 >&- 2>err", 1, {{"in", IN}, {"err", colvex_says("could not open '/dev/fd/1'")}}},
    Redirection{"COLVEX", "P in /dev/fd/2 2>&- > out", 1, {{"in", IN}, {"out", SUB}}},
    // Standard output and error through two openings of one file would
    // write over each other: refused, silently. One opening shared, or two
    // that both append, write one after the other.
    Redirection{"COLVEX", "P in > f 2> f", 1, {{"in", IN}, {"f", ""}}},
    Redirection{"COLVEX", "P in out > f 2> f", 1, {{"in", IN}, {"f", ""}, {"out", ABSENT}}},
    Redirection{"COLVEX", "P in > f 2>&1", 0, {{"f", COLVEX_OUT + SUB}}},
    Redirection{"COLVEX", "P in >> f 2>> f", 0, {{"f", COLVEX_OUT + SUB}}},
    Redirection{"COLVEX", "P < in >> old 2>err", 0, {{"in", IN}, {"old", "old" + COLVEX_OUT}, {"err", SUB}}}));

const std::string ENDRIM_ONE = "Endrim:STDIN and STDOUT are one file.\r\n";
INSTANTIATE_TEST_SUITE_P(Endrim, Redirections, ::testing::Values(
    Redirection{"ENDRIM", "P < in >> in 2>err", 1, {{"in", IN}, {"err", ENDRIM_ONE}}},
    Redirection{"ENDRIM", "P < in 1<> in 2>err", 1, {{"in", IN}, {"err", ENDRIM_ONE}}},
    Redirection{"ENDRIM", "P < in > out 2>err", 0, {{"in", IN}, {"out", ENDRIM_OUT}, {"err", ""}}},
    Redirection{"ENDRIM", "P < in 2> out > /dev/null", 0, {{"in", IN}, {"out", ""}}},
    Redirection{"ENDRIM", "P < in 2>> in > out", 1, {{"in", IN}, {"out", ""}}},
    Redirection{"ENDRIM", "P < in 2>> in >&-", 1, {{"in", IN}}},
    Redirection{"ENDRIM", "P < /dev/null > /dev/null 2>err", 0, {{"err", ""}}},
    Redirection{"ENDRIM", "P < in >> old 2>err", 0, {{"in", IN}, {"old", "old" + ENDRIM_OUT}, {"err", ""}}},
    Redirection{"ENDRIM", "P < in > f 2> f", 1, {{"in", IN}, {"f", ""}}},
    Redirection{"ENDRIM", "P < in > f 2>&1", 0, {{"f", ENDRIM_OUT}}},
    Redirection{"ENDRIM", "P < in >> f 2>> f", 0, {{"f", ENDRIM_OUT}}},
    Redirection{"ENDRIM", "P < in >&- 2>err", 1, {{"in", IN}, {"err", "Endrim:can't write STDOUT.\r\n"}}},
    Redirection{"ENDRIM", "P <&- > out 2>err", 1, {{"out", SUB}, {"err", "Endrim:can't read STDIN.\r\n"}}}));

const std::string PAGEFLAT_ONE = "pageflat: STDIN and STDOUT are one file.\r\n";
INSTANTIATE_TEST_SUITE_P(Pageflat, Redirections, ::testing::Values(
    Redirection{"PAGEFLAT", "P < in >> in 2>err", 1, {{"in", IN}, {"err", PAGEFLAT_ONE}}},
    Redirection{"PAGEFLAT", "P < in 1<> in 2>err", 1, {{"in", IN}, {"err", PAGEFLAT_ONE}}},
    Redirection{"PAGEFLAT", "P < in > out 2>err", 0, {{"in", IN}, {"out", PAGEFLAT_OUT}, {"err", ""}}},
    Redirection{"PAGEFLAT", "P < in 2> out > /dev/null", 0, {{"in", IN}, {"out", ""}}},
    Redirection{"PAGEFLAT", "P < in 2>> in > out", 1, {{"in", IN}, {"out", ""}}},
    Redirection{"PAGEFLAT", "P < in 2>> in > /dev/full", 1, {{"in", IN}}},
    Redirection{"PAGEFLAT", "P < /dev/null > /dev/null 2>err", 0, {{"err", ""}}},
    Redirection{"PAGEFLAT", "P < in >> old 2>err", 0, {{"in", IN}, {"old", "old" + PAGEFLAT_OUT}, {"err", ""}}},
    Redirection{"PAGEFLAT", "P < in > f 2> f", 1, {{"in", IN}, {"f", ""}}},
    Redirection{"PAGEFLAT", "P < in > f 2>&1", 0, {{"f", PAGEFLAT_OUT}}},
    Redirection{"PAGEFLAT", "P < in >> f 2>> f", 0, {{"f", PAGEFLAT_OUT}}},
    Redirection{"PAGEFLAT", "P < in >&- 2>err", 1, {{"in", IN}, {"err", "pageflat: can't write STDOUT.\r\n"}}},
    Redirection{"PAGEFLAT", "P <&- > out 2>err", 1, {{"out", ""}, {"err", "pageflat: can't read STDIN.\r\n"}}}));

// Every early exit of colvex (a bad switch, a bad value, a missing value,
// three operands, 29 words) with standard output or error on the file it
// was to read: refused before a byte of message or marker reaches it.
std::vector<Redirection> early_exits() {
    std::vector<Redirection> rows;
    for (std::string words : {"-x", "-i 99", "-i", "a b", "$(seq 29)"})
        for (std::string onto : {"< in >> in", "in 1<> in", "< in 2>> in", "in 2>> in", "-- in >> in"})
            rows.push_back(Redirection{"COLVEX", "P " + words + " " + onto, 1, {{"in", IN}}});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(ColvexEarlyExits, Redirections, ::testing::ValuesIn(early_exits()));

// The guard's verdicts together, with every program: both standard streams
// at fault at once, where the silent refusal wins and no message reaches
// the input; standard output and error through two openings of one file of
// which one appends, which would write over each other. Refused, status 1.
std::vector<Redirection> guard_combinations() {
    std::vector<Redirection> rows;
    for (std::string program : {"COLVEX", "ENDRIM", "PAGEFLAT"}) {
        std::string run = program == "COLVEX" ? "P in " : "P < in ";
        for (std::string streams : {">> in 2>> in", "1<> in 2>> in", ">> in 2>&1"})
            rows.push_back(Redirection{program, run + streams, 1, {{"in", IN}}});
        for (std::string streams : {">> f 2> f", "> f 2>> f"})
            rows.push_back(Redirection{program, run + streams, 1, {{"in", IN}, {"f", ""}}});
    }
    rows.push_back(Redirection{"COLVEX", "P < in >> in 2>> in", 1, {{"in", IN}}});
    rows.push_back(Redirection{"COLVEX", "P in out >> in 2>> in", 1, {{"in", IN}, {"out", ABSENT}}});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(GuardCombinations, Redirections, ::testing::ValuesIn(guard_combinations()));

// Standard input and output on one terminal, as a plain run at the prompt
// has them: one device, not one file, so each program runs. The input is a
// line and the end (Ctrl-D).
TEST(OneDevice, ATerminalIsNoFileToGuard) {
    for (std::string program : {"COLVEX", "ENDRIM", "PAGEFLAT"}) {
        SCOPED_TRACE(program);
        int master;
        pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string path = binary(program);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_EQ(write(master, "ab  \n\x04", 6), 6);
        std::string seen;
        char buffer[256];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(child, &status, 0);
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        EXPECT_EQ(seen.find("one file"), std::string::npos) << seen;
    }
}

// A pipe that the shell left non-blocking answers "try again" while the
// writer is slow; the backend waits for it rather than take that for a
// failed read.
TEST(NonBlocking, ASlowPipeIsWaitedFor) {
    std::string folder = scratch_folder();
    for (std::string program : {"COLVEX", "ENDRIM", "PAGEFLAT"}) {
        SCOPED_TRACE(program);
        std::string command = "(printf 'ab\\r\\n'; sleep 1; printf 'cd\\r\\n') | python3 -c '"
                              "import os, sys; os.set_blocking(0, False); os.execv(sys.argv[1], sys.argv[1:])' '" +
                              binary(program) + "' > out 2>err";
        EXPECT_EQ(shell(folder, command), 0) << read_file(folder + "/err");
        std::string out = read_file(folder + "/out");
        EXPECT_NE(out.find("cd"), std::string::npos) << out;
    }
}

bool have_strace() { return system("strace -V >/dev/null 2>&1") == 0; }

// strace fails the second write the system sees with ENOSPC and lets every
// later one through, as a disk that had room again would: the output keeps
// what went before the failure and nothing after it.
TEST(FailedWrite, OnceThenRoomAgain) {
    if (!have_strace()) GTEST_SKIP() << "no strace";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\t  \r\n";
    struct Case { std::string program, command, message; } cases[] = {
        {"COLVEX", "P in out > /dev/null", "colvex:  could not write 'out'\r\n" + SUB},
        {"ENDRIM", "P < in > out", "Endrim:can't write STDOUT.\r\n"},
        {"PAGEFLAT", "P < in > out", "pageflat: can't write STDOUT.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text);
        std::string command = std::regex_replace(c.command, std::regex("\\bP\\b"), "'" + binary(c.program) + "'");
        // The clean run gives the right output.
        ASSERT_EQ(shell(folder, command + " 2>err"), 0);
        std::string right = read_file(folder + "/out");
        ASSERT_EQ(shell(folder, "strace -qq -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=2 " +
                                    command + " 2>err"),
                  1);
        EXPECT_EQ(read_file(folder + "/err"), c.message);
        std::string out = read_file(folder + "/out");
        EXPECT_LT(out.size(), right.size());
        EXPECT_EQ(right.compare(0, out.size(), out), 0) << out.size();
    }
}

}  // namespace
