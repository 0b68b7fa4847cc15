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

#include "convert.h"

bool whole_line_pass = true;

namespace {

const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;
const uint8_t TAB = 0x09;
const uint8_t BLANK = 0x20;
const int16_t MOST_PIECE = PIECE_SIZE - 1;

// What ends a plain stretch: CR, LF and TAB always; a blank only where a
// blank, a tab or a CR follows it, since a lone blank is copied as it is.
enum : uint8_t { PLAIN, STOP, LONE_OR_RUN };
struct Stops {
    uint8_t kind[256];
    bool starts_run[256];
};
// Built by the compiler: the freestanding builds run no constructors.
constexpr Stops make_stops() {
    Stops s{};
    s.kind[CR] = s.kind[LF] = s.kind[TAB] = STOP;
    s.kind[BLANK] = LONE_OR_RUN;
    s.starts_run[BLANK] = s.starts_run[TAB] = s.starts_run[CR] = true;
    return s;
}
constexpr Stops stops = make_stops();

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

bool put_fill(Stream* s, uint8_t byte, uint32_t n) {
    while (n > 0) {
        if (!room(s)) return false;
        uint32_t m = n < static_cast<uint32_t>(s->count) ? n : static_cast<uint32_t>(s->count);
        memset(s->next, byte, m);
        s->next += m;
        s->count = static_cast<int16_t>(s->count - m);
        n -= m;
    }
    return true;
}

// A run of k blanks from column s: a tab for each stop of the output
// spacing it passes and the blanks left over, or blanks alone.
bool put_run_of_blanks(Stream* out, uint32_t s, uint32_t k, uint32_t o) {
    if (o > 0 && k >= 2) {
        uint32_t e = s + k;
        uint32_t t = e / o - s / o;
        if (t > 0) return put_fill(out, TAB, t) && put_fill(out, BLANK, e % o);
    }
    return put_fill(out, BLANK, k);
}

}  // namespace

PassResult convert_whole_line(Stream* in, Stream* out) {
    if (!whole_line_pass || in->get_byte != get_buffered || (in->flags & (ENDED | TEXT)) != TEXT || in->count >= 0 ||
        out->put_byte != put_block || (out->flags & FAILED))
        return NOT_TAKEN;
    uint8_t* p = in->next;
    int32_t waiting = static_cast<int32_t>(in->mark - p);
    // Within 299 bytes the line's LF is within its first piece, CRs or not.
    uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(waiting < MOST_PIECE ? waiting : MOST_PIECE)));
    if (!lf || marker_between(in, p, lf + 1) || memchr(p, 0, static_cast<size_t>(lf - p))) return NOT_TAKEN;

    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    uint32_t column = 0;
    const uint8_t* q = p;
    for (;;) {
        const uint8_t* plain = q;
        for (;;) {
            uint8_t kind = stops.kind[*q];
            if (kind == PLAIN || (kind == LONE_OR_RUN && !stops.starts_run[q[1]])) {
                ++q;
                continue;
            }
            break;
        }
        if (q > plain) {
            if (!put_run(out, plain, static_cast<uint32_t>(q - plain))) return OUTPUT_FAILED;
            column += static_cast<uint32_t>(q - plain);
        }
        if (*q == CR) {
            ++q;
            continue;
        }
        if (*q == LF) break;
        // A run of blanks and tabs, the CRs inside it dropped.
        uint32_t start = column;
        for (;; ++q) {
            if (*q == BLANK)
                ++column;
            else if (*q == TAB)
                column += i - column % i;
            else if (*q != CR)
                break;
        }
        if (!put_run_of_blanks(out, start, column - start, o)) return OUTPUT_FAILED;
    }
    static const uint8_t CR_LF[2] = {CR, LF};
    if (!put_run(out, CR_LF, 2)) return OUTPUT_FAILED;
    in->count = static_cast<int16_t>(in->count + (lf + 1 - p));
    in->next = lf + 1;
    return CONVERTED;
}
