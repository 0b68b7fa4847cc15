// colvex over the fake DOS. The input chooses the command tail (options,
// numbers near the 16-bit wrap, "--", a lone "-", up to 31 words, the names
// of files the fake holds, a name given twice), what the standard handles
// are and where files stand, how reads arrive, one fault, the memory and the
// text. The plain model and colvex's rules judge the run: the output is the
// model's, or after a fault a clean prefix with the right message and
// status; no file the run reads is changed; nothing is created before the
// checks that can refuse the run.
#include <regex>
#include <string>

#include "../../colvex/convert.h"
#include "../models.h"
#include "fuzz_input.h"
#include "../texts.h"

using fake::state;

namespace {

const size_t HEADER = 48;
const int MOST_WORDS = 31;

const char* const WORDS[] = {
    "-i",  "-o",  "-i4", "-o0", "-o8", "-i20", "-o21", "8",     "4",     "0",      "1",      "20",  "21",
    "-3",  "-",   "--",  "--x", "-x",  "-?",   "-:",   "x",     "8x",    "010",    "+5",     "-i1", "65544",
    "32768", "65535", "-32768", "131080", "in", "in", "out", "old", "nofile", "-o3", "-I", "-i0", "3",
};
const unsigned WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

// Where a standard output or error stands.
enum class Place { CONSOLE, FILE, PIPE, NUL, ON_IN, ON_OUT };
const char* place_name(Place p) {
    switch (p) {
    case Place::CONSOLE: return "the console";
    case Place::FILE: return "a file of its own";
    case Place::PIPE: return "a pipe";
    case Place::NUL: return "NUL";
    case Place::ON_IN: return "the file 'in'";
    default: return "the file 'out'";
    }
}

void place(fake::Handle& h, Place p, const std::string& own) {
    set_kind(h, p == Place::CONSOLE ? Kind::CONSOLE : p == Place::PIPE ? Kind::PIPE : p == Place::NUL ? Kind::NUL : Kind::FILE);
    if (p == Place::FILE) h.file = own;
    if (p == Place::ON_IN) h.file = "in";
    if (p == Place::ON_OUT) h.file = "out";
}

bool a_device(Place p) { return p == Place::CONSOLE || p == Place::NUL; }

std::string request_name(uint16_t service) {
    for (const fake::Request& r : state.requests)
        if (r.service == service) return r.bytes;
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size, HEADER);
    fake::reset();
    std::string text = in.text();
    // A NUL cuts the rest of its 299-byte piece, which the model leaves out.
    for (char& c : text)
        if (c == '\0') c = '@';

    int words = in.pick(MOST_WORDS + 1);
    std::string tail;
    for (int w = 0; w < MOST_WORDS; ++w) {
        unsigned pick = in.pick(WORD_COUNT);
        if (w < words) tail += std::string(w ? " " : "") + WORDS[pick];
    }
    state.command_tail = tail;
    in.note("command tail: '" + tail + "'");

    const std::string old_out = "old\r\n";
    state.files["in"] = text;
    state.files["out"] = old_out;
    state.files["old"] = "x\ty  \r\n";
    Kind input = static_cast<Kind>(in.pick(3));
    bool on_in = in.pick(2);
    bool stdin_on_in = input == Kind::FILE && on_in;
    set_kind(state.handles[0], input);
    state.handles[0].input = stdin_on_in ? text : text + "\t  z\r\n";
    state.handles[0].by_line = input == Kind::CONSOLE;
    if (stdin_on_in) state.handles[0].file = "in";
    Place output = static_cast<Place>(in.pick(6)), error = static_cast<Place>(in.pick(6));
    place(state.handles[1], output, "stdout.txt");
    place(state.handles[2], error, "stderr.txt");
    state.handles[0].position = in.word();
    state.handles[1].position = in.word();
    state.handles[0].chunk = in.byte();
    uint8_t files_chunked = in.byte(), file_chunk = in.byte();
    state.file_chunk = files_chunked % 4 == 0 ? file_chunk : 0;
    in.note(std::string("standard input ") + (stdin_on_in ? "the file 'in'" : kind_name(input)) + " at " +
            std::to_string(state.handles[0].position) + ", standard output " + place_name(output) + " at " +
            std::to_string(state.handles[1].position) + ", standard error " + place_name(error));
    in.note("reads of at most " + std::to_string(state.handles[0].chunk) + " bytes on standard input, " +
            std::to_string(state.file_chunk) + " from files (0: as asked)");
    choose_fault(in);
    uint8_t memory = in.byte();
    if (memory < 48) state.memory_end = static_cast<uint16_t>(state.segment + 0x100 + memory * 8);
    in.note("memory to paragraph " + std::to_string(state.memory_end - state.segment) + " of the data segment");
    in.note("text: " + shown(text));

