// What only a DOS machine shows, under DOSBox: each program in a memory
// block just above and just below what it needs, large environments, an old
// processor, standard output appended to colvex's input, names compared as
// DOS 2 and DOS 5 open them, and standard handles closed at start. Every
// case is followed by a plain run of ENDRIM.COM, which shows that the
// memory chain was left intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "../process.h"
#include "dosbox.h"
#include "../texts.h"

namespace {

const std::string ABNORMAL = "Abnormal program termination\r\n";
const std::string OLD_PROCESSOR = "This program needs a 386 or later.\r\n";

// A symbol's value from a program's linker map.
unsigned map_value(const std::string& program, const std::string& symbol) {
    std::string map = read_file(std::string(DOS_PROGRAMS) + "/" + program + ".map");
    std::smatch m;
    if (!std::regex_search(map, m, std::regex("0x([0-9a-f]+) +" + symbol + " = ")))
        throw std::runtime_error(symbol + " not in the map of " + program);
    return static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
}

// Paragraphs from the prefix on that each program needs: the start-up's
// image, storage and stack; Endrim's own check asks a stack top one
// paragraph below the end that clears its storage by 768 bytes and 0A12h.
unsigned need_of(const std::string& program) {
    unsigned start = map_value(program, "__memory_paragraphs");
    if (program == "PAGEFLAT.COM") return 0x1001;  // more than its 64 KB segment
    if (program != "ENDRIM.COM") return start;
    unsigned top = map_value(program, "__bss_end") + 0x300;
    if (top < 0x0A12) top = 0x0A12;
    unsigned own = (top + 15) / 16 + 1;
    return own > start ? own : start;
}

// The kit's own file, from the source folder this test is in.
std::string source_file(const std::string& name) {
    std::string here = __FILE__;
    return read_file(here.substr(0, here.rfind("/tests/dos/")) + "/" + name);
}

// What README's table of the DOS needs gives for a program: to start, and
// (colvex only) to open named files; 0 where it gives nothing.
std::pair<unsigned, unsigned> readme_needs(const std::string& program) {
    std::smatch m;
    std::string readme = source_file("README.md");
    if (!std::regex_search(readme, m, std::regex("\\| `" + program + "` \\| ([0-9]+) paragraphs[^|]*\\|(?: ([0-9]+) paragraphs)?")))
        return {0, 0};
    return {static_cast<unsigned>(std::stoul(m[1])), m[2].matched ? static_cast<unsigned>(std::stoul(m[2])) : 0};
}

std::string hex(unsigned n) {
    char text[8];
    snprintf(text, sizeof text, "%X", n);
    return text;
}

struct DosRun {
    std::string name;
    std::string launcher;  // options of LAUNCH.COM
    std::string program;   // and its command tail
    std::string input;     // standard input
    std::string redirect;  // of standard output; "" for OUT.BIN
    std::string output, error;
    int status;
    std::vector<std::pair<std::string, std::string>> files, expected;
    bool dos2 = false;  // run as DOS 2.11, which has no true names
    bool stack = false;  // only the status and the stack's unused room count
    bool cut = false;    // the output a shorter prefix of `output`
};

const std::string TEXT = "a\tb  \r\n";

std::vector<DosRun> make_runs() {
    std::vector<DosRun> all;
    const std::string ENDRIM_SAYS = "not enough memory\r\n";
    for (const char* p : {"ENDRIM.COM", "COLVEX.COM", "PAGEFLAT.COM"}) {
        std::string program = p;
        unsigned need = need_of(program);
        std::string right = program == "ENDRIM.COM" ? "a\tb\r\n" + SUB : program == "COLVEX.COM" ? TEXT + SUB : TEXT;
        std::string stderr_right = program == "COLVEX.COM" ? SUB : "";
        // Every run in a block of its own size has the launcher's guard
        // over the block and the memory above it: the launcher adds "!" to
        // the status if the memory above changed or "#" if the memory chain
        // no longer walks to its end.
        for (unsigned size : {need, need + 0x40})
            all.push_back({program + " in " + std::to_string(size) + " paragraphs", "/G:A5 /M:" + hex(size), program, TEXT,
                           "", right, stderr_right, 0, {}, {}});
        // Refused: one paragraph short, and the least block DOSBox loads the
        // file into (the image and 512 bytes, short of the storage), the
        // memory holding each of four leftovers, standard error open and
        // closed. What the refusal does depends on none of them, and it
        // writes nothing past the block. Endrim shows its message on
        // standard output.
        unsigned least = (static_cast<unsigned>(read_file(std::string(DOS_PROGRAMS) + "/" + program).size()) + 0x10) / 16 + 0x20;
        std::vector<unsigned> short_sizes = {need - 1, least};
        if (program == "PAGEFLAT.COM") short_sizes.insert(short_sizes.end(), {0x400, 0x800});
        for (unsigned size : short_sizes)
            for (const char* leftover : {"00", "04", "5A", "A5"})
                for (bool closed : {false, true}) {
                    std::string name = program + " in " + std::to_string(size) + " paragraphs over " + leftover + "h" +
                                       (closed ? ", standard error closed" : "");
                    std::string m = std::string("/G:") + leftover + " /M:" + hex(size) + (closed ? " /C:2" : "");
                    if (program == "ENDRIM.COM")
                        all.push_back({name, m, program, TEXT, "", ENDRIM_SAYS, "", 1, {}, {}});
                    else if (program == "COLVEX.COM")
                        all.push_back({name, m, program, TEXT, "", "", closed ? "" : "colvex:  not enough memory\r\n", 1, {}, {}});
                    else
                        all.push_back({name, m, program, TEXT, "", "", closed ? "" : ABNORMAL, 3, {}, {}});
                }
    }
    // colvex opens named files from the need README gives, not below it.
    unsigned named = readme_needs("COLVEX.COM").second;
    for (unsigned size : {named, named - 1}) {
        bool fits = size == named;
        all.push_back({"COLVEX IN.TXT OUT.TXT in " + std::to_string(size) + " paragraphs", "/G:A5 /M:" + hex(size),
                       "COLVEX.COM IN.TXT OUT.TXT", "", "", SUB, fits ? SUB : "colvex:  could not open input file 'IN.TXT'\r\n" + SUB,
                       fits ? 0 : 1, {{"IN.TXT", TEXT}}, {{"IN.TXT", TEXT}, {"OUT.TXT", fits ? TEXT + SUB : ""}}});
    }
    // The longest tail DOS passes, 127 bytes: its last byte counts.
    const std::string NAMES = "IN.TXT OUT12345.TXT";
    all.push_back({"COLVEX with a tail of 127 bytes", "/T:TAIL.BIN", "COLVEX.COM", "", "", SUB, SUB, 0,
                   {{"IN.TXT", TEXT}, {"TAIL.BIN", std::string(127 - NAMES.size(), ' ') + NAMES}},
                   {{"IN.TXT", TEXT}, {"OUT12345.TXT", TEXT + SUB}}});
    // A tab ends the first word as a blank does.
    all.push_back({"ENDRIM --help and a tab", "/T:TAIL.BIN", "ENDRIM.COM", TEXT, "", ENDRIM_HELP, "", 0,
                   {{"TAIL.BIN", " --help\t"}}, {}});
    all.push_back({"PAGEFLAT --help and a tab", "/T:TAIL.BIN", "PAGEFLAT.COM", TEXT, "", PAGEFLAT_HELP, "", 0,
                   {{"TAIL.BIN", " --help\t"}}, {}});
    // A write request on standard output that comes short, the disk having
    // room again for the next: nothing more reaches the file, so what it
    // holds is a clean prefix of the right output.
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(1000 + i) + "\r\n";
    struct CutRun { const char* program; const char* says; } cut_runs[] = {
        {"ENDRIM.COM", "Endrim:can't write STDOUT.\r\n"},
        {"PAGEFLAT.COM", "pageflat: can't write STDOUT.\r\n"},
        {"COLVEX.COM", "colvex:  could not write 'standard output'\r\n\x1A"},
    };
    for (const CutRun& c : cut_runs)
        for (const char* nth : {"1", "3"}) {
            DosRun r{std::string(c.program) + " with its write " + nth + " cut short", std::string("/F:") + nth, c.program,
                     lines, "", lines + (std::string(c.program) == "PAGEFLAT.COM" ? "" : SUB), c.says, 1, {}, {}};
            r.cut = true;
            all.push_back(r);
        }
    // The stack at the smallest block each program accepts, its block
    // filled: every path leaves at least 256 bytes of the stack's room
    // untouched, for the interrupts real DOS and its resident programs take
    // on the program's stack. Measured from the end of the storage, where
    // the stack would run into it (colvex's heap takes nothing there);
    // pageflat's heap lies far below its 64 KB stack, so from F000h on.
    const std::string LONG_LINE = std::string(300, 'x') + std::string(200, ' ') + "\r\n";
    struct StackRun { const char* program; std::string tail, input, what = ""; } stack_runs[] = {
        {"COLVEX.COM", "", TEXT}, {"COLVEX.COM", "-i 4 -o 8", TEXT + LONG_LINE}, {"COLVEX.COM", "-x", ""},
        {"COLVEX.COM", "-i", ""}, {"COLVEX.COM", "-i 0", ""}, {"COLVEX.COM", "A B C", ""},
        {"COLVEX.COM", "--help", ""}, {"COLVEX.COM", "--version", ""}, {"COLVEX.COM", "/?", ""},
        {"COLVEX.COM", "IN.BIN OUT.TXT", ""}, {"COLVEX.COM", "MISSING.TXT", ""}, {"COLVEX.COM", "- OUT.TXT", TEXT},
        {"COLVEX.COM", "a b c d e f g h i j k l m n o p q r s t u v w x y z 1 2 3", ""},
        {"ENDRIM.COM", "", TEXT + LONG_LINE}, {"ENDRIM.COM", "", std::string(5000, '\r') + "x\r\n", "on 5000 CRs inside a line "},
        {"ENDRIM.COM", "--help", ""}, {"ENDRIM.COM", "--version", ""},
        {"ENDRIM.COM", "/?", ""},
        {"PAGEFLAT.COM", "", "a\fb\r\n" + LONG_LINE}, {"PAGEFLAT.COM", "--help", ""}, {"PAGEFLAT.COM", "/?", ""},
    };
    for (const StackRun& run : stack_runs)
        for (const char* pattern : {"A5", "5A"}) {
            std::string program = run.program;
            unsigned from = program == "PAGEFLAT.COM" ? 0xF000 : map_value(program, "__bss_end");
            DosRun r{program + " " + run.tail + " " + run.what + "at its least, over " + pattern + "h", std::string("/G:") + pattern +
                     " /S:" + hex(from) + " /M:" + hex(need_of(program)), program + " " + run.tail, run.input, "", "", "",
                     0, {}, {}};
            r.stack = true;
            all.push_back(r);
        }
    all.push_back({"PAGEFLAT.COM with an environment of 32000 bytes", "/E:32000", "PAGEFLAT.COM", TEXT, "", TEXT, "", 0, {}, {}});
    // DOSBox refuses to pass an environment of much more (32690 bytes here),
    // so the limit of 32767 itself is shown against the fake.
    all.push_back({"PAGEFLAT.COM with an environment of 32680 bytes", "/E:32680", "PAGEFLAT.COM", TEXT, "", TEXT, "", 0, {}, {}});
    all.push_back({"PAGEFLAT.COM with an empty environment", "/E:0", "PAGEFLAT.COM", TEXT, "", TEXT, "", 0, {}, {}});
    // DOSBox runs nothing older than a 386: these builds take the path an
    // 8086 or a 286 would, their flags test forced to that processor's answer.
    all.push_back({"an 8086", "", "ENDR8086.COM", TEXT, "", "", OLD_PROCESSOR, 1, {}, {}});
    all.push_back({"a 286", "", "ENDR286.COM", TEXT, "", "", OLD_PROCESSOR, 1, {}, {}});
    const std::string endrim_need = hex(need_of("ENDRIM.COM"));
    all.push_back({"an 8086, in Endrim's need", "/G:A5 /M:" + endrim_need, "ENDR8086.COM", TEXT, "", "", OLD_PROCESSOR, 1, {}, {}});
    // Redirection leaves DOS no name to compare: colvex reads its input only
    // as far as it reached when opened, so the run ends.
    all.push_back({"COLVEX F >> F", "", "COLVEX.COM F", "", ">> F", "", SUB, 0, {{"F", TEXT}}, {{"F", TEXT + TEXT + SUB}}});
    // The forms of a name DOS opens, each under DOS 2.11, which has no true
    // names (the names as given, with the drive and folder put in front),
    // and under DOS 5: what is one file is refused, naming the input; what
    // is another is written. A dot with nothing after it; a part longer than
    // 8.3 against its cut form, either way round; the case of the letters;
    // the drive; "." and ".." (%F is the run's own folder); blanks, which
    // DOS drops before it cuts the name. (DOSBox's DOS 5 creates no IN.TXT.:
    // that run fails to open its output.)
    struct NameForm { std::string input, output, created; bool dos2_only = false; } name_forms[] = {
        {"F", "F.", ""},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", ""}, {"LONGFILE.TXT", "LONGFILENAME.TXT", ""},
        {"LONGFILE.TXT", "LONGFILE.TXTX", ""}, {"LONGFILE12.TXT", "LONGFILE34.TXT", ""},
        {"F.TXT", "f.txt", ""}, {"F.TXT", "c:F.TXT", ""}, {"F.TXT", "OUT.TXT", "OUT.TXT"},
        {"IN.TXT", ".\\IN.TXT", ""}, {"IN.TXT", "..\\%F\\IN.TXT", ""}, {"IN.TXT", "IN.TXT.", "", true},
        {"\\%F\\IN.TXT", ".\\..\\%F\\IN.TXT", ""},
        {"ABCDEFGH.TXT", "ABCDEFGX.TXT", "ABCDEFGX.TXT"},
        {"IN.TXT", "\"IN .TXT\"", ""}, {"IN.TXT", "\"I N.TXT\"", ""}, {"IN.TXT", "\"IN. TXT\"", ""},
        {"IN.TXT", "\"IN.T XT\"", ""}, {"IN.TXT", "\"IN.TXT \"", ""},
        {"IN.TXT", "\"INNER NAME.TXT\"", "INNERNAM.TXT"},
    };
    for (bool dos2 : {false, true})
        for (const NameForm& form : name_forms) {
            if (form.dos2_only && !dos2) continue;
            // The file every input name here leads to: its last part, cut.
            std::string file = form.input.substr(form.input.rfind('\\') + 1);
            if (file.size() > 12) file = file.substr(0, 8) + file.substr(file.find('.'));
            std::string label = std::regex_replace(form.output, std::regex(" "), "(blank)");
            DosRun r{"COLVEX " + form.input + " " + label + (dos2 ? " under DOS 2.11" : " under DOS 5"), "",
                     "COLVEX.COM " + form.input + " " + form.output, "", "", SUB, SUB, 0, {{file, TEXT}}, {{file, TEXT}}, dos2};
            if (form.created.empty()) {
                r.error = "colvex:  input and output are the same file '" + form.input + "'\r\n" + SUB;
                r.status = 1;
            } else {
                r.expected.push_back({form.created, TEXT + SUB});
            }
            all.push_back(r);
        }
    // A standard handle closed at start stays closed, and no file the run
    // opens takes its number: the input opened on standard error's handle
    // would be sent standard error's closing Ctrl-Z (a failed write, status
    // 1), on standard output's the output's. Writes to a closed handle fail.
    struct ClosedRun { const char* handle; std::string program, output, error; int status; } closed_runs[] = {
        {"0", "COLVEX.COM IN.TXT OUT.TXT", SUB, SUB, 0},
        {"1", "COLVEX.COM IN.TXT OUT.TXT", "", SUB, 0},
        {"2", "COLVEX.COM IN.TXT OUT.TXT", SUB, "", 0},
        {"1", "COLVEX.COM IN.TXT", "", "colvex:  could not write 'standard output'\r\n" + SUB, 1},
        {"1", "ENDRIM.COM", "", "Endrim:can't write STDOUT.\r\n", 1},
        {"1", "PAGEFLAT.COM", "", "pageflat: can't write STDOUT.\r\n", 1},
    };
    for (const ClosedRun& c : closed_runs) {
        bool named = c.program.find(' ') != std::string::npos;
        std::vector<std::pair<std::string, std::string>> expected = {{"IN.TXT", TEXT}};
        if (c.program.find("OUT.TXT") != std::string::npos) expected.push_back({"OUT.TXT", TEXT + SUB});
        all.push_back({c.program + " with handle " + c.handle + " closed", std::string("/C:") + c.handle, c.program,
                       named ? "" : TEXT, "", c.output, c.error, c.status, {{"IN.TXT", TEXT}}, expected});
    }
    return all;
}

const std::vector<DosRun>& runs() {
    static const std::vector<DosRun> all = make_runs();
    return all;
}

std::string root;
bool emulator_ran = false;

std::string folder_of(size_t i) { return "S" + std::to_string(i + 10); }

// A run's text with %F, where it names its own folder, filled in.
std::string in_folder(std::string text, size_t i) {
    for (size_t at; (at = text.find("%F")) != std::string::npos;) text.replace(at, 2, folder_of(i));
    return text;
}

class DosStart : public ::testing::TestWithParam<size_t> {
public:
    static void SetUpTestSuite() {
        root = scratch_folder();
        std::string batch;
        const std::vector<DosRun>& all = runs();
        bool dos2 = false;
        for (size_t i = 0; i < all.size(); ++i) {
            const DosRun& r = all[i];
            if (r.dos2 != dos2) batch += r.dos2 ? "VER SET 2 11\r\n" : "VER SET 5 0\r\n";
            dos2 = r.dos2;
            std::string folder = root + "/" + folder_of(i);
            mkdir(folder.c_str(), 0755);
            for (auto& f : r.files) write_file(folder + "/" + f.first, f.second);
            write_file(folder + "/IN.BIN", r.input);
            write_file(folder + "/CHECK.BIN", "chain  \r\n");
            batch += "CD \\" + folder_of(i) + "\r\n";
            batch += "C:\\LAUNCH.COM " + r.launcher + " ERR.BIN STATUS.TXT C:\\" + in_folder(r.program, i) + " < IN.BIN " +
                     (r.redirect.empty() ? "> OUT.BIN" : r.redirect) + "\r\n";
            batch += "C:\\ENDRIM.COM < CHECK.BIN > AFTER.BIN\r\n";
        }
        emulator_ran = run_dosbox(root, batch);
    }
};

TEST_P(DosStart, UnderDosBox) {
    ASSERT_TRUE(emulator_ran) << read_file(root + "/dosbox.log");
    const DosRun& r = runs()[GetParam()];
    SCOPED_TRACE(r.name);
    std::string folder = root + "/" + folder_of(GetParam());
    if (r.stack) {
        std::smatch m;
        std::string status = read_file(folder + "/STATUS.TXT");
        ASSERT_TRUE(std::regex_match(status, m, std::regex("[0-9]+ ([0-9]+)\r\n"))) << status;
        EXPECT_GE(std::stoi(m[1]), 256) << "bytes of the stack's room untouched";
        std::cout << "stack room: " << r.name << ": " << m[1] << "\n";
        return;
    }
    EXPECT_EQ(read_file(folder + "/STATUS.TXT"), std::to_string(r.status) + "\r\n");
    EXPECT_EQ(read_file(folder + "/ERR.BIN"), in_folder(r.error, GetParam()));
    if (r.cut) {
        std::string out = read_file(folder + "/OUT.BIN");
        EXPECT_LT(out.size(), r.output.size());
        EXPECT_EQ(out, r.output.substr(0, out.size())) << "not a clean prefix";
    } else if (r.redirect.empty()) {
        EXPECT_EQ(read_file(folder + "/OUT.BIN"), r.output);
    }
    for (auto& f : r.expected) EXPECT_EQ(read_file(folder + "/" + f.first), f.second) << f.first;
    EXPECT_EQ(read_file(folder + "/AFTER.BIN"), "chain\r\n" + SUB) << "the next program did not run right";
}

std::string test_name(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    for (char ch : runs()[info.param].name) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// README and colvex's manual give the needs the programs have.
TEST(DosNeeds, AreTheOnesTheDocumentsGive) {
    for (const char* program : {"COLVEX.COM", "ENDRIM.COM", "PAGEFLAT.COM"})
        EXPECT_EQ(readme_needs(program).first, need_of(program)) << program << " in README's table of DOS needs";
    EXPECT_NE(readme_needs("COLVEX.COM").second, 0u) << "README gives no need for colvex's named files";
    std::string manual = source_file("man/colvex.1");
    std::pair<unsigned, unsigned> needs = readme_needs("COLVEX.COM");
    EXPECT_NE(manual.find("(it needs " + std::to_string(needs.second) + " paragraphs, " + std::to_string(needs.first) +
                          " to start)"), std::string::npos) << "colvex's manual, DIAGNOSTICS";
    EXPECT_NE(manual.find("stack (" + std::to_string(needs.first) + " paragraphs)"), std::string::npos)
        << "colvex's manual, DIAGNOSTICS";
}

// The developer notes' table gives each program's file, its prefix, image
// and storage, and its needs as the build made them (colvex's need for
// named files as README's, which the runs above hold to the program).
TEST(DosNeeds, AreTheOnesTheDeveloperNotesGive) {
    std::string notes = source_file("doc/DEVELOPING.md");
    auto number = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        return static_cast<unsigned>(std::stoul(text));
    };
    for (const std::string program : {"COLVEX.COM", "ENDRIM.COM", "PAGEFLAT.COM"}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(notes, m, std::regex("\\| " + program + " \\| ([0-9,]+) bytes \\| ([0-9,]+) bytes "
                                                          "\\| ([0-9]+) paragraphs[^|;]*(?:; ([0-9]+) to open named files)? \\|")))
            << program << ": no row in the developer notes' table";
        EXPECT_EQ(number(m[1]), read_file(std::string(DOS_PROGRAMS) + "/" + program).size()) << program << ", its file";
        EXPECT_EQ(number(m[2]), map_value(program, "__bss_end")) << program << ", its prefix, image and storage";
        EXPECT_EQ(number(m[3]), need_of(program)) << program << ", its need";
        unsigned named = m[4].matched ? number(m[4]) : 0;
        EXPECT_EQ(named, program == "COLVEX.COM" ? readme_needs(program).second : 0u) << program << ", to open named files";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, DosStart, ::testing::Range<size_t>(0, runs().size()), test_name);

}  // namespace
