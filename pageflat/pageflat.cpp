// pageflat: copies standard input to standard output without form feeds,
// through DOS text streams: CRs dropped on input, the first Ctrl-Z ends it,
// each LF written as CR LF.
#include <stddef.h>
#include <string.h>

#include "../common/check.h"
#include "../common/run.h"
#include "../common/vector.h"
#include "../dos/dos.h"

#if defined(KIT_VECTOR) && !defined(KIT_WITHOUT_WHOLE_LINE_PASS)
#define CHUNK_PASS 1
#endif

namespace {

const uint8_t FORM_FEED = 0x0C;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const uint8_t END_OF_FILE = 0x1A;
const uint16_t BLOCK_SIZE = 512;
// The output block in written form, each LF already CR LF: its 512 places
// take up to twice their bytes.
const uint16_t OUTPUT_BYTES = 2 * BLOCK_SIZE;
const uint16_t PIECE = 128;
const uint16_t STACK_MARGIN = 256;
const uint16_t SEGMENT_PARAGRAPHS = 0x1000;  // 64 KB
const uint16_t ENVIRONMENT_LIMIT = 32767;
const uint16_t PATH_LIMIT = 125;

enum : uint16_t {
    DEVICE = 0x0001,
    ENDED = 0x0002,
    FAILED = 0x0004,
    SET_UP = 0x0008,
};

struct TextStream {
    uint8_t handle;
    uint16_t count;  // output in block mode: the places the block has free
    uint16_t flags;
    uint16_t block_size;
    uint8_t* block;
    uint8_t* position;  // input: the next raw byte; output: the next free byte
    uint8_t* end;       // input: the end of the raw bytes to take
};

TextStream input;
TextStream output;
bool read_failed;
bool block_has_form_feed;
#if defined(CHUNK_PASS)
// Whether the input block is known to end before any Ctrl-Z. The chunk
// pass finds the marker in its own mask, so a block is not searched for it
// when read: each way of taking its bytes looks out for it instead.
bool marker_cut;
#endif

// The heap: from the end of the static data up to 256 bytes below the stack.
uint8_t* heap_next;
uint8_t* heap_end;

// Nothing reads the table: the start-up builds it, as a C start-up of its
// kind did, so that a heap too small for it ends the run with status 3.
const char** environment_table;

// A block of the heap, in whole paragraphs; null where it has no room.
void* take_from_heap(uint32_t size) {
    size = (size + 15) & ~15u;
    if (static_cast<uint32_t>(heap_end - heap_next) < size) return nullptr;
    void* block = heap_next;
    heap_next += size;
    return block;
}

const char ABNORMAL_END[] = "Abnormal program termination\r\n";
const char WRITE_FAILED[] = "pageflat: can't write STDOUT.\r\n";

// What a start-up of its kind said when DOS gave it too little.
[[noreturn]] void abnormal_end() { kit::fail(ABNORMAL_END, 3); }

// Whether 4400h calls the handle a device, by the bit that a run time of
// its kind tested (the word's top bit).
bool is_device(uint8_t handle) {
    dos::Result r = dos::device_info(handle);
    return !r.carry && (r.dx & 0x8000);
}

// A stream at its first use: whether it is a device, and its block.
void set_up(TextStream* s, uint16_t bytes) {
    s->flags |= SET_UP;
    if (!is_device(s->handle)) s->flags &= ~DEVICE;
    s->block = static_cast<uint8_t*>(take_from_heap(bytes));
    s->block_size = s->block ? BLOCK_SIZE : 0;
    s->position = s->end = s->block;
}

// A byte in a request of its own, for an input with no block: CRs
// dropped, the first Ctrl-Z ending the input.
int16_t read_single() {
    for (;;) {
        uint8_t c;
        dos::Result r = dos::read_handle(input.handle, &c, 1);
        if (r.carry) read_failed = true;
        if (r.carry || r.ax == 0) {
            input.flags |= ENDED;
            return -1;
        }
        if (c == CR) continue;
        if (c == END_OF_FILE) {
            input.flags |= ENDED;
            return -1;
        }
        return c;
    }
}

// One read request of 512 bytes; its bytes are taken raw, every CR dropped
// as they are taken, and the first Ctrl-Z ends them and the input. A block
// of CRs alone reads on at once; one that keeps nothing ends the input.
bool refill() {
    for (;;) {
        dos::Result r = dos::read_handle(input.handle, input.block, BLOCK_SIZE);
        if (r.carry) {
            read_failed = true;
            input.flags |= ENDED;
            return false;
        }
        uint8_t* end = input.block + r.ax;
#if defined(CHUNK_PASS)
        bool search = !kit::fast_paths;
#else
        const bool search = true;
#endif
        uint8_t* marker = search ? static_cast<uint8_t*>(memchr(input.block, END_OF_FILE, r.ax)) : nullptr;
        if (marker) {
            end = marker;
            input.flags |= ENDED;
        }
        uint8_t* kept = input.block;
        while (kept < end && *kept == CR) ++kept;
        if (kept == end) {
            if (r.ax > 0 && !(input.flags & ENDED)) continue;
            input.flags |= ENDED;
            return false;
        }
        input.position = kept;
        input.end = end;
#if defined(CHUNK_PASS)
        marker_cut = search;
#endif
        block_has_form_feed = !search || memchr(kept, FORM_FEED, static_cast<size_t>(end - kept)) != nullptr;
        return true;
    }
}

#if defined(CHUNK_PASS)
// Where the marker was not looked for: the bytes end at it, and so does the
// input.
void cut_at_marker(uint8_t* at) {
    input.end = at;
    input.flags |= ENDED;
    marker_cut = true;
}
#endif

// The next byte of the input as a text stream takes it; -1 at its end.
int16_t take_byte() {
    // The input is set up before its first refill: the device test, then a block.
    if (!(input.flags & SET_UP)) set_up(&input, BLOCK_SIZE);
    if (input.block) {
        for (;;) {
            while (input.position < input.end && *input.position == CR) ++input.position;
#if defined(CHUNK_PASS)
            if (input.position < input.end && *input.position == END_OF_FILE) cut_at_marker(input.position);
#endif
            if (input.position < input.end) return *input.position++;
            if ((input.flags & ENDED) || !refill()) return -1;
        }
    }
    if (input.flags & ENDED) return -1;
    return read_single();
}

// After the first failed write nothing more goes to handle 1, so that the
// output is a clean prefix even when the disk has room again.
bool write_request(const uint8_t* bytes, uint16_t n) {
    if (output.flags & FAILED) return false;
    dos::Result r = dos::write_handle(output.handle, bytes, n);
    if (r.carry || r.ax < n) {
        output.flags |= FAILED;
        return false;
    }
    return true;
}

// The block leaves in pieces of 128 bytes, 129 when the 128th is the CR of
// a CR LF; it is marked empty first, whatever the writes do.
void write_block() {
    uint8_t* at = output.block;
    uint8_t* end = output.position;
    output.position = output.block;
    output.count = output.block_size;
    while (end - at >= PIECE) {
        // Each size a constant, so that the backend's copy of it can be
        // done in place.
        bool pair = at[PIECE - 1] == CR;
        if (!(pair ? write_request(at, PIECE + 1) : write_request(at, PIECE))) return;
        at += PIECE + pair;
    }
    if (at < end) write_request(at, static_cast<uint16_t>(end - at));
}

// The output at its first byte: a device gets no block, and each byte goes
// in a request of its own.
void set_up_output() {
    set_up(&output, OUTPUT_BYTES);
    if (output.flags & DEVICE) output.block = nullptr;
    output.block_size = output.block ? BLOCK_SIZE : 0;
    output.position = output.block;
}

// A byte into the block, or as one request (two for an LF) in direct mode.
void put_byte(uint8_t byte) {
    if (!(output.flags & SET_UP)) set_up_output();
    if (!output.block) {
        if (output.flags & FAILED) return;
        if (byte == LF) {
            uint8_t cr = CR;
            if (!write_request(&cr, 1)) return;
        }
        write_request(&byte, 1);
        return;
    }
    if (output.count == 0) {
        if (output.position != output.block) write_block();
        if (output.flags & FAILED) return;
        output.count = output.block_size;
    }
    if (byte == LF) *output.position++ = CR;
    *output.position++ = byte;
    --output.count;
}

// Plain bytes into the block, as put_byte would put them one by one.
void put_plain(const uint8_t* bytes, uint16_t n) {
    while (n > 0) {
        if (output.count == 0) {
            put_byte(*bytes++);
            --n;
            continue;
        }
        uint16_t m = n < output.count ? n : output.count;
        memcpy(output.position, bytes, m);
        output.position += m;
        output.count = static_cast<uint16_t>(output.count - m);
        bytes += m;
        n = static_cast<uint16_t>(n - m);
    }
}

// [from, to) of the input block without its CRs and form feeds.
void put_text(const uint8_t* from, const uint8_t* to) {
    while (from < to) {
        const uint8_t* stop = static_cast<const uint8_t*>(memchr(from, CR, static_cast<size_t>(to - from)));
        if (!stop) stop = to;
        if (block_has_form_feed) {
            const void* feed = memchr(from, FORM_FEED, static_cast<size_t>(stop - from));
            if (feed) stop = static_cast<const uint8_t*>(feed);
        }
        put_plain(from, static_cast<uint16_t>(stop - from));
        from = stop < to ? stop + 1 : to;
    }
}

#if defined(CHUNK_PASS)
// The bytes the pass takes at a time.
const uint32_t CHUNK = 32;

// Where a chunk, as its two halves, holds `byte`: a bit each.
inline uint32_t mask_of(Vector low, Vector high, Vector byte) {
    return vbits(veq(low, byte)) | vbits(veq(high, byte)) << 16;
}

// How many bits are set.
inline uint32_t ones(uint32_t x) {
    if (!(x & (x - 1))) return x ? 1 : 0;  // most chunks hold one line end or none
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

// The first n bits.
inline uint32_t below(uint32_t n) { return n < CHUNK ? (1u << n) - 1 : ~0u; }

// The chunk pass: CHUNK input bytes at a time, every CR, LF, form feed and
// Ctrl-Z of a chunk found by its masks. A chunk whose only special bytes
// are CR LF pairs is stored as it stands (a CR LF comes out as CR LF, in
// one place). Any other special byte is taken as the line routines take
// it, and the marker ends the input there. The last bytes of an input
// block and the last places of an output block go a chunk at a time too.
// It equals the line routines byte for byte and place for place, so the
// blocks leave in the same requests; the tests turn it off to compare. The
// DOS build, within 12 KB, leaves it out.
void copy_chunks() {
    const Vector cr = vsplat(CR), lf = vsplat(LF), feed = vsplat(FORM_FEED), marker = vsplat(END_OF_FILE),
                 zero = vzero();
    uint8_t* from = input.position;
    uint8_t* const end = input.end;
    uint8_t* to = output.position;
    uint16_t count = output.count;
    for (;;) {
        // A full block leaves when the next byte that takes a place comes,
        // as put_byte sends it.
        if (count == 0) {
            while (from < end && (*from == CR || *from == FORM_FEED)) ++from;
            if (from == end) break;
            if (*from == END_OF_FILE) {
                cut_at_marker(from);
                break;
            }
            output.position = to;
            output.count = 0;
            write_block();
            to = output.position;
            count = output.count;
            if (output.flags & FAILED) break;
        }
        if (from == end) break;
        // The block holds its places' bytes: one each, two for an LF.
        KIT_ASSERT(from <= end && count <= output.block_size);
        KIT_ASSERT(to - output.block >= output.block_size - count);
        KIT_ASSERT(to - output.block <= 2 * (output.block_size - count));
        if (end - from >= static_cast<ptrdiff_t>(CHUNK) && count >= CHUNK) {
            // A run of chunks that surely fit, each taking at most CHUNK
            // places, while their only special bytes are CR LF pairs: the
            // places are counted at the end of the run, from its CRs.
            size_t n = static_cast<size_t>(end - from) / CHUNK;
            if (n > count / CHUNK) n = count / CHUNK;
            uint8_t* start = from;
            Vector crs_passed = zero;  // each lane: minus the CRs it saw
            uint32_t carry = 0;        // the chunk before ended with a CR
            do {
                Vector low = load16(from);
                Vector high = load16(from + 16);
                store16(to, low);
                store16(to + 16, high);
                Vector cr_low = veq(low, cr), cr_high = veq(high, cr);
                uint32_t crs = vbits(cr_low) | vbits(cr_high) << 16;
                Vector rare = vor(vor(veq(low, feed), veq(low, marker)), vor(veq(high, feed), veq(high, marker)));
                // Each LF after its CR, each CR before its LF (that of the
                // last byte is the next chunk's first).
                if (vbits(rare) || mask_of(low, high, lf) != ((crs << 1) | carry)) break;
                crs_passed = vadd(crs_passed, vadd(cr_low, cr_high));
                carry = crs >> 31;
                from += CHUNK;
                to += CHUNK;
            } while (--n);
            uint32_t crs = vsum(vsub(zero, crs_passed));
            count = static_cast<uint16_t>(count - (static_cast<uint32_t>(from - start) - crs));
            // A CR whose LF was not taken waits for it; it took no place.
            from -= carry;
            to -= carry;
            if (n == 0) continue;
        }
        // One chunk, or the rest of the block: its bytes up to its first
        // other special byte as they stand, then that byte as the line
        // routines take it; or its bytes up to the last place free. The
        // chunk is stored whole, so the block must have room for it.
        if (output.block + OUTPUT_BYTES - to < static_cast<ptrdiff_t>(CHUNK)) break;
        uint32_t avail = end - from < static_cast<ptrdiff_t>(CHUNK) ? static_cast<uint32_t>(end - from) : CHUNK;
        alignas(16) uint8_t rest[CHUNK];
        const uint8_t* chunk = from;
        if (avail < CHUNK) {
            memset(rest, 0, sizeof rest);
            memcpy(rest, from, avail);
            chunk = rest;
        }
        Vector low = load16(chunk);
        Vector high = load16(chunk + 16);
        KIT_ASSERT(to + CHUNK <= output.block + OUTPUT_BYTES);
        store16(to, low);
        store16(to + 16, high);
        uint32_t crs = mask_of(low, high, cr) & below(avail), lfs = mask_of(low, high, lf) & below(avail);
        uint32_t pairs = crs & (lfs >> 1);
        uint32_t others = (crs & ~pairs) | (lfs & ~(pairs << 1)) | mask_of(low, high, feed) |
                          mask_of(low, high, marker) | ~below(avail);
        uint32_t k = others ? static_cast<uint32_t>(__builtin_ctz(others)) : CHUNK;
        uint32_t places = k - ones(pairs & below(k));
        if (places >= count) {
            // The bytes that fill the block: the least prefix taking its
            // places, which never ends in a CR.
            uint32_t j = count;
            for (uint32_t next; (next = count + ones(pairs & below(j))) != j;) j = next;
            from += j;
            to += j;
            count = 0;
            continue;
        }
        from += k;
        to += k;
        count = static_cast<uint16_t>(count - places);
        if (k == avail) continue;
        if (*from == END_OF_FILE) {
            cut_at_marker(from);
            break;
        }
        uint8_t c = *from++;
        if (c == LF) {
            to[0] = CR;
            to[1] = LF;
            to += 2;
            --count;
        }
    }
    input.position = from;
    output.position = to;
    output.count = count;
}
#endif

#if defined(CHUNK_PASS)
// A device takes each byte in a request of its own, an LF as CR and LF, as
// put_byte gives them. This is write_request's request for one byte, kept
// in the device loop, so that a byte costs the backend's few instructions
// and little more. The byte is passed where it lies: the loop keeps no
// copy of it.
inline bool device_request(uint16_t handle, const uint8_t* byte) {
    dos::Result r = dos::write_handle(handle, byte, 1);
    if (r.carry || r.ax == 0) {
        output.flags |= FAILED;
        return false;
    }
    return true;
}

// The block's bytes from p on, up to its end or marker; where a request
// fails, the byte it was for.
uint8_t* device_run(uint8_t* p, uint8_t* end) {
    static const uint8_t cr = CR;
    const uint16_t handle = output.handle;
    while (p < end) {
        // A run of plain bytes: all below LF or above Ctrl-Z.
        while (*p < LF || *p > END_OF_FILE) {
            if (!device_request(handle, p)) return p;
            if (++p == end) return p;
        }
        if (*p == END_OF_FILE) return p;
        if (*p == LF && !device_request(handle, &cr)) return p;
        if (*p != CR && *p != FORM_FEED && !device_request(handle, p)) return p;
        ++p;
    }
    return p;
}

// The input block to a device, in one loop.
void copy_to_device() {
    uint8_t* p = input.position;
    uint8_t* const end = input.end;
    input.position = end;
    if (!(output.flags & FAILED)) p = device_run(p, end);
    // After the first failed write the rest of the block is dropped, up to
    // its marker.
    if (p < end) {
        uint8_t* marker = static_cast<uint8_t*>(memchr(p, END_OF_FILE, static_cast<size_t>(end - p)));
        if (marker) {
            input.position = marker;
            cut_at_marker(marker);
        }
    }
}
#endif

// One pass from the input block into the output block: CRs and form feeds
// dropped, each LF written as CR LF, a line at a time. Direct mode, and the
// first byte that sets the output up, go a byte at a time.
void copy() {
#if defined(CHUNK_PASS)
    // Read once: the loop's calls could change it, for all the compiler knows.
    const bool fast = kit::fast_paths;
#endif
    for (;;) {
#if defined(CHUNK_PASS)
        if (fast && input.position < input.end && (output.flags & SET_UP) && !output.block) {
            copy_to_device();
            continue;
        }
#endif
        if (input.position < input.end && output.block && !(output.flags & FAILED)) {
#if defined(CHUNK_PASS)
            // What it leaves, where the output block has no room for a
            // chunk, goes a line at a time.
            if (fast) {
                copy_chunks();
                if (input.position == input.end) continue;
            }
#endif
            uint8_t* from = input.position;
#if defined(CHUNK_PASS)
            // The rest of a block that was not searched, once, when the
            // line routines first need it.
            if (!marker_cut) {
                void* marker = memchr(from, END_OF_FILE, static_cast<size_t>(input.end - from));
                if (marker) cut_at_marker(static_cast<uint8_t*>(marker));
                marker_cut = true;
                block_has_form_feed = memchr(from, FORM_FEED, static_cast<size_t>(input.end - from)) != nullptr;
            }
#endif
            uint8_t* lf = static_cast<uint8_t*>(memchr(from, LF, static_cast<size_t>(input.end - from)));
            uint8_t* to = lf ? lf : input.end;
            put_text(from, to);
            if (lf && output.count > 0 && !(output.flags & FAILED)) {
                output.position[0] = CR;
                output.position[1] = LF;
                output.position += 2;
                --output.count;
            } else if (lf) {
                put_byte(LF);
            }
            input.position = lf ? lf + 1 : input.end;
            continue;
        }
        int16_t c = take_byte();
        if (c == -1) break;
        if (c != FORM_FEED) put_byte(static_cast<uint8_t>(c));
    }
    if (output.block && output.position != output.block) write_block();
    if (!kit::output_kept(output.flags & FAILED ? kit::LOST : kit::SENT)) output.flags |= FAILED;
}

// What the start-up of a DOS program of its kind did before the copy: the
// memory cut to the 64 KB data segment, the heap below the stack, the
// environment copied with a table of its strings, the path checked.
void start_up() {
    dos::Result version = dos::get_version();
    uint8_t major = static_cast<uint8_t>(version.ax & 0xFF);

    dos::DataSegment ds = dos::data_segment();
    uint16_t psp = dos::psp_segment();
    uint16_t end = dos::memory_end();
    if (end <= ds.segment || end - ds.segment <= SEGMENT_PARAGRAPHS) abnormal_end();
    // Keep only what reaches the end of the 64 KB data segment.
    dos::resize_memory(psp, static_cast<uint16_t>(ds.segment + SEGMENT_PARAGRAPHS - psp));

    heap_next = ds.free + (16 - ds.free_offset % 16) % 16;
    uint32_t top = ds.stack_pointer > STACK_MARGIN ? ds.stack_pointer - STACK_MARGIN : 0;
    uint32_t bottom = ds.free_offset + static_cast<uint32_t>(heap_next - ds.free);
    heap_end = heap_next + (top > bottom ? top - bottom : 0);

    // The environment, copied straight into the heap, with a table of
    // pointers to its strings.
    char* copy = reinterpret_cast<char*>(heap_next);
    uint32_t block = dos::copy_environment(copy, static_cast<uint32_t>(heap_end - heap_next));
    if (block - 1 >= ENVIRONMENT_LIMIT || !take_from_heap(block)) abnormal_end();
    uint16_t strings = 0;
    for (uint32_t at = 0; copy[at]; at += static_cast<uint32_t>(strlen(copy + at)) + 1) ++strings;
    environment_table = static_cast<const char**>(take_from_heap((strings + 1u) * sizeof(char*)));
    if (!environment_table) abnormal_end();
    uint32_t at = 0;
    for (uint16_t i = 0; i < strings; ++i) {
        environment_table[i] = copy + at;
        at += static_cast<uint32_t>(strlen(copy + at)) + 1;
    }
    environment_table[strings] = nullptr;

    if (major >= 3 && strlen(dos::program_path()) > PATH_LIMIT) abnormal_end();
}

const char HELP[] = "Usage:  pageflat < infile > outfile\r\n"
                   "        copies the input without its form feeds\r\n";
const char VERSION[] = "pageflat " KIT_VERSION "\r\n";

}  // namespace

// Told before any storage is cleared: abnormal_end's message without the
// backend's failure bits, which live there.
void program_low_memory() { dos::write_and_exit(2, ABNORMAL_END, sizeof ABNORMAL_END - 1, 3); }

// The guard, the start-up, help or the version, then the copy and its end.
void program_start() {
    input = TextStream{0, 0, DEVICE, 0, nullptr, nullptr, nullptr};
    output = TextStream{1, 0, DEVICE, 0, nullptr, nullptr, nullptr};
    read_failed = false;
    // The guard comes before anything that can write, the start-up's own
    // failure included.
    // Reading a file while appending to it would feed on its own output.
    kit::meet_guard("pageflat: STDIN and STDOUT are one file.\r\n");
    start_up();
    // The program takes no arguments, but answers help and the version.
    kit::answer_if_asked(HELP, VERSION, WRITE_FAILED);
    copy();
    if (output.flags & FAILED) kit::fail(WRITE_FAILED, 1);
    if (read_failed) kit::fail("pageflat: can't read STDIN.\r\n", 1);
    kit::end_run(0, kit::UNUSED);
}
