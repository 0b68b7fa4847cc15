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

#include <stddef.h>
#include <string.h>

#include "../common/check.h"
#include "../common/vector.h"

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
// The lowest and the highest bit set in m (m is not 0).
inline uint32_t lowest(Mask m) { return static_cast<uint32_t>(__builtin_ctzll(m)); }
// (See lowest.)
inline uint32_t highest(Mask m) { return 63 - static_cast<uint32_t>(__builtin_clzll(m)); }
#else
// (Without the 64-bit instructions, and the runtime routines they stand for.)
inline uint32_t lowest(Mask m) {
    uint32_t low = static_cast<uint32_t>(m);
    return low ? static_cast<uint32_t>(__builtin_ctz(low)) : 32 + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(m >> 32)));
}
// (See lowest.)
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

#if defined(KIT_VECTOR)
// A chunk's 64 bytes from s to d, 16 at a time.
inline void copy_chunk(uint8_t* d, const uint8_t* s) {
    for (int k = 0; k < CHUNK; k += 16)
        store16(d + k, load16(s + k));
}

// 32 copies of a byte at d, in two stores.
inline void fill32(uint8_t* d, uint8_t byte) {
    const Vector v = vsplat(byte);
    store16(d, v);
    store16(d + 16, v);
}

// The 64 bytes of four compares, one bit each.
inline Mask bits(Vector a, Vector b, Vector c, Vector d) {
    return static_cast<Mask>(vbits(a) | vbits(b) << 16) | static_cast<Mask>(vbits(c) | vbits(d) << 16) << 32;
}

// The 64 bytes at q into d and `copy`; bit j of *blanks for a blank at
// q[j], of *controls for a byte below the blank.
inline void take_chunk(const uint8_t* q, uint8_t* d, uint8_t* copy, Mask* blanks, Mask* controls) {
    Vector v[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = load16(q + 16 * k);
        store16(d + 16 * k, v[k]);
        store16_aligned(copy + 16 * k, v[k]);
    }
    const Vector blank = vsplat(BLANK), below = vsplat(BLANK - 1);
    *blanks = bits(veq(v[0], blank), veq(v[1], blank), veq(v[2], blank), veq(v[3], blank));
    *controls = bits(veq(vmin(v[0], below), v[0]), veq(vmin(v[1], below), v[1]), veq(vmin(v[2], below), v[2]),
                     veq(vmin(v[3], below), v[3]));
}

// Bit j for a CR at copy[j] that an LF follows in the chunk.
inline Mask line_ends(const uint8_t* copy) {
    Vector v[4];
    for (int k = 0; k < 4; ++k) v[k] = load16_aligned(copy + 16 * k);
    const Vector cr = vsplat(CR), lf = vsplat(LF);
    Mask crs = bits(veq(v[0], cr), veq(v[1], cr), veq(v[2], cr), veq(v[3], cr));
    Mask lfs = bits(veq(v[0], lf), veq(v[1], lf), veq(v[2], lf), veq(v[3], lf));
    return crs & (lfs >> 1);
}
#else
// The same routines byte by byte, where the 16-byte operations are not to be had.
inline Mask line_ends(const uint8_t* copy) {
    Mask m = 0;
    for (int j = 0; j + 1 < CHUNK; ++j) m |= static_cast<Mask>(copy[j] == CR && copy[j + 1] == LF) << j;
    return m;
}
// (See line_ends.)
inline void copy_chunk(uint8_t* d, const uint8_t* s) { memcpy(d, s, CHUNK); }
// (See line_ends.)
inline void fill32(uint8_t* d, uint8_t byte) { memset(d, byte, 32); }
// (See line_ends.)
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

// (The kernel's answer while it goes on; never returned.)
const Stop GOING = static_cast<Stop>(HELD_BYTE + 1);

// The chunk from q lies whole in the text before `stop`.
inline bool whole_in_text(const uint8_t* q, const uint8_t* stop) {
    return reinterpret_cast<uintptr_t>(q) <= reinterpret_cast<uintptr_t>(stop) - CHUNK;
}

