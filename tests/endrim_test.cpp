// Endrim run whole against the fake DOS.
#include <gtest/gtest.h>

#include <random>

#include "../common/run.h"
#include "fake_run.h"
#include "models.h"
#include "random_text.h"

using fake::state;


namespace {

const std::string WRITE_MESSAGE = "Endrim:can't write STDOUT.\r\n";

int run(const std::string& input) {
    fake::reset();
    state.handles[0].input = input;
    return fake::run();
}

struct Trim {
    std::string input, output;
};
void PrintTo(const Trim& c, std::ostream* out) { *out << hex(c.input.substr(0, 24)); }

class TrimTable : public ::testing::TestWithParam<Trim> {};

TEST_P(TrimTable, TrimsEachLineWhole) {
    EXPECT_EQ(run(GetParam().input), 0);
    EXPECT_EQ(hex(fake::written(1)), hex(GetParam().output + SUB));
    EXPECT_EQ(fake::written(2), "");
}

std::string x(size_t n) { return std::string(n, 'x'); }
const std::string NUL(1, '\0');

INSTANTIATE_TEST_SUITE_P(Lines, TrimTable, ::testing::Values(
    Trim{"abc   \r\n", "abc\r\n"},
    Trim{"abc\n", "abc\n"},
    Trim{"abc \t \n", "abc \t\n"},
    Trim{"abc \r \r\n", "abc\r\n"},
    Trim{"abc\r  \n", "abc\r\n"},
    Trim{"a\rb  \n", "a\rb\n"},
    Trim{"\n", "\n"},
    Trim{" \n", "\n"},
    Trim{"   \n", "\n"},
    Trim{"   \r\n", "\r\n"},
    Trim{"\r\n", "\r\n"},
    Trim{"\r \r\n", "\r\n"},
    Trim{"\t \n", "\t\n"},
    Trim{"ab" + NUL + "cd \r\n", "ab\n"},
    Trim{"abc", "abc\n"},
    Trim{"", ""},
    Trim{"abc\r\n\x1A", "abc\r\n\x1A\n"},
    Trim{x(150) + "\r\n", x(150) + "\r\n"},
    Trim{x(98) + "\r\n", x(98) + "\r\n"},
    Trim{x(99) + "\n", x(99) + "\n"},
    Trim{x(99), x(99) + "\n"},
    Trim{x(97) + "  yy\r\n", x(97) + "  yy\r\n"},
    Trim{"abc\n" + NUL, "abc\n\n"},
    Trim{x(99) + NUL + "dropped  \r\n", x(99) + "\n"},
    Trim{x(98) + "  \r" + x(3) + " \n", x(98) + "  \r" + x(3) + "\n"},
    Trim{"a" + std::string(5000, ' ') + "\r\nb" + std::string(5000, ' ') + "c\n",
         "a\r\nb" + std::string(5000, ' ') + "c\n"},
    Trim{"\xFF \n", "\xFF\n"}));

std::string alternating(size_t pairs) {
    std::string run;
    for (size_t i = 0; i < pairs; ++i) run += " \r";
    return run;
}

// The run that may end a line is held exactly up to 4096 bytes of any mix,
// and at any length while it is made of few stretches.
TEST(TrimTable, HeldRunsAreExact) {
    std::mt19937 random(4096);
    std::string mixed;
    while (mixed.size() < 4096) mixed += random() % 2 ? ' ' : '\r';
    const std::string runs[] = {
        alternating(33), alternating(200), alternating(2000), mixed,
        std::string(1000000, ' ') + "\r", std::string(5000, ' ') + alternating(20) + std::string(70000, '\r'),
    };
    for (const std::string& run_bytes : runs) {
        SCOPED_TRACE(run_bytes.size());
        // Inside a line nothing changes; ending one, the run goes and one CR stays.
        EXPECT_EQ(run("a" + run_bytes + "b\n"), 0);
        EXPECT_TRUE(fake::written(1) == "a" + run_bytes + "b\n" + SUB);
        EXPECT_EQ(run("a" + run_bytes + "\n"), 0);
        EXPECT_EQ(fake::written(1), "a\r\n" + SUB);
    }
}

// Past 4096 bytes of a run that keeps alternating, the oldest part is
// written through as if it stood inside the line; the newest 48 stretches
// are still trimmed.
TEST(TrimTable, ARunPastTheLimitIsWrittenFromItsOldestPart) {
    const std::string run_bytes = alternating(2100);
    EXPECT_EQ(run("a" + run_bytes + "b\n"), 0);
    EXPECT_TRUE(fake::written(1) == "a" + run_bytes + "b\n" + SUB);
    EXPECT_EQ(run("a" + run_bytes + "\n"), 0);
    EXPECT_EQ(hex(fake::written(1)), hex("a" + run_bytes.substr(0, run_bytes.size() - 48) + "\r\n" + SUB));
    // A run just inside the limit is exact.
    EXPECT_EQ(run("a" + alternating(2048 + 24) + "\n"), 0);
    EXPECT_EQ(fake::written(1), "a\r\n" + SUB);
}

// Random text, read in random amounts, against the rules for a whole line:
// its text ends at a NUL, its run of blanks and CRs goes, one CR comes back
// if the run held one. On a disk that fills, exactly what fitted.
TEST(TrimTable, RandomTextMatchesTheWholeLineRules) {
    TextMix mix;
    mix.nul = mix.end_marker = true;
    random_rounds_against_the_model(1987, mix, 300, WRITE_MESSAGE,
                                    [](RandomRound& round) { return endrim_model(round.input) + SUB; });
}

// ---- requests ----

std::vector<uint32_t> write_sizes() {
    std::vector<uint32_t> sizes;
    for (auto& r : fake::requests_of(fake::WRITE))
        if (r.handle == 1) sizes.push_back(r.size);
    return sizes;
}

// Lines whose ends meet the edges of the 256-byte blocks: short lines that
// cross one block or several (read in small amounts), lines of a piece and
// past it, lines of thousands of bytes, their runs of blanks and CRs (short,
// past what the pass holds in place, past 4096) split by a block's edge,
// NULs and the marker in them.
std::string block_edge_text(std::mt19937& random) {
    static const char* const ENDS[] = {"", " ", "\r", "  \r", "\r\r", " \r ", "\t ", "\r \r"};
    std::string input;
    while (input.size() < 4000) {
        size_t length;
        switch (random() % 6) {
            case 0: length = random() % 20; break;
            case 1: length = 90 + random() % 20; break;
            case 2: length = 190 + random() % 130; break;
            case 3: length = 500 + random() % 4000; break;
            default: length = 20 + random() % 60; break;
        }
        std::string run;
        switch (random() % 8) {
            case 0: run.assign(100 + random() % 200, random() % 2 ? ' ' : '\r'); break;
            case 1: run.assign(4090 + random() % 20, ' '); break;
            case 2: for (size_t k = 60 + random() % 150; k > 0; --k) run += random() % 2 ? ' ' : '\r'; break;
            default: run = ENDS[random() % 8]; break;
        }
        // The run starts a few bytes before a block's edge, in a third of the lines.
        if (random() % 3 == 0) {
            size_t to_edge = 256 - (input.size() + length) % 256;
            length += (to_edge + 256 - random() % 5) % 256;
        }
        std::string text(length, static_cast<char>('a' + random() % 26));
        for (size_t k = random() % 3; k > 0 && length > 0; --k) text[random() % length] = ' ';
        if (length > 0 && random() % 12 == 0) text[random() % length] = '\0';
        if (length > 0 && random() % 12 == 0) text[random() % length] = '\x1A';
        input += text + run;
        if (random() % 15 == 0) input += '\0';
        input += random() % 5 ? "\n" : "\r\n";
    }
    if (random() % 2) input.resize(input.size() - 1 - random() % 300);
    return input;
}

// The block pass against the line routines it stands for, on the same
// random runs: the same bytes and the same requests, in order, whatever the
// reads deliver, the output is, or a fault does. Short lines with and
// without runs put line ends and hand-overs on every edge of a block, and
// many lines in one block; the lines at the edges of blocks cross them.
TEST(Requests, TheBlockPassEqualsTheLineRoutines) {
    std::mt19937 random(2026);
    for (int round = 0; round < 1200; ++round) {
        std::string input;
        if (round % 4 == 0) {
            // In half of these rounds the lines are of a few bytes: many to a block.
            const unsigned longest = round % 8 ? 60 : 4;
            while (input.size() < 3000) {
                input.append(random() % longest, static_cast<char>('a' + random() % 26));
                if (random() % 30 == 0) input += '\0';
                static const char* const ENDS[] = {"", " ", "\r", "  \r", "\r\r", " \r ", "\t "};
                input += ENDS[random() % 7];
                input += random() % 5 ? "\r\n" : "\n";
                if (random() % 40 == 0) input.append(120 + random() % 200, 'L');
            }
        } else if (round % 4 == 1) {
            input = block_edge_text(random);
        } else {
            TextMix mix;
            mix.nul = mix.end_marker = random() % 2 == 0;
            input = random_text(random, mix);
        }
        size_t chunk = random() % 3 == 0 ? 1 + random() % 300 : 0;
        // A fault at any request of the run, the disk full at any byte.
        long fail_at = random() % 4 == 0 ? 1 + static_cast<long>(random() % (4 + input.size() / 64)) : 0;
        long room = random() % 4 == 0 ? static_cast<long>(random() % (input.size() + 1)) : -1;
        std::string why = "round " + std::to_string(round) + ", chunk " + std::to_string(chunk) + ", fail at " +
                          std::to_string(fail_at) + ", room " + std::to_string(room);
        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, [&] {
            state.handles[0].input = input;
            state.handles[0].chunk = chunk;
            state.fail_at = fail_at;
            state.disk_room = room;
        })) << why;
    }
}

