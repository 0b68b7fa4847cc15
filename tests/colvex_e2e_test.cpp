// The built colvex on real files, pipes, devices and a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "process.h"
#include "texts.h"

namespace {


Outcome colvex(std::vector<std::string> arguments, const std::string& input = "", Sink sink = Sink::PIPE,
               std::string folder = "") {
    Launch how;
    how.program = COLVEX_BINARY;
    how.arguments = std::move(arguments);
    how.input = input;
    how.sink = sink;
    how.directory = folder;
    return launch(how);
}

// A named file is read to its end, whatever its size said at opening: past
// 4 GiB, and a /proc file whose size reads 0.
TEST(ColvexBinary, ReadsANamedFileToItsEnd) {
    Outcome proc = colvex({"/proc/sys/kernel/ostype"});
    EXPECT_EQ(proc.status, 0);
    EXPECT_EQ(proc.output, "Linux\r\n" + SUB);
}

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

TEST(ColvexBinary, ReadsAFilePast4GiBToItsEnd) {
#ifdef SANITIZED
    GTEST_SKIP() << "4 GiB takes minutes under the sanitizers; the plain build reads it";
#endif
    std::string folder = scratch_folder();
    std::string big = folder + "/big";
    write_file(big, "first\r\n");
    ASSERT_EQ(truncate(big.c_str(), (4LL << 30) + 16), 0);  // a hole of NULs, one line cut at each NUL
    {
        std::ofstream tail(big, std::ios::app | std::ios::binary);
        tail << "\nlast\tx\r\n";
    }
    Outcome run = colvex({"-o", "0", "big", "out"}, "", Sink::DEV_NULL, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(folder + "/out"), "first\r\nlast    x\r\n" + SUB);
    unlink(big.c_str());
}

// A Linux command line may hold far more words than 16 bits count: past
// 65536 they are still too many, not a few.
TEST(ColvexBinary, SixtyFiveThousandWordsAreTooMany) {
    std::vector<std::string> words(65536 + 3, "x");
    Outcome o = colvex(words);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "Too many arguments\n" + SUB);
}

// A word of more backslashes than 16 bits count is one word, read whole.
TEST(ColvexBinary, AWordOfTensOfThousandsOfBackslashes) {
    for (size_t n : {size_t(32768), size_t(40000)}) {
        std::string word(n, '\\');
        Outcome o = colvex({word});
        EXPECT_EQ(o.signal, 0) << n;
        EXPECT_EQ(o.status, 1) << n;
        EXPECT_EQ(o.error, "colvex:  could not open input file '" + word + "'\r\n" + SUB) << n;
    }
}

// Each argument the shell passes is quoted into the tail and split out of
// it again as it was: names of blanks, tabs, quotes and backslashes open
// and create those files and no others.
TEST(ColvexBinary, ArgumentsComeThroughTheTailAsTheyWere) {
    std::mt19937 random(27);
    const char letters[] = {'a', ' ', '\t', '"', '\\'};
    auto word = [&] {
        std::string w;
        for (size_t n = 1 + random() % 10; n > 0; --n) w += letters[random() % sizeof letters];
        return w;
    };
    for (int i = 0; i < 300; ++i) {
        std::string in = "i" + word(), out = "o" + word();
        SCOPED_TRACE("[" + in + "] [" + out + "]");
        std::string folder = scratch_folder();
        write_file(folder + "/" + in, "a\tb\r\n");
        Outcome o = colvex({"-o", "0", in, out}, "", Sink::PIPE, folder);
        ASSERT_EQ(o.status, 0) << o.error;
        EXPECT_EQ(read_file(folder + "/" + out), "a       b\r\n" + SUB);
        DIR* d = opendir(folder.c_str());
        ASSERT_NE(d, nullptr);
        int names = 0;
        while (dirent* e = readdir(d)) names += e->d_name[0] != '.';
        closedir(d);
        EXPECT_EQ(names, 2);
    }
}

