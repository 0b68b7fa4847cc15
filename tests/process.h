// Runs a built program the way a shell would, with its standard handles on
// files, pipes, devices or a pseudo-terminal.
#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

enum class Sink { PIPE, FILE, DEV_NULL, DEV_FULL, TERMINAL };
enum class Source { PIPE, FILE, DEV_NULL };

struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    std::string input;
    Source source = Source::PIPE;
    Sink sink = Sink::PIPE;
    std::string output_path;         // for Sink::FILE; made in a scratch folder if empty
    std::string input_path;          // for Source::FILE; made from input if empty
    long file_size_limit = -1;       // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::vector<std::string> environment;  // empty: the test's own
    std::string directory;           // where it runs; the scratch folder if empty
};

struct Outcome {
    int status = -1;       // exit status, or -1 if it died of a signal
    int signal = 0;
    std::string output;    // standard output (pipe, file or terminal)
    std::string error;     // standard error
};

// A fresh scratch folder for one test, removed at exit.
std::string scratch_folder();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A shell command line's exit status (-1 if a signal ended it), run where
// the test runs or in `folder`.
int shell(const std::string& command);
int shell(const std::string& folder, const std::string& command);

Outcome launch(const Launch& how);
// A filter run on bytes: standard input from `source`, output to `sink`.
Outcome run_filter(const std::string& program, const std::string& input, Source source = Source::PIPE,
                   Sink sink = Sink::PIPE, std::vector<std::string> arguments = {});

#endif
