// The Linux programs' entry: a run over the POSIX backend's own table.
#include "hosted.h"

int main(int argc, char** argv) { hosted::launch(&hosted::platform(), argc, argv); }
