// LAUNCH.COM [/M:P] [/G:B] [/C:H] [/S:X] [/T:FILE] [/F:N] [/E:N] ERRFILE CODEFILE PROGRAM [ARGUMENTS]:
// runs PROGRAM with standard error on ERRFILE and writes its exit code to
// CODEFILE, since the command shell can redirect neither. /M:P (hex) runs it
// in a memory block of P paragraphs; /G:B with it fills that block and the
// memory above it, up to where the child's 64 KB segment ends, with the
// byte B (hex), but for the top 8 bytes of that segment, which the loader
// itself writes before the child runs (a zero word and a return frame);
// after the run it adds "!" (the memory above changed) or "#" (the memory
// chain does not walk to its end) to the code. /S:X (hex) with /G then adds
// a blank and how many bytes from offset X of the child's segment up still
// hold B: the stack's room left unused, where X is the end of the child's
// storage. /C:H runs the child with standard handle H closed (0, 1 or 2,
// standard error after it was put on ERRFILE); /T:FILE gives it
// the bytes of FILE as its command tail instead of the rest of this one's;
// /F:N (decimal) cuts the child's N-th write request on standard output to
// half its bytes, as a disk that filled and then had room again would;
// /E:N (decimal) gives it an environment whose strings take N bytes.
#include <stdint.h>
#include <string.h>

extern "C" uint32_t dos_exec(const char* program, void* parameters);
extern "C" void hook_writes(uint16_t n);
extern "C" void unhook_writes();

namespace {

struct Registers {
    uint16_t ax, bx, cx, dx;
};

bool int21(Registers& r) {
    bool carry;
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx) : : "memory", "cc");
    return !carry;
}

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

uint16_t segment() {
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

struct [[gnu::packed]] ExecParameters {
    uint16_t environment;
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

char words[128];
const uint16_t MOST_ENVIRONMENT = 33000;
alignas(16) char environment[MOST_ENVIRONMENT + 16];
uint8_t child_tail[130];
uint8_t fcb[2][37];
ExecParameters parameters;

void say(const char* text) {
    Registers r = {0x4000, 1, static_cast<uint16_t>(strlen(text)), near(text)};
    int21(r);
}

[[noreturn]] void quit(uint8_t status) {
    Registers r = {static_cast<uint16_t>(0x4C00 | status), 0, 0, 0};
    int21(r);
    __builtin_unreachable();
}

int create(const char* name) {
    Registers r = {0x3C00, 0, 0, near(name)};
    return int21(r) ? r.ax : -1;
}

// 48h: a block of `paragraphs`; 0 when DOS has no such block.
uint16_t allocate(uint16_t paragraphs) {
    Registers r = {0x4800, paragraphs, 0, 0};
    return int21(r) ? r.ax : 0;
}

uint16_t largest_block() {
    Registers r = {0x4800, 0xFFFF, 0, 0};
    int21(r);
    return r.bx;
}

void release(uint16_t segment) {
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tint $0x21\n\tpopw %%es" : "+a"(ax) : "r"(segment) : "memory", "cc");
}

bool resize(uint16_t segment, uint16_t paragraphs) {
    bool carry;
    uint16_t ax = 0x4A00;
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\tint $0x21\n\tpopw %%es"
                 : "=@ccc"(carry), "+a"(ax), "+b"(paragraphs)
                 : "r"(segment)
                 : "memory", "cc");
    return !carry;
}

// Leaves DOS's largest free block exactly `paragraphs` long, where DOS puts
// a .COM program, with a smaller one below it for the environment it copies.
// Every other free block is held first, so that DOS has no choice; this
// program frees them all after the run.
const int MOST_HELD = 32;
uint16_t held[MOST_HELD];
uint16_t child_block, block_above, above_size;
bool arrange_memory(uint16_t paragraphs, uint16_t environment_paragraphs) {
    int n = 0;
    for (uint16_t rest; n < MOST_HELD - 3 && (rest = largest_block()) > 0;) held[n++] = allocate(rest);
    // The largest came first: its start becomes the environment's room,
    // then one paragraph that keeps the two free blocks from joining.
    uint16_t for_environment = held[0];
    if (!n || !resize(for_environment, environment_paragraphs)) return false;
    held[0] = allocate(1);
    uint16_t target = allocate(paragraphs);
    uint16_t rest = largest_block();
    held[n++] = rest ? allocate(rest) : 0;
    child_block = target;
    block_above = held[n - 1];
    above_size = rest;
    if (!held[0] || !target) return false;
    release(target);
    release(for_environment);
    return true;
}

// The guard: a pattern all over the child's block and the memory above it.
uint8_t pattern;

// `bytes` from segment:0 on, 32 KB at a time.
void fill(uint16_t segment, uint32_t bytes) {
    for (; bytes; segment = static_cast<uint16_t>(segment + 0x800)) {
        uint16_t n = bytes > 0x8000 ? 0x8000 : static_cast<uint16_t>(bytes);
        bytes -= n;
        asm volatile("pushw %%es\n\tmovw %%bx, %%es\n\txorw %%di, %%di\n\tcld\n\trep stosb\n\tpopw %%es"
                     : "+c"(n)
                     : "b"(segment), "a"(pattern)
                     : "di", "memory", "cc");
    }
}

// How many bytes from segment:offset on hold the pattern, of `bytes`.
uint16_t unchanged(uint16_t segment, uint16_t offset, uint16_t bytes) {
    if (!bytes) return 0;
    uint16_t left = bytes;
    bool equal;
    asm volatile("pushw %%es\n\tmovw %%bx, %%es\n\tcld\n\trepe scasb\n\tpopw %%es"
                 : "=@ccz"(equal), "+c"(left), "+D"(offset)
                 : "b"(segment), "a"(pattern)
                 : "memory");
    return equal ? bytes : static_cast<uint16_t>(bytes - left - 1);
}

bool intact(uint16_t segment, uint32_t bytes) {
    for (; bytes; segment = static_cast<uint16_t>(segment + 0x800)) {
        uint16_t n = bytes > 0x8000 ? 0x8000 : static_cast<uint16_t>(bytes);
        bytes -= n;
        if (unchanged(segment, 0, n) != n) return false;
    }
    return true;
}

// 52h: the first memory control block, then each block's size to the next,
// until the one marked 'Z'.
bool chain_walks_to_its_end() {
    uint16_t segment;
    asm volatile("pushw %%es\n\tmovb $0x52, %%ah\n\tint $0x21\n\tmovw %%es:-2(%%bx), %%dx\n\tpopw %%es"
                 : "=d"(segment)
                 :
                 : "ax", "bx", "memory", "cc");
    for (int i = 0; i < 2000; ++i) {
        uint16_t kind, size;
        asm volatile("pushw %%es\n\tmovw %%bx, %%es\n\tmovb %%es:0, %%al\n\txorb %%ah, %%ah\n\tmovw %%es:3, %%dx\n\tpopw %%es"
                     : "=a"(kind), "=d"(size)
                     : "b"(segment)
                     : "memory");
        if (kind == 'Z') return true;
        if (kind != 'M') return false;
        segment = static_cast<uint16_t>(segment + size + 1);
    }
    return false;
}

// The memory above the child's block that the guard covers: up to the top
// of the child's 64 KB segment but for the loader's 8 bytes, and at least
// 64 bytes, within the block above.
uint32_t guarded_above() {
    uint32_t to_top = child_block + 0x1000ul > block_above ? (child_block + 0x1000ul - block_above) * 16 - 8 : 0;
    if (to_top < 64) to_top = 64;
    uint32_t room = static_cast<uint32_t>(above_size) * 16;
    return to_top < room ? to_top : room;
}

uint16_t parse_number(const char* text, uint16_t base) {
    uint16_t n = 0;
    for (; *text; ++text) {
        char c = *text;
        uint16_t digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (digit >= base) break;
        n = static_cast<uint16_t>(n * base + digit);
    }
    return n;
}

// The next blank-separated word, NUL-ended in place.
char* next_word(char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return nullptr;
    char* word = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (*p) *p++ = 0;
    return word;
}

}  // namespace