// A whole chunk from q can be read (at the text's end it reads past it).
inline bool readable_chunk(const uint8_t* q, const uint8_t* readable) { return readable - q >= CHUNK; }

// With whole lines, whether the output of a chunk's byte 0 may go to
// base + frame: up to `limit`, so that every store lies below limit + 2
// chunks (a chunk's copy from any of its bytes, or a fill of 32 past the
// last byte written).
template <bool LINES> inline bool fits(ptrdiff_t frame, const uint8_t* base, const uint8_t* limit) {
    return !LINES || frame <= limit - base;
}

// With whole lines, whether the line from `line` that ends at lf is one
// piece as read_line cuts it: at most 298 bytes before its LF, CRs counted
// (a line with more is left to the pieces).
inline bool one_piece(const uint8_t* lf, uintptr_t line) {
    return reinterpret_cast<uintptr_t>(lf) - line <= static_cast<uintptr_t>(MOST_PIECE - 1);
}

// A settled run's tabs and blanks.
struct Settled {
    uint32_t tabs, blanks;
};

// What a run of `length` columns from column `first` becomes, as
// settle_run writes it: its tabs, then its blanks (spacing 0: blanks).
inline Settled settled(uint32_t first, uint32_t length, uint32_t o) {
    uint32_t tabs = o > 0 ? stops_passed(first, length, false, o) : 0;
    return {tabs, tabs ? (first + length) % o : length};
}

// With PAIRS, the lines whose CR LF ends at an LF of `m` start, the last
// of them at column 0; false where the first of them is not one piece.
inline bool lines_start(Mask m, const uint8_t* q0, uint8_t* base, int32_t shift, uintptr_t* line, uint8_t** line_d,
                        int32_t* column) {
    if (!one_piece(q0 + lowest(m), *line)) return false;
    // (Every line after the first ends in the chunk: it is short.)
    uint32_t t = highest(m) + 1;
    *line = reinterpret_cast<uintptr_t>(q0 + t);
    *line_d = base + (static_cast<int32_t>(t) + shift);
    *column = -static_cast<int32_t>(t);
    return true;
}

