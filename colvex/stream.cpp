#include "stream.h"

#include <string.h>

#include "../dos/dos.h"
#include "heap.h"

namespace {

const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;

Stream predefined[5];

// A device, or a handle the system cannot say of: it gets no end-of-file
// marker, and standard output on it is written a line at a time.
bool is_device(uint8_t handle) {
    dos::Result r = dos::device_info(handle);
    return r.carry || (r.dx & 0x80);
}

// Where the stream's buffer ends.
uint8_t* buffer_end(Stream* s) { return s->buffer + STREAM_BUFFER_SIZE; }

// A stream's buffer and mode, set up at its first read or write: a line
// at a time for standard output on a device, else blocks; with no memory
// for a buffer, a byte at a time.
void prepare_stream(Stream* s) {
    if (!s->buffer) {
        s->buffer = static_cast<uint8_t*>(allocate(STREAM_BUFFER_SIZE));
        // Without memory the stream still works, at one system call per byte; flush_stream takes
        // the null buffer as nothing to write.
        if (!s->buffer) {
            s->get_byte = get_single;
            s->put_byte = put_single;
            return;
        }
    }
    if (is_device(s->handle) && s == standard_output) {
        s->get_byte = get_buffered;
        s->put_byte = put_line;
        s->next = s->mark = s->buffer;
    } else {
        // Lay the buffer over the file's 512-byte blocks.
        s->get_byte = get_buffered;
        s->put_byte = put_block;
        dos::Result r = dos::move_pointer(s->handle, 1, 0);
        // The low word of the position gives the right remainder as long as the buffer size
        // divides 65536. With a 512-byte buffer and the file at 1000 the offset is 488, so 24
        // bytes fill the first block and later ones start on a block boundary.
        uint16_t offset = r.carry ? 0 : r.ax % STREAM_BUFFER_SIZE;
        s->next = s->mark = s->buffer + offset;
    }
    // Zero sends the first byte down the refill or flush path, which works out the real count.
    s->count = 0;
}

// Whether the system cannot say if two handles share a file, as DOS
// cannot: it answers the question with "invalid function".
bool handles_unseen() {
    // Only the error code matters here: whether handles 0 and 1 share a file is ignored, just
    // whether the system knows the call.
    dos::Result r = dos::same_handles(0, 1);
    return r.carry && r.ax == dos::ERROR_INVALID_FUNCTION;
}

// Where the input's first end-of-file marker stands, found once for all the
// bytes a read delivered rather than once for every line.
Stream* marker_stream;
uint8_t* marker_searched_to;
uint8_t* marker_found;

// A refill can put new bytes at the same addresses, so the remembered result must go with every
// read.
void forget_marker() { marker_stream = nullptr; }

// The first marker in [from, to), the search run on to `extent` (the
// stages: all the bytes read, to search them once) and what it found kept:
// it answers every later range that ends inside what it searched.
__attribute__((always_inline)) inline uint8_t* find_marker(Stream* s, uint8_t* from, uint8_t* to, uint8_t* extent) {
    if (marker_stream != s || to > marker_searched_to) {
        marker_stream = s;
        marker_found = static_cast<uint8_t*>(memchr(from, END_OF_FILE, static_cast<size_t>(extent - from)));
        marker_searched_to = marker_found ? marker_found : extent;
    }
    return marker_found && marker_found < to ? marker_found : nullptr;
}

// What text_byte gives for a CR.
const int16_t DROPPED = -2;

// DOS text on input: a CR is dropped, the marker ends the input for good.
int16_t text_byte(Stream* s, uint8_t c) {
    if (!(s->flags & TEXT)) return c;
    if (c == CR) return DROPPED;
    if (c == END_OF_FILE) {
        s->flags |= ENDED;
        return -1;
    }
    return c;
}

// The lines shown on the console before a read may wait for input.
void flush_if_line_output() {
    if (standard_output->put_byte == put_line) flush_stream(standard_output);
}

}  // namespace

