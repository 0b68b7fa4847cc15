// colvex run whole against the fake DOS.
#include <gtest/gtest.h>

#include <memory>

#include "../colvex/convert.h"
#include "../colvex/pass.h"
#include "fake_run.h"
#include "models.h"
#include "random_text.h"

using fake::state;

namespace {


// A run with standard input and output on files and standard error on the
// console, so that only the output streams carry end-of-file markers.
int run(const std::string& tail, const std::string& input = "") {
    fake::reset();
    state.command_tail = tail;
    state.handles[0].input = input;
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.handles[2].seekable = false;
    return fake::run();
}

std::string out() { return fake::written(1); }
std::string err() { return fake::written(2); }

// ---- conversions, through the whole program ----

struct Conversion {
    int in, out;
    std::string piece, written, why;
};
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.why; }

class ConversionTable : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConversionTable, WritesTheColumnsBack) {
    const Conversion& c = GetParam();
    std::string tail = "-i " + std::to_string(c.in) + " -o " + std::to_string(c.out);
    ASSERT_EQ(run(tail, c.piece), 0);
    EXPECT_EQ(out(), dos_text(c.written) + SUB) << c.why;
}

const std::string B20(20, ' ');

INSTANTIATE_TEST_SUITE_P(Pieces, ConversionTable, ::testing::Values(
    Conversion{8, 8, "a\tb\n", "a\tb\n", "run from column 1 to 8 passes the stop 8"},
    Conversion{8, 4, "a\tb\n", "a\t\tb\n", "stops 4 and 8"},
    Conversion{4, 8, "a\tb\n", "a   b\n", "no stop of 8 passed"},
    Conversion{8, 8, "abcdef  x\n", "abcdef\tx\n", "two blanks ending at a stop"},
    Conversion{8, 8, "abcdefg x\n", "abcdefg x\n", "a single blank stays"},
    Conversion{8, 8, "abcdefg\tx\n", "abcdefg x\n", "a tab of one blank stays a blank"},
    Conversion{8, 8, "abc" + B20 + "x\n", "abc\t\t       x\n", "t = 2, then 7 blanks"},
    Conversion{8, 8, "   \tx\n", "\tx\n", "blanks and a tab make one run"},
    Conversion{8, 8, "       x\n", "       x\n", "seven blanks pass no stop"},
    Conversion{8, 3, "\tx\n", "\t\t  x\n", "stops 3 and 6, then 2 blanks"},
    Conversion{8, 0, "\tx\n", "        x\n", "no compression at 0"},
    Conversion{8, 1, "  x\n", "\t\tx\n", "spacing 1"},
    Conversion{8, 1, " x\n", " x\n", "a single blank at spacing 1"},
    Conversion{8, 8, "abcdef  \n", "abcdef\t\n", "the run before the line feed"},
    Conversion{8, 8, "ab   \n", "ab   \n", "trailing blanks passing no stop"},
    Conversion{8, 8, "a\bb\tc\n", "a\bb\tc\n", "a backspace is a column"},
    Conversion{20, 8, "\t\t\n", "\t\t\t\t\t\n", "40 columns are 5 stops of 8"},
    Conversion{4, 8, "\t\t\n", "\t\n", "two tabs of 4 are one of 8"},
    Conversion{8, 8, "x \ty\n", "x\ty\n", "a blank joins the tab's run"},
    Conversion{8, 8, std::string("ab\0\tc\n", 6), "ab", "a NUL ends the piece"},
    // A run still pending at the end of the input is settled, not dropped.
    Conversion{8, 8, "abcdef  ", "abcdef\t", "a last line's run"},
    Conversion{8, 8, "ab   ", "ab   ", "a last line's short run"},
    Conversion{8, 0, "ab\t", "ab      ", "expanded only"},
    // Carriage returns go; the marker ends the input.
    Conversion{8, 8, "a\rb\r\n", "ab\n", "every CR is dropped"},
    Conversion{8, 8, "ab  \x1A" "cd\n", "ab  ", "the marker cuts the line and its run is kept"},
    Conversion{8, 8, "\x1A" "abc\n", "", "the marker first"},
    Conversion{8, 8, "\xFF\n", "\xFF\n", "0xFF is data"}));

// Lines longer than a piece come out as if converted whole.
TEST(LongLines, ColumnsRunAcrossPieces) {
    struct Case { int in, out; std::string line; } cases[] = {
        {8, 8, std::string(298, 'a') + "\tb"},          // the tab in the second piece
        {8, 8, std::string(297, 'a') + "     b"},       // a run across the cut
        {8, 8, std::string(290, 'a') + std::string(40, ' ') + "b"},
        {8, 3, std::string(295, 'x') + std::string(30, ' ') + "y"},
        {8, 1, std::string(298, 'x') + "  y"},          // one blank each side at spacing 1
        {8, 1, std::string(297, 'x') + "   y"},         // a run whose tabs went out in the first piece
        {4, 8, std::string(1000, '\t') + "z"},
        {8, 8, std::string(299, 'a') + "\t"},           // a tab that starts the next piece
        {20, 20, std::string(5000, '\t') + "x"},
        {8, 0, std::string(400, 'a') + "\tb"},
    };
    for (const Case& c : cases) {
        std::string tail = "-i " + std::to_string(c.in) + " -o " + std::to_string(c.out);
        ASSERT_EQ(run(tail, c.line + "\r\nnext\r\n"), 0);
        EXPECT_EQ(out(), convert_whole(c.line, c.in, c.out) + "\r\nnext\r\n" + SUB) << "line of " << c.line.size();
    }
}

// Columns are counted modulo the least common multiple of 1 to 20, so that
// a line of any length keeps every stop: just below the cycle, a piece of 5
// bytes takes the column to 2, where a tab at spacing 7 is 5 blanks.
TEST(LongLines, ColumnsWrapAtTheCycleOfEverySpacing) {
    LineState line;
    start_line(&line);
    line.column = 232792560 - 3;
    advance_line(&line, 5);
    EXPECT_EQ(line.column, 2u);
    input_tab_spacing = 7;
    uint8_t expanded[EXPANDED_SIZE];
    EXPECT_EQ(expand_tabs(expanded, reinterpret_cast<const uint8_t*>("\tx"), &line), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(expanded), 6), "     x");
    input_tab_spacing = 8;
}

// Random text, read in random amounts, against the text conventions and the
// whole-line conversion; on a disk that fills, exactly what fitted.
TEST(LongLines, RandomTextMatchesTheWholeLineRules) {
    TextMix mix;
    mix.end_marker = true;
    random_rounds_against_the_model(1986, mix, 600, dos_text("colvex:  could not write 'standard output'\n"),
                                    [](RandomRound& round) {
                                        int in = 1 + static_cast<int>(round.random() % 20);
                                        int out = static_cast<int>(round.random() % 21);
                                        state.command_tail = "-i " + std::to_string(in) + " -o " + std::to_string(out);
                                        round.why = ", " + state.command_tail;
                                        return colvex_model(round.input, in, out) + SUB;
                                    });
}

// n bytes of a line of words, runs and tabs, without its LF.
std::string long_line_of(size_t n) {
    std::string line;
    while (line.size() < n) line += "word\tand  some   more    text\t\tx ";
    return line.substr(0, n);
}