// Lines of `input` bytes that leave `output` (even) bytes: "x" and a run,
// then lines of "x".
std::string lines_leaving(size_t input, size_t output) {
    std::string lines = "x" + std::string(input - output, ' ') + "\n";
    for (size_t i = 1; i < output / 2; ++i) lines += "x\n";
    return lines;
}

// The held block fills within a line and its hand-over fails: the line
// routines try an LF after a cut text, and only then; a byte of a run a
// piece held, a CR or the LF is no text. The line stands in the second
// input block, or crosses into it from its first `before` bytes.
TEST(Requests, AFailedHandOverWithinALineEqualsTheLineRoutines) {
    const std::string long_line = x(90) + std::string(20, ' ') + std::string(40, 'y') + "\r\n";
    struct Case { const char* why; std::string line; size_t at, before; } cases[] = {
        {"text", "abcdef\r\n", 2, 0},
        {"a CR after text", "abcd\r\n", 4, 0},
        {"the LF", "abc\r\n", 4, 0},
        {"the CR a run kept", "abcd  \r\n", 4, 0},
        {"a run held past a piece", long_line, 94, 0},
        {"text past a piece", long_line, 140, 0},
        {"a run held past a piece, the line crossing", long_line, 94, 50},
        {"text past a piece, the line crossing", long_line, 140, 50},
        {"the LF, the line crossing", "abc\r\n", 4, 2},
        // Lines that cross into the next block within reach of the held
        // block's end: the run a piece held is no text there either.
        {"a run held past a piece, a shorter line crossing", x(90) + std::string(20, ' ') + "yy\r\n", 94, 50},
        {"a run held at a piece's end, the line crossing", x(97) + "  y\r\n", 98, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A first block of 256 bytes whose lines leave 256 - at bytes held.
        std::string input = lines_leaving(256 - c.before, 256 - c.at);
        ASSERT_EQ(input.size(), 256 - c.before);
        input += c.line + "end\n";
        ASSERT_EQ(run(input), 0);
        long first_write = output_writes().at(0);
        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, [&] {
            state.handles[0].input = input;
            state.fail_at = first_write;
        }));
    }
}

