/*
 * Answers the DOS calls from one global State instead of a system, so a test can script a run and
 * look at it afterwards. A test calls reset, fills in the state, then calls run, which enters
 * program_start and gets control back through longjmp when the program ends. Calls that go through
 * record are numbered in order, and that number decides which one fails. Handles carry their own
 * input, output and position, while files holds contents by name.
 */
#include "fake.h"

#include <setjmp.h>
#include <string.h>

#include "dos.h"

namespace fake {

State state;

namespace {

// Set by run and jumped to by end_run, so a service that ends the program works only while run is
// still on the stack.
jmp_buf ending;
std::string tail_copy;
alignas(16) uint8_t segment_bytes[65536];

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature. That test is nested
// because a compiler without __has_feature could not parse the call.
#define KIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_ASAN 1
#endif
#endif
#ifdef KIT_ASAN
#include <sanitizer/asan_interface.h>
#define KIT_POISON(at, n) ASAN_POISON_MEMORY_REGION(at, n)
#define KIT_UNPOISON(at, n) ASAN_UNPOISON_MEMORY_REGION(at, n)
#else
#define KIT_POISON(at, n) ((void)(at), (void)(n))
#define KIT_UNPOISON(at, n) ((void)(at), (void)(n))
#endif

// Numbers the request and tells whether it is the one to fail.
bool record(uint16_t service, uint16_t handle, uint32_t size, const std::string& bytes = {}) {
    bool failed = state.fail_at > 0 && static_cast<long>(state.requests.size()) + 1 == state.fail_at;
    state.requests.push_back(Request{service, handle, size, bytes, failed});
    return failed;
}

dos::Result ok(uint16_t ax, uint16_t dx = 0) { return dos::Result{false, ax, dx}; }
dos::Result fail(uint16_t code) { return dos::Result{true, code, 0}; }

Handle* find(uint16_t handle) {
    auto it = state.handles.find(handle);
    return it == state.handles.end() ? nullptr : &it->second;
}

[[noreturn]] void end_run(int status) {
    state.status = status;
    longjmp(ending, 1);
}

}  // namespace

void reset() {
    // The two device handles, 3 and 4, have bit 0x80 set in their word, which keeps their writes
    // from using up disk_room.
    state = State();
    for (uint16_t h = 0; h < 3; ++h) state.handles[h] = Handle();
    state.handles[3].device = 0x80C0;
    state.handles[3].seekable = false;
    state.handles[4].device = 0x80A0;
    state.handles[4].seekable = false;
}

int run() {
    // The program may write into its tail, so it gets a copy and state.command_tail stays as
    // scripted. The CR gives the one byte of room behind the text and is not counted in the
    // length.
    tail_copy = state.command_tail;
    tail_copy.push_back('\r');
    // A nonzero fill makes storage that the program wrongly takes for cleared show up.
    memset(segment_bytes, 0xCC, sizeof segment_bytes);
    // The segment past the memory granted is not the program's: under
    // AddressSanitizer a byte read or written there is a fault.
    uint32_t granted = state.memory_end > state.segment ? (state.memory_end - state.segment) * 16u : 0;
    // With segment 0x1000 and memory_end 0x1800, 0x800 paragraphs give 32768 usable bytes and the
    // upper half is poisoned. The default grant exceeds 64 KB, so nothing is.
    if (granted < sizeof segment_bytes) KIT_POISON(segment_bytes + granted, sizeof segment_bytes - granted);
    if (setjmp(ending) == 0) {
        program_start();
        state.status = -2;  // returned from the start-up: never right
    }
    // Both ways out of the run pass here; bytes left poisoned would fault in the next run's
    // memset.
    KIT_UNPOISON(segment_bytes, sizeof segment_bytes);
    return state.status;
}

std::vector<Request> requests_of(uint16_t service) {
    std::vector<Request> out;
    for (const Request& r : state.requests)
        if (r.service == service) out.push_back(r);
    return out;
}

// Empty for a handle from 5 up once it is closed, since closing erases it; what went to a file is
// still in state.files.
std::string written(uint16_t handle) {
    Handle* h = find(handle);
    return h ? h->output : std::string();
}

}  // namespace fake

using namespace fake;

