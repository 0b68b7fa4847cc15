// What each program must write for a whole input, computed the plain way:
// a line at a time, with no pieces, buffers or requests. The end-of-file
// marker that colvex and Endrim append is left to the caller.
#ifndef TESTS_MODELS_H
#define TESTS_MODELS_H

#include <string>
#include <utility>
#include <vector>

// One line converted whole by column arithmetic: tabs expanded at `in`,
// then runs of two or more blanks that pass stops of `out` made tabs.
inline std::string convert_whole(const std::string& line, int in, int out) {
    std::string expanded;
    for (char ch : line) {
        if (ch == '\t') expanded.append(static_cast<size_t>(in) - expanded.size() % static_cast<size_t>(in), ' ');
        else expanded += ch;
    }
    if (out == 0) return expanded;
    const size_t o = static_cast<size_t>(out);
    std::string converted;
    size_t i = 0;
    while (i < expanded.size()) {
        if (expanded[i] != ' ') { converted += expanded[i++]; continue; }
        size_t s = i;
        while (i < expanded.size() && expanded[i] == ' ') ++i;
        size_t k = i - s, e = i, t = e / o - s / o;
        if (k >= 2 && t > 0) converted += std::string(t, '\t') + std::string(e % o, ' ');
        else converted += std::string(k, ' ');
    }
    return converted;
}

// colvex on DOS text: CRs dropped, input ends at the first 0x1A, each line
// converted whole and written with CR LF. No NUL bytes in the input.
inline std::string colvex_model(const std::string& input, int in, int out) {
    std::string text;
    for (char c : input) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    std::string expected;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf;
        expected += convert_whole(text.substr(at, end - at), in, out);
        if (lf != std::string::npos) expected += "\r\n";
        at = end + 1;
    }
    return expected;
}

// How much of a line's trailing run of blanks and CRs Endrim writes through
// as if it stood inside the line: none while the run is held exactly (its
// first 4096 bytes one by one, the rest as up to 48 stretches of equal
// bytes); past that, the oldest part each time a stretch more comes.
inline size_t run_written_through(const std::string& run) {
    const size_t HEAD = 4096, STRETCHES = 48;
    size_t head = 0, written = 0;
    std::vector<std::pair<char, size_t>> tail;
    for (char b : run) {
        if (tail.empty() && head < HEAD) {
            ++head;
        } else if (!tail.empty() && tail.back().first == b) {
            ++tail.back().second;
        } else {
            if (tail.size() == STRETCHES) {
                written += head + tail.front().second;
                head = 0;
                tail.erase(tail.begin());
            }
            tail.push_back({b, 1});
        }
    }
    return written;
}

// Endrim: each line's text ends at a NUL; its trailing run of blanks and
// CRs goes, and one CR comes back if the run held one; every line ends in LF.
inline std::string endrim_model(const std::string& input) {
    std::string expected;
    for (size_t at = 0; at < input.size();) {
        size_t lf = input.find('\n', at);
        size_t end = lf == std::string::npos ? input.size() : lf;
        std::string text = input.substr(at, end - at);
        text = text.substr(0, text.find('\0'));
        size_t kept = text.find_last_not_of(" \r");
        kept = kept == std::string::npos ? 0 : kept + 1;
        kept += run_written_through(text.substr(kept));
        bool cr = text.find('\r', kept) != std::string::npos;
        expected += text.substr(0, kept) + (cr ? "\r\n" : "\n");
        at = end + 1;
    }
    return expected;
}

// pageflat: up to the first 0x1A, without CRs and form feeds, LF as CR LF.
inline std::string pageflat_model(const std::string& input) {
    std::string expected;
    for (char c : input) {
        if (c == '\x1A') break;
        if (c == '\n') expected += '\r';
        if (c != '\r' && c != '\f') expected += c;
    }
    return expected;
}

#endif
