// The whole-line pass. It fuses read_line, expand_tabs, compress_blanks and
// write_bytes for the lines that lie whole in the input block from the
// start of a line and hold neither a NUL nor the end-of-file marker: CRs
// are dropped, tabs expanded, runs of blanks that pass a stop written as
// tabs, and the LF as CR LF, straight from the input block into the output
// block, every such line of the block in one call. For such a line the four
// stages, with their two buffers and a call per run, cost several times the
// conversion itself. A line longer than a piece, or one that crosses the
// block, goes piece by piece as read_line cuts it, its column and pending
// run carried from piece to piece and block to block as the stages carry
// them. A piece that reaches a NUL or the marker takes the stages, which
// this pass equals byte for byte and request for request: it consumes each
// piece as read_line would, reads the next block where get_byte would and
// hands the output over where put_block would.
#include "pass.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const int16_t MOST_PIECE = PIECE_SIZE - 1;

// Bytes into the output block, handed over as put_block hands it over when a
// byte arrives at a full block. False when a hand-over failed.
bool put_run(Stream* s, const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
        uint8_t* to;
        int16_t room;
        bool by_line;
        if (!output_room(s, &to, &room, &by_line)) return false;
        if (room == 0) {
            if (!hand_over(s)) return false;
            continue;
        }
        uint32_t m = n < static_cast<uint32_t>(room) ? n : static_cast<uint32_t>(room);
        memcpy(to, bytes, m);
        put_output(s, to + m);
        bytes += m;
        n -= m;
    }
    return true;
}

// A blank starts a run only where a blank, a tab or a CR follows it.
inline bool starts_run(uint8_t c) { return c == BLANK || c == TAB || c == CR; }

const int CHUNK = 64;

// A chunk's bytes, one bit each.
typedef uint64_t Mask;

#if defined(__x86_64__)
inline uint32_t lowest(Mask m) { return static_cast<uint32_t>(__builtin_ctzll(m)); }
inline uint32_t highest(Mask m) { return 63 - static_cast<uint32_t>(__builtin_clzll(m)); }
#else
// (Without the 64-bit instructions, and the runtime routines they stand for.)
inline uint32_t lowest(Mask m) {
    uint32_t low = static_cast<uint32_t>(m);
    return low ? static_cast<uint32_t>(__builtin_ctz(low)) : 32 + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(m >> 32)));
}
inline uint32_t highest(Mask m) {
    uint32_t high = static_cast<uint32_t>(m >> 32);
    return high ? 63 - static_cast<uint32_t>(__builtin_clz(high)) : 31 - static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(m)));
}
#endif

// The control byte at chunk byte j ends a run of blanks before it: neither
// a tab nor a CR, unless the CR comes right before an LF of the text, which
// ends before chunk byte `end`.
inline bool ends_run(const uint8_t* q, uint32_t j, uint32_t end) {
    return *q != TAB && (*q != CR || (j + 1 < end && q[1] == LF));
}

// The kernel takes the text 64 bytes at a time. Each chunk is copied to the
// output whole, and one mask of its events (a tab, a blank that starts a
// run, a CR, an LF, another control byte, the text's end) is walked from
// the lowest; after an event that moves the output against the input, the
// rest of the chunk is copied again from a copy of it on the stack.

#if defined(__SSE2__)
inline void copy_chunk(uint8_t* d, const uint8_t* s) {
    for (int k = 0; k < CHUNK; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
}

inline void fill32(uint8_t* d, uint8_t byte) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), v);
}

inline Mask bits(__m128i a, __m128i b, __m128i c, __m128i d) {
    return (static_cast<Mask>(static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                              static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16)) |
           static_cast<Mask>(static_cast<uint32_t>(_mm_movemask_epi8(c)) | static_cast<uint32_t>(_mm_movemask_epi8(d)) << 16)
               << 32;
}

// The 64 bytes at q into d and `copy`; bit j of *blanks for a blank at
// q[j], of *controls for a byte below the blank.
inline void take_chunk(const uint8_t* q, uint8_t* d, uint8_t* copy, Mask* blanks, Mask* controls) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), v[k]);
        _mm_store_si128(reinterpret_cast<__m128i*>(copy + 16 * k), v[k]);
    }
    const __m128i blank = _mm_set1_epi8(BLANK), below = _mm_set1_epi8(BLANK - 1);
    *blanks = bits(_mm_cmpeq_epi8(v[0], blank), _mm_cmpeq_epi8(v[1], blank), _mm_cmpeq_epi8(v[2], blank),
                   _mm_cmpeq_epi8(v[3], blank));
    *controls = bits(_mm_cmpeq_epi8(_mm_min_epu8(v[0], below), v[0]), _mm_cmpeq_epi8(_mm_min_epu8(v[1], below), v[1]),
                     _mm_cmpeq_epi8(_mm_min_epu8(v[2], below), v[2]), _mm_cmpeq_epi8(_mm_min_epu8(v[3], below), v[3]));
}

