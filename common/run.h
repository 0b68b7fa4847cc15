// What every program does at the edges of a run, written once: the guard's
// verdict met, the words that ask for help or the version, a failure told,
// and the end, where each standard handle the run wrote is closed.
// A run meets each once, so each stays out of line: inlined into the
// program's start, they cost its copy loop registers.
#ifndef COMMON_RUN_H
#define COMMON_RUN_H

#include <stdint.h>

namespace kit {

// Off, each program's fast path gives way to the byte routines it stands
// for; the tests run both ways and compare. The DOS build leaves the fast
// paths out, to stay within 12 KB.
#if defined(KIT_WITHOUT_WHOLE_LINE_PASS)
const bool fast_paths = false;
#else
extern bool fast_paths;
#endif

// What a first word asks for: --help, --version, or /? where switches
// start with '/'.
enum Asked : uint8_t { ASKED_NOTHING, ASKED_HELP, ASKED_VERSION };
Asked asked(const char* word);

// For a program that takes no arguments: the answer to a first word of the
// command tail (NUL-ended in place) that asks for help or the version, on
// standard output, and the end of the run. The answer is output like any
// other: where its write or close fails, `lost` is told and the run fails.
[[gnu::noinline]] void answer_if_asked(const char* help, const char* version, const char* lost);

// The guard for a program that names no file: a refusal ends the run here,
// silently where standard error is at fault, with `refusal` where standard
// output is.
[[gnu::noinline]] void meet_guard(const char* refusal);

// How a standard handle stands at the end of a run, once the program has
// sent what it still held for it.
enum Sent : uint8_t { UNUSED, SENT, LOST };

// Standard output at the end of a run: closed where the run wrote it, since
// some disks report a lost write only at close. False when it was lost.
[[gnu::noinline]] bool output_kept(Sent output);

// The last step of every run: standard error closed where the run wrote it,
// a failed close failing a run that had not failed, without a word; then
// the exit.
[[noreturn, gnu::noinline]] void end_run(uint8_t status, Sent error);

// A failure told on standard error (the message holds its CR LF), then the
// end of the run with `status`.
[[noreturn, gnu::cold]] void fail(const char* message, uint8_t status);

}  // namespace kit

#endif
