// The whole-line pass. It fuses read_line, expand_tabs, compress_blanks and
// write_bytes for the lines that lie whole in the input block from the
// start of a line and hold neither a NUL nor the end-of-file marker: CRs
// are dropped, tabs expanded, runs of blanks that pass a stop written as
// tabs, and the LF as CR LF, straight from the input block into the output
// block, every such line of the block in one call. For such a line the four
// stages, with their two buffers and a call per run, cost several times the
// conversion itself. Every other piece (a long line, one that crosses the
// block, a NUL, the marker) takes the stages, which this pass equals byte
// for byte and request for request: it consumes each line as read_line
// would and hands the output over where put_block would.
#include "pass.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if !defined(KIT_WITHOUT_WHOLE_LINE_PASS)
bool whole_line_pass = true;
#endif

namespace {

const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const uint8_t TAB = 0x09;
const uint8_t BLANK = 0x20;
const int16_t MOST_PIECE = PIECE_SIZE - 1;

// A blank starts a run only where a blank, a tab or a CR follows it; a
// lone blank is copied as it is.
inline bool starts_run(uint8_t c) { return c == BLANK || c == TAB || c == CR; }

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

// The longest a line of n raw bytes can come out: every byte a tab at the
// input spacing, then its CR LF, and 16 bytes that the copy may write past
// the end before it knows where the plain stretch stops.
uint32_t most_written(uint32_t n, uint32_t i) { return n * i + 2 + 16; }

// The bytes the copy may take in one step: 16, and it looks at the byte after.
const int WIDE = 17;

// How many of the 16 bytes at q are plain (a lone blank among them), copied
// to d on the way; the first that is not starts an event.
#if defined(__SSE2__)
inline unsigned plain_bytes(const uint8_t* q, uint8_t* d) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    const __m128i blank = _mm_set1_epi8(BLANK);
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, blank), v);
    __m128i run_after = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(after, blank), _mm_cmpeq_epi8(after, _mm_set1_epi8(TAB))),
                                     _mm_cmpeq_epi8(after, _mm_set1_epi8(CR)));
    __m128i lone = _mm_andnot_si128(run_after, _mm_cmpeq_epi8(v, blank));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(lone, low)));
    return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
}
#else
inline unsigned plain_bytes(const uint8_t* q, uint8_t* d) {
    unsigned n = 0;
    while (n < 16 && (q[n] > BLANK || (q[n] == BLANK && !starts_run(q[n + 1])))) {
        d[n] = q[n];
        ++n;
    }
    return n;
}
#endif

// n copies of a tab or a blank at d: 16 at a time where SSE2 is there, up to
// 15 bytes past the end, which the slack of the block or of `staging` holds.
inline uint8_t* fill(uint8_t* d, uint8_t byte, uint32_t n) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
    for (uint32_t k = 0; k < n; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), v);
    return d + n;
#else
    while (n--) *d++ = byte;
    return d;
#endif
}

// The line [p, lf], its LF at lf, into the output: straight into the output
// block when it is sure to fit before the block's end, else through
// `staging`, handed over as put_block would. The wide copy reads no further
// than `readable`. False when a hand-over failed.
bool convert(const uint8_t* p, const uint8_t* lf, const uint8_t* readable, Stream* out, uint8_t* staging) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    uint8_t* next;
    int16_t room;
    bool by_line;
    if (!output_room(out, &next, &room, &by_line)) return false;
    bool direct = static_cast<uint32_t>(room) >= most_written(static_cast<uint32_t>(lf - p), i);
    uint8_t* const start = direct ? next : staging;
    uint8_t* d = start;
    const uint8_t* wide_end = readable - WIDE;
    uint32_t column = 0;
    const uint8_t* q = p;
    // An empty line, or one of a CR alone, is its CR LF.
    bool empty = lf == p || (lf == p + 1 && *p == CR);
    for (; !empty;) {
        unsigned n = q <= wide_end ? plain_bytes(q, d) : 0;
        if (n == 16) {
            q += 16;
            d += 16;
            column += 16;
            continue;
        }
        uint8_t c;
        if (q > wide_end) {
            while (*q > BLANK) {
                *d++ = *q++;
                ++column;
            }
            c = *q;
            if (c == BLANK && !starts_run(q[1])) {  // a lone blank stays a blank
                *d++ = BLANK;
                ++q;
                ++column;
                continue;
            }
        } else {
            // (The wide copy took the lone blanks with the plain bytes.)
            q += n;
            d += n;
            column += n;
            c = *q;
        }
        if (c != BLANK && c != TAB && c != CR && c != LF) {  // another control byte
            *d++ = c;
            ++q;
            ++column;
            continue;
        }
        if (c == CR) {
            ++q;
            continue;
        }
        if (c == LF) break;
        // A run of blanks and tabs, the CRs inside it dropped: a tab for
        // each stop of the output spacing it passes and the blanks left
        // over, or blanks alone.
        uint32_t first = column;
        for (;; ++q) {
            if (*q == BLANK)
                ++column;
            else if (*q == TAB)
                column += i - column % i;
            else if (*q != CR)
                break;
        }
        uint32_t blanks = column - first;
        if (o > 0 && blanks >= 2) {
            uint32_t tabs = column / o - first / o;
            if (tabs > 0) {
                d = fill(d, TAB, tabs);
                blanks = column % o;
            }
        }
        d = fill(d, BLANK, blanks);
    }
    *d++ = CR;
    *d++ = LF;
    if (direct)
        put_output(out, d);
    else if (!put_run(out, staging, static_cast<uint32_t>(d - start)))
        return false;
    return !by_line || line_written(out);
}

