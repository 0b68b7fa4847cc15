#include "heap.h"

#include "../dos/dos.h"

namespace {

// Every block starts with a header of one unit, so what it hands out keeps
// the alignment that records with pointers need.
const uint16_t UNIT = 16;
const uint16_t GROWTH = 512;
// Room kept free below the stack, which shares the segment's top: the
// deepest run and over 256 bytes for the interrupts real DOS takes there.
const uint16_t STACK_ROOM = 768;

struct Header {
    uint16_t units;  // the block's size, header included
    uint16_t used;
};

uint8_t* heap_base;
uint32_t heap_limit;  // bytes the heap may reach
uint32_t heap_break;  // bytes it holds now

// The header at an offset into the heap.
Header* at(uint32_t offset) { return reinterpret_cast<Header*>(heap_base + offset); }

}  // namespace

// The heap's bounds: from the end of the static data up to the lower of the
// memory granted, the segment's end, and the room kept below the stack.
void heap_init() {
    dos::DataSegment ds = dos::data_segment();
    uint32_t top = 0x10000;
    uint16_t end = dos::memory_end();
    uint32_t granted = end > ds.segment ? static_cast<uint32_t>(end - ds.segment) * 16 : 0;
    if (granted < top) top = granted;
    uint32_t below_stack = ds.stack_pointer > STACK_ROOM ? ds.stack_pointer - STACK_ROOM : 0;
    if (below_stack < top) top = below_stack;
    uint32_t skip = (UNIT - ds.free_offset % UNIT) % UNIT;
    heap_base = ds.free + skip;
    uint32_t start = ds.free_offset + skip;
    heap_limit = top > start ? top - start : 0;
    heap_break = 0;
}

// The first free block that fits, else the heap grown; null where the
// memory granted has no room.
void* allocate(uint16_t size) {
    uint32_t units = (static_cast<uint32_t>(size) + UNIT - 1) / UNIT + 1;
    uint32_t offset = 0;
    Header* last_free = nullptr;
    while (offset < heap_break) {
        Header* h = at(offset);
        if (!h->used && h->units >= units) break;
        last_free = h->used ? nullptr : h;
        offset += h->units * UNIT;
    }
    if (offset >= heap_break) {
        // Grow: the new room joins a free block that ends the heap.
        uint32_t have = last_free ? last_free->units * UNIT : 0;
        uint32_t need = units * UNIT - have;
        uint32_t growth = (need + GROWTH - 1) / GROWTH * GROWTH;
        if (heap_break + growth > heap_limit) return nullptr;
        if (last_free) {
            offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(last_free) - heap_base);
        } else {
            offset = heap_break;
            at(offset)->used = 0;
            at(offset)->units = 0;
        }
        at(offset)->units = static_cast<uint16_t>(at(offset)->units + growth / UNIT);
        heap_break += growth;
    }
    Header* h = at(offset);
    if (h->units > units) {
        Header* rest = at(offset + units * UNIT);
        rest->units = static_cast<uint16_t>(h->units - units);
        rest->used = 0;
        h->units = static_cast<uint16_t>(units);
    }
    h->used = 1;
    return reinterpret_cast<uint8_t*>(h) + UNIT;
}

// The block marked free, for the next allocation that fits.
void release(void* block) {
    if (!block) return;
    Header* h = reinterpret_cast<Header*>(static_cast<uint8_t*>(block) - UNIT);
    h->used = 0;
    // Join the free blocks that follow, so that room freed is room found.
    uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(h) - heap_base);
    uint32_t next = offset + h->units * UNIT;
    while (next < heap_break && !at(next)->used) {
        h->units = static_cast<uint16_t>(h->units + at(next)->units);
        next = offset + h->units * UNIT;
    }
}
