// The memory routines the programs use in the builds that link no C library
// (DOS and Windows), and that the compiler may call for copies of records;
// compiled with -fno-builtin so they do not call themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    while (n--) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return to;
}

void* memset(void* to, int value, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    while (n--) *d++ = static_cast<uint8_t>(value);
    return to;
}

void* memchr(const void* where, int value, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(where);
    for (; n; --n, ++p)
        if (*p == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(p);
    return nullptr;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}
