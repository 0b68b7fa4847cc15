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

// A run of blanks and tabs that ends, from column s for k blanks: a tab
// for each stop of the output spacing it passes and the blanks left over,
// or blanks alone where it is a lone blank that never passed a stop, as
// settle_run writes it. Spacing 0 keeps blanks.
inline uint8_t* settle(uint8_t* d, uint32_t s, uint32_t k, bool tabbed, uint32_t o) {
    if (o > 0 && (k >= 2 || tabbed)) {
        uint32_t e = s + k;
        uint32_t tabs = e / o - s / o;
        if (tabs > 0) {
            d = fill(d, TAB, tabs);
            k = e % o;
        }
    }
    return fill(d, BLANK, k);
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

// The run that reaches the end of a stretch inside its line: the tabs it
// has earned are written, the blanks past its last stop stay pending, as
// carry_run leaves them. Spacing 0 writes blanks and keeps none.
inline uint8_t* carry(uint8_t* d, LineState* line, uint32_t s, uint32_t k, bool tabbed, uint32_t o) {
    if (o == 0) return fill(d, BLANK, k);
    uint32_t e = s + k;
    if (k >= 2 || tabbed) {
        uint32_t tabs = e / o - s / o;
        if (tabs > 0) {
            d = fill(d, TAB, tabs);
            line->run_start = (e - e % o) % COLUMN_CYCLE;
            line->run_length = static_cast<uint16_t>(e % o);
            line->run_tabbed = true;
            return d;
        }
    }
    line->run_start = s % COLUMN_CYCLE;
    line->run_length = static_cast<uint16_t>(k);
    line->run_tabbed = tabbed;
    return d;
}

}  // namespace

