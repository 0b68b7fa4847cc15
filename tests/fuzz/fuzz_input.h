// What a fuzz input chooses: a fixed header of choices, then the text. A
// short input reads as zeros for the choices it lacks, so that any byte
// string is a case. The choices are kept in words, for the report of a
// failure.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H
#define TESTS_FUZZ_FUZZ_INPUT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "../../dos/fake.h"
#include "../texts.h"

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size, size_t header) : data_(data), size_(size), header_(header) {}

    // The next choice byte of the header.
    uint8_t byte() { return at_ < header_ && at_ < size_ ? data_[at_++] : (at_++, 0); }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    // One of n, chosen by the next byte.
    unsigned pick(unsigned n) { return byte() % n; }

    std::string text() const { return size_ > header_ ? std::string(reinterpret_cast<const char*>(data_ + header_), size_ - header_) : ""; }

    void note(const std::string& words) { chosen_ += "  " + words + "\n"; }
    const std::string& chosen() const { return chosen_; }

private:
    const uint8_t* data_;
    size_t size_, header_, at_ = 0;
    std::string chosen_;
};

inline std::string shown(const std::string& bytes, size_t most = 160) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (bytes.size() > most) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// An oracle failure: what the input chose and what went wrong, then abort,
// which libFuzzer reports as a crash and keeps the input of.
[[noreturn]] inline void oracle_failed(const FuzzInput& in, const std::string& what) {
    fprintf(stderr, "\nORACLE FAILED: %s\nThe input chose:\n%s", what.c_str(), in.chosen().c_str());
    abort();
}

// The kinds a standard handle can be: a console, a file, a pipe, the null device.
enum class Kind { CONSOLE, FILE, PIPE, NUL };

inline const char* kind_name(Kind k) {
    return k == Kind::CONSOLE ? "the console" : k == Kind::FILE ? "a file" : k == Kind::PIPE ? "a pipe" : "NUL";
}

inline void set_kind(fake::Handle& h, Kind k) {
    h.device = k == Kind::CONSOLE ? fake::DEVICE_CONSOLE : k == Kind::NUL ? fake::DEVICE_NUL : fake::DEVICE_FILE;
    h.seekable = k == Kind::FILE;
}

inline bool is_device(Kind k) { return k == Kind::CONSOLE || k == Kind::NUL; }

// The standard handles of a filter (Endrim, pageflat): standard input a
// console, a file "f" holding the text, or a pipe; standard output a
// console, a file, a pipe, NUL, or that same file "f"; messages on the
// console, which a full disk does not stop.
struct Filter {
    Kind input, output;
    bool one_file;
};

inline Filter choose_filter_handles(FuzzInput& in, const std::string& text) {
    fake::State& state = fake::state;
    Filter f;
    f.input = static_cast<Kind>(in.pick(3));
    set_kind(state.handles[0], f.input);
    state.handles[0].input = text;
    state.handles[0].by_line = f.input == Kind::CONSOLE;
    if (f.input == Kind::FILE) {
        state.handles[0].file = "f";
        state.files["f"] = text;
    }
    unsigned out_choice = in.pick(5);
    f.one_file = out_choice == 4 && f.input == Kind::FILE;
    f.output = out_choice == 4 ? Kind::FILE : static_cast<Kind>(out_choice);
    set_kind(state.handles[1], f.output);
    if (f.one_file) state.handles[1].file = "f";
    state.handles[0].chunk = in.byte();
    set_kind(state.handles[2], Kind::CONSOLE);
    in.note(std::string("standard input ") + kind_name(f.input) + ", standard output " +
            (f.one_file ? "the same file" : kind_name(f.output)) + ", reads of at most " +
            std::to_string(state.handles[0].chunk) + " bytes (0: as asked)");
    return f;
}

// The rules a filter keeps about files once it starts: one file as input
// and output is refused with `one_file`, before anything is read, and the
// file is left as it was; an input file is never written. True when the
// run was that refusal.
template <typename Expect>
bool file_rules(const Filter& f, const std::string& text, int status, const std::string& err,
                const std::string& one_file, Expect expect);

// The bytes that successful reads on `handle` delivered, in order.
inline std::string bytes_read(uint16_t handle) {
    std::string out;
    for (const fake::Request& r : fake::state.requests)
        if (r.service == fake::READ && r.handle == handle && !r.failed) out += r.bytes;
    return out;
}

// Whether the one fault of the run was a close: an error that surfaced
// after every byte went out.
inline bool failed_at_close() {
    const auto& r = fake::state.requests;
    long n = fake::state.fail_at;
    return n > 0 && static_cast<size_t>(n) <= r.size() && r[n - 1].service == fake::CLOSE;
}

inline bool any_request(uint16_t service, int handle = -1) {
    for (const fake::Request& r : fake::state.requests)
        if (r.service == service && (handle < 0 || r.handle == handle)) return true;
    return false;
}

// Whether the fault of the run hit a write on handle 2: a message can then
// be cut short, or missing.
inline bool fault_on_messages() {
    for (const fake::Request& r : fake::state.requests)
        if (r.failed && r.service == fake::WRITE && r.handle == 2) return true;
    return false;
}

// The message written is `expected`, or anything when the fault hit the
// writes of messages.
inline bool message_is(const std::string& written, const std::string& expected) {
    return written == expected || fault_on_messages();
}

template <typename Expect>
bool file_rules(const Filter& f, const std::string& text, int status, const std::string& err,
                const std::string& one_file, Expect expect) {
    if (f.one_file) {
        expect(status == 1 && message_is(err, one_file) && !any_request(fake::READ), "one file as input and output is refused");
        expect(fake::state.files["f"] == text, "the file is left as it was");
        return true;
    }
    if (f.input == Kind::FILE) expect(fake::state.files["f"] == text, "the input file is never written");
    return false;
}

// Chooses the one fault of a run: none, a failure at the N-th request, or a
// disk that takes K bytes more.
inline void choose_fault(FuzzInput& in) {
    unsigned fault = in.pick(3);
    uint16_t n = in.word();
    if (fault == 1) {
        fake::state.fail_at = 1 + n % 600;
        in.note("request " + std::to_string(fake::state.fail_at) + " fails (once)");
    } else if (fault == 2) {
        fake::state.disk_room = n;
        in.note("the disk takes " + std::to_string(n) + " bytes more");
    } else {
        in.note("no fault");
    }
}

#endif
