// A scripted DOS for tests: bytes for each handle, device words, files by
// name, an injected failure at any request or a disk that fills, the memory
// granted and the version. It records every request and the exit status.
#ifndef DOS_FAKE_H
#define DOS_FAKE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace fake {

enum Service : uint16_t {
    PLAIN_END = 0x00,
    PUT_CHAR = 0x02,
    VERSION = 0x30,
    CREATE = 0x3C,
    OPEN = 0x3D,
    CLOSE = 0x3E,
    READ = 0x3F,
    WRITE = 0x40,
    SEEK = 0x42,
    DEVICE_INFO = 0x4400,
    RESIZE = 0x4A,
    EXIT = 0x4C,
};

struct Request {
    uint16_t service;
    uint16_t handle;  // handle, or the byte for PUT_CHAR, or the status for EXIT
    uint32_t size;    // bytes asked for (read, write), the offset for SEEK
    std::string bytes;  // bytes written, or the bytes a read delivered
    bool failed;
};

const uint16_t DEVICE_FILE = 0x0002;
const uint16_t DEVICE_CONSOLE = 0x80D3;
const uint16_t DEVICE_NUL = 0x8084;

struct Handle {
    std::string input;
    size_t read_at = 0;
    size_t chunk = 0;          // most bytes one read delivers; 0: as asked
    bool by_line = false;      // a read stops after a line feed, as a console
    uint16_t device = DEVICE_FILE;
    bool device_fails = false;
    bool seekable = true;
    uint32_t position = 0;     // what 42h reports for the current position
    std::string output;
    std::string file;          // the file behind an opened handle
    int opening = 0;           // handles on one file with two of these write at two positions
};

struct State {
    std::map<uint16_t, Handle> handles;
    std::map<std::string, std::string> files;
    std::vector<Request> requests;
    std::string command_tail;
    std::string environment = std::string("PATH=C:\\\0", 10);
    std::string program_path = "C:\\PROG.EXE";
    uint16_t version = 0x0005;          // AX as 30h returns it
    uint16_t memory_end = 0xA000;
    uint16_t psp = 0x0FF0;
    uint16_t segment = 0x1000;
    uint16_t free_offset = 0x1000;
    uint16_t stack_pointer = 0xFFFE;
    long fail_at = 0;                   // 1-based request number to fail; 0: none
    long disk_room = -1;                // bytes that files can still take; -1: no limit
    size_t file_chunk = 0;              // most bytes one read of a file opened by name delivers
    int status = -1;                    // the exit status; -1 while running
    bool plain_end = false;
    bool handles_compare = true;        // false: same_handles answers as DOS does
    char switch_character = '/';        // as on DOS; '-' as on Linux
};

extern State state;

// Forget everything: handles 0 to 2 are empty files.
void reset();
// Run the program's start-up until it ends; returns the exit status.
int run();

// The requests of one service, in order.
std::vector<Request> requests_of(uint16_t service);
// The bytes written to a handle, in order.
std::string written(uint16_t handle);

}  // namespace fake

#endif
