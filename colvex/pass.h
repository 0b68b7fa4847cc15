// The whole-line pass: the common lines converted in one forward pass from
// the input block to the output block, beside the stages (read_line,
// expand_tabs, compress_blanks, write_bytes) that it stands for. It sees the
// streams through their narrow view in stream.h; the streams know nothing
// of it.
#ifndef COLVEX_PASS_H
#define COLVEX_PASS_H

#include "convert.h"
#include "stream.h"

// Off, every piece takes the stages; the tests compare the two ways. The
// DOS build, which must stay within 12 KB, leaves the pass out: it is for
// speed, and equals the stages byte for byte and request for request.
#if defined(KIT_WITHOUT_WHOLE_LINE_PASS)
const bool whole_line_pass = false;
#else
extern bool whole_line_pass;
#endif

// The next piece for the stages, as read_line gives it. At the start of a
// line, the common lines that stand whole in the input's block are
// converted on the way straight into the output. Null at the end of the
// input, or when the output failed (FAILED then).
uint8_t* read_piece(uint8_t* buffer, Stream* input, Stream* output, const LineState* line, int16_t* length);

enum PassResult : uint8_t { NOT_TAKEN, CONVERTED, PIECE_READ, END_OF_INPUT, OUTPUT_FAILED };

// Converts the lines at the start of the input's bytes that stand whole in
// its buffer (the last of them perhaps in it and the next block):
// CONVERTED. NOT_TAKEN when the stages must take the next piece from the
// start (a long line, a NUL, the marker); PIECE_READ when the pass read the
// next block and the piece is in `staging` (NUL-terminated, *length bytes)
// for the stages; END_OF_INPUT when there was none; OUTPUT_FAILED when a
// hand-over of the output failed. `staging` has room for 299 tabs at
// spacing 20, CR LF and 16 bytes more.
PassResult convert_whole_lines(Stream* input, Stream* output, uint8_t* staging, int16_t* length);

#endif