// Bit j for a CR at copy[j] that an LF follows in the chunk.
inline Mask line_ends(const uint8_t* copy) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + 16 * k));
    const __m128i cr = _mm_set1_epi8(CR), lf = _mm_set1_epi8(LF);
    Mask crs = bits(_mm_cmpeq_epi8(v[0], cr), _mm_cmpeq_epi8(v[1], cr), _mm_cmpeq_epi8(v[2], cr), _mm_cmpeq_epi8(v[3], cr));
    Mask lfs = bits(_mm_cmpeq_epi8(v[0], lf), _mm_cmpeq_epi8(v[1], lf), _mm_cmpeq_epi8(v[2], lf), _mm_cmpeq_epi8(v[3], lf));
    return crs & (lfs >> 1);
}
#else
inline Mask line_ends(const uint8_t* copy) {
    Mask m = 0;
    for (int j = 0; j + 1 < CHUNK; ++j) m |= static_cast<Mask>(copy[j] == CR && copy[j + 1] == LF) << j;
    return m;
}
inline void copy_chunk(uint8_t* d, const uint8_t* s) { memcpy(d, s, CHUNK); }
inline void fill32(uint8_t* d, uint8_t byte) { memset(d, byte, 32); }
inline void take_chunk(const uint8_t* q, uint8_t* d, uint8_t* copy, Mask* blanks, Mask* controls) {
    memcpy(d, q, CHUNK);
    memcpy(copy, q, CHUNK);
    Mask b = 0, c = 0;
    for (int j = 0; j < CHUNK; ++j) {
        b |= static_cast<Mask>(q[j] == BLANK) << j;
        c |= static_cast<Mask>(q[j] < BLANK) << j;
    }
    *blanks = b;
    *controls = c;
}
#endif

// n copies of a tab or a blank at d, 32 at a time: up to 31 bytes past the
// end, which the slack of the block or of `staging` holds.
inline uint8_t* fill(uint8_t* d, uint8_t byte, uint32_t n) {
    for (uint32_t k = 0; k < n; k += 32) fill32(d + k, byte);
    return d + n;
}

// Past the blanks, tabs and CRs from q, before `stop`; *column moves on.
inline const uint8_t* skip_run(const uint8_t* q, const uint8_t* stop, uint32_t* column, uint32_t i) {
    uint32_t c = *column;
    for (; q < stop; ++q) {
        if (*q == BLANK)
            ++c;
        else if (*q == TAB)
            c += i - c % i;
        else if (*q != CR)
            break;
    }
    *column = c;
    return q;
}

// Where the conversion of a text stands. With whole lines (LINES), `line`
// is where the line being converted starts in the input (an address as a
// number: in the tail's copy it may lie before the copy) and `line_d` where
// its output starts.
struct Cursor {
    const uint8_t* q;
    uint8_t* d;
    uint32_t column;
    uintptr_t line;
    uint8_t* line_d;
    uint32_t run_first, run_length;  // a run that reached the text's end
};

enum Stop : uint8_t { AT_END, RUN_AT_END, NEAR_READABLE, LONG_LINE, NO_ROOM, HELD_BYTE };

// Converts the text [c->q, stop) chunk by chunk, as far as a whole chunk
// can be read before `readable` (NEAR_READABLE), the text's end (AT_END, or
// RUN_AT_END with the run that reaches it, not written) or, with LINES, a
// line longer than a piece (LONG_LINE), a line with a NUL or the
// end-of-file marker in it (HELD_BYTE: the stages' to take) or an output
// that would pass `safe` + 2 chunks (NO_ROOM); the last three leave c->q
// and c->d at the line's start. Its stores reach at most a chunk past what
// it wrote (LINES: never past safe + 2 chunks). Without LINES the text holds no LF and the output
// has the room of stretch_room.
// The conversion stops at the start of the line it was converting.
inline Stop back_to_line(Cursor* c, uintptr_t line, uint8_t* line_d, Stop why) {
    c->line = line;
    c->line_d = line_d;
    c->q = reinterpret_cast<const uint8_t*>(line);
    c->d = line_d;
    return why;
}

