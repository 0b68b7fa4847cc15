#include <string.h>

#include "../dos/dos.h"
#include "endrim.h"

namespace {

// The stack top the program's image asks for; the stack must also clear
// the static data, which on a .COM program shares the segment.
const uint16_t INITIAL_STACK_TOP = 0x0A12;
// The deepest run goes about 300 bytes; what is left over 256 bytes is for
// the hardware interrupts real DOS takes on the program's stack.
const uint16_t STACK_ROOM = 0x0300;

uint8_t input_buffer[BLOCK];
uint16_t read_position;
uint16_t read_count;
uint32_t blocks_read;
bool read_error;

uint8_t output_buffer[BLOCK + OUTPUT_SLACK];
uint16_t held_count;

// One write request; a short one, as a full disk gives it, failed.
bool write_all(uint16_t handle, const uint8_t* bytes, uint16_t n) {
    dos::Result r = dos::write_handle(handle, bytes, n);
    return !r.carry && r.ax == n;
}

// A read request for the next block; false at the end of the input or on a
// failed read, which is noted.
bool refill() {
    // On failure or at the end, position and count stay as they were, so the next read asks DOS
    // again.
    dos::Result r = dos::read_handle(0, input_buffer, BLOCK);
    if (r.carry) read_error = true;
    if (r.carry || r.ax == 0) return false;
    read_count = r.ax;
    read_position = 0;
    ++blocks_read;
    return true;
}

// The held block goes out once it is full; a failed one stays held and
// goes again with the next byte.
bool room_for_a_byte() {
    if (held_count < BLOCK) return true;
    if (!write_all(1, output_buffer, BLOCK)) return false;
    held_count = 0;
    return true;
}

}  // namespace

bool memory_is_enough() {
    dos::DataSegment ds = dos::data_segment();
    int32_t paragraphs = static_cast<int32_t>(dos::memory_end()) - ds.segment;
    if (paragraphs <= 0) return false;
    // The top is capped at 0x0FFF paragraphs, offset 0xFFF0, so it stays within one 64K segment.
    // With free_offset 0x0800 the need is 0x0B00, above 0x0A12, so at least 0xB1 paragraphs must
    // be granted.
    uint32_t top = static_cast<uint32_t>(paragraphs - 1 < 0x0FFF ? paragraphs - 1 : 0x0FFF) * 16;
    uint32_t needed = INITIAL_STACK_TOP;
    if (static_cast<uint32_t>(ds.free_offset) + STACK_ROOM > needed) needed = ds.free_offset + STACK_ROOM;
    return top >= needed;
}

void start_byte_io() {
    // Equal counters mark the input block as used up, so the first read fetches one.
    read_position = read_count = 0;
    read_error = false;
    held_count = 0;
}

namespace {

// The next byte of standard input, -1 at its end or on a failed read.
int16_t read_byte() {
    // Bytes come back as 0 to 255, which keeps -1 distinct for the end or a failure; input_failed
    // tells those two apart.
    if (read_position >= read_count && !refill()) return -1;
    return input_buffer[read_position++];
}

}  // namespace

int16_t write_byte(int16_t value) {
    uint8_t byte = value == -1 ? 0x1A : static_cast<uint8_t>(value);
    // With 256 bytes already held, the end marker therefore takes two requests: the full block,
    // then the marker alone.
    if (!room_for_a_byte()) return -1;
    output_buffer[held_count++] = byte;
    if (value == -1) {
        if (!write_all(1, output_buffer, held_count)) return -1;
        held_count = 0;
    }
    return 0;
}

bool input_failed() { return read_error; }

