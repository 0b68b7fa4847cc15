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
    int8_t slot;  // -1: none yet
    bool failed;  // a write failed or came short: nothing more goes
};

const cache::System* system_calls;
Slot slots[SLOTS];
HandleState states[cache::MOST_HANDLES];
int pending = -1;  // the handle whose block holds bytes not yet written

dos::Result ok(uint16_t ax) { return dos::Result{false, ax, 0}; }
dos::Result fail(uint16_t code) { return dos::Result{true, code, 0}; }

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

// One write request for the held bytes; a short or failed one ends the
// handle's writing for the run.
bool send(Slot* slot) {
    HandleState& s = states[slot->handle];
    uint32_t n = slot->end;
    slot->end = 0;
    if (pending == slot->handle) pending = -1;
    if (n == 0) return !s.failed;
    if (s.failed) return false;
    uint16_t error;
    long done = system_calls->write(slot->handle, slot->bytes, n, &error);
    if (done < 0 || static_cast<uint32_t>(done) < n) s.failed = true;
    return !s.failed;
}

void send_pending() {
    if (pending >= 0) send(&slots[states[pending].slot]);
}

// A block turns from reading to writing or back: what it held read ahead
// is given back to the file, what it held written leaves.
void turn(Slot* slot, bool writing) {
    if (slot->writing == writing) return;
    if (slot->writing) {
        send(slot);
    } else if (slot->end > slot->start && states[slot->handle].kind == cache::DISK) {
        system_calls->give_back(slot->handle, slot->end - slot->start);
    }
    slot->start = slot->end = 0;
    slot->writing = writing;
}

dos::Result read_direct(uint16_t handle, void* buffer, uint16_t size) {
    uint16_t error;
    long n = system_calls->read(handle, buffer, size, &error);
    return n < 0 ? fail(error) : ok(static_cast<uint16_t>(n));
}

dos::Result write_direct(uint16_t handle, const void* buffer, uint16_t size) {
    uint16_t error;
    long n = system_calls->write(handle, buffer, size, &error);
    if (n < 0 || n < size) states[handle].failed = true;
    return n < 0 ? fail(error) : ok(static_cast<uint16_t>(n));
}

}  // namespace

namespace cache {

void start(const System* system) {
    system_calls = system;
    pending = -1;
    for (Slot& s : slots) s.used = false;
    for (HandleState& s : states) s = HandleState{DIRECT, -1, false};
}

void attach(uint16_t handle, Kind kind) {
    if (handle >= MOST_HANDLES) return;
    states[handle] = HandleState{kind, -1, false};
}

void detach(uint16_t handle) {
    if (handle >= MOST_HANDLES) return;
    HandleState& s = states[handle];
    if (s.slot >= 0) slots[s.slot].used = false;
    if (pending == handle) pending = -1;
    s = HandleState{DIRECT, -1, false};
}

dos::Result read(uint16_t handle, void* buffer, uint16_t size) {
    if (handle >= MOST_HANDLES) return read_direct(handle, buffer, size);
    // The common request: the block holds it.
    int8_t held = states[handle].slot;
    if (held >= 0 && !slots[held].writing && slots[held].end - slots[held].start >= size) {
        memcpy(buffer, slots[held].bytes + slots[held].start, size);
        slots[held].start += size;
        return ok(size);
    }
    Slot* slot = slot_of(handle);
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
            if (given > 0 && states[handle].kind == PIPE) break;
            if (states[handle].kind == PIPE && !system_calls->ready(handle)) send_pending();
            uint16_t error;
            long n = system_calls->read(handle, slot->bytes, BLOCK, &error);
            if (n < 0) return given > 0 ? ok(given) : fail(error);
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
    return ok(given);
}

dos::Result write(uint16_t handle, const void* buffer, uint16_t size) {
    // The common request: more for the block that is filling.
    if (handle == pending && slots[states[handle].slot].end + size <= BLOCK) {
        Slot& slot = slots[states[handle].slot];
        memcpy(slot.bytes + slot.end, buffer, size);
        slot.end += size;
        return ok(size);
    }
    if (handle >= MOST_HANDLES) return write_direct(handle, buffer, size);
    if (states[handle].failed) return ok(0);
    if (pending >= 0 && pending != handle) send_pending();
    Slot* slot = slot_of(handle);
    if (!slot) return write_direct(handle, buffer, size);
    turn(slot, true);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    for (uint16_t taken = 0; taken < size;) {
        if (slot->end == BLOCK && !send(slot)) return ok(0);
        uint32_t n = BLOCK - slot->end;
        if (n > static_cast<uint32_t>(size - taken)) n = size - taken;
        memcpy(slot->bytes + slot->end, from + taken, n);
        slot->end += n;
        taken = static_cast<uint16_t>(taken + n);
        pending = handle;
    }
    return ok(size);
}

bool settle(uint16_t handle) {
    if (handle >= MOST_HANDLES) return true;
    HandleState& s = states[handle];
    if (s.slot >= 0 && slots[s.slot].writing) send(&slots[s.slot]);
    return !s.failed;
}

void before_move(uint16_t handle, uint8_t method, int32_t* offset) {
    if (handle >= MOST_HANDLES) return;
    HandleState& s = states[handle];
    if (s.slot < 0 || s.kind != DISK) return;
    Slot* slot = &slots[s.slot];
    if (slot->writing) {
        send(slot);
    } else {
        if (method == 1) *offset -= static_cast<int32_t>(slot->end - slot->start);
        slot->start = slot->end = 0;
    }
}

void finish() {
    send_pending();
    HandleState& input = states[0];
    if (input.slot >= 0) turn(&slots[input.slot], true);
}

}  // namespace cache
