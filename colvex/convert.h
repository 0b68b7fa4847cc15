// Tab expansion and blank compression of one line piece at a time. A line
// longer than one piece carries its column and its pending run of blanks
// from piece to piece, so that it comes out as if converted whole.
#ifndef COLVEX_CONVERT_H
#define COLVEX_CONVERT_H

#include <stdint.h>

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
