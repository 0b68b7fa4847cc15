// The shared cases, run with the .COM programs under DOSBox: one start of
// the emulator runs them all from a batch file, then each case reads back
// what its run left in its own folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "../kit_cases.h"
#include "../process.h"
#include "dosbox.h"

namespace {

// Both are set in run_all_cases, before the first case runs, and only read after that.
std::string root;
bool emulator_ran = false;

// The shared cases, and those of a system whose switches start with '/'.
const std::vector<KitCase>& dos_cases() {
    // A case's position here is its identity: it is the test parameter, and case_folder makes the
    // folder name from it. The order must therefore stay the same for the whole run.
    static const std::vector<KitCase> all = [] {
        std::vector<KitCase> v = kit_cases();
        v.insert(v.end(), slash_cases().begin(), slash_cases().end());
        return v;
    }();
    return all;
}

std::string case_folder(size_t i) {
    std::string number = std::to_string(i + 1);
    // Pads to at least two digits: index 0 gives C01, 9 gives C10, 99 gives C100.
    return "C" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

const char* program_file(Program p) {
    return p == Program::COLVEX ? "COLVEX.COM" : p == Program::ENDRIM ? "ENDRIM.COM" : "PAGEFLAT.COM";
}

void run_all_cases() {
    root = scratch_folder();
    std::string batch;
    const std::vector<KitCase>& cases = dos_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const KitCase& c = cases[i];
        std::string folder = root + "/" + case_folder(i);
        mkdir(folder.c_str(), 0755);
        for (auto& f : c.files) write_file(folder + "/" + f.first, f.second);
        write_file(folder + "/" + CASE_INPUT, c.input);
        std::string redirect = c.output == Output::FILE ? std::string(" > ") + CASE_OUTPUT
                             : c.output == Output::NUL ? " > NUL" : "";
        // The names on the launcher's line are relative, so the current folder must be the case's
        // own before it runs.
        batch += "CD \\" + case_folder(i) + "\r\n";
        // LAUNCH.COM takes the file for standard error, the file for the exit status, then the
        // program and its arguments.
        batch += std::string("C:\\LAUNCH.COM ") + CASE_ERROR + " STATUS.TXT C:\\" + program_file(c.program) + " " +
                 c.arguments + " < " + CASE_INPUT + redirect + "\r\n";
    }
    emulator_ran = run_dosbox(root, batch);
}

class DosCases : public ::testing::TestWithParam<size_t> {
public:
    // GoogleTest calls this once for the suite, so even a filter that picks one case runs the
    // whole batch.
    static void SetUpTestSuite() { run_all_cases(); }
};

TEST_P(DosCases, UnderDosBox) {
    ASSERT_TRUE(emulator_ran) << read_file(root + "/dosbox.log");
    const KitCase& c = dos_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    std::string folder = root + "/" + case_folder(GetParam());
    std::string status = read_file(folder + "/STATUS.TXT");
    // Stops here, so that a case without a status gives one clear message and not a string of
    // mismatches.
    ASSERT_FALSE(status.empty()) << "the case never ran";
    EXPECT_EQ(status, std::to_string(c.expected_status) + "\r\n");
    EXPECT_EQ(read_file(folder + "/" + CASE_ERROR), c.expected_error);
    if (c.output == Output::FILE) {
        EXPECT_EQ(read_file(folder + "/" + CASE_OUTPUT), c.expected_output);
    }
    for (auto& f : c.expected) EXPECT_EQ(read_file(folder + "/" + f.first), f.second) << f.first;
}

std::string test_name(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    // GoogleTest takes only letters, digits and underscores in these names and wants each one
    // unique. "-i 4" and "/i 4" would both become "_i_4", so case names must differ in more than
    // punctuation.
    for (char ch : dos_cases()[info.param].name) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, DosCases, ::testing::Range<size_t>(0, dos_cases().size()), test_name);

}  // namespace