TEST(Requests, OutputLeavesIn256ByteRequests) {
    struct Case { size_t output; std::vector<uint32_t> sizes; } cases[] = {
        {0, {1}}, {255, {256}}, {256, {256, 1}}, {600, {256, 256, 89}}, {512, {256, 256, 1}},
    };
    for (const Case& c : cases) {
        std::string input = c.output ? x(c.output - 1) + "\n" : "";
        ASSERT_EQ(run(input), 0);
        EXPECT_EQ(write_sizes(), c.sizes) << c.output;
        EXPECT_EQ(fake::written(1), input + SUB);
    }
}

TEST(Requests, InputIsReadIn256ByteRequests) {
    ASSERT_EQ(run(x(600)), 0);
    std::vector<uint32_t> asked, got;
    for (auto& r : fake::requests_of(fake::READ)) {
        asked.push_back(r.size);
        got.push_back(static_cast<uint32_t>(r.bytes.size()));
    }
    // The last line has no LF: the end is met once for it, once for the next piece.
    EXPECT_EQ(asked, (std::vector<uint32_t>{256, 256, 256, 256, 256}));
    EXPECT_EQ(got, (std::vector<uint32_t>{256, 256, 88, 0, 0}));
    // A console delivers a line a request; each is trimmed as it comes.
    fake::reset();
    state.handles[0].input = "one  \ntwo\t \n";
    state.handles[0].by_line = true;
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(fake::requests_of(fake::READ).size(), 3u);
    EXPECT_EQ(fake::written(1), "one\ntwo\t\n" + SUB);
}

