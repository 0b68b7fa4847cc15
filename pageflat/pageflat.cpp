// pageflat: copies standard input to standard output without form feeds,
// through DOS text streams: CRs dropped on input, the first Ctrl-Z ends it,
// each LF written as CR LF.
#include <string.h>

#include "../dos/dos.h"

namespace {

const uint8_t FORM_FEED = 0x0C;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const uint8_t END_OF_FILE = 0x1A;
const uint16_t BLOCK_SIZE = 512;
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
    uint16_t count;  // input: bytes not yet taken; output: free places
    uint16_t flags;
    uint16_t block_size;
    uint8_t* block;
    uint8_t* position;
};

TextStream input;
TextStream output;
bool read_failed;

// The heap: from the end of the static data up to 256 bytes below the stack.
uint8_t* heap_next;
uint8_t* heap_end;

const char** environment_table;

void* take_from_heap(uint32_t size) {
    size = (size + 15) & ~15u;
    if (static_cast<uint32_t>(heap_end - heap_next) < size) return nullptr;
    void* block = heap_next;
    heap_next += size;
    return block;
}

[[noreturn]] void abnormal_end() {
    dos::write_handle(2, "Abnormal program termination\r\n", 30);
    dos::exit_process(3);
}

bool is_device(uint8_t handle) {
    dos::Result r = dos::device_info(handle);
    return !r.carry && (r.dx & 0x8000);
}

void set_up(TextStream* s) {
    s->flags |= SET_UP;
    if (!is_device(s->handle)) s->flags &= ~DEVICE;
    s->block = static_cast<uint8_t*>(take_from_heap(BLOCK_SIZE));
    s->block_size = s->block ? BLOCK_SIZE : 0;
    s->position = s->block;
    s->count = 0;
}

// Drops the CRs of n bytes read into the block and stops at the first
// Ctrl-Z; returns how many bytes remain.
uint16_t convert_block(uint8_t* block, uint16_t n) {
    uint8_t* marker = static_cast<uint8_t*>(memchr(block, END_OF_FILE, n));
    if (marker) {
        n = static_cast<uint16_t>(marker - block);
        input.flags |= ENDED;
    }
    uint8_t* end = block + n;
    uint8_t* to = static_cast<uint8_t*>(memchr(block, CR, n));
    if (!to) return n;
    uint8_t* from = to;
    while (from < end) {
        ++from;  // over the CR
        uint8_t* next = static_cast<uint8_t*>(memchr(from, CR, static_cast<size_t>(end - from)));
        uint8_t* stop = next ? next : end;
        memmove(to, from, static_cast<size_t>(stop - from));
        to += stop - from;
        from = stop;
    }
    return static_cast<uint16_t>(to - block);
}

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

int16_t refill() {
    if (!(input.flags & SET_UP)) set_up(&input);
    if (!input.block) return read_single();
    for (;;) {
        dos::Result r = dos::read_handle(input.handle, input.block, BLOCK_SIZE);
        if (r.carry) {
            read_failed = true;
            input.flags |= ENDED;
            return -1;
        }
        uint16_t kept = convert_block(input.block, r.ax);
        if (kept == 0) {
            if (r.ax > 0 && !(input.flags & ENDED)) continue;  // a block of CRs only
            input.flags |= ENDED;
            return -1;
        }
        input.position = input.block + 1;
        input.count = static_cast<uint16_t>(kept - 1);
        return input.block[0];
    }
}

inline int16_t take_byte() {
    if (input.count > 0) {
        --input.count;
        return *input.position++;
    }
    if (input.flags & ENDED) return -1;
    return refill();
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

// The block leaves through the staging area, where each LF becomes CR LF,
// in pieces of 128 bytes (129 when a CR LF crosses the 128th place).
void write_block() {
    uint8_t* from = output.block;
    uint8_t* end = output.position;
    output.position = output.block;
    output.count = output.block_size;
    uint8_t staging[PIECE + 2];
    uint16_t staged = 0;
    while (from < end) {
        uint16_t room = static_cast<uint16_t>(PIECE - staged);
        uint16_t left = static_cast<uint16_t>(end - from);
        uint16_t take = left < room ? left : room;
        uint8_t* lf = static_cast<uint8_t*>(memchr(from, LF, take));
        uint16_t plain = lf ? static_cast<uint16_t>(lf - from) : take;
        memcpy(staging + staged, from, plain);
        staged = static_cast<uint16_t>(staged + plain);
        from += plain;
        if (lf) {
            staging[staged++] = CR;
            staging[staged++] = LF;
            ++from;
        }
        if (staged >= PIECE) {
            if (!write_request(staging, staged)) return;
            staged = 0;
        }
    }
    if (staged > 0) write_request(staging, staged);
}

void put_byte(uint8_t byte) {
    if (output.count > 0) {
        *output.position++ = byte;
        --output.count;
        return;
    }
    if (output.flags & FAILED) return;
    if (!(output.flags & SET_UP)) {
        set_up(&output);
        if (output.flags & DEVICE) output.block = nullptr;
        output.block_size = output.block ? BLOCK_SIZE : 0;
        output.position = output.block;
    }
    if (!output.block) {
        if (byte == LF) {
            uint8_t cr = CR;
            if (!write_request(&cr, 1)) return;
        }
        write_request(&byte, 1);
        return;
    }
    if (output.position != output.block) {
        write_block();
        if (output.flags & FAILED) return;
    }
    *output.position++ = byte;
    output.count = static_cast<uint16_t>(output.block_size - 1);
}

void copy() {
    for (;;) {
        // While both blocks allow it, plain bytes move in runs.
        if (input.count > 0 && output.count > 0) {
            uint16_t n = input.count < output.count ? input.count : output.count;
            uint8_t* feed = static_cast<uint8_t*>(memchr(input.position, FORM_FEED, n));
            uint16_t plain = feed ? static_cast<uint16_t>(feed - input.position) : n;
            memcpy(output.position, input.position, plain);
            output.position += plain;
            output.count = static_cast<uint16_t>(output.count - plain);
            input.position += plain;
            input.count = static_cast<uint16_t>(input.count - plain);
            if (feed) {
                ++input.position;
                --input.count;
            }
            continue;
        }
        int16_t c = take_byte();
        if (c == -1) break;
        if (c != FORM_FEED) put_byte(static_cast<uint8_t>(c));
    }
    if (output.block && output.position != output.block) write_block();
}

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

}  // namespace

void program_low_memory() { abnormal_end(); }

void program_start() {
    input = TextStream{0, 0, DEVICE, 0, nullptr, nullptr};
    output = TextStream{1, 0, DEVICE, 0, nullptr, nullptr};
    read_failed = false;
    start_up();
    // Reading a file while appending to it would feed on its own output.
    dos::Result same = dos::same_handles(0, 1);
    if (!same.carry && same.ax == 1) {
        dos::write_handle(2, "pageflat: STDIN and STDOUT are one file.\r\n", 42);
        dos::exit_process(1);
    }
    copy();
    if (output.flags & FAILED) {
        dos::write_handle(2, "pageflat: can't write STDOUT.\r\n", 31);
        dos::exit_process(1);
    }
    if (read_failed) {
        dos::write_handle(2, "pageflat: can't read STDIN.\r\n", 29);
        dos::exit_process(1);
    }
    dos::exit_process(0);
}
