// Runs a program against the fake DOS and keeps what it did.
#ifndef TESTS_FAKE_RUN_H
#define TESTS_FAKE_RUN_H

#include <string>

#include "../dos/fake.h"

// "ab\n" as DOS writes text: "ab\r\n".
inline std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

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

#endif