// The whole-line pass on blocks of exactly their size, each its own heap
// allocation, so that AddressSanitizer sees a byte read or written past any
// of them: the lines that sit on the edges of the pass's own limits.
TEST(LongLines, TheWholeLinePassStaysInsideItsBlocks) {
    struct Edge {
        const char* why;
        int16_t in, out;
        std::string line;
        int16_t output_at;  // where the output block stands filled to
        int16_t sweep = 0;  // or each place in the last `sweep` bytes of the block
    } edges[] = {
        {"298 tabs at the widest spacings, inside one block", 20, 20, std::string(298, '\t') + "\n", 0},
        {"400 tabs to blanks: longer than a piece, not the pass's", 20, 0, std::string(400, '\t') + "\n", 0},
        {"a line whose output ends at the block's end", 8, 8, std::string(100, 'x') + "\r\n", 512 - 102},
        {"one byte short of that", 8, 8, std::string(100, 'x') + "\r\n", 512 - 101},
        {"sixteen-byte stores near the end", 8, 8, std::string(45, 'y') + "  z\n", 512 - 50 - 18},
        {"sixteen-byte stores where the line's output just fits", 1, 8, std::string(100, 'x') + "\r\n", 512 - 103},
        {"a run filled 16 bytes at a time where the line's output just fits", 1, 0, "x" + std::string(37, ' ') + "\n",
         512 - (38 + 18)},
        {"tabs filled 16 bytes at a time near the end", 8, 1, "x" + std::string(37, '\t') + "\n", 512 - (38 * 8 + 18)},
        {"a long line's pieces to the block's end", 8, 8, long_line_of(512), 0},
        {"a long line's pieces to the block's end, into a nearly full block", 20, 3, long_line_of(512), 500},
        {"a piece to the block's end, one of blanks", 8, 8, std::string(211, 'x') + std::string(301, ' '), 0},
        {"lone tabs that widen the output inside a chunk", 8, 0, "a\tb\tc\td\te\tf\tg\th\r\n", 0, 140},
        {"runs of tabs that widen it", 8, 0, "a\t\tb\t\tc\t\td\t\te\r\n", 0, 140},
        {"line ends that widen it", 8, 8, std::string(40, '\n'), 0, 140},
        {"blanks that narrow it to tabs, then a wide run", 4, 1, "x   y   z" + std::string(20, '\t') + "\n", 0, 140},
    };
    for (const Edge& e : edges)
        for (int16_t at = e.sweep ? STREAM_BUFFER_SIZE - e.sweep : e.output_at; at <= (e.sweep ? STREAM_BUFFER_SIZE : e.output_at); ++at) {
        SCOPED_TRACE(e.why + std::string(", output at ") + std::to_string(at));
        fake::reset();
        input_tab_spacing = e.in;
        output_tab_spacing = e.out;
        std::unique_ptr<uint8_t[]> in_block(new uint8_t[STREAM_BUFFER_SIZE]), out_block(new uint8_t[STREAM_BUFFER_SIZE]),
            staging(new uint8_t[STAGING_SIZE]);
        memset(in_block.get(), 'q', STREAM_BUFFER_SIZE);
        memcpy(in_block.get(), e.line.data(), e.line.size());
        Stream in{}, out{};
        in.buffer = in.next = in_block.get();
        in.mark = in.buffer + e.line.size();
        in.count = static_cast<int16_t>(-static_cast<int16_t>(e.line.size()));
        in.flags = OPEN | TEXT;
        in.get_byte = get_buffered;
        out.buffer = out_block.get();
        out.next = out.mark = out.buffer + at;
        out.count = static_cast<int16_t>(STREAM_BUFFER_SIZE - at);
        out.flags = OPEN | TEXT | WRITABLE;
        out.put_byte = put_block;
        out.handle = 1;
        int16_t length = 0;
        LineState line;
        start_line(&line);
        PassResult r = convert_whole_lines(&in, &out, staging.get(), &line, &length);
        // (The pass reads on past a line that fills the block: there is nothing more.)
        EXPECT_TRUE(r == CONVERTED || r == NOT_TAKEN || r == PIECE_READ) << r;
    }
    input_tab_spacing = output_tab_spacing = 8;
}

// A stretch of one line (CRs in it, a final LF where it ends the line) by
// the stages, from `line` as they left it: expand_tabs, compress_blanks
// unless the spacing is 0, write_bytes's CR LF, and advance_line.
std::string by_the_stages(const std::string& stretch, LineState* line, bool ends_line) {
    std::string piece;
    for (char c : stretch)
        if (c != '\r') piece += c;
    std::unique_ptr<uint8_t[]> expanded(new uint8_t[EXPANDED_SIZE]), compressed(new uint8_t[COMPRESSED_SIZE]);
    int16_t n = expand_tabs(expanded.get(), reinterpret_cast<const uint8_t*>(piece.c_str()), line);
    std::string out(reinterpret_cast<char*>(expanded.get()), static_cast<size_t>(n));
    if (output_tab_spacing > 0) {
        int16_t w = compress_blanks(compressed.get(), expanded.get(), line, ends_line);
        out.assign(reinterpret_cast<char*>(compressed.get()), static_cast<size_t>(w));
    }
    if (ends_line) {
        out.insert(out.size() - 1, "\r");
        start_line(line);
    } else {
        advance_line(line, n);
    }
    return out;
}

// The same by the kernel, from a block of exactly the stretch and the
// bytes after it (`readable` its end) into one of exactly the room it asks
// for, so that AddressSanitizer sees any byte it touches outside them.
std::string by_the_kernel(const std::string& stretch, const std::string& after, LineState* line, bool ends_line) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[stretch.size() + after.size()]);
    memcpy(in.get(), stretch.data(), stretch.size());
    memcpy(in.get() + stretch.size(), after.data(), after.size());
    const uint8_t* end = in.get() + stretch.size();
    uint32_t room = stretch_room(static_cast<uint32_t>(stretch.size()), line);
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    uint8_t* d = convert_stretch(in.get(), end, end + after.size(), line, ends_line, out.get());
    return std::string(reinterpret_cast<char*>(out.get()), static_cast<size_t>(d - out.get()));
}

