// The shared cases, run with the Linux binaries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit_cases.h"
#include "process.h"

namespace {

class KitCases : public ::testing::TestWithParam<KitCase> {};

TEST_P(KitCases, OnLinux) {
    const KitCase& c = GetParam();
    std::string folder = scratch_folder();
    std::string program = c.program == Program::COLVEX ? COLVEX_BINARY : c.program == Program::ENDRIM ? ENDRIM_BINARY : PAGEFLAT_BINARY;
    Launch how = case_launch(c, folder, program);
    // DOS's NUL device is the file name NUL in any folder.
    for (std::string& a : how.arguments)
        if (a == "NUL") a = "/dev/null";
    expect_case_outcome(c, launch(how), folder);
}

std::string test_name(const ::testing::TestParamInfo<KitCase>& info) {
    std::string name;
    for (char ch : info.param.name) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, KitCases, ::testing::ValuesIn(kit_cases()), test_name);

}  // namespace
