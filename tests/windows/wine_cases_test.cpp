// The Windows programs under Wine: the shared case table byte for byte,
// then what Windows adds: the same-file guard through redirection, a full
// disk, the null device, a pipe, and an import table of kernel32 alone.
// One Wine prefix for the suite, made once, so that Wine's own first-start
// lines never reach a case's standard error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "../kit_cases.h"
#include "../process.h"

namespace {

std::string prefix;
bool session = false;
std::string session_log;

std::vector<std::string> wine_environment() {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "HOME=" + prefix, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

// The architectures there are programs and a Wine for: x86-64, and i686
// where wine32 is there. `arch` is the one the next command runs.
struct Arch {
    std::string name, wine, programs;
};
std::vector<Arch> arches() {
    std::vector<Arch> all = {{"x86-64", WINE, WINDOWS_PROGRAMS}};
#if defined(WINDOWS32_PROGRAMS) && defined(WINE32)
    all.push_back({"i686", WINE32, WINDOWS32_PROGRAMS});
#endif
    return all;
}
Arch arch = arches()[0];

std::string exe(Program p) {
    return arch.programs + (p == Program::COLVEX ? "/colvex.exe" : p == Program::ENDRIM ? "/Endrim.exe" : "/pageflat.exe");
}

// A Windows program under Wine, as a shell command line.
std::string under_wine(const std::string& program, const std::string& rest) {
    std::string env;
    for (const std::string& e : wine_environment()) env += "'" + e + "' ";
    return "env -i " + env + "'" + arch.wine + "' '" + program + "' " + rest;
}
std::string under_wine(Program p, const std::string& rest) { return under_wine(exe(p), rest); }

std::string wine_command(const std::string& folder, Program p, const std::string& rest) {
    return "cd '" + folder + "' && " + under_wine(p, rest);
}

// A Linux path as Wine's Z: drive names it.
std::string on_z(const std::string& path) {
    std::string name = "Z:" + path;
    for (char& c : name) c = c == '/' ? '\\' : c;
    return name;
}

class Wine : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        prefix = scratch_folder() + "/prefix";
        std::string env;
        for (const std::string& e : wine_environment()) env += "'" + e + "' ";
        // The first start makes the prefix and says so; later ones are quiet.
        shell("env -i " + env + "'" + WINE + "' wineboot -i >/dev/null 2>&1");
        // One server and one set of Wine's own processes (services, device
        // drivers) for the whole suite. Debian's server ends with its last
        // program, so each case would start its own, and the server and
        // those processes keep the standard error of the program that
        // started them: what they say would reach that case's, and the case
        // would wait for them to end. Here they say it into a log.
        session_log = prefix + "/../wine-session.log";
        std::string log = "'" + session_log + "'";
        session = shell("env -i " + env + "'" + WINESERVER + "' -w") == 0 &&
                  shell("env -i " + env + "'" + WINESERVER + "' -p >" + log + " 2>&1") == 0 &&
                  shell("env -i " + env + "'" + WINE + "' cmd /c exit </dev/null >>" + log + " 2>&1") == 0;
    }
    void SetUp() override { ASSERT_TRUE(session) << "no Wine server for the suite: " << read_file(session_log); }
    static void TearDownTestSuite() {
        std::string env;
        for (const std::string& e : wine_environment()) env += "'" + e + "' ";
        shell("env -i " + env + "'" + WINESERVER + "' -k >/dev/null 2>&1");
    }
};

TEST_F(Wine, SharedCases) {
    std::vector<KitCase> cases = kit_cases();
    cases.insert(cases.end(), slash_cases().begin(), slash_cases().end());
    for (const KitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = scratch_folder();
        Launch how = case_launch(c, folder, WINE, {exe(c.program)});
        how.environment = wine_environment();
        expect_case_outcome(c, launch(how), folder);
    }
}