// (Where no run is pending, its start means nothing.)
::testing::AssertionResult same_state(const LineState& a, const LineState& b) {
    bool pending = b.run_length || b.run_tabbed;
    if (a.column == b.column && (!pending || a.run_start == b.run_start) && a.run_length == b.run_length &&
        a.run_tabbed == b.run_tabbed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "column " << a.column << " and " << b.column << ", run " << a.run_start
                                         << "+" << a.run_length << (a.run_tabbed ? " tabbed" : "") << " and "
                                         << b.run_start << "+" << b.run_length << (b.run_tabbed ? " tabbed" : "");
}

// Blanks, tabs and CRs mostly, runs of them across 16- and 32-byte edges.
std::string random_stretch(std::mt19937& random, size_t most) {
    static const char bytes[] = {' ', ' ', ' ', ' ', '\t', '\r', 'a', 'b', '\x01', '\x7f', '\xe9', '\f'};
    size_t length = random() % 3 == 0 ? most - random() % 40 : random() % (most + 1);
    std::string s;
    size_t kept = 0;
    while (kept < length) {
        char c = bytes[random() % sizeof bytes];
        size_t n = random() % 4 == 0 ? 1 + random() % 40 : 1;
        for (; n > 0 && kept < length; --n) {
            s += c;
            if (c != '\r') ++kept;
        }
    }
    if (random() % 4 == 0) s.append(1 + random() % 2, '\r');  // CRs, not counted, may end it
    return s;
}

// The kernel on a stretch that stops inside its line, and on one that ends
// it, from carried states, against the stages: the same bytes and the same
// state left for the next stretch. The states are the hard ones by hand,
// and those the stages leave after random stretches from random columns.
TEST(LongLines, TheKernelCarriesAStretchAsTheStagesDo) {
    const uint32_t CYCLE = COLUMN_CYCLE;
    struct Carried {
        const char* why;
        int16_t in, out;
        LineState line;
    } carried[] = {
        {"a pending run of 1 at the edge", 8, 8, {13, 12, 1, false}},
        {"a run of 1 that reaches a stop, not yet tabs", 8, 8, {8, 7, 1, false}},
        {"a run that ended exactly at a stop after its tabs", 8, 8, {16, 16, 0, true}},
        {"a tabbed run with blanks past its stop", 8, 8, {21, 16, 5, true}},
        {"a tabbed run at spacing 1", 3, 1, {40, 40, 0, true}},
        {"a lone pending blank at spacing 1", 1, 1, {40, 39, 1, false}},
        {"a pending blank across the column cycle", 20, 20, {0, CYCLE - 1, 1, false}},
        {"a tabbed run at the cycle's end", 20, 7, {CYCLE - 1, CYCLE - 7, 6, true}},
        {"the widest spacings, 19 pending", 20, 20, {39, 20, 19, true}},
        {"no compression, a column near the cycle's end", 20, 0, {CYCLE - 5, 0, 0, false}},
        {"no compression at input spacing 1", 1, 0, {77, 0, 0, false}},
    };
    std::mt19937 random(2026);
    for (int round = 0; round < 3000; ++round) {
        LineState line;
        std::string why;
        if (round < 1100) {
            const Carried& c = carried[round % (sizeof carried / sizeof carried[0])];
            input_tab_spacing = c.in;
            output_tab_spacing = c.out;
            line = c.line;
            why = c.why;
        } else {
            static const int16_t spacings[][2] = {{8, 8}, {1, 8}, {20, 20}, {8, 1}, {4, 0}, {1, 0}, {20, 0}, {3, 7}};
            if (round % 2) {
                input_tab_spacing = spacings[random() % 8][0];
                output_tab_spacing = spacings[random() % 8][1];
            } else {
                input_tab_spacing = static_cast<int16_t>(1 + random() % 20);
                output_tab_spacing = static_cast<int16_t>(random() % 21);
            }
            start_line(&line);
            if (random() % 2) line.column = random() % 3 ? static_cast<uint32_t>(random() % 1000) : CYCLE - 1 - random() % 40;
            by_the_stages(random_stretch(random, PIECE_SIZE - 1), &line, false);
            why = "after a random stretch";
        }
        bool ends_line = random() % 3 == 0;
        std::string stretch = random_stretch(random, ends_line ? PIECE_SIZE - 2 : PIECE_SIZE - 1) + (ends_line ? "\n" : "");
        LineState stages = line, kernel = line;
        std::string expected = by_the_stages(stretch, &stages, ends_line);
        // What lies after the stretch in its block is none of its text.
        std::string after = random() % 2 ? random_stretch(random, 40) : "";
        if (random() % 3 == 0) after.insert(0, random() % 2 ? "\n" : "\r\n");
        std::string got = by_the_kernel(stretch, after, &kernel, ends_line);
        std::string trace = "round " + std::to_string(round) + ", " + why + ", -i " + std::to_string(input_tab_spacing) +
                            " -o " + std::to_string(output_tab_spacing) + (ends_line ? ", ending the line" : "");
        ASSERT_EQ(hex(got), hex(expected)) << trace;
        ASSERT_TRUE(same_state(kernel, stages)) << trace;
    }
    input_tab_spacing = output_tab_spacing = 8;
}

// The kernel alone on whole lines, at each bound where it stops: a row on
// the bound and a row a byte past it, so that a bound moved by a byte
// either way moves where it stops. Its input is readable to `readable`
// (tabs after the text), its output block ends 128 bytes past `limit` and
// is watched past that end; what it wrote is what the stages write for the
// lines it took.
TEST(LongLines, TheKernelStopsAtItsBounds) {
    const std::string x297(297, 'x'), x62(62, 'x'), x64(64, 'x'), b16(16, ' ');
    struct Edge {
        const char* why;
        int16_t in, out;
        bool pairs;
        std::string text;
        size_t readable;  // 0: the text and 128 bytes more
        size_t limit;
        Stop stop;
        size_t at;  // where it stops in the text
    } edges[] = {
        {"298 bytes before the LF: one piece", 8, 8, false, x297 + "x\n", 0, 2000, AT_END, 299},
        {"299 bytes before the LF", 8, 8, false, x297 + "xx\n", 0, 2000, LONG_LINE, 0},
        {"298 bytes before the LF, a CR among them", 8, 8, false, x297 + "\r\n", 0, 2000, AT_END, 299},
        {"299 bytes before the LF, a CR among them", 8, 8, false, x297 + "x\r\n", 0, 2000, LONG_LINE, 0},
        {"298 bytes before a CR LF of the mask", 8, 8, true, x297 + "\r\n", 0, 2000, AT_END, 299},
        {"299 bytes before a CR LF of the mask", 8, 8, true, x297 + "x\r\n", 0, 2000, LONG_LINE, 0},
        {"298 bytes before an LF alone, with the mask", 8, 8, true, x297 + "x\n", 0, 2000, AT_END, 299},
        {"299 bytes before an LF alone, with the mask", 8, 8, true, x297 + "xx\n", 0, 2000, LONG_LINE, 0},
        {"a long line after a short one, from its own start", 8, 8, true, "ab\r\n" + x297 + "x\r\n", 0, 2000,
         LONG_LINE, 4},
        {"a chunk's output starting at the limit", 8, 8, false, x64 + b16 + "abc\n", 0, 64, AT_END, 84},
        {"a chunk's output starting past it", 8, 8, false, x64 + b16 + "abc\n", 0, 63, NO_ROOM, 0},
        {"an LF that widens the output to the limit", 8, 8, false, "x\n", 0, 1, AT_END, 2},
        {"an LF that widens it past", 8, 8, false, "x\n", 0, 0, NO_ROOM, 0},
        {"a lone tab that widens it to the limit", 8, 4, false, "a\tb" + b16 + "c\n", 0, 1, AT_END, 21},
        {"a lone tab that widens it past", 8, 4, false, "a\tb" + b16 + "c\n", 0, 0, NO_ROOM, 0},
        {"a run that widens it to the limit", 8, 4, false, "a\t\t\tb" + b16 + "c\n", 0, 3, AT_END, 23},
        {"a run that widens it past", 8, 4, false, "a\t\t\tb" + b16 + "c\n", 0, 2, NO_ROOM, 0},
        {"a run out of the chunk that ends at the limit", 8, 1, false, x62 + "\t\t\t\ty" + b16 + "z\r\n", 0, 88,
         AT_END, 86},
        {"a run out of the chunk that ends past it", 8, 1, false, x62 + "\t\t\t\ty" + b16 + "z\r\n", 0, 87, NO_ROOM,
         0},
        {"a run out of the chunk far wider than the room", 8, 1, false, x62 + std::string(40, '\t') + "y\r\n", 0,
         200, NO_ROOM, 0},
        {"a second line that widens the output past the limit", 8, 8, false, "ab\r\nx\n", 0, 0, NO_ROOM, 4},
        {"a chunk at the text's end that can be read whole", 8, 8, false, std::string(100, 'x') + "\n", 128, 2000,
         AT_END, 101},
        {"one that cannot", 8, 8, false, std::string(100, 'x') + "\n", 127, 2000, NEAR_READABLE, 64},
        {"a text one byte short of a chunk", 8, 8, false, x62 + "\n", 0, 2000, AT_END, 63},
        {"a NUL in a line", 8, 8, true, std::string("ab\r\nc\0d\r\n", 9), 0, 2000, HELD_BYTE, 4},
        {"the marker in a line", 8, 8, false, "ab\nc\x1A\n", 0, 2000, HELD_BYTE, 3},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.why);
        input_tab_spacing = e.in;
        output_tab_spacing = e.out;
        const std::string& text = e.text;
        size_t readable = e.readable ? e.readable : text.size() + 128;
        std::unique_ptr<uint8_t[]> in(new uint8_t[readable]);
        memset(in.get(), '\t', readable);
        memcpy(in.get(), text.data(), text.size());
        const size_t room = e.limit + 128, guard = 512;
        std::unique_ptr<uint8_t[]> out(new uint8_t[room + guard]);
        memset(out.get(), 0xEE, room + guard);
        const uint8_t* q = in.get();
        uint8_t* d = out.get();
        Stop s =
            convert_lines_kernel(&q, &d, in.get() + text.size(), in.get() + readable, out.get() + e.limit, e.pairs);
        EXPECT_EQ(static_cast<int>(s), static_cast<int>(e.stop));
        EXPECT_EQ(static_cast<size_t>(q - in.get()), e.at);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()) + room, guard), std::string(guard, '\xEE'))
            << "a store past the limit and 2 chunks";
        std::string expected;
        LineState line;
        start_line(&line);
        for (size_t from = 0, lf; from < e.at && (lf = text.find('\n', from)) < e.at; from = lf + 1)
            expected += by_the_stages(text.substr(from, lf + 1 - from), &line, true);
        if (s == NEAR_READABLE) expected = text.substr(0, e.at);
        std::string got(reinterpret_cast<char*>(out.get()), static_cast<size_t>(d - out.get()));
        EXPECT_EQ(hex(got), hex(expected));
    }
    input_tab_spacing = output_tab_spacing = 8;
}

