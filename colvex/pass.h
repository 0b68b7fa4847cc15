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
// OUTPUT_FAILED when a hand-over of the output failed.
PassResult convert_whole_line(Stream* input, Stream* output);

#endif
