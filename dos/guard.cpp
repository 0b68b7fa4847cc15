// The guard of standard output and standard error, one routine for every
// backend and every program, over the services that compare files.
#include <string.h>

#include "dos.h"

namespace dos {

Guard guard_standard_handles(const char* words, uint32_t count) {
    bool error_conflict = yes(same_handles(0, 2)) || (yes(same_handles(1, 2)) && yes(two_openings(1, 2)));
    const char* output_word = nullptr;
    bool output_conflict = yes(same_handles(0, 1));
    for (uint32_t i = 0; i < count; ++i, words += strlen(words) + 1) {
        if (!output_conflict && yes(same_file(1, words))) {
            output_conflict = true;
            output_word = words;
        }
        if (!error_conflict && yes(same_file(2, words))) error_conflict = true;
    }
    if (error_conflict) return Guard{REFUSE_SILENTLY, nullptr};
    if (output_conflict) return Guard{REFUSE_OUTPUT, output_word};
    return Guard{CLEAR, nullptr};
}

Guard guard_failed_open(uint16_t error, const char* name) {
    if (error == ERROR_OPENS_STANDARD_ERROR) return Guard{REFUSE_SILENTLY, nullptr};
    if (error == ERROR_OPENS_STANDARD_OUTPUT) return Guard{REFUSE_OUTPUT, name};
    return Guard{CLEAR, nullptr};
}

}  // namespace dos
