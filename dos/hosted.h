// The DOS-facing half of the backends that stand for DOS on a system of
// today (Linux, Windows, a JavaScript host): the handle table, the rules of
// identity and creation, what DOS hands a program (its command tail,
// environment and path), the start and the end of a run, and the cache's
// use. Each platform fills in a small table of its system calls and starts
// the run; hosted.cpp serves every dos.h request over it.
#ifndef DOS_HOSTED_H
#define DOS_HOSTED_H

#include <stdint.h>

#include "cache.h"

namespace hosted {

// What the system names an open file by: a descriptor, a HANDLE.
typedef intptr_t Native;

// The platform's calls. A call that fails sets *error to the DOS error.
struct System {
    // The calls the cache makes, by DOS handle (native() finds the file).
    cache::System cache;
    // Opens an existing file to read; a folder is refused.
    bool (*open_read)(const char* name, Native* opened, uint16_t* error);
    // Opens a file to write, creating it if it is not there, not emptied.
    bool (*open_write)(const char* name, Native* opened, uint16_t* error);
    // Empties a file opened by open_write, where it is a disk file.
    bool (*empty)(Native file, uint16_t* error);
    // Closes; `handle` is the DOS handle it was (a standard one's number
    // may need holding).
    bool (*close)(Native file, uint16_t handle, uint16_t* error);
    cache::Kind (*kind)(Native file);
    // 42h on the file: the new position, or false.
    bool (*seek)(Native file, uint16_t handle, uint8_t method, int32_t offset, uint32_t* position, uint16_t* error);
    // The device information word, or false where the file cannot be asked.
    bool (*device_word)(Native file, uint16_t* word);
    // Whether two open files are one file to the guards.
    bool (*same)(Native a, Native b);
    // Whether the file `name` names is the one open.
    bool (*same_name)(Native file, const char* name);
    // Whether two files (one, by same) write at two positions: 1 yes, 0 no,
    // -1 where the system cannot tell.
    int (*two_positions)(Native a, Native b);
    // What the platform still holds for the handle leaves (before its
    // close, and at exit).
    void (*settle)(uint16_t handle);
    // Ends the process; it never returns.
    void (*exit)(uint8_t status);
    char switch_character;
    // The characters that part a program path's folders.
    const char* separators;
};

// The start of a run: the table, then each standard handle the parent left
// open, the command tail (with room for one byte more behind it), the
// environment block as the system keeps it, the program's path; then run.
void start(const System* system);
void set_standard(uint16_t handle, Native file);
void set_command_tail(char* text, uint32_t length);
void set_environment(const char* block);
void set_program_path(const char* path);
[[noreturn]] void run();

// Each platform's own table, and its start of a run over a table: its
// own, or in the tests a copy with some entries swapped. (Windows reads
// its command line itself, and takes no arguments.)
const System& platform();
[[noreturn]] void launch(const System* system, int argc, char** argv);

// The file behind an open DOS handle (for the platform's cache calls).
Native native(uint16_t handle);

}  // namespace hosted

#endif
