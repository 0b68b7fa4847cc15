/*
 * Keeps the shared cases as data, with the helpers that turn one into a run and judge it. A test
 * passes a KitCase to case_launch, launches the result and hands the outcome to
 * expect_case_outcome, giving both the same folder so that the files the run leaves can be found.
 * The main table is written by hand and followed by generated cases, whose expected output comes
 * from the model functions. Each table is built on first use and then shared read-only.
 */
#include "kit_cases.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "models.h"
#include "process.h"
#include "random_text.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each line repeats one letter, the next line takes the next letter, and after 26 lines it is 'a'
// again, so neighbouring lines differ and a lost or doubled one shows in the comparison.
// numbered_lines(40, 30) gives 40 lines of 31 bytes, 1240 in all, each ended by a bare line feed.
std::string numbered_lines(int lines, int width) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += std::string(static_cast<size_t>(width), static_cast<char>('a' + i % 26)) + "\n";
    return out;
}

// Random text of some size: long lines, runs, tabs, CRs, odd bytes.
std::string random_input(unsigned seed, const TextMix& mix, size_t size) {
    // A fixed seed gives the same generator sequence on each run, so a failing case can be
    // repeated.
    std::mt19937 random(seed);
    // Pieces are added whole, so the text has at least `size` bytes and may run past it.
    std::string text;
    while (text.size() < size) text += random_text(random, mix);
    return text;
}

// Generated cases, their output computed the plain way. One of each
// program's passes 64 KB, where 16-bit counts and offsets would wrap.
void add_random_cases(std::vector<KitCase>* cases) {
    TextMix plain, odd;
    odd.nul = odd.end_marker = true;
    struct Spacing { int in, out; } spacings[] = {{8, 8}, {4, 3}, {20, 1}, {3, 0}};
    // Each generated case has its own seed: 1 to 4 for colvex, 5 and 6 for Endrim, 7 and 8 for
    // pageflat. A case inserted early shifts the later seeds and so changes their input.
    unsigned seed = 1;
    for (const Spacing& sp : spacings) {
        std::string input = random_input(seed, plain, seed == 1 ? 100000 : 30000);
        std::string args = "-i " + std::to_string(sp.in) + " -o " + std::to_string(sp.out);
        ++seed;
        // The closing SUB is added to the model's text here. colvex is expected to end both its
        // output and its standard error with it, even with no message; Endrim ends only its output
        // so, and pageflat neither.
        cases->push_back({"colvex random " + args, Program::COLVEX, args, input, Output::FILE,
                          colvex_model(input, sp.in, sp.out) + SUB, SUB, 0, {}, {}});
    }
    for (int i = 0; i < 2; ++i) {
        std::string input = random_input(seed++, odd, i ? 100000 : 30000);
        cases->push_back({"Endrim random " + std::to_string(i), Program::ENDRIM, "", input, Output::FILE,
                          endrim_model(input) + SUB, "", 0, {}, {}});
    }
    for (int i = 0; i < 2; ++i) {
        std::string input = random_input(seed++, i ? odd : plain, i ? 30000 : 100000);
        cases->push_back({"pageflat random " + std::to_string(i), Program::PAGEFLAT, "", input, Output::FILE,
                          pageflat_model(input), "", 0, {}, {}});
    }
}

