// The trimming loop. A line is read in pieces of at most 99 bytes, but
// trimmed whole: the run of blanks and CRs that may end it is held back
// until the line goes on (the run is written as it was) or ends (it is
// dropped, and one CR put back if it held one).
#include <string.h>

#include "endrim.h"

namespace {

const uint8_t BLANK = 0x20;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const int16_t LINE_SIZE = 100;

// The held run holds two byte values only, so it is kept as segments of
// equal bytes; a run that alternates more often than this is written
// through from its oldest segment, as if it stood inside the line.
const int RUN_SEGMENTS = 64;

struct Segment {
    uint8_t byte;
    uint32_t count;
};

struct HeldRun {
    Segment segments[RUN_SEGMENTS];
    int16_t used;
};

HeldRun run;

const char WRITE_FAILED[] = "Endrim:can't write STDOUT.";
const char READ_FAILED[] = "Endrim:can't read STDIN.";

// At most size - 1 bytes of a line; the limit is tested before each byte
// is read, so the byte after the 99th is not consumed.
int16_t read_piece(int16_t handle, uint8_t* buffer, int16_t size, bool* line_ended) {
    int16_t count;
    if (handle == 0) {
        count = read_line_bytes(buffer, static_cast<int16_t>(size - 1), line_ended);
    } else {
        count = 0;
        int16_t c = 0;
        *line_ended = false;
        while (count < size - 1 && (c = read_byte(handle)) != -1 && c != LF) buffer[count++] = static_cast<uint8_t>(c);
        *line_ended = c == LF;
        if (c == -1 && count == 0) count = -1;
    }
    buffer[count < 0 ? 0 : count] = 0;
    return count;
}

// -1 if a byte could not be written; the rest is then not tried.
int16_t write_line(int16_t handle, const uint8_t* text, int16_t length) {
    if (handle == 1) return write_bytes(text, length);
    for (int16_t i = 0; i < length; ++i)
        if (write_byte(text[i], handle) == -1) return -1;
    return length;
}

bool write_segment(const Segment& s) {
    uint8_t bytes[64];
    memset(bytes, s.byte, sizeof bytes);
    for (uint32_t left = s.count; left > 0;) {
        int16_t n = static_cast<int16_t>(left < sizeof bytes ? left : sizeof bytes);
        if (write_bytes(bytes, n) == -1) return false;
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

bool hold(uint8_t byte) {
    if (run.used > 0) {
        Segment& last = run.segments[run.used - 1];
        if (last.byte == byte && last.count != 0xFFFFFFFFu) {
            ++last.count;
            return true;
        }
    }
    if (run.used == RUN_SEGMENTS) {
        if (!write_segment(run.segments[0])) return false;
        memmove(&run.segments[0], &run.segments[1], sizeof(Segment) * (RUN_SEGMENTS - 1));
        --run.used;
    }
    run.segments[run.used++] = Segment{byte, 1};
    return true;
}

// The line goes on: what was held stood inside it.
bool write_held_run() {
    for (int16_t i = 0; i < run.used; ++i)
        if (!write_segment(run.segments[i])) return false;
    run.used = 0;
    return true;
}

// The line ends: its held run goes, but for one CR if it held any.
bool end_line() {
    bool held_cr = false;
    for (int16_t i = 0; i < run.used; ++i) held_cr = held_cr || run.segments[i].byte == CR;
    run.used = 0;
    if (held_cr && write_byte(CR, 1) == -1) return false;
    return write_byte(LF, 1) != -1;
}

// The length of the piece's text before its trailing run of blanks and CRs;
// the text ends at a NUL, if the piece holds one.
int16_t trim_piece(const uint8_t* piece, int16_t* length) {
    int16_t l = static_cast<int16_t>(strlen(reinterpret_cast<const char*>(piece)));
    *length = l;
    int16_t i = static_cast<int16_t>(l - 1);
    while (i >= 0 && (piece[i] == BLANK || piece[i] == CR)) --i;
    return static_cast<int16_t>(i + 1);
}

[[noreturn]] void output_lost() {
    write_byte(-1, 1);
    fatal(WRITE_FAILED, 1);
}

}  // namespace

void endrim_main() {
    if (get_version() < 0x0200) {
        console_write("wrong DOS version\n");
        terminate();
    }
    run.used = 0;
    uint8_t line[LINE_SIZE];
    bool line_open = false;
    bool line_cut = false;  // a NUL ended the line's text; the rest is dropped
    for (;;) {
        bool line_ended;
        int16_t n = read_piece(0, line, LINE_SIZE, &line_ended);
        if (n >= 0 && !line_cut) {
            int16_t length;
            int16_t kept = trim_piece(line, &length);
            if (kept > 0) {
                if (!write_held_run()) output_lost();
                if (write_line(1, line, kept) == -1) {
                    write_byte(LF, 1);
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
            write_byte(-1, 1);
            fatal(READ_FAILED, 1);
        }
        if (n == -1) {
            if (line_open && !end_line()) output_lost();
            if (write_byte(-1, 1) == -1) fatal(WRITE_FAILED, 1);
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