// Windows can tell that two handles are one file, so redirection onto the
// input is refused there as on Linux, and nothing is written on the file.
TEST_F(Wine, TheSameFileGuardSeesRedirection) {
    const std::string text = "a\tb  \r\n";
    struct Case { Program program; std::string rest; } cases[] = {
        {Program::COLVEX, "in >> in 2>err"},
        {Program::COLVEX, "in 1<> in 2>err"},
        {Program::COLVEX, "< in >> in 2>err"},
        {Program::COLVEX, "in 2>> in"},
        {Program::ENDRIM, "< in >> in 2>err"},
        {Program::PAGEFLAT, "< in 1<> in 2>err"},
        // Early exits, and messages onto the input, write nothing there.
        {Program::COLVEX, "-x < in >> in 2>err"},
        {Program::COLVEX, "-i 99 in 2>> in"},
        {Program::ENDRIM, "< in 2>> in > out"},
        {Program::PAGEFLAT, "< in 2>> in > out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        std::string folder = scratch_folder();
        write_file(folder + "/in", text);
        EXPECT_EQ(shell(wine_command(folder, c.program, c.rest)), 1);
        EXPECT_EQ(read_file(folder + "/in"), text);
    }
    std::string folder = scratch_folder();
    write_file(folder + "/in", text);
    EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "in out > out 2>err")), 1);
    EXPECT_EQ(read_file(folder + "/err"), "colvex:  'out' is also standard output\r\n" + SUB);
    EXPECT_EQ(read_file(folder + "/out"), "");
}

// A disk that fills: /dev/full as standard output, and a file size limit
// under which Wine's writes stop short.
TEST_F(Wine, AFullDiskIsReported) {
    std::string folder = scratch_folder();
    write_file(folder + "/in", std::string(5000, 'z') + "\r\n");
    EXPECT_EQ(shell(wine_command(folder, Program::ENDRIM, "< in > /dev/full 2>err")), 1);
    EXPECT_EQ(read_file(folder + "/err"), "Endrim:can't write STDOUT.\r\n");
    EXPECT_EQ(shell(wine_command(folder, Program::PAGEFLAT, "< in > /dev/full 2>err")), 1);
    EXPECT_EQ(read_file(folder + "/err"), "pageflat: can't write STDOUT.\r\n");
    EXPECT_EQ(shell("trap '' XFSZ; ulimit -f 2 && " + wine_command(folder, Program::COLVEX, "in out 2>err")), 1);
    EXPECT_EQ(read_file(folder + "/err"), "colvex:  could not write 'out'\r\n" + SUB);
    std::string out = read_file(folder + "/out");
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 5000u);
    EXPECT_EQ(out, std::string(out.size(), 'z'));
}

// The null device by its Windows name, and a pipe, which is no device.
TEST_F(Wine, TheNullDeviceAndAPipe) {
    std::string folder = scratch_folder();
    write_file(folder + "/in", "a\tb\r\n");
    EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "in NUL > piped.txt 2>err")), 0);
    EXPECT_EQ(read_file(folder + "/piped.txt"), SUB);
    EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "-o 0 < in 2>err | cat > piped.txt")), 0);
    EXPECT_EQ(read_file(folder + "/piped.txt"), "a       b\r\n" + SUB);
    EXPECT_EQ(shell("cd '" + folder + "' && printf 'x\\f\\n' | " + under_wine(Program::PAGEFLAT, "| cat > piped.txt")), 0);
    EXPECT_EQ(read_file(folder + "/piped.txt"), "x\r\n");
}

// A named pipe read by its name, from a server that writes its bytes,
// flushes, then disconnects or closes its end (tests/windows/pipe_server.cpp):
// every byte arrives and the run ends with status 0. The guard's look at
// the name must not connect: the server serves one client.
TEST_F(Wine, ANamedPipeIsReadToItsEnd) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "col\tumn " + std::to_string(i) + "    end  \r\n";
    for (const Arch& a : arches()) {
        arch = a;
        std::string folder = scratch_folder();
        write_file(folder + "/in.txt", text);
        ASSERT_EQ(shell(wine_command(folder, Program::COLVEX, "in.txt whole.txt")), 0);
        for (std::string end : {"disconnect", "close"}) {
            SCOPED_TRACE(a.name + ", " + end);
            unlink((folder + "/out.txt").c_str());
            std::string server = arch.programs + "/test-tools/pipe_server.exe";
            std::string rest = "srv in.txt " + end + " '" + on_z(exe(Program::COLVEX)) + "' '\\\\.\\pipe\\srv'";
            EXPECT_EQ(shell("cd '" + folder + "' && timeout -s KILL 60 " + under_wine(server, rest + " > out.txt 2>err")), 0)
                << read_file(folder + "/err");
            EXPECT_EQ(read_file(folder + "/out.txt"), read_file(folder + "/whole.txt"));
        }
    }
    arch = arches()[0];
}