TEST(ColvexBinary, ConvertsFilesAndPipes) {
    std::string folder = scratch_folder();
    write_file(folder + "/in.txt", "a\tb\r\n    x\r\n\f\t\r\n\x1A" "after");
    Outcome files = colvex({"-i", "8", "-o", "4", "in.txt", "out.txt"}, "", Sink::DEV_NULL, folder);
    EXPECT_EQ(files.status, 0);
    EXPECT_EQ(read_file(folder + "/out.txt"), "a\t\tb\r\n\tx\r\n\f\t\t\r\n" + SUB);
    EXPECT_EQ(files.error, SUB);  // standard error on a pipe is a file: it is closed with a marker

    Outcome piped = colvex({"-o", "0"}, "\tx\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.output, "        x\r\n" + SUB);  // a pipe is no device: it gets the marker
}

TEST(ColvexBinary, TheNullDeviceGetsNoMarker) {
    std::string folder = scratch_folder();
    write_file(folder + "/in.txt", "abc\r\n");
    Outcome o = colvex({"in.txt", "/dev/null"}, "", Sink::PIPE, folder);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, SUB);  // standard output, a pipe, still gets its own
    Outcome quiet = colvex({}, "abc\n", Sink::DEV_NULL);
    EXPECT_EQ(quiet.status, 0);
}

TEST(ColvexBinary, FailuresAndTheirMessages) {
    std::string folder = scratch_folder();
    write_file(folder + "/in.txt", "x\r\n");
    struct Case { std::vector<std::string> args; std::string error; } cases[] = {
        {{"missing.txt"}, "colvex:  could not open input file 'missing.txt'\r\n"},
        {{"."}, "colvex:  could not open input file '.'\r\n"},
        {{"in.txt", "."}, "colvex:  could not open '.'\r\n"},
        {{"in.txt", "no/such/folder/out"}, "colvex:  could not open 'no/such/folder/out'\r\n"},
        {{"-i", "0"}, "colvex:  invalid input file tab setting\r\n"},
    };
    for (const Case& c : cases) {
        Outcome o = colvex(c.args, "", Sink::PIPE, folder);
        EXPECT_EQ(o.status, 1) << c.args[0];
        EXPECT_EQ(o.error, c.error + SUB) << c.args[0];  // standard error is a pipe here
        EXPECT_EQ(o.output, SUB);
    }
}

TEST(ColvexBinary, RefusesToWriteOverItsInput) {
    std::string folder = scratch_folder();
    const std::string text = "keep\tme\r\n";
    write_file(folder + "/in.txt", text);
    ASSERT_EQ(link((folder + "/in.txt").c_str(), (folder + "/link.txt").c_str()), 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"in.txt", "in.txt"},
                                          {"in.txt", "./in.txt"}, {"in.txt", "link.txt"}}) {
        Outcome o = colvex(args, "", Sink::PIPE, folder);
        EXPECT_EQ(o.status, 1) << args[1];
        EXPECT_EQ(o.error, "colvex:  input and output are the same file 'in.txt'\r\n" + SUB);
        EXPECT_EQ(read_file(folder + "/in.txt"), text);
    }
}

TEST(ColvexBinary, AFullDiskFailsTheRun) {
    std::string folder = scratch_folder();
    write_file(folder + "/in.txt", std::string(5000, 'z'));
    Launch how;
    how.program = COLVEX_BINARY;
    how.arguments = {"in.txt", "out.txt"};
    how.directory = folder;
    how.sink = Sink::DEV_NULL;
    how.file_size_limit = 1000;
    Outcome o = launch(how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "colvex:  could not write 'out.txt'\r\n" + SUB);
    EXPECT_EQ(read_file(folder + "/out.txt"), std::string(1000, 'z'));

    how.arguments = {"in.txt"};
    how.sink = Sink::FILE;
    Outcome piped = launch(how);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.error, "colvex:  could not write 'standard output'\r\n" + SUB);
}

TEST(ColvexBinary, TwentyEightWordsAndNoMore) {
    std::vector<std::string> words(28, "-o4");
    EXPECT_EQ(colvex(words, "a\n").status, 0);
    words.push_back("-o4");
    Outcome o = colvex(words, "a\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "Too many arguments\n" + SUB);
    EXPECT_EQ(o.output, SUB);
}

}  // namespace
