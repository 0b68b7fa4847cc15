// The kit's wide memory routines (those of the Windows build) under names
// of their own, so that a test can hold them against plain loops on Linux.
#include <stddef.h>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define KIT_WIDE_MEMORY 1
#define memcpy kit_memcpy
#define memmove kit_memmove
#define memset kit_memset
#define memchr kit_memchr
#define memcmp kit_memcmp
#define strlen kit_strlen
#include "../dos/memory.cpp"
