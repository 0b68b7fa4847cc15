/* The memory routines of the freestanding builds, DOS and Windows, which
   link no C library; dos/memory.cpp defines them. */
#ifndef DOS_INCLUDE_STRING_H
#define DOS_INCLUDE_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* to, const void* from, size_t n);
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int value, size_t n);
void* memchr(const void* where, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* text);

#ifdef __cplusplus
}
#endif

#endif
