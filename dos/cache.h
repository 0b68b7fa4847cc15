// DOS's own buffers, for the backends that stand for DOS on a system of
// today. DOS never took a program's 128- or 512-byte requests to the disk
// one by one: it kept them in its buffers and moved whole sectors. Here a
// disk file, a pipe or a device that is no terminal is read and written in
// blocks of 64 KiB; a terminal is read as asked and its writes are gathered.
// What the programs ask at the dos.h interface does not change.
//
// The contract, as the code keeps it:
// - Written bytes leave when their block is full, and at exit. They leave
//   before a write on another handle, so that output and messages on one
//   file keep their order. They leave before a read that would wait (any
//   read of a terminal, a read of a pipe or device with nothing ready), and
//   before the handle is closed or its position moved. A read on another handle that the cache
//   answers at once does not send them.
// - A disk file answers a whole read request unless the file ends, as on
//   DOS; a pipe or device answers with what it has.
// - Once a write to a handle failed or came short, nothing more reaches its
//   file: a block that failed to leave answers the next write with 0 bytes,
//   every later write on it too, and its close fails. The same holds for
//   every other handle on that file (one opening, as `2>&1` makes, or two).
// - A read error after some bytes of a request were given answers that
//   request with those bytes; the error is kept and answers the next read.
// - Nothing fails silently at exit: send_all says whether every block left
//   whose failure no write or close of its handle has answered yet (a write
//   of no bytes, answered with none, answers nothing).
#ifndef DOS_CACHE_H
#define DOS_CACHE_H

#include <stdint.h>
#include <string.h>

#include "dos.h"

namespace cache {

// The backend's system calls, one request each, answering as DOS would.
struct System {
    // Bytes read, 0 at the end; -1 on failure with the DOS error in *error.
    long (*read)(uint16_t handle, void* buffer, uint32_t size, uint16_t* error);
    // Every byte written, or fewer at a full disk; -1 on failure.
    long (*write)(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error);
    // Whether a read on a pipe or device would return at once.
    bool (*ready)(uint16_t handle);
    // Moves a disk file's position back over bytes read ahead.
    void (*give_back)(uint16_t handle, uint32_t bytes);
};

// DIRECT: every request passes straight through (a console whose writes
// must go as asked, a handle the system cannot tell). PIPE: a pipe, a
// socket, or a device that is no terminal (/dev/null, a printer).
enum Kind : uint8_t { DIRECT, DISK, PIPE, TERMINAL };

// Handles are below this bound: attach refuses others, and every other call
// takes only a handle that was attached.
const uint16_t MOST_HANDLES = 256;

// `one_file` says whether two handles write one file (null: none do), so
// that a failed write ends the writing of every handle on its file.
void start(const System* system, bool (*one_file)(uint16_t a, uint16_t b) = nullptr);
// A handle comes into use (opened, created, or standard at start-up); false,
// and the handle passes straight through, past the bound.
bool attach(uint16_t handle, Kind kind);
// A handle goes out of use; what it held is dropped (before_close first).
void detach(uint16_t handle);

// The common request, in a few instructions: a read wholly inside the block
// last read, a write wholly inside the block filling. The backend tries it
// first and, when it answers false, makes the request through read/write.
// Each handle has its windows. They are closed (end before next) but on the
// block last read and the block filling. So the handle itself picks its
// window, and a loop of one-byte requests is a few instructions a byte.
struct Window {
    uint8_t* next;
    uint8_t* end;
};
extern Window reading[MOST_HANDLES], writing[MOST_HANDLES];

// Whether `size` bytes fit; a closed window takes none, not even 0 bytes.
// Put as next + (size - 1) < end, so that one byte fits where next < end:
// a device's byte a request compares the two ends as they lie, with no sum
// to make.
inline bool fits(const Window& w, uint16_t size) {
    return reinterpret_cast<uintptr_t>(w.next) + (static_cast<uintptr_t>(size) - 1) <
           reinterpret_cast<uintptr_t>(w.end);
}

inline bool read_at_once(uint16_t handle, void* buffer, uint16_t size) {
    if (handle >= MOST_HANDLES) return false;
    Window& w = reading[handle];
    if (!fits(w, size)) return false;
    memcpy(buffer, w.next, size);
    w.next += size;
    return true;
}

inline bool write_at_once(uint16_t handle, const void* buffer, uint16_t size) {
    if (handle >= MOST_HANDLES) return false;
    Window& w = writing[handle];
    if (!fits(w, size)) return false;
    // A device may take a byte a request, as DOS handed it over.
    if (size == 1)
        *w.next = *static_cast<const uint8_t*>(buffer);
    else
        memcpy(w.next, buffer, size);
    w.next += size;
    return true;
}

dos::Result read(uint16_t handle, void* buffer, uint16_t size);
dos::Result write(uint16_t handle, const void* buffer, uint16_t size);
// Before the handle is closed: its written bytes leave. False if they, or
// an earlier block of the handle, could not.
bool before_close(uint16_t handle);
// Before the handle's position is moved or asked: written bytes leave,
// bytes read ahead are forgotten, and *offset, for a move from the current
// position, is turned into one from the position the program sees.
void before_move(uint16_t handle, uint8_t method, int32_t* offset);
// At exit, first: every held block leaves. False if one could not, or if a
// block sent earlier failed and no request on its handle has said so since.
bool send_all();
// At exit, then: standard input on a disk file is left where the program's
// reads took it, the bytes read ahead given back.
void give_back_input();

}  // namespace cache

#endif
