// Measures the three programs against what a user would run instead, on five
// corpora of DOS text (C headers; manual pages and prose; tab-separated
// tables; one long line; mostly empty and blank lines), file to file: time
// against the peer and against cat, user instructions per byte (of the Linux
// build and of the Windows build's code built for Linux), system calls per
// MiB, output to /dev/null and to a pseudo-terminal, the cost per byte from a
// line of 64 MiB to one of 1 GiB with the peak memory there, the Windows
// programs under Wine, the WebAssembly programs under node, and the sizes of
// the DOS and WebAssembly programs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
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
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes its own input texts, runs the built programs and their peers over them as child
// processes, and prints tables of figures beside their targets. main fills Settings, has the line
// sources feed make_corpus, cuts a slice from each corpus, and only then starts measuring. Timings
// go through run_command or seconds_to_terminal and are reduced by median; counts come from the
// logs of callgrind and strace. The lists of programs, proxies, peers and targets are tied
// together by position alone. Runs share the same output files in the work folder, so they must
// follow one another. A missed target and a failed command are kept apart, and only the second
// changes the exit status.
struct Settings {
    std::string programs;  // folder with colvex, Endrim, pageflat, bench/bare_loop
    std::string work;
    bool smoke = false;
    bool instructions_only = false;  // the instruction counts alone, on slices
    // The sizes are bytes written as shifts: 64u << 20 is 64 MiB, and 1u << 30 is 1 GiB. The
    // slices are far smaller because a program runs many times slower under callgrind than by
    // itself.
    size_t corpus_bytes = 64u << 20;
    size_t long_line_bytes = 1u << 30;
    size_t short_line_bytes = 64u << 20;
    size_t slice_bytes = 4u << 20;
    // An odd number, so that median has a true middle value to pick.
    int runs = 7;
};

// Makes one shell word of a path or argument, so blanks and backslashes reach the program
// unchanged. The text itself must hold no single quote, which would end the word early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Text lines of the files `sources` gives, read in order, to about `most` lines.
std::vector<std::string> lines_of(const std::vector<fs::path>& sources, size_t most) {
    std::vector<std::string> lines;
    for (auto& path : sources) {
        std::string text;
        if (path.extension() == ".gz") {
            // gzip's complaints are thrown away, so a damaged page adds whatever text could be
            // unpacked and the corpus is made from the rest.
            FILE* p = popen(("gzip -dc '" + path.string() + "' 2>/dev/null").c_str(), "r");
            if (!p) continue;
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
            pclose(p);
        } else {
            std::ifstream in(path, std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        // Both kinds of source end up as one string, so plain and compressed files are cut into
        // lines by the same loop.
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // make_corpus puts its own CR LF on each line, so carriage returns from the source go
            // first, wherever they stand in the line.
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            // Ctrl-Z marks the end of a DOS text. One left inside a line would put that mark in
            // the middle of the corpus, ahead of the one make_corpus writes last.
            line.erase(std::remove(line.begin(), line.end(), '\x1A'), line.end());
            lines.push_back(line);
        }
        // Looked at after a whole file, so the list can pass the limit by as much as the last file
        // holds.
        if (lines.size() > most) break;
    }
    // The list must not come back empty: make_corpus goes round its lines until enough bytes are
    // written, and with no lines it would go round for ever.
    if (lines.empty()) lines.push_back("\tint x;  /* no text here */");
    return lines;
}

// Walks a folder tree and keeps the regular files that the test accepts. Errors land in an error
// code instead of an exception, so a root that does not exist gives an empty list, and a machine
// without one of the folders still gets a corpus.
std::vector<fs::path> files_under(const std::string& root, bool (*wanted)(const fs::path&), size_t most) {
    std::vector<fs::path> found;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, e);
         it != fs::recursive_directory_iterator(); it.increment(e))
        if (it->is_regular_file(e) && wanted(it->path())) found.push_back(it->path());
    // A directory walk has no fixed order. Sorting before the cut makes the same files, in the
    // same order, enter the corpus on each run over an unchanged machine.
    std::sort(found.begin(), found.end());
    if (found.size() > most) found.resize(most);
    return found;
}

// The header corpus: the machine's C headers.
std::vector<std::string> header_lines() {
    return lines_of(files_under("/usr/include", [](const fs::path& p) { return p.extension() == ".h"; }, 100000), 2000000);
}

