// Endrim: strips the blanks and carriage returns that end each line.
#ifndef ENDRIM_ENDRIM_H
#define ENDRIM_ENDRIM_H

#include <stdint.h>

// Byte I/O on the standard handles, messages, start-up and the ends.
int16_t read_byte(int16_t handle);
int16_t write_byte(int16_t value, int16_t handle);
uint16_t get_version();
void console_write(const char* text);
[[noreturn]] void fatal(const char* message, int16_t status);
[[noreturn]] void terminate();
// Set once a read request on handle 0 failed, as against the input ending.
bool input_failed();

// The trimming loop; returns at the end of input.
void endrim_main();

#endif
