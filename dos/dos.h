// The DOS services the kit's programs use, one call each, answering as
// int 21h answers: the carry flag set on failure with the error code in AX,
// otherwise the result in AX (and DX where the service returns one there).
// Program code reaches the outside world through nothing else, so one source
// builds against the POSIX backend, the real-mode backend and the test fake.
#ifndef DOS_DOS_H
#define DOS_DOS_H

#include <stdint.h>

namespace dos {

struct Result {
    bool carry;
    uint16_t ax;
    uint16_t dx;
};

// DOS error codes the backends report.
enum : uint16_t {
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    // Not DOS's own: 3Dh reached the file that standard output or standard
    // error writes (its name moved after the guard looked), so nothing was
    // opened. The hosted backends answer so; DOS never does.
    ERROR_OPENS_STANDARD_OUTPUT = 0x80,
    ERROR_OPENS_STANDARD_ERROR = 0x81,
};

// 02h: show one character on standard output.
void put_char(uint8_t c);
// 30h: AL = major version, AH = minor version.
Result get_version();
// 3Ch: create or empty a file; AX = handle.
Result create_file(const char* name, uint16_t attribute);
// 3Dh: open an existing file; AX = handle.
Result open_file(const char* name, uint8_t access);
// 3Eh
Result close_handle(uint16_t handle);
// 3Fh: AX = bytes read, 0 at the end of the file.
Result read_handle(uint16_t handle, void* buffer, uint16_t size);
// 40h: AX = bytes written; fewer than asked means the disk is full.
Result write_handle(uint16_t handle, const void* buffer, uint16_t size);
// 42h: DX:AX = the new position.
Result move_pointer(uint16_t handle, uint8_t method, int32_t offset);
// 4400h: DX = the device information word.
Result device_info(uint16_t handle);
// Whether the file open on `handle` is the file `name` names: AX = 1 when it
// is. Not an int 21h service of its own: it lets a program refuse to write
// over its own input. Only disk files compare; devices and pipes never match.
Result same_file(uint16_t handle, const char* name);
// The same for the files open on two handles. DOS keeps nothing to compare
// them by: there the carry is set with ERROR_INVALID_FUNCTION.
Result same_handles(uint16_t a, uint16_t b);
// Whether two handles open on one file write it through two openings, each
// at a position of its own, so that their writes land on each other's: AX =
// 1. One opening shared (2>&1), a pipe, a device, or two openings that both
// append: AX = 0. Where the system cannot tell, carry set with
// ERROR_INVALID_FUNCTION.
Result two_openings(uint16_t a, uint16_t b);
// Whether a comparison (same_file, same_handles, two_openings) answered yes.
inline bool yes(Result r) { return !r.carry && r.ax == 1; }
// The character that starts a switch where the program runs: '/' on DOS
// and Windows, where no file can be named "/?", '-' on Linux.
char switch_character();
// 4Ah: ES = segment of the block, BX = new size in paragraphs.
Result resize_memory(uint16_t segment, uint16_t paragraphs);
// 4Ch
[[noreturn]] void exit_process(uint8_t status);
// 40h with one request, its result not looked at, then 4Ch; it keeps no
// state, so that a refusal whose storage may lie past the block can use it.
[[noreturn]] void write_and_exit(uint16_t handle, const char* text, uint16_t size, uint8_t status);
// The plain end: the far jump to offset 0 of the program segment prefix.
[[noreturn]] void terminate_plain();

// What the program segment prefix tells and the data segment holds.
// The command tail as a writable copy of its text (no length byte, no CR),
// with room for one more byte behind it.
char* command_tail(uint32_t* length);
// The word at offset 2: the segment just past the memory granted.
uint16_t memory_end();
uint16_t psp_segment();
// The environment block (NUL-terminated strings, then an empty one) copied
// into `to`, at most `room` bytes of it. Returns the block's whole size, its
// last NUL included, so that a caller can tell a block that did not fit.
uint32_t copy_environment(char* to, uint32_t room);
// The program's path as DOS 3 and later hand it over behind the environment.
const char* program_path();

// The data segment: its paragraph, the first free byte above the static
// data (and that byte's offset), and the stack pointer's offset, which a heap
// in the same segment must stay clear of.
struct DataSegment {
    uint8_t* free;
    uint16_t free_offset;
    uint16_t segment;
    uint16_t stack_pointer;
};
DataSegment data_segment();

// The guard that every program meets first, before anything it does can
// write (a start-up failure, help, a usage text, a message). Neither
// standard output nor standard error may be the file of standard input, or
// of one of the `count` NUL-ended `words` the program will use as names.
// The two may not write one file through two openings. It is no int 21h
// service: it asks same_handles, same_file and two_openings, and so sees
// what the system lets it see (on DOS, the named files alone).
enum Verdict : uint8_t {
    CLEAR,
    // Standard error is at fault, or both are: no message can go anywhere
    // safe. The run ends at once with status 1 and writes nothing.
    REFUSE_SILENTLY,
    // Standard output is at fault: the program says so on standard error
    // and ends with status 1, writing nothing on standard output.
    REFUSE_OUTPUT,
};
struct Guard {
    Verdict verdict;
    // With REFUSE_OUTPUT: the first word naming standard output's file,
    // or null where that file is standard input's.
    const char* word;
};
Guard guard_standard_handles(const char* words, uint32_t count);
// The guard's verdict on an open of the word `name` that failed with
// `error`: the refusal it would have given had the name led there when it
// looked, or CLEAR for any other failure.
Guard guard_failed_open(uint16_t error, const char* name);

}  // namespace dos

// Each program defines its start-up; the backend calls it once the process
// is set up. It never returns: every run ends through exit_process or
// terminate_plain.
void program_start();
// Each program defines what it says when DOS granted too little memory for
// its image, its storage and its stack. The DOS start-up calls it instead of
// program_start, before any storage is cleared: it may use none of its own,
// nor any service but put_char, write_and_exit and exit_process.
[[noreturn]] void program_low_memory();

#endif
