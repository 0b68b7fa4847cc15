// pageflat run whole against the fake DOS.
#include <gtest/gtest.h>

#include <algorithm>

#include "../common/run.h"
#include "fake_run.h"
#include "models.h"
#include "random_text.h"

using fake::state;


namespace {

const std::string ABNORMAL = "Abnormal program termination\r\n";

void prepare(const std::string& input) {
    fake::reset();
    state.handles[0].input = input;
}

std::vector<uint32_t> write_sizes(uint16_t handle = 1) {
    std::vector<uint32_t> sizes;
    for (auto& r : fake::requests_of(fake::WRITE))
        if (r.handle == handle) sizes.push_back(r.size);
    return sizes;
}

bool touched_handle_1() {
    for (auto& r : state.requests)
        if (r.handle == 1 && (r.service == fake::WRITE || r.service == fake::DEVICE_INFO)) return true;
    return false;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

struct Copy {
    std::string input, output;
};
void PrintTo(const Copy& c, std::ostream* out) { *out << hex(c.input.substr(0, 24)); }

class EdgeCases : public ::testing::TestWithParam<Copy> {};

TEST_P(EdgeCases, CopyWithoutFormFeeds) {
    prepare(GetParam().input);
    EXPECT_EQ(fake::run(), 0);
    EXPECT_EQ(hex(fake::written(1)), hex(GetParam().output));
    if (GetParam().output.empty()) {
        EXPECT_FALSE(touched_handle_1());
    }
}

std::string repeat(const std::string& text, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += text;
    return s;
}

std::string plain(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Bytes, EdgeCases, ::testing::Values(
    Copy{bytes({0x41, 0x0C, 0x42, 0x0D, 0x0A}), bytes({0x41, 0x42, 0x0D, 0x0A})},
    Copy{bytes({0x4C, 0x31, 0x0D, 0x0A, 0x0C, 0x4C, 0x32, 0x0D, 0x0A}), bytes({0x4C, 0x31, 0x0D, 0x0A, 0x4C, 0x32, 0x0D, 0x0A})},
    Copy{bytes({0x0C, 0x0D, 0x0A}), bytes({0x0D, 0x0A})},
    Copy{"", ""},
    Copy{bytes({0x0C, 0x0C, 0x0C}), ""},
    Copy{bytes({0x61, 0x0D, 0x62, 0x0D, 0x0A}), bytes({0x61, 0x62, 0x0D, 0x0A})},
    Copy{bytes({0x61, 0x0A, 0x62}), bytes({0x61, 0x0D, 0x0A, 0x62})},
    Copy{bytes({0x61, 0x0D, 0x0D, 0x0A}), bytes({0x61, 0x0D, 0x0A})},
    Copy{bytes({0x61, 0x0A, 0x0D, 0x62}), bytes({0x61, 0x0D, 0x0A, 0x62})},
    Copy{bytes({0x78, 0x0D, 0x0A, 0x1A}), bytes({0x78, 0x0D, 0x0A})},
    Copy{bytes({0x61, 0x62, 0x1A, 0x63, 0x64, 0x0D, 0x0A}), bytes({0x61, 0x62})},
    Copy{plain(100) + "\x1A" + plain(899), plain(100)},
    Copy{plain(512) + "\x1A" + plain(487), plain(512)},
    Copy{bytes({0x0D, 0x0D, 0x1A}) + plain(2000), ""},
    Copy{bytes({0x0C, 0x1A}) + plain(2000), ""},
    Copy{std::string(512, '\r') + "a", "a"},
    Copy{std::string(1500, '\r') + "\x0C" + "b", "b"},
    // Lone LFs fill a block's bytes before its places: the rest of the
    // block goes a line at a time, and the marker still ends the input.
    Copy{std::string(505, '\n') + "a\fb\x1A" "cd\n", repeat("\r\n", 505) + "ab"},
    Copy{bytes({0x00, 0x1B, 0x7F, 0xFF}), bytes({0x00, 0x1B, 0x7F, 0xFF})}));

// Random text, read in random amounts, against the rules byte for byte, on
// a file (pieces of 128, or 129 ending in CR LF) and on a device; on a disk
// that fills, exactly what fitted.
TEST(EdgeCases, RandomTextMatchesTheRules) {
    TextMix mix;
    mix.nul = mix.end_marker = true;
    random_rounds_against_the_model(
        1988, mix, 600, "pageflat: can't write STDOUT.\r\n",
        [](RandomRound& round) {
            if (round.random() % 4 == 0) {
                state.handles[1].device = fake::DEVICE_CONSOLE;
                round.why = ", a device";
            }
            return pageflat_model(round.input);
        },
        [](const RandomRound& round, const std::string& expected) {
            // A block holds 512 places, an LF taking two bytes, even where an
            // LF comes with the block full: what leaves between two reads is
            // at most the two blocks that one read can fill.
            uint32_t run = 0, most = 0;
            for (const fake::Request& r : state.requests) {
                run = r.service == fake::WRITE ? run + r.size : 0;
                most = std::max(most, run);
            }
            ASSERT_LE(most, 2048u) << round.why;
            // A shorter piece only ends a block of 512 bytes (counted before
            // the CRs were put in) or the output; a full disk cuts a piece
            // anywhere.
            bool device = state.handles[1].device != fake::DEVICE_FILE;
            bool full = round.room >= 0 && static_cast<size_t>(round.room) < expected.size();
            auto writes = fake::requests_of(fake::WRITE);
            size_t blocked = 0;
            for (size_t i = 0; i < writes.size() && !full; ++i) {
                const std::string& b = writes[i].bytes;
                blocked += b.size() - static_cast<size_t>(std::count(b.begin(), b.end(), '\r'));
                if (device) {
                    ASSERT_EQ(b.size(), 1u) << round.why;
                } else if (b.size() == 129) {
                    ASSERT_EQ(b.substr(127), "\r\n") << round.why << ", request " << i;
                } else if (b.size() != 128 && i + 1 < writes.size()) {
                    ASSERT_EQ(blocked % 512, 0u) << round.why << ", request " << i << " of " << b.size();
                }
            }
        });
}

// The chunk pass against the line routines it stands for, on the same
// random runs: the same bytes and the same requests, in order, whatever the
// reads deliver, the output is, or a fault does. Text of short CR LF lines
// puts line ends on every edge of a 32-byte chunk; text built on those
// edges puts there a CR whose LF opens the next chunk, form feeds, lone CRs
// and LFs, and the marker at any place of a chunk, and runs of lone LFs
// fill a block's bytes before its places.
TEST(Requests, TheChunkPassEqualsTheLineRoutines) {
    std::mt19937 random(2029);
    for (int round = 0; round < 900; ++round) {
        std::string input;
        if (round % 3 == 0) {
            while (input.size() < 3000) {
                input.append(random() % 40, static_cast<char>('a' + random() % 26));
                if (random() % 9 == 0) input += random() % 2 ? "\f" : "\r";
                input += random() % 7 ? "\r\n" : "\n";
            }
        } else if (round % 3 == 1) {
            static const char* const edges[] = {"\r\n", "\f", "\r", "\n", "\r\r\n", "\f\r\n", "\r\f\n"};
            while (input.size() < 3000) {
                // Up to the last or the first place of a chunk, or anywhere.
                size_t place = input.size() % 32, kind = random() % 3;
                size_t fill = kind == 0 ? 31 - place : kind == 1 ? (32 - place) % 32 : random() % 40;
                input.append(fill, static_cast<char>('a' + random() % 26));
                input += edges[random() % 7];
                // Lone LFs, that fill a block's bytes before its places.
                if (random() % 60 == 0) input.append(300 + random() % 300, '\n');
            }
            if (random() % 2) input[32 * (random() % 90) + random() % 32] = '\x1A';
        } else {
            TextMix mix;
            mix.nul = mix.end_marker = random() % 2 == 0;
            input = random_text(random, mix);
        }
        size_t chunk = random() % 3 == 0 ? 1 + random() % 600 : 0;
        long fail_at = random() % 4 == 0 ? 1 + static_cast<long>(random() % 40) : 0;
        long room = random() % 4 == 0 ? static_cast<long>(random() % (input.size() + 1)) : -1;
        bool device = random() % 4 == 0;
        std::string why = "round " + std::to_string(round) + ", chunk " + std::to_string(chunk);
        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, [&] {
            state.handles[0].input = input;
            state.handles[0].chunk = chunk;
            if (device) state.handles[1].device = fake::DEVICE_CONSOLE;
            state.fail_at = fail_at;
            state.disk_room = room;
        })) << why;
    }
}

