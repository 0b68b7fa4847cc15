// Random DOS-like text for checking a program against a plain model of what
// it must do: short and very long lines, runs of blanks, tabs and CRs where
// the fast paths of the programs cut their runs, and the odd control byte.
#ifndef TESTS_RANDOM_TEXT_H
#define TESTS_RANDOM_TEXT_H

#include <random>
#include <string>

struct TextMix {
    bool nul = false;          // 0x00 now and then
    bool end_marker = false;   // 0x1A now and then
    bool form_feeds = true;
};

inline std::string random_text(std::mt19937& random, const TextMix& mix) {
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::string text;
    unsigned lines = 1 + below(40);
    for (unsigned l = 0; l < lines; ++l) {
        // Most lines are short; some cross 99, 256, 299 and 512 bytes.
        unsigned length = below(8) == 0 ? below(1400) : below(90);
        std::string line;
        while (line.size() < length) {
            switch (below(16)) {
            case 0: line.append(1 + below(30), ' '); break;
            case 1: line += '\t'; break;
            case 2: line += '\r'; break;
            case 3: if (mix.form_feeds) line += '\f'; break;
            case 4: if (mix.nul && below(8) == 0) line += '\0'; break;
            case 5: if (mix.end_marker && below(16) == 0) line += '\x1A'; break;
            case 6: line += static_cast<char>(0x80 + below(128)); break;
            default: line += static_cast<char>('a' + below(26)); break;
            }
        }
        // Line ends: nothing, blanks and CRs in a few runs, then CR LF or LF.
        unsigned ending = below(6);
        for (unsigned r = 0; r < ending; ++r) line.append(below(12), r % 2 ? '\r' : ' ');
        if (l + 1 < lines || below(2)) line += below(3) ? "\r\n" : "\n";
        text += line;
    }
    return text;
}

// Bytes a disk can still take, for a run expected to write `output_size`:
// in a third of the rounds a point inside that output, else no limit (-1).
inline long random_room(std::mt19937& random, size_t output_size) {
    return random() % 3 == 0 ? static_cast<long>(random() % (output_size + 1)) : -1;
}

#endif