// Every request of a run fails in turn: a lost byte always ends with the
// message and status 1, never inside the output.
TEST(Requests, AFailureAtEachRequest) {
    const std::string input = x(300) + "  \r\n" + x(250) + "\n   \n";
    ASSERT_EQ(run(input), 0);
    const std::string full = fake::written(1);
    const size_t total = state.requests.size();
    size_t last_write = 0;
    for (size_t i = 0; i < total; ++i)
        if (state.requests[i].service == fake::WRITE) last_write = i + 1;
    for (size_t n = 1; n <= total; ++n) {
        fake::reset();
        state.handles[0].input = input;
        state.fail_at = static_cast<long>(n);
        int status = fake::run();
        const fake::Request& failed = state.requests[n - 1];
        SCOPED_TRACE("request " + std::to_string(n));
        std::string out = fake::written(1);
        if (failed.service == fake::VERSION) {
            continue;  // a failed 30h answers as DOS 1 would
        } else if (failed.service == fake::WRITE && failed.handle == 1) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fake::written(2), WRITE_MESSAGE);
            EXPECT_LT(out.size(), full.size());
            // A failed block goes again with the marker, unless it was the last.
            bool last = n == last_write;
            EXPECT_EQ(out.empty() || out.back() == '\x1A', !last);
            // What is there is a prefix of the right output, but for the LF
            // tried after the failed line and the marker.
            std::string body = out;
            if (!body.empty() && body.back() == '\x1A') body.pop_back();
            if (!starts_with(full, body) && body.back() == '\n') body.pop_back();
            EXPECT_TRUE(starts_with(full, body)) << hex(out);
        } else if (failed.service == fake::CLOSE) {
            // An error that surfaces at close is a failed write.
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fake::written(2), WRITE_MESSAGE);
            EXPECT_EQ(out, full);
        } else if (failed.service == fake::READ) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fake::written(2), "Endrim:can't read STDIN.\r\n");
            EXPECT_EQ(full.compare(0, out.size() - 1, out, 0, out.size() - 1), 0);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out, full);
        }
    }
}

