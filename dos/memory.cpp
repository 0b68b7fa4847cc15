// The memory routines the programs use in the builds that link no C library
// (DOS, Windows and WebAssembly), and that the compiler may call for copies
// of records; compiled with -fno-builtin so they do not call themselves. DOS
// takes them a byte at a time, which is smallest; WebAssembly copies and
// fills by its bulk-memory instructions and searches 16 bytes at a time; Windows (and the bench's stand-in for
// it, KIT_WIDE_MEMORY) 16 bytes at a time with SSE2, which every x86-64
// processor has, or a word at a time on a 32-bit build without it.
#include <stddef.h>
#include <stdint.h>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#if defined(_WIN32) || defined(KIT_WIDE_MEMORY)
#define WIDE_MEMORY 1
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

extern "C" {

#if defined(WIDE_MEMORY)

// The searches read whole aligned blocks, past the bytes asked for but never
// into another page: a sanitizer's byte-exact bounds do not apply to them.
#define WHOLE_BLOCKS __attribute__((no_sanitize("address")))
#define WHOLE_BLOCKS_INLINE inline __attribute__((no_sanitize("address"), always_inline))

namespace {

typedef uint32_t __attribute__((may_alias, aligned(1))) Word;

inline void copy_short(uint8_t* d, const uint8_t* s, size_t n) {
    // Below 16 bytes: two overlapping words, or bytes.
    if (n >= 4) {
        Word a = *reinterpret_cast<const Word*>(s), b = *reinterpret_cast<const Word*>(s + n - 4);
        if (n >= 8) {
            Word c = *reinterpret_cast<const Word*>(s + 4), e = *reinterpret_cast<const Word*>(s + n - 8);
            *reinterpret_cast<Word*>(d + 4) = c;
            *reinterpret_cast<Word*>(d + n - 8) = e;
        }
        *reinterpret_cast<Word*>(d) = a;
        *reinterpret_cast<Word*>(d + n - 4) = b;
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

#if defined(__SSE2__)
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The bits of the bytes equal to c in the aligned 16 bytes at p.
WHOLE_BLOCKS_INLINE unsigned equal_bits(const uint8_t* p, __m128i c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(*reinterpret_cast<const __m128i*>(p), c)));
}
#endif

}  // namespace

void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (n < 16) {
        copy_short(d, s, n);
        return to;
    }
#if defined(__SSE2__)
    __m128i last = load(s + n - 16);
    size_t i = 0;
    for (; i + 64 <= n - 16; i += 64) {
        __m128i a = load(s + i), b = load(s + i + 16), c = load(s + i + 32), e = load(s + i + 48);
        store(d + i, a);
        store(d + i + 16, b);
        store(d + i + 32, c);
        store(d + i + 48, e);
    }
    for (; i < n - 16; i += 16) store(d + i, load(s + i));
    store(d + n - 16, last);
#else
    Word last[4];
    for (int k = 0; k < 4; ++k) last[k] = reinterpret_cast<const Word*>(s + n - 16)[k];
    for (size_t i = 0; i < n - 16; i += 16)
        for (int k = 0; k < 4; ++k) reinterpret_cast<Word*>(d + i)[k] = reinterpret_cast<const Word*>(s + i)[k];
    for (int k = 0; k < 4; ++k) reinterpret_cast<Word*>(d + n - 16)[k] = last[k];
#endif
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (d + n <= s || s + n <= d) return memcpy(to, from, n);
    // Overlapping: words in the direction that reads each byte before it
    // is written over, the rest a byte at a time.
    size_t i = 0;
    if (d < s) {
        for (; i + 4 <= n; i += 4) *reinterpret_cast<Word*>(d + i) = *reinterpret_cast<const Word*>(s + i);
        for (; i < n; ++i) d[i] = s[i];
    } else {
        for (; n >= 4; n -= 4) *reinterpret_cast<Word*>(d + n - 4) = *reinterpret_cast<const Word*>(s + n - 4);
        while (n--) d[n] = s[n];
    }
    return to;
}

void* memset(void* to, int value, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    uint8_t b = static_cast<uint8_t>(value);
    if (n < 16) {
        for (size_t i = 0; i < n; ++i) d[i] = b;
        return to;
    }
#if defined(__SSE2__)
    __m128i v = _mm_set1_epi8(static_cast<char>(b));
    for (size_t i = 0; i < n - 16; i += 16) store(d + i, v);
    store(d + n - 16, v);
#else
    Word w = b * 0x01010101u;
    for (size_t i = 0; i + 4 <= n; i += 4) *reinterpret_cast<Word*>(d + i) = w;
    *reinterpret_cast<Word*>(d + n - 4) = w;
#endif
    return to;
}