// Names as a Windows user types them reach the file system exactly: a
// name the ANSI code page cannot hold is never "best-fitted" to its
// neighbour, whose file stays as it was.
TEST_F(Wine, NonAsciiNamesOpenTheirOwnFiles) {
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        write_file(folder + "/in.txt", "a\tb\r\n");
        write_file(folder + "/Out.txt", "keep");
        write_file(folder + "/Omega.txt", "neighbour");
        write_file(folder + "/Lodz.txt", "neighbour");
        write_file(folder + "/\u0141\u00f3d\u017a.txt", "x\ty\r\n");
        EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "-o 0 in.txt '\u03a9ut.txt' 2>err")), 0);
        EXPECT_EQ(read_file(folder + "/\u03a9ut.txt"), "a       b\r\n" + SUB);
        EXPECT_EQ(read_file(folder + "/Out.txt"), "keep");
        EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "'\u03a9mega.txt' o.txt 2>err")), 1);
        EXPECT_EQ(read_file(folder + "/err"), "colvex:  could not open input file '\u03a9mega.txt'\r\n" + SUB);
        EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "-o 0 '\u0141\u00f3d\u017a.txt' o.txt 2>err")), 0);
        EXPECT_EQ(read_file(folder + "/o.txt"), "x       y\r\n" + SUB);
        EXPECT_EQ(read_file(folder + "/Omega.txt"), "neighbour");
        EXPECT_EQ(read_file(folder + "/Lodz.txt"), "neighbour");
    }
    arch = arches()[0];
}

// Under cmd, a name in quotes is one word with its blanks, as Tab
// completion writes it; and a name in quotes without blanks is that name.
TEST_F(Wine, QuotedNamesUnderCmd) {
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        write_file(folder + "/file with spaces.txt", "x  y\r\n");
        write_file(folder + "/in.txt", "a\tb\r\n");
        write_file(folder + "/file", "keep");
        std::string program = "Z:" + exe(Program::COLVEX);
        for (char& c : program) c = c == '/' ? '\\' : c;
        // Inside quotes two quotes are one, as the C runtime reads them.
        write_file(folder + "/t.bat", program + " \"no\"\"such\" 2> e3.txt\r\n" + program +
                                          " -o 0 \"file with spaces.txt\" o1.txt\r\n" + program +
                                          " -o 0 \"in.txt\" o2.txt\r\n");
        std::string env;
        for (const std::string& e : wine_environment()) env += "'" + e + "' ";
        EXPECT_EQ(shell("cd '" + folder + "' && env -i " + env + "'" + arch.wine + "' cmd /c t.bat > log 2>&1"), 0);
        EXPECT_EQ(read_file(folder + "/o1.txt"), "x  y\r\n" + SUB);
        EXPECT_EQ(read_file(folder + "/o2.txt"), "a       b\r\n" + SUB);
        EXPECT_EQ(read_file(folder + "/file"), "keep");
        EXPECT_EQ(read_file(folder + "/e3.txt"), "colvex:  could not open input file 'no\"such'\r\n" + SUB);
    }
    arch = arches()[0];
}

// colvex splits its command line as the C runtime does: random lines of
// blanks, quotes and backslashes, each given under cmd to colvex and to a
// program of the C runtime (test-tools/arguments.exe), give the same word
// count (none: standard input is read; three or more: the usage text) and
// the same first word, which colvex names as the file it cannot open.
TEST_F(Wine, WordsAreSplitAsTheCRuntimeSplitsThem) {
    std::mt19937 random(25);
    const char letters[] = {'a', 'b', ' ', ' ', '"', '"', '\\'};
    std::vector<std::string> tails;
    for (int i = 0; i < 120; ++i) {
        std::string tail;
        for (size_t n = 1 + random() % 12; n > 0; --n) tail += letters[random() % sizeof letters];
        // An even number of quotes, so that cmd sees the redirections after it.
        if (std::count(tail.begin(), tail.end(), '"') % 2) tail += '"';
        tails.push_back(tail);
    }
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        std::string colvex = on_z(exe(Program::COLVEX)), words = on_z(arch.programs + "/test-tools/arguments.exe");
        std::string batch;
        for (size_t i = 0; i < tails.size(); ++i) {
            std::string n = std::to_string(i);
            // The same redirections on both lines: cmd leaves the blanks
            // between them, which a quote left open takes in.
            batch += "@" + words + " " + tails[i] + " < NUL > r" + n + ".txt 2> s" + n + ".txt\r\n";
            batch += "@" + colvex + " " + tails[i] + " < NUL > o" + n + ".txt 2> e" + n + ".txt\r\n";
        }
        write_file(folder + "/t.bat", batch);
        std::string env;
        for (const std::string& e : wine_environment()) env += "'" + e + "' ";
        shell("cd '" + folder + "' && env -i " + env + "'" + arch.wine + "' cmd /c t.bat > log 2>&1");
        for (size_t i = 0; i < tails.size(); ++i) {
            SCOPED_TRACE("[" + tails[i] + "]");
            std::string n = std::to_string(i);
            std::string listed = read_file(folder + "/r" + n + ".txt"), said = read_file(folder + "/e" + n + ".txt");
            ASSERT_FALSE(listed.empty()) << read_file(folder + "/s" + n + ".txt") << read_file(folder + "/log");
            int count = std::stoi(listed);
            if (count == 0) {
                EXPECT_EQ(said, SUB);
            } else if (count > 2) {
                EXPECT_NE(said.find("Usage:"), std::string::npos) << said;
            } else {
                size_t open = listed.find("\n[") + 2, close = listed.find("]\r\n", open);
                if (close == std::string::npos) close = listed.find("]\n", open);
                EXPECT_EQ(said, "colvex:  could not open input file '" + listed.substr(open, close - open) + "'\r\n" + SUB);
            }
        }
    }
    arch = arches()[0];
}