namespace dos {

void put_char(uint8_t c) {
    record(PUT_CHAR, c, 1, std::string(1, static_cast<char>(c)));
    if (Handle* h = find(1)) h->output.push_back(static_cast<char>(c));
}

Result get_version() {
    if (record(VERSION, 0, 0)) return ok(0);  // a failed 30h answers as DOS 1 does
    return ok(state.version);
}

Result create_file(const char* name, uint16_t) {
    if (record(CREATE, 0, 0, name)) return fail(ERROR_ACCESS_DENIED);
    uint16_t h = 5;
    while (state.handles.count(h)) ++h;
    state.files[name] = std::string();
    Handle& created = state.handles[h];
    created.file = name;
    return ok(h);
}

Result open_file(const char* name, uint8_t) {
    if (record(OPEN, 0, 0, name)) return fail(ERROR_ACCESS_DENIED);
    auto it = state.files.find(name);
    if (it == state.files.end()) return fail(ERROR_FILE_NOT_FOUND);
    uint16_t h = 5;
    while (state.handles.count(h)) ++h;
    Handle& opened = state.handles[h];
    // A copy of the contents, so later writes to the same file do not reach this handle's input.
    opened.input = it->second;
    opened.file = name;
    opened.chunk = state.file_chunk;
    return ok(h);
}

Result close_handle(uint16_t handle) {
    if (record(CLOSE, handle, 0)) return fail(ERROR_INVALID_HANDLE);
    Handle* h = find(handle);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (handle >= 5) state.handles.erase(handle);
    return ok(0);
}

Result read_handle(uint16_t handle, void* buffer, uint16_t size) {
    Handle* h = find(handle);
    size_t n = 0;
    if (h) {
        n = h->input.size() - h->read_at;
        if (n > size) n = size;
        if (h->chunk && n > h->chunk) n = h->chunk;
        // With "ab\ncd" unread and 10 bytes asked, the line feed is at 2 and the read delivers 3
        // bytes.
        if (h->by_line) {
            size_t lf = h->input.find('\n', h->read_at);
            if (lf != std::string::npos && lf - h->read_at + 1 < n) n = lf - h->read_at + 1;
        }
    }
    std::string bytes = h ? h->input.substr(h->read_at, n) : std::string();
    // The bytes are worked out before recording so that the request can hold them; a failed read
    // delivers none, so they are cleared again and read_at stays put.
    if (record(READ, handle, size, bytes)) {
        state.requests.back().bytes.clear();
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!h) return fail(ERROR_INVALID_HANDLE);
    memcpy(buffer, bytes.data(), n);
    h->read_at += n;
    h->position += static_cast<uint32_t>(n);
    return ok(static_cast<uint16_t>(n));
}

Result write_handle(uint16_t handle, const void* buffer, uint16_t size) {
    std::string bytes(static_cast<const char*>(buffer), size);
    if (record(WRITE, handle, size, bytes)) return fail(ERROR_ACCESS_DENIED);
    Handle* h = find(handle);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    size_t n = size;
    // With disk_room 10, a write of 16 stores 10, leaves no room and returns AX = 10 with carry
    // clear, as a full disk does.
    if (!(h->device & 0x80) && state.disk_room >= 0) {
        if (static_cast<long>(n) > state.disk_room) n = static_cast<size_t>(state.disk_room);
        state.disk_room -= static_cast<long>(n);
    }
    h->output.append(bytes, 0, n);
    h->position += static_cast<uint32_t>(n);
    if (!h->file.empty()) state.files[h->file].append(bytes, 0, n);
    return ok(static_cast<uint16_t>(n));
}

Result move_pointer(uint16_t handle, uint8_t method, int32_t offset) {
    if (record(SEEK, handle, static_cast<uint32_t>(offset), std::string(1, static_cast<char>(method))))
        return fail(ERROR_INVALID_HANDLE);
    Handle* h = find(handle);
    if (!h || !h->seekable) return fail(ERROR_INVALID_HANDLE);
    // Unsigned wraparound handles negative offsets: method 2, offset -4 and 10 bytes of input give
    // 6.
    uint32_t at = static_cast<uint32_t>(offset);
    if (method == 1) at += h->position;
    if (method == 2) at += static_cast<uint32_t>(h->input.size());
    h->position = at;
    return ok(static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16));
}

Result device_info(uint16_t handle) {
    if (record(DEVICE_INFO, handle, 0)) return fail(ERROR_INVALID_HANDLE);
    Handle* h = find(handle);
    if (!h || h->device_fails) return fail(ERROR_INVALID_HANDLE);
    return ok(h->device, h->device);
}

// The three comparisons are not recorded, so they never shift the numbering that fail_at counts
// by.
Result same_file(uint16_t handle, const char* name) {
    Handle* h = find(handle);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    return ok(!h->file.empty() && h->file == name ? 1 : 0);
}

Result same_handles(uint16_t a, uint16_t b) {
    if (!state.handles_compare) return fail(ERROR_INVALID_FUNCTION);
    Handle* h = find(a);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    Handle* o = find(b);
    return ok(o && !h->file.empty() && h->file == o->file ? 1 : 0);
}

Result two_openings(uint16_t a, uint16_t b) {
    if (!state.handles_compare) return fail(ERROR_INVALID_FUNCTION);
    Handle* h = find(a);
    Handle* o = find(b);
    if (!h || !o) return fail(ERROR_INVALID_HANDLE);
    return ok(!h->file.empty() && h->file == o->file && h->opening != o->opening ? 1 : 0);
}

char switch_character() { return state.switch_character; }

Result resize_memory(uint16_t segment, uint16_t paragraphs) {
    // The segment is kept low byte first, as the size field already holds the paragraphs.
    std::string bytes;
    bytes.push_back(static_cast<char>(segment & 0xFF));
    bytes.push_back(static_cast<char>(segment >> 8));
    if (record(RESIZE, segment, paragraphs, bytes)) return fail(ERROR_NOT_ENOUGH_MEMORY);
    return ok(0);
}

void exit_process(uint8_t status) {
    record(EXIT, status, 0);
    end_run(status);
}

void write_and_exit(uint16_t handle, const char* text, uint16_t size, uint8_t status) {
    write_handle(handle, text, size);
    exit_process(status);
}

void terminate_plain() {
    record(PLAIN_END, 0, 0);
    state.plain_end = true;
    end_run(0);
}

char* command_tail(uint32_t* length) {
    *length = static_cast<uint32_t>(state.command_tail.size());
    return &tail_copy[0];
}

uint16_t memory_end() { return state.memory_end; }
uint16_t psp_segment() { return state.psp; }
uint32_t copy_environment(char* to, uint32_t room) {
    const char* block = state.environment.c_str();
    uint32_t size = 0;
    while (block[size]) size += static_cast<uint32_t>(strlen(block + size)) + 1;
    ++size;
    if (size <= room) memcpy(to, block, size);
    return size;
}
const char* program_path() { return state.program_path.c_str(); }

DataSegment data_segment() {
    return DataSegment{segment_bytes + state.free_offset, state.free_offset, state.segment, state.stack_pointer};
}

}  // namespace dos
