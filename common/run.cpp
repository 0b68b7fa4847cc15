/*
 * Settles how a run ends, as calls that may not return. An answered question or a refused output
 * goes through end_run, which closes standard error last so that a failure message can still be
 * written; a silent refusal exits directly.
 */
#include "run.h"

#include <string.h>

#include "../dos/dos.h"

#if !defined(KIT_WITHOUT_WHOLE_LINE_PASS)
bool kit::fast_paths = true;
#endif

namespace {

// Whether a is the text b, whole.
bool same_text(const char* a, const char* b) {
    size_t n = strlen(b);
    return strlen(a) == n && memcmp(a, b, n) == 0;
}

}  // namespace

namespace kit {

Asked asked(const char* word) {
    if (same_text(word, "--version")) return ASKED_VERSION;
    if (same_text(word, "--help") || (dos::switch_character() == '/' && same_text(word, "/?"))) return ASKED_HELP;
    return ASKED_NOTHING;
}

void answer_if_asked(const char* help, const char* version, const char* lost) {
    uint32_t length;
    char* word = dos::command_tail(&length);
    word[length] = 0;
    while (*word == ' ' || *word == '\t') ++word;
    // Only the first word counts: " --help x" is cut to "--help", and the cut stays in the tail
    // when the run goes on.
    char* end = word;
    while (*end && *end != ' ' && *end != '\t') ++end;
    *end = 0;
    Asked a = asked(word);
    if (a == ASKED_NOTHING) return;
    const char* text = a == ASKED_HELP ? help : version;
    uint16_t n = static_cast<uint16_t>(strlen(text));
    dos::Result r = dos::write_handle(1, text, n);
    // A short write is a loss too; output_kept then leaves handle 1 unclosed.
    if (!output_kept(r.carry || r.ax != n ? LOST : SENT)) fail(lost, 1);
    end_run(0, UNUSED);
}

void meet_guard(const char* refusal) {
    dos::Guard guard = dos::guard_standard_handles(nullptr, 0);
    if (guard.verdict == dos::REFUSE_SILENTLY) dos::exit_process(1);
    if (guard.verdict == dos::REFUSE_OUTPUT) fail(refusal, 1);
}

// SENT closes handle 1, so nothing can be written there afterwards.
bool output_kept(Sent output) { return output == UNUSED || (output == SENT && !dos::close_handle(1).carry); }

void end_run(uint8_t status, Sent error) {
    if (error == SENT && dos::close_handle(2).carry) error = LOST;
    // A status already nonzero is kept: 3 stays 3, 0 becomes 1.
    if (error == LOST && status == 0) status = 1;
    dos::exit_process(status);
}

void fail(const char* message, uint8_t status) {
    dos::write_handle(2, message, static_cast<uint16_t>(strlen(message)));
    end_run(status, SENT);
}

}  // namespace kit