// Records are filled by position in KitCase's order; the last two lists are the files before and
// after the run. Some literals are split after a hex escape because the escape would otherwise
// take in the letters that follow: "\x1A" "after" keeps 'a' and 'f' out of it. The lone dash
// message holds a NUL, so its length, 16, is given explicitly; without it the string would stop at
// the NUL.
std::vector<KitCase> make_cases() {
    const Program C = Program::COLVEX, E = Program::ENDRIM, P = Program::PAGEFLAT;
    const Output F = Output::FILE, N = Output::NUL, K = Output::CON;
    return {
        // colvex
        {"colvex files", C, "-o 4 IN OUT", "", F, SUB, SUB, 0,
         {{"IN", "a\tb\r\n    x\r\n\x1A" "after"}}, {{"OUT", "a\t\tb\r\n\tx\r\n" + SUB}}},
        {"colvex standard streams", C, "-i 4 -o 8", "\t\tx  y\r\nabc\t", F, "\tx  y\r\nabc " + SUB, SUB, 0, {}, {}},
        {"colvex expands only", C, "-o 0", "a\tb\n", F, "a       b\r\n" + SUB, SUB, 0, {}, {}},
        {"colvex to the null device", C, "IN NUL", "", F, SUB, SUB, 0, {{"IN", "abc\r\n"}}, {}},
        {"colvex standard output on NUL", C, "", "x\n", N, "", SUB, 0, {}, {}},
        {"colvex standard output on CON", C, "", "x\ty\n", K, "", SUB, 0, {}, {}},
        {"colvex bad switch", C, "-x", "", F, SUB, "Bad switch: -x\r\n" + COLVEX_USAGE + SUB, 1, {}, {}},
        {"colvex lone dash", C, "-", "", F, SUB, std::string("Bad switch: -\0\r\n", 16) + COLVEX_USAGE + SUB, 1, {}, {}},
        {"colvex missing argument", C, "-o", "", F, SUB, "Missing switch argument: -o\r\n" + COLVEX_USAGE + SUB, 1, {}, {}},
        {"colvex missing input", C, "NOFILE OUT", "", F, SUB,
         "colvex:  could not open input file 'NOFILE'\r\n" + SUB, 1, {}, {}},
        {"colvex bad tab setting", C, "-i 21", "", F, SUB, "colvex:  invalid input file tab setting\r\n" + SUB, 1, {}, {}},
        {"colvex same file", C, "IN IN", "", F, SUB, "colvex:  input and output are the same file 'IN'\r\n" + SUB, 1,
         {{"IN", "keep\tme\r\n"}}, {{"IN", "keep\tme\r\n"}}},
        {"colvex 28 words", C, repeat("-o 4 ", 13) + "IN OUT", "", F, SUB, SUB, 0,
         {{"IN", "x\r\n"}}, {{"OUT", "x\r\n" + SUB}}},
        {"colvex 29 words", C, repeat("-o 4 ", 13) + "-- IN OUT", "", F, SUB, "Too many arguments\n" + SUB, 1,
         {{"IN", "x\r\n"}}, {}},
        {"colvex three operands", C, "IN OUT MORE", "", F, SUB, COLVEX_USAGE + SUB, 1,
         {{"IN", "x\r\n"}, {"OUT", "keep"}, {"MORE", "keep"}}, {{"OUT", "keep"}, {"MORE", "keep"}}},
        {"colvex option after a file", C, "IN -i 4", "", F, SUB, COLVEX_USAGE + SUB, 1, {{"IN", "x\r\n"}}, {{"IN", "x\r\n"}}},
        {"colvex long line", C, "", std::string(301, 'a') + "   \tb\r\n", F, std::string(301, 'a') + "\t\tb\r\n" + SUB,
         SUB, 0, {}, {}},
        {"colvex empty input to a file", C, "IN OUT", "", F, SUB, SUB, 0, {{"IN", ""}}, {{"OUT", SUB}}},
        {"colvex blocks", C, "-o 0", numbered_lines(40, 30), F, dos_text(numbered_lines(40, 30)) + SUB, SUB, 0, {}, {}},
        // Endrim
        {"Endrim trims", E, "", "abc   \r\nx \t \n  \r\n\ry\r \r\nend  ", F, "abc\r\nx \t\n\r\n\ry\r\nend\n" + SUB, "", 0, {}, {}},
        {"Endrim empty input", E, "", "", F, SUB, "", 0, {}, {}},
        {"Endrim long line", E, "any words", std::string(500, 'x') + std::string(300, ' ') + "\r\n", F,
         std::string(500, 'x') + "\r\n" + SUB, "", 0, {}, {}},
        {"Endrim end-of-file marker is data", E, "", "a\x1A \r\nb", F, "a\x1A\r\nb\n" + SUB, "", 0, {}, {}},
        {"Endrim on NUL", E, "", "abc  \n", N, "", "", 0, {}, {}},
        {"Endrim on CON", E, "", "abc  \n", K, "", "", 0, {}, {}},
        {"Endrim blocks", E, "", numbered_lines(30, 40), F, numbered_lines(30, 40) + SUB, "", 0, {}, {}},
        // pageflat
        {"pageflat pages", P, "", "one\r\n\x0Ctwo\r\n\x0C\r\nthree\x1A" "gone", F, "one\r\ntwo\r\n\r\nthree", "", 0, {}, {}},
        {"pageflat form feeds only", P, "", "\x0C\x0C", F, "", "", 0, {}, {}},
        {"pageflat a block of CRs", P, "", std::string(600, '\r') + "a", F, "a", "", 0, {}, {}},
        {"pageflat blocks", P, "", numbered_lines(20, 60), F, dos_text(numbered_lines(20, 60)), "", 0, {}, {}},
        {"pageflat on NUL", P, "", "a\x0C" "b\n", N, "", "", 0, {}, {}},
        {"pageflat on CON", P, "", "a\x0C" "b\n", K, "", "", 0, {}, {}},
        // Help and the version, asked for by the first word
        {"colvex --help", C, "--help", "", F, COLVEX_USAGE + SUB, SUB, 0, {}, {}},
        {"colvex --version", C, "--version -x", "", F, "colvex " KIT_VERSION "\r\n" + SUB, SUB, 0, {}, {}},
        {"colvex --helpx", C, "--helpx IN", "", F, "x\r\n" + SUB, SUB, 0, {{"IN", "x\r\n"}}, {}},
        {"Endrim --help", E, "--help", "a  \n", F, ENDRIM_HELP, "", 0, {}, {}},
        {"Endrim --version", E, "--version", "a  \n", F, "Endrim " KIT_VERSION "\r\n", "", 0, {}, {}},
        {"pageflat --help", P, "--help", "a\f\n", F, PAGEFLAT_HELP, "", 0, {}, {}},
        {"pageflat --version", P, "--version", "a\f\n", F, "pageflat " KIT_VERSION "\r\n", "", 0, {}, {}},
    };
}

}  // namespace

