// The DOS services over a platform's system calls (hosted.h). DOS handles
// 0 to 2 are the standard handles; handles 3 and 4 stand for the auxiliary
// and printer devices and touch nothing; files opened by name get handles
// from 5 up.
#include "hosted.h"

#include <string.h>

#include "dos.h"

namespace {

// Handles are below the cache's bound, so that every one has its state.
const uint16_t MAX_HANDLES = cache::MOST_HANDLES;
const uint16_t FIRST_FILE_HANDLE = 5;

// What DOS hands a program: an environment of less than 32767 bytes and a
// program path of at most 125 characters.
const uint32_t MOST_ENVIRONMENT = 32766;
const size_t MOST_PATH = 125;

const hosted::System* system_calls;
struct Entry {
    bool open;
    hosted::Native file;
};
Entry table[MAX_HANDLES];

char* tail_text;
uint32_t tail_length;
const char* environment_block = "";
const char* path_text = "";

alignas(16) uint8_t segment_bytes[65536];

dos::Result ok(uint16_t ax, uint16_t dx = 0) { return dos::Result{false, ax, dx}; }
dos::Result fail(uint16_t code) { return dos::Result{true, code, 0}; }

bool is_aux_or_printer(uint16_t handle) { return handle == 3 || handle == 4; }

bool is_open(uint16_t handle) { return handle < MAX_HANDLES && table[handle].open; }

// The lowest free handle from 5 up, for a file just opened; where none is
// left, the file is closed again, as DOS refuses the open.
dos::Result new_handle(hosted::Native file) {
    for (uint16_t h = FIRST_FILE_HANDLE; h < MAX_HANDLES; ++h) {
        if (!table[h].open) {
            table[h] = Entry{true, file};
            cache::attach(h, system_calls->kind(file));
            return ok(h);
        }
    }
    uint16_t error;
    system_calls->close(file, MAX_HANDLES, &error);
    return fail(dos::ERROR_TOO_MANY_OPEN_FILES);
}

// Whether the opened file is one the run has open on any handle.
bool open_elsewhere(hosted::Native file) {
    for (uint16_t h = 0; h < MAX_HANDLES; ++h)
        if (table[h].open && system_calls->same(file, table[h].file)) return true;
    return false;
}

// Whether two open handles write one file, for the cache's end of writing.
bool one_file(uint16_t a, uint16_t b) {
    return is_open(a) && is_open(b) && system_calls->same(table[a].file, table[b].file);
}

}  // namespace

namespace hosted {

void start(const System* system) {
    system_calls = system;
    for (Entry& e : table) e.open = false;
    cache::start(&system->cache, one_file);
}

void set_standard(uint16_t handle, Native file) {
    table[handle] = Entry{true, file};
    cache::attach(handle, system_calls->kind(file));
}

void set_command_tail(char* text, uint32_t length) {
    tail_text = text;
    tail_length = length;
}

void set_environment(const char* block) { environment_block = block ? block : ""; }

// The path, or where it is longer than DOS hands over, the program's name
// alone (none if even that is longer).
void set_program_path(const char* path) {
    path_text = path;
    if (strlen(path) <= MOST_PATH) return;
    const char* separators = system_calls->separators;
    for (const char* p = path; *p; ++p)
        if (memchr(separators, *p, strlen(separators))) path_text = p + 1;
    if (strlen(path_text) > MOST_PATH) path_text = "";
}

// The program's start; a program that returns ends as DOS's plain end does.
void run() {
    program_start();
    dos::exit_process(0);
}

Native native(uint16_t handle) { return table[handle].file; }

}  // namespace hosted

