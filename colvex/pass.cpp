// The whole-line pass. It fuses read_line, expand_tabs, compress_blanks and
// write_bytes for a line that lies whole in the input block, starts a line,
// and holds neither a NUL nor the end-of-file marker: CRs are dropped, tabs
// expanded, runs of blanks that pass a stop written as tabs, and the LF as
// CR LF, straight from the input block into the output block. For such a
// line the four stages, with their two buffers and a call per run, cost
// several times the conversion itself. Every other piece (a long line, one
// that crosses the block, a NUL, the marker) takes the stages, which this
// pass equals byte for byte and request for request: it consumes the line
// as read_line would and hands the output over where put_block would.
#include "pass.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert.h"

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

uint8_t* buffer_end(Stream* s) { return s->buffer + STREAM_BUFFER_SIZE; }

// The output block has room for a byte, or is handed over first, as
// put_block does when a byte arrives at a full block.
bool room(Stream* s) {
    if (s->count > 0) return true;
    if (flush_stream(s) < 0) return false;
    s->count = static_cast<int16_t>(buffer_end(s) - s->mark);
    return true;
}

bool put_run(Stream* s, const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
        if (!room(s)) return false;
        uint32_t m = n < static_cast<uint32_t>(s->count) ? n : static_cast<uint32_t>(s->count);
        memcpy(s->next, bytes, m);
        s->next += m;
        s->count = static_cast<int16_t>(s->count - m);
        bytes += m;
        n -= m;
    }
    return true;
}


// The longest a line of n raw bytes can come out: every byte a tab at the
// input spacing, then its CR LF, and 16 bytes that the copy may write past
// the end before it knows where the plain stretch stops.
uint32_t most_written(uint32_t n, uint32_t i) { return n * i + 2 + 16; }

// The first byte of [q, q + 16) that is a control byte or a blank, or 16.
#if defined(__SSE2__)
inline unsigned plain_bytes(const uint8_t* q, uint8_t* d) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(BLANK)), v);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low));
    return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
}
#else
inline unsigned plain_bytes(const uint8_t* q, uint8_t* d) {
    unsigned n = 0;
    while (n < 16 && q[n] > BLANK) {
        d[n] = q[n];
        ++n;
    }
    return n;
}
#endif


// The line [p, lf], its LF at lf, into the output: straight into the output
// block when it is sure to fit before the block's end, else through
// `staging`, handed over as put_block would. The 16-byte copy reads no
// further than `readable`. False when a hand-over failed.
bool convert(const uint8_t* p, const uint8_t* lf, const uint8_t* readable, Stream* out, uint8_t* staging) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    // (In block mode the count is the room left before the block's end.)
    bool direct = out->count >= 0 && static_cast<uint32_t>(out->count) >= most_written(static_cast<uint32_t>(lf - p), i);
    uint8_t* const start = direct ? out->next : staging;
    uint8_t* d = start;
    const uint8_t* wide_end = readable - 16;
    uint32_t column = 0;
    const uint8_t* q = p;
    for (;;) {
        unsigned n = q <= wide_end ? plain_bytes(q, d) : 0;
        if (n == 16) {
            q += 16;
            d += 16;
            column += 16;
            continue;
        }
        if (q > wide_end) {
            while (*q > BLANK) {
                *d++ = *q++;
                ++column;
            }
        } else {
            q += n;
            d += n;
            column += n;
        }
        uint8_t c = *q;
        if (c == BLANK && !starts_run(q[1])) {  // a lone blank stays a blank
            *d++ = BLANK;
            ++q;
            ++column;
            continue;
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
        uint32_t start = column;
        for (;; ++q) {
            if (*q == BLANK)
                ++column;
            else if (*q == TAB)
                column += i - column % i;
            else if (*q != CR)
                break;
        }
        uint32_t blanks = column - start;
        if (o > 0 && blanks >= 2) {
            uint32_t tabs = column / o - start / o;
            if (tabs > 0) {
                while (tabs--) *d++ = TAB;
                blanks = column % o;
            }
        }
        while (blanks--) *d++ = BLANK;
    }
    *d++ = CR;
    *d++ = LF;
    uint32_t written = static_cast<uint32_t>(d - start);
    if (direct) {
        out->next = d;
        out->count = static_cast<int16_t>(out->count - written);
        return true;
    }
    return put_run(out, staging, written);
}

// The first part of a line that goes on in the next block, kept aside
// while the next block is read, and the rest put behind it.
uint8_t held[MOST_PIECE + 1 + 16];

bool line_without_nul_or_marker(Stream* in, uint8_t* from, uint8_t* to) {
    return !marker_between(in, from, to) && !memchr(from, 0, static_cast<size_t>(to - from));
}

void consume(Stream* in, uint8_t* to) {
    in->count = static_cast<int16_t>(in->count + (to - in->next));
    in->next = to;
}

}  // namespace

PassResult convert_whole_line(Stream* in, Stream* out, uint8_t* staging, int16_t* length) {
    if (!whole_line_pass || in->get_byte != get_buffered || (in->flags & (ENDED | TEXT)) != TEXT || in->count >= 0 ||
        out->put_byte != put_block || (out->flags & FAILED))
        return NOT_TAKEN;
    uint8_t* p = in->next;
    int32_t waiting = static_cast<int32_t>(in->mark - p);
    // Within 299 bytes the line's LF is within its first piece, CRs or not.
    uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(waiting < MOST_PIECE ? waiting : MOST_PIECE)));
    if (lf) {
        if (!line_without_nul_or_marker(in, p, lf + 1)) return NOT_TAKEN;
        if (!convert(p, lf, buffer_end(in), out, staging)) return OUTPUT_FAILED;
        consume(in, lf + 1);
        return CONVERTED;
    }
    if (waiting >= MOST_PIECE || !line_without_nul_or_marker(in, p, in->mark)) return NOT_TAKEN;

    // The line goes on in the next block. Its first part is kept aside and
    // the next block asked for by get_byte, as read_line would; the byte it
    // gives is handed back.
    int32_t first = waiting;
    memcpy(held, p, static_cast<size_t>(first));
    consume(in, in->mark);
    int16_t c = get_byte(in);
    if (c != -1) {
        --in->next;
        --in->count;
        uint8_t* q = in->next;
        int32_t more = static_cast<int32_t>(in->mark - q), room = MOST_PIECE - first;
        uint8_t* end = static_cast<uint8_t*>(memchr(q, LF, static_cast<size_t>(more < room ? more : room)));
        if (end && line_without_nul_or_marker(in, q, end + 1)) {
            memcpy(held + first, q, static_cast<size_t>(end + 1 - q));
            if (!convert(held, held + first + (end - q), held + sizeof held, out, staging)) return OUTPUT_FAILED;
            consume(in, end + 1);
            return CONVERTED;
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
