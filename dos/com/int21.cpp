// The DOS services as a .COM program calls them: int 21h in real mode. CS,
// DS, ES and SS are all the program segment prefix's segment, so every near
// pointer is an offset into the one 64 KB segment the program lives in.
#include "../dos.h"

extern "C" char __bss_end[];  // the first byte above the program's image and storage

namespace {

struct Registers {
    uint16_t ax, bx, cx, dx;
};

// One int 21h call: the carry flag and AX, DX as DOS left them.
inline dos::Result int21(Registers r) {
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "memory", "cc");
    return dos::Result{carry, r.ax, r.dx};
}

inline uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The program's segment: a .COM program's data and prefix share it.
uint16_t current_segment() {
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

// The command tail and the program's path, copied into the program's own
// segment; the environment lives in a segment of its own.
char tail[129];
char path_copy[130];

// A byte of another segment (the environment's).
uint8_t far_byte(uint16_t segment, uint16_t offset) {
    uint8_t b;
    asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tmovb (%%bx), %0\n\tpopw %%ds"
                 : "=q"(b)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return b;
}

// A segment of 0 at offset 2Ch of the prefix means no environment: it is
// not the interrupt table to be read as one.
uint16_t environment_segment() { return *reinterpret_cast<volatile uint16_t*>(0x2C); }

// The size of the environment block, its last NUL included; 0 when it does
// not end within its 64 KB.
uint32_t environment_size(uint16_t segment) {
    uint32_t at = 0;
    for (;;) {
        if (at > 0xFFFE) return 0;
        uint8_t b = far_byte(segment, static_cast<uint16_t>(at++));
        if (b == 0) return at;
        while (at <= 0xFFFF && far_byte(segment, static_cast<uint16_t>(at)) != 0) ++at;
        if (at > 0xFFFE) return 0;
        ++at;  // over the string's NUL
    }
}

// The names that files were opened by, so that an output name can be
// compared with an input file's.
const uint16_t NAMED_HANDLES = 20;
const uint16_t NAME_SIZE = 128;
char opened_names[NAMED_HANDLES][NAME_SIZE];

// 60h: the canonical name of a file, drive and folders resolved.
bool true_name(const char* name, char* canonical) {
    bool carry;
    uint16_t ax = 0x6000;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(ax)
                 : "S"(near(name)), "D"(near(canonical))
                 : "memory", "cc");
    return !carry;
}

// The name a handle was opened by, for same_file: DOS keeps none to ask.
void remember_name(uint16_t handle, const char* name) {
    if (handle >= NAMED_HANDLES) return;
    uint16_t i = 0;
    for (; name[i] && i < NAME_SIZE - 1; ++i) opened_names[handle][i] = name[i];
    opened_names[handle][i] = 0;
}

// 19h and 47h: the current drive (0 = A) and its folder, as DOS 2 has them.
uint8_t current_drive() {
    uint16_t ax = 0x1900;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return static_cast<uint8_t>(ax & 0xFF);
}