// A path of more than 260 characters opens, read and written.
TEST_F(Wine, PathsPast260Characters) {
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        std::string part(100, 'd'), deep = part + "/" + part + "/" + part;
        ASSERT_EQ(shell("mkdir -p '" + folder + "/" + deep + "'"), 0);
        write_file(folder + "/" + deep + "/in.txt", "a\tb\r\n");
        std::string windows = part + "\\" + part + "\\" + part;
        EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "-o 0 '" + windows + "\\in.txt' '" + windows + "\\out.txt' 2>err")), 0)
            << read_file(folder + "/err");
        EXPECT_EQ(read_file(folder + "/" + deep + "/out.txt"), "a       b\r\n" + SUB);
        // A full path that already carries \\?\ or \\.\ goes to Windows as
        // given, however long.
        for (std::string device : {"\\\\?\\", "\\\\.\\"}) {
            SCOPED_TRACE(device);
            std::string full = device + on_z(folder + "/" + deep);
            ASSERT_GE(full.size(), 248u);
            unlink((folder + "/" + deep + "/out.txt").c_str());
            EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "-o 0 '" + full + "\\in.txt' '" + full + "\\out.txt' 2>err")), 0)
                << read_file(folder + "/err");
            EXPECT_EQ(read_file(folder + "/" + deep + "/out.txt"), "a       b\r\n" + SUB);
        }
    }
    arch = arches()[0];
}

// The program under cmd, from a batch file of one line.
int under_cmd(const std::string& folder, const std::string& line) {
    write_file(folder + "/t.bat", "@" + line + "\r\n");
    std::string env;
    for (const std::string& e : wine_environment()) env += "'" + e + "' ";
    return shell("cd '" + folder + "' && env -i " + env + "'" + arch.wine + "' cmd /c t.bat > log 2>&1");
}

// A hard link of the input is the input under every name Wine gives it:
// on C:, on Z: (whose volume serial differs from C:'s), on a second drive
// letter of the input's folder, redirected by cmd or by a Unix shell, or
// handed over by a launcher that shares standard input for reading and
// writing and opens standard output for appending. Each run is refused
// and the input keeps its bytes.
TEST_F(Wine, HardLinksOfTheInputAreRefusedInEveryForm) {
    const std::string text = "a\tb  \r\n";
    std::string c_folder = prefix + "/drive_c/links";
    ASSERT_EQ(shell("mkdir -p '" + c_folder + "' && ln -sfn '" + c_folder + "' '" + prefix + "/dosdevices/y:'"), 0);
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        std::string link = on_z(folder + "/link.txt");
        std::string colvex = on_z(exe(Program::COLVEX)), endrim = on_z(exe(Program::ENDRIM)),
                    pageflat = on_z(exe(Program::PAGEFLAT)), launcher = arch.programs + "/test-tools/launcher.exe";
        struct Case { std::string how; std::function<int()> run; } cases[] = {
            {"C: and Z:", [&] { return shell(wine_command(folder, Program::COLVEX, "'C:\\links\\in.txt' '" + link + "' 2>err")); }},
            {"C: and Y:", [&] { return shell(wine_command(folder, Program::COLVEX, "'C:\\links\\in.txt' 'Y:\\in.txt' 2>err")); }},
            {"Y: and Z:", [&] { return shell(wine_command(folder, Program::COLVEX, "'Y:\\in.txt' '" + link + "' 2>err")); }},
            {"cmd >>", [&] { return under_cmd(folder, colvex + " C:\\links\\in.txt >> " + link); }},
            // (cmd itself refuses `< in >> link`: a sharing violation.)
            {"cmd 2>>", [&] { return under_cmd(folder, colvex + " Y:\\in.txt out.txt 2>> " + link); }},
            {"shell < >>", [&] { return shell(wine_command(folder, Program::ENDRIM, "< '" + c_folder + "/in.txt' >> link.txt 2>err")); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.how);
            write_file(c_folder + "/in.txt", text);
            ASSERT_EQ(shell("ln -f '" + c_folder + "/in.txt' '" + folder + "/link.txt'"), 0);
            EXPECT_EQ(c.run(), 1);
            EXPECT_EQ(read_file(c_folder + "/in.txt"), text);
        }
        for (const std::string& program : {colvex, endrim, pageflat}) {
            SCOPED_TRACE("launcher " + program);
            write_file(c_folder + "/in.txt", text);
            ASSERT_EQ(shell("ln -f '" + c_folder + "/in.txt' '" + folder + "/link.txt'"), 0);
            EXPECT_EQ(shell("cd '" + folder + "' && timeout -s KILL 60 " +
                            under_wine(launcher, "'C:\\links\\in.txt' '" + link + "' '" + program + "' 2>err")),
                      1);
            EXPECT_EQ(read_file(c_folder + "/in.txt"), text);
        }
    }
    arch = arches()[0];
    shell("rm -f '" + prefix + "/dosdevices/y:'");
}

