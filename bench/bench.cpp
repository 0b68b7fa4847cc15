// Measures the three programs against what a user would run instead, on one
// corpus of DOS text made from the machine's C headers: throughput, user
// instructions per byte, and peak memory on a single 1 GiB line.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Settings {
    std::string programs;  // folder with colvex, Endrim, pageflat, bench/bare_loop
    std::string work;
    bool smoke = false;
    size_t corpus_bytes = 64u << 20;
    size_t long_line_bytes = 1u << 30;
    size_t slice_bytes = 4u << 20;
    int runs = 7;
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The corpus: header lines with CR LF ends, trailing blanks on some lines,
// a form feed now and then, and a Ctrl-Z at the end.
void make_corpus(const std::string& path, size_t size) {
    std::vector<std::string> lines;
    std::vector<fs::path> headers;
    for (auto& entry : fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && entry.path().extension() == ".h") headers.push_back(entry.path());
    std::sort(headers.begin(), headers.end());
    for (auto& h : headers) {
        std::ifstream in(h, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            line.erase(std::remove(line.begin(), line.end(), '\x1A'), line.end());
            lines.push_back(line);
        }
        if (lines.size() > 2000000) break;
    }
    if (lines.empty()) lines.push_back("\tint x;  /* no headers here */");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t written = 0, n = 0;
    while (written < size) {
        for (const std::string& l : lines) {
            std::string line = l;
            if (n % 7 == 3) line.append(1 + n % 4, ' ');
            if (n % 60 == 59) line = "\f" + line;
            line += "\r\n";
            out << line;
            written += line.size();
            ++n;
            if (written >= size) break;
        }
    }
    out << '\x1A';
}

void make_long_line(const std::string& path, size_t size) {
    std::string piece;
    while (piece.size() < (1u << 20)) piece += "word\tand  some   more    text\t\tx ";
    piece.resize(1u << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < size; written += piece.size()) out << piece;
    out << "   \r\n\x1A";
}