WHOLE_BLOCKS void* memchr(const void* where, int value, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(where);
    uint8_t b = static_cast<uint8_t>(value);
#if defined(__SSE2__)
    if (n == 0) return nullptr;
    // Aligned loads, which never reach into a page the bytes are not on;
    // the bits before `where` and past its n bytes are not counted.
    __m128i c = _mm_set1_epi8(static_cast<char>(b));
    const uint8_t* block =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(15));
    size_t skip = static_cast<size_t>(p - block);
    unsigned bits = equal_bits(block, c) >> skip;
    size_t covered = 16 - skip;
    if (bits) {
        size_t at = static_cast<size_t>(__builtin_ctz(bits));
        return at < n ? const_cast<uint8_t*>(p + at) : nullptr;
    }
    size_t offset = covered;
    // Four blocks at a time while each of them starts inside the bytes.
    for (; offset + 48 < n; offset += 64) {
        const __m128i* b = reinterpret_cast<const __m128i*>(block + 16);
        __m128i e0 = _mm_cmpeq_epi8(b[0], c), e1 = _mm_cmpeq_epi8(b[1], c), e2 = _mm_cmpeq_epi8(b[2], c),
                e3 = _mm_cmpeq_epi8(b[3], c);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3)))) break;
        block += 64;
    }
    for (; offset < n; offset += 16) {
        block += 16;
        bits = equal_bits(block, c);
        if (bits) {
            size_t at = offset + static_cast<size_t>(__builtin_ctz(bits));
            return at < n ? const_cast<uint8_t*>(p + at) : nullptr;
        }
    }
    return nullptr;
#else
    for (; n; --n, ++p)
        if (*p == b) return const_cast<uint8_t*>(p);
    return nullptr;
#endif
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
#if defined(__SSE2__)
    for (; n >= 16; n -= 16, x += 16, y += 16) {
        unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(x), load(y))));
        if (same != 0xFFFF) {
            unsigned at = static_cast<unsigned>(__builtin_ctz(~same));
            return x[at] < y[at] ? -1 : 1;
        }
    }
#endif
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

WHOLE_BLOCKS size_t strlen(const char* text) {
#if defined(__SSE2__)
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* block =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(15));
    __m128i zero = _mm_setzero_si128();
    unsigned bits = equal_bits(block, zero) >> (p - block);
    if (bits) return static_cast<size_t>(__builtin_ctz(bits));
    // Up to a 64-byte line, then four blocks a step: a line never reaches
    // into another page.
    while ((reinterpret_cast<uintptr_t>(block + 16) & 63) != 0) {
        block += 16;
        bits = equal_bits(block, zero);
        if (bits) return static_cast<size_t>(block - p) + static_cast<size_t>(__builtin_ctz(bits));
    }
    for (;;) {
        const __m128i* b = reinterpret_cast<const __m128i*>(block + 16);
        __m128i m = _mm_min_epu8(_mm_min_epu8(b[0], b[1]), _mm_min_epu8(b[2], b[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero))) break;
        block += 64;
    }
    for (;;) {
        block += 16;
        bits = equal_bits(block, zero);
        if (bits) return static_cast<size_t>(block - p) + static_cast<size_t>(__builtin_ctz(bits));
    }
#else
    size_t n = 0;
    while (text[n]) ++n;
    return n;
#endif
}

#else

#if defined(__wasm_bulk_memory__)

// WebAssembly copies and fills with instructions of its own (memory.copy,
// memory.fill), which the compiler emits for these even without builtins.
void* memcpy(void* to, const void* from, size_t n) { return __builtin_memcpy(to, from, n); }
void* memmove(void* to, const void* from, size_t n) { return __builtin_memmove(to, from, n); }
void* memset(void* to, int value, size_t n) { return __builtin_memset(to, value, n); }

#else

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

#endif

#if defined(__wasm_simd128__)

// Sixteen bytes a step, in aligned blocks from the one that holds `where`:
// an aligned block never reaches past the end of the memory, which is whole
// pages; the bits before `where` and past its n bytes are not counted.
void* memchr(const void* where, int value, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(where);
    if (n == 0) return nullptr;
    v128_t c = wasm_i8x16_splat(static_cast<int8_t>(value));
    const uint8_t* block =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(15));
    size_t skip = static_cast<size_t>(p - block);
    uint32_t bits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block), c)) >> skip;
    for (size_t offset = 0;;) {
        if (bits) {
            size_t at = offset + static_cast<size_t>(__builtin_ctz(bits));
            return at < n ? const_cast<uint8_t*>(p + at) : nullptr;
        }
        offset += offset == 0 ? 16 - skip : 16;
        if (offset >= n) return nullptr;
        block += 16;
        bits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block), c));
    }
}

#else

void* memchr(const void* where, int value, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(where);
    for (; n; --n, ++p)
        if (*p == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(p);
    return nullptr;
}

#endif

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

#endif

}
