// The trimming loop. A line is read in pieces of at most 99 bytes, but
// trimmed whole: the run of blanks and CRs that may end it is held back
// until the line goes on (the run is written as it was) or ends (it is
// dropped, and one CR put back if it held one).
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../dos/dos.h"
#include "endrim.h"

#if defined(__SSE2__) && !defined(KIT_WITHOUT_WHOLE_LINE_PASS)
#define BLOCK_PASS 1
// Off, every line takes the line routines; the tests compare the two ways.
bool endrim_block_pass = true;
#endif

namespace {

const uint8_t BLANK = 0x20;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const int16_t LINE_SIZE = 100;

// The bytes that a line's end loses: blanks and CRs. The held run below
// keeps which of the two each byte was.
inline bool trimmed(uint8_t c) { return c == BLANK || c == CR; }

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

const char WRITE_FAILED[] = "Endrim:can't write STDOUT.";
const char READ_FAILED[] = "Endrim:can't read STDIN.";

// At most size - 1 bytes of a line from standard input; the limit is
// tested before each byte is read, so the byte after the 99th is not
// consumed.
int16_t read_piece(uint8_t* buffer, int16_t size, bool* line_ended) {
    int16_t count = read_line_bytes(buffer, static_cast<int16_t>(size - 1), line_ended);
    buffer[count < 0 ? 0 : count] = 0;
    return count;
}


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
    int16_t i = static_cast<int16_t>(l - 1);
    while (i >= 0 && trimmed(piece[i])) --i;
    return static_cast<int16_t>(i + 1);
}

[[noreturn]] void output_lost() {
    write_byte(-1);
    fatal(WRITE_FAILED, 1);
}

}  // namespace

namespace {

// A line that stands whole in the input block, without a NUL, is trimmed by
// looking back from its LF and copied straight to the output block: the
// same bytes, in the same order, as the pieces would give. False when
// there is no such line; the pieces then take it.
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

bool trim_whole_line() {
    int16_t n;
    const uint8_t* text = line_in_block(LINE_SIZE - 1, &n);
    if (!text || memchr(text, 0, static_cast<size_t>(n))) return false;
    int16_t kept = n;
    bool held_cr = false;
    for (; kept > 0 && trimmed(text[kept - 1]); --kept) held_cr = held_cr || text[kept - 1] == CR;
    take_line(n);
    put_trimmed_line(text, kept, held_cr);
    return true;
}

// Help and the version are output like any other: a failed write or close
// fails the run.
[[noreturn]] void answer(const char* text, uint16_t length) {
    dos::Result r = dos::write_handle(1, text, length);
    if (r.carry || r.ax != length || !close_output()) fatal(WRITE_FAILED, 1);
    dos::exit_process(0);
}

#if defined(BLOCK_PASS)
// The block pass: every whole line of the input block, at the start of a
// line, without a NUL, whose trimmed bytes fit the held output block, taken
// in one go. The LFs, NULs, blanks and CRs of the block are found once, by
// masks of 64 places; a line that keeps its ending as it stands (no run, or
// one CR after text) is copied with its neighbours in one stretch. The held
// block is handed over on the way, as the line routines hand it over; the
// pass never reads: the line that crosses into the next input block, or
// holds a NUL, is left to the line routines, which it equals byte for byte
// and so request for request. The DOS build leaves it out.
const int WORDS = 256 / 64;

// The LFs of the input block, a bit each, found once per block read.
uint64_t lf_bits[WORDS];
uint32_t found_for;
int nul_at;  // the first NUL at or past where the pass last looked, or the end

void find_line_ends(const uint8_t* block, int16_t end) {
    const __m128i lf = _mm_set1_epi8(LF);
    for (int w = 0; w < WORDS; ++w) {
        uint64_t l = 0;
        for (int k = 0; k < 4 && w * 64 + k * 16 < end; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + w * 64 + k * 16));
            l |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
        }
        // The bytes past the end are old ones: no LF stands there.
        int first = w * 64;
        if (end <= first) l = 0;
        else if (end < first + 64) l &= (uint64_t{1} << (end - first)) - 1;
        lf_bits[w] = l;
    }
}

