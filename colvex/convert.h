// Tab expansion and blank compression of one line piece at a time. A line
// longer than one piece carries its column and its pending run of blanks
// from piece to piece, so that it comes out as if converted whole.
#ifndef COLVEX_CONVERT_H
#define COLVEX_CONVERT_H

#include <stdint.h>
#include <string.h>

// The settings, written by the command line.
extern int16_t input_tab_spacing;
extern int16_t output_tab_spacing;

const int16_t PIECE_SIZE = 300;  // 299 bytes and the NUL
// The largest expansion of a piece, 299 tabs at spacing 20, and a pending
// run of fewer than 20 blanks carried in from the piece before.
const int16_t EXPANDED_SIZE = 299 * 20 + 1;
const int16_t COMPRESSED_SIZE = EXPANDED_SIZE + 20;

// Columns are kept modulo a multiple of every spacing, so that the column
// of a line of any length fits 32 bits and every tab stop stays in place.
const uint32_t COLUMN_CYCLE = 232792560;  // the least common multiple of 1 to 20

struct LineState {
    uint32_t column;     // column of the next piece's first byte
    uint32_t run_start;  // column where the pending run of blanks starts
    uint16_t run_length; // blanks pending
    bool run_tabbed;     // the run already passed a stop and wrote its tabs
};

const uint8_t TAB = 0x09;
const uint8_t BLANK = 0x20;

// The stops of spacing o (above 0) that a run of blanks from column
// `start`, `length` columns long, passes: a tab each. A lone blank that has
// not yet passed a stop is no run and stays a blank.
inline uint32_t stops_passed(uint32_t start, uint32_t length, bool tabbed, uint32_t o) {
    return length >= 2 || tabbed ? (start + length) / o - start / o : 0;
}

// n copies of a byte at d and not one more: the stages' buffers hold just
// what they are given.
inline uint8_t* fill_exactly(uint8_t* d, uint8_t byte, uint32_t n) {
    memset(d, byte, n);
    return d + n;
}

// The run pending in *line ends at d: its tabs, then the blanks past its
// last stop, at a spacing above 0. None is pending after it.
__attribute__((always_inline)) inline uint8_t* settle_run(uint8_t* d, LineState* line) {
    uint32_t o = static_cast<uint32_t>(output_tab_spacing);
    uint32_t k = line->run_length;
    uint32_t s = line->run_start;
    uint32_t t = stops_passed(s, k, line->run_tabbed, o);
    if (t > 0) {
        d = fill_exactly(d, TAB, t);
        k = (s + k) % o;
    }
    d = fill_exactly(d, BLANK, k);
    line->run_length = 0;
    line->run_tabbed = false;
    return d;
}

// The piece ends inside its line at d: the tabs the run has earned are
// written and the blanks past its last stop stay pending in *line.
__attribute__((always_inline)) inline uint8_t* carry_run(uint8_t* d, LineState* line) {
    uint32_t o = static_cast<uint32_t>(output_tab_spacing);
    uint32_t e = line->run_start + line->run_length;
    uint32_t t = stops_passed(line->run_start, line->run_length, line->run_tabbed, o);
    if (t > 0) {
        d = fill_exactly(d, TAB, t);
        line->run_start = e - e % o;
        line->run_length = static_cast<uint16_t>(e % o);
        line->run_tabbed = true;
    }
    line->run_start %= COLUMN_CYCLE;
    return d;
}

void start_line(LineState* line);
// Both return the length of the text they wrote, NUL not counted.
int16_t expand_tabs(uint8_t* destination, const uint8_t* source, const LineState* line);
// ends_line: the piece closes its line, so a run pending at its end is
// settled; otherwise what the run is sure to become is written and the rest
// carried on.
int16_t compress_blanks(uint8_t* destination, const uint8_t* source, LineState* line, bool ends_line);
// After a piece of `length` expanded bytes that did not close its line.
void advance_line(LineState* line, int16_t length);

#endif