// Converts the text [c->q, stop) chunk by chunk. Each chunk is copied to
// the output whole and the mask of its events (a tab, a blank that starts
// a run, a CR, an LF, another control byte, the text's end) walked from
// the lowest; after an event that moves the output against the input, the
// rest of the chunk is copied again from its copy on the stack. Chunk byte
// j stands at q0 + j and goes to base + j + shift; up to the next event its
// column is column + j (`column` is below 0 where a line starts inside the
// chunk). A stop sets `why` and clears the events. Where it stops:
// - AT_END: c->q is `stop`, the whole text converted up to c->d.
// - NEAR_READABLE: c->q is where a whole chunk cannot be read before
//   `readable`, the text before it converted up to c->d.
// - RUN_AT_END (without LINES): c->q is `stop`, the run from column
//   c->run_first that reaches it not yet written.
// - With LINES, c->q and c->d back at the start of the line being
//   converted: LONG_LINE, the line is not one piece (one_piece); NO_ROOM,
//   its output would take a chunk's byte 0 past `limit` (fits); HELD_BYTE,
//   it holds a NUL or the end-of-file marker, the stages' to take.
// It equals the stages: its columns are expand_tabs's, a run's tabs and
// blanks what settle_run writes for it, an LF what write_bytes writes, a
// CR dropped where read_line drops it. Its stores lie below c->d +
// stretch_room without LINES, below limit + 2 chunks with them.
template <bool LINES, bool PAIRS>
Stop convert_chunks(Cursor* c, const uint8_t* stop, const uint8_t* readable, const uint8_t* limit) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    alignas(16) uint8_t copy[2 * CHUNK];
    copy[CHUNK] = 0;  // (what follows a chunk's last byte: no LF)
    const uint8_t* q0 = c->q;
    uint8_t* base = c->d;
    int32_t column = static_cast<int32_t>(c->column);
    uintptr_t line = c->line;
    uint8_t* line_d = c->line_d;
    uint32_t run_first = 0;
    Stop why = GOING;
    while (why == GOING) {
        uint32_t end = CHUNK;  // the text's bytes in the chunk
        if (!whole_in_text(q0, stop)) {
            if (q0 >= stop)
                why = AT_END;
            else if (!readable_chunk(q0, readable))
                why = NEAR_READABLE;
            else
                end = static_cast<uint32_t>(stop - q0);
        }
        if (why == GOING && !fits<LINES>(0, base, limit)) why = NO_ROOM;
        Mask blanks = 0, controls = 0, special_after = 0, events = 0, ends = 0;
        if (why == GOING) {
            take_chunk(q0, base, copy, &blanks, &controls);
            Mask past = end < CHUNK ? ~Mask(0) << end : 0;
            blanks &= ~past;
            // Bit j where byte j + 1 is a blank, a control byte or past the
            // text, or where j ends the chunk. A blank is an event there.
            special_after = ((blanks | controls | past) >> 1) | Mask(1) << (CHUNK - 1);
            events = controls | past | (blanks & special_after);
            // CR LF stays CR LF in place: no event, but the LF starts a
            // line, looked at when the next event or the chunk's end comes.
            if (PAIRS) {
                Mask pairs = line_ends(copy) & ~past;
                events &= ~(pairs | pairs << 1);
                ends = pairs << 1;
            }
        }
        int32_t shift = 0;
        bool left = false;  // a run took the conversion past the chunk
        while (events) {
            KIT_ASSERT(fits<LINES>(shift, base, limit));
            uint32_t j = lowest(events);
            Mask before = PAIRS && ends ? ends & ((Mask(1) << j) - 1) : 0;
            if (PAIRS && before && !lines_start(before, q0, base, shift, &line, &line_d, &column)) {
                why = LONG_LINE;
                events = 0;
                continue;
            }
            if (PAIRS && before) ends &= ~before;
            KIT_ASSERT(column + static_cast<int32_t>(j) >= 0);
            if (j >= end) {
                // The text ends.
                q0 += end;
                base += static_cast<int32_t>(end) + shift;
                column += static_cast<int32_t>(end);
                why = AT_END;
                events = 0;
                continue;
            }
            uint8_t byte = q0[j];
            if (byte == TAB && !(special_after >> j & 1)) {
                // A tab alone, a plain byte after it: at equal spacings it
                // stays a tab, or a blank where it is one column wide; else
                // what its columns settle to.
                uint32_t first = static_cast<uint32_t>(column + static_cast<int32_t>(j)), w = i - first % i;
                if (i == o) {
                    column += static_cast<int32_t>(w - 1);
                    if (w == 1) base[static_cast<int32_t>(j) + shift] = BLANK;
                    events &= events - 1;
                    continue;
                }
                Settled s = settled(first, w, o);
                uint32_t n = s.tabs + s.blanks;
                column += static_cast<int32_t>(w - 1);
                events &= events - 1;
                if (n == 1) {
                    base[static_cast<int32_t>(j) + shift] = s.tabs ? TAB : BLANK;
                } else if (!fits<LINES>(shift + static_cast<int32_t>(n - 1), base, limit)) {
                    why = NO_ROOM;
                    events = 0;
                } else {
                    uint8_t* x = base + (static_cast<int32_t>(j) + shift);
                    fill(x, TAB, s.tabs);
                    fill(x + s.tabs, BLANK, s.blanks);
                    shift += static_cast<int32_t>(n - 1);
                    copy_chunk(x + n, copy + j + 1);
                }
                continue;
            }
            if (byte == BLANK) {
                Mask rest = ~(blanks >> j);
                uint32_t after = rest ? j + lowest(rest) : CHUNK;
                if (j == CHUNK - 1 && stop - q0 > CHUNK && !starts_run(q0[CHUNK])) {
                    events &= events - 1;  // a lone blank that ends the chunk
                    continue;
                }
                if (after < end && (!(controls >> after & 1) || ends_run(q0 + after, after, end))) {
                    // Blanks alone, a plain byte, an LF or CR LF after
                    // them: in place unless they pass a stop.
                    uint32_t k = after - j, first = static_cast<uint32_t>(column + static_cast<int32_t>(j));
                    if (k >= 2 && o > 0 && first % o + k >= o) {
                        Settled s = settled(first, k, o);
                        uint8_t* x = base + (static_cast<int32_t>(j) + shift);
                        fill(x, TAB, s.tabs);
                        fill32(x + s.tabs, BLANK);
                        shift -= static_cast<int32_t>(k - s.tabs - s.blanks);
                        copy_chunk(base + (static_cast<int32_t>(after) + shift), copy + after);
                    }
                    events &= ~Mask(0) << after;
                    continue;
                }
            }
            if (byte == CR && LINES && copy[j + 1] == LF) {
                // CR LF ends the line in place.
                if (!one_piece(q0 + j + 1, line)) {
                    why = LONG_LINE;
                    events = 0;
                    continue;
                }
                line = reinterpret_cast<uintptr_t>(q0 + j + 2);
                line_d = base + (static_cast<int32_t>(j + 2) + shift);
                column = -static_cast<int32_t>(j + 2);
                events &= events - 1;
                events &= events - 1;
                continue;
            }
            if (byte == CR) {
                // Dropped, as read_line drops it.
                --shift;
                --column;
                copy_chunk(base + (static_cast<int32_t>(j + 1) + shift), copy + j + 1);
                events &= events - 1;
                continue;
            }
            if (LINES && byte == LF) {
                // An LF alone, written as CR LF, starts a line.
                if (!one_piece(q0 + j, line)) {
                    why = LONG_LINE;
                    events = 0;
                    continue;
                }
                if (!fits<LINES>(shift + 1, base, limit)) {
                    why = NO_ROOM;
                    events = 0;
                    continue;
                }
                uint8_t* x = base + (static_cast<int32_t>(j) + shift);
                x[0] = CR;
                x[1] = LF;
                ++shift;
                copy_chunk(x + 2, copy + j + 1);
                line = reinterpret_cast<uintptr_t>(q0 + j + 1);
                line_d = x + 2;
                column = -static_cast<int32_t>(j + 1);
                events &= events - 1;
                continue;
            }
            if (byte != TAB && byte != BLANK) {
                // Another control byte: a plain one, but for a NUL or the
                // marker in a whole line.
                if (LINES && __builtin_expect(byte == 0 || byte == END_OF_FILE, 0)) {
                    why = HELD_BYTE;
                    events = 0;
                }
                events &= events - 1;
                continue;
            }
            // A run with tabs or CRs in it, or one that leaves the chunk:
            // its columns counted to its end and settled. Without whole
            // lines, one that reaches the text's end is left pending.
            uint32_t first = static_cast<uint32_t>(column + static_cast<int32_t>(j)), last = first;
            const uint8_t* r = skip_run(q0 + j, stop, &last, i);
            if (LINES && r[-1] == CR && *r == LF) --r;  // CR LF ends the run
            uint8_t* x = base + (static_cast<int32_t>(j) + shift);
            if (!LINES && r == stop) {
                q0 = r;
                base = x;
                column = static_cast<int32_t>(last);
                run_first = first;
                why = RUN_AT_END;
                events = 0;
                continue;
            }
            Settled s = settled(first, last - first, o);
            uint32_t next = static_cast<uint32_t>(r - q0);
            // The output of byte `next` from base, and of its chunk's byte 0.
            ptrdiff_t to = (x - base) + static_cast<ptrdiff_t>(s.tabs + s.blanks);
            if (!fits<LINES>(next < CHUNK ? to - static_cast<ptrdiff_t>(next) : to, base, limit)) {
                why = NO_ROOM;
                events = 0;
                continue;
            }
            x = fill(fill(x, TAB, s.tabs), BLANK, s.blanks);
            if (next < CHUNK) {
                shift = static_cast<int32_t>(to) - static_cast<int32_t>(next);
                column = static_cast<int32_t>(last) - static_cast<int32_t>(next);
                copy_chunk(x, copy + next);
                events &= ~Mask(0) << next;
                continue;
            }
            q0 = r;
            base = x;
            column = static_cast<int32_t>(last);
            left = true;
            events = 0;
        }
        if (why == GOING && PAIRS && ends && !lines_start(ends, q0, base, shift, &line, &line_d, &column))
            why = LONG_LINE;
        if (why == GOING && !left) {
            // The chunk is done: the next starts at its end.
            q0 += CHUNK;
            base += CHUNK + shift;
            column += CHUNK;
        }
        KIT_ASSERT(!LINES || why != GOING || base - limit <= CHUNK);
    }
    c->line = line;
    c->line_d = line_d;
    if (why == LONG_LINE || why == NO_ROOM || why == HELD_BYTE) {
        KIT_ASSERT(LINES && line_d - limit <= CHUNK);
        c->q = reinterpret_cast<const uint8_t*>(line);
        c->d = line_d;
        c->column = 0;
        return why;
    }
    KIT_ASSERT(why == NEAR_READABLE ? q0 < stop && !readable_chunk(q0, readable) : q0 == stop);
    KIT_ASSERT((why != RUN_AT_END || !LINES) && column >= 0);
    c->q = q0;
    c->d = base;
    c->column = static_cast<uint32_t>(column);
    c->run_first = run_first;
    c->run_length = static_cast<uint32_t>(column) - run_first;
    return why;
}