const std::vector<KitCase>& slash_cases() {
    static const std::vector<KitCase> cases = {
        {"colvex /?", Program::COLVEX, "/?", "", Output::FILE, COLVEX_USAGE + SUB, SUB, 0, {}, {}},
        {"Endrim /?", Program::ENDRIM, "/?", "a  \n", Output::FILE, ENDRIM_HELP, "", 0, {}, {}},
        {"pageflat /?", Program::PAGEFLAT, "/?", "a\f\n", Output::FILE, PAGEFLAT_HELP, "", 0, {}, {}},
    };
    return cases;
}

const std::vector<KitCase>& kit_cases() {
    // The lambda lets the vector be filled in two steps and still be const. Later calls return the
    // same vector, so references to its cases stay valid.
    static const std::vector<KitCase> cases = [] {
        std::vector<KitCase> all = make_cases();
        add_random_cases(&all);
        return all;
    }();
    return cases;
}

// Names that differ only in punctuation come out the same, and googletest refuses duplicate names
// within a suite, so case names must differ in their letters, digits or length. "colvex --help"
// becomes "colvex___help".
std::string case_test_name(const std::string& name) {
    std::string out;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char ch : name) out += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

// Only spaces separate words; tabs and quotes are ordinary characters. An empty tail gives no
// words.
std::vector<std::string> tail_words(const std::string& tail) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && tail[i] == ' ') ++i;
        size_t start = i;
        while (i < tail.size() && tail[i] != ' ') ++i;
        // After trailing spaces nothing is left and start equals i, so no empty word is added.
        if (i > start) out.push_back(tail.substr(start, i - start));
    }
    return out;
}

Launch case_launch(const KitCase& c, const std::string& folder, const std::string& program,
                   std::vector<std::string> leading) {
    for (auto& f : c.files) write_file(folder + "/" + f.first, f.second);
    // Written after the case's own files, so a case file with this same name would be overwritten.
    write_file(folder + "/" + CASE_INPUT, c.input);
    Launch how;
    how.program = program;
    how.arguments = std::move(leading);
    // Words stay separate so that a caller can still change one before launching, as the Linux
    // test does with NUL.
    for (const std::string& word : tail_words(c.arguments)) how.arguments.push_back(word);
    // The case's arguments name files without a folder, so the run has to start in this one.
    how.directory = folder;
    how.source = Source::FILE;
    how.input_path = folder + "/" + CASE_INPUT;
    how.sink = c.output == Output::FILE ? Sink::FILE : c.output == Output::NUL ? Sink::DEV_NULL : Sink::TERMINAL;
    how.output_path = folder + "/" + CASE_OUTPUT;
    return how;
}

void expect_case_outcome(const KitCase& c, const Outcome& o, const std::string& folder) {
    EXPECT_EQ(o.status, c.expected_status);
    EXPECT_EQ(o.error, c.expected_error);
    // For the null device and the console the output is not compared, so expected_output is left
    // empty in those cases.
    if (c.output == Output::FILE) {
        EXPECT_EQ(o.output, c.expected_output);
    }
    // Only files the case lists are read back, each compared whole, with its name added to a
    // failure.
    for (auto& f : c.expected) EXPECT_EQ(read_file(folder + "/" + f.first), f.second) << f.first;
}
