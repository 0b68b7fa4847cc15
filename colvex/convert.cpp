/*
 * Converts one NUL-terminated piece in two stages that share a LineState. The first replaces tabs
 * with blanks and only reads the state; the second takes that expanded text, writes runs of blanks
 * as tabs and keeps an unfinished run in the state. Both count from the column of the piece's
 * first byte, so the column may move on only after both, and by the expanded length.
 */
#include "convert.h"

#include <string.h>

int16_t input_tab_spacing = 8;
int16_t output_tab_spacing = 8;

namespace {

const uint8_t EIGHT_BLANKS[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The run settles in two places of a piece: written out once.
uint8_t* settle_pending(uint8_t* d, LineState* line) { return settle_run(d, line); }

}  // namespace

void start_line(LineState* line) {
    line->column = 0;
    line->run_start = 0;
    line->run_length = 0;
    line->run_tabbed = false;
}

int16_t expand_tabs(uint8_t* destination, const uint8_t* source, const LineState* line) {
    uint32_t i = static_cast<uint32_t>(input_tab_spacing);
    const uint8_t* end = source + strlen(reinterpret_cast<const char*>(source));
    uint8_t* d = destination;
    while (source < end) {
        const uint8_t* tab = static_cast<const uint8_t*>(memchr(source, TAB, static_cast<size_t>(end - source)));
        const uint8_t* stop = tab ? tab : end;
        memcpy(d, source, static_cast<size_t>(stop - source));
        d += stop - source;
        source = stop;
        if (tab) {
            uint32_t column = line->column + static_cast<uint32_t>(d - destination);
            // Writes at least one blank: at spacing 8, column 3 gives 5, and column 8, already on
            // a stop, gives 8.
            d = fill_exactly(d, BLANK, i - column % i);
            ++source;
        }
    }
    *d = 0;
    return static_cast<int16_t>(d - destination);
}

int16_t compress_blanks(uint8_t* destination, const uint8_t* source, LineState* line, bool ends_line) {
    const uint8_t* begin = source;
    const uint8_t* end = source + strlen(reinterpret_cast<const char*>(source));
    uint8_t* d = destination;
    while (source < end) {
        if (*source == BLANK) {
            const uint8_t* stop = source;
            while (end - stop >= 8 && memcmp(stop, EIGHT_BLANKS, 8) == 0) stop += 8;
            while (stop < end && *stop == BLANK) ++stop;
            // A run carried in keeps its start, even with no blanks left over: once tabbed, a
            // single further blank still counts.
            if (line->run_length == 0 && !line->run_tabbed)
                line->run_start = line->column + static_cast<uint32_t>(source - begin);
            line->run_length = static_cast<uint16_t>(line->run_length + (stop - source));
            source = stop;
            continue;
        }
        if (line->run_length || line->run_tabbed) d = settle_pending(d, line);
        // A lone blank between other bytes is never a tab: copy it along.
        const uint8_t* stop = source;
        for (;;) {
            const uint8_t* blank = static_cast<const uint8_t*>(memchr(stop, BLANK, static_cast<size_t>(end - stop)));
            if (!blank) {
                stop = end;
                break;
            }
            // A blank that ends the piece is not passed here but becomes pending, because the next
            // piece may lengthen its run.
            if (blank + 1 < end && blank[1] != BLANK) {
                stop = blank + 2;
                continue;
            }
            stop = blank;
            break;
        }
        memcpy(d, source, static_cast<size_t>(stop - source));
        d += stop - source;
        source = stop;
    }
    if (ends_line)
        d = settle_pending(d, line);
    else
        d = carry_run(d, line);
    *d = 0;
    return static_cast<int16_t>(d - destination);
}

void advance_line(LineState* line, int16_t length) {
    // The wrap keeps every tab stop: at spacing 8, columns 232792563 and 3 both leave remainder 3.
    line->column = (line->column + static_cast<uint32_t>(length)) % COLUMN_CYCLE;
}