TEST(Requests, BlocksLeaveIn128BytePieces) {
    prepare(plain(600));
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(write_sizes(), (std::vector<uint32_t>{128, 128, 128, 128, 88}));
    // Nothing is written until the 513th byte is put.
    auto reads = fake::requests_of(fake::READ);
    EXPECT_EQ(reads[0].size, 512u);
    size_t first_write = 0, second_read = 0;
    for (size_t i = 0, r = 0; i < state.requests.size(); ++i) {
        if (state.requests[i].service == fake::READ && ++r == 2) second_read = i;
        if (state.requests[i].service == fake::WRITE && !first_write) first_write = i;
    }
    EXPECT_LT(second_read, first_write);
    EXPECT_EQ(fake::written(1), plain(600));

    prepare(plain(127) + "\n" + plain(10));
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(write_sizes(), (std::vector<uint32_t>{129, 10}));
    EXPECT_EQ(fake::written(1), plain(127) + "\r\n" + plain(10));
}

TEST(Requests, ADeviceGetsARequestPerByte) {
    prepare("ab\r\nc");
    state.handles[1].device = fake::DEVICE_CONSOLE;
    ASSERT_EQ(fake::run(), 0);
    std::vector<std::string> writes;
    for (auto& r : fake::requests_of(fake::WRITE)) writes.push_back(r.bytes);
    EXPECT_EQ(writes, (std::vector<std::string>{"a", "b", "\r", "\n", "c"}));
    // The top bit decides: 0x0080 alone is a file.
    prepare("ab");
    state.handles[1].device = 0x0080;
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(write_sizes(), (std::vector<uint32_t>{2}));
}