template <bool LINES, bool PAIRS>
Stop convert_chunks(Cursor* c, const uint8_t* stop, const uint8_t* readable, const uint8_t* safe) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    alignas(16) uint8_t copy[2 * CHUNK];
    copy[CHUNK] = 0;  // (what follows a chunk's last byte: no LF)
    const uint8_t* q0 = c->q;
    uint8_t* base = c->d;  // the output of the chunk's first byte
    uint32_t column = c->column;  // the column of the chunk's first byte, less what moved
    uintptr_t line = c->line;
    uint8_t* line_d = c->line_d;
    // (A chunk that starts at or before `full` lies whole in the text.)
    const uintptr_t full = reinterpret_cast<uintptr_t>(stop) - CHUNK;
    for (;;) {
        uint32_t end = CHUNK;
        if (reinterpret_cast<uintptr_t>(q0) > full) {
            if (q0 >= stop || readable - q0 < CHUNK) {
                c->q = q0;
                c->d = base;
                c->column = column;
                c->line = line;
                c->line_d = line_d;
                return q0 >= stop ? AT_END : NEAR_READABLE;
            }
            end = static_cast<uint32_t>(stop - q0);
        }
        if (LINES && base > safe) goto no_room;
        {
            Mask blanks, controls;
            take_chunk(q0, base, copy, &blanks, &controls);
            Mask past = end < CHUNK ? ~Mask(0) << end : 0;
            blanks &= ~past;
            // Bit j where byte j + 1 is a blank, a control byte or past the
            // text, or where j ends the chunk. A blank is an event there.
            const Mask special_after = ((blanks | controls | past) >> 1) | Mask(1) << (CHUNK - 1);
            Mask events = controls | past | (blanks & special_after);
            // CR LF stays CR LF in place: no event, but the LF starts a
            // line, looked at when the next event or the chunk's end comes.
            Mask ends = 0;
            if (PAIRS) {
                Mask pairs = line_ends(copy) & ~past;
                events &= ~(pairs | pairs << 1);
                ends = pairs << 1;
            }
            int32_t shift = 0;  // chunk byte j goes to base + j + shift
            for (;;) {
                if (!PAIRS && !events) {
                    q0 += CHUNK;
                    base += CHUNK + shift;
                    column += CHUNK;
                    break;
                }
                uint32_t j = events ? lowest(events) : CHUNK;
                if (PAIRS && ends && (j == CHUNK || (ends & ((Mask(1) << j) - 1)))) {
                    // The lines that started before chunk byte j.
                    Mask m = j == CHUNK ? ends : ends & ((Mask(1) << j) - 1);
                    uint32_t first = lowest(m), t = highest(m);
                    if (reinterpret_cast<uintptr_t>(q0 + first) - line > static_cast<uintptr_t>(MOST_PIECE - 1))
                        goto long_line;
                    line = reinterpret_cast<uintptr_t>(q0 + t + 1);
                    line_d = base + (t + 1 + shift);
                    column = 0u - (t + 1);
                    ends &= ~m;
                }
                if (PAIRS && j == CHUNK) {
                    q0 += CHUNK;
                    base += CHUNK + shift;
                    column += CHUNK;
                    break;
                }
                if (j >= end) {
                    c->q = q0 + end;
                    c->d = base + (end + shift);
                    c->column = column + end;
                    c->line = line;
                    c->line_d = line_d;
                    return AT_END;
                }
                uint8_t byte = q0[j];
                if (byte == TAB) {
                    if (!(special_after >> j & 1)) {
                        // A tab alone, a plain byte after it: at equal
                        // spacings it stays a tab, or a blank where it
                        // is one column wide.
                        uint32_t first = column + j, w = i - first % i, e = first + w;
                        if (i == o) {
                            column += w - 1;
                            if (w == 1) base[j + shift] = BLANK;
                            events &= events - 1;
                            continue;
                        }
                        uint32_t tabs = o > 0 && w >= 2 ? e / o - first / o : 0;
                        uint32_t n = tabs ? tabs + e % o : w;
                        column += w - 1;
                        if (n == 1) {
                            base[j + shift] = tabs ? TAB : BLANK;
                        } else {
                            if (LINES && shift + static_cast<int32_t>(n - 1) > safe - base) goto no_room;
                            uint8_t* x = base + (j + shift);
                            fill(x, TAB, tabs);
                            fill(x + tabs, BLANK, n - tabs);
                            shift += static_cast<int32_t>(n - 1);
                            copy_chunk(x + n, copy + j + 1);
                        }
                        events &= events - 1;
                        continue;
                    }
                } else if (byte == BLANK) {
                    Mask rest = ~(blanks >> j);
                    uint32_t after = rest ? j + lowest(rest) : CHUNK;
                    if (j == CHUNK - 1 && stop - q0 > CHUNK && !starts_run(q0[CHUNK])) {
                        events &= events - 1;  // a lone blank that ends the chunk
                        continue;
                    }
                    if (after < end && (!(controls >> after & 1) || ends_run(q0 + after, after, end))) {
                        // Blanks alone, a plain byte, an LF or CR LF after
                        // them: in place unless they reach a stop.
                        uint32_t k = after - j;
                        if (k >= 2 && o > 0) {
                            uint32_t first = column + j, e = first + k;
                            if (first % o + k >= o) {  // past a stop
                                uint32_t tabs = e / o - first / o;
                                uint8_t* x = base + (j + shift);
                                fill(x, TAB, tabs);
                                fill32(x + tabs, BLANK);
                                shift -= static_cast<int32_t>(k - tabs - e % o);
                                copy_chunk(base + (after + shift), copy + after);
                            }
                        }
                        events &= ~Mask(0) << after;
                        continue;
                    }
                } else if (byte == CR) {
                    if (LINES && copy[j + 1] == LF) {
                        uintptr_t lf = reinterpret_cast<uintptr_t>(q0 + j + 1);
                        if (lf - line > static_cast<uintptr_t>(MOST_PIECE - 1)) goto long_line;
                        line = lf + 1;
                        line_d = base + (j + 2 + shift);
                        column = 0u - (j + 2);
                        events &= events - 1;
                        events &= events - 1;
                        continue;
                    }
                    --shift;
                    --column;
                    copy_chunk(base + (j + 1 + shift), copy + j + 1);
                    events &= events - 1;
                    continue;
                } else if (LINES && byte == LF) {
                    uintptr_t lf = reinterpret_cast<uintptr_t>(q0 + j);
                    if (lf - line > static_cast<uintptr_t>(MOST_PIECE - 1)) goto long_line;
                    if (shift + 1 > safe - base) goto no_room;
                    uint8_t* x = base + (j + shift);
                    x[0] = CR;
                    x[1] = LF;
                    ++shift;
                    copy_chunk(x + 2, copy + j + 1);
                    line = lf + 1;
                    line_d = x + 2;
                    column = 0u - (j + 1);
                    events &= events - 1;
                    continue;
                } else {
                    if (LINES && __builtin_expect(byte == 0 || byte == END_OF_FILE, 0)) goto held_byte;
                    events &= events - 1;  // another control byte: a plain one
                    continue;
                }
                // A run with tabs or CRs in it, or one that leaves the chunk.
                const uint8_t* r = q0 + j;
                uint32_t first = column + j, at = first;
                r = skip_run(r, stop, &at, i);
                if (LINES && r[-1] == CR && *r == LF) --r;  // CR LF ends the run
                uint8_t* x = base + (j + shift);
                if (!LINES && r == stop) {
                    c->q = r;
                    c->d = x;
                    c->column = at;
                    c->run_first = first;
                    c->run_length = at - first;
                    return RUN_AT_END;
                }
                uint32_t k = at - first, tabs = 0;
                if (o > 0 && k >= 2) {
                    tabs = at / o - first / o;
                    if (tabs) k = at % o;
                }
                if (LINES && tabs + k > static_cast<uintptr_t>(safe + CHUNK - x)) goto no_room;
                x = fill(x, TAB, tabs);
                x = fill(x, BLANK, k);
                uint32_t next = static_cast<uint32_t>(r - q0);
                if (next < CHUNK) {
                    shift = static_cast<int32_t>(x - base) - static_cast<int32_t>(next);
                    column = at - next;
                    if (LINES && shift > safe - base) goto no_room;
                    copy_chunk(x, copy + next);
                    events &= ~Mask(0) << next;
                    continue;
                }
                q0 = r;
                base = x;
                column = at;
                break;
            }
        }
    }
