// colvex: re-spaces the tabs of a DOS text file.
#include <string.h>

#include "../common/run.h"
#include "../dos/dos.h"
#include "convert.h"
#include "pass.h"
#include "stream.h"

namespace {

const int ARGUMENT_SLOTS = 30;
const int16_t MOST_ARGUMENTS = 29;  // the empty argument 0 and 28 words
const char OPTIONS[] = "i:o:";
const char* const STANDARD_INPUT_NAME = "standard input";
const char* const STANDARD_OUTPUT_NAME = "standard output";

char* argument_vector[ARGUMENT_SLOTS];
char empty_argument[1];

// Option scanner state, for the whole run.
int16_t option_index;
int16_t option_position;
const char* option_argument;

uint8_t line_buffer[STAGING_SIZE];
uint8_t expansion_buffer[EXPANDED_SIZE];

// The next option letter, as getopt gives it: -1 past the options, '?' for
// a bad switch or a missing argument (said on standard error).
int16_t next_option(int16_t argc, char** argv, const char* options) {
    if (option_index == 0) {
        option_index = 1;
        option_position = 0;
    }
    if (option_index >= argc) return -1;
    const char* argument = argv[option_index];
    bool lone_dash = false;
    if (option_position == 0) {
        if (argument[0] != '-') return -1;
        if (argument[1] == '-') {
            ++option_index;
            return -1;
        }
        if (argument[1] == 0)
            lone_dash = true;
        else
            option_position = 1;
    }
    char c = argument[option_position++];
    if (argument[option_position] == 0) {
        ++option_index;
        option_position = 0;
    }
    const char* letter = nullptr;
    if (c != ':') letter = static_cast<const char*>(memchr(options, c, strlen(options)));
    if (!letter) {
        write_message(standard_error, "Bad switch: -%c\n", nullptr, lone_dash ? 0 : static_cast<uint8_t>(c));
        return '?';
    }
    if (letter[1] == ':') {
        if (option_position != 0) {
            option_argument = argument + option_position;
            ++option_index;
            option_position = 0;
        } else if (option_index < argc) {
            option_argument = argv[option_index++];
        } else {
            write_message(standard_error, "Missing switch argument: -%c\n", nullptr, static_cast<uint8_t>(c));
            return '?';
        }
    }
    return c;
}

// "%d": the setting keeps its value when the text holds no number.
void scan_decimal(const char* text, int16_t* setting) {
    while (*text == ' ' || *text == '\t' || *text == '\n') ++text;
    int taken = 0;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
        ++taken;
    }
    uint16_t value = 0;
    while (taken < 32 && *text >= '0' && *text <= '9') {
        value = static_cast<uint16_t>(value * 10 + (*text - '0'));
        ++text;
        ++taken;
    }
    if (taken == 0) return;
    if (negative) value = static_cast<uint16_t>(0 - value);
    *setting = static_cast<int16_t>(value);
}

// The usage text, for help on standard output and for a slip on standard
// error.
void write_usage(Stream* s) {
    write_text("\nUsage:  colvex  [-i n] [-o n] [ifile [ofile]]\n", s);
    write_text("                -i n   input  tab spacing (default = 8)\n", s);
    write_text("                -o n   output tab spacing (default = 8)\n", s);
    write_text("                       if n = 0, no tabs in output\n", s);
    write_text("                ifile  input  filename (default stdin)\n", s);
    write_text("                ofile  output filename (default stdout)\n", s);
}

// A slip on the command line: the usage text, status 1.
[[noreturn]] void print_usage() {
    write_usage(standard_error);
    exit_program(1);
}

// The end of a run that has not failed: a standard output it lost is told
// before standard error gets its end-of-file marker.
[[noreturn]] void end_run() {
    int16_t status = 0;
    if (!kit::output_kept(close_standard(standard_output))) {
        write_message(standard_error, "colvex:  could not write '%s'\n", STANDARD_OUTPUT_NAME);
        status = 1;
    }
    exit_program(status);
}

