// The whole-line pass: the common line converted in one forward pass from
// the input block to the output block.
#ifndef COLVEX_PASS_H
#define COLVEX_PASS_H

#include "stream.h"

// Off, every piece takes the stages (read_line, expand_tabs,
// compress_blanks, write_bytes); the tests compare the two ways.
extern bool whole_line_pass;

enum PassResult : uint8_t { NOT_TAKEN, CONVERTED, OUTPUT_FAILED };

// Converts the line that stands whole in the input's buffer, at the start
// of a line: NOT_TAKEN when there is none such (the stages take the piece),
// OUTPUT_FAILED when a hand-over of the output failed. `staging` holds the
// line where it may not fit the output block: room for 299 tabs at
// spacing 20, CR LF and 16 bytes more.
PassResult convert_whole_line(Stream* input, Stream* output, uint8_t* staging);

#endif