// 47h: the drive's current folder, without its drive and first backslash.
bool current_folder(uint8_t drive, char* folder) {
    bool carry;
    uint16_t ax = 0x4700;
    uint16_t dx = static_cast<uint16_t>(drive + 1);
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+d"(dx) : "S"(near(folder)) : "memory", "cc");
    return !carry;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Before DOS 3 there is no true name: the name as given, upper-cased, with
// the current drive and folder put in front where it leaves them out.
bool given_name(const char* name, char* canonical) {
    uint16_t n = 0;
    uint8_t drive;
    if (name[0] && name[1] == ':') {
        drive = static_cast<uint8_t>(upper(name[0]) - 'A');
        name += 2;
    } else {
        drive = current_drive();
    }
    canonical[n++] = static_cast<char>('A' + drive);
    canonical[n++] = ':';
    canonical[n++] = '\\';
    if (name[0] != '\\' && name[0] != '/') {
        char folder[65];
        if (!current_folder(drive, folder)) return false;
        for (uint16_t i = 0; folder[i] && n < NAME_SIZE - 2; ++i) canonical[n++] = upper(folder[i]);
        if (canonical[n - 1] != '\\') canonical[n++] = '\\';
    } else {
        ++name;
    }
    for (; *name && n < NAME_SIZE - 1; ++name) canonical[n++] = *name == '/' ? '\\' : upper(*name);
    canonical[n] = 0;
    return true;
}

// The name in the form DOS opens it by, in place (it never grows): "." and
// ".." resolved, as DOS 2 leaves them; each part upper-cased and cut where
// DOS cuts it, 8 characters, a dot and 3; a dot with nothing after it
// dropped, as TRUENAME keeps it (F. opens F).
void open_form(char* path) {
    char* const root = path + 3;  // after "C:\\"
    char* out = root;
    const char* in = root;
    while (*in) {
        const char* part = in;
        while (*in && *in != '\\') ++in;
        const char* end = in;
        if (*in) ++in;
        if (end == part || (end - part == 1 && part[0] == '.')) continue;
        if (end - part == 2 && part[0] == '.' && part[1] == '.') {
            while (out > root && out[-1] != '\\') --out;
            if (out > root) --out;
            continue;
        }
        // The separator before a part stands for the one read after the
        // part before it, so the name is rewritten no faster than read.
        if (out > root) *out++ = '\\';
        const char* p = part;
        for (uint16_t n = 0; p < end && *p != '.'; ++p)
            if (n++ < 8) *out++ = upper(*p);
        if (p < end) {
            char* dot = out;
            *out++ = '.';
            for (uint16_t n = 0; ++p < end && *p != '.';)
                if (n++ < 3) *out++ = upper(*p);
            if (out == dot + 1) out = dot;
        }
    }
    *out = 0;
}

// DOS drops the blanks of a name wherever they stand, before it cuts the
// parts ("OUT A.TXT" creates OUTA.TXT, "ABCD EFGHI" ABCDEFGH); DOS 2's
// given name keeps them, and a true name may.
void drop_blanks(char* name) {
    char* out = name;
    for (; *name; ++name)
        if (*name != ' ') *out++ = *name;
    *out = 0;
}

// The name DOS opens a file by, in the form two names are compared in.
bool canonical_name(const char* name, char* canonical) {
    uint8_t major = static_cast<uint8_t>(int21({0x3000, 0, 0, 0}).ax & 0xFF);
    if (!(major >= 3 ? true_name(name, canonical) : given_name(name, canonical))) return false;
    drop_blanks(canonical);
    open_form(canonical);
    return true;
}

// The standard handles that were closed when the run began, a bit each,
// as the start-up found them.
extern "C" uint16_t closed_at_start;

// The handle DOS is asked about: for one held closed, a number past every
// handle table, which DOS answers as it answers a closed handle (error 6).
uint16_t as_held(uint16_t handle) { return handle < 3 && (closed_at_start >> handle & 1) ? 0xFFFF : handle; }

}  // namespace

namespace dos {

void put_char(uint8_t c) { int21({0x0200, 0, 0, c}); }

Result get_version() { return int21({0x3000, 0, 0, 0}); }

Result create_file(const char* name, uint16_t attribute) { return int21({0x3C00, 0, attribute, near(name)}); }

Result open_file(const char* name, uint8_t access) {
    Result r = int21({static_cast<uint16_t>(0x3D00 | access), 0, 0, near(name)});
    if (!r.carry) remember_name(r.ax, name);
    return r;
}

// Once a write on a handle failed or came short, nothing more reaches its
// file in this run, even if the disk has room again: one bit a handle.
static uint32_t write_failed;

static uint32_t handle_bit(uint16_t handle) { return handle < 32 ? 1ul << handle : 0; }

Result close_handle(uint16_t handle) {
    if (handle < NAMED_HANDLES) opened_names[handle][0] = 0;
    write_failed &= ~handle_bit(handle);
    return int21({0x3E00, as_held(handle), 0, 0});
}

Result read_handle(uint16_t handle, void* buffer, uint16_t size) {
    return int21({0x3F00, as_held(handle), size, near(buffer)});
}

Result write_handle(uint16_t handle, const void* buffer, uint16_t size) {
    if (write_failed & handle_bit(handle)) return Result{false, 0, 0};
    Result r = int21({0x4000, as_held(handle), size, near(buffer)});
    if (r.carry || r.ax < size) write_failed |= handle_bit(handle);
    return r;
}

Result move_pointer(uint16_t handle, uint8_t method, int32_t offset) {
    uint32_t o = static_cast<uint32_t>(offset);
    return int21({static_cast<uint16_t>(0x4200 | method), as_held(handle), static_cast<uint16_t>(o >> 16),
                  static_cast<uint16_t>(o)});
}

Result device_info(uint16_t handle) { return int21({0x4400, as_held(handle), 0, 0}); }

// DOS keeps no name for a handle: a file opened by name is compared by the
// canonical names of both names.
Result same_file(uint16_t handle, const char* name) {
    if (handle >= NAMED_HANDLES || !opened_names[handle][0]) return Result{false, 0, 0};
    static char a[NAME_SIZE], b[NAME_SIZE];
    if (!canonical_name(opened_names[handle], a) || !canonical_name(name, b)) return Result{false, 0, 0};
    uint16_t i = 0;
    while (a[i] && a[i] == b[i]) ++i;
    return Result{false, static_cast<uint16_t>(a[i] == b[i] ? 1 : 0), 0};
}

// A redirection leaves no name, and DOS has no documented way to tell two
// handles' files apart.
Result same_handles(uint16_t, uint16_t) { return Result{true, ERROR_INVALID_FUNCTION, 0}; }
Result two_openings(uint16_t, uint16_t) { return Result{true, ERROR_INVALID_FUNCTION, 0}; }

char switch_character() { return '/'; }

Result resize_memory(uint16_t segment, uint16_t paragraphs) {
    bool carry;
    uint16_t ax = 0x4A00;
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\tint $0x21\n\tpopw %%es"
                 : "=@ccc"(carry), "+a"(ax), "+b"(paragraphs)
                 : "r"(segment)
                 : "memory", "cc");
    return Result{carry, ax, 0};
}