// Mostly empty lines among short ones, so that an empty line meets every
// place of the output block, its last one too.
std::string mostly_empty_lines(std::mt19937& random) {
    static const char* const lines[] = {"\r\n", "\n", "\r\n", "\n", "x\r\n", " \r\n", "\r\r\n", "ab\n", "\t\n"};
    std::string text;
    for (unsigned n = 200 + random() % 800; n > 0; --n) text += lines[random() % 9];
    return text;
}

// The whole-line pass against the stages it fuses, on the same random
// runs: the same bytes everywhere and the same requests, in order, whatever
// the reads deliver, the output is, or a fault does.
TEST(LongLines, TheWholeLinePassEqualsTheStages) {
    std::mt19937 random(1990);
    for (int round = 0; round < 400; ++round) {
        TextMix mix;
        mix.end_marker = random() % 4 == 0;
        mix.nul = random() % 4 == 0;
        std::string input = random() % 4 == 0 ? mostly_empty_lines(random) : random_text(random, mix);
        std::string tail = "-i " + std::to_string(1 + random() % 20) + " -o " + std::to_string(random() % 21);
        size_t chunk = random() % 3 == 0 ? 1 + random() % 600 : 0;
        uint16_t device = random() % 4 == 0 ? fake::DEVICE_CONSOLE : fake::DEVICE_FILE;
        uint32_t position = random() % 3 == 0 ? static_cast<uint32_t>(random() % 1000) : 0;
        long fail_at = random() % 4 == 0 ? 1 + static_cast<long>(random() % 40) : 0;
        long room = random() % 4 == 0 ? static_cast<long>(random() % (input.size() + 1)) : -1;
        std::string why = "round " + std::to_string(round) + ": " + tail + ", chunk " + std::to_string(chunk);
        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, [&] {
            state.command_tail = tail;
            state.handles[0].input = input;
            state.handles[0].chunk = chunk;
            state.handles[1].device = device;
            state.handles[1].position = position;
            state.fail_at = fail_at;
            state.disk_room = room;
        })) << why;
    }
}

// Text of lines that run past a piece (299 bytes, CRs not counted) and past
// a block: words, runs of blanks and tabs with CRs inside them, lone CRs,
// lengths on a piece's and a block's edges, short lines between; now and
// then a NUL or the marker far into a long line, and a last line cut short.
std::string long_line_text(std::mt19937& random) {
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    static const unsigned edges[] = {298, 299, 300, 301, 597, 598, 599, 511, 512, 513, 1023, 1024, 1025, 1197};
    std::string text;
    for (unsigned lines = 1 + below(4); lines > 0; --lines) {
        bool edge = below(3) == 0;
        bool crs = !edge || below(2) == 0;
        unsigned length = edge ? edges[below(14)] : below(4) == 0 ? below(60) : 300 + below(3000);
        std::string line;
        while (line.size() < length) {
            switch (below(12)) {
            case 0: line.append(1 + below(40), ' '); break;
            case 1: line.append(1 + below(3), '\t'); break;
            case 2: if (crs) line.append(1 + below(3), '\r'); break;
            case 3:
                for (unsigned k = 2 + below(12); k > 0; --k) line += crs ? " \t\r"[below(3)] : " \t"[below(2)];
                break;
            case 4: line += ' '; break;
            case 5: line += static_cast<char>(0x80 + below(128)); break;
            default: line += static_cast<char>('a' + below(26)); break;
            }
        }
        if (edge) line.resize(length);
        if (line.size() > 600 && below(8) == 0) line[512 + below(static_cast<unsigned>(line.size()) - 512)] = below(2) ? '\0' : '\x1A';
        if (lines > 1 || below(4)) line += below(3) ? "\r\n" : "\n";
        text += line;
    }
    return text;
}

// A run made as `arrange` sets it up, the pass on and off (fast_path_changes_nothing),
// and before that once through the stages to learn how many requests it
// makes and how much it writes, so that a read, a write or the disk can
// fail at any of them.
struct Faults {
    long requests;
    size_t written;
};
template <typename Arrange>
Faults faults_to_place(Arrange arrange) {
    fake::reset();
    arrange();
    kit::fast_paths = false;
    fake::run();
    kit::fast_paths = true;
    return {static_cast<long>(state.requests.size()), fake::written(1).size()};
}

// Long lines through the pass against the stages, on random text: the same
// bytes and the same requests, in order, whatever the reads deliver, where
// the blocks start, whether the output takes a line at a time, and where a
// request fails or the disk fills.
TEST(LongLines, ThePassCarriesALongLineAsTheStagesDo) {
    std::mt19937 random(2026);
    for (int round = 0; round < 600; ++round) {
        std::string input = long_line_text(random);
        int in = 1 + static_cast<int>(random() % 20), out = static_cast<int>(random() % 21);
        if (random() % 4 == 0) out = 0;
        std::string tail = "-i " + std::to_string(in) + " -o " + std::to_string(out);
        bool named = random() % 4 == 0;
        bool sized = named && random() % 2 == 0;  // read to its size at opening, as on DOS
        size_t chunk = random() % 3 == 0 ? 1 + random() % 700 : 0;
        uint16_t device = !named && random() % 3 == 0 ? fake::DEVICE_CONSOLE : fake::DEVICE_FILE;
        bool typed = !named && random() % 6 == 0;  // standard input a console, read a line at a time
        uint32_t in_at = random() % 3 == 0 ? static_cast<uint32_t>(random() % 1024) : 0;
        uint32_t out_at = random() % 3 == 0 ? static_cast<uint32_t>(random() % 1024) : 0;
        long fail_at = 0, room = -1;
        auto arrange = [&] {
            if (named) {
                state.files["in"] = input;
                state.file_chunk = chunk;
                state.command_tail = tail + " in out";
                state.handles_compare = !sized;
            } else {
                state.command_tail = tail;
                state.handles[0].input = input;
                state.handles[0].chunk = chunk;
                state.handles[0].position = in_at;
                if (typed) {
                    state.handles[0].device = fake::DEVICE_CONSOLE;
                    state.handles[0].by_line = true;
                    state.handles[0].seekable = false;
                }
                state.handles[1].device = device;
                state.handles[1].position = out_at;
            }
            state.handles[2].device = fake::DEVICE_CONSOLE;
            state.fail_at = fail_at;
            state.disk_room = room;
        };
        Faults faults = faults_to_place(arrange);
        unsigned fault = static_cast<unsigned>(random() % 3);
        if (fault == 1) fail_at = 1 + static_cast<long>(random() % static_cast<unsigned long>(faults.requests));
        if (fault == 2 && device == fake::DEVICE_FILE) room = static_cast<long>(random() % (faults.written + 1));
        std::string why = "round " + std::to_string(round) + ": " + tail + (named ? " in out" : "") + (sized ? " (sized)" : "") + ", chunk " +
                          std::to_string(chunk) + ", blocks at " + std::to_string(in_at) + " and " +
                          std::to_string(out_at) + (device == fake::DEVICE_CONSOLE ? ", console" : "") + (typed ? ", typed" : "") +
                          ", failing request " + std::to_string(fail_at) + ", room " + std::to_string(room);
        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, arrange)) << why << "\n" << hex(input);
    }
}

