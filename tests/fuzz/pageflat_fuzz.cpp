// pageflat over the fake DOS. The input chooses the standard handles, how
// reads arrive, one fault, the memory, the DOS version, the environment and
// path sizes, and the text; the plain model and pageflat's rules judge the run.
#include <string>

#include "../models.h"
#include "fuzz_input.h"

using fake::state;

namespace {

const std::string ABNORMAL = "Abnormal program termination\r\n";
const std::string WRITE_FAILED = "pageflat: can't write STDOUT.\r\n";
const std::string READ_FAILED = "pageflat: can't read STDIN.\r\n";
const std::string ONE_FILE = "pageflat: STDIN and STDOUT are one file.\r\n";
const size_t HEADER = 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size, HEADER);
    fake::reset();
    const std::string text = in.text();

    const Filter f = choose_filter_handles(in, text);
    choose_fault(in);

    uint8_t memory = in.byte();
    if (memory < 64) state.memory_end = static_cast<uint16_t>(state.segment + 0x1000 - 32 + memory);
    static const uint16_t VERSIONS[] = {0x0005, 0x0002, 0x1E03, 0x0003, 0x0006};
    state.version = VERSIONS[in.pick(5)];
    uint16_t environment = static_cast<uint16_t>(in.word() % 40000);
    state.environment = environment >= 3 ? "X=" + std::string(environment - 3, 'v') + std::string(2, '\0')
                                         : std::string(1, '\0');
    size_t path = in.byte();
    // A heap that the environment nearly fills leaves no room for a block.
    uint8_t heap = in.byte();
    if (heap < 32) state.stack_pointer = static_cast<uint16_t>(state.free_offset + 256 + (environment + 1) + heap * 64);
    state.program_path = std::string(path, 'P');
    in.note("memory to paragraph " + std::to_string(state.memory_end - state.segment) + " of the data segment, version " +
            std::to_string(state.version & 0xFF) + "." + std::to_string(state.version >> 8) + ", environment of " +
            std::to_string(environment) + " bytes, path of " + std::to_string(path) + ", stack at " +
            std::to_string(state.stack_pointer));
    in.note("text: " + shown(text));

    int status = fake::run();
    const std::string out = fake::written(1), err = fake::written(2);
    const std::string model = pageflat_model(text);
    // A failed 30h answers as DOS 1 would.
    unsigned major = state.fail_at == 1 ? 0 : (state.version & 0xFF);
    // The environment's copy and its table of pointers must fit the heap,
    // which ends 256 bytes below the stack.
    auto round16 = [](uint32_t n) { return (n + 15) & ~15u; };
    uint32_t strings = environment >= 3 ? 1 : 0;
    uint32_t need = round16(environment >= 3 ? environment + 1u : 1u) + round16((strings + 1) * sizeof(char*));
    uint32_t room = state.stack_pointer > 256 + state.free_offset ? state.stack_pointer - 256u - state.free_offset : 0;
    bool start_fails = state.memory_end - state.segment <= 0x1000 || environment >= 32767 || need > room ||
                       (major >= 3 && path > 125);
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            oracle_failed(in, what + "\n  status " + std::to_string(status) + "\n  output " + shown(out) +
                                  "\n  error " + shown(err) + "\n  model " + shown(model));
    };
    // The guard comes first, before the start-up could write.
    if (file_rules(f, text, status, err, ONE_FILE, expect)) return 0;
    if (start_fails) {
        expect(status == 3 && message_is(err, ABNORMAL), "a start-up that must fail");
        expect(!any_request(fake::READ), "nothing read before the start-up fails");
        return 0;
    }
    if (status == 0) {
        expect(err.empty() && out == model, "a run that ends well writes the model's output");
    } else if (status == 1 && message_is(err, WRITE_FAILED) && !message_is(err, READ_FAILED)) {
        expect((failed_at_close() && out == model) || (starts_with(model, out) && out.size() < model.size()),
               "a failed write leaves a clean prefix, a failed close the whole output");
        // Nothing goes to handle 1 after a write that failed once (a full
        // disk takes nothing more anyway).
        bool failed = false;
        for (const fake::Request& r : state.requests) {
            if (r.service != fake::WRITE || r.handle != 1) continue;
            expect(!failed, "no write after the failed one");
            failed = failed || r.failed;
        }
    } else if (status == 1 && message_is(err, READ_FAILED) && !message_is(err, WRITE_FAILED)) {
        expect(out == pageflat_model(bytes_read(0)), "a failed read writes what was read");
    } else if (!(status == 1 && fault_on_messages())) {
        expect(false, "an outcome pageflat never has");
    }
    return 0;
}
