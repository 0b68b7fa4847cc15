#include "cache.h"

#include <string.h>

namespace {

const uint32_t BLOCK = 65536;
// Blocks for the handles in use at once: standard input, output and error,
// and colvex's named input and output. A handle beyond them goes direct.
const int SLOTS = 5;

struct Slot {
    bool used;
    bool writing;
    uint16_t handle;
    uint32_t start, end;  // reading: the bytes not yet given; writing: [0, end) held
    alignas(16) uint8_t bytes[BLOCK];
};

struct HandleState {
    cache::Kind kind;
    int8_t slot;      // -1: none yet
    bool failed;      // a write failed or came short: nothing more goes
    bool unanswered;  // failed in a send that no request on the handle has answered
    bool read_error;  // a read failed after bytes were given: the next read says so
    uint16_t error;
};

const cache::System* system_calls;
bool (*one_file)(uint16_t a, uint16_t b);
Slot slots[SLOTS];
HandleState states[cache::MOST_HANDLES];
int pending = -1;  // the handle whose block holds bytes not yet written

dos::Result ok(uint16_t ax) { return dos::Result{false, ax, 0}; }
dos::Result fail(uint16_t code) { return dos::Result{true, code, 0}; }

bool attached(uint16_t handle) { return handle < cache::MOST_HANDLES; }

// The windows hold the position of their block while open; every slow
// path closes them first, so that the slots alone say where things stand.
int read_window = -1, write_window = -1;  // the handles whose windows are open
const cache::Window CLOSED = {slots[0].bytes + 1, slots[0].bytes};

// Each open window's position back into its slot.
void close_windows() {
    if (read_window >= 0) {
        Slot& slot = slots[states[read_window].slot];
        slot.start = static_cast<uint32_t>(cache::reading[read_window].next - slot.bytes);
        cache::reading[read_window] = CLOSED;
        read_window = -1;
    }
    if (write_window >= 0) {
        Slot& slot = slots[states[write_window].slot];
        slot.end = static_cast<uint32_t>(cache::writing[write_window].next - slot.bytes);
        cache::writing[write_window] = CLOSED;
        write_window = -1;
    }
}

int reader = -1;  // the handle read last, for its window

// After a read or write: the windows on the block read last and the block
// filling, so that reads and writes taking turns stay on the short path.
void open_windows() {
    if (reader >= 0 && states[reader].slot >= 0 && !slots[states[reader].slot].writing) {
        Slot& slot = slots[states[reader].slot];
        cache::reading[reader] = cache::Window{slot.bytes + slot.start, slot.bytes + slot.end};
        read_window = reader;
    }
    if (pending >= 0) {
        Slot& slot = slots[states[pending].slot];
        cache::writing[pending] = cache::Window{slot.bytes + slot.end, slot.bytes + BLOCK};
        write_window = pending;
    }
}

// The handle's block, taken at its first request; null for a handle that
// goes direct or finds every block taken.
Slot* slot_of(uint16_t handle) {
    HandleState& s = states[handle];
    if (s.kind == cache::DIRECT) return nullptr;
    if (s.slot < 0) {
        for (int i = 0; i < SLOTS; ++i) {
            if (!slots[i].used) {
                slots[i].used = true;
                slots[i].writing = false;
                slots[i].handle = handle;
                slots[i].start = slots[i].end = 0;
                s.slot = static_cast<int8_t>(i);
                break;
            }
        }
        if (s.slot < 0) return nullptr;
    }
    return &slots[s.slot];
}

// A write on the handle failed or came short: nothing more goes to its
// file, by this handle or by any other on the same file.
void end_writing(uint16_t handle) {
    states[handle].failed = true;
    if (!one_file) return;
    for (uint16_t h = 0; h < cache::MOST_HANDLES; ++h)
        if (h != handle && !states[h].failed && one_file(handle, h)) states[h].failed = true;
}

// One write request for the held bytes; a short or failed one ends the
// handle's writing for the run. `answered`: the failure reaches the program
// in the request that sends.
bool send(Slot* slot, bool answered) {
    HandleState& s = states[slot->handle];
    uint32_t n = slot->end;
    slot->end = 0;
    if (pending == slot->handle) pending = -1;
    if (n == 0) return !s.failed;
    if (s.failed) return false;
    uint16_t error;
    long done = system_calls->write(slot->handle, slot->bytes, n, &error);
    if (done < 0 || static_cast<uint32_t>(done) < n) {
        end_writing(slot->handle);
        s.unanswered = !answered;
    }
    return !s.failed;
}

// The block that holds bytes not yet written, sent.
void send_pending() {
    if (pending >= 0) send(&slots[states[pending].slot], false);
}

// A block turns from reading to writing or back: what it held read ahead
// is given back to the file, what it held written leaves.
void turn(Slot* slot, bool writing) {
    if (slot->writing == writing) return;
    if (slot->writing) {
        send(slot, false);
    } else if (slot->end > slot->start && states[slot->handle].kind == cache::DISK) {
        system_calls->give_back(slot->handle, slot->end - slot->start);
    }
    slot->start = slot->end = 0;
    slot->writing = writing;
}

// A request straight to the system, for a handle without a block. A write
// that fails or comes short ends the handle's writing for the run.
dos::Result read_direct(uint16_t handle, void* buffer, uint16_t size) {
    uint16_t error;
    long n = system_calls->read(handle, buffer, size, &error);
    return n < 0 ? fail(error) : ok(static_cast<uint16_t>(n));
}

dos::Result write_direct(uint16_t handle, const void* buffer, uint16_t size) {
    uint16_t error;
    long n = system_calls->write(handle, buffer, size, &error);
    if (n < 0 || n < size) end_writing(handle);
    return n < 0 ? fail(error) : ok(static_cast<uint16_t>(n));
}

}  // namespace