long_line:
    return back_to_line(c, line, line_d, LONG_LINE);
no_room:
    return back_to_line(c, line, line_d, NO_ROOM);
held_byte:
    return back_to_line(c, line, line_d, HELD_BYTE);
}

// The same, the last bytes before `readable` taken from a copy with room
// for a whole chunk.
template <bool LINES, bool PAIRS = false>
Stop convert_text(Cursor* c, const uint8_t* stop, const uint8_t* readable, const uint8_t* safe) {
    Stop s = convert_chunks<LINES, PAIRS>(c, stop, readable, safe);
    if (s != NEAR_READABLE) return s;
    alignas(16) uint8_t tail[2 * CHUNK];
    const uint8_t* from = c->q;
    size_t n = static_cast<size_t>(stop - from);
    memcpy(tail, from, n);
    memset(tail + n, 0, sizeof tail - n);
    uintptr_t moved = reinterpret_cast<uintptr_t>(from) - reinterpret_cast<uintptr_t>(tail);
    c->q = tail;
    c->line -= moved;
    s = convert_chunks<LINES, PAIRS>(c, tail + n, tail + sizeof tail, safe);
    c->line += moved;
    c->q = from + (c->q - tail);
    if (s == LONG_LINE || s == NO_ROOM || s == HELD_BYTE) c->q = reinterpret_cast<const uint8_t*>(c->line);
    return s;
}

}  // namespace