// One write fails and the disk has room again after it: nothing more goes
// to handle 1, so the output is a clean prefix, not one with a hole.
TEST(Requests, AFailedWriteEndsTheOutput) {
    const std::string input = plain(700) + "\n" + plain(900) + "\f\n";
    for (uint16_t device : {fake::DEVICE_FILE, fake::DEVICE_CONSOLE}) {
        prepare(input);
        state.handles[1].device = device;
        ASSERT_EQ(fake::run(), 0);
        std::vector<long> writes = output_writes();
        for (size_t w = 0; w < writes.size(); w += device == fake::DEVICE_FILE ? 1 : 97) {
            SCOPED_TRACE("write " + std::to_string(w + 1) + " of " + std::to_string(writes.size()));
            prepare(input);
            state.handles[1].device = device;
            state.fail_at = writes[w];
            EXPECT_EQ(fake::run(), 1);
            EXPECT_EQ(output_writes().size(), w + 1);
            EXPECT_TRUE(starts_with(pageflat_model(input), fake::written(1)));
            EXPECT_EQ(fake::written(2), "pageflat: can't write STDOUT.\r\n");
            EXPECT_EQ(fake::requests_of(fake::READ).size(), 5u);  // the input is still read to its end
        }
    }
    prepare(plain(1500));
    ASSERT_EQ(fake::run(), 0);
    long second_piece = output_writes()[1];
    prepare(plain(1500));
    state.fail_at = second_piece;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(fake::written(1), plain(1500).substr(0, 128));
}

// Standard output on the input's file would feed on its own output;
// standard error there, a message would damage it (so that refusal is
// silent), as would standard output and error writing one file through two
// openings. All before any byte is read or written, and before a start-up
// that would fail could say so.
TEST(Requests, StandardHandlesOnTheInputAreRefused) {
    struct Case { const char* why; void (*setup)(); std::string message; } cases[] = {
        {"output on the input", [] { state.handles[0].file = state.handles[1].file = "f"; },
         "pageflat: STDIN and STDOUT are one file.\r\n"},
        {"error on the input", [] { state.handles[0].file = state.handles[2].file = "f"; }, ""},
        {"error on the input, a path too long",
         [] {
             state.handles[0].file = state.handles[2].file = "f";
             state.program_path = "C:\\" + std::string(123, 'P');
         },
         ""},
        {"output and error on one file, two openings",
         [] {
             state.handles[1].file = state.handles[2].file = "g";
             state.handles[2].opening = 1;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        prepare("a\f\n");
        state.files["f"] = "a\f\n";
        c.setup();
        EXPECT_EQ(fake::run(), 1);
        EXPECT_EQ(fake::written(2), c.message);
        EXPECT_EQ(fake::written(1), "");
        EXPECT_EQ(state.files["f"], "a\f\n");
        EXPECT_TRUE(fake::requests_of(fake::READ).empty());
    }
    // One opening shared (2>&1) writes one after the other.
    prepare("a\f\n");
    state.handles[1].file = state.handles[2].file = "g";
    EXPECT_EQ(fake::run(), 0);
}

// An error that surfaces only when standard output is closed is a failed
// write, as on a network disk.
TEST(Requests, AFailedCloseIsAFailedWrite) {
    prepare("a\f\n");
    ASSERT_EQ(fake::run(), 0);
    auto closes = fake::requests_of(fake::CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, 1);
    EXPECT_EQ(state.requests.back().service, fake::EXIT);
    long close_at = 0;
    for (size_t i = 0; i < state.requests.size(); ++i)
        if (state.requests[i].service == fake::CLOSE) close_at = static_cast<long>(i + 1);
    prepare("a\f\n");
    state.fail_at = close_at;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(fake::written(1), "a\r\n");
    EXPECT_EQ(fake::written(2), "pageflat: can't write STDOUT.\r\n");
}

TEST(Requests, AFailedDeviceWriteDropsEverythingAfter) {
    prepare("abcdef\n");
    state.handles[1].device = fake::DEVICE_CONSOLE;
    // version, resize, device test on 0, read, device test on 1, then 'a', 'b', 'c'
    state.fail_at = 8;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.requests[7].service, fake::WRITE);
    EXPECT_EQ(fake::written(1), "ab");
    EXPECT_EQ(write_sizes().size(), 3u);
    EXPECT_EQ(fake::written(2), "pageflat: can't write STDOUT.\r\n");
}

TEST(Requests, AFailedReadIsReportedAfterTheFlush) {
    prepare(plain(700));
    state.handles[0].chunk = 300;
    state.fail_at = 6;  // version, resize, device test on 0, read, device test on 1, read
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.requests[5].service, fake::READ);
    EXPECT_EQ(fake::written(1), plain(300));
    EXPECT_EQ(fake::written(2), "pageflat: can't read STDIN.\r\n");
}