Stream* stream_table[STREAM_SLOTS + 1];
Stream* const standard_input = &predefined[0];
Stream* const standard_output = &predefined[1];
Stream* const standard_error = &predefined[2];

// The five standard streams, open and not yet set up; no other stream.
void init_streams() {
    heap_init();
    forget_marker();
    for (int i = 0; i <= STREAM_SLOTS; ++i) stream_table[i] = nullptr;
    for (uint8_t h = 0; h < 5; ++h) {
        Stream* s = &predefined[h];
        s->next = s->mark = s->buffer = nullptr;
        s->count = 0;
        s->get_byte = get_setup;
        s->put_byte = put_setup;
        s->flags = h == 0 ? (OPEN | TEXT | PREDEFINED) : (OPEN | TEXT | WRITABLE | PREDEFINED);
        s->handle = h;
        s->left = 0;
        stream_table[h + 1] = s;
    }
}

// A named file opened to read or created to write, in the first free
// slot; null where the system refused it (*error: its code) or no slot or
// memory was left.
Stream* open_stream(const char* name, const char* mode, uint16_t* error) {
    if (error) *error = 0;
    int slot = 1;
    while (slot <= STREAM_SLOTS && stream_table[slot] && (stream_table[slot]->flags & OPEN)) ++slot;
    if (slot > STREAM_SLOTS) return nullptr;
    bool writing = mode[0] == 'w';
    dos::Result r = writing ? dos::create_file(name, 0) : dos::open_file(name, 0);
    if (r.carry) {
        if (error) *error = r.ax;
        return nullptr;
    }
    Stream* s = stream_table[slot];
    if (!s) s = static_cast<Stream*>(allocate(sizeof(Stream)));
    if (!s) {
        dos::close_handle(r.ax);
        return nullptr;
    }
    s->flags = OPEN | TEXT | (writing ? WRITABLE : 0);
    s->left = 0;
    s->next = s->mark = s->buffer = nullptr;
    s->count = 0;
    s->get_byte = get_setup;
    s->put_byte = put_setup;
    s->handle = static_cast<uint8_t>(r.ax);
    // Where the system cannot compare two handles' files (DOS), standard
    // output may be appended to this file unseen: it is read only as far as
    // it reached here. Elsewhere the guard saw every redirection.
    if (!writing && !is_device(s->handle) && handles_unseen()) {
        dos::Result end = dos::move_pointer(s->handle, 2, 0);
        dos::Result start = dos::move_pointer(s->handle, 0, 0);
        if (!end.carry && !start.carry) {
            s->flags |= SIZED;
            s->left = static_cast<uint32_t>(end.dx) << 16 | end.ax;
        }
    }
    stream_table[slot] = s;
    return s;
}


// A stream's first read sets it up, then reads as its mode does.
int16_t get_setup(Stream* s) {
    prepare_stream(s);
    return s->get_byte(s);
}

// A stream's first write sets it up, then writes as its mode does.
int16_t put_setup(int16_t byte, Stream* s) {
    prepare_stream(s);
    return s->put_byte(byte, s);
}

// The next byte from the buffer, the next block read when it is empty;
// a failed read ends the input, FAILED set.
int16_t get_buffered(Stream* s) {
    if (s->flags & ENDED) return -1;
    for (;;) {
        // The count reaches 0 on the last buffered byte and passes it on the next call. By then
        // next equals mark, so the flush writes nothing and only wraps the pointers at the
        // buffer's end.
        if (++s->count > 0) {
            if (flush_stream(s) < 0) return -1;
            flush_if_line_output();
            uint16_t want = static_cast<uint16_t>(buffer_end(s) - s->mark);
            if ((s->flags & SIZED) && s->left < want) want = static_cast<uint16_t>(s->left);
            // A sized file with nothing left gets a made-up read of 0 bytes, which ends the input
            // below without asking the system.
            dos::Result r = want ? dos::read_handle(s->handle, s->mark, want) : dos::Result{false, 0, 0};
            if (r.carry) {
                s->flags |= FAILED;
                s->count = 0;
                return -1;
            }
            if (r.ax == 0) {
                s->flags |= ENDED;
                return -1;
            }
            s->mark += r.ax;
            s->left -= r.ax;
            // One byte is handed out at once: after a read of 3 the count is -2, the two bytes
            // still unread.
            s->count = static_cast<int16_t>(1 - r.ax);
            forget_marker();
        }
        int16_t c = text_byte(s, *s->next++);
        if (c != DROPPED) return c;
    }
}

