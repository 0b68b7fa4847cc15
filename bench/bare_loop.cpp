// bare_loop REQUESTS: the floor for pageflat's wall clock. It replays the
// read and write requests that pageflat made on the same input (32-bit
// sizes in the machine's order, a read as the negative of the bytes asked
// for), doing no work on the bytes.
#include <stdio.h>
#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* list = fopen(argv[1], "r");
    if (!list) return 2;
    std::vector<int> requests;
    int chunk[4096];
    size_t n;
    while ((n = fread(chunk, sizeof chunk[0], 4096, list)) > 0) requests.insert(requests.end(), chunk, chunk + n);
    fclose(list);
    static char block[65536];
    for (int r : requests) {
        if (r < 0) {
            if (read(0, block, static_cast<size_t>(-r)) < 0) return 1;
        } else if (write(1, block, static_cast<size_t>(r)) != r) {
            return 1;
        }
    }
    return 0;
}