namespace dos {

void put_char(uint8_t c) { write_handle(1, &c, 1); }

Result get_version() { return ok(0x0005); }  // 5.00

// The file is opened first without emptying it. A name may have come to
// lead to a file the run has open (a link swapped after the program's
// checks): it is refused before a byte of that file is lost.
Result create_file(const char* name, uint16_t) {
    hosted::Native file;
    uint16_t error;
    if (!system_calls->open_write(name, &file, &error)) return fail(error);
    if (open_elsewhere(file)) {
        system_calls->close(file, MAX_HANDLES, &error);
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!system_calls->empty(file, &error)) {
        uint16_t ignored;
        system_calls->close(file, MAX_HANDLES, &ignored);
        return fail(error);
    }
    return new_handle(file);
}

// What opened is compared, not the name the guard looked at before: a name
// that has come to lead to the file standard error or standard output
// writes is refused as the guard refuses it, before a byte is read.
Result open_file(const char* name, uint8_t) {
    hosted::Native file;
    uint16_t error;
    if (!system_calls->open_read(name, &file, &error)) return fail(error);
    uint16_t refusal = 0;
    if (is_open(1) && system_calls->same(file, table[1].file)) refusal = ERROR_OPENS_STANDARD_OUTPUT;
    if (is_open(2) && system_calls->same(file, table[2].file)) refusal = ERROR_OPENS_STANDARD_ERROR;
    if (refusal) {
        system_calls->close(file, MAX_HANDLES, &error);
        return fail(refusal);
    }
    return new_handle(file);
}

// The cache's block leaves first: a write that fails only now fails the
// close, as one the system reports at close does.
Result close_handle(uint16_t handle) {
    if (is_aux_or_printer(handle)) return ok(0);
    if (!is_open(handle)) return fail(ERROR_INVALID_HANDLE);
    bool written = cache::before_close(handle);
    system_calls->settle(handle);
    cache::detach(handle);
    table[handle].open = false;
    uint16_t error;
    if (!system_calls->close(table[handle].file, handle, &error)) return fail(error);
    if (!written) return fail(ERROR_ACCESS_DENIED);
    return ok(0);
}

// The requests the cache cannot answer at once. Kept out of line, so that
// the common request is the few instructions of its window and no more.
namespace {

[[gnu::noinline]] Result read_through(uint16_t handle, void* buffer, uint16_t size) {
    if (is_aux_or_printer(handle)) return ok(0);
    if (!is_open(handle)) return fail(ERROR_INVALID_HANDLE);
    return cache::read(handle, buffer, size);
}

[[gnu::noinline]] Result write_through(uint16_t handle, const void* buffer, uint16_t size) {
    if (is_aux_or_printer(handle)) return ok(size);
    if (!is_open(handle)) return fail(ERROR_INVALID_HANDLE);
    return cache::write(handle, buffer, size);
}

}  // namespace

// The common request is made in the caller. Linux's -O3 inlines it there
// of itself; the Windows build's -O2 leaves it a call, and a call returns
// its Result through memory there.
// (The compiler warns that a function not declared inline might not be.)
#if __STDC_HOSTED__
#define IN_THE_CALLER
#else
#define IN_THE_CALLER [[gnu::always_inline]]
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif

IN_THE_CALLER Result read_handle(uint16_t handle, void* buffer, uint16_t size) {
    if (cache::read_at_once(handle, buffer, size)) return ok(size);
    return read_through(handle, buffer, size);
}

IN_THE_CALLER Result write_handle(uint16_t handle, const void* buffer, uint16_t size) {
    if (cache::write_at_once(handle, buffer, size)) return ok(size);
    return write_through(handle, buffer, size);
}

#if !__STDC_HOSTED__
#pragma GCC diagnostic pop
#endif

Result move_pointer(uint16_t handle, uint8_t method, int32_t offset) {
    if (is_aux_or_printer(handle)) return ok(0);
    if (!is_open(handle)) return fail(ERROR_INVALID_HANDLE);
    cache::before_move(handle, method, &offset);
    uint32_t position;
    uint16_t error;
    if (!system_calls->seek(table[handle].file, handle, method, offset, &position, &error)) return fail(error);
    return ok(static_cast<uint16_t>(position & 0xFFFF), static_cast<uint16_t>(position >> 16));
}

Result device_info(uint16_t handle) {
    if (is_aux_or_printer(handle)) return ok(0x8080, 0x8080);
    uint16_t word;
    if (!is_open(handle) || !system_calls->device_word(table[handle].file, &word))
        return fail(ERROR_INVALID_HANDLE);
    return ok(word, word);
}

Result same_file(uint16_t handle, const char* name) {
    if (is_aux_or_printer(handle) || !is_open(handle)) return fail(ERROR_INVALID_HANDLE);
    return ok(system_calls->same_name(table[handle].file, name) ? 1 : 0);
}

Result same_handles(uint16_t first, uint16_t second) {
    if (is_aux_or_printer(first) || !is_open(first)) return fail(ERROR_INVALID_HANDLE);
    if (is_aux_or_printer(second) || !is_open(second)) return ok(0);
    return ok(system_calls->same(table[first].file, table[second].file) ? 1 : 0);
}

Result two_openings(uint16_t first, uint16_t second) {
    if (is_aux_or_printer(first) || is_aux_or_printer(second) || !is_open(first) || !is_open(second))
        return fail(ERROR_INVALID_HANDLE);
    hosted::Native a = table[first].file, b = table[second].file;
    if (!system_calls->same(a, b)) return ok(0);
    int two = system_calls->two_positions(a, b);
    return two < 0 ? fail(ERROR_INVALID_FUNCTION) : ok(static_cast<uint16_t>(two));
}

char switch_character() { return system_calls->switch_character; }

Result resize_memory(uint16_t, uint16_t) { return ok(0); }

// The end of every run. What the cache still holds leaves now, and a
// failure there fails a run that had not failed.
void exit_process(uint8_t status) {
    if (!cache::send_all() && status == 0) status = 1;
    for (uint16_t h = 0; h < MAX_HANDLES; ++h)
        if (table[h].open) system_calls->settle(h);
    cache::give_back_input();
    system_calls->exit(status);
    __builtin_unreachable();
}

void write_and_exit(uint16_t handle, const char* text, uint16_t size, uint8_t status) {
    write_handle(handle, text, size);
    exit_process(status);
}

void terminate_plain() { exit_process(0); }

char* command_tail(uint32_t* length) {
    *length = tail_length;
    return tail_text;
}

uint16_t memory_end() { return 0xA000; }
uint16_t psp_segment() { return 0x0FF0; }

// The environment as DOS would hand it over: the variables that fit below
// its limit, each whole, in their order.
uint32_t copy_environment(char* to, uint32_t room) {
    uint32_t size = 0;
    while (environment_block[size]) {
        uint32_t n = static_cast<uint32_t>(strlen(environment_block + size)) + 1;
        if (size + n > MOST_ENVIRONMENT) break;
        size += n;
    }
    if (size + 1 <= room) {
        memcpy(to, environment_block, size);
        to[size] = 0;
    }
    return size + 1;
}

const char* program_path() { return path_text; }

DataSegment data_segment() { return DataSegment{segment_bytes + 0x1000, 0x1000, 0x1000, 0xFFFE}; }

}  // namespace dos
