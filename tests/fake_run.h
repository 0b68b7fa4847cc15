// Runs a program against the fake DOS and keeps what it did.
#ifndef TESTS_FAKE_RUN_H
#define TESTS_FAKE_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dos/fake.h"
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

// The numbers (1-based, as fail_at takes them) of the write requests on
// handle 1 in the run just made.
inline std::vector<long> output_writes() {
    std::vector<long> numbers;
    for (size_t i = 0; i < fake::state.requests.size(); ++i)
        if (fake::state.requests[i].service == fake::WRITE && fake::state.requests[i].handle == 1)
            numbers.push_back(static_cast<long>(i) + 1);
    return numbers;
}

#endif