// The same, the last bytes before `readable` taken from a copy with room
// for a whole chunk.
template <bool LINES, bool PAIRS = false>
Stop convert_text(Cursor* c, const uint8_t* stop, const uint8_t* readable, const uint8_t* limit) {
    Stop s = convert_chunks<LINES, PAIRS>(c, stop, readable, limit);
    if (s != NEAR_READABLE) return s;
    alignas(16) uint8_t tail[2 * CHUNK];
    const uint8_t* from = c->q;
    size_t n = static_cast<size_t>(stop - from);
    memcpy(tail, from, n);
    memset(tail + n, 0, sizeof tail - n);
    uintptr_t moved = reinterpret_cast<uintptr_t>(from) - reinterpret_cast<uintptr_t>(tail);
    c->q = tail;
    c->line -= moved;
    s = convert_chunks<LINES, PAIRS>(c, tail + n, tail + sizeof tail, limit);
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

Stop convert_lines_kernel(const uint8_t** q, uint8_t** d, const uint8_t* stop, const uint8_t* readable,
                          const uint8_t* limit, bool pairs) {
    Cursor c;
    c.q = *q;
    c.d = *d;
    c.column = 0;
    c.line = reinterpret_cast<uintptr_t>(*q);
    c.line_d = *d;
    Stop s = pairs ? convert_chunks<true, true>(&c, stop, readable, limit)
                   : convert_chunks<true, false>(&c, stop, readable, limit);
    *q = c.q;
    *d = c.d;
    return s;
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
#if defined(KIT_VECTOR)
    const Vector lf = vsplat(LF);
    for (; e - p >= 16; e -= 16) {
        unsigned m = vbits(veq(load16(e - 16), lf));
        if (m) return e - 16 + (31 - __builtin_clz(m));
    }
    if (e > p && readable - p >= 16) {
        unsigned m = vbits(veq(load16(p), lf)) & ((1u << (e - p)) - 1);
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
#if defined(KIT_VECTOR)
    if (readable - p < 64) return false;
    const Vector lf = vsplat(LF);
    Vector n = vadd(vadd(veq(load16(p), lf), veq(load16(p + 16), lf)),
                    vadd(veq(load16(p + 32), lf), veq(load16(p + 48), lf)));
    // (Each byte of n is minus the LFs in its column; their sum is below 256.)
    return last - p >= 64 && vsum(vsub(vzero(), n)) >= 3;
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
        const uint8_t* limit = direct ? to + (room - 2 * CHUNK) : staging + (STAGING_SIZE - 2 * CHUNK);
        Stop s = short_lines(p, last, readable) ? convert_text<true, true>(&c, last + 1, readable, limit)
                                                : convert_text<true, false>(&c, last + 1, readable, limit);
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

// The CRs in [p, end), which read_line drops from a piece.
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