uint8_t* convert_stretch(const uint8_t* p, const uint8_t* end, const uint8_t* readable, LineState* line, bool ends_line,
                         uint8_t* d) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    // The text is [p, stop): the LF, where it ends the line, is written as CR LF.
    const uint8_t* const stop = ends_line ? end - 1 : end;
    uint32_t column = line->column;
    const uint8_t* q = p;
    // A run carried in from the stretch before goes on with the blanks,
    // tabs and CRs this one starts with.
    if (o > 0 && (line->run_length || line->run_tabbed)) {
        uint32_t first = column;
        q = skip_run(q, stop, &column, i);
        line->run_length = static_cast<uint16_t>(line->run_length + (column - first));
        if (q == stop && !ends_line) {
            d = carry_run(d, line);
            line->column = column % COLUMN_CYCLE;
            return d;
        }
        d = settle_run(d, line);
    }
    Cursor c;
    c.q = q;
    c.d = d;
    c.column = column;
    c.line = 0;
    Stop s = convert_text<false>(&c, stop, readable, nullptr);
    d = c.d;
    if (s == RUN_AT_END && o == 0) d = fill(d, BLANK, c.run_length);  // spacing 0 keeps blanks
    if (s == RUN_AT_END && o > 0) {
        line->run_start = c.run_first;
        line->run_length = static_cast<uint16_t>(c.run_length);
        line->run_tabbed = false;
        if (!ends_line) {
            d = carry_run(d, line);
            line->column = c.column % COLUMN_CYCLE;
            return d;
        }
        d = settle_run(d, line);
    }
    if (ends_line) {
        *d++ = CR;
        *d++ = LF;
        start_line(line);
    } else {
        line->column = c.column % COLUMN_CYCLE;
        line->run_start = line->run_length = 0;
        line->run_tabbed = false;
    }
    return d;
}

namespace {

// The line [p, lf], its LF at lf, into the output: straight into the output
// block when it is sure to fit before the block's end, else through
// `staging`, handed over as put_block would. The wide copy reads no further
// than `readable`. False when a hand-over failed.
__attribute__((flatten)) bool convert(const uint8_t* p, const uint8_t* lf, const uint8_t* readable, Stream* out, uint8_t* staging) {
    uint8_t* next;
    int16_t room;
    bool by_line;
    if (!output_room(out, &next, &room, &by_line)) return false;
    LineState line;
    start_line(&line);
    bool direct = static_cast<uint32_t>(room) >= stretch_room(static_cast<uint32_t>(lf + 1 - p), &line);
    uint8_t* const start = direct ? next : staging;
    uint8_t* d = convert_stretch(p, lf + 1, readable, &line, true, start);
    if (direct)
        put_output(out, d);
    else if (!put_run(out, staging, static_cast<uint32_t>(d - start)))
        return false;
    return !by_line || line_written(out);
}

// The last LF in [p, stop), or null; `readable` as for the kernel.
const uint8_t* last_lf(const uint8_t* p, const uint8_t* stop, const uint8_t* readable) {
    const uint8_t* e = stop;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8(LF);
    for (; e - p >= 16; e -= 16) {
        unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 16)), lf)));
        if (m) return e - 16 + (31 - __builtin_clz(m));
    }
    if (e > p && readable - p >= 16) {
        unsigned m = static_cast<unsigned>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf))) &
                     ((1u << (e - p)) - 1);
        return m ? p + (31 - __builtin_clz(m)) : nullptr;
    }
