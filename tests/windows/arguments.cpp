// The words the C runtime makes of its command line, for the Wine tests
// to hold colvex's tail scanner against: their count, then each word in
// brackets on a line of its own, in UTF-8.
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
    printf("%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) {
        char word[4096];
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word, sizeof word, nullptr, nullptr);
        printf("[%s]\n", n > 0 ? word : "?");
    }
    return 0;
}