// The next byte read on its own, for a stream that has no buffer.
int16_t get_single(Stream* s) {
    for (;;) {
        if (s->flags & ENDED) return -1;
        flush_if_line_output();
        s->count = 0;
        uint8_t c;
        dos::Result r = (s->flags & SIZED) && s->left == 0 ? dos::Result{false, 0, 0} : dos::read_handle(s->handle, &c, 1);
        if (r.carry) {
            s->flags |= FAILED;
            return -1;
        }
        if (r.ax == 0) {
            s->flags |= ENDED;
            return -1;
        }
        --s->left;
        int16_t b = text_byte(s, c);
        if (b != DROPPED) return b;
    }
}

// The plain bytes that the buffer holds, up to `most`, taken as
// get_buffered would take them one by one: the run stops before the first
// CR, LF or end-of-file marker, which get_byte then handles.
int16_t take_plain(Stream* s, uint8_t* to, int16_t most) {
    if (s->get_byte != get_buffered || s->count >= 0 || (s->flags & ENDED)) return 0;
    int16_t n = static_cast<int16_t>(-s->count < most ? -s->count : most);
    uint8_t* from = s->next;
    uint8_t* stop = from + n;
    uint8_t* lf = static_cast<uint8_t*>(memchr(from, LF, static_cast<size_t>(n)));
    if (lf) stop = lf;
    if (s->flags & TEXT) {
        uint8_t* cr = static_cast<uint8_t*>(memchr(from, CR, static_cast<size_t>(stop - from)));
        if (cr) stop = cr;
        uint8_t* marker = find_marker(s, from, stop, s->mark);
        if (marker) stop = marker;
    }
    int16_t i = static_cast<int16_t>(stop - from);
    memcpy(to, from, static_cast<size_t>(i));
    s->next += i;
    s->count = static_cast<int16_t>(s->count + i);
    return i;
}

// The stages' way in: plain runs straight from the buffer, every other
// byte through get_byte; the whole-line pass takes the common line whole.
uint8_t* read_line(uint8_t* buffer, int16_t capacity, Stream* s, int16_t* length) {
    int16_t n = 0;
    int16_t c = 0;
    // One place is kept for the NUL. A longer line comes in pieces: with capacity 5, "abcdefg" and
    // its LF arrive as "abcd", then "efg" and the LF.
    while (n < capacity - 1) {
        n = static_cast<int16_t>(n + take_plain(s, buffer + n, static_cast<int16_t>(capacity - 1 - n)));
        if (n == capacity - 1) break;
        c = get_byte(s);
        if (c == -1) break;
        buffer[n++] = static_cast<uint8_t>(c);
        if (c == LF) break;
    }
    buffer[n] = 0;
    *length = n;
    // A last line without LF is still returned; the next call gives null. A read error also ends
    // in null, told apart by FAILED.
    if (c == -1 && n == 0) return nullptr;
    return buffer;
}

uint8_t* marker_between(Stream* s, uint8_t* from, uint8_t* to) { return find_marker(s, from, to, to); }

bool input_waiting(Stream* s, uint8_t** from, uint8_t** to, uint8_t** readable) {
    if (s->get_byte != get_buffered || (s->flags & (ENDED | TEXT)) != TEXT || s->count >= 0) return false;
    *from = s->next;
    *to = s->mark;
    *readable = buffer_end(s);
    return true;
}

void take_input(Stream* s, uint8_t* to) {
    // The count must change first, since the difference needs the old next. `to` may not pass
    // mark.
    s->count = static_cast<int16_t>(s->count + (to - s->next));
    s->next = to;
}