#else
    (void)readable;
#endif
    while (e > p)
        if (*--e == LF) return e;
    return nullptr;
}

// Whether the lines at p look short, three LFs or more in 64 bytes: then
// the kernel takes their CR LFs from a mask of their own.
inline bool short_lines(const uint8_t* p, const uint8_t* last, const uint8_t* readable) {
#if defined(__SSE2__)
    if (readable - p < 64) return false;
    const __m128i lf = _mm_set1_epi8(LF);
    __m128i n = _mm_add_epi8(
        _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf),
                     _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)),
        _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), lf),
                     _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), lf)));
    // (Each byte of n is minus the LFs in its column; their sum is below 256.)
    __m128i sum = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), n), _mm_setzero_si128());
    return last - p >= 64 &&
           _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)) >= 3;
#else
    (void)p;
    (void)last;
    (void)readable;
    return false;
#endif
}

// The first NUL or end-of-file marker in [p, to) of the input's bytes, or
// to: the pass leaves every piece that reaches one to the stages.
inline uint8_t* first_nul_or_marker(Stream* in, const uint8_t* p, const uint8_t* to) {
    uint8_t* from = const_cast<uint8_t*>(p);
    uint8_t* end = const_cast<uint8_t*>(to);
    uint8_t* nul = static_cast<uint8_t*>(memchr(from, 0, static_cast<size_t>(end - from)));
    if (nul) end = nul;
    uint8_t* marker = marker_between(in, from, end);
    return marker ? marker : end;
}

// The lines [p, last], every one whole and ended by its LF, in one pass
// into the output block, a block mode one; near the block's end, the
// lines left go into `staging` and are handed over as put_block would.
// Moves *from to where it stopped: at last + 1, or at a line longer than a
// piece or one that holds a NUL or the marker (NOT_TAKEN). OUTPUT_FAILED
// when a hand-over failed.
PassResult convert_lines(const uint8_t** from, const uint8_t* last, const uint8_t* readable, Stream* in, Stream* out,
                         uint8_t* staging) {
    const uint8_t* p = *from;
    bool near_end = false;
    while (p <= last) {
        uint8_t* to;
        int16_t room;
        bool by_line;
        if (!output_room(out, &to, &room, &by_line)) return OUTPUT_FAILED;
        bool direct = !near_end && room >= 2 * CHUNK;
        Cursor c;
        c.q = p;
        c.d = direct ? to : staging;
        c.column = 0;
        c.line = reinterpret_cast<uintptr_t>(p);
        c.line_d = c.d;
        const uint8_t* safe = direct ? to + (room - 2 * CHUNK) : staging + (STAGING_SIZE - 2 * CHUNK);
        Stop s = short_lines(p, last, readable) ? convert_text<true, true>(&c, last + 1, readable, safe)
                                                : convert_text<true, false>(&c, last + 1, readable, safe);
        const uint8_t* line = p + (c.line - reinterpret_cast<uintptr_t>(p));
        bool moved = line != p;
        p = line;
        *from = p;
        if (direct)
            put_output(out, c.line_d);
        else if (!put_run(out, staging, static_cast<uint32_t>(c.line_d - staging)))
            return OUTPUT_FAILED;
        if (s == AT_END) break;
        if (s == LONG_LINE || s == HELD_BYTE) return NOT_TAKEN;
        // Short of room: the block's lines go on through `staging`, and a
        // line too wide for its slack there alone, with the room it asks.
        near_end = direct;
        if (!direct && !moved) {
            const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, LF, static_cast<size_t>(last + 1 - p)));
            if (lf - p > MOST_PIECE - 1 || first_nul_or_marker(in, p, lf) != lf) return NOT_TAKEN;
            if (!convert(p, lf, readable, out, staging)) return OUTPUT_FAILED;
            p = lf + 1;
            *from = p;
        }
    }
    return CONVERTED;
}

// The first part of a piece that goes on in the next block, kept aside
// while the next block is read, and the rest put behind it; with room for
// the kernel's whole chunks past the piece's end.
uint8_t held[MOST_PIECE + 1 + 2 * CHUNK];