// The edges one by one: lines of a piece's length and around it, runs and
// CRs across a piece's end and a block's, a NUL or the marker in a later
// block, a line cut short by the end of the input; each read in several
// ways, at several spacings, to a file and to the console.
TEST(LongLines, ThePassCarriesLinesAcrossEveryEdge) {
    const std::string x298(298, 'x'), bench = [] {
        std::string s;
        while (s.size() < 2000) s += "word\tand  some   more    text\t\tx ";
        return s;
    }();
    struct Edge {
        const char* why;
        std::string text;
    } edges[] = {
        {"298 bytes and LF: one piece", x298 + "\n"},
        {"299 bytes and LF: the LF alone in a second piece", x298 + "x\r\n"},
        {"300 and 598 bytes", x298 + "xx\n" + x298 + x298 + "xy\n"},
        {"299 bytes with CRs among them", std::string(200, 'a') + "\r\r" + std::string(99, 'b') + "\rc\r\n"},
        {"a run of blanks across a piece's end", std::string(295, 'x') + std::string(9, ' ') + "y\n"},
        {"tabs across a piece's end", std::string(297, 'x') + "\t\t\t\ty\n"},
        {"CRs inside a run at a piece's end", std::string(297, 'x') + " \r \r\r\t \ry\n"},
        {"a piece that ends on a blank", std::string(298, 'x') + " y" + std::string(400, 'z') + "\n"},
        {"a run across a block's end", std::string(505, 'x') + std::string(15, ' ') + "y\n"},
        {"CRs at a block's end", std::string(509, 'x') + "\r\r\r  \r  y\n"},
        {"CRs after a piece's last byte", x298 + "x\r\r\r\r" + std::string(300, 'q') + "\n"},
        {"a piece that ends where the block ends, after a line", std::string(211, 'a') + "\r\n" + std::string(299, '\t') + "x\n"},
        {"lines longer than a block", std::string(1500, '\t') + "x\n" + bench + "\n" + bench + "\r\n"},
        {"the bench's line", bench + bench + bench},
        {"a NUL in a later block", bench.substr(0, 700) + std::string(1, '\0') + bench.substr(0, 900) + "\n"},
        {"the marker in a later block", bench.substr(0, 1100) + "\x1A" + bench},
        {"the marker inside a run", std::string(800, 'x') + "     \x1A"},
        {"a line cut short by the end inside a run", bench.substr(0, 1000) + "       "},
        {"short lines after a long one", bench.substr(0, 640) + "\nab\tc\n\n  \r\nd\n"},
    };
    const std::pair<int, int> spacings[] = {{8, 8}, {4, 8}, {8, 3}, {1, 1}, {20, 20}, {8, 0}, {3, 0}};
    for (const Edge& e : edges)
        for (auto [in, out] : spacings)
            for (size_t chunk : {0u, 1u, 100u, 299u, 513u})
                for (uint32_t at : {0u, 300u})
                    for (uint16_t device : {fake::DEVICE_FILE, fake::DEVICE_CONSOLE}) {
                        std::string tail = "-i " + std::to_string(in) + " -o " + std::to_string(out);
                        ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, [&] {
                            state.command_tail = tail;
                            state.handles[0].input = e.text;
                            state.handles[0].chunk = chunk;
                            state.handles[0].position = at;
                            state.handles[1].device = device;
                            state.handles[1].position = at / 3;
                            state.handles[2].device = fake::DEVICE_CONSOLE;
                        })) << e.why << ", " << tail << ", chunk " << chunk << ", at " << at << ", device " << device;
                    }
}

// Every request of a long line's run failing in turn, and the disk filling
// at every few bytes: the pass fails where the stages fail, leaving the same.
TEST(LongLines, ThePassFailsOnALongLineWhereTheStagesFail) {
    std::string line;
    while (line.size() < 1800) line += "word\tand  some \r  more    text\t\tx ";
    for (const char* tail : {"", "-o 3", "-i 4 -o 0"})
        for (size_t chunk : {0u, 200u}) {
            long fail_at = 0, room = -1;
            auto arrange = [&] {
                state.command_tail = tail;
                state.handles[0].input = line + "\r\n" + line;
                state.handles[0].chunk = chunk;
                state.handles[2].device = fake::DEVICE_CONSOLE;
                state.fail_at = fail_at;
                state.disk_room = room;
            };
            Faults faults = faults_to_place(arrange);
            for (fail_at = 1; fail_at <= faults.requests; ++fail_at)
                ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, arrange))
                    << "\"" << tail << "\", chunk " << chunk << ", request " << fail_at;
            fail_at = 0;
            for (room = 0; room <= static_cast<long>(faults.written); room += 7)
                ASSERT_TRUE(fast_path_changes_nothing(&kit::fast_paths, arrange))
                    << "\"" << tail << "\", chunk " << chunk << ", room " << room;
        }
}

TEST(LongLines, PiecesAreReadAt299Bytes) {
    // 298 bytes and LF: one piece; 299 and LF: two; nothing is lost either way.
    for (size_t n : {298u, 299u, 300u, 598u, 1200u}) {
        std::string line(n, 'q');
        ASSERT_EQ(run("", line + "\n"), 0);
        EXPECT_EQ(out(), line + "\r\n" + SUB) << n;
    }
}

// ---- the command line ----

struct CommandLine {
    std::string tail;
    int status;
    int in, out;          // the settings afterwards (when status is 0)
    std::string error;    // standard error, as text before CR LF translation
};
void PrintTo(const CommandLine& c, std::ostream* out) { *out << '"' << c.tail << '"'; }

class CommandLines : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLines, SetTheSpacingsOrStop) {
    const CommandLine& c = GetParam();
    int status = run(c.tail);
    EXPECT_EQ(status, c.status) << c.tail;
    EXPECT_EQ(err(), dos_text(c.error)) << c.tail;
    if (c.status == 0) {
        EXPECT_EQ(input_tab_spacing, c.in) << c.tail;
        EXPECT_EQ(output_tab_spacing, c.out) << c.tail;
    }
}

const std::string U = COLVEX_USAGE_TEXT;
const std::string BAD_IN = "colvex:  invalid input file tab setting\n";
const std::string BAD_OUT = "colvex:  invalid output file tab setting\n";