void make_slice(const std::string& from, const std::string& to, size_t size) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// One command through /bin/sh, or one program directly when argv is given.
Run run_command(const std::string& command, const std::vector<std::string>& argv = {},
                const std::string& in = "", const std::string& out = "/dev/null") {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (!argv.empty()) {
            int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(i, 0);
            dup2(o, 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
        } else {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User-space instructions as callgrind counts them, summed over commands.
double instructions(const std::vector<std::string>& commands) {
    double total = 0;
    for (const std::string& c : commands) {
        std::string log = "/tmp/kit-bench-callgrind.log";
        std::string full = "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + c + " 2>" + log;
        if (run_command(full).status != 0) return -1;
        std::ifstream in(log);
        std::string word;
        while (in >> word)
            if (word == "Collected") {
                in >> word >> word;
                total += std::stod(word);
            }
    }
    return total;
}

struct Pair {
    std::string name;
    std::string ours;       // shell command, stdin and stdout redirected by the caller
    std::string peer_name;
    std::string peer;
    std::vector<std::string> peer_counted;  // its parts, for instruction counts
    double target_instructions;
    double target_speed;    // ours over the peer's time, at least; 0: none
    double peer_instructions_seen;
};

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ios::sync_with_stdio(true);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") s.smoke = true;
        else if (a == "--programs" && i + 1 < argc) s.programs = argv[++i];
        else if (a == "--work" && i + 1 < argc) s.work = argv[++i];
    }
    if (s.programs.empty() || s.work.empty()) {
        std::cerr << "usage: kit_bench --programs BUILD --work FOLDER [--smoke]\n";
        return 2;
    }
    if (s.smoke) {
        s.corpus_bytes = 1u << 20;
        s.long_line_bytes = 16u << 20;
        s.slice_bytes = 128u << 10;
        s.runs = 1;
    }
    fs::create_directories(s.work);
    const std::string corpus = s.work + "/corpus.txt", line = s.work + "/long-line.txt", slice = s.work + "/slice.txt";
    const std::string out = s.work + "/out.txt", tmp = s.work + "/tmp.txt";
    std::cout << "making the corpus (" << (s.corpus_bytes >> 20) << " MiB) and the long line ("
              << (s.long_line_bytes >> 20) << " MiB)" << std::endl;
    make_corpus(corpus, s.corpus_bytes);
    make_long_line(line, s.long_line_bytes);
    make_slice(corpus, slice, s.slice_bytes);
    const double corpus_size = static_cast<double>(fs::file_size(corpus));
    const double slice_size = static_cast<double>(fs::file_size(slice));

    const std::string colvex = s.programs + "/colvex", endrim = s.programs + "/Endrim",
                      pageflat = s.programs + "/pageflat", bare = s.programs + "/bench/bare_loop";
    // pageflat's requests on the corpus, for the bare loop to make again.
    const std::string trace = s.work + "/trace.txt", requests = s.work + "/requests.txt";
    run_command("strace -s 0 -e trace=read,write -e signal=none -o " + quote(trace) + " " + quote(pageflat) + " < " +
                quote(corpus) + " > " + quote(out));
    {
        std::ifstream in(trace);
        std::ofstream list(requests, std::ios::binary);
        std::string l;
        while (std::getline(in, l)) {
            bool reading = l.rfind("read(0,", 0) == 0, writing = l.rfind("write(1,", 0) == 0;
            size_t comma = l.rfind(", ");
            size_t close = comma == std::string::npos ? comma : l.find(')', comma);
            if ((reading || writing) && comma != std::string::npos && close != std::string::npos && close > comma) {
                int32_t size = std::stoi(l.substr(comma + 2, close - comma - 2));
                if (reading) size = -size;
                list.write(reinterpret_cast<const char*>(&size), sizeof size);
            }
        }
    }
    if (fs::file_size(requests) == 0) {
        // No tracing here: model the requests as 512-byte reads, each written
        // back in pieces of 128.
        std::cout << "(strace could not trace pageflat: the bare loop uses modelled requests)" << std::endl;
        std::ofstream list(requests, std::ios::binary);
        for (size_t left = static_cast<size_t>(corpus_size); left > 0;) {
            int32_t block = static_cast<int32_t>(left < 512 ? left : 512);
            int32_t read = -512;
            list.write(reinterpret_cast<const char*>(&read), sizeof read);
            for (int32_t at = 0; at < block; at += 128) {
                int32_t piece = block - at < 128 ? block - at : 128;
                list.write(reinterpret_cast<const char*>(&piece), sizeof piece);
            }
            left -= static_cast<size_t>(block);
        }
    }
    std::vector<Pair> pairs = {
        {"colvex -i 8 -o 8", quote(colvex) + " -i 8 -o 8", "expand | unexpand",
         "expand -t 8 | unexpand -a -t 8", {"expand -t 8", "unexpand -a -t 8"}, 25, 1.5, 87},
        {"Endrim", quote(endrim), "sed", "sed 's/[ \\r]*$//'", {"sed 's/[ \\r]*$//'"}, 15, 3, 390},
        {"pageflat", quote(pageflat), "tr -d '\\f'", "tr -d '\\f'", {"tr -d '\\f'"}, 6, 0, 9},
        {"pageflat", quote(pageflat), "bare loop", quote(bare) + " " + quote(requests), {}, 6, 1 / 1.10, 0},
    };

    std::cout << "\nthroughput on " << corpus_size / 1e6 << " MB, median of " << s.runs << " runs, taking turns\n";
    std::printf("%-18s %10s   %-20s %10s   %7s   %s\n", "program", "MB/s", "peer", "MB/s", "ratio", "target");
    std::vector<double> cat_times;
    for (int r = 0; r < s.runs; ++r) cat_times.push_back(run_command("cat < " + quote(corpus) + " > " + quote(out)).seconds);
    double cat_speed = corpus_size / 1e6 / median(cat_times);
    bool all_met = true;
    bool broken = false;  // a command failed: the figures mean nothing
    for (const Pair& p : pairs) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < s.runs; ++r) {
            Run a = run_command(p.ours + " < " + quote(corpus) + " > " + quote(out));
            Run b = run_command(p.peer + " < " + quote(corpus) + " > " + quote(tmp));
            broken = broken || a.status != 0 || b.status != 0;
            ours.push_back(a.seconds);
            theirs.push_back(b.seconds);
        }
        double a = corpus_size / 1e6 / median(ours), b = corpus_size / 1e6 / median(theirs);
        std::string target = "-";
        if (p.target_speed > 0) {
            bool met = a / b >= p.target_speed;
            all_met = all_met && met;
            char text[64];
            std::snprintf(text, sizeof text, ">= %.2f: %s", p.target_speed, met ? "met" : "MISSED");
            target = text;
        }
        std::printf("%-18s %10.1f   %-20s %10.1f   %7.2f   %s\n", p.name.c_str(), a, p.peer_name.c_str(), b, a / b,
                    target.c_str());
    }
    std::printf("%-18s %10.1f   (the ceiling)\n", "cat", cat_speed);

    std::cout << "\nuser-space instructions per input byte (callgrind, " << slice_size / 1e6 << " MB slice)\n";
    std::printf("%-18s %10s   %-20s %10s   %s\n", "program", "instr/B", "peer", "instr/B", "target");
    for (size_t i = 0; i < 3; ++i) {
        const Pair& p = pairs[i];
        double ours = instructions({p.ours + " < " + quote(slice) + " > " + quote(out)}) / slice_size;
        // A pipeline is counted stage by stage, each on what reaches it.
        std::vector<std::string> stages;
        std::string from = slice;
        for (size_t k = 0; k < p.peer_counted.size(); ++k) {
            std::string to = s.work + "/stage" + std::to_string(k) + ".txt";
            stages.push_back(p.peer_counted[k] + " < " + quote(from) + " > " + quote(to));
            from = to;
        }
        double theirs = instructions(stages) / slice_size;
        broken = broken || ours <= 0 || theirs <= 0;
        bool met = ours > 0 && ours <= p.target_instructions;
        all_met = all_met && met;
        std::printf("%-18s %10.2f   %-20s %10.2f   <= %.0f: %s\n", p.name.c_str(), ours, p.peer_name.c_str(), theirs,
                    p.target_instructions, met ? "met" : "MISSED");
    }
    double cat_instructions = instructions({"cat < " + quote(slice) + " > " + quote(out)}) / slice_size;
    std::printf("%-18s %10.2f\n", "cat", cat_instructions);

    std::cout << "\npeak resident memory on one line of " << (s.long_line_bytes >> 20) << " MiB\n";
    std::printf("%-18s %10s   %s\n", "program", "KiB", "target");
    struct Tool { std::string name; std::vector<std::string> argv; bool ours; } tools[] = {
        {"colvex", {colvex}, true},
        {"Endrim", {endrim}, true},
        {"pageflat", {pageflat}, true},
        {"expand", {"/usr/bin/expand", "-t", "8"}, false},
        {"sed", {"/bin/sed", "s/[ \\r]*$//"}, false},
        {"tr", {"/usr/bin/tr", "-d", "\\f"}, false},
        {"cat", {"/bin/cat"}, false},
    };
    for (const Tool& t : tools) {
        std::string log = s.work + "/peak.txt";
        std::string command = quote(s.programs + "/bench/peak_memory") + " " + quote(log);
        for (const std::string& a : t.argv) command += " " + quote(a);
        Run r = run_command(command + " < " + quote(line) + " > " + quote(out) + " 2> /dev/null");
        std::ifstream(log) >> r.peak_kib;
        broken = broken || r.peak_kib <= 0;
        std::string target = "-";
        if (t.ours) {
            bool met = r.peak_kib <= 2048 && r.status == 0;
            all_met = all_met && met;
            target = std::string("<= 2048: ") + (met ? "met" : "MISSED");
        }
        std::printf("%-18s %10ld   %s\n", t.name.c_str(), r.peak_kib, target.c_str());
    }
    fs::remove(corpus);
    fs::remove(line);
    std::cout << "\n" << (all_met ? "every target met" : "some targets missed") << std::endl;
    if (broken) std::cout << "a command failed: see above" << std::endl;
    return broken ? 1 : 0;
}