void trim_block() {
    int16_t taken, have, room;
    const uint8_t* block = input_block(&taken, &have);
    if (have <= 0) return;
    uint8_t* out = output_room(&room);
    const int16_t end = static_cast<int16_t>(taken + have);
    // A line from the first NUL on is the line routines'.
    if (found_for != input_blocks() || nul_at < taken) {
        if (found_for != input_blocks()) find_line_ends(block, end);
        found_for = input_blocks();
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(block + taken, 0, static_cast<size_t>(have)));
        nul_at = nul ? static_cast<int>(nul - block) : end;
    }
    const int stop = nul_at;
    uint8_t* d = out;
    uint8_t* d_end = out + room;
    int first = taken;    // the input taken so far ends here
    int start = taken;    // the next line's first byte
    int stretch = taken;  // the verbatim bytes from here to start are still to be copied
    int w = taken >> 6;
    uint64_t bits = lf_bits[w] & (~uint64_t{0} << (taken & 63));
    for (;;) {
        while (!bits) {
            if (++w == WORDS) goto done;
            bits = lf_bits[w];
        }
        int lf = w * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        if (lf >= stop) break;
        int t = lf - 1;
        bool verbatim = t < start || !trimmed(block[t]) || (block[t] == CR && (t - 1 < start || !trimmed(block[t - 1])));
        int kept = lf;
        bool held_cr = false;
        if (verbatim) {
            if (d + (lf + 1 - stretch) <= d_end) {
                start = lf + 1;
                continue;
            }
            held_cr = t >= start && block[t] == CR;
            kept = held_cr ? t : lf;
        } else {
            for (kept = t; kept >= start && trimmed(block[kept]); --kept) held_cr = held_cr || block[kept] == CR;
            ++kept;
        }
        int16_t pending = static_cast<int16_t>(start - stretch);
        if (d + pending + (kept - start) + (held_cr ? 2 : 1) <= d_end) {
            // The stretch before and the kept text, one copy.
            memcpy(d, block + stretch, static_cast<size_t>(kept - stretch));
            d += kept - stretch;
            if (held_cr) *d++ = CR;
            *d++ = LF;
            start = stretch = lf + 1;
            continue;
        }
        // The line's bytes reach past the held block: it is handed over on
        // the way, as the line routines hand it over; a line longer than a
        // piece is left to the pieces.
        memcpy(d, block + stretch, static_cast<size_t>(pending));
        d += pending;
        stretch = start;
        {
            if (lf - start > LINE_SIZE - 1) break;
            uint8_t bytes[LINE_SIZE + 1];
            int text = kept - start, total = text + (held_cr ? 2 : 1);
            memcpy(bytes, block + start, static_cast<size_t>(text));
            if (held_cr) bytes[text] = CR;
            bytes[total - 1] = LF;
            int fit = static_cast<int>(d_end - d);
            memcpy(d, bytes, static_cast<size_t>(fit));
            took(static_cast<int16_t>(lf + 1 - first), static_cast<int16_t>(d + fit - out));
            if (!hand_over()) {
                // As the line routines end: an LF tried after a cut text.
                if (fit < text) write_byte(LF);
                output_lost();
            }
            out = d = output_room(&room);
            d_end = out + room;
            memcpy(d, bytes + fit, static_cast<size_t>(total - fit));
            d += total - fit;
            first = start = stretch = lf + 1;
        }
    }
done:
    memcpy(d, block + stretch, static_cast<size_t>(start - stretch));
    d += start - stretch;
    took(static_cast<int16_t>(start - first), static_cast<int16_t>(d - out));
}
#endif

// The program takes no arguments, but answers a first word --help or
// --version (and /? where switches start with '/') on standard output.
void answer_help_or_version() {
    static const char HELP[] = "Usage:  Endrim < infile > outfile\r\n"
                               "        strips the blanks and CRs that end each line\r\n";
    static const char VERSION[] = "Endrim " KIT_VERSION "\r\n";
    const char* word = first_word();
    if (word_is(word, "--version")) answer(VERSION, sizeof VERSION - 1);
    if (word_is(word, "--help") || (dos::switch_character() == '/' && word_is(word, "/?")))
        answer(HELP, sizeof HELP - 1);
}

void endrim_main() {
    if (get_version() < 0x0200) {
        console_write("wrong DOS version\n");
        terminate();
    }
    answer_help_or_version();
    forget_run();
    uint8_t line[LINE_SIZE];
    bool line_open = false;
    bool line_cut = false;  // a NUL ended the line's text; the rest is dropped
    for (;;) {
#if defined(BLOCK_PASS)
        // The pass leaves no line that trim_whole_line would take.
        if (!line_open && endrim_block_pass) trim_block();
        else
#endif
        if (!line_open && trim_whole_line()) continue;
        bool line_ended;
        int16_t n = read_piece(line, LINE_SIZE, &line_ended);
#if defined(BLOCK_PASS)
        // A line that crossed into the next block and ended in its first
        // piece, without a NUL, is put as a whole line: the pieces would
        // write the same bytes with the same hand-overs.
        if (endrim_block_pass && !line_open && line_ended) {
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
            fatal(READ_FAILED, 1);
        }
        if (n == -1) {
            if (line_open && !end_line()) output_lost();
            // A write error can surface only at close.
            if (write_byte(-1) == -1 || !close_output()) fatal(WRITE_FAILED, 1);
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
    // The command line is not used; the prefix is the backend's to keep.
    meet_guard();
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