INSTANTIATE_TEST_SUITE_P(Table, CommandLines, ::testing::Values(
    CommandLine{"", 0, 8, 8, ""},
    CommandLine{"-i4", 0, 4, 8, ""},
    CommandLine{"-i 4", 0, 4, 8, ""},
    CommandLine{"  -i\t4  ", 0, 4, 8, ""},
    CommandLine{"-i 4 -i 6", 0, 6, 8, ""},
    CommandLine{"-i x", 0, 8, 8, ""},
    CommandLine{"-i 5 -i x", 0, 5, 8, ""},
    CommandLine{"-i 8x", 0, 8, 8, ""},
    CommandLine{"-i 010", 0, 10, 8, ""},
    CommandLine{"-i 0x10", 1, 0, 0, BAD_IN},
    CommandLine{"-i 65544", 0, 8, 8, ""},
    CommandLine{"-i +7", 0, 7, 8, ""},
    CommandLine{"-i 32768", 1, 0, 0, BAD_IN},
    CommandLine{"-i 65535", 1, 0, 0, BAD_IN},
    CommandLine{"-o -3", 1, 0, 0, BAD_OUT},
    CommandLine{"-o -", 0, 8, 0, ""},
    CommandLine{"-i -", 1, 0, 0, BAD_IN},
    CommandLine{"-i 0", 1, 0, 0, BAD_IN},
    CommandLine{"-o 0", 0, 8, 0, ""},
    CommandLine{"-i 20 -o 20", 0, 20, 20, ""},
    CommandLine{"-i 21", 1, 0, 0, BAD_IN},
    CommandLine{"-o 21", 1, 0, 0, BAD_OUT},
    CommandLine{"-i 0 -o 99", 1, 0, 0, BAD_IN},
    CommandLine{"-i4o2", 0, 4, 8, ""},
    // "%d" takes 32 characters at the most, the sign included.
    CommandLine{"-i " + std::string(31, '0') + "8", 0, 8, 8, ""},
    CommandLine{"-i -" + std::string(30, '0') + "8", 1, 0, 0, BAD_IN},
    CommandLine{"-i " + std::string(32, '0') + "8", 1, 0, 0, BAD_IN},
    CommandLine{"-o +" + std::string(31, '0') + "8", 0, 8, 0, ""},
    CommandLine{"-x", 1, 0, 0, "Bad switch: -x\n" + U},
    CommandLine{"-I 4", 1, 0, 0, "Bad switch: -I\n" + U},
    CommandLine{"-:", 1, 0, 0, "Bad switch: -:\n" + U},
    CommandLine{"-?", 1, 0, 0, "Bad switch: -?\n" + U},
    CommandLine{"-", 1, 0, 0, std::string("Bad switch: -\0\n", 15) + U},
    CommandLine{"-i", 1, 0, 0, "Missing switch argument: -i\n" + U},
    CommandLine{"-o 3 -o", 1, 0, 0, "Missing switch argument: -o\n" + U},
    CommandLine{"-i -o 4", 1, 0, 0, BAD_IN},
    CommandLine{"-- -x", 1, 0, 0, "colvex:  could not open input file '-x'\n"},
    CommandLine{"--foo -- x", 1, 0, 0, "colvex:  could not open input file '--'\n"},
    // Quotes make one word of a stretch with blanks, as Windows programs read
    // their command lines; backslashes count only before a quote.
    CommandLine{"\"a b\"", 1, 0, 0, "colvex:  could not open input file 'a b'\n"},
    CommandLine{"-i \"4\" \"\"", 1, 4, 0, "colvex:  could not open input file ''\n"},
    CommandLine{"a\"b c\"d", 1, 0, 0, "colvex:  could not open input file 'ab cd'\n"},
    CommandLine{"\"a\\\"b\"", 1, 0, 0, "colvex:  could not open input file 'a\"b'\n"},
    CommandLine{"a\\\\\"b c\"", 1, 0, 0, "colvex:  could not open input file 'a\\b c'\n"},
    CommandLine{"\\\\x\\y", 1, 0, 0, "colvex:  could not open input file '\\\\x\\y'\n"},
    // Inside a stretch two quotes give one and the stretch goes on, as the
    // C runtime reads them.
    CommandLine{"\"a\"\"b\"", 1, 0, 0, "colvex:  could not open input file 'a\"b'\n"},
    CommandLine{"\"\"\"\"", 1, 0, 0, "colvex:  could not open input file '\"'\n"},
    CommandLine{"\"a\"\" b\" c", 1, 0, 0, "colvex:  could not open input file 'a\" b'\n"},
    CommandLine{"a\"\"b", 1, 0, 0, "colvex:  could not open input file 'ab'\n"},
    CommandLine{"\"a\\\\\"\"b\"", 1, 0, 0, "colvex:  could not open input file 'a\\\"b'\n"},
    CommandLine{"x\"\"\"\"\"y z", 1, 0, 0, "colvex:  could not open input file 'x\"\"y z'\n"},
    CommandLine{"\"a b", 1, 0, 0, "colvex:  could not open input file 'a b'\n"}));

TEST(CommandLine, OperandsNameTheFiles) {
    fake::reset();
    state.files["in.txt"] = "\tx\r\n";
    state.command_tail = "in.txt out.txt";
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(state.files["out.txt"], "\tx\r\n" + SUB);
}

// A third operand (a wildcard that matched three files, an option after a
// file name) gets the usage before any file is opened, created or emptied.
TEST(CommandLine, MoreThanTwoOperandsAreRefused) {
    for (std::string tail : {"a b c", "a b c d", "a -o 4", "-i 4 a b -o"}) {
        fake::reset();
        state.files["a"] = "a\r\n";
        state.files["b"] = "keep";
        state.handles[2].device = fake::DEVICE_CONSOLE;
        state.command_tail = tail;
        EXPECT_EQ(fake::run(), 1) << tail;
        EXPECT_EQ(fake::written(2), COLVEX_USAGE) << tail;
        EXPECT_TRUE(fake::requests_of(fake::OPEN).empty()) << tail;
        EXPECT_TRUE(fake::requests_of(fake::CREATE).empty()) << tail;
        EXPECT_EQ(state.files["b"], "keep");
        EXPECT_EQ(state.files.count("-o"), 0u);
    }
}

// "/?" asks for help only where switches start with '/': on Linux it is
// a file name like any other.
TEST(CommandLine, SlashQuestionMarkIsHelpWhereSwitchesStartWithASlash) {
    fake::reset();
    state.command_tail = "/?";
    EXPECT_EQ(fake::run(), 0);
    EXPECT_EQ(out(), COLVEX_USAGE + SUB);
    fake::reset();
    state.switch_character = '-';
    state.command_tail = "/?";
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(err(), dos_text("colvex:  could not open input file '/?'\n") + SUB);
}

TEST(CommandLine, AMissingInputCreatesNoOutput) {
    fake::reset();
    state.files["out"] = "keep";
    state.command_tail = "nothing out";
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.files["out"], "keep");
    EXPECT_TRUE(fake::requests_of(fake::CREATE).empty());
    EXPECT_EQ(err(), dos_text("colvex:  could not open input file 'nothing'\n") + SUB);
}

TEST(CommandLine, TwentyEightWordsAndNoMore) {
    std::string words;
    for (int i = 0; i < 28; ++i) words += " -i" + std::to_string(i % 9 + 1);
    EXPECT_EQ(run(words), 0);
    EXPECT_EQ(input_tab_spacing, 1);  // the 28th word, -i1, was scanned
    EXPECT_EQ(run(words + " x"), 1);
    EXPECT_EQ(err(), "Too many arguments\n");  // straight to the handle, bare LF
    auto writes = fake::requests_of(fake::WRITE);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].handle, 2);
    EXPECT_EQ(writes[0].size, 19u);
    EXPECT_TRUE(fake::requests_of(fake::OPEN).empty());
}

// Where standard input, output and error stand on files, as a shell's
// redirections leave them. A file the run reads is never written, not even
// with a marker, and the named output is written through its own stream
// alone; every other arrangement is refused before anything is created.
struct Arrangement {
    std::string tail, stdin_file, stdout_file, stderr_file, message;
};
void PrintTo(const Arrangement& a, std::ostream* out) {
    *out << "'" << a.tail << "' <" << a.stdin_file << " >" << a.stdout_file << " 2>" << a.stderr_file;
}

class Arrangements : public ::testing::TestWithParam<Arrangement> {};

TEST_P(Arrangements, NoFileTheRunReadsIsWritten) {
    const Arrangement& a = GetParam();
    const std::string text = "a\tb  \r\n";
    fake::reset();
    state.files["f"] = text;
    state.files["g"] = "other";
    state.command_tail = a.tail;
    state.handles[0].file = a.stdin_file;
    if (!a.stdin_file.empty()) state.handles[0].input = state.files[a.stdin_file];
    state.handles[1].file = a.stdout_file;
    if (a.stdout_file.empty()) state.handles[1].device = fake::DEVICE_CONSOLE;  // no marker of its own
    state.handles[2].file = a.stderr_file;
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.files["f"], text);
    EXPECT_EQ(state.files["g"], "other");
    EXPECT_TRUE(fake::requests_of(fake::CREATE).empty());
    EXPECT_EQ(fake::written(1), "");
    if (a.stderr_file.empty()) {
        EXPECT_EQ(fake::written(2), dos_text(a.message) + SUB);
    }
    if (a.stderr_file == "f" || a.stderr_file == "g") {
        EXPECT_EQ(fake::written(2), "");
    }
}