// Two tmpfs drives, whose first files share an inode number (Wine's file
// ID) and which Wine gives serials of their drive letters, or 0 through a
// Unix shell's redirection: two files, not one, named or redirected; one
// file named twice is still refused. Mounting needs root.
TEST_F(Wine, TwoFilesThatShareAnInodeOnTwoDrivesAreTwoFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting two tmpfs needs root";
    std::string folder = scratch_folder();
    std::string f = folder + "/f", g = folder + "/g";
    ASSERT_EQ(shell("mkdir -p '" + f + "' '" + g + "' && mount -t tmpfs none '" + f + "' && mount -t tmpfs none '" + g + "'"), 0);
    std::string devices = prefix + "/dosdevices";
    ASSERT_EQ(shell("ln -sfn '" + f + "' '" + devices + "/f:' && ln -sfn '" + g + "' '" + devices + "/g:'"), 0);
    const std::string text = "a\tb\r\n";
    write_file(f + "/a.txt", text);
    write_file(g + "/b.txt", "other text");
    EXPECT_EQ(shell("test $(stat -c %i '" + f + "/a.txt') = $(stat -c %i '" + g + "/b.txt')"), 0)
        << "the inode numbers differ: the case is not shown";
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        struct Case { Program program; std::string rest, out; } cases[] = {
            {Program::COLVEX, "-o 0 'F:\\a.txt' 'G:\\b.txt' 2>err", "a       b\r\n" + SUB},
            {Program::COLVEX, "-o 0 < '" + f + "/a.txt' > '" + g + "/b.txt' 2>err", "a       b\r\n" + SUB},
            {Program::ENDRIM, "< '" + f + "/a.txt' > '" + g + "/b.txt' 2>err", text + SUB},
            {Program::PAGEFLAT, "< '" + f + "/a.txt' > '" + g + "/b.txt' 2>err", text},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rest);
            write_file(g + "/b.txt", "other text");
            EXPECT_EQ(shell(wine_command(folder, c.program, c.rest)), 0) << read_file(folder + "/err");
            EXPECT_EQ(read_file(g + "/b.txt"), c.out);
        }
        EXPECT_EQ(shell(wine_command(folder, Program::COLVEX, "'F:\\a.txt' 'F:\\a.txt' 2>err")), 1);
        EXPECT_EQ(shell(wine_command(folder, Program::ENDRIM, "< '" + f + "/a.txt' >> '" + f + "/a.txt' 2>err")), 1);
        EXPECT_EQ(read_file(f + "/a.txt"), text);
    }
    arch = arches()[0];
    shell("rm -f '" + devices + "/f:' '" + devices + "/g:'; umount '" + f + "' '" + g + "'");
}

// ---- Every way out of a run, on Windows (the data-safety block) ----

