// Endrim over the fake DOS. The input chooses the standard handles, how
// reads arrive, one fault, the memory, the DOS version and the text; the
// plain model and Endrim's rules judge the run.
#include <string>

#include "../models.h"
#include "fuzz_input.h"
#include "../texts.h"

using fake::state;

namespace {

const std::string WRITE_FAILED = "Endrim:can't write STDOUT.\r\n";
const std::string READ_FAILED = "Endrim:can't read STDIN.\r\n";
const std::string ONE_FILE = "Endrim:STDIN and STDOUT are one file.\r\n";
const size_t HEADER = 12;

std::string shown_on_console() {
    std::string shown;
    for (const fake::Request& r : state.requests)
        if (r.service == fake::PUT_CHAR) shown += r.bytes;
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size, HEADER);
    fake::reset();
    std::string text = in.text();

    const Filter f = choose_filter_handles(in, text);
    const Kind input = f.input;
    choose_fault(in);
    uint8_t memory = in.byte();
    if (memory < 64) state.memory_end = static_cast<uint16_t>(state.segment + 0x100 + memory);
    static const uint16_t VERSIONS[] = {0x0005, 0x0002, 0x0001, 0x1E03};
    state.version = VERSIONS[in.pick(4)];
    // A long stretch of blanks or CRs somewhere, so that held runs pass
    // 4096 bytes and their limit.
    uint8_t padding = in.byte();
    uint16_t where = in.word();
    if (padding % 16) {
        size_t at = text.empty() ? 0 : where % (text.size() + 1);
        text.insert(at, std::string((padding % 16) * 700u, padding & 16 ? '\r' : ' '));
        state.handles[0].input = text;
        if (input == Kind::FILE) state.files["f"] = text;
        in.note(std::to_string((padding % 16) * 700u) + (padding & 16 ? " CRs" : " blanks") + " put in at " +
                std::to_string(at));
    }
    in.note("memory to paragraph " + std::to_string(state.memory_end - state.segment) + " of the data segment, version " +
            std::to_string(state.version & 0xFF) + "." + std::to_string(state.version >> 8));
    in.note("text: " + shown(text));

    int status = fake::run();
    const std::string out = fake::written(1), err = fake::written(2);
    const std::string model = endrim_model(text) + SUB;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            oracle_failed(in, what + "\n  status " + std::to_string(status) + "\n  output " + shown(out) +
                                  "\n  error " + shown(err) + "\n  model " + shown(model));
    };
    // The guard first, then the memory check, then the version (a failed
    // 30h answers as DOS 1).
    if (file_rules(f, text, status, err, ONE_FILE, expect)) return 0;
    uint32_t top = (state.memory_end - state.segment - 1u) * 16u;
    bool enough_memory = top >= 0x0A12 && top >= state.free_offset + 0x300u;
    bool old_dos = (state.version & 0xFF) < 2 || state.fail_at == 1;
    if (!enough_memory) {
        expect(status == 1 && shown_on_console() == "not enough memory\r\n" && !any_request(fake::READ),
               "too little memory is told before anything is read");
        return 0;
    }
    if (old_dos) {
        expect(shown_on_console() == "wrong DOS version\r\n" && !any_request(fake::READ),
               "an old DOS is told before anything is read");
        return 0;
    }
    if (status == 0) {
        expect(err.empty() && out == model, "a run that ends well writes the model's output");
    } else if (status == 1 && message_is(err, WRITE_FAILED) && !message_is(err, READ_FAILED)) {
        // What is there is the right output up to the failure, but for the
        // LF tried after the failed line and the marker.
        std::string body = out;
        if (!body.empty() && body.back() == '\x1A') body.pop_back();
        if (!starts_with(model, body) && !body.empty() && body.back() == '\n') body.pop_back();
        expect((failed_at_close() && out == model) || (starts_with(model, body) && out != model),
               "a failed write leaves a clean prefix, a failed close the whole output");
    } else if (status == 1 && message_is(err, READ_FAILED) && !message_is(err, WRITE_FAILED)) {
        // Every byte read is written: whole lines trimmed, the last one as it was, to its NUL.
        std::string read = bytes_read(0);
        size_t lf = read.rfind('\n');
        std::string whole = lf == std::string::npos ? "" : read.substr(0, lf + 1);
        std::string rest = read.substr(whole.size());
        expect(out == endrim_model(whole) + rest.substr(0, rest.find('\0')) + SUB, "a failed read writes what was read");
    } else if (!(status == 1 && fault_on_messages())) {
        expect(false, "an outcome Endrim never has");
    }
    return 0;
}