const std::string SAME_F = "colvex:  input and output are the same file 'f'\n";

// Without memory for buffers every byte is its own request: a stream the
// refusal shuts must still write nothing.
TEST(Arrangements, ARefusalWithoutBuffersWritesNothingEither) {
    fake::reset();
    state.memory_end = static_cast<uint16_t>(state.segment + 0x100);
    state.files["f"] = "a\tb\r\n";
    state.handles[0].file = state.handles[2].file = "f";
    state.handles[0].input = state.files["f"];
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.files["f"], "a\tb\r\n");
    EXPECT_EQ(fake::written(2), "");
}

const std::string F_IS_STDOUT = "colvex:  'f' is also standard output\n";

// Standard output or error on a file that the tail names, or on standard
// input's file, is refused before anything else: an option error too.
INSTANTIATE_TEST_SUITE_P(Redirections, Arrangements, ::testing::Values(
    Arrangement{"f f", "", "", "", SAME_F},
    Arrangement{"f", "", "f", "", F_IS_STDOUT},                 // colvex f >> f
    Arrangement{"", "f", "f", "", "colvex:  'standard input' is also standard output\n"},
    Arrangement{"f g", "", "f", "", F_IS_STDOUT},               // colvex f g >> f
    Arrangement{"f", "", "", "f", ""},                          // colvex f 2>> f: nowhere to say it
    Arrangement{"", "f", "", "f", ""},
    Arrangement{"f g", "", "g", "", "colvex:  'g' is also standard output\n"},
    Arrangement{"f g", "", "", "g", ""},
    Arrangement{"f g", "", "", "f", ""},
    Arrangement{"-x", "f", "f", "", "colvex:  'standard input' is also standard output\n"},
    Arrangement{"-x f", "", "f", "", F_IS_STDOUT},
    Arrangement{"-i 99 f", "", "", "f", ""},
    Arrangement{"a b f", "", "", "f", ""},
    Arrangement{"-i", "f", "", "f", ""}));

// ---- the streams' requests ----

TEST(Requests, BlocksFollowTheFilePosition) {
    fake::reset();
    state.handles[0].input = std::string(2000, 'a');
    state.handles[0].position = 100;
    state.handles[1].position = 300;
    ASSERT_EQ(fake::run(), 0);
    auto reads = fake::requests_of(fake::READ);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0].size, 412u);
    EXPECT_EQ(reads[1].size, 512u);
    auto writes = fake::requests_of(fake::WRITE);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].handle, 1);
    EXPECT_EQ(writes[0].size, 212u);
    EXPECT_EQ(writes[1].size, 512u);
    EXPECT_EQ(out(), std::string(2000, 'a') + SUB);
}

// A named disk file is read as far as it reached when opened, and no
// further: where standard output is appended to it unseen (DOS leaves no
// name to compare), the run still ends.
TEST(Requests, ANamedFileIsReadToItsSizeAtOpening) {
    fake::reset();
    state.handles_compare = false;
    state.files["in"] = std::string(600, 'a');
    state.command_tail = "in";
    ASSERT_EQ(fake::run(), 0);
    std::vector<uint32_t> asked;
    for (auto& r : fake::requests_of(fake::READ)) asked.push_back(r.size);
    EXPECT_EQ(asked, (std::vector<uint32_t>{512, 88}));
    EXPECT_EQ(out(), std::string(600, 'a') + SUB);
    // Where the system compares handles, the file is read to its end.
    fake::reset();
    state.files["in"] = std::string(600, 'a');
    state.command_tail = "in";
    ASSERT_EQ(fake::run(), 0);
    asked.clear();
    for (auto& r : fake::requests_of(fake::READ)) asked.push_back(r.size);
    EXPECT_EQ(asked, (std::vector<uint32_t>{512, 512, 424}));
}

TEST(Requests, AConsoleOutputGetsALineAtATime) {
    fake::reset();
    state.handles[0].input = "one\ntwo\nthree";
    state.handles[0].device = fake::DEVICE_CONSOLE;
    state.handles[0].by_line = true;
    state.handles[0].seekable = false;
    state.handles[1].device = fake::DEVICE_CONSOLE;
    state.handles[1].seekable = false;
    ASSERT_EQ(fake::run(), 0);
    std::vector<std::string> seen;
    for (const fake::Request& r : state.requests)
        if ((r.service == fake::WRITE || r.service == fake::READ) && r.handle < 2) seen.push_back((r.service == fake::READ ? "R:" : "W:") + r.bytes);
    // Each line shows when its LF is written; a piece without one at the end;
    // a device gets no marker.
    std::vector<std::string> expected = {"R:one\n", "W:one\r\n", "R:two\n", "W:two\r\n", "R:three", "R:", "W:three"};
    EXPECT_EQ(seen, expected);
}

// Standard output on the console shows each line when its LF is written,
// and what a long line has so far before the input is read on.
TEST(Requests, AConsoleShowsEachLineAtOnce) {
    fake::reset();
    state.handles[0].input = "one\ntwo\n";
    state.handles[1].device = fake::DEVICE_CONSOLE;
    state.handles[1].seekable = false;
    ASSERT_EQ(fake::run(), 0);
    std::vector<std::string> writes;
    for (auto& w : fake::requests_of(fake::WRITE))
        if (w.handle == 1) writes.push_back(w.bytes);
    EXPECT_EQ(writes, (std::vector<std::string>{"one\r\n", "two\r\n"}));

    fake::reset();
    state.handles[0].input = std::string(400, 'z') + "\n";
    state.handles[0].chunk = 100;
    state.handles[1].device = fake::DEVICE_CONSOLE;
    state.handles[1].seekable = false;
    ASSERT_EQ(fake::run(), 0);
    std::vector<std::string> seen;
    for (const fake::Request& r : state.requests)
        if ((r.service == fake::WRITE || r.service == fake::READ) && r.handle < 2)
            seen.push_back((r.service == fake::READ ? "R" : "W") + std::to_string(r.bytes.size()));
    // The first piece of 299 bytes shows before the read that follows it.
    EXPECT_EQ(seen, (std::vector<std::string>{"R100", "R100", "R100", "W299", "R100", "R1", "W103", "R0"}));
}

TEST(Requests, WithoutMemoryEveryByteIsARequest) {
    fake::reset();
    state.memory_end = state.segment + state.free_offset / 16;  // nothing above the static data
    state.files["in"] = "ab\r\n";
    state.handles[0].input = "x\n";
    state.command_tail = "";
    ASSERT_EQ(fake::run(), 0);
    auto writes = fake::requests_of(fake::WRITE);
    std::string joined;
    for (auto& w : writes) {
        EXPECT_EQ(w.size, 1u);
        if (w.handle != 1) continue;
        joined += w.bytes;
    }
    EXPECT_EQ(joined, "x\r\n" + SUB);
    for (auto& r : fake::requests_of(fake::READ)) EXPECT_EQ(r.size, 1u);
    // And an open fails for want of a record.
    fake::reset();
    state.memory_end = state.segment + state.free_offset / 16;
    state.files["in"] = "ab\r\n";
    state.command_tail = "in";
    EXPECT_EQ(fake::run(), 1);
    size_t file_closes = 0;
    for (auto& c : fake::requests_of(fake::CLOSE)) file_closes += c.handle >= 5;
    EXPECT_EQ(file_closes, 1u);
}

TEST(Requests, MarkersGoOnlyToFiles) {
    // Empty input to a named file: the file holds the marker alone.
    fake::reset();
    state.files["in"] = "";
    state.handles[1].device = fake::DEVICE_NUL;
    state.command_tail = "in out";
    ASSERT_EQ(fake::run(), 0);
    EXPECT_EQ(state.files["out"], SUB);
    EXPECT_EQ(fake::written(1), "");  // a device gets none
    // A message run still closes standard output on a file with its marker.
    EXPECT_EQ(run("-x"), 1);
    EXPECT_EQ(out(), SUB);
}