// Standard output and error through two openings of one file would write
// over each other: refused silently, on both architectures. One opening
// shared (2>&1), which Wine hands over as two objects on one position,
// writes one after the other.
TEST_F(Wine, StandardOutputAndErrorThroughTwoOpeningsAreRefused) {
    struct Case { Program program; std::string rest; int status; std::string f; } cases[] = {
        {Program::COLVEX, "in > f 2> f", 1, ""},
        {Program::ENDRIM, "< in > f 2> f", 1, ""},
        {Program::PAGEFLAT, "< in > f 2> f", 1, ""},
        {Program::COLVEX, "in > f 2>&1", 0, "a\tb  \r\n" + SUB + SUB},
        {Program::ENDRIM, "< in > f 2>&1", 0, "a\tb\r\n" + SUB},
        {Program::PAGEFLAT, "< in > f 2>&1", 0, "a\tb  \r\n"},
    };
    for (const Arch& a : arches()) {
        arch = a;
        for (const Case& c : cases) {
            SCOPED_TRACE(a.name + ": " + c.rest);
            std::string folder = scratch_folder();
            write_file(folder + "/in", "a\tb  \r\n");
            EXPECT_EQ(shell(wine_command(folder, c.program, c.rest)), c.status);
            EXPECT_EQ(read_file(folder + "/f"), c.f);
        }
    }
    arch = arches()[0];
}

// Help and the version are output like any other: lost, they fail the run.
TEST_F(Wine, HelpAndVersionToAFullDiskFail) {
    std::string folder = scratch_folder();
    for (Program p : {Program::COLVEX, Program::ENDRIM, Program::PAGEFLAT})
        for (std::string word : {"--help", "--version", "/?"}) {
            SCOPED_TRACE(word);
            EXPECT_EQ(shell(wine_command(folder, p, word + " > /dev/full 2>err")), 1);
            EXPECT_NE(read_file(folder + "/err"), "");
        }
}

// The environment and the program's path reach pageflat as DOS would hand
// them over: a large environment cut at a whole variable, a deep install
// path by the program's name. The run converts; and with standard error on
// its input, the guard refuses it before the start-up could write there.
TEST_F(Wine, ALargeEnvironmentOrADeepPathIsHandedOverAsDosWould) {
    std::string folder = scratch_folder();
    std::string deep = folder + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ASSERT_EQ(shell("mkdir -p '" + deep + "' && cp '" + exe(Program::PAGEFLAT) + "' '" + deep + "/pageflat.exe'"), 0);
    std::string env;
    for (const std::string& e : wine_environment()) env += "'" + e + "' ";
    std::string wine = "env -i " + env + "'" + arch.wine + "' ";
    struct Start { std::string name, command; } starts[] = {
        {"an environment of 40000 bytes",
         "env -i " + env + "BIG=$(head -c 40000 /dev/zero | tr '\\0' e) '" + arch.wine + "' '" + exe(Program::PAGEFLAT) + "'"},
        {"a path of 130 characters", wine + "'" + deep + "/pageflat.exe'"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        write_file(folder + "/in", "one\r\n\ftwo\r\n");
        EXPECT_EQ(shell("cd '" + folder + "' && " + start.command + " < in > out 2>err"), 0);
        EXPECT_EQ(read_file(folder + "/out"), "one\r\ntwo\r\n");
        EXPECT_EQ(read_file(folder + "/err"), "");
        EXPECT_EQ(shell("cd '" + folder + "' && " + start.command + " < in 2>> in"), 1);
        EXPECT_EQ(read_file(folder + "/in"), "one\r\n\ftwo\r\n");
    }
}

// ---- end of the data-safety block ----

// On a console (Wine's, on a terminal), UTF-8 text shows by its characters
// even where a character is cut by the end of one write and finished by the
// next: never as the code page's two or three signs ("╬⌐" for Ω). Wine
// redraws what it shows, so the test counts at least, never exactly.
TEST_F(Wine, ConsoleTextShowsWholeCharactersAcrossWrites) {
    const std::string omega = "\u03a9", cut_sign = "\u256c";
    std::string line;
    for (int i = 0; i < 1007; ++i) line += omega;
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        write_file(folder + "/in.txt", line + "\n" + line + "\n" + line + "\n");
        struct Case { Program program; std::string rest; size_t shown; } cases[] = {
            {Program::PAGEFLAT, "< in.txt", 3 * 1007},
            {Program::COLVEX, "< in.txt", 3 * 1007},
            {Program::ENDRIM, "< in.txt", 3 * 1007},
            {Program::COLVEX, "'" + line + line + "'", 2 * 1007},  // the message names it
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(exe(c.program) + " " + c.rest.substr(0, 10));
            std::string command = under_wine(c.program, c.rest);
            ASSERT_EQ(shell("cd '" + folder + "' && timeout -s KILL 60 script -qfec \"$(cat <<'EOF'\n" + command +
                            "\nEOF\n)\" /dev/null > shown 2>&1 < /dev/null"),
                      c.program == Program::COLVEX && c.rest[0] == '\'' ? 1 : 0);
            std::string shown = read_file(folder + "/shown");
            EXPECT_GE(count(shown, omega), c.shown);
            EXPECT_EQ(count(shown, cut_sign), 0u);
        }
    }
    arch = arches()[0];
}