// The line's state before any piece of it: where the whole lines start.
inline bool at_line_start(const LineState* line) {
    return line->column == 0 && line->run_length == 0 && !line->run_tabbed;
}

int32_t crs_in(const uint8_t* p, const uint8_t* end) {
    int32_t n = 0;
    while ((p = static_cast<const uint8_t*>(memchr(p, CR, static_cast<size_t>(end - p)))) != nullptr) {
        ++n;
        ++p;
    }
    return n;
}

// [p, end) to d with its CRs dropped; returns the bytes written.
int16_t without_crs(uint8_t* d, const uint8_t* p, const uint8_t* end) {
    uint8_t* start = d;
    while (p < end) {
        const uint8_t* cr = static_cast<const uint8_t*>(memchr(p, CR, static_cast<size_t>(end - p)));
        const uint8_t* to = cr ? cr : end;
        memcpy(d, p, static_cast<size_t>(to - p));
        d += to - p;
        p = cr ? cr + 1 : end;
    }
    return static_cast<int16_t>(d - start);
}

// Where the piece that starts at p ends, as read_line cuts it: after its
// LF, or after `need` bytes that are not CRs (a CR after them is the next
// piece's). Null when `limit` comes first. With `n`, the piece's bytes go
// on the way behind the *n bytes of `held`, CRs dropped (*n moves on): all
// of [p, limit) when the end is not found.
inline uint8_t* piece_end(uint8_t* p, const uint8_t* limit, int32_t need, int16_t* n = nullptr) {
    for (;;) {
        if (need == 0) return p;
        int32_t w = static_cast<int32_t>(limit - p);
        if (w > need) w = need;
        if (w == 0) return nullptr;
        uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(w)));
        uint8_t* to = lf ? lf + 1 : p + w;
        if (n) {
            int16_t k = without_crs(held + *n, p, to);
            *n = static_cast<int16_t>(*n + k);
            need -= k;
        } else {
            need -= static_cast<int32_t>(to - p) - crs_in(p, to);
        }
        if (lf) return to;
        p = to;
    }
}

// One piece [p, end) of a line, CRs among it and its LF last where it
// ends the line, converted from *line into the output as the stages write
// it: straight into the output block when it is sure to fit, else through
// `staging`, handed over as put_block would. False when a hand-over failed.
bool convert_piece(const uint8_t* p, const uint8_t* end, const uint8_t* readable, LineState* line, Stream* out,
                   uint8_t* staging) {
    uint8_t* next;
    int16_t room;
    bool by_line;
    if (!output_room(out, &next, &room, &by_line)) return false;
    // (A piece ends after its LF or after a byte that is not a CR.)
    bool ends_line = end[-1] == LF;
    bool direct = static_cast<uint32_t>(room) >= stretch_room(static_cast<uint32_t>(end - p), line);
    uint8_t* const start = direct ? next : staging;
    uint8_t* d = convert_stretch(p, end, readable, line, ends_line, start);
    if (direct)
        put_output(out, d);
    else if (!put_run(out, staging, static_cast<uint32_t>(d - start)))
        return false;
    return !ends_line || !by_line || line_written(out);
}

// The piece read so far (n bytes in `held`, CRs dropped) handed to the
// stages, read on as read_line reads it.
PassResult piece_for_stages(Stream* in, int16_t n, int16_t c, uint8_t* staging, int16_t* length) {
    memcpy(staging, held, static_cast<size_t>(n));
    while (c != -1 && n < MOST_PIECE) {
        c = get_byte(in);
        if (c == -1) break;
        staging[n++] = static_cast<uint8_t>(c);
        if (c == LF) break;
    }
    staging[n] = 0;
    *length = n;
    return n == 0 ? END_OF_INPUT : PIECE_READ;
}

}  // namespace