uint8_t* convert_stretch(const uint8_t* p, const uint8_t* end, const uint8_t* readable, LineState* line, bool ends_line,
                         uint8_t* d) {
    const uint32_t i = static_cast<uint32_t>(input_tab_spacing), o = static_cast<uint32_t>(output_tab_spacing);
    // The text is [p, stop): the LF, where it ends the line, is written as CR LF.
    const uint8_t* const stop = ends_line ? end - 1 : end;
    // The wide copy looks at 17 bytes: past an LF it may read on to
    // `readable`, else only inside the stretch.
    const uint8_t* const wide_end = (ends_line ? readable : end) - WIDE;
    uint32_t column = line->column;
    const uint8_t* q = p;
    // A run carried in from the stretch before goes on with the blanks,
    // tabs and CRs this one starts with.
    if (o > 0 && (line->run_length || line->run_tabbed)) {
        uint32_t first = column;
        q = skip_run(q, stop, &column, i);
        uint32_t k = line->run_length + (column - first);
        if (q == stop && !ends_line) {
            d = carry(d, line, line->run_start, k, line->run_tabbed, o);
            line->column = column % COLUMN_CYCLE;
            return d;
        }
        d = settle(d, line->run_start, k, line->run_tabbed, o);
    }
    while (q < stop) {
        unsigned n = q <= wide_end ? plain_bytes(q, d) : 0;
        if (n == 16) {
            q += 16;
            d += 16;
            column += 16;
            continue;
        }
        // (The wide copy took the lone blanks with the plain bytes.)
        q += n;
        d += n;
        column += n;
        if (q >= stop) break;
        uint8_t c = *q;
        if (c == CR) {
            ++q;
            continue;
        }
        if (c != BLANK && c != TAB) {  // a plain byte the wide copy did not reach, or a control byte
            *d++ = c;
            ++q;
            ++column;
            continue;
        }
        if (c == BLANK && q + 1 < stop && !starts_run(q[1])) {  // a lone blank stays a blank
            *d++ = BLANK;
            ++q;
            ++column;
            continue;
        }
        // A run of blanks and tabs, the CRs inside it dropped.
        uint32_t first = column;
        q = skip_run(q, stop, &column, i);
        if (q == stop && !ends_line) {
            d = carry(d, line, first, column - first, false, o);
            line->column = column % COLUMN_CYCLE;
            return d;
        }
        d = settle(d, first, column - first, false, o);
    }
    if (ends_line) {
        *d++ = CR;
        *d++ = LF;
        start_line(line);
    } else {
        line->column = column % COLUMN_CYCLE;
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

// The first part of a piece that goes on in the next block, kept aside
// while the next block is read, and the rest put behind it.
uint8_t held[MOST_PIECE + 1 + WIDE];

// The line's state before any piece of it: where the whole lines start.
inline bool at_line_start(const LineState* line) {
    return line->column == 0 && line->run_length == 0 && !line->run_tabbed;
}

// The first NUL or end-of-file marker in [p, mark), or mark: the pass
// leaves every piece that reaches one to the stages.
uint8_t* first_nul_or_marker(Stream* in, uint8_t* p, uint8_t* mark) {
    uint8_t* stop = static_cast<uint8_t*>(memchr(p, 0, static_cast<size_t>(mark - p)));
    uint8_t* marker = marker_between(in, p, stop ? stop : mark);
    if (marker) return marker;
    return stop ? stop : mark;
}

int32_t crs_in(const uint8_t* p, const uint8_t* end) {
    int32_t n = 0;
    while ((p = static_cast<const uint8_t*>(memchr(p, CR, static_cast<size_t>(end - p)))) != nullptr) {
        ++n;
        ++p;
    }
    return n;
}

// Where the piece that starts at p ends, as read_line cuts it: after its
// LF, or after `need` bytes that are not CRs (a CR after them is the next
// piece's). Null when `limit` comes first.
uint8_t* piece_end(uint8_t* p, const uint8_t* limit, int32_t need) {
    for (;;) {
        if (need == 0) return p;
        int32_t w = static_cast<int32_t>(limit - p);
        if (w > need) w = need;
        if (w == 0) return nullptr;
        uint8_t* lf = static_cast<uint8_t*>(memchr(p, LF, static_cast<size_t>(w)));
        uint8_t* to = lf ? lf + 1 : p + w;
        need -= static_cast<int32_t>(to - p) - crs_in(p, to);
        if (lf) return to;
        p = to;
    }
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
    if (!whole_line_pass || !input_waiting(in, &p, &mark, &readable) || !output_room(out, &next, &room, &by_line))
        return NOT_TAKEN;
    // Every piece before the first NUL or marker is the pass's: both are
    // looked for once for all the lines the block holds.
    uint8_t* stop = first_nul_or_marker(in, p, mark);
    bool converted = false;
    // Inside a line only pieces are taken, until one ends it.
    bool in_line = !at_line_start(line);
    for (;;) {
        if (!in_line) {
            while (p < mark) {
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
            if (p == mark) break;
        }
        // A piece of a line longer than a piece, or of one that goes on in
        // the next block, or after a CR that made it longer: converted from
        // the line's state as the stages convert it, its pending run carried.
        uint8_t* end = piece_end(p, stop, MOST_PIECE);
        if (end) {
            if (!convert_piece(p, end, readable, line, out, staging)) {
                take_input(in, p);
                return OUTPUT_FAILED;
            }
            in_line = end[-1] != LF;
            p = end;
            converted = true;
            continue;
        }
        if (stop != mark) break;  // the stages take the piece with its NUL or marker
        // The piece goes on in the next block. Its first part is kept aside
        // and the next block asked for by get_byte, as read_line would; the
        // byte it gives is handed back.
        int16_t n = 0;
        for (;;) {
            n = static_cast<int16_t>(n + without_crs(held + n, p, mark));
            take_input(in, mark);
            int16_t c = get_byte(in);
            if (c == -1) return piece_for_stages(in, n, c, staging, length);
            give_back_byte(in);
            if (!input_waiting(in, &p, &mark, &readable)) return piece_for_stages(in, n, c, staging, length);
            stop = first_nul_or_marker(in, p, mark);
            end = piece_end(p, stop, MOST_PIECE - n);
            if (end) break;
            if (stop != mark) return piece_for_stages(in, n, c, staging, length);
        }
        n = static_cast<int16_t>(n + without_crs(held + n, p, end));
        take_input(in, end);
        if (!convert_piece(held, held + n, held + sizeof held, line, out, staging)) return OUTPUT_FAILED;
        in_line = held[n - 1] != LF;
        p = end;
        converted = true;
    }
    take_input(in, p);
    return converted ? CONVERTED : NOT_TAKEN;
}

uint8_t* read_piece(uint8_t* buffer, Stream* in, Stream* out, LineState* line, int16_t* length) {
    while (whole_line_pass) {
        PassResult r = convert_whole_lines(in, out, buffer, line, length);
        if (r == CONVERTED) continue;
        if (r == PIECE_READ) return buffer;
        if (r == END_OF_INPUT || r == OUTPUT_FAILED) return nullptr;
        break;
    }
    return read_line(buffer, PIECE_SIZE, in, length);
}