// The prose corpus: manual pages, licence texts and Python sources.
std::vector<std::string> prose_lines() {
    // The order of the sources matters: lines_of stops once it has more than two million lines, so
    // the Python files added last are read only if the licences and manual pages left room.
    std::vector<fs::path> sources = files_under("/usr/share/common-licenses", [](const fs::path&) { return true; }, 100);
    for (auto& p : files_under("/usr/share/doc", [](const fs::path& f) { return f.filename() == "copyright"; }, 400))
        sources.push_back(p);
    for (auto& p : files_under("/usr/share/man/man1", [](const fs::path& f) { return f.extension() == ".gz"; }, 600))
        sources.push_back(p);
    for (const char* root : {"/usr/lib/python3", "/usr/lib/python3.11", "/usr/share"})
        for (auto& p : files_under(root, [](const fs::path& f) { return f.extension() == ".py"; }, 400)) sources.push_back(p);
    return lines_of(sources, 2000000);
}

// A corpus of DOS text from `lines`: CR LF ends, trailing blanks on some
// lines, a form feed now and then, and a Ctrl-Z at the end.
void make_corpus(const std::string& path, size_t size, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The line number n runs on when the source lines are used again, so a repeated line usually
    // gets other blanks than it had the first time round.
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
            // Stops inside a pass over the lines, so the corpus passes the wanted size by less
            // than one line, plus the closing Ctrl-Z.
            if (written >= size) break;
        }
    }
    out << '\x1A';
}

// Writes a single line of words, tabs and runs of blanks, with a line end only at the very end. It
// is put out in whole pieces of 1 MiB, so the size is rounded up to a full MiB and 6 bytes follow:
// three blanks, CR, LF and Ctrl-Z.
void make_long_line(const std::string& path, size_t size) {
    std::string piece;
    while (piece.size() < (1u << 20)) piece += "word\tand  some   more    text\t\tx ";
    // The loop stops a little past 1 MiB. The cut brings the piece to exactly 1 MiB, so a request
    // for 16 MiB takes 16 pieces.
    piece.resize(1u << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < size; written += piece.size()) out << piece;
    out << "   \r\n\x1A";
}