int16_t read_line_bytes(uint8_t* to, int16_t most, bool* line_ended) {
    int16_t count = 0;
    *line_ended = false;
    while (count < most) {
        if (read_position >= read_count) {
            // The first byte of a block comes through read_byte, which asks for it.
            int16_t c = read_byte();
            // Bytes gathered before the input ended are returned first; the -1 comes on the
            // following call.
            if (c == -1) return count > 0 ? count : -1;
            if (c == '\n') {
                *line_ended = true;
                break;
            }
            to[count++] = static_cast<uint8_t>(c);
            continue;
        }
        uint16_t want = static_cast<uint16_t>(most - count);
        uint16_t have = static_cast<uint16_t>(read_count - read_position);
        if (have < want) want = have;
        uint8_t* from = input_buffer + read_position;
        // The search covers only the bytes still wanted, so an LF just past the limit stays unread
        // for the next call.
        uint8_t* lf = static_cast<uint8_t*>(memchr(from, '\n', want));
        uint16_t n = lf ? static_cast<uint16_t>(lf - from) : want;
        memcpy(to + count, from, n);
        count = static_cast<int16_t>(count + n);
        read_position = static_cast<uint16_t>(read_position + n);
        if (lf) {
            ++read_position;
            *line_ended = true;
            break;
        }
    }
    return count;
}

const uint8_t* line_in_block(int16_t most, int16_t* length) {
    uint16_t have = static_cast<uint16_t>(read_count - read_position);
    const uint8_t* from = input_buffer + read_position;
    // One byte more than `most` is searched because the LF may follow a line of full length: for
    // 99, places 0 to 99.
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(from, '\n', have < most + 1u ? have : most + 1u));
    if (!lf) return nullptr;
    *length = static_cast<int16_t>(lf - from);
    return from;
}

void take_line(int16_t length) { read_position = static_cast<uint16_t>(read_position + length + 1); }

bool put_whole_line(const uint8_t* text, int16_t kept, bool cr) {
    uint16_t n = static_cast<uint16_t>(kept + (cr ? 2 : 1));
    if (held_count + n > BLOCK) return false;
    uint8_t* to = output_buffer + held_count;
    memcpy(to, text, static_cast<size_t>(kept));
    to += kept;
    if (cr) *to++ = '\r';
    *to = '\n';
    held_count = static_cast<uint16_t>(held_count + n);
    return true;
}

#if defined(ENDRIM_BLOCK_PASS)
uint32_t input_blocks() { return blocks_read; }

bool next_block() { return refill(); }

bool hand_over() { return room_for_a_byte(); }

const uint8_t* input_block(int16_t* taken, int16_t* have) {
    *taken = static_cast<int16_t>(read_position);
    *have = static_cast<int16_t>(read_count - read_position);
    return input_buffer;
}

uint8_t* output_room(int16_t* room) {
    *room = static_cast<int16_t>(BLOCK - held_count);
    return output_buffer + held_count;
}

void took(int16_t input, int16_t output) {
    read_position = static_cast<uint16_t>(read_position + input);
    held_count = static_cast<uint16_t>(held_count + output);
}
#endif

int16_t write_bytes(const uint8_t* from, int16_t n) {
    int16_t done = 0;
    while (done < n) {
        // Room is asked for only while bytes remain. With 250 held and 10 to write, 6 fill the
        // block, it goes out, and 4 start the next.
        if (!room_for_a_byte()) return -1;
        uint16_t take = static_cast<uint16_t>(BLOCK - held_count);
        if (take > n - done) take = static_cast<uint16_t>(n - done);
        memcpy(output_buffer + held_count, from + done, take);
        held_count = static_cast<uint16_t>(held_count + take);
        done = static_cast<int16_t>(done + take);
    }
    return n;
}

uint16_t get_version() {
    dos::Result r = dos::get_version();
    // DOS returns the major version in the low byte; swapping puts it on top so versions compare
    // as numbers: 3.30 arrives as 0x1E03 and becomes 0x031E.
    return static_cast<uint16_t>((r.ax & 0xFF) << 8 | r.ax >> 8);
}

void console_write(const char* text) {
    for (; *text; ++text) {
        if (*text == '\n') dos::put_char('\r');
        dos::put_char(static_cast<uint8_t>(*text));
    }
}

void terminate() { dos::terminate_plain(); }

