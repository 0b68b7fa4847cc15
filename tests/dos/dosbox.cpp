/*
 * Stages root as the emulator's C: drive, programs and RUN.BAT first, then blocks in the shell
 * until DOSBox ends or is killed.
 */
#include "dosbox.h"

#include <stdlib.h>

#include "../process.h"

bool run_dosbox(const std::string& root, const std::string& batch, bool kit_programs) {
    for (const char* program : {"COLVEX.COM", "ENDRIM.COM", "PAGEFLAT.COM", "LAUNCH.COM", "ENDR8086.COM", "ENDR286.COM"}) {
        bool kit = std::string(program) == "COLVEX.COM" || std::string(program) == "ENDRIM.COM" ||
                   std::string(program) == "PAGEFLAT.COM";
        if (kit_programs || !kit) write_file(root + "/" + program, read_file(std::string(DOS_PROGRAMS) + "/" + program));
    }
    // batch must end in CR LF, or the CD after it would join its last line.
    write_file(root + "/RUN.BAT", "@ECHO OFF\r\n" + batch + "CD \\\r\nEXIT\r\n");
    // A hung DOSBox ignores SIGTERM: KILL it.
    std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 120 dosbox -conf " +
                          std::string(DOSBOX_CONF) + " -noconsole -c 'mount c " + root +
                          "' -c 'c:' -c 'RUN.BAT' > " + root + "/dosbox.log 2>&1";
    // A run killed after 120 seconds gives a nonzero status, hence false.
    return system(command.c_str()) == 0;
}