// Tab-separated tables: numbers and names in columns of any width.
std::vector<std::string> table_lines() {
    // A fixed seed, and a generator whose sequence the C++ standard lays down, so the table is the
    // same on each run and figures can be compared.
    std::mt19937 random(29);
    std::vector<std::string> lines;
    for (int n = 0; n < 20000; ++n) {
        std::string line;
        // From 3 to 9 columns, as random() % 7 gives 0 to 6.
        int columns = 3 + static_cast<int>(random() % 7);
        for (int c = 0; c < columns; ++c) {
            if (c) line += '\t';
            // About three cells in five are numbers of one to seven digits, the others names from
            // name0 to name999. The differing widths make the tabs between them stand for
            // differing numbers of blanks.
            if (random() % 5 < 3) {
                unsigned digits = 1 + random() % 7;
                for (unsigned d = 0; d < digits; ++d) line += static_cast<char>('0' + random() % 10);
            } else {
                line += "name" + std::to_string(random() % 1000);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// A text of mostly empty and blank lines, with a word now and then.
std::vector<std::string> empty_lines() {
    std::mt19937 random(30);
    std::vector<std::string> lines;
    for (int n = 0; n < 20000; ++n) {
        // Of ten values, 0 to 5 give an empty line, 6 and 7 one to six blanks, 8 a lone tab and 9
        // the letter x, so about nine lines in ten show nothing.
        unsigned k = random() % 10;
        lines.push_back(k < 6 ? "" : k < 8 ? std::string(1 + random() % 6, ' ') : k < 9 ? "\t" : "x");
    }
    return lines;
}

// Copies the first bytes of a corpus. The cut falls where the size says, so a slice may stop in
// the middle of a line, and it lacks the closing Ctrl-Z when the corpus is longer than the slice.
void make_slice(const std::string& from, const std::string& to, size_t size) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    // A source shorter than the slice fills only part of the string. The cut to the count actually
    // read keeps the zero bytes behind it out of the file.
    bytes.resize(static_cast<size_t>(in.gcount()));
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}

// What one child process cost. A status of -1 means that it did not exit by itself, for instance
// because a signal ended it, so a test against 0 catches that as well.
struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// One command through /bin/sh, or one program directly when argv is given.
Run run_command(const std::string& command, const std::vector<std::string>& argv = {},
                const std::string& in = "", const std::string& out = "/dev/null") {
    // The clock starts before the fork, so the time covers starting the process, and for a shell
    // command the shell too.
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        // With argv given, the command text is not looked at. The child opens its own input and
        // output and becomes the program, which leaves the shell's start out of the time.
        if (!argv.empty()) {
            int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(i, 0);
            dup2(o, 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by a null pointer. It does not search PATH
            // either, so argv[0] has to be a path.
            args.push_back(nullptr);
            execv(args[0], args.data());
        } else {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        }
        // Reached only when exec failed; 127 is also what a shell gives for a command it cannot
        // find. _exit leaves the copied stdio buffers alone, where exit would print a half-built
        // table line a second time.
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 instead of waitpid, because it also hands back the child's resource usage, with the
    // peak memory in KiB on Linux.
    wait4(child, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Seconds for argv with standard input from `in` and standard output on a
// pseudo-terminal that the bench drains as fast as it can.
double seconds_to_terminal(const std::vector<std::string>& argv, const std::string& in) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    struct termios raw;
    tcgetattr(slave, &raw);
    // Raw mode turns off the terminal's own output processing, such as the CR it would put before
    // each LF, so the bytes pass through as written.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int i = open(in.c_str(), O_RDONLY);
        dup2(i, 0);
        dup2(slave, 1);
        close(master);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must let go of its copy of the slave side. The read loop ends when the last copy
    // is closed, and with this one open it would wait for ever after the child has gone.
    close(slave);
    char buffer[65536];
    // Drains until read gives 0 or an error; Linux reports an error here once the slave side is
    // closed everywhere. The loop comes before waitpid, because a child facing a full terminal
    // buffer would block and not end.
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that failed gives -1 instead of a time, which the caller recognises by its sign.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Takes its list by value, so sorting leaves the caller's order alone. Seven runs give the fourth
// smallest, one run gives itself, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User-space instructions as callgrind counts them, summed over commands.
double instructions(const std::vector<std::string>& commands) {
    // Each command must be a single program with its redirections: valgrind is put in front of the
    // text, so in a pipeline only the first stage would be counted.
    double total = 0;
    for (const std::string& c : commands) {
        // A log of this run's own, so that two benches at once do not mix their counts.
        std::string log = "/tmp/kit-bench-callgrind-" + std::to_string(getpid()) + ".log";
        // The commands send their own output to a file, so standard error is left for valgrind's
        // report, and the log receives that.
        std::string full = "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + c + " 2>" + log;
        if (run_command(full).status != 0) return -1;
        std::ifstream in(log);
        std::string word;
        while (in >> word)
            if (word == "Collected") {
                in >> word >> word;
                total += std::stod(word);
            }
        in.close();
        fs::remove(log);
    }
    return total;
}

// System calls per MiB of input, as strace counts them for the command.
double calls_per_mib(const std::string& command, const std::string& work, double bytes) {
    const std::string log = work + "/calls.txt";
    // The shell sets up the redirections before strace starts, so opening the input and output
    // files is not among the calls counted.
    if (run_command("strace -f -c -o " + quote(log) + " " + command).status != 0) return -1;
    std::ifstream in(log);
    std::string l, last;
    while (std::getline(in, l))
        if (l.find("total") != std::string::npos) last = l;
    std::istringstream words(last);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // "100.00 seconds usecs/call calls [errors] total"
    if (w.size() < 4) return -1;
    // The errors column is left out when no call failed. "100.00 0.001 5 240 3 total" has six
    // words and the third from the end is 240; without the 3 there are five words, and 240 is the
    // second from the end.
    double calls = std::stod(w[w.size() - (w.size() >= 6 ? 3 : 2)]);
    // Bytes over 1 << 20 is the size in MiB, so 240 calls on a slice of 4 MiB give 60.
    return calls / (bytes / (1 << 20));
}

struct Program {
    std::string name;
    std::string command;       // stdin and stdout redirected by the caller
    double most_instructions;  // per input byte
    double least_over_peer;    // the peer's time over the program's, at least
};

// What a user would run instead of one program. The whole command is timed as a pipeline, while
// the separate stages serve the instruction counts.
struct Peer {
    std::string name;
    std::string command;
    std::vector<std::string> counted;  // its stages, for instruction counts
};

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    // Line buffering shows each finished table row at once, even with the output going into a file
    // or a pipe, which helps during a long run.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The tables mix cout and printf. Keeping the two in step makes headings and rows come out in
    // the order written.
    std::ios::sync_with_stdio(true);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") s.smoke = true;
        else if (a == "--instructions") s.instructions_only = true;
        else if (a == "--programs" && i + 1 < argc) s.programs = argv[++i];
        else if (a == "--work" && i + 1 < argc) s.work = argv[++i];
    }
    if (s.programs.empty() || s.work.empty()) {
        std::cerr << "usage: kit_bench --programs BUILD --work FOLDER [--smoke | --instructions]\n";
        return 2;
    }
    // Settings for a quick pass that shows whether everything runs. One run on 1 MiB gives times
    // too rough to judge speed by.
    if (s.smoke) {
        s.corpus_bytes = 1u << 20;
        s.long_line_bytes = 16u << 20;
        s.short_line_bytes = 1u << 20;
        s.slice_bytes = 128u << 10;
        s.runs = 1;
    }
    // Comes after the smoke settings because it copies the slice size they may have changed. The
    // long lines are still written but not measured in this mode, so 1 MiB each is enough.
    if (s.instructions_only) {
        s.corpus_bytes = s.slice_bytes;
        s.long_line_bytes = s.short_line_bytes = 1u << 20;
    }
    fs::create_directories(s.work);
    const std::string out = s.work + "/out.txt", tmp = s.work + "/tmp.txt";
    const std::string line = s.work + "/long-line.txt", short_line = s.work + "/short-line.txt";
    struct Corpus {
        std::string name, path, slice;
        double size, slice_size;
    };
    std::vector<Corpus> corpora = {{"headers", s.work + "/headers.txt", s.work + "/headers-slice.txt", 0, 0},
                                   {"man", s.work + "/man.txt", s.work + "/man-slice.txt", 0, 0},
                                   {"tables", s.work + "/tables.txt", s.work + "/tables-slice.txt", 0, 0},
                                   {"long line", s.work + "/line.txt", s.work + "/line-slice.txt", 0, 0},
                                   {"empty", s.work + "/empty.txt", s.work + "/empty-slice.txt", 0, 0}};
    // Names for positions in corpora. They must follow the order of the list above, as must the
    // five columns of most_instructions.
    const size_t HEADERS = 0, MAN = 1, TABLES = 2, LONG = 3, EMPTY = 4;
    std::cout << "making five corpora of " << (s.corpus_bytes >> 20) << " MiB (C headers; manual pages, licences and "
              << "Python sources; tab-separated tables; one long line; mostly empty and blank lines) and lines of "
              << (s.short_line_bytes >> 20) << " and " << (s.long_line_bytes >> 20) << " MiB" << std::endl;
    make_corpus(corpora[HEADERS].path, s.corpus_bytes, header_lines());
    make_corpus(corpora[MAN].path, s.corpus_bytes, prose_lines());
    make_corpus(corpora[TABLES].path, s.corpus_bytes, table_lines());
    make_long_line(corpora[LONG].path, s.corpus_bytes);
    make_corpus(corpora[EMPTY].path, s.corpus_bytes, empty_lines());
    // By reference, since the sizes are filled in here. They are read back from the files because
    // the writers overshoot the wanted size, and each figure per byte is divided by them.
    for (Corpus& c : corpora) {
        make_slice(c.path, c.slice, s.slice_bytes);
        c.size = static_cast<double>(fs::file_size(c.path));
        c.slice_size = static_cast<double>(fs::file_size(c.slice));
    }
    make_long_line(line, s.long_line_bytes);
    make_long_line(short_line, s.short_line_bytes);
    // The files written reach the disk before any run is timed.
    if (system("sync") != 0) std::cerr << "sync failed\n";

    const std::string colvex = s.programs + "/colvex", endrim = s.programs + "/endrim",
                      pageflat = s.programs + "/pageflat";
    // Position i means the same program in this list, in proxies, in the rows of
    // most_instructions, in peers, and in the lists of file names further down. Adding or moving
    // one means changing them all.
    const std::vector<Program> programs = {
        {"colvex -i 8 -o 8", quote(colvex) + " -i 8 -o 8", 5, 5},
        {"Endrim", quote(endrim), 3, 20},
        {"pageflat", quote(pageflat), 3, 2},
    };
    // The Windows build's code, built for Linux (bench/CMakeLists.txt).
    const std::vector<std::string> proxies = {quote(s.programs + "/bench/colvex_windows_proxy") + " -i 8 -o 8",
                                              quote(s.programs + "/bench/endrim_windows_proxy"),
                                              quote(s.programs + "/bench/pageflat_windows_proxy")};
    // Instructions per byte at most, on each corpus; 0: no target.
    const double most_instructions[3][5] = {{5, 5, 9, 10, 25}, {3, 3, 0, 0, 10}, {3, 3, 0, 0, 6}};
    const std::vector<Peer> peers = {
        {"expand | unexpand", "expand -t 8 | unexpand -a -t 8", {"expand -t 8", "unexpand -a -t 8"}},
        {"sed", "sed 's/[ \\r]*$//'", {"sed 's/[ \\r]*$//'"}},
        {"tr -d '\\f'", "tr -d '\\f'", {"tr -d '\\f'"}},
    };
    bool all_met = true;
    bool broken = false;  // a command failed: the figures mean nothing
    // Besides choosing the word to print, this records a miss for the closing line. It should be
    // called only where a target applies, and once per judgement.
    auto verdict = [&](bool met) {
        all_met = all_met && met;
        return met ? "met" : "MISSED";
    };

    if (!s.instructions_only) {
        std::cout << "\nfile to file, median of " << s.runs << " runs taken in turn with the peer and cat\n";
        std::printf("%-9s %-18s %8s %-18s %8s %8s %7s %7s   %s\n", "corpus", "program", "MB/s", "peer", "MB/s", "cat MB/s",
                    "x peer", "x cat", "target");
        for (size_t k = 0; k < corpora.size(); ++k) {
            const Corpus& c = corpora[k];
            for (size_t i = 0; i < programs.size(); ++i) {
                const Program& p = programs[i];
                std::vector<double> ours, theirs, cats;
                for (int r = 0; r < s.runs; ++r) {
                    // Program, peer and cat take turns within each round, so a slow spell of the
                    // machine falls on all three rather than on one.
                    Run a = run_command(p.command + " < " + quote(c.path) + " > " + quote(out));
                    Run b = run_command(peers[i].command + " < " + quote(c.path) + " > " + quote(tmp));
                    Run t = run_command("cat < " + quote(c.path) + " > " + quote(tmp));
                    broken = broken || a.status != 0 || b.status != 0 || t.status != 0;
                    ours.push_back(a.seconds);
                    theirs.push_back(b.seconds);
                    cats.push_back(t.seconds);
                }
                // The ratios are the other's time over ours, so larger is better: with 0.25 s for
                // the program and 2 s for the peer, b / a is 8, which meets a target of 5 but not
                // one of 20.
                double a = median(ours), b = median(theirs), t = median(cats);
                // Against the peer on the headers and the man pages; a quarter
                // of cat's speed everywhere but on the empty lines.
                std::string target;
                bool met = true;
                if (k == HEADERS || k == MAN) {
                    target += ">= " + std::to_string(static_cast<int>(p.least_over_peer)) + " x peer";
                    met = met && b / a >= p.least_over_peer;
                }
                // With 0.4 s for the program and 0.1 s for cat, t / a is 0.25 and just passes. The
                // empty corpus gets no target at all, so its row ends without a verdict.
                if (k != EMPTY) {
                    target += target.empty() ? ">= 0.25 x cat" : ", >= 0.25 x cat";
                    met = met && t / a >= 0.25;
                }
                // Speeds are in millions of bytes a second, not MiB: a corpus of 64 MiB is 67.1
                // MB, and 0.1 s for it prints as about 671.
                std::printf("%-9s %-18s %8.1f %-18s %8.1f %8.1f %7.2f %7.2f   %s%s\n", c.name.c_str(), p.name.c_str(),
                            c.size / 1e6 / a, peers[i].name.c_str(), c.size / 1e6 / b, c.size / 1e6 / t, b / a, t / a,
                            target.c_str(), target.empty() ? "" : (std::string(": ") + verdict(met)).c_str());
            }
        }

        // The devices are written line by line (colvex) or a byte a request
        // (pageflat), so the cost to /dev/null follows the lines' length:
        // every corpus, the target on the headers.
        std::cout << "\nstandard output on /dev/null against a file, median of " << s.runs << " runs\n";
        std::printf("%-18s", "program");
        for (const Corpus& c : corpora) std::printf(" %10s", c.name.c_str());
        std::printf("   %s\n", "headers within 1.5 x file");
        for (const Program& p : programs) {
            std::printf("%-18s", p.name.c_str());
            bool met = true;
            for (size_t k = 0; k < corpora.size(); ++k) {
                const Corpus& c = corpora[k];
                std::vector<double> file, null;
                for (int r = 0; r < s.runs; ++r) {
                    Run a = run_command(p.command + " < " + quote(c.path) + " > " + quote(out));
                    Run b = run_command(p.command + " < " + quote(c.path) + " > /dev/null");
                    broken = broken || a.status != 0 || b.status != 0;
                    file.push_back(a.seconds);
                    null.push_back(b.seconds);
                }
                // Above 1 means that writing to /dev/null took longer than writing to a file: 0.3
                // s against 0.2 s is 1.5, the most allowed.
                double ratio = median(null) / median(file);
                if (k == HEADERS) met = ratio <= 1.5;
                std::printf(" %10.2f", ratio);
            }
            std::printf("   %s\n", verdict(met));
        }
        {
            std::vector<double> ours, cats;
            const Corpus& c = corpora[HEADERS];
            for (int r = 0; r < s.runs; ++r) {
                // The slice is used here, not the whole corpus, and cat goes through the same
                // terminal, so the ratio leaves out what the terminal itself costs.
                ours.push_back(seconds_to_terminal({pageflat}, c.slice));
                cats.push_back(seconds_to_terminal({"/bin/cat"}, c.slice));
            }
            double a = median(ours), b = median(cats);
            // A failed run counts as -1, so a median of 0 or less means that at least half of the
            // runs failed.
            broken = broken || a <= 0 || b <= 0;
            std::printf("pageflat to a pseudo-terminal %.3f s, cat %.3f s (%.0f KiB of the headers): %.2f x cat   "
                        "within 3 x: %s\n",
                        a, b, c.slice_size / 1024, a / b, verdict(a > 0 && a / b <= 3));
        }

        std::cout << "\nsystem calls per MiB of input (strace -c, the headers)\n";
        for (const Program& p : programs) {
            const Corpus& c = corpora[HEADERS];
            double calls = calls_per_mib(p.command + " < " + quote(c.slice) + " > " + quote(out), s.work, c.slice_size);
            std::printf("%-18s %10.1f\n", p.name.c_str(), calls);
        }

    }

    std::cout << "\nuser-space instructions per input byte (callgrind, slices of " << (s.slice_bytes >> 10)
              << " KiB); the Windows build's code (its flags and memory routines, built for Linux) below each\n";
    std::printf("%-18s", "program");
    for (const Corpus& c : corpora) std::printf(" %10s", c.name.c_str());
    std::printf("   %s\n", "targets");
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        // One place for each corpus. The loops below run over the list of corpora, so a sixth
        // would need wider arrays here and in most_instructions.
        double linux_build[5], windows_build[5];
        bool met = true, windows_met = true;
        std::string targets;
        for (size_t k = 0; k < corpora.size(); ++k) {
            std::string from = " < " + quote(corpora[k].slice) + " > " + quote(out);
            linux_build[k] = instructions({p.command + from}) / corpora[k].slice_size;
            windows_build[k] = instructions({proxies[i] + from}) / corpora[k].slice_size;
            // A failed count is negative and a log without a total gives 0. No real program runs
            // in no instructions, so both are taken as a broken run.
            broken = broken || linux_build[k] <= 0 || windows_build[k] <= 0;
            if (most_instructions[i][k] > 0) {
                met = met && linux_build[k] <= most_instructions[i][k];
                // Builds the text beside the row, with a dash where the table holds 0. Endrim's
                // row comes out as "<= 3 / 3 / - / - / 10".
                targets += (targets.empty() ? "<= " : " / ") + std::to_string(static_cast<int>(most_instructions[i][k]));
            } else {
                targets += targets.empty() ? "- " : " / -";
            }
            // Tested on each corpus, those without a target of their own included: at 4.0
            // instructions a byte for Linux, the Windows code may take up to 5.2.
            windows_met = windows_met && windows_build[k] <= 1.3 * linux_build[k];
        }
        std::printf("%-18s", p.name.c_str());
        for (double n : linux_build) std::printf(" %10.2f", n);
        std::printf("   %s: %s\n", targets.c_str(), verdict(met));
        std::printf("%-18s", "  Windows code");
        for (double n : windows_build) std::printf(" %10.2f", n);
        std::printf("   <= 1.3 x Linux: %s\n", verdict(windows_met));
    }
    {
        std::printf("%-18s", "peers (headers)");
        for (size_t i = 0; i < peers.size(); ++i) {
            // A pipeline is counted stage by stage, each on what reaches it.
            std::vector<std::string> stages;
            std::string from = corpora[HEADERS].slice;
            for (size_t k = 0; k < peers[i].counted.size(); ++k) {
                std::string to = s.work + "/stage" + std::to_string(k) + ".txt";
                // For expand and unexpand, expand reads the slice and writes stage0.txt, which
                // unexpand then reads. The commands are run in this order, so each stage finds its
                // input ready.
                stages.push_back(peers[i].counted[k] + " < " + quote(from) + " > " + quote(to));
                from = to;
            }
            // The sum of the stages is divided by the size of the first input, not of what each
            // stage read, so it compares directly with the programs' figures.
            double theirs = instructions(stages) / corpora[HEADERS].slice_size;
            broken = broken || theirs <= 0;
            std::printf(" %s %.1f", peers[i].name.c_str(), theirs);
        }
        std::printf("\n");
    }

    if (!s.instructions_only) {
        std::cout << "\npeak resident memory on one line of " << (s.long_line_bytes >> 20) << " MiB, and the cost per byte"
                  << " there over that on a line of " << (s.short_line_bytes >> 20) << " MiB (median of " << s.runs
                  << " runs)\n";
        std::printf("%-18s %10s   %-16s %10s %10s %7s   %s\n", "program", "KiB", "target", "ns/B short", "ns/B long",
                    "ratio", "flat (<= 1.25)");
        // The arguments are used twice: quoted into a shell command for the memory figure, and
        // handed straight to execv for the short line. The latter is why the programs are given as
        // paths.
        struct Tool { std::string name; std::vector<std::string> argv; bool ours; } tools[] = {
            {"colvex", {colvex, "-i", "8", "-o", "8"}, true},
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
            // The figure written by peak_memory replaces the one from run_command, which would
            // take in the shell and the helper as well.
            std::ifstream(log) >> r.peak_kib;
            broken = broken || r.peak_kib <= 0;
            if (!t.ours) {
                std::printf("%-18s %10ld\n", t.name.c_str(), r.peak_kib);
                continue;
            }
            // peak_memory passes on the exit status of the program it ran, so a program that
            // failed cannot meet the target by having used little memory.
            bool met = r.peak_kib <= 2048 && r.status == 0;
            std::vector<double> small;
            for (int k = 0; k < s.runs; ++k) small.push_back(run_command("", t.argv, short_line, out).seconds);
            // Seconds times 1e9 over bytes gives nanoseconds a byte: 0.0625 s for 64 MiB is about
            // 0.93. One second for 1 GiB is the same, a ratio of 1. Work growing with the square
            // of the length would show about 16 here.
            double per_small = median(small) * 1e9 / static_cast<double>(fs::file_size(short_line));
            double per_long = r.seconds * 1e9 / static_cast<double>(fs::file_size(line));
            std::printf("%-18s %10ld   <= 2048: %-7s %10.2f %10.2f %7.2f   %s\n", t.name.c_str(), r.peak_kib, verdict(met),
                        per_small, per_long, per_long / per_small, verdict(per_long / per_small <= 1.25));
        }

        std::cout << "\nthe Windows programs under Wine beside the Linux build, file to file on the headers (median of "
                  << s.runs << " runs, Wine's start included)\n";
        const std::string windows = s.programs + "/dos/windows";
        // Wine and the programs for it are optional. Without them the section is passed over and
        // counts neither as a miss nor as a failure.
        if (system("command -v wine >/dev/null 2>&1") != 0 || !fs::exists(windows + "/colvex.exe")) {
            std::printf("(no wine, or no Windows programs built)\n");
        } else {
            // Wine keeps its settings in a folder inside the work folder, so the user's own Wine
            // setup is not touched.
            const std::string prefix = "WINEPREFIX=" + quote(s.work + "/wine") + " WINEDEBUG=-all ";
            // Wine sets up a new prefix the first time it is used. This untimed run takes that
            // cost, which would otherwise fall on the first measurement.
            run_command(prefix + "wine " + quote(windows + "/pageflat.exe") + " < /dev/null > /dev/null 2>&1");
            const std::string exes[] = {"colvex.exe", "Endrim.exe", "pageflat.exe"};
            for (size_t i = 0; i < programs.size(); ++i) {
                std::vector<double> ours, theirs;
                const Corpus& c = corpora[HEADERS];
                for (int r = 0; r < s.runs; ++r) {
                    theirs.push_back(run_command(prefix + "wine " + quote(windows + "/" + exes[i]) + " < " + quote(c.path) +
                                                 " > " + quote(tmp) + " 2>/dev/null").seconds);
                    ours.push_back(run_command(programs[i].command + " < " + quote(c.path) + " > " + quote(out)).seconds);
                }
                std::printf("%-18s Linux %7.3f s   Wine %7.3f s\n", exes[i].c_str(), median(ours), median(theirs));
            }
        }

        std::cout << "\nthe WebAssembly programs under node beside the Linux build, file to file (median of " << s.runs
                  << " runs; node's start and the compile not counted)\n";
        const std::string kit = s.programs + "/web/kit.mjs";
        if (system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(kit)) {
            std::printf("(no node, or no WebAssembly programs built)\n");
        } else {
            std::printf("%-9s %-18s %10s %10s %7s   %s\n", "corpus", "program", "Linux s", "wasm s", "x Linux", "target");
            const std::string names[] = {"colvex", "endrim", "pageflat"}, words[] = {"-i 8 -o 8", "", ""};
            for (const Corpus& c : corpora) {
                for (size_t i = 0; i < programs.size(); ++i) {
                    std::vector<double> ours, theirs;
                    for (int r = 0; r < s.runs; ++r) {
                        ours.push_back(run_command(programs[i].command + " < " + quote(c.path) + " > " + quote(out)).seconds);
                        // BENCH_SOURCE_DIR has to be a string literal defined by the build, since
                        // it is joined to the script's name at compile time.
                        std::string command = "node " + quote(BENCH_SOURCE_DIR "/web_run.mjs") + " " + quote(kit) + " " +
                                              names[i] + " " + quote(c.path) + " " + quote(tmp) + " " + words[i];
                        FILE* p = popen(command.c_str(), "r");
                        // The time comes from what the script prints, not from a clock here, which
                        // is how node's start stays out of it. The value stays at -1 until a
                        // number has been read.
                        double seconds = -1;
                        broken = broken || !p || fscanf(p, "%lf", &seconds) != 1;
                        broken = broken || (p && pclose(p) != 0) || seconds < 0;
                        theirs.push_back(seconds);
                    }
                    // The last outputs of the two builds are still in out and tmp. They must match
                    // byte for byte, or the times would compare different work.
                    broken = broken || run_command("cmp -s " + quote(out) + " " + quote(tmp)).status != 0;
                    double a = median(ours), b = median(theirs);
                    std::printf("%-9s %-18s %10.3f %10.3f %7.2f   <= 4 x Linux: %s\n", c.name.c_str(),
                                programs[i].name.c_str(), a, b, b / a, verdict(b / a <= 4));
                }
            }
            for (const char* name : {"colvex.wasm", "endrim.wasm", "pageflat.wasm"})
                std::printf("%-18s %10ju bytes\n", name, static_cast<uintmax_t>(fs::file_size(s.programs + "/web/" + name)));
        }

        std::cout << "\nthe DOS programs\n";
        for (const char* com : {"COLVEX.COM", "ENDRIM.COM", "PAGEFLAT.COM"}) {
            std::string path = s.programs + "/dos/com/" + com;
            if (!fs::exists(path)) {
                std::printf("%-18s (not built)\n", com);
                continue;
            }
            // The limit of 12288 bytes is 12 KiB and applies to the file as it lies on disk. A
            // program that was not built is named and left out of the verdict.
            uintmax_t size = fs::file_size(path);
            std::printf("%-18s %10ju bytes   <= 12288: %s\n", com, size, verdict(size <= 12288));
        }
    }
    // Clears away the big files, the five corpora and the longest line. The slices, the shorter
    // line and the last outputs stay in the work folder.
    for (const Corpus& c : corpora) fs::remove(c.path);
    fs::remove(line);
    std::cout << "\n" << (all_met ? "every target met" : "some targets missed") << std::endl;
    if (broken) std::cout << "a command failed: see above" << std::endl;
    // Missed targets are told in the text alone and still give 0, since timings depend on the
    // machine. Status 1 is kept for a command that failed.
    return broken ? 1 : 0;
}