// A first word asked for help or the version: the answer goes to standard
// output, status 0.
void answer_help_or_version(const char* word) {
    kit::Asked asked = kit::asked(word);
    if (asked == kit::ASKED_VERSION) write_text("colvex " KIT_VERSION "\n", standard_output);
    if (asked == kit::ASKED_HELP) write_usage(standard_output);
    if (asked != kit::ASKED_NOTHING) end_run();
}

// A failure told, then the end of the run with status 1.
[[noreturn]] void fail_with(const char* format, const char* text = nullptr) {
    write_message(standard_error, format, text);
    exit_program(1);
}

// -i and -o: a spacing outside its range ends the run.
void set_input_spacing() {
    scan_decimal(option_argument, &input_tab_spacing);
    if (input_tab_spacing < 1 || input_tab_spacing > 20) fail_with("colvex:  invalid input file tab setting\n");
}

void set_output_spacing() {
    scan_decimal(option_argument, &output_tab_spacing);
    if (output_tab_spacing < 0 || output_tab_spacing > 20) fail_with("colvex:  invalid output file tab setting\n");
}

struct OptionAction {
    int16_t code;
    void (*action)();
};

const OptionAction option_table[] = {
    {'?', print_usage},
    {'i', set_input_spacing},
    {'o', set_output_spacing},
};

// A stream the refusal must not write on, not even its end-of-file marker:
// closed, and failed for a writer without a buffer, which would not look.
void shut(Stream* s) { s->flags = FAILED; }

// The guard's refusal, at the start of a run or at the input's open,
// before any message or marker can be written.
void refuse(const dos::Guard& guard) {
    if (guard.verdict == dos::CLEAR) return;
    shut(standard_output);
    if (guard.verdict == dos::REFUSE_SILENTLY) {
        shut(standard_error);
        exit_program(1);
    }
    fail_with("colvex:  '%s' is also standard output\n", guard.word ? guard.word : STANDARD_INPUT_NAME);
}

// Creating the output would empty it before it was read.
void check_files(Stream* input, const char* input_name, const char* output_name) {
    if (output_name && dos::yes(dos::same_file(input->handle, output_name)))
        fail_with("colvex:  input and output are the same file '%s'\n", input_name);
}

// A converted piece out; a failed write ends the run.
void write_piece(const uint8_t* text, int16_t length, Stream* output, const char* output_name) {
    write_bytes(text, length, output);
    if (output->flags & FAILED) fail_with("colvex:  could not write '%s'\n", output_name);
}