// The first part of a line that goes on in the next block, kept aside
// while the next block is read, and the rest put behind it.
uint8_t held[MOST_PIECE + 1 + WIDE];

bool line_without_nul_or_marker(Stream* in, uint8_t* from, uint8_t* to) {
    return !marker_between(in, from, to) && !memchr(from, 0, static_cast<size_t>(to - from));
}

}  // namespace

PassResult convert_whole_lines(Stream* in, Stream* out, uint8_t* staging, int16_t* length) {
    uint8_t *p, *mark, *readable, *next;
    int16_t room;
    bool by_line;
    if (!whole_line_pass || !input_waiting(in, &p, &mark, &readable) || !output_room(out, &next, &room, &by_line))
        return NOT_TAKEN;
    // Every line before the first NUL or marker is the pass's: both are
    // looked for once for all the lines the block holds.
    uint8_t* stop = static_cast<uint8_t*>(memchr(p, 0, static_cast<size_t>(mark - p)));
    uint8_t* marker = marker_between(in, p, stop ? stop : mark);
    if (marker) stop = marker;
    if (!stop) stop = mark;
    bool converted = false;
    for (;;) {
        int32_t waiting = static_cast<int32_t>(stop - p);
        // Within 299 bytes the line's LF is within its first piece, CRs or not.
        uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(waiting < MOST_PIECE ? waiting : MOST_PIECE)));
        if (!lf) break;
        // An empty line, LF or CR LF, is its CR LF at once where the block
        // has room for both, as convert would put it there.
        if (lf - p <= 1 && (lf == p || *p == CR)) {
            uint8_t* to;
            if (output_room(out, &to, &room, &by_line) && !by_line && room >= 2) {
                to[0] = CR;
                to[1] = LF;
                put_output(out, to + 2);
                p = lf + 1;
                converted = true;
                continue;
            }
        }
        if (!convert(p, lf, readable, out, staging)) {
            take_input(in, p);
            return OUTPUT_FAILED;
        }
        p = lf + 1;
        converted = true;
    }
    take_input(in, p);
    if (converted) return CONVERTED;
    int32_t waiting = static_cast<int32_t>(mark - p);
    if (waiting >= MOST_PIECE || stop != mark) return NOT_TAKEN;

    // The line goes on in the next block. Its first part is kept aside and
    // the next block asked for by get_byte, as read_line would; the byte it
    // gives is handed back.
    int32_t first = waiting;
    memcpy(held, p, static_cast<size_t>(first));
    take_input(in, mark);
    int16_t c = get_byte(in);
    if (c != -1) {
        give_back_byte(in);
        uint8_t *q, *more_end, *ignored;
        if (input_waiting(in, &q, &more_end, &ignored)) {
            int32_t more = static_cast<int32_t>(more_end - q), left = MOST_PIECE - first;
            uint8_t* end = static_cast<uint8_t*>(memchr(q, LF, static_cast<size_t>(more < left ? more : left)));
            if (end && line_without_nul_or_marker(in, q, end + 1)) {
                memcpy(held + first, q, static_cast<size_t>(end + 1 - q));
                if (!convert(held, held + first + (end - q), held + sizeof held, out, staging)) return OUTPUT_FAILED;
                take_input(in, end + 1);
                return CONVERTED;
            }
        }
    }
    // Else the piece is read on as read_line reads it, after the part kept.
    int16_t n = 0;
    for (int32_t k = 0; k < first; ++k)
        if (held[k] != CR) staging[n++] = held[k];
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

uint8_t* read_piece(uint8_t* buffer, Stream* in, Stream* out, const LineState* line, int16_t* length) {
    while (whole_line_pass && line->column == 0 && line->run_length == 0 && !line->run_tabbed) {
        PassResult r = convert_whole_lines(in, out, buffer, length);
        if (r == CONVERTED) continue;
        if (r == PIECE_READ) return buffer;
        if (r == END_OF_INPUT || r == OUTPUT_FAILED) return nullptr;
        break;
    }
    return read_line(buffer, PIECE_SIZE, in, length);
}