// Valid only straight after a byte was taken from the buffer, while that byte still lies just
// before next.
void give_back_byte(Stream* s) {
    --s->next;
    --s->count;
}

bool output_room(Stream* s, uint8_t** next, int16_t* room, bool* by_line) {
    // A stream still on put_setup is refused too, so its first byte has to go through put_byte.
    if ((s->put_byte != put_block && s->put_byte != put_line) || (s->flags & FAILED)) return false;
    *next = s->next;
    *by_line = s->put_byte == put_line;
    // (In block mode the count is the room left before the block's end;
    // in line mode it stays 0.)
    *room = *by_line ? static_cast<int16_t>(buffer_end(s) - s->next) : s->count < 0 ? 0 : s->count;
    return true;
}

void put_output(Stream* s, uint8_t* to) {
    if (s->put_byte == put_block) s->count = static_cast<int16_t>(s->count - (to - s->next));
    s->next = to;
}

bool hand_over(Stream* s) {
    if (flush_stream(s) < 0) return false;
    // The flush left the count at 0. No byte is being stored here, so the full room is set,
    // without the 1 that put_block takes off.
    if (s->put_byte == put_block) s->count = static_cast<int16_t>(buffer_end(s) - s->mark);
    return true;
}

bool line_written(Stream* s) { return s->put_byte != put_line || flush_stream(s) >= 0; }

// A byte into the block buffer, which is written when it is full; an LF
// of text after its CR.
int16_t put_block(int16_t byte, Stream* s) {
    if (byte == LF && (s->flags & TEXT)) {
        if (put_block(CR, s) < 0) return -1;
    }
    if (--s->count < 0) {
        if (flush_stream(s) < 0) return -1;
        // The byte about to be stored is already counted: an empty 512-byte block leaves 511.
        s->count = static_cast<int16_t>(buffer_end(s) - s->mark - 1);
    }
    *s->next++ = static_cast<uint8_t>(byte);
    // The cast keeps byte 0xFF at 255, distinct from the -1 of a failure.
    return static_cast<uint8_t>(byte);
}

// A byte into the line buffer, written at each LF or when it is full.
int16_t put_line(int16_t byte, Stream* s) {
    if (byte == LF && (s->flags & TEXT)) {
        if (put_line(CR, s) < 0) return -1;
    }
    s->count = 0;
    // A line longer than the buffer goes out in parts; the flush at the end wraps next to the
    // start.
    if (s->next == buffer_end(s) && flush_stream(s) < 0) return -1;
    *s->next++ = static_cast<uint8_t>(byte);
    if (byte == LF && flush_stream(s) < 0) return -1;
    return static_cast<uint8_t>(byte);
}

// A byte written on its own, for a stream that has no buffer; after a
// failed write nothing more is written.
int16_t put_single(int16_t byte, Stream* s) {
    if (byte == LF && (s->flags & TEXT)) {
        if (put_single(CR, s) < 0) return -1;
    }
    s->count = 0;
    if (s->flags & FAILED) return -1;
    uint8_t c = static_cast<uint8_t>(byte);
    dos::Result r = dos::write_handle(s->handle, &c, 1);
    if (r.carry || r.ax != 1) {
        s->flags |= FAILED;
        return -1;
    }
    return c;
}

// Bytes out as put_byte would put them one by one, in runs where they fit.
void write_bytes(const uint8_t* bytes, int16_t length, Stream* s) {
    const uint8_t* end = bytes + length;
    while (bytes < end) {
        // Into a block buffer with room, plain bytes go in a run.
        if (s->put_byte == put_block && s->count > 0) {
            const uint8_t* stop = end - bytes > s->count ? bytes + s->count : end;
            const uint8_t* lf = static_cast<const uint8_t*>(memchr(bytes, LF, static_cast<size_t>(stop - bytes)));
            if (lf) stop = lf;
            int16_t n = static_cast<int16_t>(stop - bytes);
            if (n > 0) {
                memcpy(s->next, bytes, static_cast<size_t>(n));
                s->next += n;
                s->count = static_cast<int16_t>(s->count - n);
                bytes = stop;
                continue;
            }
            // A line feed with room for its CR goes in as put_block puts it.
            if (*bytes == LF && s->count >= 2 && (s->flags & TEXT)) {
                s->next[0] = CR;
                s->next[1] = LF;
                s->next += 2;
                s->count = static_cast<int16_t>(s->count - 2);
                ++bytes;
                continue;
            }
        }
        // Takes what the runs cannot: the first byte of a stream not yet set up, a full block, an
        // LF whose CR is the block's last byte, and line or single-byte output.
        put_byte(*bytes++, s);
    }
}

