// The system calls of the DOS services in WebAssembly (hosted.cpp serves the
// services). The files live on the JavaScript side (web/kit.mjs), which
// names each open file by a number of its own and answers every call; a
// call that fails returns the DOS error, negated. Each run is a fresh
// instance, so nothing carries over from one run to the next.
#include <string.h>

#include "../dos.h"
#include "../hosted.h"

#define FROM_JS(name) __attribute__((import_module("kit"), import_name(#name)))

extern "C" {
// Bytes read or written (fewer at the end, or at a full disk), or -error.
FROM_JS(read) int32_t js_read(int32_t file, void* buffer, uint32_t size);
FROM_JS(write) int32_t js_write(int32_t file, const void* buffer, uint32_t size);
// Moves a file's position back over bytes read ahead.
FROM_JS(give_back) void js_give_back(int32_t file, uint32_t bytes);
// The open file's number, or -error.
FROM_JS(open_read) int32_t js_open_read(const char* name, uint32_t length);
FROM_JS(open_write) int32_t js_open_write(const char* name, uint32_t length);
// 0, or the error.
FROM_JS(empty) int32_t js_empty(int32_t file);
FROM_JS(close) int32_t js_close(int32_t file);
FROM_JS(seek) int32_t js_seek(int32_t file, uint32_t method, int32_t offset, uint32_t* position);
// The cache's kind of the file (cache::Kind).
FROM_JS(kind) int32_t js_kind(int32_t file);
// The device information word, or -1.
FROM_JS(device_word) int32_t js_device_word(int32_t file);
FROM_JS(same) int32_t js_same(int32_t a, int32_t b);
FROM_JS(same_name) int32_t js_same_name(int32_t file, const char* name, uint32_t length);
// 1 two positions, 0 one.
FROM_JS(two_positions) int32_t js_two_positions(int32_t a, int32_t b);
// The file on standard handle n, or -1 where it is closed.
FROM_JS(standard) int32_t js_standard(uint32_t n);
// Writes the command tail into `room` bytes; its length.
FROM_JS(command_tail) uint32_t js_command_tail(char* to, uint32_t room);
// Ends the run: it does not come back.
[[noreturn]] FROM_JS(exit) void js_exit(uint32_t status);

void __wasm_call_ctors();
}

namespace {

const uint32_t MOST_TAIL = 131072;
char tail_text[MOST_TAIL + 2];

// The JavaScript side's number for a file, and for a DOS handle's file.
int32_t of(hosted::Native file) { return static_cast<int32_t>(file); }
int32_t file_of(uint16_t handle) { return of(hosted::native(handle)); }

// A negative answer is an error; the rest is the count.
long counted(int32_t answer, uint16_t* error) {
    if (answer >= 0) return answer;
    *error = static_cast<uint16_t>(-answer);
    return -1;
}

// A negative answer is an error; the rest is the file opened.
bool opened(int32_t answer, hosted::Native* file, uint16_t* error) {
    if (answer < 0) {
        *error = static_cast<uint16_t>(-answer);
        return false;
    }
    *file = answer;
    return true;
}

// An answer that is 0 or the DOS error.
bool done(int32_t error_code, uint16_t* error) {
    *error = static_cast<uint16_t>(error_code);
    return error_code == 0;
}

long system_read(uint16_t handle, void* buffer, uint32_t size, uint16_t* error) {
    return counted(js_read(file_of(handle), buffer, size), error);
}

long system_write(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error) {
    return counted(js_write(file_of(handle), buffer, size), error);
}

// A source answers at once: it is called, not waited for.
bool system_ready(uint16_t) { return true; }

void system_give_back(uint16_t handle, uint32_t bytes) { js_give_back(file_of(handle), bytes); }

bool open_read(const char* name, hosted::Native* file, uint16_t* error) {
    return opened(js_open_read(name, static_cast<uint32_t>(strlen(name))), file, error);
}

bool open_write(const char* name, hosted::Native* file, uint16_t* error) {
    return opened(js_open_write(name, static_cast<uint32_t>(strlen(name))), file, error);
}

bool empty(hosted::Native file, uint16_t* error) { return done(js_empty(of(file)), error); }

bool close_file(hosted::Native file, uint16_t, uint16_t* error) { return done(js_close(of(file)), error); }

cache::Kind kind(hosted::Native file) { return static_cast<cache::Kind>(js_kind(of(file))); }

bool seek(hosted::Native file, uint16_t, uint8_t method, int32_t offset, uint32_t* position, uint16_t* error) {
    return done(js_seek(of(file), method, offset, position), error);
}

bool device_word(hosted::Native file, uint16_t* word) {
    int32_t answer = js_device_word(of(file));
    if (answer < 0) return false;
    *word = static_cast<uint16_t>(answer);
    return true;
}

bool same(hosted::Native a, hosted::Native b) { return js_same(of(a), of(b)) != 0; }

bool same_name(hosted::Native file, const char* name) {
    return js_same_name(of(file), name, static_cast<uint32_t>(strlen(name))) != 0;
}

int two_positions(hosted::Native a, hosted::Native b) { return js_two_positions(of(a), of(b)); }

void settle(uint16_t) {}

[[noreturn]] void exit_now(uint8_t status) { js_exit(status); }

const hosted::System SYSTEM = {
    {system_read, system_write, system_ready, system_give_back},
    open_read, open_write, empty, close_file, kind, seek, device_word, same, same_name, two_positions, settle,
    exit_now, '-', "/",
};

}  // namespace

namespace hosted {

const System& platform() { return SYSTEM; }

// The run: the standard handles the caller gave, its command tail, no
// environment, and the program's name for its path.
void launch(const System* system, int, char**) {
    hosted::start(system);
    for (uint16_t n = 0; n < 3; ++n) {
        int32_t file = js_standard(n);
        if (file >= 0) hosted::set_standard(n, file);
    }
    uint32_t length = js_command_tail(tail_text, MOST_TAIL);
    if (length > MOST_TAIL) length = MOST_TAIL;
    tail_text[length] = '\r';
    hosted::set_command_tail(tail_text, length);
    hosted::set_environment("");
    hosted::set_program_path(KIT_PROGRAM);
    hosted::run();
}

}  // namespace hosted

// The host's entry: a run over this backend's own table.
extern "C" __attribute__((export_name("start"))) void start() {
    __wasm_call_ctors();
    hosted::launch(&hosted::platform(), 0, nullptr);
}
