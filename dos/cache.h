// DOS's own buffers, for the backends that stand for DOS on a system of
// today. DOS never took a program's 128- or 512-byte requests to the disk
// one by one: it kept them in its buffers and moved whole sectors. Here a
// disk file or a pipe is read in blocks of 64 KiB and written in blocks of
// 64 KiB; a terminal or console is read and written as asked. What the
// programs ask at the dos.h interface does not change.
//
// Written bytes leave when their block is full, before any request on
// another handle (so that output and messages on one file keep their
// order), before a read that would wait, at close and at exit. Once a write
// to a handle failed or came short, nothing more reaches its file: every
// later write on it fails at once, and so does its close.
#ifndef DOS_CACHE_H
#define DOS_CACHE_H

#include <stdint.h>

#include "dos.h"

namespace cache {

// The backend's system calls, one request each, answering as DOS would.
struct System {
    // Bytes read, 0 at the end; -1 on failure with the DOS error in *error.
    long (*read)(uint16_t handle, void* buffer, uint32_t size, uint16_t* error);
    // Every byte written, or fewer at a full disk; -1 on failure.
    long (*write)(uint16_t handle, const void* buffer, uint32_t size, uint16_t* error);
    // Whether a read on a pipe would return at once.
    bool (*ready)(uint16_t handle);
    // Moves a disk file's position back over bytes read ahead.
    void (*give_back)(uint16_t handle, uint32_t bytes);
};

enum Kind : uint8_t { DIRECT, DISK, PIPE };

const uint16_t MOST_HANDLES = 256;

void start(const System* system);
// A handle comes into use (opened, created, or standard at start-up) or
// goes out of it.
void attach(uint16_t handle, Kind kind);
void detach(uint16_t handle);

dos::Result read(uint16_t handle, void* buffer, uint16_t size);
dos::Result write(uint16_t handle, const void* buffer, uint16_t size);
// Before the handle is closed: its written bytes leave. False if they, or
// an earlier block of the handle, could not.
bool settle(uint16_t handle);
// Before the handle's position is moved or asked: written bytes leave,
// bytes read ahead are forgotten, and *offset, for a move from the current
// position, is turned into one from the position the program sees.
void before_move(uint16_t handle, uint8_t method, int32_t* offset);
// At exit: what is held leaves, and standard input on a disk file is left
// where the program's reads took it.
void finish();

}  // namespace cache

#endif
