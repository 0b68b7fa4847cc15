// Buffered DOS text streams over file handles.
#ifndef COLVEX_STREAM_H
#define COLVEX_STREAM_H

#include <stdint.h>

#include "../common/run.h"

struct Stream;
typedef int16_t (*ByteReader)(Stream* stream);
typedef int16_t (*ByteWriter)(int16_t byte, Stream* stream);

struct Stream {
    uint8_t* next;
    uint8_t* mark;
    uint8_t* buffer;
    int16_t count;
    ByteReader get_byte;
    ByteWriter put_byte;
    uint16_t flags;
    uint8_t handle;
    uint32_t left;  // with SIZED: bytes of the file not yet read
};

enum : uint16_t {
    OPEN = 0x0001,
    ENDED = 0x0008,
    FAILED = 0x0010,
    TEXT = 0x0020,
    WRITABLE = 0x0040,
    PREDEFINED = 0x0080,
    SIZED = 0x0100,  // a disk file read no further than its size when opened
};

const int16_t STREAM_BUFFER_SIZE = 512;
const int STREAM_SLOTS = 30;
const uint8_t END_OF_FILE = 0x1A;

// Slots 1 to 30; slot 0 is never used.
extern Stream* stream_table[STREAM_SLOTS + 1];
extern Stream* const standard_input;
extern Stream* const standard_output;
extern Stream* const standard_error;

void init_streams();
// Null on failure, with *error the DOS error of a refused open (0 for any
// other failure) where error is given.
Stream* open_stream(const char* name, const char* mode, uint16_t* error = nullptr);
// Stores at most capacity - 1 bytes and a NUL; *length receives how many.
uint8_t* read_line(uint8_t* buffer, int16_t capacity, Stream* stream, int16_t* length);
void write_text(const char* text, Stream* stream);
// Like write_text, for bytes of a known length that may hold no NUL.
void write_bytes(const uint8_t* bytes, int16_t length, Stream* stream);
// "%s" takes text, "%c" takes character (a NUL included).
void write_message(Stream* stream, const char* format, const char* text = nullptr, uint8_t character = 0);
int16_t flush_stream(Stream* stream);
int16_t close_stream(Stream* stream);
// A standard output or error closed as a stream, at the end of a run, which
// closes its handle: whether the run wrote it, and whether it was lost.
kit::Sent close_standard(Stream* stream);
void close_all_streams();
[[noreturn]] void exit_program(int16_t status);


// The buffers as a pass that converts in place sees them; the stream keeps
// the rules. An input in text and block mode with bytes waiting: the
// bytes [*from, *to) not yet taken, where the buffer's 512 bytes may be read
// up to *readable; false otherwise. take_input: the bytes up to `to` taken.
bool input_waiting(Stream* stream, uint8_t** from, uint8_t** to, uint8_t** readable);
void take_input(Stream* stream, uint8_t* to);
// The first end-of-file marker in [from, to) of the bytes waiting, or null:
// in text mode it ends the input, for the stages and the pass alike.
uint8_t* marker_between(Stream* stream, uint8_t* from, uint8_t* to);
// The byte get_byte gave last goes back, to be taken again.
void give_back_byte(Stream* stream);
// An output in block or line mode that has not failed: where its next byte
// goes and the room before the buffer's end, and whether it is written a
// line at a time; false otherwise. put_output: the bytes up to `to` are in.
// hand_over: a full buffer leaves, as put_block or put_line hands it over
// when a byte arrives (false, and FAILED, if it could not). line_written:
// in line mode, what the line put leaves, as put_line sends it at its LF.
bool output_room(Stream* stream, uint8_t** next, int16_t* room, bool* by_line);
void put_output(Stream* stream, uint8_t* to);
bool hand_over(Stream* stream);
bool line_written(Stream* stream);

int16_t get_setup(Stream* stream);
int16_t put_setup(int16_t byte, Stream* stream);
int16_t get_buffered(Stream* stream);
int16_t get_single(Stream* stream);
int16_t put_block(int16_t byte, Stream* stream);
int16_t put_line(int16_t byte, Stream* stream);
int16_t put_single(int16_t byte, Stream* stream);

inline int16_t get_byte(Stream* stream) { return stream->get_byte(stream); }
inline int16_t put_byte(int16_t byte, Stream* stream) { return stream->put_byte(byte, stream); }

#endif