// The programs built with the fault harness (tests/windows/fault_kernel32.cpp
// between the backend and kernel32), under Wine with one fault set.
std::string with_fault(Program p, const std::string& fault, const std::string& rest) {
    std::string program = arch.programs + "/test-tools/faults" + exe(p).substr(arch.programs.size());
    std::string env;
    for (const std::string& e : wine_environment()) env += "'" + e + "' ";
    return "env -i " + env + "'" + fault + "' '" + arch.wine + "' '" + program + "' " + rest;
}

// The backend's guarantees where only Wine's own answers tell: a name that
// comes to lead to the input between the check and the creation (a hard
// link, whose identity Wine makes up) is refused, not emptied; so is a
// link under another drive letter where a file's record cannot be asked.
// (A disk that fills, a close that fails and each error code of kernel32
// are the fault harness's cases, tests/harness_test.cpp, on Linux.)
TEST_F(Wine, TheBackendHoldsItsGuaranteesWhenKernel32Fails) {
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "col\tumn " + std::to_string(i) + "    end  \r\n";
    for (const Arch& a : arches()) {
        SCOPED_TRACE(a.name);
        arch = a;
        std::string folder = scratch_folder();
        write_file(folder + "/in.txt", text);
        EXPECT_EQ(shell("cd '" + folder + "' && " + with_fault(Program::COLVEX, "FAULT_SWAP=out.txt:in.txt", "in.txt out.txt 2>err")), 1);
        EXPECT_EQ(read_file(folder + "/in.txt"), text);
        EXPECT_EQ(read_file(folder + "/err"), "colvex:  could not open 'out.txt'\r\n" + SUB);

        ASSERT_EQ(shell(wine_command(folder, Program::COLVEX, "in.txt whole.txt")), 0);

        // Where a file's record cannot be asked, two files still run, and
        // a hard link under another drive letter, which only the record
        // would tell, is refused as a doubt.
        unlink((folder + "/out.txt").c_str());
        EXPECT_EQ(shell("cd '" + folder + "' && " + with_fault(Program::COLVEX, "FAULT_NO_RECORD=1", "in.txt out.txt 2>err")), 0);
        EXPECT_EQ(read_file(folder + "/out.txt"), read_file(folder + "/whole.txt"));
        std::string c_folder = prefix + "/drive_c/records";
        ASSERT_EQ(shell("mkdir -p '" + c_folder + "' && ln -f '" + folder + "/in.txt' '" + c_folder + "/link.txt'"), 0);
        EXPECT_EQ(shell("cd '" + folder + "' && " + with_fault(Program::COLVEX, "FAULT_NO_RECORD=1", "in.txt 'C:\\records\\link.txt' 2>err")), 1);
        EXPECT_EQ(read_file(folder + "/in.txt"), text);
        unlink((c_folder + "/link.txt").c_str());
    }
    arch = arches()[0];
}

// The 32-bit programs, where they were built and wine32 is there: the
// shared cases byte for byte.
TEST_F(Wine, SharedCasesOn32BitWindows) {
#if defined(WINDOWS32_PROGRAMS) && defined(WINE32)
    std::vector<KitCase> cases = kit_cases();
    cases.insert(cases.end(), slash_cases().begin(), slash_cases().end());
    for (const KitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = scratch_folder();
        std::string program = std::string(WINDOWS32_PROGRAMS) + (c.program == Program::COLVEX   ? "/colvex.exe"
                                                                 : c.program == Program::ENDRIM ? "/Endrim.exe"
                                                                                                : "/pageflat.exe");
        Launch how = case_launch(c, folder, WINE32, {program});
        how.environment = wine_environment();
        expect_case_outcome(c, launch(how), folder);
    }
#else
    GTEST_SKIP() << "no 32-bit programs or no wine32";
#endif
}

