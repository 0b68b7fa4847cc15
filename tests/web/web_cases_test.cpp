// The WebAssembly programs under node, through web/kit.mjs: the shared case
// table byte for byte, as the Linux build passes it.
#include <gtest/gtest.h>

#include "../kit_cases.h"
#include "../process.h"

namespace {

// Puts a shared case's files and input in a scratch folder, has node run the program there through
// a driver script, and gathers the status, output and error files it finds afterwards into an
// Outcome to compare with the case.
class WebCases : public ::testing::TestWithParam<KitCase> {};

TEST_P(WebCases, UnderNode) {
    const KitCase& c = GetParam();
    std::string folder = scratch_folder();
    for (auto& f : c.files) write_file(folder + "/" + f.first, f.second);
    write_file(folder + "/" + CASE_INPUT, c.input);
    Launch how;
    how.program = NODE;
    how.arguments = {RUN_CASE, WEB_FOLDER "/kit.mjs", folder,
                     c.program == Program::COLVEX ? "colvex" : c.program == Program::ENDRIM ? "endrim" : "pageflat",
                     c.output == Output::FILE ? "file" : c.output == Output::NUL ? "null" : "console"};
    for (const std::string& word : tail_words(c.arguments)) how.arguments.push_back(word);
    Outcome driver = launch(how);
    // The driver's own status tells only whether the run took place; the program's comes from
    // STATUS below. Stopping here shows the driver's error text before std::stoi would throw on an
    // empty file.
    ASSERT_EQ(driver.status, 0) << driver.error;
    Outcome o;
    o.status = std::stoi(read_file(folder + "/STATUS"));
    o.output = read_file(folder + "/" + CASE_OUTPUT);
    o.error = read_file(folder + "/" + CASE_ERROR);
    expect_case_outcome(c, o, folder);
}

INSTANTIATE_TEST_SUITE_P(Shared, WebCases, ::testing::ValuesIn(kit_cases()),
                         [](const auto& info) { return case_test_name(info.param.name); });

}  // namespace
