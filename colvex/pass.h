// The whole-line pass: the common lines converted in one forward pass from
// the input block to the output block, beside the stages (read_line,
// expand_tabs, compress_blanks, write_bytes) that it stands for. It sees the
// streams through their narrow view in stream.h; the streams know nothing
// of it.
#ifndef COLVEX_PASS_H
#define COLVEX_PASS_H

#include "convert.h"
#include "stream.h"

// kit::fast_paths off, every piece takes the stages. The pass is for speed,
// and equals the stages byte for byte and request for request.

// The stages' buffer that the pass may also convert into: its largest
// stretch (below) and the pass's slack.
const int16_t STRETCH_SLACK = 64;
#if defined(KIT_WITHOUT_WHOLE_LINE_PASS)
const int16_t STAGING_SIZE = COMPRESSED_SIZE;
#else
const int16_t STAGING_SIZE = (PIECE_SIZE - 1) * 20 + 2 + 19 + STRETCH_SLACK;
#endif

// The conversion kernel, for a stretch [p, end) of one line that holds
// neither a NUL nor the end-of-file marker: the stages' expand_tabs and
// compress_blanks in one pass, from *line as the stages left it. CRs are
// dropped; tabs expand at the input spacing from line->column; a run of
// blanks (tabs expanded, CRs inside it dropped) that passes a stop of the
// output spacing becomes tabs and the blanks after the last stop, a lone
// blank stays a blank; spacing 0 writes blanks only. The run carried in
// *line goes on with the blanks the stretch starts with. ends_line: end[-1]
// is the line's LF; the run is settled, CR LF written, *line started anew.
// Else the stretch stops inside its line: the tabs its last run has earned
// are written and *line left as compress_blanks(..., false) and
// advance_line leave it (spacing 0: the column alone). Returns the end of
// what it wrote at d; it writes below d + stretch_room(end - p, line) and
// reads below `readable` (>= end).
uint8_t* convert_stretch(const uint8_t* p, const uint8_t* end, const uint8_t* readable, LineState* line, bool ends_line,
                         uint8_t* d);
// Every byte a tab at the input spacing, CR LF, the pending blanks and the
// slack that wide stores may write past the end.
inline uint32_t stretch_room(uint32_t n, const LineState* line) {
    return n * static_cast<uint32_t>(input_tab_spacing) + 2 + line->run_length + STRETCH_SLACK;
}

// Where the conversion kernel stops in a text: at its end (AT_END, or
// RUN_AT_END with a run that reaches it, not yet written), where a whole
// chunk cannot be read (NEAR_READABLE), or, converting whole lines, at the
// start of a line longer than a piece (LONG_LINE), of one whose output
// would pass its limit (NO_ROOM) or of one with a NUL or the marker
// (HELD_BYTE).
enum Stop : uint8_t { AT_END, RUN_AT_END, NEAR_READABLE, LONG_LINE, NO_ROOM, HELD_BYTE };
// The kernel alone on the whole lines [*q, stop), into *d, for the tests
// of where it stops: *q and *d are left there. It reads below `readable`
// and stores below limit + 128; `pairs` takes CR LF from a mask of its own.
Stop convert_lines_kernel(const uint8_t** q, uint8_t** d, const uint8_t* stop, const uint8_t* readable,
                          const uint8_t* limit, bool pairs);

// The next piece for the stages, as read_line gives it, from the line's
// state `line`. The pieces before it that hold no NUL and no marker are
// converted on the way straight into the output, the line's state carried
// as the stages carry it. Null at the end of the input, or when the output
// failed (FAILED then).
uint8_t* read_piece(uint8_t* buffer, Stream* input, Stream* output, LineState* line, int16_t* length);

enum PassResult : uint8_t { NOT_TAKEN, CONVERTED, PIECE_READ, END_OF_INPUT, OUTPUT_FAILED };

// Converts the pieces at the start of the input's bytes, from the line's
// state `line` (the last of them perhaps in its buffer and the next
// blocks), as read_line, expand_tabs, compress_blanks and write_bytes
// would: CONVERTED, *line then as the stages leave it. NOT_TAKEN when the
// stages must take the next piece from the start (a NUL, the marker);
// PIECE_READ when the pass read on and the piece is in `staging`
// (NUL-terminated, *length bytes) for the stages; END_OF_INPUT when there
// was none; OUTPUT_FAILED when a hand-over of the output failed. `staging`
// holds STAGING_SIZE bytes.
PassResult convert_whole_lines(Stream* input, Stream* output, uint8_t* staging, LineState* line, int16_t* length);

#endif
