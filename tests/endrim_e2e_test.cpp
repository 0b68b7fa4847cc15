// The built Endrim on files, pipes and devices.
#include <gtest/gtest.h>

#include "models.h"
#include "process.h"
#include "texts.h"

namespace {

Outcome endrim(const std::string& input, Source source = Source::PIPE, Sink sink = Sink::PIPE) {
    // Two stray arguments go into each run, so the expected outputs also show that they change
    // nothing.
    return run_filter(ENDRIM_BINARY, input, source, sink, {"ignored", "words"});
}


TEST(EndrimBinary, FilesAndPipes) {
    // Trailing blanks go but a tab stays, the blank line keeps its CR LF, and the unended last
    // line gains an LF.
    const std::string input = "first   \r\nsecond\t \n  \r\n\x1A tail  ";
    for (Source source : {Source::PIPE, Source::FILE})
        for (Sink sink : {Sink::PIPE, Sink::FILE}) {
            Outcome o = endrim(input, source, sink);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.output, "first\r\nsecond\t\n\r\n\x1A tail\n" + SUB);
            EXPECT_EQ(o.error, "");
        }
}

TEST(EndrimBinary, AFullDeviceIsReported) {
    // Four bytes fill no 256-byte block, so the write that fails comes at the end of the run.
    Outcome o = endrim("abc\n", Source::PIPE, Sink::DEV_FULL);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "Endrim:can't write STDOUT.\r\n");
}

TEST(EndrimBinary, AMegabyteLineWithATrailingRun) {
    std::string line;
    for (int i = 0; i < (1 << 20); ++i) line += static_cast<char>('a' + i % 26);
    std::string run;
    // CRs at 0, 700, 1400, 2100 and 2800 split the blanks; the whole run goes and one CR stays.
    for (int i = 0; i < 3000; ++i) run += i % 700 == 0 ? '\r' : ' ';
    Outcome o = endrim(line + run + "\r\nnext \n", Source::FILE);
    EXPECT_EQ(o.status, 0);
    // EXPECT_TRUE keeps a mismatch from printing the megabyte.
    EXPECT_TRUE(o.output == line + "\r\nnext\n" + SUB) << o.output.size();
}

TEST(EndrimBinary, CrAndCtrlZInEveryPosition) {
    const std::string base = "ab cd  ";
    std::string input;
    for (char special : {'\r', '\x1A'})
        for (size_t at = 0; at <= base.size(); ++at) {
            std::string line = base;
            line.insert(at, 1, special);
            input += line + "\n" + line + " \r\n";
        }
    Outcome o = endrim(input);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, endrim_model(input) + SUB);
}

}  // namespace