TEST(Requests, MessagesFollowWhatStandardOutputHeld) {
    fake::reset();
    state.handles[0].input = "abc\r\n";
    state.handles[0].chunk = 5;
    state.handles[2].device = fake::DEVICE_CONSOLE;
    ASSERT_EQ(fake::run(), 0);
    // A failed second read leaves its message after the converted text.
    size_t n = state.requests.size();
    long read_two = 0;
    for (size_t i = 0, seen = 0; i < n; ++i)
        if (state.requests[i].service == fake::READ && ++seen == 2) read_two = static_cast<long>(i) + 1;
    fake::reset();
    state.handles[0].input = "abc\r\n";
    state.handles[0].chunk = 5;
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.fail_at = read_two;
    EXPECT_EQ(fake::run(), 1);
    std::vector<uint16_t> order;
    for (auto& r : fake::requests_of(fake::WRITE)) order.push_back(r.handle);
    EXPECT_EQ(order, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(out(), "abc\r\n" + SUB);
    EXPECT_EQ(err(), dos_text("colvex:  could not read 'standard input'\n"));
}

// Each request of a small run fails in turn, standard error on the console
// and on a file (which gets its marker and is closed): the run never
// crashes, and it reports exactly the failures that lose data.
TEST(Requests, AFailureAtEachRequest) {
    for (uint16_t error_device : {fake::DEVICE_CONSOLE, fake::DEVICE_FILE}) {
        SCOPED_TRACE(error_device == fake::DEVICE_FILE ? "standard error on a file" : "standard error on the console");
        const std::string marker = error_device == fake::DEVICE_FILE ? SUB : "";
        auto setup = [&] {
            fake::reset();
            state.files["in"] = "a\tb\r\n" + std::string(600, 'x') + "\r\nend";
            state.handles[0].chunk = 0;
            state.handles[2].device = error_device;
            state.command_tail = "-o 4 in out";
        };
        setup();
        ASSERT_EQ(fake::run(), 0);
        EXPECT_EQ(fake::written(2), marker);
        // Written, standard error is closed, so that a failed close is seen.
        size_t error_closes = 0;
        for (auto& c : fake::requests_of(fake::CLOSE)) error_closes += c.handle == 2;
        EXPECT_EQ(error_closes, marker.empty() ? 0u : 1u);
        const std::string full = state.files["out"];
        const size_t total = state.requests.size();
        ASSERT_GT(total, 8u);
        for (size_t n = 1; n <= total; ++n) {
            setup();
            state.fail_at = static_cast<long>(n);
            int status = fake::run();
            const fake::Request& failed = state.requests[n - 1];
            std::string message = fake::written(2);
            SCOPED_TRACE("request " + std::to_string(n) + " service " + std::to_string(failed.service));
            switch (failed.service) {
            case fake::OPEN:
                EXPECT_EQ(status, 1);
                EXPECT_EQ(message, dos_text("colvex:  could not open input file 'in'\n") + marker);
                break;
            case fake::CREATE:
                EXPECT_EQ(status, 1);
                EXPECT_EQ(message, dos_text("colvex:  could not open 'out'\n") + marker);
                break;
            case fake::READ:
                EXPECT_EQ(status, 1);
                EXPECT_EQ(message, dos_text("colvex:  could not read 'in'\n") + marker);
                EXPECT_EQ(full.compare(0, state.files["out"].size() - 1, state.files["out"], 0,
                                       state.files["out"].size() - 1),
                          0);
                break;
            case fake::WRITE:
                if (failed.handle == 2) {
                    EXPECT_EQ(status, 1);  // nothing can say so
                } else if (failed.handle == 1) {
                    // Standard output only ever gets its marker here, and its
                    // failure is a failed write like any other.
                    EXPECT_EQ(status, 1);
                    EXPECT_EQ(message, dos_text("colvex:  could not write 'standard output'\n") + marker);
                    EXPECT_EQ(state.files["out"], full);
                } else {
                    EXPECT_EQ(status, 1);
                    EXPECT_EQ(message, dos_text("colvex:  could not write 'out'\n") + marker);
                    // What was written stays written, and nothing after the gap.
                    EXPECT_EQ(full.compare(0, state.files["out"].size(), state.files["out"]), 0);
                    EXPECT_LT(state.files["out"].size(), full.size());
                }
                break;
            case fake::CLOSE:
                if (failed.handle == 6 || failed.handle == 1) {
                    // An error that surfaces at close is a failed write.
                    EXPECT_EQ(status, 1);
                    EXPECT_EQ(message, dos_text(failed.handle == 1 ? "colvex:  could not write 'standard output'\n"
                                                                   : "colvex:  could not write 'out'\n") +
                                           marker);
                    break;
                }
                // Standard error's too, though nothing can say so.
                EXPECT_EQ(status, failed.handle == 2 ? 1 : 0);
                EXPECT_EQ(state.files["out"], full);
                break;
            case fake::DEVICE_INFO:
            case fake::SEEK:
                // A failed device test counts as a device: the file gets no marker.
                EXPECT_EQ(status, 0);
                if (failed.service == fake::DEVICE_INFO && failed.handle >= 5)
                    EXPECT_TRUE(state.files["out"] == full || state.files["out"] + SUB == full);
                else
                    EXPECT_EQ(state.files["out"], full);
                break;
            default:
                EXPECT_EQ(status, 0);
            }
        }
    }
}

// A read that fails after "abc" and two blanks: the blanks held for the
// run are written before the message, as at a normal end.
TEST(Requests, AFailedReadKeepsWhatWasHeld) {
    for (const char* tail : {"", "-o 0"}) {
        fake::reset();
        state.command_tail = tail;
        state.handles[0].input = "abc  more";
        state.handles[0].chunk = 5;
        state.handles[2].device = fake::DEVICE_CONSOLE;
        state.fail_at = 4;  // device test and seek on handle 0, the first read, then this one
        EXPECT_EQ(fake::run(), 1) << tail;
        EXPECT_EQ(state.requests[3].service, fake::READ);
        EXPECT_EQ(fake::written(1), "abc  " + SUB) << tail;
        EXPECT_EQ(fake::written(2), dos_text("colvex:  could not read 'standard input'\n"));
    }
}

TEST(Requests, AFullDiskIsReported) {
    fake::reset();
    state.files["in"] = std::string(3000, 'y');
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.disk_room = 1000;
    state.command_tail = "in out";
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.files["out"], std::string(1000, 'y'));  // what DOS took stays; no marker
    EXPECT_EQ(fake::written(2), dos_text("colvex:  could not write 'out'\n"));
    // The marker itself meeting the full disk fails the run too.
    fake::reset();
    state.files["in"] = std::string(512, 'y');
    state.handles[2].device = fake::DEVICE_CONSOLE;
    state.disk_room = 512;
    state.command_tail = "in out";
    EXPECT_EQ(fake::run(), 1);
    EXPECT_EQ(state.files["out"], std::string(512, 'y'));
}

}  // namespace

namespace {

// The heap grows in steps of 512 bytes from the end of the static data up
// to the end of the memory granted, so a limit of 512k bytes and one of
// 512k + 496 (31 paragraphs more) grant the same growths: the runs are the
// same, request for request. A growth to exactly the limit is granted.
TEST(Memory, HeapGrowthToExactlyItsLimitIsGranted) {
    const std::string input = "a\tb\r\n" + std::string(700, 'x') + "\r\n";
    for (uint16_t steps = 0; steps <= 16; ++steps) {
        SCOPED_TRACE(steps * 512);
        std::string traces[2];
        for (uint16_t extra : {0, 31}) {
            fake::reset();
            state.files["in"] = input;
            state.command_tail = "in out";
            state.memory_end = static_cast<uint16_t>(state.segment + state.free_offset / 16 + steps * 32 + extra);
            fake::run();
            traces[extra ? 1 : 0] = request_trace();
        }
        EXPECT_TRUE(traces[0] == traces[1]);
    }
}

}  // namespace
