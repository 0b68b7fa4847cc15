// peak_memory FIGURE PROGRAM [ARGUMENTS]: runs it and writes its peak
// resident memory in KiB into the file FIGURE. A process of its own, so that the figure starts from a
// small process rather than from the bench, whose pages a fork would copy.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) return 1;
    FILE* figure = fopen(argv[1], "w");
    if (!figure) return 1;
    fprintf(figure, "%ld\n", usage.ru_maxrss);
    fclose(figure);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