PassResult convert_whole_lines(Stream* in, Stream* out, uint8_t* staging, LineState* line, int16_t* length) {
    uint8_t *p, *mark, *readable, *next;
    int16_t room;
    bool by_line;
    if (!kit::fast_paths || !input_waiting(in, &p, &mark, &readable) || !output_room(out, &next, &room, &by_line))
        return NOT_TAKEN;
    bool converted = false;
    // Inside a line only pieces are taken, until one ends it.
    bool in_line = !at_line_start(line);
    // Every piece before the first NUL or marker is the pass's. The whole
    // lines' kernel stops at a line that holds one, so in block mode `stop`
    // is looked for only from where it stopped; until then (!exact) it is
    // the block's end.
    bool exact = by_line || in_line;
    uint8_t* stop = exact ? first_nul_or_marker(in, p, mark) : mark;
    bool no_lf = false;  // no LF between p and the block's stop
    for (;;) {
        if (!in_line) {
            // In block mode every line the block holds whole in one loop;
            // a line longer than a piece is left to the pieces below.
            if (!by_line) {
                const uint8_t* last = last_lf(p, stop, readable);
                no_lf = !last;
                if (last) {
                    const uint8_t* from = p;
                    PassResult r = convert_lines(&from, last, readable, in, out, staging);
                    converted = converted || from != p;
                    p = const_cast<uint8_t*>(from);
                    if (r == OUTPUT_FAILED) {
                        take_input(in, p);
                        return OUTPUT_FAILED;
                    }
                    no_lf = p == last + 1;
                }
            }
            if (by_line && !exact) {
                stop = first_nul_or_marker(in, p, mark);
                exact = true;
            }
            while (by_line && p < mark) {
                int32_t waiting = static_cast<int32_t>(stop - p);
                // Within 299 bytes the line's LF is within its first piece, CRs or not.
                uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(waiting < MOST_PIECE ? waiting : MOST_PIECE)));
                if (!lf) break;
                if (!convert(p, lf, readable, out, staging)) {
                    take_input(in, p);
                    return OUTPUT_FAILED;
                }
                p = lf + 1;
                converted = true;
            }
            if (p == mark) break;
        }
        if (!exact) {
            stop = first_nul_or_marker(in, p, mark);
            exact = true;
        }
        // A piece of a line longer than a piece, or of one that goes on in
        // the next block, or after a CR that made it longer: converted from
        // the line's state as the stages convert it, its pending run carried.
        // (With no LF before the stop, fewer bytes than a piece end none.)
        uint8_t* end = no_lf && stop - p < MOST_PIECE ? nullptr : piece_end(p, stop, MOST_PIECE);
        if (end) {
            if (!convert_piece(p, end, readable, line, out, staging)) {
                take_input(in, p);
                return OUTPUT_FAILED;
            }
            in_line = end[-1] != LF;
            no_lf = false;
            p = end;
            converted = true;
            continue;
        }
        if (stop != mark) break;  // the stages take the piece with its NUL or marker
        // The piece goes on in the next block. Its first part is kept aside
        // and the next block asked for by get_byte, as read_line would; the
        // byte it gives is handed back.
        int16_t n = without_crs(held, p, mark);
        for (;;) {
            take_input(in, mark);
            int16_t c = get_byte(in);
            if (c == -1) return piece_for_stages(in, n, c, staging, length);
            give_back_byte(in);
            if (!input_waiting(in, &p, &mark, &readable)) return piece_for_stages(in, n, c, staging, length);
            // (Where the piece ends its line, the NUL and the marker are
            // looked for within it alone, the lines after it left to the
            // kernel.)
            int16_t taken = n;
            end = piece_end(p, mark, MOST_PIECE - n, &taken);
            bool ends = end && end[-1] == LF;
            stop = first_nul_or_marker(in, p, ends ? end : mark);
            exact = true;
            if (ends && stop == end) {
                stop = mark;
                exact = false;
            } else if (stop != mark && (!end || stop < end)) {
                taken = n;
                end = piece_end(p, stop, MOST_PIECE - n, &taken);
            }
            if (end) {
                n = taken;
                break;
            }
            // (The bytes before a NUL or the marker the stages read again.)
            if (stop != mark) return piece_for_stages(in, n, c, staging, length);
            n = taken;
        }
        take_input(in, end);
        if (!convert_piece(held, held + n, held + sizeof held, line, out, staging)) return OUTPUT_FAILED;
        in_line = held[n - 1] != LF;
        no_lf = false;
        p = end;
        converted = true;
    }
    take_input(in, p);
    return converted ? CONVERTED : NOT_TAKEN;
}

uint8_t* read_piece(uint8_t* buffer, Stream* in, Stream* out, LineState* line, int16_t* length) {
    while (kit::fast_paths) {
        PassResult r = convert_whole_lines(in, out, buffer, line, length);
        if (r == CONVERTED) continue;
        if (r == PIECE_READ) return buffer;
        if (r == END_OF_INPUT || r == OUTPUT_FAILED) return nullptr;
        break;
    }
    return read_line(buffer, PIECE_SIZE, in, length);
}