TEST(Requests, AFullDiskIsReported) {
    prepare(plain(3000));
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.disk_room = 1000;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(fake::written(2), "pageflat: can't write STDOUT.\r\n");
    EXPECT_EQ(fake::written(1).size(), 1000u);
}

TEST(Memory, NoRoomForABlockMeansSingleBytes) {
    prepare("ab\r\nc\x1A" "d");
    // Room for the environment copy and its table, not for a block.
    state.stack_pointer = static_cast<uint16_t>(state.free_offset + 256 + 200);
    ASSERT_EQ(fake::run(), 0);
    for (auto& r : fake::requests_of(fake::READ)) EXPECT_EQ(r.size, 1u);
    EXPECT_EQ(write_sizes(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(fake::written(1), "ab\r\nc");
}

TEST(StartUp, FailuresEndWithStatus3BeforeAnyRead) {
    struct Case { const char* why; void (*setup)(); } cases[] = {
        {"64 KB not granted", [] { state.memory_end = static_cast<uint16_t>(state.segment + 0x1000); }},
        {"memory below the segment", [] { state.memory_end = 0x0100; }},
        {"environment of 32767 bytes", [] { state.environment = "X=" + std::string(32764, 'v') + std::string(2, '\0'); }},
        {"no heap for the environment", [] { state.stack_pointer = static_cast<uint16_t>(state.free_offset + 256); }},
        {"a path of 126 characters", [] { state.program_path = "C:\\" + std::string(123, 'P'); }},
    };
    for (const Case& c : cases) {
        prepare("abc");
        c.setup();
        EXPECT_EQ(fake::run(), 3) << c.why;
        auto errors = fake::requests_of(fake::WRITE);
        ASSERT_EQ(errors.size(), 1u) << c.why;
        EXPECT_EQ(errors[0].handle, 2);
        EXPECT_EQ(errors[0].bytes, ABNORMAL);
        EXPECT_TRUE(fake::requests_of(fake::READ).empty());
    }
    // Just inside every limit.
    prepare("abc");
    state.memory_end = static_cast<uint16_t>(state.segment + 0x1001);
    state.environment = "X=" + std::string(32763, 'v') + std::string(2, '\0');
    state.program_path = "C:\\" + std::string(122, 'P');
    EXPECT_EQ(fake::run(), 0);
    EXPECT_EQ(fake::written(1), "abc");
    // DOS 2 hands over no path, so none is measured.
    prepare("abc");
    state.version = 0x0002;
    state.program_path = std::string(300, 'P');
    EXPECT_EQ(fake::run(), 0);
}

TEST(StartUp, ShrinksItsMemoryToTheDataSegment) {
    prepare("");
    ASSERT_EQ(fake::run(), 0);
    auto resizes = fake::requests_of(fake::RESIZE);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].handle, state.psp);
    EXPECT_EQ(resizes[0].size, static_cast<uint32_t>(state.segment + 0x1000 - state.psp));
}

}  // namespace

namespace {

// The heap hands out multiples of 16 bytes from a 16-byte boundary, so a
// heap of 16k bytes and one of 16k + 15 hold the same blocks: the runs are
// the same, request for request. A block that fits exactly is granted.
TEST(Memory, AnExactFitIsGranted) {
    for (uint32_t heap = 0; heap <= 2048; heap += 16) {
        SCOPED_TRACE(heap);
        std::string traces[2];
        for (uint32_t extra : {0u, 15u}) {
            prepare("ab\r\n\fc");
            state.environment = std::string("A=1\0", 4) + std::string(1, '\0');
            state.stack_pointer = static_cast<uint16_t>(state.free_offset + 256 + heap + extra);
            fake::run();
            traces[extra ? 1 : 0] = request_trace();
        }
        EXPECT_TRUE(traces[0] == traces[1]);
    }
}

}  // namespace
