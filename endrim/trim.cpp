// The trimming loop. A line is read in pieces of at most 99 bytes, but
// trimmed whole. The run of blanks and CRs that may end it is held back.
// If the line goes on, the run is written as it was; if it ends, the run is
// dropped, and one CR put back if it held one.
#include <string.h>
#include "../common/check.h"
#include "../common/run.h"
#include "../dos/dos.h"
#include "endrim.h"

namespace {

const uint8_t BLANK = 0x20;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const int16_t LINE_SIZE = 100;
// The most bytes of a line one piece reads.
const int16_t PIECE = LINE_SIZE - 1;

// The bytes that a line's end loses: blanks and CRs. The held run below
// keeps which of the two each byte was.
inline bool trimmed(uint8_t c) { return c == BLANK || c == CR; }

// Where the text of bytes[0, n) ends before the run of blanks and CRs that
// ends it, and whether that run holds a CR.
inline int16_t kept_before_run(const uint8_t* bytes, int16_t n, bool* held_cr) {
    *held_cr = false;
    for (; n > 0 && trimmed(bytes[n - 1]); --n) *held_cr = *held_cr || bytes[n - 1] == CR;
    return n;
}

// The held run holds two byte values only. Its first 4096 bytes are kept
// one bit a byte, so any mix of blanks and CRs up to there is exact; the
// rest is kept as stretches of equal bytes, so a run of any length made of
// few stretches is exact too. A run past both is written through from its
// oldest part, as if it stood inside the line.
const uint16_t HEAD_BYTES = 4096;
const int TAIL_STRETCHES = 48;

struct Stretch {
    uint8_t byte;
    uint32_t count;
};

struct HeldRun {
    uint8_t head_bits[HEAD_BYTES / 8];  // a bit set: that byte is a CR
    uint16_t head;                      // bytes in the head
    bool head_cr;
    Stretch tail[TAIL_STRETCHES];
    int16_t used;                       // stretches in the tail
};

HeldRun run;

const char WRITE_FAILED[] = "Endrim:can't write STDOUT.\r\n";
const char READ_FAILED[] = "Endrim:can't read STDIN.\r\n";

// At most size - 1 bytes of a line from standard input; the limit is
// tested before each byte is read, so the byte after the 99th is not
// consumed.
int16_t read_piece(uint8_t* buffer, int16_t size, bool* line_ended) {
    int16_t count = read_line_bytes(buffer, static_cast<int16_t>(size - 1), line_ended);
    buffer[count < 0 ? 0 : count] = 0;
    return count;
}

// A stretch of the tail, written back as the bytes it stands for.
bool write_stretch(const Stretch& s) {
    uint8_t bytes[64];
    memset(bytes, s.byte, sizeof bytes);
    for (uint32_t left = s.count; left > 0;) {
        int16_t n = static_cast<int16_t>(left < sizeof bytes ? left : sizeof bytes);
        if (write_bytes(bytes, n) == -1) return false;
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

// The head, written back byte for byte; it is empty afterwards.
bool write_head() {
    uint8_t bytes[64];
    for (uint16_t at = 0; at < run.head;) {
        int16_t n = 0;
        for (; n < 64 && at < run.head; ++n, ++at)
            bytes[n] = run.head_bits[at / 8] & (1u << (at % 8)) ? CR : BLANK;
        if (write_bytes(bytes, n) == -1) return false;
    }
    run.head = 0;
    run.head_cr = false;
    return true;
}

// One more byte of the run. Where neither part has room, the oldest
// stretch is written through, so the run stays exact from there on.
bool hold(uint8_t byte) {
    if (run.used == 0 && run.head < HEAD_BYTES) {
        uint8_t bit = static_cast<uint8_t>(1u << (run.head % 8));
        uint8_t& bits = run.head_bits[run.head / 8];
        bits = static_cast<uint8_t>(byte == CR ? bits | bit : bits & ~bit);
        run.head_cr = run.head_cr || byte == CR;
        ++run.head;
        return true;
    }
    if (run.used > 0) {
        Stretch& last = run.tail[run.used - 1];
        if (last.byte == byte && last.count != 0xFFFFFFFFu) {
            ++last.count;
            return true;
        }
    }
    if (run.used == TAIL_STRETCHES) {
        if (!write_head() || !write_stretch(run.tail[0])) return false;
        memmove(&run.tail[0], &run.tail[1], sizeof(Stretch) * (TAIL_STRETCHES - 1));
        --run.used;
    }
    run.tail[run.used++] = Stretch{byte, 1};
    return true;
}

// The run dropped, as a line's end drops it.
void forget_run() {
    run.head = 0;
    run.head_cr = false;
    run.used = 0;
}

// The line goes on: what was held stood inside it.
bool write_held_run() {
    if (!write_head()) return false;
    for (int16_t i = 0; i < run.used; ++i)
        if (!write_stretch(run.tail[i])) return false;
    run.used = 0;
    return true;
}

// The line ends: its held run goes, but for one CR if it held any.
bool end_line() {
    bool held_cr = run.head_cr;
    for (int16_t i = 0; i < run.used; ++i) held_cr = held_cr || run.tail[i].byte == CR;
    forget_run();
    if (held_cr && write_byte(CR) == -1) return false;
    return write_byte(LF) != -1;
}

// The length of the piece's text before its trailing run of blanks and CRs;
// the text ends at a NUL, if the piece holds one.
int16_t trim_piece(const uint8_t* piece, int16_t* length) {
    int16_t l = static_cast<int16_t>(strlen(reinterpret_cast<const char*>(piece)));
    *length = l;
    while (l > 0 && trimmed(piece[l - 1])) --l;
    return l;
}

[[noreturn]] void output_lost() {
    write_byte(-1);
    kit::fail(WRITE_FAILED, 1);
}

// A whole line's kept text, its CR if the run held one, and its LF: into
// the held block, or byte by byte as the pieces put them when a hand-over
// comes on the way.
void put_trimmed_line(const uint8_t* text, int16_t kept, bool held_cr) {
    if (put_whole_line(text, kept, held_cr)) return;
    if (write_bytes(text, kept) == -1) {
        write_byte(LF);
        output_lost();
    }
    if (held_cr && write_byte(CR) == -1) output_lost();
    if (write_byte(LF) == -1) output_lost();
}

// A line that stands whole in the input block, without a NUL, is trimmed by
// looking back from its LF and copied straight to the output block: the
// same bytes, in the same order, as the pieces would give. False when
// there is no such line; the pieces then take it.
bool trim_whole_line() {
    int16_t n;
    const uint8_t* text = line_in_block(PIECE, &n);
    if (!text || memchr(text, 0, static_cast<size_t>(n))) return false;
    bool held_cr;
    int16_t kept = kept_before_run(text, n, &held_cr);
    take_line(n);
    put_trimmed_line(text, kept, held_cr);
    return true;
}

#if defined(ENDRIM_BLOCK_PASS)
// The block pass takes the input block after block. It takes in one go
// every line without a NUL whose text stands whole in the block, or crosses
// into the next one within its first piece. A block's LFs, blanks and CRs
// are found once, by masks of 64 places; one test tells whether it may hold
// a NUL. The lines that keep their ending as it stands (no run, or one CR
// after text) are copied with their neighbours in one stretch. The held
// block is handed over, and the next block read, where the line routines
// would do it, so the two are equal byte for byte and request for request.
// A line the pass cannot take (a NUL, a line longer than a piece) is left
// to the line routines, read or not as they would have read it. The DOS
// build leaves the pass out.

// The 64-place words of a block's masks.
const int WORDS = BLOCK / 64;
// The longest text whose line ends within one piece, its LF read by the
// same piece.
const int16_t PIECE_TEXT = PIECE - 1;

// The input block's LFs (before its end), a bit each, and which block they
// were found for (its count of blocks read).
uint64_t lf_bits[WORDS];
uint32_t found_for;
// A NUL may stand in the block (or in the stale bytes past its end).
bool nul_seen;
// The first NUL at or past where the pass last looked, or the end; -1 where
// it has not looked.
int nul_at;

// Where lines are short, the LFs whose line loses bytes at its end, a bit
// each: found in one more sweep, so that the lines that keep their ending
// as they stand are never looked at one by one.
uint64_t trim_bits[WORDS];
bool trim_bits_found;

inline Vector is(Vector v, char c) { return veq(v, vsplat(c)); }

// The LFs of the 16 bytes at place i whose line loses bytes, a bit each.
inline uint64_t trim_bits16(const uint8_t* block, int i) {
    Vector v = load16(block + i);
    // The bytes one and two places before; before the block a line starts.
    Vector p1 = i ? load16(block + i - 1) : vup<1>(v);
    Vector p2 = i ? load16(block + i - 2) : vup<2>(v);
    Vector run2 = vor(is(p2, BLANK), is(p2, CR));
    Vector lost = vor(is(p1, BLANK), vand(is(p1, CR), run2));
    return vbits(vand(is(v, LF), lost));
}

// The LFs whose line loses bytes, for the whole block.
void find_trim_bits(const uint8_t* block) {
    for (int w = 0; w < WORDS; ++w) {
        int i = w * 64;
        uint64_t a = trim_bits16(block, i), b = trim_bits16(block, i + 16);
        uint64_t c = trim_bits16(block, i + 32), d = trim_bits16(block, i + 48);
        trim_bits[w] = (a | b << 16 | c << 32 | d << 48) & lf_bits[w];
    }
}

// The LFs of 16 bytes, a bit each; the least byte kept.
inline uint64_t lf_bits16(const uint8_t* p, Vector* least) {
    Vector v = load16(p);
    *least = vmin(*least, v);
    return vbits(veq(v, vsplat(LF)));
}

// Whether x has at least four bits set.
inline bool four_or_more(uint64_t x) {
    x &= x - 1;
    x &= x - 1;
    x &= x - 1;
    return x != 0;
}

// The block's masks: its LFs before `end`, whether it may hold a NUL, and
// where lines are short, the LFs whose line loses bytes.
void find_bits(const uint8_t* block, int end) {
    Vector least = vsplat(0xFF);
    // Each 16 bytes' bits are stored in their place of the words (x86 and
    // WebAssembly are little-endian), four at a time, so every build's
    // compiler keeps the places fixed.
    uint8_t* places = reinterpret_cast<uint8_t*>(lf_bits);
    for (int k = 0; k < 16; k += 4) {
        uint16_t a = static_cast<uint16_t>(lf_bits16(block + k * 16, &least));
        uint16_t b = static_cast<uint16_t>(lf_bits16(block + k * 16 + 16, &least));
        uint16_t c = static_cast<uint16_t>(lf_bits16(block + k * 16 + 32, &least));
        uint16_t d = static_cast<uint16_t>(lf_bits16(block + k * 16 + 48, &least));
        memcpy(places + 2 * k, &a, 2);
        memcpy(places + 2 * k + 2, &b, 2);
        memcpy(places + 2 * k + 4, &c, 2);
        memcpy(places + 2 * k + 6, &d, 2);
    }
    // The bytes past a short block's end are old ones: no LF stands there.
    // (They may count as a NUL below: the look for one is then only taken
    // where it need not be.)
    if (end < BLOCK) {
        for (int w = 0; w < WORDS; ++w) {
            int first = w * 64;
            if (end <= first) lf_bits[w] = 0;
            else if (end < first + 64) lf_bits[w] &= (uint64_t{1} << (end - first)) - 1;
        }
    }
    nul_seen = vbits(veq(least, vzero())) != 0;
    // Short lines, by the LFs in two of the four places.
    trim_bits_found = four_or_more(lf_bits[1]) && four_or_more(lf_bits[2]);
    if (trim_bits_found) find_trim_bits(block);
}

// The masks of the input block, found once a block, from its bytes up to
// place `end`; the look for a NUL is left until one may matter.
void find_block(const uint8_t* block, int end) {
    find_bits(block, end);
    found_for = input_blocks();
    nul_at = nul_seen ? -1 : end;
}

// The next input block, read where the line routines would read it, and its
// masks: false at the input's end or on a failed read.
bool read_block(const uint8_t** block, int16_t* taken, int16_t* have) {
    if (!next_block()) return false;
    *block = input_block(taken, have);
    find_block(*block, *have);
    return true;
}

// The first NUL at or past place `taken` of the block, or its end.
int first_nul(const uint8_t* block, int taken, int end) {
    if (nul_at < taken) {
        const void* nul = nul_seen ? memchr(block + taken, 0, static_cast<size_t>(end - taken)) : nullptr;
        nul_at = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - block) : end;
    }
    return nul_at;
}

// The last LF before place x, -1 if none.
inline int last_lf_before(int x) {
    if (x <= 0) return -1;
    int w = (x - 1) >> 6;
    uint64_t l = lf_bits[w] & (~uint64_t{0} >> (63 - ((x - 1) & 63)));
    while (!l) {
        if (--w < 0) return -1;
        l = lf_bits[w];
    }
    return w * 64 + 63 - __builtin_clzll(l);
}

// The first LF at or past place x, -1 if none.
inline int next_lf(int x) {
    int w = x >> 6;
    uint64_t l = lf_bits[w] & (~uint64_t{0} << (x & 63));
    while (!l) {
        if (++w == WORDS) return -1;
        l = lf_bits[w];
    }
    return w * 64 + __builtin_ctzll(l);
}

// Where the kept text of the line from place s to its LF at lf ends, and
// whether the run after it held a CR, for a line that loses bytes.
inline int run_start(const uint8_t* block, int s, int lf, bool* held_cr) {
    if (lf >= 16) {
        // The 16 bytes before the LF at once: the run starts past the last
        // byte kept among them (the LF before the line is one).
        Vector v = load16(block + lf - 16);
        uint32_t cr = vbits(is(v, CR));
        uint32_t keep = ~(vbits(is(v, BLANK)) | cr) & 0xFFFF;
        if (keep) {
            int last = 31 - __builtin_clz(keep);
            *held_cr = (cr >> (last + 1)) != 0;
            return lf - 16 + last + 1;
        }
    }
    return s + kept_before_run(block + s, static_cast<int16_t>(lf - s), held_cr);
}

// The same, or -1 when the line keeps its ending as it stands (no run, or
// one CR after text).
inline int trimmed_end(const uint8_t* block, int s, int lf, bool* held_cr) {
    int kept = lf - 1;
    if (kept < s || !trimmed(block[kept])) return -1;
    if (block[kept] == CR && (kept == s || !trimmed(block[kept - 1]))) return -1;
    return run_start(block, s, lf, held_cr);
}

// Bytes from to to of the input block at d, in 16-byte stores that may
// reach 15 bytes past them, into the held block's room past its end.
inline uint8_t* put(uint8_t* d, const uint8_t* block, int from, int to) {
    int n = to - from;
    if (n >= 16) {
        // Whole 16-byte pieces, the last ending with the stretch: nothing
        // read past the input block.
        int i = 0;
        for (; i + 16 <= n; i += 16) store16(d + i, load16(block + from + i));
        if (i < n) store16(d + n - 16, load16(block + to - 16));
    } else if (from <= BLOCK - 16) {
        store16(d, load16(block + from));
    } else if (n >= 8) {
        // Near the block's end: two 8-byte pieces that overlap.
        uint64_t a, b;
        memcpy(&a, block + from, 8);
        memcpy(&b, block + to - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    } else {
        for (int i = 0; i < n; ++i) d[i] = block[from + i];
    }
    return d + n;
}

// A line's ending: its CR if the run held one, and its LF.
inline uint8_t* put_end(uint8_t* d, bool held_cr) {
    d[0] = CR;
    d[held_cr] = LF;
    return d + 1 + held_cr;
}

// The lines from place from to place to (both at a line's start) at d,
// which has room for them all; SHORT: by the LFs whose line loses bytes.
template <bool SHORT>
inline __attribute__((always_inline)) uint8_t* put_lines(const uint8_t* block, int from, int to, uint8_t* d) {
    int stretch = from;  // the verbatim bytes from here on are still to be copied
    const uint64_t* ends = SHORT ? trim_bits : lf_bits;
    int w = from >> 6;
    uint64_t bits = ends[w] & (~uint64_t{0} << (from & 63));
    for (;;) {
        while (!bits) {
            if (++w == WORDS) return put(d, block, stretch, to);
            bits = ends[w];
        }
        int lf = w * 64 + __builtin_ctzll(bits);
        if (lf >= to) break;
        bits &= bits - 1;
        // (The LF before each line, or the block's start, bounds the look back.)
        bool held_cr;
        int kept = SHORT ? run_start(block, from, lf, &held_cr) : trimmed_end(block, from, lf, &held_cr);
        if (kept < 0) continue;
        d = put_end(put(d, block, stretch, kept), held_cr);
        stretch = lf + 1;
    }
    return put(d, block, stretch, to);
}

// Whether an output byte is text as the line routines write it: the byte
// `target` places past the first of the lines from place s0. A run that a
// piece held is no text, nor is a line's ending. An LF is tried after a
// failed byte of text.
bool text_at(const uint8_t* block, int s0, int target) {
    for (int s = s0, o = 0;;) {
        int lf = next_lf(s);
        bool held_cr = false;
        int kept = trimmed_end(block, s, lf, &held_cr);
        if (kept < 0) {
            held_cr = lf > s && block[lf - 1] == CR;
            kept = held_cr ? lf - 1 : lf;
        }
        int length = kept - s + 1 + held_cr;
        if (target < o + length) {
            int q = target - o;
            if (q >= kept - s) return false;
            // Past the last kept byte of its piece, a byte is held and goes
            // with the run before the next piece's text.
            int piece = q / PIECE * PIECE;
            int k = piece + PIECE < lf - s ? piece + PIECE : lf - s;
            while (k > piece && trimmed(block[s + k - 1])) --k;
            return q < k;
        }
        o += length;
        s = lf + 1;
    }
}

// The held block's output, `total` bytes at its end (`run` of them a held
// run, then `text` of the line's text, then its ending), with `extra`
// bytes after them still waiting: the block is handed over where a byte
// finds it full, as the line routines hand it over, and the rest starts the
// next block.
__attribute__((noinline)) void commit_over(int total, int run, int text, int extra) {
    int16_t room;
    uint8_t* out = output_room(&room);
    took(0, room);
    if (!hand_over()) {
        // As the line routines end: an LF tried after a cut text.
        if (room >= run && room < run + text) write_byte(LF);
        output_lost();
    }
    // The rest to the block's start, in 16-byte pieces that stay inside
    // the room past its end.
    int16_t all;
    uint8_t* to = output_room(&all);
    for (int i = 0; i < total - room + extra; i += 16) store16(to + i, load16(out + room + i));
    took(0, static_cast<int16_t>(total - room));
}

// The same output, kept in line for the common case: it fits the held
// block, and no hand-over comes.
inline void commit(int total, int run, int text, int extra) {
    int16_t room;
    output_room(&room);
    if (total <= room) took(0, static_cast<int16_t>(total));
    else commit_over(total, run, text, extra);
}

// The held run, as bytes the pass keeps in place, to the line routines.
void hold_run(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) hold(bytes[i]);
}

// A held run the pass keeps in place at most; a longer one is the line
// routines'.
const int RUN_ROOM = 128;
// A held run and the piece after it are gathered past the held block's end,
// in 16-byte stores that may reach 15 bytes past them.
static_assert(RUN_ROOM + PIECE + 16 <= OUTPUT_SLACK, "a held run and its piece fit past the held block");

// The piece the line routines would have read, cut by the input's end (*n
// is -1 where it holds no byte), handed to them.
void give_piece(uint8_t* line, const uint8_t* bytes, int m, int16_t* n, bool* line_ended) {
    memmove(line, bytes, static_cast<size_t>(m));
    line[m] = 0;
    *n = static_cast<int16_t>(m > 0 ? m : -1);
    *line_ended = false;
}

enum LineTaken { LINE_ENDED, PIECE_GIVEN, PIECES_LEFT };

// The line from the first byte not taken, piece by piece as the line
// routines read and write it, its bytes gathered in the held block's room
// past its end: each piece read whole (the next block read where the piece
// reaches past this one), then its kept text and the run before it
// written, its own run held in place. LINE_ENDED when the line is done; at
// a NUL, a run too long to hold or the input's end, the line routines take
// over: PIECE_GIVEN with the piece they would have read (*n bytes in line,
// -1 for none), or PIECES_LEFT to read on; *open then says whether pieces
// of the line came before, their run in the line routines' hold. The
// first `begun` bytes of the line may already stand gathered.
LineTaken line_in_place(uint8_t* line, int16_t* n, bool* line_ended, bool* open, int16_t begun) {
    int run = 0;  // the held run's bytes, in place after the block's
    bool run_cr = false;
    *open = false;
    for (;;) {
        int16_t room;
        uint8_t* const out = output_room(&room);
        uint8_t* const piece = out + run;
        int m = begun;  // bytes of the first piece the pass already gathered
        begun = 0;
        bool ended = false;
        KIT_ASSERT(run <= RUN_ROOM && m <= PIECE_TEXT);
        for (;;) {
            int16_t taken, have;
            const uint8_t* block = input_block(&taken, &have);
            if (have == 0 && !read_block(&block, &taken, &have)) {
                // The piece ends with the input, as read_line_bytes ends it.
                hold_run(out, run);
                give_piece(line, piece, m, n, line_ended);
                return PIECE_GIVEN;
            }
            const int end = taken + have;
            const int nul = first_nul(block, taken, end);
            int want = PIECE - m < have ? PIECE - m : have;
            int lf = next_lf(taken);
            int reach = lf >= 0 && lf < taken + want ? lf - taken : want;
            if (nul < taken + reach) {
                // A NUL ends the line's text: the line routines' rules, from
                // this piece on.
                hold_run(out, run);
                memcpy(line, piece, static_cast<size_t>(m));
                *line_ended = false;
                int16_t more = read_line_bytes(line + m, static_cast<int16_t>(PIECE - m), line_ended);
                m += more > 0 ? more : 0;
                line[m] = 0;
                *n = static_cast<int16_t>(m);
                return PIECE_GIVEN;
            }
            put(piece + m, block, taken, taken + reach);
            m += reach;
            ended = reach < want;
            took(static_cast<int16_t>(reach + ended), 0);
            // A piece ends at its LF or with its last byte, as read_line_bytes ends it.
            KIT_ASSERT(m <= PIECE);
            if (ended || m == PIECE) break;
        }
        *open = true;
        bool cr;
        int kept = kept_before_run(piece, static_cast<int16_t>(m), &cr);
        if (ended) {
            // The run goes, but for one CR if it held any.
            int text = kept > 0 ? run + kept : 0;
            bool held_cr = kept > 0 ? cr : run_cr || cr;
            put_end(out + text, held_cr);
            commit(text + 1 + held_cr, kept > 0 ? run : 0, kept, 0);
            return LINE_ENDED;
        }
        if (kept > 0) {
            commit(run + kept, run, kept, m - kept);
            run = m - kept;
            run_cr = cr;
        } else {
            run += m;
            run_cr = run_cr || cr;
            if (run > RUN_ROOM) {
                hold_run(out, run);
                return PIECES_LEFT;
            }
        }
    }
}

// The pass, from the first byte not taken, while lines start: false when
// the line routines are to read the next piece themselves, true when the
// pass read it for them (*n bytes in line, -1 at the input's end); *open
// says whether a line is open.
bool trim_blocks(uint8_t* line, int16_t* n, bool* line_ended, bool* open) {
    *open = false;
    for (;;) {
        int16_t taken, have, room;
        const uint8_t* block = input_block(&taken, &have);
        // A line starts with the next block.
        if (have == 0 && !read_block(&block, &taken, &have)) {
            give_piece(line, line, 0, n, line_ended);
            return true;
        }
        uint8_t* out = output_room(&room);
        const int end = taken + have;
        // A block the line routines read.
        if (found_for != input_blocks()) find_block(block, end);
        // A line from the first NUL on is taken piece by piece.
        const int stop = first_nul(block, taken, end);
        const int last = last_lf_before(stop);
        const int lines_end = last >= taken ? last + 1 : taken;
        // Every whole line at once, past the held block's end if need be (a
        // line's output is never longer than its input); the block is then
        // handed over, as the line routines hand it over within these lines.
        uint8_t* const block_end = out + room;  // the held block's end
        uint8_t* d = trim_bits_found ? put_lines<true>(block, taken, lines_end, out)
                                     : put_lines<false>(block, taken, lines_end, out);
        KIT_ASSERT(d - out <= lines_end - taken);
        int at = lines_end;
        if (d - out <= room) {
            took(static_cast<int16_t>(at - taken), static_cast<int16_t>(d - out));
        } else {
            const int16_t fit = room;
            took(static_cast<int16_t>(at - taken), fit);
            if (!hand_over()) {
                // As the line routines end: an LF tried after a cut text.
                if (text_at(block, taken, fit)) write_byte(LF);
                output_lost();
            }
            int over = static_cast<int>(d - out) - fit;
            uint8_t* to = output_room(&room);
            for (int i = 0; i < over; i += 16) store16(to + i, load16(out + fit + i));
            took(0, static_cast<int16_t>(over));
            d = to + over;
        }
        if (at == end) continue;
        int16_t part = 0;
        if (at == lines_end && stop == end && end - at <= PIECE_TEXT) {
            // The line that crosses into the next block, within its first
            // piece: its bytes so far wait past the held block's, the rest
            // joins them there.
            part = static_cast<int16_t>(end - at);
            put(d, block, at, end);
            took(part, 0);
            if (!read_block(&block, &taken, &have)) {
                // The piece ends with the input, as read_line_bytes ends it.
                give_piece(line, d, part, n, line_ended);
                return true;
            }
            int lf = nul_seen ? -1 : next_lf(0);
            // Within its first piece, or short of filling the held block
            // (no byte of it then meets a full block, and where its pieces
            // end does not matter).
            if (lf >= 0 && (part + lf <= PIECE_TEXT || part + lf + 1 <= block_end - d)) {
                put(d + part, block, 0, lf);
                took(static_cast<int16_t>(lf + 1), 0);
                bool held_cr;
                int text = kept_before_run(d, static_cast<int16_t>(part + lf), &held_cr);
                put_end(d + text, held_cr);
                commit(text + 1 + held_cr, 0, text, 0);
                continue;
            }
        }
        // The line that reaches past the held block or the input block, or
        // holds a NUL.
        LineTaken taken_so = line_in_place(line, n, line_ended, open, part);
        if (taken_so != LINE_ENDED) return taken_so == PIECE_GIVEN;
        *open = false;
    }
}
#endif

const char HELP[] = "Usage:  Endrim < infile > outfile\r\n"
                   "        strips the blanks and CRs that end each line\r\n";
const char VERSION[] = "Endrim " KIT_VERSION "\r\n";

// The trimming loop, piece by piece; the block pass takes what it can
// between lines.
void endrim_main() {
    if (get_version() < 0x0200) {
        console_write("wrong DOS version\n");
        terminate();
    }
    // The program takes no arguments, but answers help and the version.
    kit::answer_if_asked(HELP, VERSION, WRITE_FAILED);
    forget_run();
    uint8_t line[LINE_SIZE];
    bool line_open = false;
    bool line_cut = false;  // a NUL ended the line's text; the rest is dropped
    for (;;) {
#if defined(ENDRIM_BLOCK_PASS)
        bool line_ended;
        int16_t n;
        // The pass leaves no line that trim_whole_line would take.
        if (!line_open && kit::fast_paths) {
            if (!trim_blocks(line, &n, &line_ended, &line_open)) n = read_piece(line, LINE_SIZE, &line_ended);
        } else {
            if (!line_open && trim_whole_line()) continue;
            n = read_piece(line, LINE_SIZE, &line_ended);
        }
#else
        if (!line_open && trim_whole_line()) continue;
        bool line_ended;
        int16_t n = read_piece(line, LINE_SIZE, &line_ended);
#endif
#if defined(ENDRIM_BLOCK_PASS)
        // A line that crossed into the next block and ended in its first
        // piece, without a NUL, is put as a whole line: the pieces would
        // write the same bytes with the same hand-overs.
        if (kit::fast_paths && !line_open && line_ended) {
            int16_t length;
            int16_t kept = trim_piece(line, &length);
            if (length == n) {
                bool held_cr = memchr(line + kept, CR, static_cast<size_t>(n - kept)) != nullptr;
                put_trimmed_line(line, kept, held_cr);
                continue;
            }
        }
#endif
        if (n >= 0 && !line_cut) {
            int16_t length;
            int16_t kept = trim_piece(line, &length);
            if (kept > 0) {
                if (!write_held_run()) output_lost();
                if (write_bytes(line, kept) == -1) {
                    write_byte(LF);
                    output_lost();
                }
            }
            for (int16_t i = kept; i < length; ++i)
                if (!hold(line[i])) output_lost();
            line_cut = length < n;
        }
        if (input_failed()) {
            // Not the end of the input: keep every byte read, the run included.
            if (!write_held_run()) output_lost();
            write_byte(-1);
            kit::fail(READ_FAILED, 1);
        }
        if (n == -1) {
            if (line_open && !end_line()) output_lost();
            // A write error can surface only at close.
            if (!kit::output_kept(write_byte(-1) == -1 ? kit::LOST : kit::SENT)) kit::fail(WRITE_FAILED, 1);
            return;
        }
        line_open = true;
        if (line_ended) {
            if (!end_line()) output_lost();
            line_open = false;
            line_cut = false;
        }
    }
}

}  // namespace

// The start-up: the guard, the memory check, then the trimming loop, then
// the plain end.
void program_start() {
    // Reading a file while appending to it would feed on its own output.
    kit::meet_guard("Endrim:STDIN and STDOUT are one file.\r\n");
    if (!memory_is_enough()) program_low_memory();
    start_byte_io();
    endrim_main();
    terminate();
}

// The run did nothing: a failure, status 1, for a batch file testing
// ERRORLEVEL. The DOS start-up calls it before storage is cleared, and
// console_write's one service keeps no state.
void program_low_memory() {
    console_write("not enough memory\n");
    dos::exit_process(1);
}