void program_low_memory() {
    say("LAUNCH: not enough memory\r\n");
    quit(5);
}

void program_start() {
    const volatile uint8_t* tail = reinterpret_cast<const volatile uint8_t*>(0x80);
    uint16_t n = tail[0] > 126 ? 126 : tail[0];
    for (uint16_t i = 0; i < n; ++i) words[i] = static_cast<char>(tail[1 + i]);
    words[n] = 0;
    char* p = words;
    uint16_t memory = 0, environment_bytes = 0, measure_from = 0, short_write = 0;
    bool own_environment = false, guard = false, measure = false;
    uint16_t close_handle = 0xFFFF;
    const char* tail_file = nullptr;
    char* error_file = next_word(p);
    while (error_file && error_file[0] == '/' && error_file[2] == ':') {
        if (error_file[1] == 'M') memory = parse_number(error_file + 3, 16);
        if (error_file[1] == 'G') {
            guard = true;
            pattern = static_cast<uint8_t>(parse_number(error_file + 3, 16));
        }
        if (error_file[1] == 'C') close_handle = parse_number(error_file + 3, 10);
        if (error_file[1] == 'S') {
            measure = true;
            measure_from = parse_number(error_file + 3, 16);
        }
        if (error_file[1] == 'T') tail_file = error_file + 3;
        if (error_file[1] == 'F') short_write = parse_number(error_file + 3, 10);
        if (error_file[1] == 'E') {
            own_environment = true;
            environment_bytes = parse_number(error_file + 3, 10);
        }
        error_file = next_word(p);
    }
    char* code_file = next_word(p);
    char* program = next_word(p);
    if (!program) {
        say("usage: LAUNCH errfile codefile program [arguments]\r\n");
        quit(2);
    }
    // The rest of the tail goes to the program as its own, blank first.
    while (*p == ' ' || *p == '\t') ++p;
    uint16_t rest = static_cast<uint16_t>(strlen(p));
    child_tail[0] = static_cast<uint8_t>(rest ? rest + 1 : 0);
    uint16_t at = 1;
    if (rest) child_tail[at++] = ' ';
    memcpy(child_tail + at, p, rest);
    child_tail[at + rest] = '\r';
    if (tail_file) {
        Registers open = {0x3D00, 0, 0, near(tail_file)};
        if (!int21(open)) quit(3);
        uint16_t handle = open.ax;
        Registers read = {0x3F00, handle, 127, near(child_tail + 1)};
        if (!int21(read)) quit(3);
        child_tail[0] = static_cast<uint8_t>(read.ax);
        child_tail[1 + read.ax] = '\r';
        Registers close = {0x3E00, handle, 0, 0};
        int21(close);
    }

    // Give back all but this program's 64 KB so that the child can load.
    Registers shrink = {0x4A00, 0x1000, 0, 0};
    asm volatile("int $0x21" : "+a"(shrink.ax), "+b"(shrink.bx) : : "memory", "cc");

    // One string "E=xxx...", then the empty one, a count word and no path.
    uint16_t environment_segment = 0;
    if (own_environment) {
        if (environment_bytes > MOST_ENVIRONMENT) quit(6);
        uint16_t n = 0;
        if (environment_bytes >= 3) {
            environment[n++] = 'E';
            environment[n++] = '=';
            while (n < environment_bytes - 1) environment[n++] = 'x';
            environment[n++] = 0;
        }
        environment[n++] = 0;
        environment[n++] = 0;
        environment[n++] = 0;
        environment_segment = static_cast<uint16_t>(segment() + near(environment) / 16);
    }
    if (memory && !arrange_memory(memory, static_cast<uint16_t>((environment_bytes + 300) / 16 + 4))) quit(6);
    guard = guard && memory && block_above;
    if (guard) {
        // The child's block is free now, and nothing takes it before the child.
        fill(child_block, static_cast<uint32_t>(memory) * 16);
        fill(block_above, guarded_above());
    }

    // Standard error onto the file: keep the old handle 2 (45h), put the
    // file's in its place (46h), and give it back after the run.
    int err = create(error_file);
    if (err < 0) quit(3);
    Registers keep = {0x4500, 2, 0, 0};
    if (!int21(keep)) quit(3);
    uint16_t kept = keep.ax;
    Registers force = {0x4600, static_cast<uint16_t>(err), 2, 0};
    if (!int21(force)) quit(3);
    Registers close = {0x3E00, static_cast<uint16_t>(err), 0, 0};
    int21(close);
    if (close_handle <= 2) {
        Registers none = {0x3E00, close_handle, 0, 0};
        int21(none);
    }

    uint16_t seg = segment();
    parameters = ExecParameters{environment_segment, near(child_tail), seg, near(fcb[0]), seg, near(fcb[1]), seg};
    if (short_write) hook_writes(short_write);
    uint32_t result = dos_exec(program, &parameters);
    if (short_write) unhook_writes();
    char text[24];
    uint16_t length = 0;
    uint16_t code;
    if (result & 0x10000) {
        text[length++] = 'E';
        code = static_cast<uint16_t>(result);
    } else {
        Registers wait = {0x4D00, 0, 0, 0};
        int21(wait);
        code = wait.ax & 0xFF;
    }
    char harmed = 0;
    if (guard && !intact(block_above, guarded_above())) harmed = '!';
    if (guard && !chain_walks_to_its_end()) harmed = '#';
    // The child's block is free again but still holds what the child left.
    uint32_t top = memory < 0x1000 ? static_cast<uint32_t>(memory) * 16 : 0x10000;
    uint16_t room = guard && measure && measure_from < top
                        ? unchanged(child_block, measure_from, static_cast<uint16_t>(top - measure_from - (top == 0x10000)))
                        : 0;
    for (uint16_t block : held)
        if (block) release(block);
    Registers back = {0x4600, kept, 2, 0};
    int21(back);
    Registers drop = {0x3E00, kept, 0, 0};
    int21(drop);
    char digits[6];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + code % 10);
        code = static_cast<uint16_t>(code / 10);
    } while (code);
    while (d) text[length++] = digits[--d];
    if (harmed) text[length++] = harmed;
    if (measure) {
        text[length++] = ' ';
        d = 0;
        do {
            digits[d++] = static_cast<char>('0' + room % 10);
            room = static_cast<uint16_t>(room / 10);
        } while (room);
        while (d) text[length++] = digits[--d];
    }
    text[length++] = '\r';
    text[length++] = '\n';
    int out = create(code_file);
    if (out < 0) quit(4);
    Registers w = {0x4000, static_cast<uint16_t>(out), length, near(text)};
    int21(w);
    Registers c = {0x3E00, static_cast<uint16_t>(out), 0, 0};
    int21(c);
    quit(0);
}
