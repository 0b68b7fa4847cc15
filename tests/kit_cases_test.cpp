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

INSTANTIATE_TEST_SUITE_P(Shared, KitCases, ::testing::ValuesIn(kit_cases()),
                         [](const auto& info) { return case_test_name(info.param.name); });

}  // namespace
