// The built pageflat on files, pipes and devices.
#include <sys/wait.h>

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

// DOS's limits on what it hands a program are the backend's to keep: a
// large environment or a deep path on Linux reaches pageflat cut as DOS
// would cut it, so the run converts; and with standard error on the input,
// the guard refuses it before the start-up could write a byte there.
TEST(PageflatBinary, ALargeEnvironmentOrADeepPathIsHandedOverAsDosWould) {
    std::string folder = scratch_folder();
    std::string deep = folder + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ASSERT_EQ(system(("mkdir -p '" + deep + "' && cp '" PAGEFLAT_BINARY "' '" + deep + "/pageflat'").c_str()), 0);
    struct Start { std::string name, command; } starts[] = {
        {"an environment of 40000 bytes", "env BIG=$(head -c 40000 /dev/zero | tr '\\0' e) '" PAGEFLAT_BINARY "'"},
        {"a path of 130 characters", "'" + deep + "/pageflat'"},
    };
    const std::string in = "one\r\n\ftwo\r\n";
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        write_file(folder + "/in", in);
        int status = system(("cd '" + folder + "' && " + start.command + " < in > out 2>err").c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(folder + "/out"), "one\r\ntwo\r\n");
        EXPECT_EQ(read_file(folder + "/err"), "");
        status = system(("cd '" + folder + "' && " + start.command + " < in 2>> in").c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_file(folder + "/in"), in);
    }
}

}  // namespace
