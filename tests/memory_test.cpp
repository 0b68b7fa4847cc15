// The wide memory routines against plain loops: every length to past two
// 16-byte stretches, at every alignment of source and destination, the
// byte sought at each place or only past the end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" {
// C linkage carries no parameter types, so these declarations must be kept equal to the
// definitions by hand: a mismatch would still link.
void* kit_memcpy(void* to, const void* from, size_t n);
void* kit_memmove(void* to, const void* from, size_t n);
void* kit_memset(void* to, int value, size_t n);
void* kit_memchr(const void* where, int value, size_t n);
int kit_memcmp(const void* a, const void* b, size_t n);
size_t kit_strlen(const char* text);
}

namespace {

// ROOM comes to 128. The furthest stretch any test hands over starts at offset 31 and runs 80
// bytes, to 111, so bytes remain behind it where a store that runs over would show.
const size_t LONGEST = 80, ALIGNMENTS = 16, ROOM = LONGEST + 2 * ALIGNMENTS + 16;

// Bytes run from 1 to 255 and are never 0, so the only NUL in a buffer is one a test puts there.
std::vector<uint8_t> noise(std::mt19937& random, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(1 + random() % 255);
    return v;
}

TEST(WideMemory, CopiesAndFillsTouchTheirBytesOnly) {
    std::mt19937 random(29);
    for (size_t n = 0; n <= LONGEST; ++n)
        for (size_t from = 0; from < ALIGNMENTS; ++from)
            for (size_t to = 0; to < ALIGNMENTS; ++to) {
                // `right` is the whole buffer as it must end up, not just the copied stretch, so a
                // byte changed before `to` or after `to + n` fails the comparison too.
                std::vector<uint8_t> source = noise(random, ROOM), target = noise(random, ROOM), right = target;
                for (size_t i = 0; i < n; ++i) right[to + i] = source[from + i];
                ASSERT_EQ(kit_memcpy(target.data() + to, source.data() + from, n), target.data() + to);
                ASSERT_EQ(target, right) << "memcpy of " << n << " from +" << from << " to +" << to;
                for (size_t i = 0; i < n; ++i) right[to + i] = 0xA5;
                kit_memset(target.data() + to, 0xA5, n);
                ASSERT_EQ(target, right) << "memset of " << n << " at +" << to;
            }
}

TEST(WideMemory, OverlappingMovesReadEachByteBeforeItIsWritten) {
    std::mt19937 random(30);
    for (size_t n = 0; n <= LONGEST; ++n)
        for (size_t from = 0; from < 2 * ALIGNMENTS; ++from)
            for (size_t to = 0; to < 2 * ALIGNMENTS; ++to) {
                std::vector<uint8_t> bytes = noise(random, ROOM), right = bytes;
                // The source stretch is set aside first, so the expected result does not depend on
                // the direction of copying. With n 20, from 0 and to 4, a plain forward loop in
                // place would repeat the first four bytes.
                std::vector<uint8_t> moved(bytes.begin() + from, bytes.begin() + from + n);
                for (size_t i = 0; i < n; ++i) right[to + i] = moved[i];
                kit_memmove(bytes.data() + to, bytes.data() + from, n);
                ASSERT_EQ(bytes, right) << "memmove of " << n << " from +" << from << " to +" << to;
            }
}

TEST(WideMemory, SearchesFindTheFirstByteInsideTheirLength) {
    std::mt19937 random(31);
    for (size_t n = 0; n <= LONGEST; ++n)
        for (size_t at = 0; at < ALIGNMENTS; ++at)
            for (size_t place = 0; place <= n + 16 && place < LONGEST + 16; ++place) {
                std::vector<uint8_t> bytes = noise(random, ROOM);
                // Chance matches are taken out, leaving the sought byte only where it is planted
                // below.
                for (auto& b : bytes)
                    if (b == 0x0A) b = 0x0B;
                if (at > 0) bytes[at - 1] = 0x0A;  // before the start: never found
                bytes[at + place] = 0x0A;
                // A second match right behind the first, when it still lies inside the length,
                // catches a search that returns a later one.
                if (place + 1 < n) bytes[at + place + 1] = 0x0A;
                const uint8_t* found = static_cast<const uint8_t*>(kit_memchr(bytes.data() + at, 0x0A, n));
                ASSERT_EQ(found, place < n ? bytes.data() + at + place : nullptr)
                    << "memchr of " << n << " at +" << at << ", the byte at " << place;
                // strlen: the NUL at `place`.
                std::vector<uint8_t> text = bytes;
                for (auto& b : text)
                    if (b == 0x0A) b = 1;
                text[at + place] = 0;
                ASSERT_EQ(kit_strlen(reinterpret_cast<const char*>(text.data() + at)), place) << "strlen at +" << at;
            }
}

TEST(WideMemory, ComparesSayWhichSideIsLess) {
    std::mt19937 random(32);
    for (size_t n = 0; n <= LONGEST; ++n)
        for (size_t at = 0; at < ALIGNMENTS; ++at) {
            std::vector<uint8_t> a = noise(random, ROOM), b = a;
            ASSERT_EQ(kit_memcmp(a.data() + at, b.data() + at + 0, n), 0);
            for (size_t place = 0; place < n; ++place) {
                std::vector<uint8_t> c = a;
                // Flipping the top bit makes signed and unsigned order disagree: 0x7F against 0xFF
                // is less as unsigned bytes but greater as signed ones.
                c[at + place] = static_cast<uint8_t>(a[at + place] ^ 0x80);
                // The next byte differs as well and may point the other way: 10 90 against 90 10
                // must give -1 from the first pair alone.
                if (place + 1 < n) c[at + place + 1] = static_cast<uint8_t>(a[at + place + 1] ^ 0x80);
                int sign = a[at + place] < c[at + place] ? -1 : 1;
                // Exactly -1 or 1 is expected, which is stricter than the C standard, where only
                // the sign counts.
                ASSERT_EQ(kit_memcmp(a.data() + at, c.data() + at, n), sign) << n << " differing at " << place;
                ASSERT_EQ(kit_memcmp(c.data() + at, a.data() + at, n), -sign) << n << " differing at " << place;
            }
        }
}

}  // namespace
