// Runs a program against the fake DOS and keeps what it did.
#ifndef TESTS_FAKE_RUN_H
#define TESTS_FAKE_RUN_H

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../dos/fake.h"
#include "random_text.h"
#include "texts.h"

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// After a run on a disk that could take `room` more bytes (-1: no limit):
// standard output holds exactly what fitted of `expected`, and a run that
// lost bytes ended with status 1 and `message` on standard error.
inline ::testing::AssertionResult wrote_what_fitted(int status, const std::string& expected, long room,
                                                    const std::string& message) {
    bool full = room >= 0 && static_cast<size_t>(room) < expected.size();
    std::string output = fake::written(1), wanted = full ? expected.substr(0, static_cast<size_t>(room)) : expected;
    if (status != (full ? 1 : 0)) return ::testing::AssertionFailure() << "status " << status;
    if (output != wanted)
        return ::testing::AssertionFailure() << "output\n  " << hex(output) << "\nexpected\n  " << hex(wanted);
    std::string error = fake::written(2);
    if (error != (full ? message : "")) return ::testing::AssertionFailure() << "standard error " << hex(error);
    return ::testing::AssertionSuccess();
}

// One round of random text against a program's plain model.
struct RandomRound {
    int number;
    std::mt19937& random;  // for the round's own choices
    std::string input;     // standard input's text
    size_t chunk;          // bytes a read delivers (0: as many as asked)
    long room = -1;        // bytes the disk takes (-1: no limit)
    std::string why;       // the round's choices, for a failure
};

// Random text of `mix`, read in random amounts (up to `most_chunk` bytes, in
// a quarter of the rounds), on the fake, against the model, 300 rounds from
// `seed`. `arrange(round)` sets up what the round needs beyond standard
// input and a console standard error (the fake just reset), may add to
// round.why, and gives the output the model expects; then, unless it set a
// device that takes no limit, the disk fills at a random byte of that output
// in a third of the rounds, and the run must write exactly what fitted, with
// `message` on standard error where the disk filled. `check(round,
// expected)` then looks further at the run.
template <typename Arrange, typename Check>
void random_rounds_against_the_model(uint32_t seed, const TextMix& mix, size_t most_chunk,
                                     const std::string& message, Arrange arrange, Check check) {
    std::mt19937 random(seed);
    for (int number = 0; number < 300; ++number) {
        RandomRound round{number, random, random_text(random, mix), 0, -1, ""};
        round.chunk = random() % 4 == 0 ? 1 + random() % most_chunk : 0;
        fake::reset();
        fake::state.handles[0].input = round.input;
        fake::state.handles[0].chunk = round.chunk;
        fake::state.handles[2].device = fake::DEVICE_CONSOLE;
        std::string expected = arrange(round);
        if (fake::state.handles[1].device == fake::DEVICE_FILE) round.room = random_room(random, expected.size());
        fake::state.disk_room = round.room;
        round.why = "round " + std::to_string(number) + round.why + ", chunk " + std::to_string(round.chunk) +
                    ", room " + std::to_string(round.room);
        int status = fake::run();
        ASSERT_TRUE(wrote_what_fitted(status, expected, round.room, message)) << round.why;
        check(round, expected);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

template <typename Arrange>
void random_rounds_against_the_model(uint32_t seed, const TextMix& mix, size_t most_chunk,
                                     const std::string& message, Arrange arrange) {
    random_rounds_against_the_model(seed, mix, most_chunk, message, arrange,
                                    [](const RandomRound&, const std::string&) {});
}

// Runs the program twice on the fake as `arrange` sets it up (after a
// reset), with its fast path `*fast` on and then off: the two runs must end
// with one status, write the same bytes and make the same requests.
template <typename Arrange>
::testing::AssertionResult fast_path_changes_nothing(bool* fast, Arrange arrange) {
    int status[2];
    std::string output[2];
    std::vector<fake::Request> requests[2];
    for (int pass = 0; pass < 2; ++pass) {
        fake::reset();
        arrange();
        *fast = pass == 0;
        status[pass] = fake::run();
        requests[pass] = fake::state.requests;
        output[pass] = fake::written(1) + "|" + fake::written(2);
    }
    *fast = true;
    if (status[0] != status[1]) return ::testing::AssertionFailure() << "status " << status[0] << " and " << status[1];
    if (output[0] != output[1])
        return ::testing::AssertionFailure() << "output\n  " << hex(output[0]) << "\nand\n  " << hex(output[1]);
    if (requests[0].size() != requests[1].size())
        return ::testing::AssertionFailure() << requests[0].size() << " requests and " << requests[1].size();
    for (size_t r = 0; r < requests[0].size(); ++r) {
        const fake::Request &a = requests[0][r], &b = requests[1][r];
        if (!(a.service == b.service && a.handle == b.handle && a.size == b.size && a.bytes == b.bytes &&
              a.failed == b.failed))
            return ::testing::AssertionFailure() << "request " << r << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The numbers (1-based, as fail_at takes them) of the write requests on
// handle 1 in the run just made.
inline std::vector<long> output_writes() {
    std::vector<long> numbers;
    for (size_t i = 0; i < fake::state.requests.size(); ++i)
        if (fake::state.requests[i].service == fake::WRITE && fake::state.requests[i].handle == 1)
            numbers.push_back(static_cast<long>(i) + 1);
    return numbers;
}

// Every request of the run just made, as one text to compare.
inline std::string request_trace() {
    std::string trace;
    for (const fake::Request& r : fake::state.requests)
        trace += std::to_string(r.service) + " " + std::to_string(r.handle) + " " + std::to_string(r.size) + " " +
                 hex(r.bytes) + "\n";
    return trace;
}

#endif