// The options, the files, then the conversion piece by piece and the end.
int16_t colvex_main(int16_t argc, char** argv) {
    if (argc > 1) answer_help_or_version(argv[1]);
    int16_t c;
    while ((c = next_option(argc, argv, OPTIONS)) != -1) {
        for (const OptionAction& entry : option_table)
            if (entry.code == c) entry.action();
    }

    // More than two operands is a slip (a wildcard that matched more files,
    // an option after a file name): refuse it before any file is touched.
    if (argc - option_index > 2) print_usage();

    Stream* input = standard_input;
    Stream* output = standard_output;
    const char* input_name = STANDARD_INPUT_NAME;
    const char* output_name = STANDARD_OUTPUT_NAME;
    if (option_index < argc) {
        input_name = argv[option_index++];
        uint16_t error;
        input = open_stream(input_name, "r", &error);
        if (!input) {
            refuse(dos::guard_failed_open(error, input_name));
            fail_with("colvex:  could not open input file '%s'\n", input_name);
        }
    }
    bool named_output = option_index < argc;
    if (named_output) output_name = argv[option_index];
    check_files(input, input_name, named_output ? output_name : nullptr);
    if (named_output) {
        output = open_stream(output_name, "w");
        if (!output) fail_with("colvex:  could not open '%s'\n", output_name);
    }

    LineState line;
    start_line(&line);
    for (;;) {
        int16_t length = 0;
        if (!read_piece(line_buffer, input, output, &line, &length)) {
            if (output->flags & FAILED) fail_with("colvex:  could not write '%s'\n", output_name);
            break;
        }
        bool ends_line = line_buffer[length - 1] == '\n';
        int16_t expanded = expand_tabs(expansion_buffer, line_buffer, &line);
        if (output_tab_spacing > 0) {
            int16_t written = compress_blanks(line_buffer, expansion_buffer, &line, ends_line);
            write_piece(line_buffer, written, output, output_name);
        } else {
            write_piece(expansion_buffer, expanded, output, output_name);
        }
        if (ends_line)
            start_line(&line);
        else
            advance_line(&line, expanded);
    }
    if (output_tab_spacing > 0) {
        // A last line cut short by the end of input, or by a failed read,
        // settles its pending run: what was read is written.
        int16_t written = compress_blanks(line_buffer, reinterpret_cast<const uint8_t*>(""), &line, true);
        write_piece(line_buffer, written, output, output_name);
    }
    if (input->flags & FAILED) fail_with("colvex:  could not read '%s'\n", input_name);
    // Standard output, as the output, is closed by the end of the run.
    if (output != standard_output && close_stream(output) < 0)
        fail_with("colvex:  could not write '%s'\n", output_name);
    end_run();
}

// Blanks and tabs part the words. A stretch in double quotes belongs to
// one word, the quotes removed, by the C runtime's rules of Windows command
// lines: backslashes count only before a quote, 2n of them give n and the
// quote opens or closes, 2n + 1 give n and a literal quote; inside a stretch
// two quotes give one and the stretch goes on. The words are laid out again
// in place, each ended by a NUL; returns how many there are. Counts are as
// wide as the tail: one from Linux may hold far more than 16 bits count.
uint32_t split_words(char* p) {
    char* out = p;
    uint32_t count = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == 0) return count;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            uint32_t backslashes = 0;
            while (p[backslashes] == '\\') ++backslashes;
            if (p[backslashes] != '"') {
                if (backslashes == 0) backslashes = 1;
                memmove(out, p, backslashes);
                out += backslashes;
                p += backslashes;
                continue;
            }
            memset(out, '\\', backslashes / 2);
            out += backslashes / 2;
            p += backslashes + 1;
            if (backslashes % 2) {
                *out++ = '"';
            } else if (quoted && *p == '"') {
                *out++ = '"';
                ++p;
            } else {
                quoted = !quoted;
            }
        }
        if (*p) ++p;  // past the blank that ended the word, before its NUL
        *out++ = 0;
        ++count;
    }
}

// The command tail as words, the guard over them, then the run.
void split_command_tail() {
    uint32_t length;
    char* text = dos::command_tail(&length);
    text[length] = 0;
    uint32_t words = split_words(text);
    // The first thing a run does: the guard over every word of the tail.
    refuse(dos::guard_standard_handles(text, words));
    if (words >= static_cast<uint32_t>(MOST_ARGUMENTS)) {
        dos::write_handle(2, "Too many arguments\n", 19);
        exit_program(1);
    }
    int16_t count = 1;
    argument_vector[0] = empty_argument;
    for (char* p = text; static_cast<uint32_t>(count) <= words; p += strlen(p) + 1) argument_vector[count++] = p;
    argument_vector[count] = nullptr;
    exit_program(colvex_main(count, argument_vector));
}

}  // namespace

// Told before any storage is cleared: nothing here may use it, the
// backend's included.
void program_low_memory() { dos::write_and_exit(2, "colvex:  not enough memory\r\n", 28, 1); }

// The settings at their defaults, the streams set up, then the run.
void program_start() {
    init_streams();
    input_tab_spacing = 8;
    output_tab_spacing = 8;
    option_index = 0;
    option_position = 0;
    option_argument = nullptr;
    split_command_tail();
}