// What Windows reads from the file before the program runs: its version
// resource and its manifest, and a subsystem version its imports keep.
TEST(WindowsPrograms, CarryAVersionAndAManifest) {
    for (Program p : {Program::COLVEX, Program::ENDRIM, Program::PAGEFLAT}) {
        SCOPED_TRACE(exe(p));
        std::string bytes = read_file(exe(p));
        for (const char* text : {"asInvoker", "longPathAware", "e2011457-1546-43c5-a5fe-008deee3d3f0"})
            EXPECT_NE(bytes.find(text), std::string::npos) << text;
        auto utf16 = [](const std::string& ascii) {
            std::string out;
            for (char c : ascii) out += std::string(1, c) + '\0';
            return out;
        };
        for (std::string text : {std::string("FileVersion"), std::string(KIT_VERSION), std::string("MIT licence")})
            EXPECT_NE(bytes.find(utf16(text)), std::string::npos) << text;
        std::string folder = scratch_folder();
        ASSERT_EQ(shell(std::string(OBJDUMP) + " -p '" + exe(p) + "' | grep -E 'Major|Minor' > " + folder + "/versions"), 0);
        std::string versions = read_file(folder + "/versions");
        EXPECT_NE(versions.find("MajorSubsystemVersion\t6"), std::string::npos) << versions;
    }
}

// The Windows download, per architecture: the three programs, README.TXT,
// the manuals and LICENSE.TXT in CR LF lines.
TEST(WindowsPrograms, ThePackageHoldsTheProgramsInDosLines) {
    for (const std::string& zip : tail_words(WINDOWS_PACKAGES_TEXT)) {
        SCOPED_TRACE(zip);
        std::string folder = scratch_folder();
        ASSERT_EQ(shell("cd '" + folder + "' && unzip -Z1 '" + zip + "' > list && unzip -q '" + zip + "'"), 0);
        EXPECT_EQ(read_file(folder + "/list"), "COLVEX.TXT\nENDRIM.TXT\nEndrim.exe\nLICENSE.TXT\nPAGEFLAT.TXT\nREADME.TXT\ncolvex.exe\n"
                                              "pageflat.exe\n");
        std::string readme = read_file(folder + "/README.TXT");
        EXPECT_NE(readme.find("\r\n"), std::string::npos);
        EXPECT_EQ(readme.find("\n"), readme.find("\r\n") + 1);
    }
}

// A second build of the same source, made later in another folder, gives
// the same programs and the same zips, byte for byte: no link time, no
// checksum over one, no path of the build in them.
TEST(WindowsPrograms, TwoBuildsGiveTheSameBytes) {
    std::string folder = scratch_folder();
    std::string target = tail_words(WINDOWS_PACKAGES_TEXT).empty() ? "all" : "windows-package";
    ASSERT_EQ(shell("sleep 2 && cmake -S '" KIT_SOURCE_DIR "' -B '" + folder + "/build' -DKIT_WINDOWS=ON -DKIT_TESTS=OFF "
                    "-DKIT_DOS=OFF -DKIT_BENCH=OFF > '" + folder + "/log' 2>&1 && cmake --build '" + folder +
                    "/build' -j4 --target " + target + " >> '" + folder + "/log' 2>&1"),
              0)
        << read_file(folder + "/log");
    std::string again = folder + "/build/dos/windows";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* name : {"/colvex.exe", "/Endrim.exe", "/pageflat.exe"}) {
        pairs.push_back({std::string(WINDOWS_PROGRAMS) + name, again + name});
#if defined(WINDOWS32_PROGRAMS)
        pairs.push_back({std::string(WINDOWS32_PROGRAMS) + name, again + "/i686" + name});
#endif
    }
    for (const std::string& zip : tail_words(WINDOWS_PACKAGES_TEXT))
        pairs.push_back({zip, again + zip.substr(zip.rfind('/'))});
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.first);
        std::string first = read_file(pair.first), second = read_file(pair.second);
        ASSERT_GT(first.size(), 0u);
        EXPECT_TRUE(first == second) << "the two builds differ";
    }
}

TEST(WindowsPrograms, ImportKernel32Alone) {
    for (Program p : {Program::COLVEX, Program::ENDRIM, Program::PAGEFLAT}) {
        std::string folder = scratch_folder();
        ASSERT_EQ(shell(std::string(OBJDUMP) + " -p '" + exe(p) + "' | grep 'DLL Name' > " + folder + "/dlls"), 0);
        EXPECT_EQ(read_file(folder + "/dlls"), "\tDLL Name: KERNEL32.dll\n") << exe(p);
    }
}

}  // namespace
