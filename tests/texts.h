// The texts that tests in several files expect, written once: the end-of-
// file marker, the programs' usage and help, and DOS's line ends.
#ifndef TESTS_TEXTS_H
#define TESTS_TEXTS_H

#include <string>

const std::string SUB = "\x1A";

// "ab\n" as DOS writes text: "ab\r\n".
inline std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline bool starts_with(const std::string& whole, const std::string& part) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// colvex's usage text as the program hands it to its stream, LF lines; on
// a handle each line ends CR LF (COLVEX_USAGE).
const std::string COLVEX_USAGE_TEXT =
    "\nUsage:  colvex  [-i n] [-o n] [ifile [ofile]]\n"
    "                -i n   input  tab spacing (default = 8)\n"
    "                -o n   output tab spacing (default = 8)\n"
    "                       if n = 0, no tabs in output\n"
    "                ifile  input  filename (default stdin)\n"
    "                ofile  output filename (default stdout)\n";
const std::string COLVEX_USAGE = dos_text(COLVEX_USAGE_TEXT);
const std::string ENDRIM_HELP = dos_text(
    "Usage:  Endrim < infile > outfile\n"
    "        strips the blanks and CRs that end each line\n");
const std::string PAGEFLAT_HELP = dos_text(
    "Usage:  pageflat < infile > outfile\n"
    "        copies the input without its form feeds\n");

#endif