// Standard output on the input's file would feed on its own output;
// standard error there, a message would damage it (so that refusal is
// silent). Both before any byte is read or written.
TEST(Requests, StandardHandlesOnTheInputAreRefused) {
    struct Case { const char* why; void (*setup)(); std::string message; } cases[] = {
        {"output on the input", [] { state.handles[0].file = state.handles[1].file = "f"; },
         "Endrim:STDIN and STDOUT are one file.\r\n"},
        {"error on the input", [] { state.handles[0].file = state.handles[2].file = "f"; }, ""},
        {"output on the input, too little memory",
         [] {
             state.handles[0].file = state.handles[1].file = "f";
             state.memory_end = static_cast<uint16_t>(state.segment + 0x40);
         },
         "Endrim:STDIN and STDOUT are one file.\r\n"},
        {"output and error on one file, two openings",
         [] {
             state.handles[1].file = state.handles[2].file = "g";
             state.handles[2].opening = 1;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fake::reset();
        state.files["f"] = "abc  \n";
        state.handles[0].input = state.files["f"];
        c.setup();
        EXPECT_EQ(fake::run(), 1);
        EXPECT_EQ(fake::written(2), c.message);
        EXPECT_EQ(fake::written(1), "");
        EXPECT_EQ(state.files["f"], "abc  \n");
        EXPECT_TRUE(fake::requests_of(fake::READ).empty());
        EXPECT_TRUE(fake::requests_of(fake::PUT_CHAR).empty());
    }
}

// A read fails after "abc" and two blanks: the line may have gone on, so
// its held blanks are written as they were, then the marker and the
// message.
TEST(Requests, AFailedReadWritesTheHeldRunAsItWas) {
    fake::reset();
    state.handles[0].input = "abc  more";
    state.handles[0].chunk = 5;
    state.fail_at = 0;
    ASSERT_EQ(fake::run(), 0);
    long second_read = 0;
    for (size_t i = 0, r = 0; i < state.requests.size(); ++i)
        if (state.requests[i].service == fake::READ && ++r == 2) second_read = static_cast<long>(i) + 1;
    fake::reset();
    state.handles[0].input = "abc  more";
    state.handles[0].chunk = 5;
    state.fail_at = second_read;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(fake::written(1), "abc  " + SUB);
    EXPECT_EQ(fake::written(2), "Endrim:can't read STDIN.\r\n");
}

TEST(Requests, ALineFeedLostIsReported) {
    // 255 bytes, then the LF arrives as the 257th byte and its block fails.
    fake::reset();
    state.handles[0].input = x(256) + "\n";
    state.fail_at = 4;  // version, two reads, then the first write
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.requests[3].service, fake::WRITE);
    EXPECT_EQ(fake::written(2), WRITE_MESSAGE);
    EXPECT_EQ(fake::written(1), x(256) + SUB);
}

TEST(Requests, AFullDiskIsReported) {
    fake::reset();
    state.handles[0].input = x(1000) + "\n";
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.disk_room = 700;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(fake::written(2), WRITE_MESSAGE);
    EXPECT_EQ(fake::written(1).size(), 700u);
}

TEST(StartUp, AnOldDosIsRefused) {
    fake::reset();
    state.version = 0x0001;  // DOS 1.0
    state.handles[0].input = "abc\n";
    EXPECT_EQ(fake::run(), 0);
    EXPECT_TRUE(state.plain_end);
    std::string shown;
    for (auto& r : state.requests) {
        EXPECT_TRUE(r.service == fake::VERSION || r.service == fake::PUT_CHAR || r.service == fake::PLAIN_END);
        if (r.service == fake::PUT_CHAR) shown += r.bytes;
    }
    EXPECT_EQ(shown, "wrong DOS version\r\n");
    // 2.00 is enough.
    fake::reset();
    state.version = 0x0002;
    state.handles[0].input = "abc \n";
    EXPECT_EQ(fake::run(), 0);
    EXPECT_EQ(fake::written(1), "abc\n" + SUB);
}

TEST(StartUp, TooLittleMemoryIsRefused) {
    // The stack top is one paragraph below the memory's end; it must clear
    // the static data and the stack the image asks for.
    struct Case { uint16_t free_offset, paragraphs; bool enough; } cases[] = {
        {0x0600, 0x00A2, false},  // top 0x0A10, below 0x0A12
        {0x0600, 0x00A3, true},   // top 0x0A20
        {0x0600, 0x00A1, false},
        {0x0600, 0x0000, false},
        {0x1000, 0x0131, true},   // the static data and 768 bytes of stack
        {0x1000, 0x0130, false},
    };
    for (const Case& c : cases) {
        fake::reset();
        state.free_offset = c.free_offset;
        state.memory_end = static_cast<uint16_t>(state.segment + c.paragraphs);
        state.handles[0].input = "x \n";
        // A refused run did nothing: a failure, for ERRORLEVEL to see.
        EXPECT_EQ(fake::run(), c.enough ? 0 : 1) << c.paragraphs;
        std::string shown;
        for (auto& r : fake::requests_of(fake::PUT_CHAR)) shown += r.bytes;
        if (c.enough) {
            EXPECT_EQ(fake::written(1), "x\n" + SUB) << c.paragraphs;
        } else {
            EXPECT_EQ(shown, "not enough memory\r\n") << c.paragraphs;
            EXPECT_TRUE(fake::requests_of(fake::READ).empty());
            EXPECT_TRUE(fake::requests_of(fake::WRITE).empty());
        }
    }
    fake::reset();
    state.memory_end = static_cast<uint16_t>(state.segment - 5);  // below the data segment
    EXPECT_EQ(fake::run(), 1);
    EXPECT_TRUE(fake::requests_of(fake::READ).empty());
}

}  // namespace
