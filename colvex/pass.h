// The whole-line pass: the common line converted in one forward pass from
// the input block to the output block.
#ifndef COLVEX_PASS_H
#define COLVEX_PASS_H

#include "stream.h"

// Off, every piece takes the stages (read_line, expand_tabs,
// compress_blanks, write_bytes); the tests compare the two ways. The DOS
// build, which must stay within 12 KB, leaves the pass out: it is for
// speed, and equals the stages byte for byte and request for request.
#if defined(KIT_WITHOUT_WHOLE_LINE_PASS)
const bool whole_line_pass = false;
#else
extern bool whole_line_pass;
#endif

enum PassResult : uint8_t { NOT_TAKEN, CONVERTED, PIECE_READ, END_OF_INPUT, OUTPUT_FAILED };

// Converts the next line at the start of a line when it stands whole in
// the input's buffer, or in it and the next block: CONVERTED. NOT_TAKEN
// when the stages must take the piece from the start (a long line, a NUL,
// the marker); PIECE_READ when the pass read the next block and the piece
// is in `staging` (NUL-terminated, *length bytes) for the stages;
// END_OF_INPUT when there was none; OUTPUT_FAILED when a hand-over of the
// output failed. `staging` has room for 299 tabs at spacing 20, CR LF and
// 16 bytes more.
PassResult convert_whole_line(Stream* input, Stream* output, uint8_t* staging, int16_t* length);

#endif
