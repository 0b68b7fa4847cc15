// The cache under the hosted backends, over a scripted table of system
// calls: what it answers the programs when the system fails beneath it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "../dos/cache.h"

namespace {

struct Script {
    std::string written;
    long room = -1;  // bytes the file still takes; -1: no limit
    int writes = 0;
} script;

long scripted_read(uint16_t, void*, uint32_t, uint16_t*) { return 0; }

// A full disk: the request that crosses comes back short.
long scripted_write(uint16_t, const void* buffer, uint32_t size, uint16_t*) {
    ++script.writes;
    uint32_t n = size;
    if (script.room >= 0 && n > static_cast<uint32_t>(script.room)) n = static_cast<uint32_t>(script.room);
    if (script.room >= 0) script.room -= n;
    script.written.append(static_cast<const char*>(buffer), n);
    return static_cast<long>(n);
}

bool scripted_ready(uint16_t) { return true; }
void scripted_give_back(uint16_t, uint32_t) {}

const cache::System SYSTEM = {scripted_read, scripted_write, scripted_ready, scripted_give_back};

const uint16_t OUT = 1;
const uint16_t PIECE = 512;
const uint32_t BLOCK = 65536;

void start(long room) {
    script = Script();
    script.room = room;
    cache::start(&SYSTEM);
    cache::attach(OUT, cache::DISK);
}

dos::Result write_piece() {
    static const std::string piece(PIECE, 'x');
    return cache::write(OUT, piece.data(), PIECE);
}

// The write whose block could not leave answers with fewer bytes than it
// was given, so that the program stops there and reads no further; every
// later write and the close fail too, and nothing more reaches the file.
TEST(Cache, AFailedBlockSendFailsTheWriteThatMadeIt) {
    start(1000);
    for (uint32_t i = 0; i < BLOCK / PIECE; ++i) ASSERT_EQ(write_piece().ax, PIECE) << i;
    EXPECT_EQ(script.writes, 0);
    dos::Result r = write_piece();
    EXPECT_EQ(script.writes, 1);
    EXPECT_TRUE(r.carry || r.ax < PIECE);
    script.room = -1;  // room again
    EXPECT_EQ(write_piece().ax, 0);
    EXPECT_FALSE(cache::before_close(OUT));
    EXPECT_EQ(script.written.size(), 1000u);
}

// A handle that passes straight through (a console) keeps the rule: after
// its first failed write, nothing more reaches it, though it has room again.
TEST(Cache, AHandleThatFailedTakesNoMoreWrites) {
    start(0);
    cache::attach(OUT, cache::DIRECT);
    EXPECT_EQ(write_piece().ax, 0);
    script.room = -1;
    EXPECT_EQ(write_piece().ax, 0);
    EXPECT_EQ(script.writes, 1);
    EXPECT_EQ(script.written, "");
    EXPECT_FALSE(cache::before_close(OUT));
}

// What leaves only at exit is a write like any other: its failure is told.
TEST(Cache, AFailedSendAtExitIsTold) {
    start(100);
    ASSERT_EQ(write_piece().ax, PIECE);
    EXPECT_EQ(script.writes, 0);
    EXPECT_FALSE(cache::send_all());
    EXPECT_EQ(script.written.size(), 100u);
    start(-1);
    ASSERT_EQ(write_piece().ax, PIECE);
    EXPECT_TRUE(cache::send_all());
    EXPECT_EQ(script.written, std::string(PIECE, 'x'));
}

// A block that failed to leave ahead of another handle's request fails
// unseen by the program: the exit tells it, unless a later write or the
// close on that handle has said so already. A write of no bytes answered
// with no bytes says nothing.
TEST(Cache, ABlockSentForAnotherHandleFailsAtTheLatestAtExit) {
    const uint16_t ERR = 2;
    enum Later { NOTHING, NO_BYTES, A_WRITE, THE_CLOSE };
    for (Later later : {NOTHING, NO_BYTES, A_WRITE, THE_CLOSE}) {
        SCOPED_TRACE(later);
        start(100);
        cache::attach(ERR, cache::DIRECT);
        ASSERT_EQ(write_piece().ax, PIECE);
        EXPECT_EQ(cache::write(ERR, "m", 1).ax, 0);  // sends OUT's block first: short, and no room for ERR
        EXPECT_EQ(script.written.size(), 100u);
        if (later == NO_BYTES) {
            EXPECT_EQ(cache::write(OUT, "", 0).ax, 0);
        } else if (later == A_WRITE) {
            EXPECT_EQ(write_piece().ax, 0);
        } else if (later == THE_CLOSE) {
            EXPECT_FALSE(cache::before_close(OUT));
        }
        EXPECT_EQ(cache::send_all(), later == A_WRITE || later == THE_CLOSE);
    }
}

// A device takes a byte a request: the block fills to its last byte on the
// short path and leaves whole, before the byte that would pass its end.
TEST(Cache, ABlockOfSingleBytesLeavesWholeBeforeTheNext) {
    start(-1);
    std::string bytes;
    for (uint32_t i = 0; i <= BLOCK; ++i) bytes += static_cast<char>('a' + i % 23);
    for (uint32_t i = 0; i < BLOCK; ++i) ASSERT_EQ(cache::write(OUT, &bytes[i], 1).ax, 1) << i;
    EXPECT_EQ(script.writes, 0);
    EXPECT_FALSE(cache::write_at_once(OUT, &bytes[BLOCK], 1));
    ASSERT_EQ(cache::write(OUT, &bytes[BLOCK], 1).ax, 1);
    EXPECT_EQ(script.writes, 1);
    EXPECT_EQ(script.written, bytes.substr(0, BLOCK));
    EXPECT_TRUE(cache::send_all());
    EXPECT_EQ(script.written, bytes);
}

// The common request is answered at once only on the handle whose block it
// fills: not on another handle, not once the handle is closed (the request
// must meet the backend's own checks), not even for no bytes.
TEST(Cache, AWindowServesItsHandleAlone) {
    const uint16_t ERR = 2;
    start(-1);
    cache::attach(ERR, cache::DISK);
    ASSERT_EQ(write_piece().ax, PIECE);
    EXPECT_TRUE(cache::write_at_once(OUT, "y", 1));
    EXPECT_FALSE(cache::write_at_once(ERR, "m", 1));
    EXPECT_FALSE(cache::write_at_once(ERR, "", 0));
    EXPECT_TRUE(cache::before_close(OUT));
    cache::detach(OUT);
    EXPECT_FALSE(cache::write_at_once(OUT, "z", 1));
    EXPECT_FALSE(cache::write_at_once(OUT, "", 0));
    EXPECT_EQ(script.written, std::string(PIECE, 'x') + "y");
}

// A read that failed after some bytes of a request were given: the request
// has those bytes, and the next read the error, without asking again.
struct ReadScript {
    int reads = 0;
} reading;

long failing_read(uint16_t, void* buffer, uint32_t, uint16_t* error) {
    if (++reading.reads == 1) {
        memset(buffer, 'r', 100);
        return 100;
    }
    *error = 5;
    return -1;
}

TEST(Cache, AReadErrorAfterBytesGivenAnswersTheNextRead) {
    static const cache::System READING = {failing_read, scripted_write, scripted_ready, scripted_give_back};
    reading = ReadScript();
    cache::start(&READING);
    cache::attach(0, cache::DISK);
    char buffer[512];
    dos::Result first = cache::read(0, buffer, sizeof buffer);
    EXPECT_FALSE(first.carry);
    EXPECT_EQ(first.ax, 100);
    EXPECT_EQ(reading.reads, 2);
    dos::Result second = cache::read(0, buffer, sizeof buffer);
    EXPECT_TRUE(second.carry);
    EXPECT_EQ(second.ax, 5);
    EXPECT_EQ(reading.reads, 2);
}

// A disk file of 1000 bytes, which the cache reads ahead in one request.
struct FileScript {
    uint32_t at = 0;
    int reads = 0;
} file;

long file_read(uint16_t, void* buffer, uint32_t size, uint16_t*) {
    ++file.reads;
    uint32_t n = file.at + size > 1000 ? 1000 - file.at : size;
    memset(buffer, 'f', n);
    file.at += n;
    return static_cast<long>(n);
}

// 42h after buffered reads answers as DOS does: a move from the current
// position counts from the bytes the program has taken, not from what the
// cache read ahead, and every move drops what was read ahead.
TEST(Cache, AMoveAfterReadsCountsFromWhatTheProgramTook) {
    static const cache::System FILE = {file_read, scripted_write, scripted_ready, scripted_give_back};
    struct Case { uint8_t method; int32_t offset, moved; } cases[] = {
        {0, 5, 5}, {1, 0, 10 - 1000}, {1, 7, 17 - 1000}, {2, -3, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.offset));
        file = FileScript();
        cache::start(&FILE);
        cache::attach(0, cache::DISK);
        char buffer[10];
        ASSERT_EQ(cache::read(0, buffer, sizeof buffer).ax, 10);
        ASSERT_EQ(file.at, 1000u);
        int32_t offset = c.offset;
        cache::before_move(0, c.method, &offset);
        EXPECT_EQ(offset, c.moved);
        int reads = file.reads;
        cache::read(0, buffer, sizeof buffer);
        EXPECT_GT(file.reads, reads);
    }
}

}  // namespace