namespace cache {

Window reading[MOST_HANDLES], writing[MOST_HANDLES];

void start(const System* system, bool (*one_file_of)(uint16_t a, uint16_t b)) {
    system_calls = system;
    one_file = one_file_of;
    pending = reader = -1;
    read_window = write_window = -1;
    for (Window& w : reading) w = CLOSED;
    for (Window& w : writing) w = CLOSED;
    for (Slot& s : slots) s.used = false;
    for (HandleState& s : states) s = HandleState{DIRECT, -1, false, false, false, 0};
}

bool attach(uint16_t handle, Kind kind) {
    if (!attached(handle)) return false;
    states[handle] = HandleState{kind, -1, false, false, false, 0};
    return true;
}

void detach(uint16_t handle) {
    if (!attached(handle)) return;
    close_windows();
    HandleState& s = states[handle];
    if (s.slot >= 0) slots[s.slot].used = false;
    if (pending == handle) pending = -1;
    if (reader == handle) reader = -1;
    s = HandleState{DIRECT, -1, false, false, false, 0};
}

dos::Result read(uint16_t handle, void* buffer, uint16_t size) {
    if (read_at_once(handle, buffer, size)) return ok(size);
    close_windows();
    HandleState& state = states[handle];
    if (state.read_error) {
        state.read_error = false;
        return fail(state.error);
    }
    Slot* slot = state.kind == TERMINAL ? nullptr : slot_of(handle);
    if (!slot) {
        // A terminal read may wait for the user: what was written shows first.
        send_pending();
        return read_direct(handle, buffer, size);
    }
    turn(slot, false);
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint16_t given = 0;
    while (given < size) {
        if (slot->start == slot->end) {
            // A pipe with nothing ready would wait: written lines show first.
            // A disk file answers a whole request unless it ends, as on DOS;
            // a pipe answers with what it has.
            if (given > 0 && state.kind == PIPE) break;
            if (state.kind == PIPE && !system_calls->ready(handle)) send_pending();
            uint16_t error;
            long n = system_calls->read(handle, slot->bytes, BLOCK, &error);
            if (n < 0) {
                if (given == 0) return fail(error);
                state.read_error = true;
                state.error = error;
                break;
            }
            if (n == 0) break;
            slot->start = 0;
            slot->end = static_cast<uint32_t>(n);
        }
        uint32_t n = slot->end - slot->start;
        if (n > static_cast<uint32_t>(size - given)) n = size - given;
        memcpy(to + given, slot->bytes + slot->start, n);
        slot->start += n;
        given = static_cast<uint16_t>(given + n);
    }
    reader = handle;
    open_windows();
    return ok(given);
}

dos::Result write(uint16_t handle, const void* buffer, uint16_t size) {
    if (write_at_once(handle, buffer, size)) return ok(size);
    close_windows();
    HandleState& state = states[handle];
    if (state.failed) {
        // No bytes asked and none written tells the program nothing.
        if (size > 0) state.unanswered = false;
        return ok(0);
    }
    if (pending >= 0 && pending != handle) send_pending();
    Slot* slot = slot_of(handle);
    if (!slot) return write_direct(handle, buffer, size);
    turn(slot, true);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    for (uint16_t taken = 0; taken < size;) {
        if (slot->end == BLOCK && !send(slot, true)) return ok(0);
        uint32_t n = BLOCK - slot->end;
        if (n > static_cast<uint32_t>(size - taken)) n = size - taken;
        memcpy(slot->bytes + slot->end, from + taken, n);
        slot->end += n;
        taken = static_cast<uint16_t>(taken + n);
        pending = handle;
    }
    open_windows();
    return ok(size);
}

bool before_close(uint16_t handle) {
    close_windows();
    HandleState& s = states[handle];
    if (s.slot >= 0 && slots[s.slot].writing) send(&slots[s.slot], true);
    s.unanswered = false;
    return !s.failed;
}

void before_move(uint16_t handle, uint8_t method, int32_t* offset) {
    close_windows();
    HandleState& s = states[handle];
    if (s.slot < 0 || s.kind != DISK) return;
    Slot* slot = &slots[s.slot];
    if (slot->writing) {
        send(slot, false);
    } else {
        if (method == 1) *offset -= static_cast<int32_t>(slot->end - slot->start);
        slot->start = slot->end = 0;
    }
}

bool send_all() {
    close_windows();
    send_pending();
    bool all = true;
    for (const HandleState& s : states) all = all && !s.unanswered;
    return all;
}

void give_back_input() {
    close_windows();
    HandleState& input = states[0];
    if (input.slot >= 0) turn(&slots[input.slot], true);
}

}  // namespace cache