void exit_process(uint8_t status) {
    int21({static_cast<uint16_t>(0x4C00 | status), 0, 0, 0});
    __builtin_unreachable();
}

// Registers and the image only: no failure bits, which live in storage.
void write_and_exit(uint16_t handle, const char* text, uint16_t size, uint8_t status) {
    int21({0x4000, handle, size, near(text)});
    exit_process(status);
}

// The far jump to offset 0 of the prefix, where DOS keeps an int 20h.
void terminate_plain() {
    uint16_t psp = current_segment();
    asm volatile("pushw %0\n\tpushw $0\n\tlretw" : : "r"(psp));
    __builtin_unreachable();
}

char* command_tail(uint32_t* length) {
    const volatile uint8_t* area = reinterpret_cast<const volatile uint8_t*>(0x80);
    uint16_t n = area[0];
    if (n > 127) n = 127;
    for (uint16_t i = 0; i < n; ++i) tail[i] = static_cast<char>(area[1 + i]);
    tail[n] = '\r';
    *length = n;
    return tail;
}

uint16_t memory_end() { return *reinterpret_cast<volatile uint16_t*>(0x02); }

uint16_t psp_segment() { return current_segment(); }

uint32_t copy_environment(char* to, uint32_t room) {
    uint16_t segment = environment_segment();
    uint32_t size = segment ? environment_size(segment) : 1;
    if (size == 0) return 0x10000;  // no end in sight: larger than any room
    if (size > room) return size;
    if (!segment) to[0] = 0;
    for (uint32_t i = 0; segment && i < size; ++i)
        to[i] = static_cast<char>(far_byte(segment, static_cast<uint16_t>(i)));
    return size;
}

// Behind the environment, DOS 3 and later keep a count word and the path.
const char* program_path() {
    uint16_t segment = environment_segment();
    uint32_t at = segment ? environment_size(segment) : 0;
    uint16_t n = 0;
    if (at > 0 && at + 2 <= 0xFFFF) {
        uint16_t p = static_cast<uint16_t>(at);
        uint16_t count =
            static_cast<uint16_t>(far_byte(segment, p) | far_byte(segment, static_cast<uint16_t>(p + 1)) << 8);
        p = static_cast<uint16_t>(p + 2);
        while (count >= 1 && n < sizeof path_copy - 1) {
            uint8_t b = far_byte(segment, static_cast<uint16_t>(p + n));
            if (b == 0) break;
            path_copy[n++] = static_cast<char>(b);
        }
    }
    path_copy[n] = 0;
    return path_copy;
}

// A .COM program's data segment is its only segment, starting at the
// prefix: code and static data end at __bss_end, the stack sits at the top.
// So the programs' memory rules read as follows on DOS:
// - Endrim's check counts the paragraphs granted from the prefix; its stack
//   must clear the image as well as the 0A12h its header would ask for.
// - pageflat's 64 KB data segment is the program's whole segment: 4Ah keeps
//   the 1000h paragraphs from the prefix on and gives the rest back to DOS.
// - colvex's heap runs from __bss_end up to what DOS granted, short of the
//   stack.
DataSegment data_segment() {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    return DataSegment{reinterpret_cast<uint8_t*>(__bss_end), near(__bss_end), current_segment(), sp};
}

}  // namespace dos
