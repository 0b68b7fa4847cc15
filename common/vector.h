// The 16-byte operations of the programs' fast paths, each one name over
// x86's SSE2 and over WebAssembly's simd128, so that a pass is one text for
// both. KIT_VECTOR is defined where the build has them; the DOS build and
// the 32-bit Windows build have not, and run the byte routines (colvex its
// word-wide ones).
#ifndef COMMON_VECTOR_H
#define COMMON_VECTOR_H

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KIT_VECTOR 1
typedef __m128i Vector;
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define KIT_VECTOR 1
typedef v128_t Vector;
#endif

#if defined(KIT_VECTOR)
#if defined(__SSE2__)

inline Vector load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The same at a place that is a multiple of 16.
inline Vector load16_aligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16_aligned(uint8_t* p, Vector v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
// 16 copies of one byte; 16 zeros.
inline Vector vsplat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline Vector vzero() { return _mm_setzero_si128(); }
// Each lane all ones where the bytes are equal, zero where not.
inline Vector veq(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
inline Vector vor(Vector a, Vector b) { return _mm_or_si128(a, b); }
inline Vector vand(Vector a, Vector b) { return _mm_and_si128(a, b); }
// The lesser byte of each lane, unsigned.
inline Vector vmin(Vector a, Vector b) { return _mm_min_epu8(a, b); }
// Each lane's sum and difference, modulo 256.
inline Vector vadd(Vector a, Vector b) { return _mm_add_epi8(a, b); }
inline Vector vsub(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
// The top bit of each lane, lane 0 in bit 0.
inline uint32_t vbits(Vector v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
// The bytes moved N lanes up, zeros into the lowest N.
template <int N>
inline Vector vup(Vector v) {
    return _mm_slli_si128(v, N);
}
// The sum of the 16 bytes, unsigned.
inline uint32_t vsum(Vector v) {
    Vector halves = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
}

#else

inline Vector load16(const uint8_t* p) { return wasm_v128_load(p); }
inline void store16(uint8_t* p, Vector v) { wasm_v128_store(p, v); }
inline Vector load16_aligned(const uint8_t* p) { return wasm_v128_load(p); }
inline void store16_aligned(uint8_t* p, Vector v) { wasm_v128_store(p, v); }
inline Vector vsplat(uint8_t b) { return wasm_i8x16_splat(static_cast<int8_t>(b)); }
inline Vector vzero() { return wasm_i64x2_const(0, 0); }
inline Vector veq(Vector a, Vector b) { return wasm_i8x16_eq(a, b); }
inline Vector vor(Vector a, Vector b) { return wasm_v128_or(a, b); }
inline Vector vand(Vector a, Vector b) { return wasm_v128_and(a, b); }
inline Vector vmin(Vector a, Vector b) { return wasm_u8x16_min(a, b); }
inline Vector vadd(Vector a, Vector b) { return wasm_i8x16_add(a, b); }
inline Vector vsub(Vector a, Vector b) { return wasm_i8x16_sub(a, b); }
inline uint32_t vbits(Vector v) { return wasm_i8x16_bitmask(v); }
// A shuffle of zeros (lanes 0 to 15) and v (16 to 31).
template <int N>
inline Vector vup(Vector v) {
    static_assert(N > 0 && N < 16, "a shift of 1 to 15 lanes");
    return wasm_i8x16_shuffle(wasm_i64x2_const(0, 0), v, 16 - N, 17 - N, 18 - N, 19 - N, 20 - N, 21 - N, 22 - N,
                              23 - N, 24 - N, 25 - N, 26 - N, 27 - N, 28 - N, 29 - N, 30 - N, 31 - N);
}
inline uint32_t vsum(Vector v) {
    Vector quads = wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v));
    return static_cast<uint32_t>(wasm_i32x4_extract_lane(quads, 0) + wasm_i32x4_extract_lane(quads, 1) +
                                 wasm_i32x4_extract_lane(quads, 2) + wasm_i32x4_extract_lane(quads, 3));
}

#endif
#endif

#endif
