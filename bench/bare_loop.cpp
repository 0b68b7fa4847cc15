// The floor for pageflat's wall clock: the same requests, 512-byte reads
// and 128-byte writes, with no work on the bytes.
#include <unistd.h>

int main() {
    char block[512];
    for (;;) {
        ssize_t n = read(0, block, sizeof block);
        if (n <= 0) return n < 0;
        for (ssize_t at = 0; at < n; at += 128) {
            ssize_t piece = n - at < 128 ? n - at : 128;
            if (write(1, block + at, static_cast<size_t>(piece)) != piece) return 1;
        }
    }
}
