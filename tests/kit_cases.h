// Whole runs of the three programs, each a case that the Linux binaries and
// the DOS programs under DOSBox must both pass byte for byte.
#ifndef TESTS_KIT_CASES_H
#define TESTS_KIT_CASES_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "texts.h"

enum class Program { COLVEX, ENDRIM, PAGEFLAT };
// Where standard output goes: a file (compared), the null device, the console.
enum class Output { FILE, NUL, CON };

struct KitCase {
    std::string name;
    Program program;
    std::string arguments;  // the command tail; short enough for DOS's 127 bytes
    std::string input;      // standard input, from a file
    Output output;
    std::string expected_output;  // with Output::FILE
    std::string expected_error;   // standard error, on a file
    int expected_status;
    std::vector<std::pair<std::string, std::string>> files;     // there before the run
    std::vector<std::pair<std::string, std::string>> expected;  // there after it
};

const std::vector<KitCase>& kit_cases();
// Cases only where switches start with '/' (DOS, Windows): "/?" is help.
const std::vector<KitCase>& slash_cases();
struct Launch;
struct Outcome;
// The launch of a case in `folder`, its files already there: `program`
// with `leading` words before the case's own, standard input from the
// case's input file, standard output where the case says.
Launch case_launch(const KitCase& c, const std::string& folder, const std::string& program,
                   std::vector<std::string> leading = {});
// The run's status, standard error, output and files are the case's.
void expect_case_outcome(const KitCase& c, const Outcome& o, const std::string& folder);
// The words of a command tail, as the programs split it.
std::vector<std::string> tail_words(const std::string& tail);

// A case's name as a test's name: letters and digits, '_' for the rest.
std::string case_test_name(const std::string& name);
// Test names say which case; the bytes of the record say nothing.
inline void PrintTo(const KitCase& c, std::ostream* out) { *out << c.name; }

// Names of the files each case runs with, in its own folder.
const char* const CASE_INPUT = "IN.BIN";
const char* const CASE_OUTPUT = "OUT.BIN";
const char* const CASE_ERROR = "ERR.BIN";

#endif
