// Endrim: strips the blanks and carriage returns that end each line.
#ifndef ENDRIM_ENDRIM_H
#define ENDRIM_ENDRIM_H

#include <stdint.h>
#include "../common/vector.h"

// The bytes of one read request on standard input, and of the held output
// block that one write request hands over.
const int16_t BLOCK = 256;

// The block pass (trim.cpp) is built where the 16-byte operations are; the
// DOS build leaves it out. The held output block then has room past its 256
// bytes, where the pass joins a line that crosses into the next input block
// and stores in whole 16-byte pieces; only 256 bytes of it ever leave in one
// request.
#if defined(KIT_VECTOR) && !defined(KIT_WITHOUT_WHOLE_LINE_PASS)
#define ENDRIM_BLOCK_PASS 1
const int16_t OUTPUT_SLACK = 288;
#else
const int16_t OUTPUT_SLACK = 0;
#endif

// Byte I/O on the standard handles (standard input the only one read,
// standard output the only one written), messages, start-up and the ends.
// write_byte(-1) writes the end-of-file marker and hands the block over.
int16_t write_byte(int16_t value);
uint16_t get_version();
void console_write(const char* text);
[[noreturn]] void terminate();
// Set once a read request on handle 0 failed, as against the input ending.
bool input_failed();
// Runs of bytes for the trimming loop, exactly as read_byte and write_byte
// would take and give them one at a time:
// up to `most` bytes of a line, stopping after its LF (consumed, not
// stored); -1 if the input ended before any byte.
int16_t read_line_bytes(uint8_t* to, int16_t most, bool* line_ended);
// The next line when it stands whole in the input block with at most
// `most` bytes before its LF: its bytes, the LF not counted in *length;
// null otherwise. take_line then consumes them and the LF.
const uint8_t* line_in_block(int16_t most, int16_t* length);
void take_line(int16_t length);
// The kept text of a line, its CR if the run held one, and its LF, when
// they fit the held block without a hand-over; false, with nothing
// written, otherwise.
bool put_whole_line(const uint8_t* text, int16_t kept, bool cr);
#if defined(ENDRIM_BLOCK_PASS)
// The block pass's view: the input block's bytes from the first not yet
// taken (*taken of them before it in the block, *have after it), and the
// held output block's free room; then how many of each it took.
const uint8_t* input_block(int16_t* taken, int16_t* have);
// How many blocks the input has read: the pass's masks hold for one.
uint32_t input_blocks();
// The next input block, once the one held is all taken: false at the end of
// the input or on a failed read (then noted), as the line routines meet them.
bool next_block();
uint8_t* output_room(int16_t* room);
void took(int16_t input, int16_t output);
// The held block, full, leaves as the next byte would make it leave; false
// if it could not (it stays held).
bool hand_over();
#endif
// write_byte for each byte in turn; -1 at the first that fails.
int16_t write_bytes(const uint8_t* from, int16_t n);
// The start-up's part: whether the memory granted holds the stack and the
// storage, and the byte I/O's counters set to their start.
bool memory_is_enough();
void start_byte_io();

#endif