    // What the files held before the run, and which of them it may read.
    const std::map<std::string, std::string> before = state.files;
    int status = fake::run();
    std::string err = fake::written(2);
    if (!a_device(error) && !err.empty() && err.back() == '\x1A') err.pop_back();
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            oracle_failed(in, what + "\n  status " + std::to_string(status) + "\n  standard output " +
                                  shown(fake::written(1)) + "\n  standard error " + shown(fake::written(2)));
    };
    expect(status == 0 || status == 1, "the status is 0 or 1");

    // No file that the run read is changed.
    std::string opened = request_name(fake::OPEN);
    bool read_named = any_request(fake::OPEN) && !opened.empty();
    // The input counts as read once the command line was taken, whether a
    // check then refused the run or not.
    static const std::regex COMMAND_LINE("Usage:|Bad switch|Missing switch|invalid|Too many|could not open input|"
                                         "is also standard output");
    // A fault on handle 2, or a full disk under it, can cut a message short.
    bool messages_unsure = fault_on_messages() || (state.disk_room >= 0 && !a_device(error));
    bool taken = !messages_unsure && !std::regex_search(err, COMMAND_LINE);
    for (const auto& f : before) {
        bool was_read = read_named ? f.first == opened && (taken || any_request(fake::READ, 5))
                                   : stdin_on_in && f.first == "in" && (taken || any_request(fake::READ, 0));
        if (was_read) expect(state.files[f.first] == f.second, "the file '" + f.first + "' was read and then written");
    }

    static const std::regex REFUSED(
        "(Too many arguments\n|(Bad switch: -.|Missing switch argument: -.)\r\n\r\nUsage:[^]*|"
        "\r\nUsage:[^]*|colvex:  (invalid (input|output) file tab setting|could not open input file '[^']*'|"
        "input and output are the same file '[^']*'|'[^']*' is also standard output)\r\n)");
    static const std::regex LOST("colvex:  could not (read|write) '[^']*'\r\n");
    static const std::regex UNCREATED("colvex:  could not open '[^']*'\r\n");
    bool refused = std::regex_match(err, REFUSED);
    // Standard error on the input file is shut by the refusal; a fault on
    // handle 2 leaves nothing to read there either.
    bool lost_message = messages_unsure && !refused && !std::regex_match(err, LOST) && !std::regex_match(err, UNCREATED);
    bool silent = status == 1 && (err.empty() || lost_message);
    // Where standard error is the input file, the refusal shuts it.
    std::string input_file = read_named ? opened : stdin_on_in ? "in" : "";
    std::string error_file = error == Place::ON_IN ? "in" : error == Place::ON_OUT ? "out" : "";
    if (status == 1 && (refused || (silent && !input_file.empty() && error_file == input_file))) {
        // Refused by the checks that come first: nothing was created.
        expect(!any_request(fake::CREATE), "a refused run creates nothing");
        expect(state.files["out"] == old_out || output == Place::ON_OUT || error == Place::ON_OUT,
               "a refused run leaves the output file as it was");
        return 0;
    }
    if (silent || (status == 1 && std::regex_match(err, UNCREATED))) return 0;

    // The run got past its checks: spacings in range, and the model decides.
    int i = input_tab_spacing, o = output_tab_spacing;
    expect(i >= 1 && i <= 20 && o >= 0 && o <= 20, "the spacings are in range");
    std::string created = request_name(fake::CREATE);
    bool named_output = any_request(fake::CREATE);
    std::string source = read_named ? before.at(opened) : state.handles[0].input;
    std::string result = named_output ? state.files[created] : fake::written(1);
    if (named_output && created == "out" && (output == Place::ON_OUT || error == Place::ON_OUT)) return 0;
    bool marked = named_output || !a_device(output);
    // A failed device test counts as a device: no marker then.
    uint16_t failed_service = state.fail_at > 0 && static_cast<size_t>(state.fail_at) <= state.requests.size()
                                  ? state.requests[state.fail_at - 1].service
                                  : 0;
    bool marker_optional = failed_service == fake::DEVICE_INFO;
    std::string model = colvex_model(source, i, o) + (marked ? SUB : "");
    auto same_but_marker = [&](const std::string& got, const std::string& wanted) {
        return got == wanted || (marker_optional && marked && got + SUB == wanted);
    };
    if (status == 0) {
        expect(same_but_marker(result, model), "a run that ends well writes the model's output\n  model " + shown(model));
        return 0;
    }
    expect(std::regex_match(err, LOST), "the message of a lost byte");
    if (err.find("could not read") != std::string::npos) {
        std::string wanted = colvex_model(bytes_read(read_named ? 5 : 0), i, o) + (marked ? SUB : "");
        expect(same_but_marker(result, wanted), "a failed read writes what was read\n  wanted " + shown(wanted));
    } else if (failed_service == fake::CLOSE) {
        // The error surfaced at close, after every byte went out.
        expect(same_but_marker(result, model), "a failed close follows the whole output\n  model " + shown(model));
    } else {
        std::string bare = model.substr(0, model.size() - (marked ? 1 : 0));
        // A named output may be whole, marker and all, where the byte lost
        // was standard output's own marker at the end of the run.
        bool lost_elsewhere = named_output && err.find("'standard output'") != std::string::npos;
        expect(starts_with(bare, result) || (lost_elsewhere && result == model),
               "a failed write leaves a clean prefix\n  model " + shown(model) + "\n  output " + shown(result));
    }
    return 0;
}
