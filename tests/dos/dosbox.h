// One headless start of DOSBox on a folder, mounted as C:, running its
// RUN.BAT; the programs of the DOS build and the launcher are copied in.
#ifndef TESTS_DOS_DOSBOX_H
#define TESTS_DOS_DOSBOX_H

#include <string>

// Copies the test launcher and, with `kit_programs`, the kit's .COM programs
// into `root`, writes `batch` as its RUN.BAT (CR LF lines, an EXIT added)
// and runs it. False when the emulator failed or hung; a hung one is
// killed, so that a hang fails within the time limit.
bool run_dosbox(const std::string& root, const std::string& batch, bool kit_programs = true);

#endif