// Text up to its NUL.
void write_text(const char* text, Stream* s) {
    write_bytes(reinterpret_cast<const uint8_t*>(text), static_cast<int16_t>(strlen(text)), s);
}

// A message byte by byte, its %s and %c filled in.
void write_message(Stream* s, const char* format, const char* text, uint8_t character) {
    for (const char* f = format; *f; ++f) {
        if (f[0] == '%' && f[1] == 's') {
            for (const char* t = text ? text : ""; *t; ++t) put_byte(static_cast<uint8_t>(*t), s);
            ++f;
        } else if (f[0] == '%' && f[1] == 'c') {
            put_byte(character, s);
            ++f;
        } else {
            put_byte(static_cast<uint8_t>(*f), s);
        }
    }
}

// The bytes the buffer holds written; a failed or short write sets FAILED,
// and nothing more is written after it.
int16_t flush_stream(Stream* s) {
    s->count = 0;
    if (s->flags & FAILED) return -1;
    if (!s->buffer) return 0;
    int16_t n = static_cast<int16_t>(s->next - s->mark);
    if (n > 0) {
        dos::Result r = dos::write_handle(s->handle, s->mark, static_cast<uint16_t>(n));
        // DOS reports a full disk as a short count without carry, so both are checked. FAILED
        // stays set, and later flushes return -1 without writing.
        if (r.carry || r.ax < n) {
            s->flags |= FAILED;
            return -1;
        }
    }
    if (n >= 0) {
        // After a flush in mid-block next stays where it is, so the buffer keeps in step with the
        // file's blocks.
        if (s->next == buffer_end(s)) s->next = s->buffer;
        s->mark = s->next;
    }
    return 0;
}

// A text file's end-of-file marker, its last bytes and its close; a
// failure among them is a failed write.
int16_t close_stream(Stream* s) {
    if (!(s->flags & OPEN)) return -1;
    if ((s->flags & (TEXT | WRITABLE)) == (TEXT | WRITABLE) && !is_device(s->handle)) put_byte(END_OF_FILE, s);
    int16_t result = flush_stream(s);
    // A write error can surface only at close. The standard handles are
    // closed by the end of the run.
    if (!(s->flags & PREDEFINED)) {
        if (dos::close_handle(s->handle).carry) result = -1;
        release(s->buffer);
        s->buffer = nullptr;
    }
    s->flags = 0;
    return result;
}

kit::Sent close_standard(Stream* s) {
    if (!(s->flags & OPEN)) return kit::UNUSED;
    if (close_stream(s) < 0) return kit::LOST;
    // Its end-of-file marker, written by the close, counts as writing it.
    return s->put_byte != put_setup ? kit::SENT : kit::UNUSED;
}

// Every stream left open, closed.
void close_all_streams() {
    for (int slot = 1; slot <= STREAM_SLOTS; ++slot)
        if (stream_table[slot]) close_stream(stream_table[slot]);
}

// Every way out of a run: standard output, then standard error, closed as
// the end of a run closes them, then the other streams.
void exit_program(int16_t status) {
    uint8_t code = static_cast<uint8_t>(status & 0xFF);
    if (!kit::output_kept(close_standard(standard_output)) && code == 0) code = 1;
    kit::Sent error = close_standard(standard_error);
    close_all_streams();
    kit::end_run(code, error);
}
