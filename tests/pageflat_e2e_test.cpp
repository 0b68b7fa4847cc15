// The built pageflat on files, pipes and devices.
#include <gtest/gtest.h>

#include "process.h"

namespace {

Outcome pageflat(const std::string& input, Source source = Source::PIPE, Sink sink = Sink::PIPE) {
    return run_filter(PAGEFLAT_BINARY, input, source, sink);
}

TEST(PageflatBinary, FilesAndPipes) {
    std::string page(3000, 'p');
    const std::string input = "one\r\n\fpage " + page + "\r\n\f\r\nlast\x1A" "gone";
    for (Source source : {Source::PIPE, Source::FILE})
        for (Sink sink : {Sink::PIPE, Sink::FILE}) {
            Outcome o = pageflat(input, source, sink);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.output, "one\r\npage " + page + "\r\n\r\nlast");
            EXPECT_EQ(o.error, "");
        }
}

TEST(PageflatBinary, TheNullDeviceAndEmptyResults) {
    EXPECT_EQ(pageflat("abc\n", Source::PIPE, Sink::DEV_NULL).status, 0);
    for (const std::string input : {"", "\f\f\f", "\r\r\x1A" "abc"}) {
        Outcome o = pageflat(input, Source::FILE, Sink::FILE);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.output, "");
    }
}

TEST(PageflatBinary, AFullDiskIsReported) {
    Launch how;
    how.program = PAGEFLAT_BINARY;
    how.input = std::string(5000, 'z');
    how.sink = Sink::FILE;
    how.file_size_limit = 1000;
    Outcome o = launch(how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "pageflat: can't write STDOUT.\r\n");
    EXPECT_EQ(o.output, std::string(1000, 'z'));
}

TEST(PageflatBinary, ALargeEnvironmentFailsTheStartUp) {
    Launch how;
    how.program = PAGEFLAT_BINARY;
    how.input = "abc";
    how.environment = {"BIG=" + std::string(32800, 'e')};
    Outcome o = launch(how);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.error, "Abnormal program termination\r\n");
    EXPECT_EQ(o.error.size(), 30u);
    EXPECT_EQ(o.output, "");
    how.environment = {"SMALL=" + std::string(1000, 'e')};
    EXPECT_EQ(launch(how).output, "abc");
}

}  // namespace
